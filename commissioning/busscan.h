#pragma once

#include "protocol/bytesink.h"
#include "protocol/commandfields.h"
#include "protocol/echofilter.h"
#include "protocol/replyreceiver.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QTimer>

namespace blinds {

// read-address to every controller at once: who is on the bus, for a new
// controller connected alone to it. Silence is asked again; anything heard
// is the answer, and the whole time limit is waited out each try, since a
// second controller may answer after the first.
class BusScan : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        CommandTexts texts; // the channel and the send count; the address is not sent
        int timeoutMs = 500;
        int gapMs = 20;
        int retries = 2;
    };
    enum class Verdict
    {
        None,    // nobody answered
        One,     // one good reply and nothing garbled
        Several, // more than one reply, or replies that collided
    };

    // A line that carries more than the wire could (a wrong baud rate, a
    // flood) must not fill the memory or the screen: the first groups of
    // either kind are kept, and the rest only counted.
    static constexpr qsizetype MaxKeptGroups = 16;
    static constexpr qsizetype MaxLogChunk = 64 * 1024;

    BusScan(ByteSink &sink, const Settings &settings, QObject *parent = nullptr);

    // Sends the first frame from inside this call.
    void start();
    // Every byte from the line; connect the port's byteReceived here.
    void receiveByte(quint8 value);
    // No further frames and no finished().
    void stop();

    Verdict verdict() const;
    const QList<QByteArray> &heard() const { return m_heard; }     // good replies
    const QList<QByteArray> &garbled() const { return m_garbled; } // failed their checksum
    qint64 heardCount() const { return m_heardCount; }
    qint64 garbledCount() const { return m_garbledCount; }
    qint64 byteCount() const { return m_byteCount; } // received in all
    int tries() const { return m_tries; }
    // The addresses heard clearly, as text.
    QStringList addresses() const;

signals:
    // sentCount: how much of the frame the line took; all of it unless
    // sendFailed() follows.
    void frameSent(const QDateTime &when, const QByteArray &frame, int sentCount);
    void bytesReceived(const QDateTime &firstByte, const QByteArray &bytes);
    // A try ended, and the adapter had handed the frame back as its echo.
    void echoSkipped();
    void sendFailed();
    void finished();

private:
    void send();
    void onTimeout();
    void flushReceived();

    ByteSink &m_sink;
    Settings m_settings;
    ReplyReceiver m_receiver;
    EchoFilter m_echo;
    QTimer m_timer;
    QTimer m_gap;
    bool m_running = false;
    int m_tries = 0;
    QList<QByteArray> m_heard;
    QList<QByteArray> m_garbled;
    qint64 m_heardCount = 0;
    qint64 m_garbledCount = 0;
    QByteArray m_bytes;        // received since the last bytesReceived()
    QDateTime m_firstReceived; // of m_bytes
    qint64 m_byteCount = 0;
};

} // namespace blinds
