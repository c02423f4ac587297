// The commissioning window over a building that blinds-sim stands for: what
// it finds agrees with blindsctl's check, Cancel stops within one motor,
// commands reach each motor of a room in order, an edited plan is saved,
// and the reports come out.
#include "commission/commissionwindow.h"
#include "installation/installation.h"
#include "protocol/wireformat.h"
#include "tests/support/building.h"
#include "tests/support/gateway.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/simharness.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace blinds;

namespace {

// Reports success only if the open succeeds and every byte is written; a short write counts as
// failure. QFile's WriteOnly truncates, so an older, longer file leaves no tail behind.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The window and its parts, found by their names.
struct Window
{
    // Members are initialised in declaration order, so window exists with its children before each
    // findChild below runs.
    CommissionWindow window;
    // The tests depend on these object names: a widget renamed in the window makes its pointer
    // null here.
    QTableView *view = window.findChild<QTableView *>("motorTable");
    QLabel *summary = window.findChild<QLabel *>("summary");
    QProgressBar *progress = window.findChild<QProgressBar *>("progress");
    QSpinBox *timeout = window.findChild<QSpinBox *>("timeoutBox");
    QComboBox *scope = window.findChild<QComboBox *>("scopeBox");
    QListWidget *errors = window.findChild<QListWidget *>("fileErrors");
    QPlainTextEdit *log = window.findChild<QPlainTextEdit *>("busLog");

    QAction *action(const char *name) { return window.findChild<QAction *>(name); }
    // The view shows a sort/filter proxy. Rows are read from its source model, so row numbers
    // follow the file's order whatever sorting the view shows.
    QAbstractItemModel *table() const
    {
        return qobject_cast<QSortFilterProxyModel *>(view->model())->sourceModel();
    }
    // Reads a cell's display text from the source model. An out-of-range cell gives an invalid
    // index, whose data converts to an empty string.
    QString cell(int row, int column) const
    {
        return table()->index(row, column).data().toString();
    }
    // "name|result|tries|data" for each motor, in the file's order, as
    // blindsctl's table shows them.
    QStringList rows() const
    {
        // Columns 0, 5, 6 and 7 hold name, result, tries and data. Empty data is written "-", so a
        // motor that has not run reads "Name|||-".
        QStringList rows;
        for (int row = 0; row < table()->rowCount(); ++row) {
            const QString data = cell(row, 7);
            rows << QStringList{cell(row, 0), cell(row, 5), cell(row, 6),
                                data.isEmpty() ? "-" : data}
                        .join('|');
        }
        return rows;
    }
    // Maps a file row through the proxy and makes it both the current row and the only selected
    // one, which is what commands on the current motor or the selection act on.
    void selectRow(int sourceRow)
    {
        const auto *proxy = qobject_cast<QSortFilterProxyModel *>(view->model());
        const QModelIndex index = proxy->mapFromSource(table()->index(sourceRow, 0));
        view->setCurrentIndex(index);
        view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect |
                                                  QItemSelectionModel::Rows);
    }
    // Starts what the action does and waits for the summary line.
    bool run(const char *name)
    {
        // The summary is cleared first, so the wait below ends only on this run's summary and not
        // on a stale one.
        summary->clear();
        // Triggering a disabled action does nothing, so this returns false at once instead of
        // waiting a minute for a summary.
        if (!action(name)->isEnabled())
            return false;
        action(name)->trigger();
        // The run goes on in the event loop; qWaitFor keeps processing events for up to 60 s until
        // the summary is set.
        return QTest::qWaitFor([this] { return !summary->text().isEmpty(); }, 60000);
    }
};

// The summary without its time, which differs from run to run.
QString untimed(QString summary)
{
    // Removes a time such as " in 3.4 s": "a in 3.4 s b" becomes "a b". The pattern needs exactly
    // one decimal digit.
    return summary.remove(QRegularExpression(" in \\d+\\.\\d s"));
}

} // namespace

