#include "simulator/controllerset.h"

#include <algorithm>
#include <map>

namespace blinds {

ControllerSet::ControllerSet(const QList<SimController> &controllers, double travelSeconds,
                             int position, Collisions collisions, quint32 seed)
    : m_collisions(collisions)
{
    // Each controller draws its random faults from a sequence of its own, so
    // that one controller's faults do not change when another is added.
    quint32 controllerSeed = seed;
    for (const SimController &setup : controllers) {
        m_controllers.push_back({setup,
                                 MotorModel(travelSeconds, setup.position.value_or(position)),
                                 FaultInjector(setup.faults, ++controllerSeed)});
    }
}

int ControllerSet::position(int index, qint64 nowMs) const
{
    return m_controllers.at(size_t(index)).motor.position(nowMs);
}

namespace {

// Drivers on an idle-high line: where bytes overlap a low bit wins; where
// only one drives, its bytes pass as they are.
QByteArray wiredAnd(const QList<QByteArray> &drivers)
{
    QByteArray line;
    for (const QByteArray &bytes : drivers) {
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            if (i < line.size())
                line[i] = char(quint8(line[i]) & quint8(bytes[i]));
            else
                line.append(bytes[i]);
        }
    }
    return line;
}

} // namespace

ControllerSet::Answer ControllerSet::answer(const CommandFrame &frame, qint64 nowMs)
{
    Answer result;
    const auto command = decodeCommand(frame);
    if (!command)
        return result;
    // Every command a controller answers is one of the table's.
    if (!isKnownCommand(command->code)) {
        result.note =
            QStringLiteral("no controller knows command %1").arg(commandName(command->code));
        return result;
    }
    const bool broadcast = isBroadcast(CommandCode(command->code));
    // The replies that reach the line, by how long after the command they
    // start; those that start together collide.
    std::map<int, QList<QByteArray>> drivers;
    int heard = 0;
    for (Controller &controller : m_controllers) {
        const quint32 address = controller.setup.address;
        const bool addressed = address == command->address || (broadcast && command->address == 0);
        if (!addressed)
            continue;
        const quint8 data = controller.motor.handle(command->code, command->channel, nowMs);
        result.answered << address;
        const FaultInjector::Outcome out =
            controller.faults.apply(toByteArray(makeReplyFrame(address, command->code, data)));
        const QString who =
            controller.setup.name.isEmpty()
                ? addressToText(address)
                : QStringLiteral("%1 (%2)").arg(addressToText(address), controller.setup.name);
        for (const QString &note : out.notes)
            result.faults << QStringLiteral("%1 %2").arg(who, note);
        if (out.bytes.isEmpty())
            continue;
        if (m_collisions == Collisions::First && heard > 0)
            continue;
        drivers[out.delayMs] << out.bytes;
        ++heard;
    }
    if (result.answered.isEmpty()) {
        result.note = QStringLiteral("no controller at %1").arg(addressToText(command->address));
        return result;
    }
    int collided = 0;
    for (const auto &[delayMs, group] : drivers) {
        result.transmissions << Transmission{wiredAnd(group), delayMs};
        collided = std::max<int>(collided, int(group.size()));
    }
    // Under First the others are still there; they are just not heard.
    const int answering =
        m_collisions == Collisions::First ? int(result.answered.size()) : collided;
    if (answering > 1)
        result.note =
            QStringLiteral("%1 replies collided (%2)")
                .arg(answering)
                .arg(m_collisions == Collisions::Garble ? QStringLiteral("garbled")
                                                        : QStringLiteral("the first one is heard"));
    return result;
}

} // namespace blinds
