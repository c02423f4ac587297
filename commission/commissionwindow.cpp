/*
 * The commissioning window. It loads an installation file into a MotorTable, shows it through a
 * MotorFilter proxy in a table view, and hands all bus work (checks, motor commands, scans) to a
 * RunController. Just before each run, the port, time-out and retries are copied from the widgets
 * into the controller. The controller's signals feed the log dock, the progress bar, the summary
 * and the title. Its busy state, together with the file errors, decides which actions are enabled.
 * Rows given to runs are always source-model rows mapped back from the proxy. Files are written
 * through writeWhole.
 */
#include "commission/commissionwindow.h"

#include "commission/handoverreport.h"
#include "commission/motortable.h"
#include "installation/installation.h"
#include "protocol/wireformat.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSaveFile>
#include <QSettings>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>
#include <QVBoxLayout>

namespace blinds {

namespace {

// blindsctl's default for check, batch and scan.
constexpr int DefaultTimeoutMs = 500;
// The log dock keeps at most this many lines; older ones are dropped, and a saved bus log holds
// only what is still kept.
constexpr int LogLines = 20000;

// The port is stored on every change of the port text, and the file's absolute path only after an
// open or a save succeeds.
const QString portKey = QStringLiteral("port");
const QString fileKey = QStringLiteral("lastFile");

// QSaveFile replaces an existing file only when commit succeeds. A failed open, a short write or a
// failed commit leaves the old file as it was and returns false with the reason.
bool writeWhole(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    *error = file.errorString();
    return false;
}

} // namespace

CommissionWindow::CommissionWindow(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("commissionWindow"));

    // The model, proxy and controller are created before any action or connection that reaches
    // them. updateActions, called at the end, reads m_runs and m_table.
    m_table = new MotorTable(this);
    m_filter = new MotorFilter(this);
    m_filter->setSourceModel(m_table);
    connect(m_table, &MotorTable::editRejected, this,
            [this](const QString &why) { say(tr("Not changed: %1").arg(why)); });
    connect(m_table, &MotorTable::modifiedChanged, this, &CommissionWindow::updateTitle);
    connect(m_table, &QAbstractItemModel::rowsInserted, this, &CommissionWindow::refreshRooms);
    connect(m_table, &QAbstractItemModel::rowsRemoved, this, &CommissionWindow::refreshRooms);
    // The room list is rebuilt only when a change covers the Room column. An edit to Address alone
    // (from and to both Address) leaves it alone.
    connect(m_table, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                if (from.column() <= MotorTable::Room && to.column() >= MotorTable::Room)
                    refreshRooms();
            });

    m_runs = new RunController(m_table, this);
    connect(m_runs, &RunController::busyChanged, this, &CommissionWindow::updateActions);
    connect(m_runs, &RunController::message, this, &CommissionWindow::say);
    // updateTitle recomputes the progress prefix from the controller's state once the run ends.
    connect(m_runs, &RunController::runFinished, this, [this] {
        for (const int column :
             {MotorTable::Result, MotorTable::ResponseTime, MotorTable::CheckedAt})
            m_view->resizeColumnToContents(column);
        updateTitle();
    });

    buildActions();
    buildWidgets();

    // These receivers are created by buildWidgets, so the connections must come after it.
    connect(m_runs, &RunController::logLine, m_log, &QPlainTextEdit::appendPlainText);
    // The range is set on every update because the total can differ from one run to the next. The
    // title is refreshed so the taskbar shows value/total.
    connect(m_runs, &RunController::progressChanged, this, [this](int value, int total) {
        m_progress->setRange(0, total);
        m_progress->setValue(value);
        updateTitle();
    });
    connect(m_runs, &RunController::progressTextChanged, m_progressText, &QLabel::setText);
    connect(m_runs, &RunController::summaryChanged, m_summary, &QLabel::setText);

    QSettings settings;
    // The port used last time, or COM1 when none is stored. Setting it fires currentTextChanged,
    // which writes the same value back.
    setPortText(settings.value(portKey, QStringLiteral("COM1")).toString());
    updateActions();
    updateTitle();
}

CommissionWindow::~CommissionWindow()
{
    // What the run says as it stops still reaches the window; nothing after.
    m_runs->shutdown();
    // m_runs is a child of the window and is deleted only after this body has run. Without the
    // disconnect, its signals could reach slots of a window that is already partly destroyed.
    m_runs->disconnect();
}

