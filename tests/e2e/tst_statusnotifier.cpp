// The real program with its tray icon on a StatusNotifierItem host, the
// D-Bus notification area of today's desktops, and a pseudo-terminal as its
// COM1. Run with BLINDS_E2E_DESKTOP set to "openbox" the desktop has a window
// manager; without it, none.

#include "tests/e2e/desktop.h"
#include "tests/e2e/statusnotifierhost.h"
#include "tests/e2e/writecounter.h"
#include "tests/support/pseudoterminal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QString TitlePart = QStringLiteral("QD2271");
const QString PortFileName = QStringLiteral("端口列表.TXT");
const QStringList MenuItems{"退出程序", "显示窗口", "窗口最小化", "退出"};

// A copy of the program in a folder of its own, with ports/COM1 linked to the
// test's pseudo-terminal, on the host's session bus.
class Panel
{
public:
    Panel(Desktop &desktop, StatusNotifierHost &host, const Pty &pty)
        : m_desktop(desktop), m_host(host)
    {
        const QString binary = m_dir.filePath(QStringLiteral("blinds-panel"));
        QFile::copy(QStringLiteral(BLINDS_PANEL_BINARY), binary);
        QDir(m_dir.path()).mkdir(QStringLiteral("ports"));
        QFile::link(pty.slaveName(), m_dir.filePath(QStringLiteral("ports/COM1")));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        endWithTest(m_process);
    }
    ~Panel()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    QString portFilePath() const { return m_dir.filePath(PortFileName); }
    void writePortFile(const QByteArray &content)
    {
        QFile f(portFilePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    QByteArray portFile() const
    {
        QFile f(portFilePath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Started once the window is on the screen and the item registered.
    bool start()
    {
        const int itemsBefore = int(m_host.items().size());
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_host.address());
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(m_dir.path());
        m_process.start(m_dir.filePath(QStringLiteral("blinds-panel")), {});
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired() &&
               (findMainWindow().isEmpty() || m_host.items().size() == itemsBefore))
            QTest::qWait(50);
        m_mainWindow = findMainWindow();
        return !m_mainWindow.isEmpty() && m_host.items().size() > itemsBefore;
    }

    qint64 pid() const { return m_process.processId(); }
    QString mainWindow() const { return m_mainWindow; }
    QString findMainWindow() const
    {
        return m_desktop
            .xdotool({"search", "--all", "--pid", QString::number(pid()), "--name", TitlePart})
            .section('\n', 0, 0);
    }
    bool windowShown() const { return m_desktop.viewable(mainWindow()); }
    bool managed() const { return m_desktop.managedWindows().contains(mainWindow().toULongLong()); }
    bool shownNormal() const
    {
        if (!windowShown())
            return false;
        return !m_desktop.hasWindowManager() ||
               (managed() && m_desktop.wmState(mainWindow()) == "Normal");
    }
    bool inTray() const
    {
        if (windowShown())
            return false;
        return !m_desktop.hasWindowManager() ||
               (!managed() && m_desktop.wmState(mainWindow()).isEmpty());
    }
    // The program's own popup menu, while it is open.
    bool menuOpen() const
    {
        for (const QString &w : m_desktop.windowsOf(pid())) {
            if (w != m_mainWindow)
                return true;
        }
        return false;
    }
    // Where the window's inside is on the screen, and its size.
    QRect geometry() const { return m_desktop.geometry(mainWindow()); }

    void focus() { m_desktop.xdotool({"windowfocus", "--sync", mainWindow()}); }
    void key(const QString &keys) { m_desktop.xdotool({"key", "--delay", "30", keys}); }

    int waitForExit(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (m_process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        if (m_process.state() != QProcess::NotRunning)
            return -1;
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
    }

private:
    Desktop &m_desktop;
    StatusNotifierHost &m_host;
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_mainWindow;
};

bool answered(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace

class TestStatusNotifier : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void itemAndMenu();
    void contextMenuAnsweredAtOnce();
    void visibilityRoundTrips_data();
    void visibilityRoundTrips();
    void closeRoutes_data();
    void closeRoutes();

private:
    Desktop m_desktop;
    StatusNotifierHost m_host;
};

void TestStatusNotifier::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BLINDS_PANEL_BINARY)), BLINDS_PANEL_BINARY);
    const QString desktop = qEnvironmentVariable("BLINDS_E2E_DESKTOP");
    QVERIFY2(desktop.isEmpty() || desktop == "openbox", qPrintable(desktop));
    QVERIFY2(m_desktop.start(desktop == "openbox", false),
             "Xvfb or openbox did not start (make test installs them)");
    QVERIFY2(m_host.start(), "dbus-daemon did not start (make test installs it)");
    qInfo("desktop: %s", desktop.isEmpty() ? "no window manager" : "openbox");
}

