// The real program on a desktop with a notification area, a pseudo-terminal
// as its COM1, and a user's keys and mouse. Run with BLINDS_E2E_DESKTOP set
// to "openbox" the desktop has a window manager; without it, none.

#include "tests/e2e/desktop.h"
#include "tests/e2e/panelcopy.h"
#include "tests/e2e/sessionmanager.h"
#include "tests/e2e/writecounter.h"
#include "tests/support/pseudoterminal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>

namespace {

// The program's copy on an XEmbed tray (trayer), where its icon is a small
// window of its own.
class Panel : public PanelCopy
{
public:
    using PanelCopy::PanelCopy;

    void setSessionManager(const QString &address) { m_sessionManager = address; }

    // Started once the window is on the screen and the tray has the icon.
    bool start(const QString &workingDirectory = {})
    {
        QProcessEnvironment env = m_desktop.environment();
        if (!m_sessionManager.isEmpty())
            env.insert(QStringLiteral("SESSION_MANAGER"), m_sessionManager);
        const bool started = launch(
            env, [this] { return !findMainWindow().isEmpty() && !findTrayIcon().isEmpty(); },
            workingDirectory);
        // The icon keeps its window for the program's whole life too.
        m_trayIcon = findTrayIcon();
        return started;
    }

    QString trayIcon() const { return m_trayIcon; }
    // The tray menu, or the menu bar's (the same menu), while it is open.
    bool menuOpen() const
    {
        for (const QString &w : m_desktop.windowsOf(pid())) {
            if (w != mainWindow() && w != m_trayIcon)
                return true;
        }
        return false;
    }

    // The icon is the small window of ours that the tray host has embedded.
    QString findTrayIcon() const
    {
        for (const QString &w : m_desktop.windowsOf(pid())) {
            const QSize size = m_desktop.windowSize(w);
            if (size.width() > 0 && size.width() <= 48 && size.height() <= 48)
                return w;
        }
        return {};
    }

    // A click at a point of the window's inside.
    void clickWindow(QPoint at, int repeat = 1)
    {
        m_desktop.xdotool({"mousemove", "--window", mainWindow(), QString::number(at.x()),
                           QString::number(at.y()), "click", "--repeat", QString::number(repeat),
                           "--delay", "60", "1"});
    }
    void clickTray(int button)
    {
        m_desktop.xdotool(
            {"mousemove", "--window", trayIcon(), "8", "8", "click", QString::number(button)});
    }

    // Picks the item of the tray menu, or of the menu bar's menu, with the
    // keyboard: with nothing selected, Down selects the first item.
    bool chooseFromMenu(const QString &opener, int item)
    {
        // The previous menu must be gone, or the click would close it.
        QDeadlineTimer gone(5000);
        while (menuOpen() && !gone.hasExpired())
            QTest::qWait(20);
        if (opener == "popup")
            clickTray(3);
        else
            clickWindow(QPoint(20, 8)); // "托盘右键" in the menu bar
        QDeadlineTimer open(5000);
        while (!menuOpen() && !open.hasExpired())
            QTest::qWait(20);
        if (!menuOpen())
            return false;
        QStringList keys{"key", "--delay", "30"};
        for (int i = 0; i < item; ++i)
            keys << "Down";
        keys << "Return";
        m_desktop.xdotool(keys);
        return true;
    }

private:
    QString m_trayIcon;
    QString m_sessionManager;
};

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ');
}

// A controller that keeps answering, whether asked or not: one valid reply
// at the pace of 9600 baud, or as many as the line takes.
class Peer : public QObject
{
public:
    Peer(Pty &pty, bool flood) : m_pty(pty), m_flood(flood)
    {
        connect(&m_timer, &QTimer::timeout, this, &Peer::send);
        m_timer.start(flood ? 0 : 7);
    }
    qint64 repliesTaken() const { return m_sent / 6; }

private:
    void send()
    {
        static const QByteArray reply = QByteArray::fromHex("0A0B0C000526");
        const QByteArray bytes = m_flood ? reply.repeated(100) : reply;
        const ssize_t n = ::write(m_pty.masterFd(), bytes.constData(), bytes.size());
        if (n > 0)
            m_sent += n;
        m_pty.readAvailable(); // the panel's frames, if any
    }

    Pty &m_pty;
    bool m_flood;
    qint64 m_sent = 0;
    QTimer m_timer;
};

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void firstStartWithoutPortFile();
    void keyAndReply();
    void trayIconTogglesWindow();
    void visibilityRoundTrips_data();
    void visibilityRoundTrips();
    void comDoubleClick_data();
    void comDoubleClick();
    void closeRoutes_data();
    void closeRoutes();
    void closeWhileRepliesArrive_data();
    void closeWhileRepliesArrive();
    void sessionSaveAndEnd_data();
    void sessionSaveAndEnd();
    void startedFromAnotherFolder();
    void secondInstanceOnSamePort();
    void noDisplay_data();
    void noDisplay();