void CommissionWindow::buildActions()
{
    // Each action belongs to the window and carries an object name, so it can be found with
    // findChild. The shortcut is set only when one is given.
    auto action = [this](const QString &text, const QString &name, auto slot,
                         const QKeySequence &key = {}) {
        auto *a = new QAction(text, this);
        a->setObjectName(name);
        if (!key.isEmpty())
            a->setShortcut(key);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    QMenu *file = menuBar()->addMenu(tr("&File"));
    m_open = action(
        tr("&Open..."), QStringLiteral("actionOpen"),
        [this] {
            // Unsaved edits are offered for saving first; Cancel, or a save that fails, stops the
            // open.
            if (!maybeSave())
                return;
            const QString path = QFileDialog::getOpenFileName(
                this, tr("Open an installation file"), QFileInfo(m_path).absolutePath(),
                tr("Installation files (*.csv *.txt);;All files (*)"));
            if (!path.isEmpty())
                openFile(path);
        },
        QKeySequence::Open);
    m_save = action(
        tr("&Save"), QStringLiteral("actionSave"), [this] { save(); }, QKeySequence::Save);
    m_saveAs = action(
        tr("Save &as..."), QStringLiteral("actionSaveAs"), [this] { saveAs(); },
        QKeySequence::SaveAs);
    m_exportCsv =
        action(tr("Export the &report (CSV)..."), QStringLiteral("actionReportCsv"), [this] {
            const QString path = QFileDialog::getSaveFileName(this, tr("Export the report"),
                                                              QFileInfo(m_path).absolutePath(),
                                                              tr("CSV files (*.csv)"));
            if (!path.isEmpty())
                exportReportCsv(path);
        });
    m_exportPdf = action(
        tr("Export the &handover report (PDF)..."), QStringLiteral("actionReportPdf"), [this] {
            bool ok = false;
            // The site defaults to the file's base name: "north-wing.csv" gives "north-wing".
            // Cancelling this prompt stops the export before the file dialog opens.
            const QString site =
                QInputDialog::getText(this, tr("Handover report"), tr("&Site:"), QLineEdit::Normal,
                                      QFileInfo(m_path).completeBaseName(), &ok);
            if (!ok)
                return;
            const QString path = QFileDialog::getSaveFileName(
                this, tr("Export the handover report"), QFileInfo(m_path).absolutePath(),
                tr("PDF files (*.pdf)"));
            if (!path.isEmpty())
                exportReportPdf(path, site);
        });
    m_saveLog = action(tr("Save the bus &log..."), QStringLiteral("actionSaveLog"), [this] {
        const QString path = QFileDialog::getSaveFileName(this, tr("Save the bus log"), QString(),
                                                          tr("Text files (*.txt *.log)"));
        if (!path.isEmpty())
            saveBusLog(path);
    });
    QAction *quit = action(
        tr("&Quit"), QStringLiteral("actionQuit"), [this] { close(); },
        QKeySequence(Qt::CTRL | Qt::Key_Q));
    file->addActions({m_open, m_save, m_saveAs});
    file->addSeparator();
    file->addActions({m_exportCsv, m_exportPdf, m_saveLog});
    file->addSeparator();
    file->addAction(quit);

    QMenu *bus = menuBar()->addMenu(tr("&Bus"));
    // All three checks send read-position as Job::Check and differ only in their rows. The keys
    // are F5 for all, Shift+F5 for the room and Ctrl+F5 for the selection.
    m_checkAll = action(
        tr("Check &all"), QStringLiteral("actionCheckAll"),
        [this] {
            startRun(Job::Check, CommandCode::ReadPosition, QStringLiteral("read-position"),
                     rowsFor(Scope::All));
        },
        Qt::Key_F5);
    m_checkRoom = action(
        tr("Check the &room"), QStringLiteral("actionCheckRoom"),
        [this] {
            startRun(Job::Check, CommandCode::ReadPosition, QStringLiteral("read-position"),
                     rowsFor(Scope::Room));
        },
        Qt::SHIFT | Qt::Key_F5);
    m_checkSelection = action(
        tr("Check the &selection"), QStringLiteral("actionCheckSelection"),
        [this] {
            startRun(Job::Check, CommandCode::ReadPosition, QStringLiteral("read-position"),
                     rowsFor(Scope::Selection));
        },
        Qt::CTRL | Qt::Key_F5);
    m_cancel = action(
        tr("&Cancel"), QStringLiteral("actionCancel"), [this] { m_runs->cancel(); },
        Qt::Key_Escape);
    m_scanBus = action(tr("Scan for a &new controller"), QStringLiteral("actionScanBus"),
                       [this] { scanBus(); });
    // Reads the position of every motor in the file, hidden ones included, as Job::ScanFile.
    m_scanFile =
        action(tr("Scan the file for c&ollisions"), QStringLiteral("actionScanFile"), [this] {
            startRun(Job::ScanFile, CommandCode::ReadPosition, QStringLiteral("read-position"),
                     rowsFor(Scope::All));
        });
    bus->addActions({m_checkAll, m_checkRoom, m_checkSelection, m_cancel});
    bus->addSeparator();
    bus->addActions({m_scanBus, m_scanFile});

    QMenu *motor = menuBar()->addMenu(tr("&Motor"));
    // Each entry becomes one action in m_commands. Those actions are enabled together and added to
    // the toolbar after the file actions.
    const struct
    {
        CommandCode code;
        const char *text;
        const char *name;
        const char *word; // blindsctl's name for it
        QKeySequence key;
    } commands[] = {
        {CommandCode::Open, QT_TR_NOOP("&Open"), "actionOpenBlind", "open", Qt::CTRL | Qt::Key_Up},
        {CommandCode::Stop, QT_TR_NOOP("S&top"), "actionStop", "stop", Qt::CTRL | Qt::Key_Space},
        {CommandCode::Close, QT_TR_NOOP("&Close"), "actionClose", "close", Qt::CTRL | Qt::Key_Down},
        {CommandCode::AngleOpen, QT_TR_NOOP("&Angle open"), "actionAngleOpen", "angle-open", {}},
        {CommandCode::AngleClose,
         QT_TR_NOOP("A&ngle close"),
         "actionAngleClose",
         "angle-close",
         {}},
        {CommandCode::Proportional,
         QT_TR_NOOP("&Proportional"),
         "actionProportional",
         "proportional",
         {}},
        {CommandCode::ReadPosition, QT_TR_NOOP("&Read position"), "actionReadPosition",
         "read-position", Qt::CTRL | Qt::Key_R},
        {CommandCode::Pair, QT_TR_NOOP("Pa&ir..."), "actionPair", "pair", {}},
    };
    for (const auto &command : commands) {
        const CommandCode code = command.code;
        QAction *a = action(
            tr(command.text), QString::fromLatin1(command.name),
            [this, code, word = QString::fromLatin1(command.word)] { sendCommand(code, word); },
            command.key);
        m_commands << a;
        motor->addAction(a);
    }
    motor->addSeparator();
    m_addMotor = action(
        tr("A&dd a motor..."), QStringLiteral("actionAddMotor"), [this] { addMotor(); },
        Qt::CTRL | Qt::Key_N);
    m_removeMotors = action(
        tr("R&emove the selected motors"), QStringLiteral("actionRemoveMotors"),
        [this] { removeMotors(); }, QKeySequence::Delete);
    m_useScanned = action(tr("&Use the scanned address"), QStringLiteral("actionUseScanned"),
                          [this] { useScannedAddress(); });
    motor->addActions({m_addMotor, m_removeMotors, m_useScanned});
}

void CommissionWindow::buildWidgets()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);

    auto *portRow = new QHBoxLayout;
    m_portBox = new QComboBox(central);
    m_portBox->setObjectName(QStringLiteral("portBox"));
    // Editable with NoInsert, so a typed device path or gateway address is used as it is without
    // being added to the list; COM1 to COM16 are only suggestions.
    m_portBox->setEditable(true);
    m_portBox->setInsertPolicy(QComboBox::NoInsert);
    for (int n = 1; n <= 16; ++n)
        m_portBox->addItem(QStringLiteral("COM%1").arg(n));
    m_portBox->setMinimumContentsLength(24);
    m_portBox->setToolTip(tr("A COM number as the panel has them (COM3), a device path, or a "
                             "gateway: tcp://HOST:PORT or rfc2217://HOST:PORT"));
    connect(m_portBox, &QComboBox::currentTextChanged, this,
            [this](const QString &text) { QSettings().setValue(portKey, text.trimmed()); });
    auto *portLabel = new QLabel(tr("&Port:"), central);
    portLabel->setBuddy(m_portBox);
    m_timeoutBox = new QSpinBox(central);
    m_timeoutBox->setObjectName(QStringLiteral("timeoutBox"));
    // From 20 ms to 60 s, starting at blindsctl's default.
    m_timeoutBox->setRange(20, 60000);
    m_timeoutBox->setSingleStep(100);
    m_timeoutBox->setSuffix(QStringLiteral(" ms"));
    m_timeoutBox->setValue(DefaultTimeoutMs);
    auto *timeoutLabel = new QLabel(tr("&Time-out:"), central);
    timeoutLabel->setBuddy(m_timeoutBox);
    m_retriesBox = new QSpinBox(central);
    m_retriesBox->setObjectName(QStringLiteral("retriesBox"));
    m_retriesBox->setRange(0, 100);
    m_retriesBox->setValue(2);
    auto *retriesLabel = new QLabel(tr("Re&tries:"), central);
    retriesLabel->setBuddy(m_retriesBox);
    m_scopeBox = new QComboBox(central);
    m_scopeBox->setObjectName(QStringLiteral("scopeBox"));
    // Each item's data is a Scope value, read back by sendCommand. The scope applies only to the
    // Motor menu's commands, because the checks pass their own scopes.
    m_scopeBox->addItem(tr("the selected motors"), int(Scope::Selection));
    m_scopeBox->addItem(tr("the current motor's room"), int(Scope::Room));
    m_scopeBox->addItem(tr("every motor shown"), int(Scope::Shown));
    auto *scopeLabel = new QLabel(tr("Comman&ds go to:"), central);
    scopeLabel->setBuddy(m_scopeBox);
    portRow->addWidget(portLabel);
    portRow->addWidget(m_portBox, 1);
    portRow->addWidget(timeoutLabel);
    portRow->addWidget(m_timeoutBox);
    portRow->addWidget(retriesLabel);
    portRow->addWidget(m_retriesBox);
    portRow->addWidget(scopeLabel);
    portRow->addWidget(m_scopeBox);
    layout->addLayout(portRow);

    m_errors = new QListWidget(central);
    m_errors->setObjectName(QStringLiteral("fileErrors"));
    m_errors->setMaximumHeight(120);
    m_errors->hide();
    layout->addWidget(m_errors);

    auto *filterRow = new QHBoxLayout;
    m_roomBox = new QComboBox(central);
    m_roomBox->setObjectName(QStringLiteral("roomFilter"));
    // Index 0 always stays this item, and its empty data is what setRoom gets when no room is
    // chosen; refreshRooms rebuilds only the items after it.
    m_roomBox->addItem(tr("All rooms"), QString());
    connect(m_roomBox, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setRoom(m_roomBox->currentData().toString()); });
    auto *roomLabel = new QLabel(tr("R&oom:"), central);
    roomLabel->setBuddy(m_roomBox);
    m_resultBox = new QComboBox(central);
    m_resultBox->setObjectName(QStringLiteral("resultFilter"));
    m_resultBox->addItem(tr("Any result"), QString());
    // Each item's data is its own text, passed to MotorFilter::setResult; "Any result" passes an
    // empty string.
    for (const char *result :
         {"answered", "no reply", "bad checksum", "collision", "not done", "unchecked"})
        m_resultBox->addItem(QString::fromLatin1(result), QString::fromLatin1(result));
    connect(m_resultBox, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setResult(m_resultBox->currentData().toString()); });
    auto *resultLabel = new QLabel(tr("Res&ult:"), central);
    resultLabel->setBuddy(m_resultBox);
    m_searchBox = new QLineEdit(central);
    m_searchBox->setObjectName(QStringLiteral("searchBox"));
    m_searchBox->setPlaceholderText(tr("Name, room or address"));
    m_searchBox->setClearButtonEnabled(true);
    connect(m_searchBox, &QLineEdit::textChanged, m_filter, &MotorFilter::setSearch);
    auto *searchLabel = new QLabel(tr("S&earch:"), central);
    searchLabel->setBuddy(m_searchBox);
    filterRow->addWidget(roomLabel);
    filterRow->addWidget(m_roomBox);
    filterRow->addWidget(resultLabel);
    filterRow->addWidget(m_resultBox);
    filterRow->addWidget(searchLabel);
    filterRow->addWidget(m_searchBox, 1);
    layout->addLayout(filterRow);

    m_view = new QTableView(central);
    m_view->setObjectName(QStringLiteral("motorTable"));
    // The view shows proxy rows, so every row taken from it is mapped to the source before it is
    // used (selectedRows, rowsFor, addMotor).
    m_view->setModel(m_filter);
    m_view->setSortingEnabled(true);
    m_view->sortByColumn(MotorTable::Room, Qt::AscendingOrder);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // With tab navigation off, Tab leaves the table and follows the tab order set below instead of
    // moving between cells.
    m_view->setTabKeyNavigation(false);
    m_view->setAlternatingRowColors(true);
    m_view->setWordWrap(false);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setStretchLastSection(true);
    // setModel has already created the selection model; connecting before it would connect to a
    // model the view no longer uses.
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &CommissionWindow::updateActions);
    layout->addWidget(m_view, 1);

    auto *progressRow = new QHBoxLayout;
    m_progress = new QProgressBar(central);
    m_progress->setObjectName(QStringLiteral("progress"));
    // Before any run the bar reads "0 / 1"; progressChanged sets the real range.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%v / %m"));
    m_progressText = new QLabel(central);
    m_progressText->setObjectName(QStringLiteral("progressText"));
    // A toolbar holds the cancel action, so its button follows the action's enabled state and
    // shortcut.
    auto *cancelButton = new QToolBar(central);
    cancelButton->addAction(m_cancel);
    progressRow->addWidget(m_progress, 1);
    progressRow->addWidget(m_progressText, 2);
    progressRow->addWidget(cancelButton);
    layout->addLayout(progressRow);
    m_summary = new QLabel(central);
    m_summary->setObjectName(QStringLiteral("summary"));
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_summary);
    setCentralWidget(central);

    auto *tools = addToolBar(tr("Commissioning"));
    tools->setObjectName(QStringLiteral("tools"));
    tools->addActions(
        {m_open, m_save, m_checkAll, m_checkRoom, m_checkSelection, m_scanBus, m_scanFile});
    tools->addSeparator();
    tools->addActions(m_commands);

    auto *dock = new QDockWidget(tr("Bus log"), this);
    dock->setObjectName(QStringLiteral("busLogDock"));
    m_log = new QPlainTextEdit(dock);
    m_log->setObjectName(QStringLiteral("busLog"));
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(LogLines);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    dock->setWidget(m_log);
    addDockWidget(Qt::BottomDockWidgetArea, dock);

    // Tab runs through the bus settings, then the filters, then the table and the log.
    setTabOrder(m_portBox, m_timeoutBox);
    setTabOrder(m_timeoutBox, m_retriesBox);
    setTabOrder(m_retriesBox, m_scopeBox);
    setTabOrder(m_scopeBox, m_roomBox);
    setTabOrder(m_roomBox, m_resultBox);
    setTabOrder(m_resultBox, m_searchBox);
    setTabOrder(m_searchBox, m_view);
    setTabOrder(m_view, m_log);
    resize(1100, 700);
}

