/*
 * Keeps a blind's position as a start value plus a motion and the time it began, and works out the
 * current position on demand from the time passed in. Each command first folds the elapsed motion
 * into the stored position, so the next motion starts from where the blind is.
 */
#include "simulator/motormodel.h"

#include "protocol/wireformat.h"

#include <QtMath>

namespace blinds {

MotorModel::MotorModel(double travelSeconds, int position)
    : m_travelMs(qMax(0.0, travelSeconds) * 1000.0), m_position(qBound(0, position, 100))
{
}

double MotorModel::positionAt(qint64 nowMs) const
{
    if (m_motion == Motion::Idle)
        return m_position;
    // Percent travelled since m_since: with a 10 s travel time, 2500 ms after Opening from 40 the
    // position is 65; a zero travel time jumps straight to an end.
    const double travelled =
        m_travelMs <= 0 ? 100.0 : double(qMax<qint64>(0, nowMs - m_since)) * 100.0 / m_travelMs;
    const double target =
        m_motion == Motion::Opening ? m_position + travelled : m_position - travelled;
    return qBound(0.0, target, 100.0);
}

int MotorModel::position(qint64 nowMs) const
{
    return qRound(positionAt(nowMs));
}

MotorModel::Motion MotorModel::motion(qint64 nowMs) const
{
    const double p = positionAt(nowMs);
    // Reports Idle at an end while m_motion still holds Opening or Closing.
    if ((m_motion == Motion::Opening && p >= 100.0) || (m_motion == Motion::Closing && p <= 0.0))
        return Motion::Idle;
    return m_motion;
}

// Stores the position reached so far and restarts the timing from nowMs, so that a following move
// starts from there.
void MotorModel::settle(qint64 nowMs)
{
    m_position = positionAt(nowMs);
    m_motion = motion(nowMs);
    m_since = nowMs;
}

void MotorModel::move(Motion motion, qint64 nowMs)
{
    m_motion = motion;
    m_since = nowMs;
}

quint8 MotorModel::handle(quint8 code, quint8 channel, qint64 nowMs)
{
    settle(nowMs);
    // Open and Close answer with the position they start from; the angle
    // commands with the position they step to.
    const quint8 before = quint8(position(nowMs));
    switch (code) {
    case quint8(CommandCode::Open):
        move(Motion::Opening, nowMs);
        return before;
    case quint8(CommandCode::Close):
        move(Motion::Closing, nowMs);
        return before;
    case quint8(CommandCode::Stop):
        move(Motion::Idle, nowMs);
        return before;
    case quint8(CommandCode::AngleOpen):
        move(Motion::Idle, nowMs);
        // The angle steps start from the rounded position and stop any motion: opening from 37.6
        // steps to 43, with the result clamped to 0..100.
        m_position = qMin(100.0, qRound(m_position) + double(AngleStep));
        return quint8(position(nowMs));
    case quint8(CommandCode::AngleClose):
        move(Motion::Idle, nowMs);
        m_position = qMax(0.0, qRound(m_position) - double(AngleStep));
        return quint8(position(nowMs));
    case quint8(CommandCode::Pair):
        return channel; // the channel the controller is now paired on
    default:            // ReadPosition, ReadAddress
        return before;
    }
}

} // namespace blinds
