#include "apps/ctl/scanaction.h"

#include "commissioning/framelog.h"
#include "protocol/commandfields.h"
#include "protocol/echofilter.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

namespace blinds {

ScanAction::ScanAction(CtlContext &context) : CtlAction(context) {}

ScanAction::~ScanAction() = default;

void ScanAction::start()
{
    const CtlArguments &args = m_ctx.args();
    if (!m_ctx.openLog(QStringLiteral("scan on %1").arg(args.port)))
        m_ctx.finish(ExitFile);
    else if (m_ctx.openPort())
        listen();
}

void ScanAction::listen()
{
    m_receiver = std::make_unique<ReplyReceiver>();
    m_echo = std::make_unique<EchoFilter>();
    connect(m_receiver.get(), &ReplyReceiver::replyAccepted, this, [this](const ReplyFrame &frame) {
        if (++m_heardCount <= MaxKeptGroups)
            m_heard << toByteArray(frame);
    });
    connect(m_receiver.get(), &ReplyReceiver::replyRejected, this, [this](const ReplyFrame &frame) {
        if (++m_garbledCount <= MaxKeptGroups)
            m_garbled << toByteArray(frame);
    });
    connect(&m_ctx.port(), &SerialPort::byteReceived, this, [this](int value) {
        if (m_bytes.isEmpty())
            m_firstReceived = QDateTime::currentDateTime();
        m_bytes.append(char(value));
        ++m_byteCount;
        if (m_bytes.size() >= MaxLogChunk) {
            if (m_ctx.log())
                m_ctx.log()->bytes(m_firstReceived, m_bytes);
            m_bytes.clear();
        }
        for (const char byte : m_echo->take(quint8(value)))
            m_receiver->receiveByte(quint8(byte));
    });
    connect(&m_ctx.port(), &SerialPort::linkLost, this, [this] {
        m_ctx.error(m_ctx.port().failureReason());
        m_ctx.finish(ExitPortFailed);
    });
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Bytes held as a possible echo that never became one.
        for (const char byte : m_echo->release())
            m_receiver->receiveByte(quint8(byte));
        if (m_ctx.args().verbose && m_echo->echoSkipped())
            m_ctx.err(QStringLiteral("the adapter echoed the frame: skipped"));
        if (m_ctx.log() && !m_bytes.isEmpty())
            m_ctx.log()->bytes(m_firstReceived, m_bytes);
        m_bytes.clear();
        // Silence is worth another try; anything heard is the answer.
        if (m_heard.isEmpty() && m_garbled.isEmpty() && m_tries <= m_ctx.args().retries)
            QTimer::singleShot(m_ctx.args().gapMs, this, &ScanAction::send);
        else
            report();
    });
    stopOnSignals([this](int signalNumber) {
        m_timer->stop();
        m_ctx.finish(ExitSignal + signalNumber);
    });
    send();
}

void ScanAction::send()
{
    if (m_ctx.isFinished())
        return;
    ++m_tries;
    m_bytes.clear();
    m_receiver->resetPosition();
    const CommandFrame frame = commandFrameFor(
        CommandCode::ReadAddress, {m_ctx.args().channel, m_ctx.args().count, QString()});
    const QDateTime now = QDateTime::currentDateTime();
    const int sent = sendBytes(m_ctx.port(), frame);
    if (m_ctx.log() && sent > 0)
        m_ctx.log()->bytes(now, toByteArray(frame).left(sent));
    if (m_ctx.args().verbose)
        m_ctx.err(
            QStringLiteral("sent %1 on %2").arg(hexDump(toByteArray(frame)), m_ctx.portLabel()));
    if (sent != CommandFrameSize) {
        m_ctx.error(QStringLiteral("the frame could not be written to %1: %2")
                        .arg(m_ctx.portLabel(), m_ctx.port().failureReason()));
        m_ctx.finish(ExitPortFailed);
        return;
    }
    m_echo->expect(toByteArray(frame));
    // The whole time: a second controller may answer after the first.
    m_timer->start(m_ctx.args().timeoutMs);
}

void ScanAction::report()
{
    QStringList addresses;
    for (const QByteArray &bytes : std::as_const(m_heard))
        addresses << addressToText(replyOf(*replyFrameAt(bytes)).address);
    QStringList garbled;
    for (const QByteArray &bytes : std::as_const(m_garbled))
        garbled << hexDump(bytes);
    // For the message only: the JSON lists what was kept as it is.
    QStringList garbledText = garbled;
    if (m_garbledCount > m_garbled.size())
        garbledText << QStringLiteral("\u2026 %1 groups in all").arg(m_garbledCount);
    QStringList addressesText = addresses;
    if (m_heardCount > m_heard.size())
        addressesText << QStringLiteral("\u2026 %1 replies in all").arg(m_heardCount);

    int code = ExitAccepted;
    QString result = QStringLiteral("one");
    if (m_heard.isEmpty() && m_garbled.isEmpty()) {
        code = ExitNoReply;
        result = QStringLiteral("none");
        const QString tries = QStringLiteral("%1 %2").arg(m_tries).arg(
            m_tries == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
        if (m_byteCount > 0)
            m_ctx.error(QStringLiteral("no whole reply on %1 within %2 ms (%3), only %4 "
                                       "stray bytes: a reply cut short, or noise on the line.\n"
                                       "Check the termination and the A/B wiring of the bus.")
                            .arg(m_ctx.portLabel())
                            .arg(m_ctx.args().timeoutMs)
                            .arg(tries)
                            .arg(m_byteCount));
        else
            m_ctx.error(QStringLiteral("no controller answered on %1 within %2 ms (%3).\n"
                                       "Check the power and the A/B wiring of the bus, or give a "
                                       "longer --timeout.")
                            .arg(m_ctx.portLabel())
                            .arg(m_ctx.args().timeoutMs)
                            .arg(tries));
    } else if (m_heard.size() > 1 || !m_garbled.isEmpty()) {
        code = ExitBadChecksum;
        result = QStringLiteral("several");
        QString text =
            QStringLiteral("more than one controller answered on %1").arg(m_ctx.portLabel());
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
    if (m_ctx.args().json) {
        QJsonArray replies;
        for (const QByteArray &bytes : std::as_const(m_heard))
            replies << hexDump(bytes);
        m_ctx.out(compactJson({{QStringLiteral("action"), QStringLiteral("scan")},
                               {QStringLiteral("port"), m_ctx.args().port},
                               {QStringLiteral("device"), m_ctx.port().deviceName()},
                               {QStringLiteral("result"), result},
                               {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
                               {QStringLiteral("replies"), replies},
                               {QStringLiteral("rejected"), QJsonArray::fromStringList(garbled)},
                               {QStringLiteral("tries"), m_tries},
                               {QStringLiteral("exitCode"), code}}));
    } else {
        for (const QString &address : std::as_const(addresses))
            m_ctx.out(address);
    }
    if (m_ctx.log())
        m_ctx.log()->note(QStringLiteral("scan: %1")
                              .arg(result == u"one" ? addresses.join(u' ')
                                   : result == u"none"
                                       ? QStringLiteral("no answer")
                                       : QStringLiteral("more than one controller")));
    m_ctx.finish(code);
}

} // namespace blinds
