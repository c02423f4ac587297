/*
 * BusScan sends read-address frames to a ByteSink and collects whatever answers. Each try sends
 * the frame, tells the echo filter to expect it and waits the whole timeout; bytes pass through
 * the echo filter into a ReplyReceiver, whose accepted and rejected replies are counted and kept
 * up to MaxKeptGroups. On timeout, silence with tries left schedules the next send after gapMs;
 * anything heard, or the last try, ends the scan with finished. verdict and addresses read the
 * kept replies afterwards.
 */
#include "commissioning/busscan.h"

#include "protocol/wireformat.h"

namespace blinds {

BusScan::BusScan(ByteSink &sink, const Settings &settings, QObject *parent)
    : QObject(parent), m_sink(sink), m_settings(settings)
{
    connect(&m_receiver, &ReplyReceiver::replyAccepted, this, [this](const ReplyFrame &frame) {
        // The count grows with every reply, so heardCount is the true total while only the first
        // MaxKeptGroups are stored.
        if (++m_heardCount <= MaxKeptGroups)
            m_heard << toByteArray(frame);
    });
    connect(&m_receiver, &ReplyReceiver::replyRejected, this, [this](const ReplyFrame &frame) {
        if (++m_garbledCount <= MaxKeptGroups)
            m_garbled << toByteArray(frame);
    });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &BusScan::onTimeout);
    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, &BusScan::send);
}

void BusScan::start()
{
    m_running = true;
    send();
}

void BusScan::stop()
{
    m_running = false;
    m_timer.stop();
    m_gap.stop();
}

void BusScan::receiveByte(quint8 value)
{
    if (!m_running)
        return;
    if (m_bytes.isEmpty())
        m_firstReceived = QDateTime::currentDateTime();
    m_bytes.append(char(value));
    ++m_byteCount;
    // A flood is logged in chunks of MaxLogChunk instead of one unbounded buffer.
    if (m_bytes.size() >= MaxLogChunk)
        flushReceived();
    // The echo filter holds back bytes that may be the sent frame coming back and passes on the
    // rest to the receiver.
    for (const char byte : m_echo.take(value))
        m_receiver.receiveByte(quint8(byte));
}

void BusScan::flushReceived()
{
    if (m_bytes.isEmpty())
        return;
    const QByteArray bytes = m_bytes;
    m_bytes.clear();
    emit bytesReceived(m_firstReceived, bytes);
}

void BusScan::send()
{
    if (!m_running)
        return;
    ++m_tries;
    m_bytes.clear();
    // Resetting the receiver keeps a partial reply from an earlier try from joining this one.
    m_receiver.resetPosition();
    const CommandFrame frame = commandFrameFor(CommandCode::ReadAddress, m_settings.texts);
    const QDateTime now = QDateTime::currentDateTime();
    const int sent = sendBytes(m_sink, frame);
    emit frameSent(now, toByteArray(frame), sent);
    // A partial write ends the scan through sendFailed, without finished.
    if (sent != CommandFrameSize) {
        m_running = false;
        emit sendFailed();
        return;
    }
    m_echo.expect(toByteArray(frame));
    m_timer.start(m_settings.timeoutMs);
}

void BusScan::onTimeout()
{
    // Bytes held as a possible echo that never became one.
    for (const char byte : m_echo.release())
        m_receiver.receiveByte(quint8(byte));
    if (m_echo.echoSkipped())
        emit echoSkipped();
    flushReceived();
    if (!m_running)
        return;
    // m_tries counts the first send, so retries = 2 allows three: after the third send m_tries = 3
    // > 2 and the scan ends.
    if (m_heard.isEmpty() && m_garbled.isEmpty() && m_tries <= m_settings.retries) {
        m_gap.start(m_settings.gapMs);
        return;
    }
    m_running = false;
    emit finished();
}

BusScan::Verdict BusScan::verdict() const
{
    if (m_heard.isEmpty() && m_garbled.isEmpty())
        return Verdict::None;
    // Any garbled reply counts as Several, as do two or more good ones.
    if (m_heard.size() > 1 || !m_garbled.isEmpty())
        return Verdict::Several;
    return Verdict::One;
}

QStringList BusScan::addresses() const
{
    QStringList addresses;
    for (const QByteArray &bytes : m_heard)
        addresses << addressToText(replyOf(*replyFrameAt(bytes)).address);
    return addresses;
}

} // namespace blinds
