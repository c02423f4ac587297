/*
 * Dead-reckoning models of a blind's travel and its vanes' tilt, plus parsing of each motor's
 * settings. TravelModel keeps a position valid at m_since together with a motion. settle advances
 * the position by elapsed time at 100 percent per travelMs, and each query settles a copy so that
 * reading never changes the stored state. TiltModel counts answered steps and knows its angle only
 * after restore or after a whole turn's steps in one direction. coverSettings lays a motor's
 * optional columns over the defaults and stops at the first bad one.
 */
#include "bridge/covermodel.h"

#include <QtMath>

#include <cmath>

namespace blinds {

namespace {

struct Where
{
    std::optional<double> position;
    TravelModel::Motion motion;
};

} // namespace

// At least 1 ms, so the division in settle never divides by zero.
TravelModel::TravelModel(qint64 travelMs) : m_travelMs(qMax<qint64>(1, travelMs)) {}

void TravelModel::restore(double position)
{
    m_position = qBound(0.0, position, 100.0);
    m_motion = Motion::Idle;
    m_moved = false;
}

void TravelModel::settle(qint64 nowMs)
{
    if (m_motion != Motion::Idle) {
        const double end = m_motion == Motion::Opening ? 100.0 : 0.0;
        const qint64 elapsed = qMax<qint64>(0, nowMs - m_since);
        if (m_position) {
            // For example, with travel 30000, opening from 40 for 6000 ms moves it 20 points, to
            // 60.
            const double travelled = double(elapsed) * 100.0 / double(m_travelMs);
            const double p =
                m_motion == Motion::Opening ? *m_position + travelled : *m_position - travelled;
            m_position = qBound(0.0, p, 100.0);
            if (*m_position == end)
                m_motion = Motion::Idle;
        } else if (elapsed >= m_travelMs) {
            m_position = end;
            m_motion = Motion::Idle;
        }
    }
    // The time advances even while idle, so the next run counts from here.
    m_since = nowMs;
}

void TravelModel::start(Motion motion, qint64 atMs)
{
    settle(atMs);
    m_motion = motion;
    // m_moved lets a later stop at an unknown position read as "stopped" instead of empty.
    m_moved = true;
}

void TravelModel::stop(qint64 atMs)
{
    settle(atMs);
    m_motion = Motion::Idle;
}

std::optional<double> TravelModel::position(qint64 nowMs) const
{
    TravelModel later = *this;
    // Taking the later of the two times means a query never settles backwards.
    later.settle(qMax(nowMs, m_since));
    return later.m_position;
}

TravelModel::Motion TravelModel::motion(qint64 nowMs) const
{
    TravelModel later = *this;
    later.settle(qMax(nowMs, m_since));
    return later.m_motion;
}

QString TravelModel::state(qint64 nowMs) const
{
    TravelModel later = *this;
    later.settle(qMax(nowMs, m_since));
    switch (later.m_motion) {
    case Motion::Opening:
        return QStringLiteral("opening");
    case Motion::Closing:
        return QStringLiteral("closing");
    default:
        break;
    }
    if (!later.m_position)
        return later.m_moved ? QStringLiteral("stopped") : QString();
    if (*later.m_position >= 100.0)
        return QStringLiteral("open");
    if (*later.m_position <= 0.0)
        return QStringLiteral("closed");
    return QStringLiteral("stopped");
}

std::optional<qint64> TravelModel::msTo(double target, qint64 nowMs) const
{
    const auto p = position(nowMs);
    if (!p)
        return std::nullopt;
    // For example, at 25 with target 75 and travel 30000, this gives 50 × 300 = 15000 ms.
    return qRound64(std::abs(qBound(0.0, target, 100.0) - *p) * double(m_travelMs) / 100.0);
}

TiltModel::TiltModel(int stepsPerTurn) : m_steps(qMax(1, stepsPerTurn)) {}

void TiltModel::restore(int percent)
{
    // For example, with 10 steps, 47 percent rounds 4.7 to 5 steps.
    m_at = qRound(qBound(0, percent, 100) * m_steps / 100.0);
    m_run = 0;
}

void TiltModel::step(int direction)
{
    const int d = direction > 0 ? 1 : -1;
    if (m_at) {
        // Once the angle is known it is clamped, since the vanes stop at either end.
        m_at = qBound(0, *m_at + d, m_steps);
        return;
    }
    // A reversal restarts the run at ±1. With 10 steps, ten angle-open steps in a row make the
    // tilt known at 10.
    m_run = (m_run > 0) == (d > 0) && m_run != 0 ? m_run + d : d;
    if (std::abs(m_run) >= m_steps) {
        m_at = m_run > 0 ? m_steps : 0;
        m_run = 0;
    }
}

std::optional<int> TiltModel::percent() const
{
    if (!m_at)
        return std::nullopt;
    return qRound(*m_at * 100.0 / m_steps);
}

QList<int> TiltModel::stepsTo(int target) const
{
    const int wanted = qRound(qBound(0, target, 100) * m_steps / 100.0);
    QList<int> runs;
    int from = 0;
    if (m_at) {
        from = *m_at;
    } else {
        // Steps already answered towards an end count.
        const bool up = wanted * 2 >= m_steps;
        // For example, with 10 steps, target 70 gives wanted = 7, which lies toward the open end.
        // With three open steps already answered this yields runs [7, -3].
        const int already = (m_run > 0) == up ? std::abs(m_run) : 0;
        runs << (up ? m_steps - already : -(m_steps - already));
        from = up ? m_steps : 0;
    }
    if (wanted != from)
        runs << wanted - from;
    return runs;
}

std::optional<CoverSettings> coverSettings(const Motor &motor, const CoverSettings &defaults,
                                           QString *error)
{
    CoverSettings settings = defaults;
    auto fail = [&](QStringView column, const QString &text, const QString &hint) {
        if (error)
            *error = QStringLiteral("%1 \"%2\" is not %3").arg(column, text, hint);
        return std::nullopt;
    };
    if (const QString text = motor.extraValue(TravelColumn).trimmed(); !text.isEmpty()) {
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // Written as a negated range, so a NaN, which fails every comparison, is rejected too.
        if (!ok || !(seconds >= 1 && seconds <= 600))
            return fail(TravelColumn, text, QStringLiteral("a number of seconds from 1 to 600"));
        // For example, "12.5" becomes 12500 ms. An empty column keeps the default.
        settings.travelMs = qRound64(seconds * 1000);
    }
    if (const QString text = motor.extraValue(TiltStepsColumn).trimmed(); !text.isEmpty()) {
        bool ok = false;
        const int steps = text.toInt(&ok);
        if (!ok || steps < 1 || steps > 100)
            return fail(TiltStepsColumn, text, QStringLiteral("a whole number from 1 to 100"));
        settings.tiltSteps = steps;
    }
    // Lowercased, so "Yes" and "YES" are accepted too.
    if (const QString text = motor.extraValue(ReadsPercentColumn).trimmed().toLower();
        !text.isEmpty()) {
        if (text == QLatin1String("yes") || text == QLatin1String("no"))
            settings.readsPercent = text == QLatin1String("yes");
        else
            return fail(ReadsPercentColumn, text, QStringLiteral("yes or no"));
    }
    return settings;
}

} // namespace blinds
