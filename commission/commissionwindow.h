#pragma once

#include "commission/runcontroller.h"

#include <QMainWindow>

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

class MotorFilter;
class MotorTable;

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
    using Job = RunController::Job;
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
    void say(const QString &text);

    // The rows of the plan for a scope, in the file's order.
    QList<int> rowsFor(Scope scope) const;
    QList<int> selectedRows() const;
    bool canSend() const;
    // The port, time-out and retries as the boxes have them, for what is sent next.
    void applyBusSettings();

    void startRun(Job job, CommandCode code, const QString &command, const QList<int> &rows);
    void sendCommand(CommandCode code, const QString &command);
    void scanBus();
    void useScannedAddress();
    void addMotor();
    void removeMotors();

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

    RunController *m_runs = nullptr;

    QString m_path;
    QStringList m_fileErrors;
};

} // namespace blinds
