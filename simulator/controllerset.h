#pragma once

#include "protocol/wireformat.h"
#include "simulator/faults.h"
#include "simulator/motormodel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace blinds {

// How simultaneous replies meet on the pair: Garble gives the wired-AND of
// the drivers' bytes (a low bit wins), First lets the first controller be
// heard alone.
enum class Collisions
{
    Garble,
    First
};

// One controller on the simulated bus, as --controller or a row of an
// installation file gives it.
struct SimController
{
    quint32 address = 0;
    std::optional<int> position; // where its blind starts; the bus's default when unset
    QList<FaultSpec> faults;     // on its own replies, before they meet others on the line
    QString name;                // the motor's name in the file, for the log

    friend bool operator==(const SimController &, const SimController &) = default;
};

// The controllers on the simulated bus, each with its own motor and faults.
class ControllerSet
{
public:
    ControllerSet(const QList<SimController> &controllers, double travelSeconds, int position,
                  Collisions collisions, quint32 seed = 1);

    // Bytes one or more controllers put on the line together, and how long
    // after the command they start.
    struct Transmission
    {
        QByteArray bytes;
        int delayMs = 0;
    };
    struct Answer
    {
        // What goes on the wire, earliest first; empty when nobody answers.
        QList<Transmission> transmissions;
        QList<quint32> answered; // the controllers that heard the command as theirs
        QString note;            // why nobody answered, or how replies collided
        QStringList faults;      // what the controllers' own faults did
    };
    // frame has a good checksum.
    Answer answer(const CommandFrame &frame, qint64 nowMs);

    int position(int index, qint64 nowMs) const;
    int size() const { return int(m_controllers.size()); }

private:
    struct Controller
    {
        SimController setup;
        MotorModel motor;
        FaultInjector faults;
    };
    std::vector<Controller> m_controllers;
    Collisions m_collisions;
};

} // namespace blinds