// Each test builds its own window, against a fresh simulator, a pseudo-terminal or a gateway.
class TestCommissionWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void checkAllAgreesWithBlindsctl();
    void cancelStopsWithinOneMotor();
    void roomCommandReachesEachMotorInOrder();
    void logShowsTheBusBetweenRuns();
    void pairAsksFirst_data();
    void pairAsksFirst();
    void scanFileFindsTheCollision();
    void throughAGateway_data();
    void throughAGateway();
    void editedAddressIsSaved_data();
    void editedAddressIsSaved();
    void scanGivesANewControllersAddress();
    void closingWithChangesAsks_data();
    void closingWithChangesAsks();
    void addAndRemove();
    void fileWithErrorsSendsNothing();
    void reports();
    void portAndFileAreRemembered();

private:
    // Holds the config home, the plan and the simulator's file for the whole run, and is removed
    // with the test object.
    QTemporaryDir m_dir;
    // The plan the window opens. init rewrites it before every test, because several tests edit it
    // or save over it.
    QString m_file;
    // The simulator reads its own copy, written once, so edits the window saves into m_file never
    // change what the simulated bus answers.
    QString m_simFile;
};

void TestCommissionWindow::initTestCase()
{
    // Test mode and a private XDG_CONFIG_HOME keep the window's settings inside the temporary
    // directory. The organization and application names then pick the file that a default
    // QSettings reads in portAndFileAreRemembered.
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toLocal8Bit());
    QCoreApplication::setOrganizationName("blinds-panel-tests");
    QCoreApplication::setApplicationName("tst_commissionwindow");
    m_file = m_dir.filePath("building.csv");
    m_simFile = m_dir.filePath("sim.csv");
    // Both files start from the same building text from the test support.
    QVERIFY(writeFile(m_simFile, building.toUtf8()));
}

// Restores the plan before every test: fileWithErrorsSendsNothing overwrites it, and
// closingWithChangesAsks may save an edit into it.
void TestCommissionWindow::init()
{
    QVERIFY(writeFile(m_file, building.toUtf8()));
}

void TestCommissionWindow::checkAllAgreesWithBlindsctl()
{
    // blindsctl's table, each row "name|result|tries|data", and its summary.
    QStringList expected;
    QString expectedSummary;
    {
        // blindsctl gets its own simulator, torn down at the end of this block, so the window
        // later gets a fresh one that starts in the same state.
        Sim sim({"--file", m_simFile});
        QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
        const Run run =
            blindsctl({"--port", sim.device(), "--timeout", "1s", "check", m_file}, 60000);
        QCOMPARE(run.exitCode, 2);
        // The first line is treated as the header, dropped by mid(1), and the last line is taken
        // as the summary.
        QStringList lines = run.out.split('\n');
        expectedSummary = lines.takeLast();
        for (const QString &line : lines.mid(1)) {
            // Cells are split on runs of two or more spaces, so a name with single spaces stays
            // whole. Cells 0, 4, 5 and 6 are name, result, tries and data.
            const QStringList cells = line.split(QRegularExpression("\\s{2,}"));
            expected << QStringList{cells.value(0), cells.value(4), cells.value(5), cells.value(6)}
                            .join('|');
        }
    }
    // Guards the parsing: a wrongly cut table would give some count other than the plan's 12
    // motors.
    QCOMPARE(expected.size(), 12);

    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    // 1000 ms matches blindsctl's --timeout 1s, so tries and results can agree.
    w.timeout->setValue(1000);
    QVERIFY(w.run("actionCheckAll"));
    QCOMPARE(w.rows(), expected);
    QCOMPARE(untimed(w.summary->text()), untimed(expectedSummary));
    QCOMPARE(w.progress->value(), 12);
    // Each frame and reply in the log, as blindsctl monitor shows them.
    const QString frameToGuest =
        hexDump(toByteArray(makeCommandFrame(0x010601, CommandCode::ReadPosition, 1, 1)));
    QCOMPARE(w.log->toPlainText().count(frameToGuest), 3);
    // Saved as it shows, a line a frame or reply, stamped to the millisecond.
    const QString saved = m_dir.filePath("bus.log");
    // The file holds the log as shown. Every line that is not a "# " comment starts with an
    // hh:mm:ss.zzz stamp, and the summary is kept as a "# " line.
    QVERIFY(w.window.saveBusLog(saved));
    QFile log(saved);
    QVERIFY(log.open(QIODevice::ReadOnly));
    // trimmed drops the final newline, so the split matches the widget's text line for line.
    const QStringList lines = QString::fromUtf8(log.readAll()).trimmed().split('\n');
    QCOMPARE(lines, w.log->toPlainText().split('\n'));
    static const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    // Stamped lines plus "# " lines must add up to all lines, so no other kind of line exists.
    QCOMPARE(lines.filter(stamped).size(),
             lines.size() - lines.filter(QRegularExpression("^# ")).size());
    QVERIFY(lines.filter(QRegularExpression("^# ")).contains("# " + w.summary->text()));
}

