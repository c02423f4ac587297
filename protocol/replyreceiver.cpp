#include "protocol/replyreceiver.h"

namespace blinds {

ReplyReceiver::ReplyReceiver(QObject *parent) : QObject(parent) {}

void ReplyReceiver::receiveByte(quint8 value)
{
    m_silenceTicks = 0;
    m_frame[m_position - 1] = value;
    if (++m_position <= ReplyFrameSize)
        return;

    m_position = 1;
    // A copy: bytes handled inside the handlers overwrite the buffer, and
    // what they are shown must be the frame whose checksum was tested.
    const ReplyFrame frame = m_frame;
    if (checksumMatches(frame))
        emit replyAccepted(frame);
    else
        emit replyRejected(frame);
    m_position = 1;
}

void ReplyReceiver::onSilenceTick()
{
    ++m_silenceTicks;
    if (m_silenceTicks >= SilenceTicksToReset)
        m_position = 1;
}

void ReplyReceiver::resetPosition()
{
    m_position = 1;
}

} // namespace blinds
