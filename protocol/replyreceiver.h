#pragma once

#include "protocol/wireformat.h"

#include <QObject>

namespace blinds {

// Counts received bytes into replies and reports each group of six. The wire
// has no start marker, so a reply starts wherever the count says: after every
// sixth byte, at every command (resetPosition) and after three silent ticks.
//
// The reports are plain signals, emitted from inside receiveByte. A handler
// may let queued events run, bytes included, which the receiver counts from
// byte 1 on; once the handlers of a report have returned, the count starts
// at byte 1 again, so a reply that began meanwhile loses its first bytes.
class ReplyReceiver : public QObject
{
    Q_OBJECT
public:
    static constexpr int SilenceTicksToReset = 3;

    explicit ReplyReceiver(QObject *parent = nullptr);

    // Every received byte, in arrival order.
    void receiveByte(quint8 value);
    // A tick of the silence timer: the third one in a row without a byte
    // gives up a partial reply.
    void onSilenceTick();
    // The next byte counts as byte 1.
    void resetPosition();

    // Which byte of a reply the next one will be, 1 to 6.
    int position() const { return m_position; }

signals:
    // Six bytes whose checksum matched.
    void replyAccepted(const blinds::ReplyFrame &frame);
    // Six bytes whose checksum did not match; nothing else becomes of them.
    void replyRejected(const blinds::ReplyFrame &frame);

private:
    ReplyFrame m_frame{};
    quint8 m_position = 1;
    quint8 m_silenceTicks = 0;
};

} // namespace blinds
