/*
 * Sends requests to the bus one at a time through a single CommandExchange. enqueue refuses a
 * request while the bus is closed or the queue is full, stamps its time and calls pump. pump sends
 * the oldest request that is still young enough and marks the queue busy. When the exchange
 * finishes, finished is emitted and the next send is deferred to the event loop. For a broadcast
 * it is held off by the quiet timer until the whole reply window has passed. Closing the bus
 * cancels the exchange and drops every request that waits.
 */
#include "bridge/commandqueue.h"

#include "bridge/logcategories.h"

#include <QElapsedTimer>
#include <QMetaObject>

#include <memory>
#include <utility>

namespace blinds {

CommandQueue::CommandQueue(ByteSink &sink, const Settings &settings, Clock clock, QObject *parent)
    : QObject(parent), m_settings(settings), m_clock(std::move(clock)), m_exchange(sink)
{
    if (!m_clock) {
        // The timer is shared, so each copy of the lambda reads the same monotonic elapsed time
        // since construction.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
    connect(&m_exchange, &CommandExchange::finished, this, &CommandQueue::onExchangeFinished);
    m_exchange.setSkipEcho(true);
    m_quiet.setSingleShot(true);
    // The end of a broadcast's quiet window frees the bus for the next request.
    connect(&m_quiet, &QTimer::timeout, this, [this] {
        m_busy = false;
        pump();
    });
}

bool CommandQueue::enqueue(BusRequest request)
{
    if (!m_busOpen) {
        drop(request, QStringLiteral("the port is not open"));
        return false;
    }
    // Only the waiting requests count, so with capacity 32 there can be 32 waiting plus one out on
    // the bus.
    if (int(m_waiting.size()) >= m_settings.capacity) {
        drop(request, QStringLiteral("%1 commands are waiting already").arg(m_waiting.size()));
        return false;
    }
    // Zero means unstamped. A request that the caller stamped earlier keeps its time, so its age
    // includes the time before it reached the queue.
    if (request.receivedMs == 0)
        request.receivedMs = now();
    qCDebug(logBus).noquote() << QStringLiteral("queued %1, %2 before it")
                                     .arg(request.what)
                                     .arg(m_waiting.size() + (m_busy ? 1 : 0));
    m_waiting.push_back(std::move(request));
    pump();
    return true;
}

void CommandQueue::setBusOpen(bool open)
{
    if (open == m_busOpen)
        return;
    m_busOpen = open;
    if (open) {
        pump();
        return;
    }
    const QString reason = QStringLiteral("the port closed");
    // Only a request still awaiting its reply is given up. One in a broadcast's quiet window has
    // already had finished.
    if (m_busy && m_exchange.isWaiting()) {
        qCWarning(logBus).noquote() << QStringLiteral("gave up waiting for the reply to %1: %2")
                                           .arg(m_current.what, reason);
        emit dropped(m_current, reason);
    }
    m_exchange.cancel();
    m_quiet.stop();
    m_busy = false;
    if (!m_waiting.empty())
        qCWarning(logBus).noquote() << QStringLiteral("dropped %1 waiting command(s): %2")
                                           .arg(m_waiting.size())
                                           .arg(reason);
    // The queue is emptied before any dropped handler runs, so handlers see it empty.
    const std::deque<BusRequest> waiting = std::exchange(m_waiting, {});
    for (const BusRequest &request : waiting)
        emit dropped(request, reason);
}

void CommandQueue::drop(const BusRequest &request, const QString &reason)
{
    qCWarning(logBus).noquote() << QStringLiteral("dropped %1: %2").arg(request.what, reason);
    emit dropped(request, reason);
}

void CommandQueue::receiveByte(quint8 value)
{
    m_exchange.receiveByte(value);
}

// The exchange reports from inside its receiver, which starts counting
// afresh only once its handlers have returned; the next frame waits until
// then.
void CommandQueue::schedulePump()
{
    // Several finishes before the event loop runs collapse into one queued pump.
    if (m_pumpScheduled)
        return;
    m_pumpScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pumpScheduled = false;
            pump();
        },
        Qt::QueuedConnection);
}

void CommandQueue::pump()
{
    while (m_busOpen && !m_busy && !m_waiting.empty()) {
        BusRequest request = std::move(m_waiting.front());
        m_waiting.pop_front();
        const qint64 age = now() - request.receivedMs;
        // A stale request is dropped at its turn and the loop moves on. For example, received at
        // 1000 and reached at 7200 gives an age of 6200 > 5000, logged as "it waited 6.2 s, longer
        // than 5 s".
        if (age > m_settings.maxAgeMs) {
            drop(request, QStringLiteral("it waited %1 s, longer than %2 s")
                              .arg(age / 1000.0, 0, 'f', 1)
                              .arg(m_settings.maxAgeMs / 1000.0));
            continue;
        }
        m_current = std::move(request);
        m_sentAt = now();
        // A short write reports finished at once with the exchange's outcome. The queue never
        // becomes busy for it, and the next request follows.
        if (!m_exchange.send(m_current.bytes, m_settings.replyWindowMs)) {
            qCWarning(logBus).noquote() << QStringLiteral("%1: the port took %2 of its %3 bytes")
                                               .arg(m_current.what)
                                               .arg(m_exchange.sent().size())
                                               .arg(m_current.bytes.size());
            emit finished(m_current, outcome());
            continue;
        }
        m_busy = true;
        emit sent(m_current);
    }
}

BusOutcome CommandQueue::outcome() const
{
    return {m_exchange.result(),   m_exchange.reply(),    m_exchange.replyBytes(),
            m_exchange.received(), m_exchange.rejected(), m_exchange.echoSkipped()};
}

void CommandQueue::onExchangeFinished()
{
    emit finished(m_current, outcome());
    // For example, with a 500 ms window, sent at 10000 and answered at 10120, the rest is 380. A
    // broadcast then keeps the bus quiet for 380 ms more.
    const qint64 rest = m_settings.replyWindowMs - (now() - m_sentAt);
    if (m_current.broadcast && rest > 0) {
        m_quiet.start(int(rest));
        return;
    }
    m_busy = false;
    schedulePump();
}

} // namespace blinds
