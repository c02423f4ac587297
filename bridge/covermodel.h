#pragma once

#include "installation/installation.h"

#include <QString>
#include <QtGlobal>

#include <optional>

// What the bridge believes of a blind, since the bus tells nothing of where
// it is: the motors run at a constant speed, so a full run's time and the
// moments the motor took open, close and stop give the position. Only
// commands that the motor answered are fed in; the moment is when the frame
// went out. Time is passed in, in milliseconds of a clock that never goes
// back.
namespace blinds {

class TravelModel
{
public:
    enum class Motion
    {
        Idle,
        Opening,
        Closing
    };

    // travelMs: a full run from closed to open (or back); at least 1.
    explicit TravelModel(qint64 travelMs = 30000);

    qint64 travelMs() const { return m_travelMs; }

    // Where it is, as read back from what was published before; nothing
    // forgets it.
    void restore(double position);
    void start(Motion motion, qint64 atMs);
    void stop(qint64 atMs);

    // 0 (closed) to 100 (open); nothing until it is known: a blind that has
    // never been seen at an end nor restored is somewhere, and a full run's
    // time in one direction finds out where.
    std::optional<double> position(qint64 nowMs) const;
    // Idle once a run has reached its end.
    Motion motion(qint64 nowMs) const;
    // As Home Assistant takes it: opening, closing, open, closed, stopped;
    // empty while nothing is known.
    QString state(qint64 nowMs) const;
    // How long a move in the right direction takes from now to target;
    // nothing while the position is not known.
    std::optional<qint64> msTo(double target, qint64 nowMs) const;

private:
    void settle(qint64 nowMs);

    qint64 m_travelMs;
    std::optional<double> m_position; // at m_since
    Motion m_motion = Motion::Idle;
    qint64 m_since = 0;
    bool m_moved = false; // a stop left it somewhere unknown
};

// The vanes, turned by angle steps: a full turn from closed (0) to open
// (100) takes a number of steps. Unknown until a whole turn's steps in one
// direction have been answered, since the vanes stop at either end whatever
// more steps come.
class TiltModel
{
public:
    explicit TiltModel(int stepsPerTurn = 10);

    int steps() const { return m_steps; }
    void restore(int percent);
    // One answered step: +1 angle-open, -1 angle-close.
    void step(int direction);
    std::optional<int> percent() const;
    // The steps that reach target (0..100): positive angle-open, negative
    // angle-close. From an unknown tilt a whole turn towards the nearer end
    // comes first.
    QList<int> stepsTo(int target) const;

private:
    int m_steps;
    std::optional<int> m_at; // steps from closed
    int m_run = 0;           // answered steps in one direction while unknown
};

// A motor's own travel time and steps per turn, from the installation
// file's optional columns travel_s and tilt_steps, or the site's defaults;
// and whether its read-position reply carries its position in percent
// (column reads_percent: yes or no, no when empty), which the installer
// knows of the controller and the bridge cannot tell.
struct CoverSettings
{
    qint64 travelMs = 30000;
    int tiltSteps = 10;
    bool readsPercent = false;
};
inline constexpr QStringView TravelColumn = u"travel_s";
inline constexpr QStringView TiltStepsColumn = u"tilt_steps";
inline constexpr QStringView ReadsPercentColumn = u"reads_percent";
// Nothing, with the reason, for a value that cannot be used.
std::optional<CoverSettings> coverSettings(const Motor &motor, const CoverSettings &defaults,
                                           QString *error);

} // namespace blinds
