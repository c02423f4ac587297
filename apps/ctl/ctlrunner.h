#pragma once

#include "apps/ctl/ctloptions.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace blinds {

enum ExitCode
{
    ExitAccepted = 0,
    ExitNoReply = 1,
    ExitBadChecksum = 2,
    ExitPortFailed = 3,
    ExitUsage = 64,
    ExitFile = 65,    // the installation file has errors, or a file cannot be read or written
    ExitSignal = 128, // plus the signal's number
};

class CommandExchange;
class FrameLog;
class MotorRun;
class ReplyReceiver;
class SerialPort;
struct Target;

// Runs one blindsctl invocation on the event loop: a command and its reply,
// a run over the motors of an installation file, a scan, the port list or
// the monitor. finished() carries the exit status.
class CtlRunner : public QObject
{
    Q_OBJECT
public:
    using Print = std::function<void(const QString &)>;

    // progress, when given, shows how far a run is (on a terminal: the line
    // is overwritten each time, and an empty text clears it).
    CtlRunner(const CtlArguments &args, Print out, Print err, Print progress = {},
              QObject *parent = nullptr);
    ~CtlRunner() override;

    void start();

signals:
    void finished(int exitCode);

private:
    bool openPort();
    bool openLog(const QString &what);
    void runCommand();
    void runMonitor();
    void listPortsNow();
    void reportCommand();
    void finish(int code);
    QString portLabel() const;

    // check, batch, scan --file (ctlruns.cpp)
    bool prepareRun();
    void runTargets();
    void reportRun(int end);
    // scan without a file
    void runScan();
    void sendScan();
    void reportScan();
    void stopOnSignals(const std::function<void(int)> &stop);

    CtlArguments m_args;
    Print m_out;
    Print m_err;
    Print m_progress;
    std::unique_ptr<SerialPort> m_port;
    std::unique_ptr<CommandExchange> m_exchange;
    std::unique_ptr<FrameLog> m_log;
    QDateTime m_firstReceived; // of the bytes of a single command, for the log
    QString m_target;          // whom the command went to, for messages
    bool m_finished = false;

    QList<Target> m_targets;
    std::unique_ptr<MotorRun> m_run;
    QDateTime m_started;
    QElapsedTimer m_clock;
    int m_signal = 0; // the one that stopped a run
    bool m_portLost = false;

    std::unique_ptr<ReplyReceiver> m_scanReceiver;
    QTimer *m_scanTimer = nullptr;
    int m_scanTries = 0;
    QList<QByteArray> m_scanHeard;   // good replies
    QList<QByteArray> m_scanGarbled; // groups that failed their checksum
    QByteArray m_scanBytes;          // received since the last log entry
    int m_scanByteCount = 0;         // received in all
};

} // namespace blinds
