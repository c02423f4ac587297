// The commissioning window's runs without the window, against blinds-sim:
// what a check writes into the table and says on the way, Cancel letting
// the current motor finish, a scan's address, and a port that will not open.
#include "commission/motortable.h"
#include "commission/runcontroller.h"
#include "installation/installation.h"
#include "protocol/wireformat.h"
#include "tests/support/building.h"
#include "tests/support/simharness.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

namespace {

// Exercises RunController's check, cancel and scan runs and its port errors, each against a
// simulator process started by Sim. initTestCase writes the shared building plan once into a
// temporary directory. init then gives every test a fresh MotorTable loaded from that file and a
// RunController bound to it, both parented to m_owner. Runs are asynchronous: a test sets the port
// text and timeout, starts a run, waits with QTRY macros while isBusy holds, then checks spied
// signals, table cells and the frames the simulator received.
QString result(const MotorTable &table, int row)
{
    // Display text of the Result cell; empty when the row has no result.
    return table.index(row, MotorTable::Result).data().toString();
}

} // namespace

class TestRunController : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void checkFillsTheTable();
    void cancelLetsTheCurrentMotorFinish();
    void scanFindsTheNewController();
    void portThatWillNotOpen_data();
    void portThatWillNotOpen();

private:
    void checkAll()
    {
        // Every row is listed, so the run covers all twelve motors of the plan.
        QList<int> all;
        for (int row = 0; row < m_table->rowCount(); ++row)
            all << row;
        m_runs->startRun(RunController::Job::Check, CommandCode::ReadPosition, "read-position",
                         all);
    }

    // Lives for the whole test case, so sim.csv stays on disk for every test and simulator.
    QTemporaryDir m_dir;
    QString m_simFile;
    MotorTable *m_table = nullptr;
    RunController *m_runs = nullptr;
    // Owns the table and controller; m_table and m_runs are borrowed from it.
    std::unique_ptr<QObject> m_owner;
};

void TestRunController::initTestCase()
{
    m_simFile = m_dir.filePath("sim.csv");
    QFile file(m_simFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.write(building.toUtf8()) > 0);
    file.close();
}

void TestRunController::init()
{
    // Replacing the owner deletes the previous test's table and controller with it, so no state
    // carries between tests.
    m_owner = std::make_unique<QObject>();
    m_table = new MotorTable(m_owner.get());
    const InstallationResult plan = loadInstallation(m_simFile);
    QVERIFY(plan.ok());
    m_table->setMotors(plan.motors());
    m_runs = new RunController(m_table, m_owner.get());
    m_runs->setFilePath(m_simFile);
}