void TestCommissionWindow::cancelStopsWithinOneMotor()
{
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    // Guest's silence takes a while: the cancel comes while it is awaited.
    w.timeout->setValue(3000);
    w.summary->clear();
    w.action("actionCheckAll")->trigger();
    // With progress at 8, the motor in row 8 is being tried, and Cancel lands while its reply is
    // awaited.
    QTRY_VERIFY_WITH_TIMEOUT(w.progress->value() == 8, 30000);
    w.action("actionCancel")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w.summary->text().isEmpty(), 30000);
    // The summary counts the interrupted motor as no reply and the rest as not done, and ends with
    // ", stopped".
    QVERIFY2(w.summary->text().endsWith(", stopped"), qPrintable(w.summary->text()));
    QVERIFY2(w.summary->text().startsWith("12 motors: 8 answered, 1 no reply, 3 not done;"),
             qPrintable(w.summary->text()));
    const QStringList rows = w.rows();
    // The interrupted motor is left with all three tries made and no reply.
    QCOMPARE(rows.at(8), "Guest|no reply|3|-");
    // Rows not reached keep an empty result and empty tries; names is the support list of motor
    // names in file order.
    for (int row = 9; row < 12; ++row)
        QCOMPARE(rows.at(row), names.at(row) + "|||-");
    // The simulator never received a frame for 010701, the motor after the cancelled one.
    const QString frameToStairs =
        hexDump(toByteArray(makeCommandFrame(0x010701, CommandCode::ReadPosition, 1, 1)));
    QVERIFY(!sim.framesIn().contains(frameToStairs));
}

void TestCommissionWindow::roomCommandReachesEachMotorInOrder()
{
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    w.timeout->setValue(1000);
    w.selectRow(3); // Kitchen door: the room is Kitchen
    // Scope decides which motors a command reaches. It is found by its visible text, so that
    // label's wording matters.
    w.scope->setCurrentIndex(w.scope->findText("the current motor's room"));
    QVERIFY(w.run("actionClose"));
    // framesIn lists the frames the simulator received, in order: one Close to 010201, then one to
    // 010202, and nothing to other rooms.
    QCOMPARE(
        sim.framesIn(),
        (QStringList{hexDump(toByteArray(makeCommandFrame(0x010201, CommandCode::Close, 1, 1))),
                     hexDump(toByteArray(makeCommandFrame(0x010202, CommandCode::Close, 1, 1)))}));
    QCOMPARE(w.summary->text().section(';', 0, 0), "2 motors: 2 answered");
    // Column 10 holds each motor's last command result; row 4, outside the room, stays empty.
    QVERIFY2(w.cell(2, 10).startsWith("close: data 0"), qPrintable(w.cell(2, 10)));
    QVERIFY2(w.cell(3, 10).startsWith("close: data 100"), qPrintable(w.cell(3, 10)));
    QCOMPARE(w.cell(4, 10), QString());
}

