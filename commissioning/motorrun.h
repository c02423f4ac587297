#pragma once

#include "installation/installation.h"
#include "protocol/commandexchange.h"
#include "protocol/wireformat.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

namespace blinds {

// Where one command of a run goes: a motor of the installation file, or for
// a scan one address with every motor the file has there.
struct Target
{
    QList<Motor> motors;
    DeviceAddress address = 0;
    quint8 channel = 0;
    quint8 count = 1;

    static Target of(const Motor &motor);
    // The names, or the rooms without repeats, joined with " / ".
    QString names() const;
    QString rooms() const;
};

// One target an address, with every motor the list has there, in the order
// the addresses first appear: a scan of a building's file for collisions.
QList<Target> addressTargets(const QList<Motor> &motors);

struct TargetResult
{
    enum class Outcome
    {
        NotDone,     // the run ended before it was done (stopped, or the port failed)
        Answered,    // a reply passed its checksum
        NoReply,     // nothing came on any try
        BadChecksum, // replies came, and none passed its checksum
    };
    Target target;
    Outcome outcome = Outcome::NotDone;
    int tries = 0;
    Reply reply;                // when answered
    QByteArray replyBytes;      // when answered
    QList<QByteArray> rejected; // the groups of six that failed, of every try
    // Good replies from another address, or naming another command, that
    // came while this motor's was awaited, of every try: a late answer to
    // the command before, most likely. They are not this motor's answer.
    QList<QByteArray> otherReplies;
    qint64 timeMs = -1; // when answered: from handing over the frame to the reply
    QDateTime sentAt;   // the last try
};

// Gives one command to each target in turn, as an operator at the panel
// would, only faster: a frame, its reply or the time-out, a quiet gap, the
// next frame. Only a reply from the target's address that names the command
// sent is its answer. A command that is safe to send again is repeated until
// a reply passes its checksum or the tries run out; one that is not (it steps
// the vanes, or pairs) goes out once.
class MotorRun : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        CommandCode code = CommandCode::ReadPosition;
        int timeoutMs = 500; // for each try
        int gapMs = 10;      // quiet line after each try, before the next frame
        int retries = 2;     // further tries of a repeatable command
    };
    enum class End
    {
        Complete,
        Stopped,    // stop() was called
        SendFailed, // the line refused a byte: the port is gone
    };
    Q_ENUM(End)

    MotorRun(ByteSink &sink, const QList<Target> &targets, const Settings &settings,
             QObject *parent = nullptr);

    // The first frame goes out from the event loop, never from this call.
    void start();
    // Every byte from the line; connect the port's byteReceived here.
    void receiveByte(quint8 value);
    // No further frames. finished() follows at once, unless the run is over.
    void stop();
    // Lets the target under way finish, its tries and the gap after it,
    // then ends as stop() does. Nothing is cut short, so the results are
    // whole for every target that was begun.
    void stopAfterCurrent();

    int triesPerTarget() const { return m_maxTries; }
    const QList<TargetResult> &results() const { return m_results; }
    bool isRunning() const { return m_running; }

signals:
    void targetStarted(int index, int total);
    // What the line carried, for a log: each frame as it goes out, and what
    // came in during each try and each gap, stamped with its first byte.
    void frameSent(const QDateTime &when, const QByteArray &bytes);
    void bytesReceived(const QDateTime &firstByte, const QByteArray &bytes);
    // The adapter handed the frame of a try back before anything else: its
    // echo, which was not counted as reply bytes.
    void echoSkipped(const QByteArray &frame);
    void finished(blinds::MotorRun::End end);

private:
    void sendTry();
    void onExchangeFinished(CommandExchange::Result result);
    void afterGap();
    void flushReceived();
    void finish(End end);

    CommandExchange m_exchange;
    Settings m_settings;
    int m_maxTries = 1;
    QList<TargetResult> m_results;
    int m_index = 0;
    bool m_running = false;
    bool m_stopAfterCurrent = false;
    QTimer m_gap;
    QElapsedTimer m_tryClock;
    QByteArray m_received;
    QDateTime m_firstReceived;
};

} // namespace blinds