void CommissionWindow::setPortText(const QString &text)
{
    m_portBox->setCurrentText(text);
}

void CommissionWindow::updateTitle()
{
    const QString file = m_path.isEmpty() ? tr("no file") : QFileInfo(m_path).fileName();
    // While a run lasts the taskbar shows how far it is.
    const QString progress =
        m_runs->isRunning()
            ? QStringLiteral("%1/%2 - ").arg(m_runs->progressValue()).arg(m_runs->progressTotal())
            : QString();
    // When the table is modified, Qt shows [*] as an asterisk: during a run at 3 of 12 on plan.csv
    // the title is "3/12 - plan.csv* - Blinds commissioning".
    setWindowTitle(tr("%1%2[*] - Blinds commissioning").arg(progress, file));
    setWindowModified(m_table->isModified());
}

void CommissionWindow::refreshRooms()
{
    const QString current = m_roomBox->currentData().toString();
    const QStringList rooms = m_table->rooms();
    QStringList shown;
    // The rooms shown are the items after "All rooms". When they already equal the table's rooms
    // nothing is rebuilt, and the current choice is kept.
    for (int i = 1; i < m_roomBox->count(); ++i)
        shown << m_roomBox->itemData(i).toString();
    if (shown == rooms)
        return;
    // Signals are blocked so that clearing and refilling the list do not change the filter at
    // every step. The filter is therefore set by hand at the end. A room that no longer exists
    // (its last motor removed) falls back to "All rooms".
    const QSignalBlocker blocker(m_roomBox);
    while (m_roomBox->count() > 1)
        m_roomBox->removeItem(1);
    for (const QString &room : rooms)
        m_roomBox->addItem(room, room);
    const int index = m_roomBox->findData(current);
    m_roomBox->setCurrentIndex(index < 0 ? 0 : index);
    m_filter->setRoom(m_roomBox->currentData().toString());
}