// Once the port is open, what comes when the window sends nothing is logged
// too: the panel or a remote at work on the same bus.
void TestCommissionWindow::logShowsTheBusBetweenRuns()
{
    // A bare pseudo-terminal with nothing answering, so the test writes a reply by hand.
    Pty bus;
    QVERIFY(bus.isValid());
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(bus.slaveName());
    // A 50 ms timeout makes the read end quickly with no reply.
    w.timeout->setValue(50);
    w.selectRow(2); // Kitchen
    QVERIFY(w.run("actionReadPosition"));
    QCOMPARE(w.cell(2, 10), "read-position: no reply");
    // The reply arrives unasked after the run. The log must still show it in hex, together with
    // the address it came from.
    const QByteArray reply = toByteArray(makeReplyFrame(0x0A0B0C, 0x01, 42));
    QVERIFY(bus.write(reply));
    // QTRY_VERIFY keeps the event loop running until its default timeout, which gives the window
    // time to read the pseudo-terminal.
    QTRY_VERIFY(w.log->toPlainText().contains(hexDump(reply) + "  reply of 0A0B0C"));
}

// Pair changes what a controller has learnt: it goes out only once the
// question has been answered yes, and once.
void TestCommissionWindow::pairAsksFirst_data()
{
    // button is how the confirmation is answered; frames is how many frames the simulator must
    // then receive.
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("frames");
    QTest::newRow("no") << int(QMessageBox::Cancel) << 0;
    QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
}

void TestCommissionWindow::pairAsksFirst()
{
    QFETCH(int, button);
    QFETCH(int, frames);
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    w.timeout->setValue(300);
    w.selectRow(8); // Guest, who never answers: pair must still go out once
    QString question;
    // trigger below blocks in the message box's event loop, so this zero-delay timer fires inside
    // that loop. It records the question and presses the row's button.
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        question = box->text();
        box->button(QMessageBox::StandardButton(button))->click();
    });
    w.summary->clear();
    w.action("actionPair")->trigger();
    // The question names the command and the number of motors it will reach.
    QVERIFY2(question.contains("pair") && question.contains("1 motor"), qPrintable(question));
    // After "no" the run never starts, so no summary is waited for.
    if (frames > 0)
        QTRY_VERIFY_WITH_TIMEOUT(!w.summary->text().isEmpty(), 10000);
    QCOMPARE(sim.framesIn().size(), frames);
    // Pair goes out once even without a reply, while check made three tries at the same motor.
    QCOMPARE(w.cell(8, 10), frames > 0 ? "pair: no reply" : "");
}

void TestCommissionWindow::scanFileFindsTheCollision()
{
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    w.timeout->setValue(1000);
    QVERIFY(w.run("actionScanFile"));
    // The summary counts addresses rather than motors: 11 here for the plan's 12 motors.
    QVERIFY2(w.summary->text().startsWith("11 addresses: 9 answered, 1 no reply, 1 collision;"),
             qPrintable(w.summary->text()));
    // Both rows 10 and 11 are marked collision.
    QCOMPARE(w.cell(10, 5), "collision");
    QCOMPARE(w.cell(11, 5), "collision");
}

// A gateway's address in the port box: the window connects in the
// background and sends once the gateway has answered.
void TestCommissionWindow::throughAGateway_data()
{
    // Picks whether the port box gets the gateway's RFC 2217 address or its raw TCP one.
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("raw TCP") << false;
    QTest::newRow("RFC 2217") << true;
}

void TestCommissionWindow::throughAGateway()
{
    QFETCH(bool, rfc2217);
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Gateway gateway(sim.device(), rfc2217 ? "115200n81" : "9600n81");
    // When the gateway program cannot be found, the test is skipped rather than failed.
    if (Gateway::program().isEmpty())
        QSKIP("ser2net is not installed");
    QVERIFY2(gateway.start(), qPrintable(gateway.why()));
    // Waits until the gateway accepts connections before the window tries to connect.
    QTRY_VERIFY_WITH_TIMEOUT(gateway.accepting(), 10000);
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(rfc2217 ? gateway.rfc2217() : gateway.raw());
    w.timeout->setValue(1000);
    w.selectRow(0);
    // Check Room from row 0 reaches that room's two motors, rows 0 and 1.
    QVERIFY(w.run("actionCheckRoom"));
    QCOMPARE(w.summary->text().section(';', 0, 0), "2 motors: 2 answered");
    QCOMPARE(w.rows().mid(0, 2), (QStringList{"客厅 左|answered|1|40", "客厅 右|answered|1|45"}));
}

