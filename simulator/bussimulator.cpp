#include "simulator/bussimulator.h"

#include "cli/textargs.h"
#include "protocol/wireformat.h"

namespace blinds {

namespace {

QString describeReply(const QByteArray &bytes)
{
    const auto frame = replyFrameAt(bytes);
    if (bytes.size() == ReplyFrameSize && checksumMatches(*frame)) {
        const Reply r = replyOf(*frame);
        return QStringLiteral("reply of %1 to %2, data %3")
            .arg(addressToText(r.address), commandName(r.fourthByte))
            .arg(r.data);
    }
    return QStringLiteral("%1 bytes that are no good reply").arg(bytes.size());
}

} // namespace

BusSimulator::BusSimulator(const SimConfig &config, QObject *parent)
    : QObject(parent), m_config(config),
      m_controllers(config.controllers, config.travelSeconds, config.position, config.collisions,
                    config.seed),
      m_faults(config.faults, config.seed), m_assembler(config.gapMs)
{
    m_wall.start();
    m_clock = [this] { return m_wall.elapsed(); };
    m_sendTimer.setSingleShot(true);
    m_sendTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_sendTimer, &QTimer::timeout, this, &BusSimulator::pump);
    m_expireTimer.setSingleShot(true);
    connect(&m_expireTimer, &QTimer::timeout, this, &BusSimulator::expirePartial);
}

int BusSimulator::queued() const
{
    int n = 0;
    for (const Chunk &c : m_queue)
        n += int(c.bytes.size()) - c.sent;
    return n;
}

void BusSimulator::log(const QString &text)
{
    if (m_config.log)
        emit logLine(timeOfDay() + QLatin1Char(' ') + text);
}

void BusSimulator::receive(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const qint64 nowUs = wallMicros();
    const QList<FrameAssembler::Piece> pieces = m_assembler.push(bytes, now());
    // On a real line the bytes cannot have come faster than the baud rate:
    // they start when they are handed over (or when the bytes before them
    // have ended), and the frame is complete only when its last byte would
    // have ended. A pseudo-terminal hands over a whole frame at once.
    qint64 arrivalUs = nowUs;
    // Input faster than the line (a flood through the pseudo-terminal) is
    // held at most MaxBacklogUs ahead, so that the bus answers again soon
    // after it ends rather than when the wire would have carried it all.
    if (m_config.pacing)
        arrivalUs =
            qMax(nowUs, qMin(m_lastArrivalUs, nowUs + MaxBacklogUs)) + ByteMicros * bytes.size();
    m_lastArrivalUs = arrivalUs;
    for (const auto &piece : pieces)
        handle(piece, arrivalUs);
    if (m_assembler.pending() > 0)
        m_expireTimer.start(m_config.gapMs + 1);
    else
        m_expireTimer.stop();
    pump();
}

void BusSimulator::expirePartial()
{
    for (const auto &piece : m_assembler.expire(now()))
        handle(piece, wallMicros());
}

void BusSimulator::handle(const FrameAssembler::Piece &piece, qint64 completedUs)
{
    const QString hex = hexDump(piece.bytes);
    if (!piece.complete) {
        log(QStringLiteral("in  %1  ignored: %2 bytes and then a gap, no whole frame")
                .arg(hex)
                .arg(piece.bytes.size()));
        return;
    }
    const CommandFrame frame = *commandFrameAt(piece.bytes);
    const auto command = decodeCommand(frame);
    if (!command) {
        log(QStringLiteral("in  %1  ignored: checksum %2, should be %3")
                .arg(hex, hexByte(frame[CommandField::Checksum]), hexByte(checksum(frame))));
        return;
    }
    const ControllerSet::Answer answer = m_controllers.answer(frame, now());
    if (answer.answered.isEmpty()) {
        log(QStringLiteral("in  %1  %2: ignored, %3")
                .arg(hex, describeCommand(*command), answer.note));
        return;
    }
    log(QStringLiteral("in  %1  %2").arg(hex, describeCommand(*command)));
    for (const QString &note : answer.faults)
        log(QStringLiteral("    fault %1").arg(note));
    if (!answer.note.isEmpty())
        log(QStringLiteral("    %1").arg(answer.note));
    // The faults given for the whole line strike what the line carries.
    for (const ControllerSet::Transmission &transmission : answer.transmissions) {
        const FaultInjector::Outcome out = m_faults.apply(transmission.bytes);
        for (const QString &note : out.notes)
            log(QStringLiteral("    fault %1").arg(note));
        if (out.bytes.isEmpty())
            continue;
        schedule(out.bytes, completedUs + qint64(transmission.delayMs + out.delayMs) * 1000,
                 QStringLiteral("out %1  %2").arg(hexDump(out.bytes), describeReply(out.bytes)));
    }
}

void BusSimulator::schedule(const QByteArray &bytes, qint64 startUs, const QString &logText)
{
    if (m_queue.size() >= MaxQueuedReplies) {
        if (m_droppedReplies++ == 0)
            log(QStringLiteral("out dropped: %1 replies already wait for the line")
                    .arg(m_queue.size()));
        return;
    }
    // One driver at a time: a reply waits for the end of the one before it.
    const qint64 start = qMax(startUs, m_lineFreeUs);
    m_lineFreeUs = start + (m_config.pacing ? ByteMicros * bytes.size() : 0);
    m_queue.push_back({bytes, start, logText});
}

void BusSimulator::pump()
{
    const qint64 nowUs = wallMicros();
    QByteArray out;
    while (!m_queue.empty()) {
        Chunk &chunk = m_queue.front();
        while (chunk.sent < chunk.bytes.size()) {
            const qint64 due = chunk.startUs + (m_config.pacing ? ByteMicros * chunk.sent : 0);
            if (due > nowUs)
                break;
            if (chunk.sent == 0)
                log(chunk.logText);
            out.append(chunk.bytes.at(chunk.sent++));
        }
        if (chunk.sent < chunk.bytes.size())
            break;
        m_queue.pop_front();
    }
    if (!out.isEmpty())
        emit transmit(out);
    if (m_queue.empty() && m_droppedReplies > 0) {
        log(QStringLiteral("    %1 replies dropped in all while the line was busy")
                .arg(m_droppedReplies));
        m_droppedReplies = 0;
    }
    if (!m_queue.empty()) {
        const Chunk &chunk = m_queue.front();
        const qint64 due = chunk.startUs + (m_config.pacing ? ByteMicros * chunk.sent : 0);
        m_sendTimer.start(int(qMax<qint64>(0, (due - nowUs + 999) / 1000)));
    }
}

} // namespace blinds
