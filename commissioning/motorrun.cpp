/*
 * Gives one command to each target in turn, driven wholly by the event loop: start() queues
 * sendTry(), which builds the frame and hands it to the CommandExchange. The exchange's finished
 * signal lands in onExchangeFinished(), which records the outcome and either advances m_index or
 * leaves it for another try. It then starts the gap timer, whose afterGap() sends the next try or
 * ends the run. Every byte from the line goes through receiveByte() both to the exchange and into
 * m_received, which is emitted as one group at each try, at each exchange end and at the end.
 * finish() is the one place that clears m_running and stops the gap timer, so a queued sendTry or
 * a late byte after it does nothing.
 */
#include "commissioning/motorrun.h"

#include <algorithm>

namespace blinds {

Target Target::of(const Motor &motor)
{
    return {{motor}, motor.address, motor.channel, motor.count};
}

QString Target::names() const
{
    QStringList names;
    for (const Motor &motor : motors)
        names << motor.name;
    return names.join(QStringLiteral(" / "));
}

QString Target::rooms() const
{
    QStringList rooms;
    for (const Motor &motor : motors) {
        if (!motor.room.isEmpty() && !rooms.contains(motor.room))
            rooms << motor.room;
    }
    return rooms.join(QStringLiteral(" / "));
}

// A linear search over the targets built so far keeps them in the order the addresses first
// appear. The first motor at an address supplies channel and count, and later ones only join its
// motors. For example, A at 5 channel 1, B at 7, then C at 5 channel 2 give two targets: 5 with A
// and C on channel 1, and 7 with B.
QList<Target> addressTargets(const QList<Motor> &motors)
{
    QList<Target> targets;
    for (const Motor &motor : motors) {
        auto it = std::find_if(targets.begin(), targets.end(),
                               [&](const Target &t) { return t.address == motor.address; });
        if (it == targets.end())
            targets << Target::of(motor);
        else
            it->motors << motor;
    }
    return targets;
}

// A repeatable command with retries 2 gets three tries, and a negative retries count gives one;
// any other command gets one. Every result starts as NotDone, so targets the run never reaches
// report that way.
MotorRun::MotorRun(ByteSink &sink, const QList<Target> &targets, const Settings &settings,
                   QObject *parent)
    : QObject(parent), m_exchange(sink), m_settings(settings),
      m_maxTries(isRepeatable(settings.code) ? 1 + std::max(0, settings.retries) : 1)
{
    for (const Target &target : targets) {
        TargetResult result;
        result.target = target;
        m_results << result;
    }
    m_gap.setSingleShot(true);
    connect(&m_gap, &QTimer::timeout, this, &MotorRun::afterGap);
    connect(&m_exchange, &CommandExchange::finished, this, &MotorRun::onExchangeFinished);
    m_exchange.setExpectedCommand(quint8(settings.code));
    m_exchange.setSkipEcho(true);
}

void MotorRun::start()
{
    m_index = 0;
    m_running = true;
    m_stopAfterCurrent = false;
    // A zero-delay single shot sends the first frame from the event loop, so start() itself emits
    // no signal.
    QTimer::singleShot(0, this, &MotorRun::sendTry);
}

void MotorRun::sendTry()
{
    if (!m_running)
        return;
    if (m_index >= m_results.size()) {
        finish(End::Complete);
        return;
    }
    // Bytes that came during the gap before are reported ahead of this try's frame, so a log keeps
    // them in line order.
    flushReceived();
    TargetResult &result = m_results[m_index];
    if (result.tries == 0)
        emit targetStarted(m_index, int(m_results.size()));
    const Target &target = result.target;
    const CommandFrame frame =
        makeCommandFrame(target.address, m_settings.code, target.channel, target.count);
    ++result.tries;
    result.sentAt = QDateTime::currentDateTime();
    m_tryClock.start();
    m_exchange.setExpectedAddress(target.address);
    const bool sent = m_exchange.send(frame, m_settings.timeoutMs);
    // frameSent depends on the exchange having recorded bytes, not on send() returning true.
    if (!m_exchange.sent().isEmpty())
        emit frameSent(result.sentAt, m_exchange.sent());
    if (!sent)
        finish(End::SendFailed);
}

void MotorRun::onExchangeFinished(CommandExchange::Result outcome)
{
    flushReceived();
    if (m_exchange.echoSkipped())
        emit echoSkipped(m_exchange.sent());
    TargetResult &result = m_results[m_index];
    result.rejected += m_exchange.rejected();
    result.otherReplies += m_exchange.otherReplies();
    // An accepted reply moves on. A failed try moves on only once the tries are used up; otherwise
    // m_index stays and afterGap() sends the same target again. With three tries, two time-outs
    // and then one rejected group give BadChecksum, because rejected gathers groups from every
    // try.
    if (outcome == CommandExchange::Result::Accepted) {
        result.outcome = TargetResult::Outcome::Answered;
        result.reply = m_exchange.reply();
        result.replyBytes = m_exchange.replyBytes();
        result.timeMs = m_tryClock.elapsed();
        ++m_index;
    } else if (result.tries >= m_maxTries) {
        result.outcome = result.rejected.isEmpty() ? TargetResult::Outcome::NoReply
                                                   : TargetResult::Outcome::BadChecksum;
        ++m_index;
    }
    // Also after the last one: what still comes in the gap belongs in the log.
    m_gap.start(m_settings.gapMs);
}

void MotorRun::afterGap()
{
    const bool more = m_index < m_results.size();
    // A target with tries under way has tries above zero, so stopAfterCurrent() lets its remaining
    // tries run. Only a target not yet begun is where the run stops.
    const bool stopHere = more && m_stopAfterCurrent && m_results[m_index].tries == 0;
    if (more && !stopHere) {
        sendTry();
        return;
    }
    flushReceived();
    finish(stopHere ? End::Stopped : End::Complete);
}

void MotorRun::receiveByte(quint8 value)
{
    if (!m_running)
        return;
    if (m_received.isEmpty())
        m_firstReceived = QDateTime::currentDateTime();
    // The byte is kept for the log and also given to the exchange, which decides alone whether it
    // completes a reply.
    m_received.append(char(value));
    m_exchange.receiveByte(value);
}

void MotorRun::flushReceived()
{
    if (m_received.isEmpty())
        return;
    // The buffer is copied and cleared before the signal, so a byte that arrives from a slot
    // starts a new group rather than joining this one.
    const QByteArray bytes = m_received;
    m_received.clear();
    emit bytesReceived(m_firstReceived, bytes);
}

void MotorRun::stop()
{
    if (!m_running)
        return;
    // The exchange is cancelled before finish(), so its time-out cannot fire onExchangeFinished()
    // for a run that has already ended.
    m_exchange.cancel();
    flushReceived();
    finish(End::Stopped);
}

void MotorRun::stopAfterCurrent()
{
    if (m_running)
        m_stopAfterCurrent = true;
}

void MotorRun::finish(End end)
{
    m_running = false;
    m_gap.stop();
    emit finished(end);
}

} // namespace blinds
