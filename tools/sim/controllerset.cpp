/*
 * Simulates the controllers sharing a bus and answers one decoded command frame. Each controller
 * the command addresses lets its motor model handle the command and builds a reply. When more than
 * one controller replies, the collision mode chosen at construction decides what goes on the wire:
 * either the bitwise AND of all the replies, or the first reply alone.
 */
#include "controllerset.h"

#include <algorithm>
#include <functional>

namespace blinds {

ControllerSet::ControllerSet(const QList<quint32> &addresses, double travelSeconds, int position,
                             Collisions collisions)
    : m_collisions(collisions)
{
    // Every controller starts with its own motor, and all of them share the same travel time and
    // starting position.
    for (quint32 address : addresses)
        m_controllers.push_back({address, MotorModel(travelSeconds, position)});
}

int ControllerSet::position(int index, qint64 nowMs) const
{
    return m_controllers.at(size_t(index)).motor.position(nowMs);
}

ControllerSet::Answer ControllerSet::answer(const CommandFrame &frame, qint64 nowMs)
{
    Answer result;
    const auto command = decodeCommand(frame);
    if (!command)
        return result;
    // Every command a controller answers is one of the table's.
    if (!isKnownCommand(command->code)) {
        result.note = QStringLiteral("no controller knows command %1").arg(commandName(command->code));
        return result;
    }
    const bool broadcast = isBroadcast(CommandCode(command->code));
    QList<ReplyFrame> replies;
    for (Controller &controller : m_controllers) {
        // Address 0 reaches every controller only for broadcast codes. A non-broadcast command
        // sent to 0 reaches only a controller whose own address is 0.
        const bool addressed =
            controller.address == command->address || (broadcast && command->address == 0);
        if (!addressed)
            continue;
        const quint8 data = controller.motor.handle(command->code, command->channel, nowMs);
        replies << makeReplyFrame(controller.address, command->code, data);
        result.answered << controller.address;
    }
    if (replies.isEmpty()) {
        result.note = QStringLiteral("no controller at %1").arg(addressToText(command->address));
        return result;
    }
    ReplyFrame wire = replies.first();
    if (replies.size() > 1 && m_collisions == Collisions::Garble) {
        // The loop also ANDs the first reply with itself, which leaves it unchanged. For example,
        // bytes 0x5A and 0x3C give 0x18.
        for (const ReplyFrame &other : replies)
            std::transform(wire.begin(), wire.end(), other.begin(), wire.begin(), std::bit_and<>());
    }
    if (replies.size() > 1)
        result.note =
            QStringLiteral("%1 replies collided (%2)")
                .arg(replies.size())
                .arg(m_collisions == Collisions::Garble ? "garbled" : "the first one is heard");
    result.bytes = toByteArray(wire);
    return result;
}

} // namespace blinds