private:
    Desktop m_desktop;
};

void TestEndToEnd::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BLINDS_PANEL_BINARY)), BLINDS_PANEL_BINARY);
    const QString desktop = qEnvironmentVariable("BLINDS_E2E_DESKTOP");
    QVERIFY2(desktop.isEmpty() || desktop == "openbox", qPrintable(desktop));
    QVERIFY2(m_desktop.start(desktop == "openbox"),
             "Xvfb, openbox or trayer did not start (make test installs them)");
    qInfo("desktop: %s", desktop.isEmpty() ? "no window manager" : "openbox");
}

void TestEndToEnd::firstStartWithoutPortFile()
{
    Pty pty;
    Panel panel(m_desktop, pty);
    QVERIFY(!QFile::exists(panel.portFilePath()));
    QVERIFY(panel.start());
    QVERIFY(panel.windowShown());
    QCOMPARE(panel.portFile(), QByteArray()); // created empty at start
    panel.focus();
    panel.key("Escape");
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
}

void TestEndToEnd::keyAndReply()
{
    Pty pty;
    Panel panel(m_desktop, pty);
    QVERIFY(panel.start());
    panel.focus();
    panel.key("z");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 01 01 01 09"));

    // The controller 0C0B0A answers with data 5: the next command goes to it
    // and carries 5 as its send count.
    QVERIFY(pty.write(QByteArray::fromHex("0A0B0C000526")));
    QByteArray frame;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired() && !frame.startsWith(QByteArray::fromHex("0A0B0C"))) {
        panel.key("x");
        frame = pty.read(7);
    }
    QCOMPARE(hex(frame), QByteArray("0a 0b 0c 02 01 05 29"));
    panel.key("Escape");
    QCOMPARE(panel.waitForExit(), 0);
}

void TestEndToEnd::trayIconTogglesWindow()
{
    Pty pty;
    Panel panel(m_desktop, pty);
    QVERIFY(panel.start());
    QVERIFY(panel.windowShown());
    panel.clickTray(1);
    QTRY_VERIFY_WITH_TIMEOUT(!panel.windowShown(), 5000);
    QVERIFY(!panel.findTrayIcon().isEmpty());
    panel.clickTray(1);
    QTRY_VERIFY_WITH_TIMEOUT(panel.windowShown(), 5000);
    // The keys work again once the window is back.
    panel.focus();
    panel.key("m");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 03 01 01 0b"));
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
}

void TestEndToEnd::visibilityRoundTrips_data()
{
    QTest::addColumn<QString>("hide");
    QTest::addColumn<QString>("show");
    QTest::newRow("tray click, tray click") << "tray"
                                            << "tray";
    QTest::newRow("popup 窗口最小化, popup 显示窗口") << "popup"
                                                      << "popup";
    QTest::newRow("menu bar 窗口最小化, tray click") << "menubar"
                                                     << "tray";
    QTest::newRow("minimise box, tray click") << "box"
                                              << "tray";
    QTest::newRow("minimise box, popup 显示窗口") << "box"
                                                  << "popup";
}

// Each way into the tray and back, ten times in a row as fast as the desktop
// reports each state: a race between the program and the window manager that
// shows one time in three shows here. The window comes back where it was, as
// large as it was.
void TestEndToEnd::visibilityRoundTrips()
{
    QFETCH(QString, hide);
    QFETCH(QString, show);
    if (hide == "box" && !m_desktop.hasWindowManager())
        QSKIP("no title bar without a window manager");
    Pty pty;
    Panel panel(m_desktop, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    const QRect where = m_desktop.geometry(panel.mainWindow());
    for (int round = 1; round <= 10; ++round) {
        if (hide == "tray") {
            panel.clickTray(1);
        } else if (hide == "box") {
            const QPoint box = m_desktop.minimiseBox(panel.mainWindow());
            QVERIFY(!box.isNull());
            m_desktop.xdotool(
                {"mousemove", QString::number(box.x()), QString::number(box.y()), "click", "1"});
        } else {
            QVERIFY2(panel.chooseFromMenu(hide, 3), qPrintable(QString::number(round)));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(panel.inTray(), qPrintable(QString::number(round)), 5000);

        if (show == "tray")
            panel.clickTray(1);
        else
            QVERIFY2(panel.chooseFromMenu(show, 2), qPrintable(QString::number(round)));
        QTRY_VERIFY2_WITH_TIMEOUT(panel.shownNormal(), qPrintable(QString::number(round)), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_desktop.geometry(panel.mainWindow()), where, 5000);
    }
    // "窗口最小化" leaves a window in the tray there, "显示窗口" a shown one shown.
    QVERIFY(panel.chooseFromMenu("popup", 2));
    QVERIFY(panel.chooseFromMenu("popup", 3));
    QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 5000);
    QVERIFY(panel.chooseFromMenu("popup", 3));
    QVERIFY(panel.chooseFromMenu("popup", 2));
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    QVERIFY(panel.chooseFromMenu("popup", 2));
    QTRY_VERIFY_WITH_TIMEOUT(!panel.menuOpen(), 5000);
    QVERIFY(panel.shownNormal());
    QTRY_COMPARE_WITH_TIMEOUT(m_desktop.geometry(panel.mainWindow()), where, 5000);
    // The keys work in the window that came back.
    panel.focus();
    panel.key("m");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 03 01 01 0b"));
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
}

void TestEndToEnd::comDoubleClick_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<QByteArray>("saved");
    // COM- and COM+ sit left and right of "COM1" below the menu bar.
    QTest::newRow("COM+") << 184 << QByteArray("3");
    QTest::newRow("COM-") << 40 << QByteArray("254");
}

