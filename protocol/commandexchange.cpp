#include "protocol/commandexchange.h"

namespace blinds {

CommandExchange::CommandExchange(ByteSink &sink, QObject *parent) : QObject(parent), m_sink(sink)
{
    m_timeout.setSingleShot(true);
    // A coarse timer may end the wait up to 5 % early.
    m_timeout.setTimerType(Qt::PreciseTimer);
    connect(&m_timeout, &QTimer::timeout, this, [this] {
        // On Windows the timers and the steady clock tick apart, so even a
        // precise timer can fire a fraction of a millisecond early.
        if (const qint64 leftNs = m_deadline.remainingTimeNSecs(); leftNs > 0) {
            m_timeout.start(int((leftNs + 999'999) / 1'000'000));
            return;
        }
        // What looked like the echo but never went on to be it may be a
        // reply that happens to start like its command.
        for (const char byte : m_echo.release()) {
            if (m_result == Result::Waiting)
                m_receiver.receiveByte(quint8(byte));
        }
        finish(m_rejectedCount == 0 ? Result::NoReply : Result::BadChecksum);
    });
    m_silence.setInterval(SilenceTickMs);
    connect(&m_silence, &QTimer::timeout, &m_receiver, &ReplyReceiver::onSilenceTick);
    connect(&m_receiver, &ReplyReceiver::replyAccepted, this, [this](const ReplyFrame &frame) {
        const Reply reply = replyOf(frame);
        if ((m_expected && reply.address != *m_expected) ||
            (m_expectedCommand && reply.fourthByte != *m_expectedCommand)) {
            if (m_others.size() < MaxKeptGroups)
                m_others << toByteArray(frame);
            return;
        }
        m_reply = replyOf(frame);
        m_replyBytes = toByteArray(frame);
        finish(Result::Accepted);
    });
    connect(&m_receiver, &ReplyReceiver::replyRejected, this, [this](const ReplyFrame &frame) {
        if (++m_rejectedCount <= MaxKeptGroups)
            m_rejected << toByteArray(frame);
    });
}

bool CommandExchange::send(QByteArrayView bytes, int timeoutMs)
{
    cancel();
    m_received.clear();
    m_receivedCount = 0;
    m_rejectedCount = 0;
    m_reply = {};
    m_replyBytes.clear();
    m_rejected.clear();
    m_others.clear();
    m_sent.clear();

    m_receiver.resetPosition();
    for (const char byte : bytes) {
        if (m_sink.sendByte(quint8(byte)) == 1)
            m_sent.append(byte);
    }
    if (m_sent.size() != bytes.size()) {
        m_result = Result::SendFailed;
        return false;
    }
    m_echo.expect(m_skipEcho ? QByteArrayView(m_sent) : QByteArrayView());
    m_result = Result::Waiting;
    m_deadline = QDeadlineTimer(timeoutMs, Qt::PreciseTimer);
    m_timeout.start(timeoutMs);
    m_silence.start();
    return true;
}

bool CommandExchange::send(const CommandFrame &frame, int timeoutMs)
{
    return send(QByteArrayView(frame), timeoutMs);
}

void CommandExchange::receiveByte(quint8 value)
{
    if (m_result != Result::Waiting)
        return;
    ++m_receivedCount;
    if (m_received.size() < MaxKeptBytes)
        m_received.append(char(value));
    for (const char byte : m_echo.take(value)) {
        // A handler may have ended the wait on a byte before this one.
        if (m_result != Result::Waiting)
            return;
        m_receiver.receiveByte(quint8(byte));
    }
}

void CommandExchange::cancel()
{
    m_timeout.stop();
    m_silence.stop();
    m_result = Result::Idle;
}

void CommandExchange::finish(Result result)
{
    if (m_result != Result::Waiting)
        return;
    m_result = result;
    m_timeout.stop();
    m_silence.stop();
    emit finished(result);
}

} // namespace blinds
