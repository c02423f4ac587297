// The real program with its tray icon on a StatusNotifierItem host, the
// D-Bus notification area of today's desktops, and a pseudo-terminal as its
// COM1. Run with BLINDS_E2E_DESKTOP set to "openbox" the desktop has a window
// manager; without it, none.

#include "tests/e2e/desktop.h"
#include "tests/e2e/panelcopy.h"
#include "tests/e2e/statusnotifierhost.h"
#include "tests/e2e/writecounter.h"
#include "tests/support/pseudoterminal.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QStringList MenuItems{"退出程序", "显示窗口", "窗口最小化", "退出"};

// The program's copy on the host's session bus.
class Panel : public PanelCopy
{
public:
    Panel(Desktop &desktop, StatusNotifierHost &host, const Pty &pty)
        : PanelCopy(desktop, pty), m_host(host)
    {
    }

    // Started once the window is on the screen and the item registered.
    bool start()
    {
        const int itemsBefore = int(m_host.items().size());
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_host.address());
        return launch(env, [this, itemsBefore] {
            return !findMainWindow().isEmpty() && m_host.items().size() > itemsBefore;
        });
    }

    // The program's own popup menu, while it is open.
    bool menuOpen() const
    {
        for (const QString &w : m_desktop.windowsOf(pid())) {
            if (w != mainWindow())
                return true;
        }
        return false;
    }

private:
    StatusNotifierHost &m_host;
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