void TestCommissionWindow::editedAddressIsSaved_data()
{
    // column is the source-model column to edit (0 name, 2 address, 3 channel); accepted is
    // whether setData takes the text.
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("an address") << 2 << "0a0b0c" << true;
    QTest::newRow("a name in Chinese") << 0 << "书房" << true;
    QTest::newRow("not hexadecimal") << 2 << "01020G" << false;
    // "kitchen" is refused although the plan spells it Kitchen, so names clash regardless of case.
    QTest::newRow("a name used already") << 0 << "kitchen" << false;
    // Changing only Study's address to 010101 is refused, because that address with Study's
    // channel is already in the plan.
    QTest::newRow("an address and channel used already") << 2 << "010101" << false;
    // Channel 256, one above 255, is refused.
    QTest::newRow("a channel over 255") << 3 << "256" << false;
}

void TestCommissionWindow::editedAddressIsSaved()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, accepted);

    Window w;
    QVERIFY(w.window.openFile(m_file));
    // Study, 010301
    const QModelIndex study = w.table()->index(4, column);
    const QString before = study.data().toString();
    // setData returns whether the edit was taken. A refused edit must leave the cell and the
    // modified flag as they were.
    QCOMPARE(w.table()->setData(study, text), accepted);
    QCOMPARE(w.window.isWindowModified(), accepted);
    if (!accepted) {
        QCOMPARE(study.data().toString(), before);
        return;
    }
    const QString saved = m_dir.filePath("saved.csv");
    QVERIFY(w.window.saveFile(saved));
    QVERIFY(!w.window.isWindowModified());
    // The saved file is read back with the same loader as any plan and compared with the original
    // plus the one change.
    const InstallationResult back = loadInstallation(saved);
    QVERIFY2(back.ok(), qPrintable(back.errorLines().join('\n')));
    const InstallationResult original = loadInstallation(m_file);
    QList<Motor> expected = original.motors();
    if (column == 2)
        expected[4].address = 0x0A0B0C;
    else
        expected[4].name = text;
    QList<Motor> motors = back.motors();
    // The line field is left out of the comparison by copying it over from the expected motors.
    for (int i = 0; i < motors.size(); ++i)
        motors[i].line = expected[i].line;
    // The simulator's columns, which the window knows nothing of, too.
    QCOMPARE(motors, expected);
    // Row 9's sim-fault value must come back exactly as written.
    QCOMPARE(motors.at(9).extraValue(u"sim-fault"), "no-reply,every=2,first=1");
}

// A new controller alone on the bus: its address goes to the motor of the
// plan it drives.
void TestCommissionWindow::scanGivesANewControllersAddress()
{
    // This simulator runs a single controller at 0A0B0C instead of a plan file.
    Sim sim({"--controller", "0A0B0C"});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    w.timeout->setValue(300);
    w.selectRow(4); // Study
    // With one controller on the bus, the summary names the address that answered.
    QVERIFY(w.run("actionScanBus"));
    QVERIFY2(w.summary->text().contains("answered at 0A0B0C"), qPrintable(w.summary->text()));
    QVERIFY(w.action("actionUseScanned")->isEnabled());
    // Use Scanned writes that address into the selected motor's address cell and marks the plan
    // modified.
    w.action("actionUseScanned")->trigger();
    QCOMPARE(w.cell(4, 2), "0A0B0C");
    QVERIFY(w.window.isWindowModified());
    // The simulator saw exactly one frame; using the scanned address sends nothing.
    QCOMPARE(sim.framesIn().size(), 1);
}

