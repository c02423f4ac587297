#pragma once

#include "commissioning/busmonitor.h"
#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>

namespace blinds {

class BusScan;
class MotorTable;
class SerialPort;

// The window's side of the bus, without a widget: the port, the checks,
// commands and scans run on it, how far a run is, and what it found, written
// into the table. The window shows what the signals say.
class RunController : public QObject
{
    Q_OBJECT
public:
    enum class Job
    {
        Check,
        Command,
        ScanFile,
    };

    explicit RunController(MotorTable *table, QObject *parent = nullptr);
    ~RunController() override;

    // As the port box takes it: COM3, a device path, tcp://HOST:PORT or
    // rfc2217://HOST:PORT. Used when something is next sent.
    void setPortText(const QString &text) { m_portText = text.trimmed(); }
    void setTimeoutMs(int timeoutMs) { m_timeoutMs = timeoutMs; }
    void setRetries(int retries) { m_retries = retries; }
    // The installation file, for the log and the report.
    void setFilePath(const QString &path) { m_path = path; }
    // Another plan: the last check and the scanned address belong to the old one.
    void forgetPlan();

    bool isRunning() const;
    bool isBusy() const; // a run or a scan
    int progressValue() const { return m_progressValue; }
    int progressTotal() const { return m_progressTotal; }
    QString scannedAddress() const { return m_scannedAddress; }
    // The last check for the report, or a check never done.
    RunInfo reportInfo() const;

    // rows: the table's rows, in the file's order.
    void startRun(Job job, CommandCode code, const QString &command, const QList<int> &rows);
    // read-address to every controller: a new controller's address.
    void scanBus();
    // A run ends after the current motor; a scan at once.
    void cancel();
    // No further frames: the run ends at once, the scan without a word.
    void stop();
    // The run stopped and the port closed, while those who listen are there.
    void shutdown();

signals:
    // Either may turn: whether a run or scan is under way.
    void busyChanged();
    void progressChanged(int value, int total);
    void progressTextChanged(const QString &text);
    void summaryChanged(const QString &text);
    // A line for the bus log: a frame, a reply, or a note starting "# ".
    void logLine(const QString &line);
    // For the status bar.
    void message(const QString &text);
    void runFinished();

private:
    // Opens the chosen port if it is not open yet, then calls then; says why
    // when it cannot.
    void withPort(const std::function<void()> &then);
    void onTargetStarted(int index, int total);
    void applyResult(int index);
    void onRunFinished(MotorRun::End end);
    void note(const QString &text);
    void logBytes(const QDateTime &when, const QByteArray &bytes);
    void setProgress(int value, int total);

    MotorTable *m_table;
    std::unique_ptr<SerialPort> m_port;
    QString m_portText;
    QString m_openPortText;
    int m_timeoutMs = 500;
    int m_retries = 2;
    QString m_path;

    std::unique_ptr<MotorRun> m_run;
    std::unique_ptr<BusScan> m_scan;
    Job m_job = Job::Check;
    CommandCode m_runCode = CommandCode::ReadPosition;
    QString m_runCommand;
    QList<QList<int>> m_targetRows; // the table's rows of each target of the run
    QElapsedTimer m_clock;
    QDateTime m_started;
    int m_progressValue = 0;
    int m_progressTotal = 1;
    RunInfo m_lastCheck; // for the report
    bool m_checked = false;
    QString m_scannedAddress;
    BusLines m_busLines;
};

} // namespace blinds