bool CommissionWindow::canSend() const
{
    // Nothing goes on the bus while the file has errors or a run is busy.
    return m_fileErrors.isEmpty() && !m_runs->isBusy();
}

void CommissionWindow::updateActions()
{
    const bool idle = canSend();
    const bool busy = m_runs->isBusy();
    const bool hasMotors = m_table->rowCount() > 0;
    const bool selection = !selectedRows().isEmpty();
    m_checkAll->setEnabled(idle && hasMotors);
    // The room check needs a selection even though rowsFor(Room) could also use the current index
    // alone.
    m_checkRoom->setEnabled(idle && selection);
    m_checkSelection->setEnabled(idle && selection);
    m_scanFile->setEnabled(idle && hasMotors);
    m_scanBus->setEnabled(idle);
    m_cancel->setEnabled(busy);
    // Motor commands need only some motors; the scope decides the rows at send time, and
    // sendCommand reports when there are none.
    for (QAction *a : std::as_const(m_commands))
        a->setEnabled(idle && hasMotors);
    m_addMotor->setEnabled(!busy && m_fileErrors.isEmpty());
    m_removeMotors->setEnabled(!busy && selection);
    // Taking the scanned address needs an address from a scan and exactly one selected row.
    m_useScanned->setEnabled(!busy && !m_runs->scannedAddress().isEmpty() &&
                             selectedRows().size() == 1);
    m_open->setEnabled(!busy);
    // Exports stay enabled during a run and take whatever results the table holds at that moment.
    m_exportCsv->setEnabled(hasMotors);
    m_exportPdf->setEnabled(hasMotors);
    m_portBox->setEnabled(!busy);
}