// Each answer to the question on closing: whether the window closes, and
// what the file holds then.
void TestCommissionWindow::closingWithChangesAsks_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QString>("saved"); // Study's name in the file afterwards
    // Cancel keeps the window open with the file untouched, Discard closes without writing, and
    // Save writes 书房 into m_file.
    QTest::newRow("cancel") << int(QMessageBox::Cancel) << false << "Study";
    QTest::newRow("discard") << int(QMessageBox::Discard) << true << "Study";
    QTest::newRow("save") << int(QMessageBox::Save) << true << "书房";
}

void TestCommissionWindow::closingWithChangesAsks()
{
    QFETCH(int, button);
    QFETCH(bool, closed);
    QFETCH(QString, saved);

    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.show();
    // Renaming Study marks the window modified, which is what makes closing ask.
    QVERIFY(w.table()->setData(w.table()->index(4, 0), "书房"));
    bool asked = false;
    QTimer::singleShot(0, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = true;
        box->button(QMessageBox::StandardButton(button))->click();
    });
    // close returns false when the close event is ignored, as it is on Cancel.
    QCOMPARE(w.window.close(), closed);
    QVERIFY(asked);
    // The name is read back from disk, so this checks what was saved, not what the model holds.
    QCOMPARE(loadInstallation(m_file).motors().at(4).name, saved);
}

// A motor added through the dialog is checked as the file reader checks a
// row: the dialog stays open with the reader's complaint until it is right.
void TestCommissionWindow::addAndRemove()
{
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.selectRow(4); // Study: the new motor goes to its room unless told
    QStringList complaints;
    // The dialog is modal, so the fields are filled from a timer that fires inside its event loop.
    // Each OK with a bad field keeps the dialog open and puts the problem in motorProblem.
    QTimer::singleShot(0, this, [&] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        auto field = [dialog](const char *name) { return dialog->findChild<QLineEdit *>(name); };
        auto *ok = dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);
        auto *problem = dialog->findChild<QLabel *>("motorProblem");
        field("motorName")->setText("书房 二");
        // The G makes the address not hexadecimal, giving the first complaint.
        field("motorAddress")->setText("01030G");
        ok->click();
        complaints << problem->text();
        field("motorAddress")->setText("010301"); // Study's, on the same channel
        ok->click();
        complaints << problem->text();
        // The same address on channel 2 is a new pair, so this OK is accepted and closes the
        // dialog.
        field("motorChannel")->setText("2");
        ok->click();
    });
    // trigger returns only once the dialog has closed.
    w.action("actionAddMotor")->trigger();
    QCOMPARE(complaints.size(), 2);
    QVERIFY2(complaints.at(0).contains("01030G"), qPrintable(complaints.at(0)));
    QVERIFY2(complaints.at(1).contains("already used"), qPrintable(complaints.at(1)));
    // The plan's 12 rows plus the new one, appended as row 12 and given the selected Study's room.
    QCOMPARE(w.table()->rowCount(), 13);
    QCOMPARE(w.rows().constLast(), "书房 二|||-");
    QCOMPARE(w.cell(12, 1), "Study");
    QCOMPARE(w.cell(12, 2), "010301");
    QCOMPARE(w.cell(12, 3), "2");
    QVERIFY(w.window.isWindowModified());

    w.selectRow(0);
    // Adds row 1 to the selection of row 0. Remove deletes both, leaving 11 rows with Kitchen
    // first.
    w.view->selectionModel()->select(qobject_cast<QSortFilterProxyModel *>(w.view->model())
                                         ->mapFromSource(w.table()->index(1, 0)),
                                     QItemSelectionModel::Select | QItemSelectionModel::Rows);
    w.action("actionRemoveMotors")->trigger();
    QCOMPARE(w.table()->rowCount(), 11);
    QCOMPARE(w.cell(0, 0), "Kitchen");
    const QString saved = m_dir.filePath("added.csv");
    QVERIFY(w.window.saveFile(saved));
    // The saved file keeps the added motor at its end.
    const QList<Motor> motors = loadInstallation(saved).motors();
    QCOMPARE(motors.size(), 11);
    QCOMPARE(motors.constLast().name, "书房 二");
}

