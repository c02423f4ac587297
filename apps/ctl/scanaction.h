#pragma once

#include "apps/ctl/ctlcontext.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

#include <memory>

class QTimer;

namespace blinds {

class EchoFilter;
class ReplyReceiver;

// read-address to every controller at once: who is on the bus. Silence is
// asked again (--retries); anything heard is the answer.
class ScanAction : public CtlAction
{
    Q_OBJECT
public:
    explicit ScanAction(CtlContext &context);
    ~ScanAction() override;

    void start() override;

private:
    void listen();
    void send();
    void report();

    // A line that carries more than the wire could (a wrong baud rate, a
    // flood) must not fill the memory or the screen: the first groups of
    // either kind are kept, and the rest only counted.
    static constexpr qsizetype MaxKeptGroups = 16;
    static constexpr qsizetype MaxLogChunk = 64 * 1024;

    std::unique_ptr<ReplyReceiver> m_receiver;
    std::unique_ptr<EchoFilter> m_echo;
    QTimer *m_timer = nullptr;
    int m_tries = 0;
    QList<QByteArray> m_heard;   // good replies
    QList<QByteArray> m_garbled; // groups that failed their checksum
    qint64 m_heardCount = 0;
    qint64 m_garbledCount = 0;
    QByteArray m_bytes;        // received since the last log entry
    QDateTime m_firstReceived; // of m_bytes
    qint64 m_byteCount = 0;    // received in all
};

} // namespace blinds