void CommissionWindow::say(const QString &text)
{
    statusBar()->showMessage(text);
}

void CommissionWindow::showFileErrors(const QStringList &lines)
{
    m_errors->clear();
    m_errors->addItems(lines);
    // The error list is hidden when there is nothing to show.
    m_errors->setVisible(!lines.isEmpty());
}

bool CommissionWindow::openFile(const QString &path)
{
    const InstallationResult file = loadInstallation(path);
    // The path becomes the window's file and the controller's, and the old plan is forgotten, even
    // when the file has errors.
    m_path = path;
    m_runs->setFilePath(path);
    m_runs->forgetPlan();
    m_summary->clear();
    if (!file.ok()) {
        m_fileErrors.clear();
        for (const InstallationError &error : file.errors())
            m_fileErrors << (error.line > 0 ? QStringLiteral("%1: %2").arg(
                                                  QDir::toNativeSeparators(path), error.toString())
                                            : error.toString());
        showFileErrors(m_fileErrors + QStringList{tr("Nothing can be sent: mend the file and "
                                                     "open it again.")});
        // The table is emptied and m_fileErrors is left non-empty, so canSend stays false until a
        // file without errors is opened.
        m_table->setMotors({});
        say(tr("%1 has errors").arg(QDir::toNativeSeparators(path)));
    } else {
        m_fileErrors.clear();
        showFileErrors({});
        m_table->setMotors(file.motors());
        say(tr("%n motor(s) in %1", nullptr, int(file.motors().size()))
                .arg(QDir::toNativeSeparators(path)));
        // Only a file that loaded without errors is remembered.
        QSettings().setValue(fileKey, QFileInfo(path).absoluteFilePath());
    }
    refreshRooms();
    m_view->resizeColumnsToContents();
    updateActions();
    updateTitle();
    return file.ok();
}