// Each press of the left button steps, the second of a double click too.
void TestEndToEnd::comDoubleClick()
{
    QFETCH(int, x);
    QFETCH(QByteArray, saved);
    Pty pty;
    Panel panel(m_desktop, pty);
    QVERIFY(panel.start());
    panel.focus();
    panel.clickWindow(QPoint(x, 58), 2);
    // Esc comes after the clicks, on the same connection: handled after them.
    panel.key("Escape");
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), saved);
}

void TestEndToEnd::closeRoutes_data()
{
    QTest::addColumn<QString>("route");
    QTest::newRow("Esc") << "Escape";
    QTest::newRow("tray menu 退出") << "menu-last";
    QTest::newRow("tray menu 退出程序 while hidden") << "menu-first-hidden";
    QTest::newRow("SIGTERM") << "SIGTERM";
    QTest::newRow("SIGINT") << "SIGINT";
    QTest::newRow("SIGHUP") << "SIGHUP";
    QTest::newRow("SIGTERM with the tray menu open") << "SIGTERM-menu";
    QTest::newRow("close box") << "close-box";
    QTest::newRow("Alt+F4") << "alt+F4";
}

void TestEndToEnd::closeRoutes()
{
    QFETCH(QString, route);
    if ((route == "close-box" || route == "alt+F4") && !m_desktop.hasWindowManager())
        QSKIP("the window manager's own");
    Pty pty;
    Panel panel(m_desktop, pty);
    // A line with CR LF and more behind it: rewritten as just the number.
    panel.writePortFile("1\r\nsomething else\r\n");
    QVERIFY(panel.start());
    panel.focus();

    WriteCounter saves(panel.portFilePath());
    if (route == "Escape" || route == "alt+F4") {
        panel.key(route);
    } else if (route == "close-box") {
        m_desktop.run("wmctrl", {"-i", "-c", panel.mainWindow()});
    } else if (route == "SIGTERM-menu") {
        panel.clickTray(3);
        QTRY_VERIFY_WITH_TIMEOUT(panel.menuOpen(), 5000);
        ::kill(pid_t(panel.pid()), SIGTERM);
    } else if (route.startsWith("menu")) {
        if (route.endsWith("hidden")) {
            panel.clickTray(1);
            QTRY_VERIFY_WITH_TIMEOUT(!panel.windowShown(), 5000);
        }
        const int before = m_desktop.windowsOf(panel.pid()).size();
        panel.clickTray(3);
        QTRY_VERIFY_WITH_TIMEOUT(m_desktop.windowsOf(panel.pid()).size() > before, 5000);
        // With nothing selected, Up selects the last item, Down the first.
        panel.key(route.startsWith("menu-last") ? "Up" : "Down");
        panel.key("Return");
        if (route.endsWith("hidden"))
            QVERIFY(!panel.windowShown());
    } else {
        const int signal = route == "SIGTERM" ? SIGTERM : route == "SIGINT" ? SIGINT : SIGHUP;
        ::kill(pid_t(panel.pid()), signal);
    }
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
    QCOMPARE(saves.writes(), 1);
}

void TestEndToEnd::closeWhileRepliesArrive_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("flood");
    QTest::newRow("SIGTERM, paced replies") << "SIGTERM" << false;
    QTest::newRow("SIGTERM, flooding peer") << "SIGTERM" << true;
    QTest::newRow("Esc, paced replies") << "Escape" << false;
    QTest::newRow("Esc, flooding peer") << "Escape" << true;
}