// The icon's tooltip and the whole tray menu, as the host reads them to draw.
void TestStatusNotifier::itemAndMenu()
{
    Pty pty;
    Panel panel(m_desktop, m_host, pty);
    QVERIFY(panel.start());
    const QDBusArgument tooltip =
        qvariant_cast<QDBusArgument>(m_host.itemProperty(QStringLiteral("ToolTip")));
    QString iconName, title, text;
    tooltip.beginStructure();
    tooltip >> iconName;
    tooltip.beginArray();
    while (!tooltip.atEnd()) {
        tooltip.beginStructure();
        int w, h;
        QByteArray pixels;
        tooltip >> w >> h >> pixels;
        tooltip.endStructure();
    }
    tooltip.endArray();
    tooltip >> title >> text;
    tooltip.endStructure();
    QCOMPARE(title, QStringLiteral("电机增量控制程序"));
    QCOMPARE(m_host.itemProperty(QStringLiteral("Title")).toString(),
             QStringLiteral("blinds-panel"));

    QCOMPARE_NE(m_host.menuPath(), QStringLiteral("/NO_DBUSMENU"));
    MenuEntry root;
    QVERIFY(m_host.layout(root));
    QStringList labels;
    for (const MenuEntry &entry : root.children) {
        labels << entry.properties.value(QStringLiteral("label")).toString();
        // Absent properties mean enabled, visible, no check mark, no shortcut.
        QVERIFY(entry.properties.value(QStringLiteral("enabled"), true).toBool());
        QVERIFY(entry.properties.value(QStringLiteral("visible"), true).toBool());
        QVERIFY(!entry.properties.contains(QStringLiteral("toggle-type")));
        QVERIFY(!entry.properties.contains(QStringLiteral("shortcut")));
        QCOMPARE(entry.properties.value(QStringLiteral("type"), QStringLiteral("standard")),
                 QStringLiteral("standard"));
        QVERIFY(entry.children.isEmpty());
    }
    QCOMPARE(labels, MenuItems);

    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_host.itemGone(), 5000);
}

// A host that calls ContextMenu waits for the answer before it does anything
// else: the answer comes while the menu is still open, shown or in the tray.
void TestStatusNotifier::contextMenuAnsweredAtOnce()
{
    Pty pty;
    Panel panel(m_desktop, m_host, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    for (int round = 1; round <= 10; ++round) {
        const QByteArray where = QByteArray::number(round);
        const bool hidden = round % 2 == 0;
        if (hidden) {
            QVERIFY2(answered(m_host.click(QStringLiteral("Activate"))), where);
            QTRY_VERIFY2_WITH_TIMEOUT(panel.inTray(), where, 5000);
        }
        QVERIFY2(answered(m_host.click(QStringLiteral("ContextMenu"))), where);
        QTRY_VERIFY2_WITH_TIMEOUT(panel.menuOpen(), where, 5000);
        // Calls that come while the menu is open are answered too.
        QVERIFY2(answered(m_host.click(QStringLiteral("ContextMenu"))), where);
        MenuEntry root;
        QVERIFY2(m_host.layout(root), where);
        QVERIFY2(panel.menuOpen(), where);
        panel.key("Escape");
        QTRY_VERIFY2_WITH_TIMEOUT(!panel.menuOpen(), where, 5000);
        // Dismissed, the menu changed nothing.
        QVERIFY2(hidden ? panel.inTray() : panel.shownNormal(), where);
        if (hidden) {
            QVERIFY2(answered(m_host.click(QStringLiteral("Activate"))), where);
            QTRY_VERIFY2_WITH_TIMEOUT(panel.shownNormal(), where, 5000);
        }
    }
    // Chosen from the popup, an item does what it does from the host's menu.
    QVERIFY(answered(m_host.click(QStringLiteral("ContextMenu"))));
    QTRY_VERIFY_WITH_TIMEOUT(panel.menuOpen(), 5000);
    m_desktop.xdotool({"key", "--delay", "30", "Down", "Down", "Down", "Return"});
    QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 5000);
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
}