bool CommissionWindow::saveFile(const QString &path)
{
    QString error;
    // On failure the path, the modified flag and the remembered file stay as they were. The reason
    // shows both in the status bar and in a message box.
    if (!writeWhole(path, writeInstallation(m_table->motors()), &error)) {
        say(tr("Cannot save %1: %2").arg(QDir::toNativeSeparators(path), error));
        QMessageBox::warning(this, tr("Save"),
                             tr("Cannot save %1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    m_path = path;
    m_runs->setFilePath(path);
    m_table->setModified(false);
    QSettings().setValue(fileKey, QFileInfo(path).absoluteFilePath());
    say(tr("Saved %1").arg(QDir::toNativeSeparators(path)));
    updateTitle();
    return true;
}

bool CommissionWindow::save()
{
    // With no file yet, Save behaves as Save As.
    return m_path.isEmpty() ? saveAs() : saveFile(m_path);
}

bool CommissionWindow::saveAs()
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Save the installation file"),
                                                      m_path, tr("CSV files (*.csv)"));
    // A cancelled dialog returns false, so maybeSave treats it like Cancel.
    return !path.isEmpty() && saveFile(path);
}

bool CommissionWindow::maybeSave()
{
    // Returns true when the caller may go on: nothing changed, the changes were saved, or the user
    // discarded them. Cancel, or a failed save, returns false.
    if (!m_table->isModified())
        return true;
    const auto answer = QMessageBox::warning(
        this, tr("Unsaved changes"),
        tr("The installation plan has changes that are not saved. Save them?"),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Save)
        return save();
    return answer == QMessageBox::Discard;
}

void CommissionWindow::closeEvent(QCloseEvent *event)
{
    if (!maybeSave()) {
        event->ignore();
        return;
    }
    // Any run is stopped before the window is allowed to close.
    m_runs->stop();
    event->accept();
}

QList<int> CommissionWindow::selectedRows() const
{
    QList<int> rows;
    // Proxy rows are mapped to source rows and sorted. With the view sorted by room, a selection
    // showing source rows 5 then 2 gives [2, 5].
    for (const QModelIndex &index : m_view->selectionModel()->selectedRows())
        rows << m_filter->mapToSource(index).row();
    std::sort(rows.begin(), rows.end());
    return rows;
}

QList<int> CommissionWindow::rowsFor(Scope scope) const
{
    QList<int> rows;
    switch (scope) {
    case Scope::Selection:
        return selectedRows();
    case Scope::Room: {
        // The room is taken from the current row, or from the first selected row when there is no
        // current index; with neither, there are no rows.
        const QModelIndex current = m_filter->mapToSource(m_view->currentIndex());
        const QList<int> selected = selectedRows();
        const int row = current.isValid() ? current.row() : selected.value(0, -1);
        if (row < 0)
            return {};
        const QString room = m_table->motor(row).room;
        // Every motor with the same room text is included, including motors the filter hides.
        for (int r = 0; r < m_table->rowCount(); ++r) {
            if (m_table->motor(r).room == room)
                rows << r;
        }
        return rows;
    }
    case Scope::All:
    case Scope::Shown:
        for (int r = 0; r < m_table->rowCount(); ++r) {
            // Shown keeps the rows the filter accepts, since mapFromSource is invalid for a hidden
            // row; All takes every row.
            if (scope == Scope::All || m_filter->mapFromSource(m_table->index(r, 0)).isValid())
                rows << r;
        }
        return rows;
    }
    // Reached only for a value outside the enum.
    return rows;
}

void CommissionWindow::applyBusSettings()
{
    // The widgets are read at every run, so a change between runs takes effect on the next one.
    m_runs->setPortText(m_portBox->currentText());
    m_runs->setTimeoutMs(m_timeoutBox->value());
    m_runs->setRetries(m_retriesBox->value());
}

void CommissionWindow::startRun(Job job, CommandCode code, const QString &command,
                                const QList<int> &rows)
{
    // A start is ignored without a message when sending is blocked or there are no rows.
    if (!canSend() || rows.isEmpty())
        return;
    applyBusSettings();
    m_runs->startRun(job, code, command, rows);
}

void CommissionWindow::sendCommand(CommandCode code, const QString &command)
{
    const QList<int> rows = rowsFor(Scope(m_scopeBox->currentData().toInt()));
    if (rows.isEmpty()) {
        say(tr("Select the motors first."));
        return;
    }
    if (code == CommandCode::Pair) {
        // Pair asks first, giving the number of motors; the default button is Cancel, so Enter
        // does not send it.
        const auto answer = QMessageBox::question(
            this, tr("Pair"),
            tr("Pair sends the pair command to %n motor(s), once each. Each controller that hears "
               "it goes into pairing and changes what it has learnt: a remote or a panel paired "
               "before may have to be paired again. Send it?",
               nullptr, int(rows.size())),
            QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
        if (answer != QMessageBox::Yes)
            return;
    }
    startRun(Job::Command, code, command, rows);
}

void CommissionWindow::scanBus()
{
    // Same gate as a run: no scan while busy or while the file has errors.
    if (!canSend())
        return;
    applyBusSettings();
    m_runs->scanBus();
}

void CommissionWindow::useScannedAddress()
{
    const QList<int> rows = selectedRows();
    const QString scanned = m_runs->scannedAddress();
    const std::optional<DeviceAddress> address = parseAddress(scanned);
    // Does nothing unless exactly one row is selected and the scanned text parses as an address.
    if (rows.size() != 1 || !address)
        return;
    QString error;
    // The table may refuse the address and give a reason, which is shown in the status bar.
    if (!m_table->setAddress(rows.first(), *address, &error))
        say(tr("Not changed: %1").arg(error));
    else
        say(tr("%1 is now at %2").arg(m_table->motor(rows.first()).name, scanned));
}

void CommissionWindow::addMotor()
{
    QDialog dialog(this);
    dialog.setWindowTitle(tr("Add a motor"));
    auto *form = new QFormLayout(&dialog);
    auto *name = new QLineEdit(&dialog);
    auto *room = new QLineEdit(&dialog);
    // The scanned address is filled in, channel and count start at 1, and the room is copied from
    // the current row when there is one.
    auto *address = new QLineEdit(m_runs->scannedAddress(), &dialog);
    auto *channel = new QLineEdit(QStringLiteral("1"), &dialog);
    auto *count = new QLineEdit(QStringLiteral("1"), &dialog);
    address->setPlaceholderText(QStringLiteral("010203"));
    for (auto [edit, objectName] :
         {std::pair{name, "motorName"}, std::pair{room, "motorRoom"},
          std::pair{address, "motorAddress"}, std::pair{channel, "motorChannel"},
          std::pair{count, "motorCount"}})
        edit->setObjectName(QString::fromLatin1(objectName));
    const QModelIndex current = m_filter->mapToSource(m_view->currentIndex());
    if (current.isValid())
        room->setText(m_table->motor(current.row()).room);
    form->addRow(tr("&Name:"), name);
    form->addRow(tr("&Room:"), room);
    form->addRow(tr("&Address:"), address);
    form->addRow(tr("&Channel:"), channel);
    form->addRow(tr("C&ount:"), count);
    auto *problem = new QLabel(&dialog);
    problem->setObjectName(QStringLiteral("motorProblem"));
    problem->setWordWrap(true);
    form->addRow(problem);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, [&] {
        // The fields one at a time, each as the file reader would take it.
        QString error;
        std::optional<Motor> motor;
        Motor draft;
        // The fields are checked in this order, and the first one refused gets the reason and the
        // focus while the dialog stays open.
        const std::pair<MotorTable::Column, QLineEdit *> fields[] = {{MotorTable::Name, name},
                                                                     {MotorTable::Room, room},
                                                                     {MotorTable::Address, address},
                                                                     {MotorTable::Channel, channel},
                                                                     {MotorTable::Count, count}};
        // A separate probe table holds the plan plus one empty draft row at the end, so each field
        // is checked against the other motors exactly as an edit of an existing row would be. The
        // window's table is untouched until addMotor.
        MotorTable probe;
        probe.setMotors(m_table->motors() + QList<Motor>{draft});
        const int row = int(m_table->motors().size());
        for (const auto &[column, edit] : fields) {
            motor = probe.validated(row, column, edit->text(), &error);
            if (!motor) {
                problem->setText(error);
                edit->setFocus();
                return;
            }
            // The validated motor is written back into the probe, so each later field is checked
            // with the earlier ones in place.
            QList<Motor> plan = probe.motors();
            plan[row] = *motor;
            probe.setMotors(plan);
        }
        // After the loop, *motor holds all five fields; the real table can still refuse it, for
        // example when the plan changed meanwhile.
        if (!m_table->addMotor(*motor, &error)) {
            problem->setText(error);
            return;
        }
        dialog.accept();
    });
    if (dialog.exec() == QDialog::Accepted) {
        // The new motor is the last source row; it is mapped to the proxy so the view selects and
        // scrolls to it wherever sorting puts it.
        const QModelIndex added =
            m_filter->mapFromSource(m_table->index(m_table->rowCount() - 1, MotorTable::Name));
        m_view->setCurrentIndex(added);
        m_view->scrollTo(added);
    }
}

void CommissionWindow::removeMotors()
{
    const QList<int> rows = selectedRows();
    if (rows.isEmpty())
        return;
    // The rows are sorted source rows from selectedRows.
    m_table->removeRows(rows);
    say(tr("%n motor(s) removed", nullptr, int(rows.size())));
}

bool CommissionWindow::exportReportCsv(const QString &path)
{
    QString error;
    // The report combines the table's current results with the controller's run information.
    if (!writeWhole(path, runReportCsv(m_table->results(), m_runs->reportInfo()), &error)) {
        say(tr("Cannot write the report %1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    say(tr("The report is in %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool CommissionWindow::exportReportPdf(const QString &path, const QString &site)
{
    QString error;
    if (!writeHandoverPdf(path, site, m_table->results(), m_runs->reportInfo(), &error)) {
        say(tr("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    say(tr("The handover report is in %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool CommissionWindow::saveBusLog(const QString &path)
{
    QString error;
    // The log is written as UTF-8 with a final line end, and holds only the lines the dock still
    // keeps.
    if (!writeWhole(path, (m_log->toPlainText() + u'\n').toUtf8(), &error)) {
        say(tr("Cannot save the log %1: %2").arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    say(tr("The bus log is in %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

} // namespace blinds