// Closing while replies are being shown, a few times over: the close waits
// for the reply in hand, ends however fast replies come, saves once.
void TestEndToEnd::closeWhileRepliesArrive()
{
    QFETCH(QString, route);
    QFETCH(bool, flood);
    for (int round = 1; round <= 3; ++round) {
        const QByteArray where = QByteArray::number(round);
        Pty pty;
        Panel panel(m_desktop, pty);
        panel.writePortFile("1\r\nsomething else\r\n");
        QVERIFY2(panel.start(), where);
        panel.focus();
        WriteCounter saves(panel.portFilePath());
        Peer peer(pty, flood);
        // Replies are arriving and being shown.
        QTRY_VERIFY2_WITH_TIMEOUT(peer.repliesTaken() > (flood ? 5000 : 30), where, 10000);
        if (route == "SIGTERM")
            ::kill(pid_t(panel.pid()), SIGTERM);
        else
            panel.key(route);
        QCOMPARE(panel.waitForExit(15000), 0);
        QCOMPARE(panel.portFile(), QByteArray("1"));
        QCOMPARE(saves.writes(), 1);
    }
}

void TestEndToEnd::sessionSaveAndEnd_data()
{
    QTest::addColumn<bool>("inTray");
    QTest::newRow("window shown") << false;
    QTest::newRow("window in the tray") << true;
}

// A desktop session saves its clients now and then, and when it ends it
// saves them once more and tells them to die.
void TestEndToEnd::sessionSaveAndEnd()
{
    QFETCH(bool, inTray);
    SessionManager session;
    QVERIFY(session.start());
    Pty pty;
    Panel panel(m_desktop, pty);
    panel.writePortFile("1\r\nsomething else\r\n");
    panel.setSessionManager(session.address());
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(session.hasClient(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(session.savesDone(), 1, 5000); // the first, on joining

    // A save that does not end the session: the program goes on.
    session.saveYourself(false);
    QTRY_COMPARE_WITH_TIMEOUT(session.savesDone(), 2, 5000);
    panel.focus();
    panel.key("z");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 01 01 01 09"));
    if (inTray) {
        panel.clickTray(1);
        QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 5000);
    }

    // The end of the session: the port is saved and the program ends.
    WriteCounter saves(panel.portFilePath());
    session.saveYourself(true);
    QTRY_COMPARE_WITH_TIMEOUT(session.savesDone(), 3, 5000);
    QCOMPARE(panel.process().state(), QProcess::Running);
    session.die();
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
    QCOMPARE(saves.writes(), 1);
}

void TestEndToEnd::startedFromAnotherFolder()
{
    Pty pty;
    Panel panel(m_desktop, pty);
    QTemporaryDir elsewhere;
    QVERIFY(panel.start(elsewhere.path()));
    // COM1 resolved beside the program: the port works.
    panel.focus();
    panel.key("z");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 01 01 01 09"));
    panel.key("Escape");
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
    QVERIFY(!QFile::exists(QDir(elsewhere.path()).filePath(PortFileName)));
}

void TestEndToEnd::secondInstanceOnSamePort()
{
    Pty pty;
    Panel first(m_desktop, pty);
    Panel second(m_desktop, pty);
    QVERIFY(first.start());
    QVERIFY(second.start());
    // The second could not open the port: its command goes nowhere.
    second.focus();
    second.key("z");
    QCOMPARE(hex(pty.read(7, 1000)), QByteArray());
    // The first keeps working.
    first.focus();
    first.key("c");
    QCOMPARE(hex(pty.read(7)), QByteArray("03 02 01 01 01 01 09"));
    ::kill(pid_t(second.pid()), SIGTERM);
    ::kill(pid_t(first.pid()), SIGTERM);
    QCOMPARE(second.waitForExit(), 0);
    QCOMPARE(first.waitForExit(), 0);
}

void TestEndToEnd::noDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("DISPLAY not set") << QString();
    QTest::newRow("DISPLAY unreachable") << QStringLiteral(":199");
}

void TestEndToEnd::noDisplay()
{
    QFETCH(QString, display);
    QProcessEnvironment env = m_desktop.environment();
    env.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess panel;
    panel.setProcessEnvironment(env);
    panel.start(QStringLiteral(BLINDS_PANEL_BINARY), {});
    QVERIFY(panel.waitForFinished(10000));
    QCOMPARE(panel.exitStatus(), QProcess::NormalExit);
    QCOMPARE(panel.exitCode(), 1);
    QVERIFY(panel.readAllStandardError().contains("cannot start"));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
