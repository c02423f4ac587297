/*
 * Sends a scan on the bus and reports which controller answered. start opens the log and then the
 * port. listen builds a BusScan from the arguments, feeds it the port's bytes and routes its
 * signals to the log, stderr and the exit status. report turns the finished scan's verdict into
 * the output and the exit code. A lost link, a failed write or a termination signal stops the scan
 * and finishes with its own status instead.
 */
#include "apps/ctl/scanaction.h"

#include "commissioning/busscan.h"
#include "commissioning/framelog.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QJsonArray>
#include <QJsonObject>

namespace blinds {

ScanAction::ScanAction(CtlContext &context) : CtlAction(context) {}

ScanAction::~ScanAction() = default;

void ScanAction::start()
{
    const CtlArguments &args = m_ctx.args();
    // The log is opened first, so a log that cannot be written ends with ExitFile before the port
    // is opened.
    if (!m_ctx.openLog(QStringLiteral("scan on %1").arg(args.port)))
        m_ctx.finish(ExitFile);
    else if (m_ctx.openPort())
        listen();
}

void ScanAction::listen()
{
    const CtlArguments &args = m_ctx.args();
    BusScan::Settings settings;
    settings.texts = {args.channel, args.count, QString()};
    settings.timeoutMs = args.timeoutMs;
    settings.gapMs = args.gapMs;
    settings.retries = args.retries;
    // The lambdas below hold scan by reference; it stays valid while m_scan owns it, and
    // connections made with &scan as context go away with it.
    m_scan = std::make_unique<BusScan>(m_ctx.port(), settings);
    BusScan &scan = *m_scan;
    connect(&m_ctx.port(), &SerialPort::byteReceived, &scan,
            [&scan](int value) { scan.receiveByte(quint8(value)); });
    connect(&m_ctx.port(), &SerialPort::linkLost, this, [this] {
        m_scan->stop();
        m_ctx.error(m_ctx.port().failureReason());
        m_ctx.finish(ExitPortFailed);
    });
    connect(&scan, &BusScan::frameSent, this,
            [this](const QDateTime &when, const QByteArray &frame, int sent) {
                // Only the bytes actually written go to the log: sent 3 of an 8-byte frame logs 3,
                // and sent 0 logs nothing. The verbose line shows the whole frame.
                if (m_ctx.log() && sent > 0)
                    m_ctx.log()->bytes(when, frame.left(sent));
                if (m_ctx.args().verbose)
                    m_ctx.err(
                        QStringLiteral("sent %1 on %2").arg(hexDump(frame), m_ctx.portLabel()));
            });
    connect(&scan, &BusScan::sendFailed, this, [this] {
        m_ctx.error(QStringLiteral("the frame could not be written to %1: %2")
                        .arg(m_ctx.portLabel(), m_ctx.port().failureReason()));
        m_ctx.finish(ExitPortFailed);
    });
    connect(&scan, &BusScan::bytesReceived, this,
            [this](const QDateTime &when, const QByteArray &bytes) {
                if (m_ctx.log())
                    m_ctx.log()->bytes(when, bytes);
            });
    connect(&scan, &BusScan::echoSkipped, this, [this] {
        if (m_ctx.args().verbose)
            m_ctx.err(QStringLiteral("the adapter echoed the frame: skipped"));
    });
    connect(&scan, &BusScan::finished, this, &ScanAction::report);
    // The status carries the signal: SIGINT, number 2, finishes with ExitSignal + 2.
    stopOnSignals([this](int signalNumber) {
        m_scan->stop();
        m_ctx.finish(ExitSignal + signalNumber);
    });
    scan.start();
}

void ScanAction::report()
{
    const BusScan &scan = *m_scan;
    const QStringList addresses = scan.addresses();
    QStringList garbled;
    // The garbled groups become hex text once, for both the message and the JSON.
    for (const QByteArray &bytes : scan.garbled())
        garbled << hexDump(bytes);
    // For the message only: the JSON lists what was kept as it is.
    QStringList garbledText = garbled;
    // When the scan counted more garbled groups than it kept, the message adds the total: 5 kept
    // of 12 prints the five, then "… 12 groups in all". Replies get the same treatment below.
    if (scan.garbledCount() > scan.garbled().size())
        garbledText << QStringLiteral("\u2026 %1 groups in all").arg(scan.garbledCount());
    QStringList addressesText = addresses;
    if (scan.heardCount() > scan.heard().size())
        addressesText << QStringLiteral("\u2026 %1 replies in all").arg(scan.heardCount());

    // The defaults are for a single answer; the None and Several branches overwrite both code and
    // result.
    int code = ExitAccepted;
    QString result = QStringLiteral("one");
    if (scan.verdict() == BusScan::Verdict::None) {
        code = ExitNoReply;
        result = QStringLiteral("none");
        // One try reads "1 try"; three read "3 tries".
        const QString tries =
            QStringLiteral("%1 %2")
                .arg(scan.tries())
                .arg(scan.tries() == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
        // Bytes heard without a whole reply point at the line itself; silence points at power,
        // wiring or a longer timeout.
        if (scan.byteCount() > 0)
            m_ctx.error(QStringLiteral("no whole reply on %1 within %2 ms (%3), only %4 "
                                       "stray bytes: a reply cut short, or noise on the line.\n"
                                       "Check the termination and the A/B wiring of the bus.")
                            .arg(m_ctx.portLabel())
                            .arg(m_ctx.args().timeoutMs)
                            .arg(tries)
                            .arg(scan.byteCount()));
        else
            m_ctx.error(QStringLiteral("no controller answered on %1 within %2 ms (%3).\n"
                                       "Check the power and the A/B wiring of the bus, or give a "
                                       "longer --timeout.")
                            .arg(m_ctx.portLabel())
                            .arg(m_ctx.args().timeoutMs)
                            .arg(tries));
    } else if (scan.verdict() == BusScan::Verdict::Several) {
        code = ExitBadChecksum;
        result = QStringLiteral("several");
        QString text =
            QStringLiteral("more than one controller answered on %1").arg(m_ctx.portLabel());
        // Each part of the message appears only when there is something to show: the collided
        // bytes, then the addresses heard clearly.
        if (!garbled.isEmpty())
            text += QStringLiteral(": their replies collided into bytes that fail the checksum "
                                   "(%1)")
                        .arg(garbledText.join(QStringLiteral("; ")));
        if (!addresses.isEmpty())
            text += QStringLiteral("; heard clearly: %1").arg(addressesText.join(u' '));
        text += QStringLiteral(".\nTo find a new controller's address, connect it alone to the "
                               "bus; to check the addresses of a building, use "
                               "'blindsctl scan --file FILE'.");
        m_ctx.error(text);
    }
    // The JSON lists what the scan kept, without the totals, and carries the exit code; text mode
    // prints one address per line, including those heard clearly when several answered.
    if (m_ctx.args().json) {
        QJsonArray replies;
        for (const QByteArray &bytes : scan.heard())
            replies << hexDump(bytes);
        m_ctx.out(compactJson({{QStringLiteral("action"), QStringLiteral("scan")},
                               {QStringLiteral("port"), m_ctx.args().port},
                               {QStringLiteral("device"), m_ctx.port().deviceName()},
                               {QStringLiteral("result"), result},
                               {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
                               {QStringLiteral("replies"), replies},
                               {QStringLiteral("rejected"), QJsonArray::fromStringList(garbled)},
                               {QStringLiteral("tries"), scan.tries()},
                               {QStringLiteral("exitCode"), code}}));
    } else {
        for (const QString &address : std::as_const(addresses))
            m_ctx.out(address);
    }
    // The log note names the addresses for one answer and says what happened otherwise.
    if (m_ctx.log())
        m_ctx.log()->note(QStringLiteral("scan: %1")
                              .arg(result == u"one" ? addresses.join(u' ')
                                   : result == u"none"
                                       ? QStringLiteral("no answer")
                                       : QStringLiteral("more than one controller")));
    m_ctx.finish(code);
}

} // namespace blinds
