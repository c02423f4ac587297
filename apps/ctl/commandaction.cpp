/*
 * Runs one blindsctl panel command, or a raw byte sequence, and reports its reply. start() opens
 * the optional log and the port, and send() builds the bytes and hands them to a CommandExchange.
 * When the exchange emits finished, report() prints the outcome and finishes the context with an
 * exit code. m_exchange keeps the exchange alive across the asynchronous wait. Port bytes reach it
 * through byteReceived, and m_firstReceived timestamps the reply for the log. A lost link ends the
 * run with ExitPortFailed at any point.
 */
#include "apps/ctl/commandaction.h"

#include "cli/textargs.h"
#include "commissioning/framelog.h"
#include "protocol/commandexchange.h"
#include "protocol/commandfields.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QJsonObject>

namespace blinds {

CommandAction::CommandAction(CtlContext &context) : CtlAction(context) {}

CommandAction::~CommandAction() = default;

void CommandAction::start()
{
    const CtlArguments &args = m_ctx.args();
    // A log that cannot be opened stops the run before anything is sent, with ExitFile; openLog
    // has already said why. A failing openPort has finished the context itself, so it needs no
    // else branch.
    if (!m_ctx.openLog(QStringLiteral("%1 on %2").arg(args.commandWord, args.port))) {
        m_ctx.finish(ExitFile);
        return;
    }
    if (m_ctx.openPort())
        send();
}

void CommandAction::send()
{
    const CtlArguments &args = m_ctx.args();
    SerialPort &port = m_ctx.port();
    // Kept in a member because the reply arrives after send() returns. The lambdas below capture
    // this exchange by reference, which stays valid while m_exchange owns it.
    m_exchange = std::make_unique<CommandExchange>(port);
    CommandExchange &exchange = *m_exchange;
    connect(&port, &SerialPort::byteReceived, &exchange, [this, &exchange](int value) {
        // Only the first byte that arrives while the exchange is waiting sets the time. Later
        // bytes leave it, so the log line carries the moment the reply began.
        if (exchange.isWaiting() && m_firstReceived.isNull())
            m_firstReceived = QDateTime::currentDateTime();
        exchange.receiveByte(quint8(value));
    });
    connect(&exchange, &CommandExchange::finished, this, &CommandAction::report);
    // This can fire while waiting for the reply. finish() ignores every call after its first, so a
    // report that comes later cannot change the exit code.
    connect(&port, &SerialPort::linkLost, this, [this] {
        m_ctx.error(m_ctx.port().failureReason());
        m_ctx.finish(ExitPortFailed);
    });

    // The panel's frame from the panel's field texts, or the bytes as given,
    // a checksum appended. A port that refuses a byte is a failure: the
    // panel may ignore it, a script must not be told its command went out.
    QByteArray bytes = args.raw;
    if (args.action == CtlArguments::Action::Raw) {
        // The sum of the given bytes is appended as one more byte unless --no-checksum was given.
        if (args.appendChecksum)
            bytes.append(char(byteSum(bytes)));
        // Raw bytes that start with an address are answered from there, as a
        // frame is; 000000 is every controller's.
        if (bytes.size() > CommandField::AddressHigh) {
            // The three address bytes are read low, mid, high. For example, low 03, mid 02 and
            // high 01 give the address 0x010203, and its text becomes m_target. The size test
            // above keeps the AddressHigh index inside the bytes.
            const DeviceAddress address = quint8(bytes[CommandField::AddressLow]) |
                                          quint8(bytes[CommandField::AddressMid]) << 8 |
                                          quint8(bytes[CommandField::AddressHigh]) << 16;
            // An all-zero address sets no expected address and leaves m_target empty. Any
            // controller's reply is then accepted, and a missing one is reported as "no reply from
            // the bus".
            if (address != 0) {
                exchange.setExpectedAddress(address);
                m_target = addressToText(address);
            }
        }
    } else {
        // For a broadcast no expected address is set and the target reads "any controller".
        // Otherwise the address comes from the built frame, the same one that is sent.
        const CommandFrame frame =
            commandFrameFor(args.code, {args.channel, args.count, args.address});
        m_target = isBroadcast(args.code) ? QStringLiteral("any controller")
                                          : addressToText(commandOf(frame).address);
        // Success means the controller addressed answered: a reply from
        // another one (late, or at a wrong address) or noise that happens to
        // sum right is not it. The fourth byte is left alone, as the panel
        // leaves it.
        if (!isBroadcast(args.code))
            exchange.setExpectedAddress(commandOf(frame).address);
        bytes = toByteArray(frame);
    }
    // Skipping the adapter's echo of the sent bytes keeps the exchange from taking it for the
    // reply. report() says so when --verbose is on.
    exchange.setSkipEcho(true);
    const QDateTime sentAt = QDateTime::currentDateTime();
    // On a short write, sent() holds only the bytes that went out. For example, 7 bytes given and
    // 4 written make the message below say "3 of the bytes".
    const bool sent = exchange.send(bytes, args.timeoutMs);
    // Only the bytes that actually went out are logged, stamped with the time taken just before
    // sending.
    if (m_ctx.log() && !exchange.sent().isEmpty())
        m_ctx.log()->bytes(sentAt, exchange.sent());
    if (args.verbose)
        m_ctx.err(QStringLiteral("sent %1 on %2").arg(hexDump(exchange.sent()), m_ctx.portLabel()));
    if (!sent) {
        m_ctx.error(
            QStringLiteral("%1 of the bytes could not be written to %2: %3")
                .arg(bytes.size() - exchange.sent().size())
                .arg(m_ctx.portLabel(), port.failureReason().isEmpty()
                                            ? QStringLiteral("the device stopped taking data")
                                            : port.failureReason()));
        // finish() stops the port and sets the exit status. Any later finished() from the exchange
        // leaves that status as it is.
        m_ctx.finish(ExitPortFailed);
    }
}

void CommandAction::report()
{
    const CtlArguments &args = m_ctx.args();
    const CommandExchange &exchange = *m_exchange;
    const CommandExchange::Result result = exchange.result();
    // Built once and used both for the verbose line and for the partial-reply hint in the no-reply
    // message.
    const QString received = hexExcerpt(exchange.received(), exchange.receivedCount());
    if (m_ctx.log() && !exchange.received().isEmpty())
        m_ctx.log()->bytes(m_firstReceived, exchange.received());
    if (args.verbose && exchange.echoSkipped())
        m_ctx.err(QStringLiteral("the adapter echoed %1: skipped").arg(hexDump(exchange.sent())));
    if (args.verbose && !exchange.received().isEmpty())
        m_ctx.err(QStringLiteral("received %1").arg(received));

    // Three outcomes: Accepted keeps ExitAccepted and "ok", NoReply gives ExitNoReply, and every
    // other result is treated as a bad checksum.
    int code = ExitAccepted;
    QString status = QStringLiteral("ok");
    if (result == CommandExchange::Result::Accepted) {
        const Reply r = exchange.reply();
        // With --json the reply appears only inside the object printed at the end, so stdout
        // carries a single JSON line.
        if (!args.json)
            m_ctx.out(QStringLiteral("address=%1 fourth=%2 data=%3")
                          .arg(addressToText(r.address), hexByte(r.fourthByte))
                          .arg(r.data));
    } else if (result == CommandExchange::Result::NoReply) {
        code = ExitNoReply;
        status = QStringLiteral("no-reply");
        QString text = QStringLiteral("no reply from %1 within %2 ms on %3.")
                           .arg(m_target.isEmpty() ? QStringLiteral("the bus") : m_target)
                           .arg(args.timeoutMs)
                           .arg(m_ctx.portLabel());
        QStringList others;
        // Each whole reply from another address is decoded only to name the controller that sent
        // it, beside its bytes.
        for (const QByteArray &bytes : exchange.otherReplies())
            others << QStringLiteral("%1 (%2)").arg(
                addressToText(replyOf(*replyFrameAt(bytes)).address), hexDump(bytes));
        // Replies from other controllers take precedence over stray bytes; only one of the two
        // hints is added.
        if (!others.isEmpty())
            text += QStringLiteral(" Heard instead a reply from %1: another controller, not "
                                   "its answer.")
                        .arg(others.join(QStringLiteral(", ")));
        else if (!exchange.received().isEmpty())
            text += QStringLiteral(" %1 byte(s) came, no whole reply: %2.")
                        .arg(exchange.receivedCount())
                        .arg(received);
        text += QStringLiteral("\nCheck that the controller has power, that the address and "
                               "channel are its own, the A/B wiring of the bus, or give a longer "
                               "--timeout.");
        m_ctx.error(text);
    } else {
        code = ExitBadChecksum;
        status = QStringLiteral("bad-checksum");
        QStringList groups;
        for (const QByteArray &g : exchange.rejected())
            groups << hexDump(g);
        // rejected() may hold fewer groups than were refused. With, say, 5 refused and 3 kept,
        // three hex dumps are listed and then "… 5 groups in all".
        if (exchange.rejectedCount() > exchange.rejected().size())
            groups << QStringLiteral("\u2026 %1 groups in all").arg(exchange.rejectedCount());
        m_ctx.error(QStringLiteral("the reply on %1 had a bad checksum (%2).\n"
                                   "Noise on the line, or two controllers answering at once: "
                                   "check the wiring and the termination, that no two "
                                   "controllers share an address, and try again.")
                        .arg(m_ctx.portLabel(), groups.join(QStringLiteral("; "))));
    }

    if (args.json) {
        // exitCode goes through outputStatus, so it matches the status the process ends with,
        // including ExitOutput after a failed log.
        QJsonObject o{{QStringLiteral("command"), args.commandWord},
                      {QStringLiteral("port"), args.port},
                      {QStringLiteral("device"), m_ctx.port().deviceName()},
                      {QStringLiteral("sent"), hexDump(exchange.sent())},
                      {QStringLiteral("received"), hexDump(exchange.received())},
                      {QStringLiteral("status"), status},
                      {QStringLiteral("exitCode"), m_ctx.outputStatus(code)}};
        if (result == CommandExchange::Result::Accepted) {
            const Reply r = exchange.reply();
            o.insert(QStringLiteral("reply"),
                     QJsonObject{{QStringLiteral("bytes"), hexDump(exchange.replyBytes())},
                                 {QStringLiteral("address"), addressToText(r.address)},
                                 {QStringLiteral("fourthByte"), r.fourthByte},
                                 {QStringLiteral("data"), r.data}});
        } else {
            // An explicit null keeps the "reply" key present in every JSON result.
            o.insert(QStringLiteral("reply"), QJsonValue::Null);
        }
        m_ctx.out(compactJson(o));
    }
    // Called last, after all output, so the exit code follows the printed result.
    m_ctx.finish(code);
}

} // namespace blinds