void TestStatusNotifier::visibilityRoundTrips_data()
{
    QTest::addColumn<QString>("hide");
    QTest::addColumn<QString>("show");
    QTest::newRow("Activate, Activate") << "Activate"
                                        << "Activate";
    QTest::newRow("menu 窗口最小化, menu 显示窗口") << "窗口最小化"
                                                    << "显示窗口";
    QTest::newRow("menu 窗口最小化, Activate") << "窗口最小化"
                                               << "Activate";
    QTest::newRow("Activate, menu 显示窗口") << "Activate"
                                             << "显示窗口";
    QTest::newRow("minimise box, Activate") << "box"
                                            << "Activate";
    QTest::newRow("minimise box, menu 显示窗口") << "box"
                                                 << "显示窗口";
}

// Each way into the tray and back, ten times in a row as fast as the desktop
// reports each state; the window comes back where it was, as large as it was.
void TestStatusNotifier::visibilityRoundTrips()
{
    QFETCH(QString, hide);
    QFETCH(QString, show);
    if (hide == "box" && !m_desktop.hasWindowManager())
        QSKIP("no title bar without a window manager");
    Pty pty;
    Panel panel(m_desktop, m_host, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    const QRect where = panel.geometry();
    auto act = [this, &panel](const QString &route) {
        if (route == "Activate")
            return answered(m_host.click(route));
        if (route == "box") {
            const QPoint box = m_desktop.minimiseBox(panel.mainWindow());
            m_desktop.xdotool(
                {"mousemove", QString::number(box.x()), QString::number(box.y()), "click", "1"});
            return !box.isNull();
        }
        return answered(m_host.clickItem(route));
    };
    for (int round = 1; round <= 10; ++round) {
        const QByteArray at = QByteArray::number(round);
        QVERIFY2(act(hide), at);
        QTRY_VERIFY2_WITH_TIMEOUT(panel.inTray(), at, 5000);
        QVERIFY2(act(show), at);
        QTRY_VERIFY2_WITH_TIMEOUT(panel.shownNormal(), at, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.geometry(), where, 5000);
    }
    // "窗口最小化" leaves a window in the tray there, "显示窗口" a shown one shown.
    QVERIFY(act("窗口最小化"));
    QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 5000);
    QVERIFY(act("窗口最小化"));
    QVERIFY(act("显示窗口"));
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    QVERIFY(act("显示窗口"));
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(panel.geometry(), where, 5000);
    // The keys work in the window that came back.
    panel.focus();
    panel.key("m");
    QCOMPARE(pty.read(7).toHex(' '), QByteArray("03 02 01 03 01 01 0b"));
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
}

void TestStatusNotifier::closeRoutes_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("menu 退出程序") << "退出程序" << false;
    QTest::newRow("menu 退出") << "退出" << false;
    QTest::newRow("menu 退出程序 while hidden") << "退出程序" << true;
    QTest::newRow("menu 退出 while hidden") << "退出" << true;
    QTest::newRow("popup 退出程序 while hidden") << "popup-first" << true;
    QTest::newRow("popup 退出") << "popup-last" << false;
    QTest::newRow("SIGTERM with the popup open") << "SIGTERM-popup" << false;
}

// Each way of ending the program from the tray: the port saved once, exit 0.
void TestStatusNotifier::closeRoutes()
{
    QFETCH(QString, route);
    QFETCH(bool, hidden);
    Pty pty;
    Panel panel(m_desktop, m_host, pty);
    panel.writePortFile("1\r\nsomething else\r\n");
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 5000);
    if (hidden) {
        QVERIFY(answered(m_host.click(QStringLiteral("Activate"))));
        QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 5000);
    }
    WriteCounter saves(panel.portFilePath());
    if (route.startsWith("popup") || route.startsWith("SIGTERM")) {
        QVERIFY(answered(m_host.click(QStringLiteral("ContextMenu"))));
        QTRY_VERIFY_WITH_TIMEOUT(panel.menuOpen(), 5000);
        if (route == "SIGTERM-popup") {
            ::kill(pid_t(panel.pid()), SIGTERM);
        } else {
            // With nothing selected, Up selects the last item, Down the first.
            panel.key(route == "popup-last" ? "Up" : "Down");
            panel.key("Return");
        }
    } else {
        m_host.clickItem(route);
    }
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
    QCOMPARE(saves.writes(), 1);
}

QTEST_GUILESS_MAIN(TestStatusNotifier)
#include "tst_statusnotifier.moc"