void TestCommissionWindow::fileWithErrorsSendsNothing()
{
    // The plan's third line holds an address that is not hexadecimal, so openFile must return
    // false.
    QVERIFY(writeFile(m_file, "name,address,channel\nKitchen,010201,1\nStudy,01030G,1\n"));
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(!w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    // The error list is shown and names the line and the bad value.
    QVERIFY(!w.errors->isHidden());
    QVERIFY2(w.errors->item(0)->text().contains("line 3:"), qPrintable(w.errors->item(0)->text()));
    QVERIFY(w.errors->item(0)->text().contains("01030G"));
    // Every bus action stays disabled, no rows are loaded, and the simulator receives nothing.
    for (const char *name : {"actionCheckAll", "actionScanFile", "actionScanBus", "actionClose"})
        QVERIFY2(!w.action(name)->isEnabled(), name);
    QCOMPARE(w.table()->rowCount(), 0);
    QVERIFY(sim.framesIn().isEmpty());
}

void TestCommissionWindow::reports()
{
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    Window w;
    QVERIFY(w.window.openFile(m_file));
    w.window.setPortText(sim.device());
    w.timeout->setValue(1000);
    QVERIFY(w.run("actionCheckAll"));

    // The CSV as blindsctl --report writes it: it reads back as the plan,
    // with each motor's result, and the summary as its last line.
    const QString csv = m_dir.filePath("report.csv");
    QVERIFY(w.window.exportReportCsv(csv));
    const InstallationResult report = loadInstallation(csv);
    QVERIFY2(report.ok(), qPrintable(report.errorLines().join('\n')));
    QCOMPARE(report.motors().size(), 12);
    QCOMPARE(report.motors().at(8).extraValue(u"result"), "no reply");
    QCOMPARE(report.motors().at(0).extraValue(u"data"), "40");
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // CSV rows end in CRLF. After trimming, the last row is the summary, quoted as one field that
    // starts with "# ".
    const QString lastRow = QString::fromUtf8(file.readAll()).trimmed().section("\r\n", -1);
    QCOMPARE(lastRow, "\"# " + w.summary->text() + '"');

    const QString pdf = m_dir.filePath("handover.pdf");
    // The second argument is a title that the PDF text must contain.
    QVERIFY(w.window.exportReportPdf(pdf, "Haus am See"));
    QVERIFY(QFileInfo(pdf).size() > 0);
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    // Reading the PDF's text needs pdftotext; without it only the file's size has been checked.
    if (pdftotext.isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    QProcess p;
    p.start(pdftotext, {"-enc", "UTF-8", pdf, "-"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    // A long name may wrap in its cell.
    const QString text = QString::fromUtf8(p.readAllStandardOutput()).simplified();
    QVERIFY2(text.contains("Haus am See"), qPrintable(text));
    for (const QString &name : names)
        QVERIFY2(text.contains(name), qPrintable(name + " is not in\n" + text));
    // The PDF carries the same counts as the window's run.
    QVERIFY2(text.contains("12 motors: 9 answered"), qPrintable(text));
}

void TestCommissionWindow::portAndFileAreRemembered()
{
    {
        // This window is destroyed at the end of the block, and the port text and file it was
        // given must outlast it.
        Window w;
        QVERIFY(w.window.openFile(m_file));
        w.window.setPortText("rfc2217://gateway.local:4001");
    }
    // A new window restores the port box, and lastFile holds the plan's absolute path; the default
    // QSettings uses the names set in initTestCase.
    Window w;
    QCOMPARE(w.window.findChild<QComboBox *>("portBox")->currentText(),
             "rfc2217://gateway.local:4001");
    QCOMPARE(QSettings().value("lastFile").toString(), QFileInfo(m_file).absoluteFilePath());
}

// QTEST_MAIN makes a QApplication, which the widgets and modal dialogs need.
QTEST_MAIN(TestCommissionWindow)
#include "tst_commissionwindow.moc"
