// The commissioning window as an installer uses it, from the keyboard
// alone: open the program on a building's file, check every motor, export
// the report through the file dialog, quit. The report must say what
// blindsctl's does.
#include "installation/installation.h"
#include "tests/e2e/desktop.h"
#include "tests/support/simharness.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const QString building = QStringLiteral("name,address,channel,count,room,sim-position,sim-fault\n"
                                        "客厅 左,010101,1,1,客厅,40,\n"
                                        "Kitchen,010201,1,,Kitchen,0,\n"
                                        "Guest,010601,1,,Guest,,no-reply\n"
                                        "Stairs,010701,1,,Hall,30,\"no-reply,every=2,first=1\"\n"
                                        "Hall east,010801,1,,Hall,20,\n"
                                        "Hall west,010801,2,,Hall,70,\n");

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "name|result|tries|data" of each motor of a report.
QStringList reportRows(const QString &path)
{
    QStringList rows;
    for (const blinds::Motor &m : blinds::loadInstallation(path).motors())
        rows << QStringList{m.name, m.extraValue(u"result"), m.extraValue(u"tries"),
                            m.extraValue(u"data")}
                    .join('|');
    return rows;
}

} // namespace

class TestCommissionApp : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void checkAndReportFromTheKeyboard();

private:
    Desktop m_desktop;
};

void TestCommissionApp::initTestCase()
{
    QVERIFY2(m_desktop.start(true), "Xvfb with openbox did not start (make test installs them)");
}

void TestCommissionApp::checkAndReportFromTheKeyboard()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("building.csv");
    QVERIFY(writeFile(file, building.toUtf8()));

    // What blindsctl reports, on a simulator of its own.
    const QString expectedReport = dir.filePath("expected.csv");
    {
        Sim sim({"--file", file});
        QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
        const Run run = blindsctl({"--port", sim.device(), "--timeout", "500ms", "check", file,
                                   "--report", expectedReport},
                                  60000);
        QCOMPARE(run.exitCode, 2);
    }

    Sim sim({"--file", file});
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    QProcess app;
    endWithTest(app);
    QProcessEnvironment env = m_desktop.environment();
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(BLINDS_COMMISSION, {"--port", sim.device(), file});
    QVERIFY(app.waitForStarted());
    QString window;
    QTRY_VERIFY_WITH_TIMEOUT(!(window = m_desktop.windowsOf(app.processId()).value(0)).isEmpty(),
                             20000);
    m_desktop.xdotool({"windowactivate", "--sync", window});

    // F5: Check all. Every try of every motor reaches the bus: one each for
    // the three that answer at once, two for Stairs, three for Guest and
    // for each Hall motor.
    m_desktop.xdotool({"key", "--delay", "30", "F5"});
    QTRY_VERIFY_WITH_TIMEOUT(sim.framesIn().size() == 13, 30000);
    // The title shows "12/12 - " until the last try's time-out has passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_desktop.xdotool({"getwindowname", window}).startsWith("building.csv - "), 10000);

    // File > Export the report (CSV): Alt+F, R; the dialog takes a path.
    const QString report = dir.filePath("report.csv");
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            if (QFile::exists(report))
                return true;
            m_desktop.xdotool({"windowactivate", "--sync", window});
            m_desktop.xdotool({"key", "--delay", "30", "alt+f", "r"});
            if (!QTest::qWaitFor([&] { return m_desktop.xdotool({"getactivewindow"}) != window; },
                                 3000))
                return false;
            m_desktop.xdotool({"type", "--delay", "10", report});
            m_desktop.xdotool({"key", "--delay", "30", "Return"});
            if (QTest::qWaitFor([&] { return QFile::exists(report); }, 3000))
                return true;
            m_desktop.xdotool({"key", "--delay", "30", "Escape"});
            return false;
        }(),
        30000);
    QCOMPARE(reportRows(report), reportRows(expectedReport));

    // Ctrl+Q: nothing was edited, so nothing is asked.
    m_desktop.xdotool({"windowactivate", "--sync", window});
    m_desktop.xdotool({"key", "--delay", "30", "ctrl+q"});
    QVERIFY(app.waitForFinished(10000));
    QCOMPARE(app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(app.exitCode(), 0);
}

QTEST_MAIN(TestCommissionApp)
#include "tst_commissionapp.moc"