void TestRunController::checkFillsTheTable()
{
    // The simulator serves the same file the table was loaded from; an empty device name means it
    // failed to start, and its log is printed.
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    m_runs->setPortText(sim.device());
    m_runs->setTimeoutMs(1000);
    QSignalSpy progress(m_runs, &RunController::progressChanged);
    QSignalSpy summary(m_runs, &RunController::summaryChanged);
    QSignalSpy finished(m_runs, &RunController::runFinished);
    QSignalSpy log(m_runs, &RunController::logLine);

    checkAll();
    QVERIFY(m_runs->isBusy());
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
    QVERIFY(!m_runs->isBusy());

    // 0 of 12 at the start, each motor as it begins, then all twelve done.
    QList<int> values;
    for (const QList<QVariant> &signal : std::as_const(progress)) {
        // The total in each emission stays 12 for the whole run.
        QCOMPARE(signal.at(1).toInt(), 12);
        values << signal.at(0).toInt();
    }
    QCOMPARE(values, (QList<int>{0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    const QString line = summary.constLast().at(0).toString();
    // 9 + 1 + 2 accounts for all twelve motors.
    QVERIFY2(line.startsWith("12 motors: 9 answered, 1 no reply, 2 bad checksum;"),
             qPrintable(line));
    QCOMPARE(result(*m_table, 0), "answered");
    QCOMPARE(m_table->index(0, MotorTable::Data).data().toString(), "40");
    QCOMPARE(result(*m_table, 8), "no reply");
    QCOMPARE(result(*m_table, 9), "answered");
    QCOMPARE(result(*m_table, 11), "bad checksum");
    QVERIFY(!log.isEmpty());
    // The closing log line carries the "# " prefix, the same form portThatWillNotOpen expects for
    // its error line.
    QCOMPARE(log.constLast().at(0).toString().left(2), "# ");
    // The report takes the check that was made.
    QCOMPARE(m_runs->reportInfo().action, "check");
    QCOMPARE(m_runs->reportInfo().port, sim.device());
}

void TestRunController::cancelLetsTheCurrentMotorFinish()
{
    Sim sim({"--file", m_simFile});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    m_runs->setPortText(sim.device());
    // A short timeout keeps the unanswered motor's retries quick.
    m_runs->setTimeoutMs(300);
    // Cancelled as Guest, who never answers, begins: his tries still go out.
    connect(m_runs, &RunController::progressChanged, this, [this](int value) {
        // Progress 8 is reported as row 8 begins; isRunning stops a second cancel if the signal
        // comes again.
        if (value == 8 && m_runs->isRunning())
            m_runs->cancel();
    });
    QSignalSpy summary(m_runs, &RunController::summaryChanged);
    QSignalSpy finished(m_runs, &RunController::runFinished);
    checkAll();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 30000);
    const QString line = summary.constLast().at(0).toString();
    // Rows 0 to 7 answered, row 8 ran out its tries, rows 9 to 11 never started.
    QVERIFY2(line.startsWith("12 motors: 8 answered, 1 no reply, 3 not done;"), qPrintable(line));
    QVERIFY2(line.endsWith(", stopped"), qPrintable(line));
    // Three tries on row 8 show cancel did not cut the current motor short.
    QCOMPARE(m_table->index(8, MotorTable::Tries).data().toString(), "3");
    for (int row = 9; row < 12; ++row)
        QCOMPARE(result(*m_table, row), QString());
    // Builds the ReadPosition frame for address 0x010701 in the simulator's hex form; its absence
    // shows nothing after the cancel went out.
    const QString frameToStairs =
        hexDump(toByteArray(makeCommandFrame(0x010701, CommandCode::ReadPosition, 1, 1)));
    QVERIFY(!sim.framesIn().contains(frameToStairs));
}

void TestRunController::scanFindsTheNewController()
{
    Sim sim({"--controller", "0A0B0C"});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    m_runs->setPortText(sim.device());
    // A quicker timeout than the check run uses.
    m_runs->setTimeoutMs(300);
    QSignalSpy summary(m_runs, &RunController::summaryChanged);
    m_runs->scanBus();
    QVERIFY(m_runs->isBusy());
    QTRY_VERIFY_WITH_TIMEOUT(!m_runs->isBusy(), 10000);
    QCOMPARE(m_runs->scannedAddress(), "0A0B0C");
    QVERIFY2(summary.constLast().at(0).toString().contains("answered at 0A0B0C"),
             qPrintable(summary.constLast().at(0).toString()));
    // One frame received: the scan was settled by a single request.
    QCOMPARE(sim.framesIn().size(), 1);
    // forgetPlan clears the scanned address as well.
    m_runs->forgetPlan();
    QCOMPARE(m_runs->scannedAddress(), QString());
}

void TestRunController::portThatWillNotOpen_data()
{
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("reason"); // empty: the port's own
    // An empty text is replaced by a path in the temporary directory that does not exist, so the
    // failure comes from opening the device.
    QTest::newRow("a device that is not there") << QString() << QString();
    // Refused as blindsctl's --port refuses them, before any device is tried.
    QTest::newRow("COM0") << "COM0"
                          << "COM numbers start at 1";
    QTest::newRow("neither a COM number nor a path")
        << "ttyUSB0"
        << "give COM<n> or a device path such as /dev/ttyUSB0";
}

void TestRunController::portThatWillNotOpen()
{
    QFETCH(QString, portText);
    QFETCH(QString, reason);
    const QString missing = portText.isEmpty() ? m_dir.filePath("no-such-device") : portText;
    m_runs->setPortText(missing);
    QSignalSpy message(m_runs, &RunController::message);
    QSignalSpy log(m_runs, &RunController::logLine);
    // Targets row 0 only; the run must fail before any frame is sent.
    m_runs->startRun(RunController::Job::Check, CommandCode::ReadPosition, "read-position", {0});
    // Failure is reported at once: the controller is not busy straight after startRun.
    QVERIFY(!m_runs->isBusy());
    QCOMPARE(message.size(), 1);
    const QString why = message.constFirst().at(0).toString();
    QVERIFY2(why.startsWith("Cannot open " + missing + ": "), qPrintable(why));
    if (!reason.isEmpty())
        QCOMPARE(why, "Cannot open " + missing + ": " + reason);
    // The same text reaches the log with the "# " prefix.
    QCOMPARE(log.constLast().at(0).toString(), "# " + why);
    // Row 0 gets no result, since no run took place.
    QCOMPARE(result(*m_table, 0), QString());
}

QTEST_GUILESS_MAIN(TestRunController)
#include "tst_runcontroller.moc"
