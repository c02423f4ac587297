#pragma once

#include "commissioning/busmonitor.h"
#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QSpinBox;
class QTableView;

namespace blinds {

class BusScan;
class MotorFilter;
class MotorTable;
class SerialPort;

// The installer's window: a building's installation file as a table, the
// checks, scans and commands of blindsctl run on the same engine
// (commissioning/), the bus log and the handover report.
//
// Settings (the port and the last file) are kept per user with QSettings.
class CommissionWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit CommissionWindow(QWidget *parent = nullptr);
    ~CommissionWindow() override;

    // Reads the file; on errors the table stays empty and the errors are
    // listed with their lines, and nothing can be sent. False then.
    bool openFile(const QString &path);
    bool saveFile(const QString &path);
    bool exportReportCsv(const QString &path);
    bool exportReportPdf(const QString &path, const QString &site);
    bool saveBusLog(const QString &path);
    // As the port box takes it: COM3, a device path, tcp://HOST:PORT or
    // rfc2217://HOST:PORT.
    void setPortText(const QString &text);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    enum class Job
    {
        Check,
        Command,
        ScanFile,
    };
    enum class Scope
    {
        All,   // every motor of the plan, whatever the filters show
        Shown, // those the filters leave
        Room,  // every motor of the current motor's room
        Selection,
    };

    void buildActions();
    void buildWidgets();
    void updateActions();
    void updateTitle();
    void refreshRooms();
    void showFileErrors(const QStringList &lines);
    void note(const QString &text);
    void logBytes(const QDateTime &when, const QByteArray &bytes);
    void say(const QString &text);

    // The rows of the plan for a scope, in the file's order.
    QList<int> rowsFor(Scope scope) const;
    QList<int> selectedRows() const;
    bool canSend() const;
    // Opens the chosen port if it is not open yet, then calls then; says why
    // when it cannot.
    void withPort(const std::function<void()> &then);

    void startRun(Job job, CommandCode code, const QString &command, const QList<int> &rows);
    void onTargetStarted(int index, int total);
    void applyResult(int index);
    void onRunFinished(MotorRun::End end);
    void cancel();
    void sendCommand(CommandCode code, const QString &command);
    void scanBus();
    void useScannedAddress();
    void addMotor();
    void removeMotors();

    RunInfo reportInfo() const;
    bool maybeSave();
    bool save();
    bool saveAs();

    MotorTable *m_table = nullptr;
    MotorFilter *m_filter = nullptr;
    QTableView *m_view = nullptr;
    QComboBox *m_portBox = nullptr;
    QSpinBox *m_timeoutBox = nullptr;
    QSpinBox *m_retriesBox = nullptr;
    QComboBox *m_roomBox = nullptr;
    QComboBox *m_resultBox = nullptr;
    QLineEdit *m_searchBox = nullptr;
    QComboBox *m_scopeBox = nullptr;
    QListWidget *m_errors = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_summary = nullptr;
    QPlainTextEdit *m_log = nullptr;

    QAction *m_open = nullptr;
    QAction *m_save = nullptr;
    QAction *m_saveAs = nullptr;
    QAction *m_exportCsv = nullptr;
    QAction *m_exportPdf = nullptr;
    QAction *m_saveLog = nullptr;
    QAction *m_checkAll = nullptr;
    QAction *m_checkRoom = nullptr;
    QAction *m_checkSelection = nullptr;
    QAction *m_cancel = nullptr;
    QAction *m_scanBus = nullptr;
    QAction *m_scanFile = nullptr;
    QAction *m_useScanned = nullptr;
    QAction *m_addMotor = nullptr;
    QAction *m_removeMotors = nullptr;
    QList<QAction *> m_commands;

    std::unique_ptr<SerialPort> m_port;
    QString m_openPortText;
    std::unique_ptr<MotorRun> m_run;
    std::unique_ptr<BusScan> m_scan;
    Job m_job = Job::Check;
    CommandCode m_runCode = CommandCode::ReadPosition;
    QString m_runCommand;
    QList<QList<int>> m_targetRows; // the table's rows of each target of the run
    QElapsedTimer m_clock;
    QDateTime m_started;
    RunInfo m_lastCheck; // for the report
    bool m_checked = false;
    QString m_scannedAddress;

    QString m_path;
    QStringList m_fileErrors;
    BusLines m_busLines;
};

} // namespace blinds
