#pragma once

#include "protocol/bytesink.h"
#include "protocol/commandexchange.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>

namespace blinds {

// One frame for the bus, as a request from outside asked for it.
struct BusRequest
{
    QByteArray bytes; // checksum included
    QString what;     // for the log: "open for Kitchen left (010203 channel 1)"
    int motor = -1;   // the installation's motor, or -1 (raw bytes)
    quint8 code = 0;  // the command code, for the reply's state
    // Every controller may answer (address 000000): the whole reply window
    // is kept quiet, so that a late answer is not taken for the next one's.
    bool broadcast = false;
    qint64 receivedMs = 0; // when it came, on the queue's clock
};

// What became of a request on the bus.
struct BusOutcome
{
    CommandExchange::Result result = CommandExchange::Result::Idle;
    Reply reply;                // when accepted
    QByteArray replyBytes;      // when accepted
    QByteArray received;        // every byte that came while it waited
    QList<QByteArray> rejected; // groups of six that failed their checksum
    bool echoSkipped = false;   // the adapter handed the frame back first
};

// The bus, one command at a time: each frame goes out when the one before
// has had its reply or its reply window has passed. Requests wait in a
// bounded queue; one that has waited longer than its age limit is dropped
// when its turn comes, since a blind that moves long after it was asked to
// surprises whoever is in the room.
class CommandQueue : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        int capacity = 32;
        int maxAgeMs = 5000;
        int replyWindowMs = 500;
    };
    using Clock = std::function<qint64()>; // milliseconds, never going back

    // Without a clock the queue keeps its own monotonic one.
    CommandQueue(ByteSink &sink, const Settings &settings, Clock clock = {},
                 QObject *parent = nullptr);

    qint64 now() const { return m_clock(); }
    // Takes the request (stamping it now unless it carries a time) and
    // sends it when its turn comes. False, with a log line, when the queue
    // is full or the bus is closed.
    bool enqueue(BusRequest request);
    // Closing drops every request that waits and gives up on the one that
    // is out; opening lets requests in again.
    void setBusOpen(bool open);
    // Every byte from the bus.
    void receiveByte(quint8 value);

    int waiting() const { return int(m_waiting.size()); }
    bool isBusy() const { return m_busy; }

signals:
    // The bytes went to the bus.
    void sent(const blinds::BusRequest &request);
    // A reply came, or the window passed without one.
    void finished(const blinds::BusRequest &request, const blinds::BusOutcome &outcome);
    // It will not go to the bus, or its reply is no longer awaited; why, as
    // the log line says it.
    void dropped(const blinds::BusRequest &request, const QString &reason);

private:
    void pump();
    void drop(const BusRequest &request, const QString &reason);
    void schedulePump();
    void onExchangeFinished();
    BusOutcome outcome() const;

    Settings m_settings;
    Clock m_clock;
    CommandExchange m_exchange;
    std::deque<BusRequest> m_waiting;
    BusRequest m_current;
    qint64 m_sentAt = 0;
    bool m_busy = false;
    bool m_busOpen = false;
    bool m_pumpScheduled = false;
    QTimer m_quiet; // the rest of a broadcast's window
};

} // namespace blinds
