// The real program with its tray icon in the status tray of XFCE's panel, as
// Debian ships it: a StatusNotifierItem host that draws the item's menu
// itself from com.canonical.dbusmenu and brings its own watcher. The test
// uses it as a user does, with the mouse on the icon and the keys in its
// menu. Run with BLINDS_E2E_DESKTOP set to "openbox" the desktop has a
// window manager; without it, none.

#include "tests/e2e/desktop.h"
#include "tests/e2e/panelcopy.h"
#include "tests/e2e/statusnotifierhost.h"
#include "tests/e2e/writecounter.h"
#include "tests/support/pseudoterminal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <csignal>
#include <memory>

namespace {

// The tray menu in its order: with nothing selected, Down n times selects
// the nth item.
const QStringList MenuItems{"退出程序", "显示窗口", "窗口最小化", "退出"};

// One panel along the bottom edge with the status tray alone on it. The
// panel reads its settings from xfconf, whose daemon the bus starts.
const char PanelSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=10;x=0;y=0"/>
      <property name="length" type="uint" value="1"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="24"/>
      <property name="icon-size" type="uint" value="16"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
)";

// The windows below parent in the tree as xwininfo lists them: the id, the
// name and class as it prints them, and the place on the screen.
struct TreeWindow
{
    QString id;
    QString line;
    QRect geometry;
};
QList<TreeWindow> windowTree(const Desktop &desktop, const QString &parent)
{
    static const QRegularExpression entry(
        "^\\s+(0x[0-9a-f]+) (.*)\\s(\\d+)x(\\d+)[+-]-?\\d+[+-]-?\\d+\\s+\\+(-?\\d+)\\+(-?\\d+)$");
    QList<TreeWindow> windows;
    for (const QString &line : desktop.run("xwininfo", {"-tree", "-id", parent}).text.split('\n')) {
        const QRegularExpressionMatch m = entry.match(line);
        if (m.hasMatch())
            windows << TreeWindow{m.captured(1), m.captured(2),
                                  QRect(m.captured(5).toInt(), m.captured(6).toInt(),
                                        m.captured(3).toInt(), m.captured(4).toInt())};
    }
    return windows;
}

// What the window shows on the screen, from xwd: a header of big-endian
// 32-bit fields, a colour table, then the rows of pixels. Null unless the
// screen has 32 bits a pixel in the byte order of this machine.
QImage capture(const Desktop &desktop, const QString &window)
{
    QProcess xwd;
    xwd.setProcessEnvironment(desktop.environment());
    xwd.start(QStringLiteral("xwd"), {"-id", window, "-silent"});
    if (!xwd.waitForFinished(10000) || xwd.exitCode() != 0)
        return {};
    const QByteArray file = xwd.readAllStandardOutput();
    if (file.size() < 100)
        return {};
    auto field = [&file](int index) {
        return qFromBigEndian<quint32>(file.constData() + 4 * index);
    };
    const quint32 width = field(4), height = field(5), bytesPerLine = field(12);
    const qint64 pixels = qint64(field(0)) + qint64(field(19)) * 12;
    const bool leastSignificantFirst = field(7) == 0;
    if (field(11) != 32 ||
        leastSignificantFirst != (QSysInfo::ByteOrder == QSysInfo::LittleEndian) ||
        file.size() < pixels + qint64(bytesPerLine) * height)
        return {};
    return QImage(reinterpret_cast<const uchar *>(file.constData() + pixels), int(width),
                  int(height), int(bytesPerLine), QImage::Format_RGB32)
        .copy();
}

// The icon's opaque pixels, each of its colour, somewhere in the picture.
bool shows(const QImage &picture, const QImage &icon)
{
    for (int top = 0; top + icon.height() <= picture.height(); ++top) {
        for (int left = 0; left + icon.width() <= picture.width(); ++left) {
            bool all = true;
            for (int y = 0; all && y < icon.height(); ++y) {
                for (int x = 0; all && x < icon.width(); ++x) {
                    const QRgb want = icon.pixel(x, y);
                    all = qAlpha(want) < 255 ||
                          (picture.pixel(left + x, top + y) & 0xffffff) == (want & 0xffffff);
                }
            }
            if (all)
                return true;
        }
    }
    return false;
}

// XFCE's panel with its status tray, on a session bus of the test's own.
class StatusTray
{
public:
    explicit StatusTray(Desktop &desktop) : m_desktop(desktop)
    {
        endWithTest(m_panel);
        m_panel.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~StatusTray()
    {
        if (m_connection.isConnected())
            QDBusConnection::disconnectFromBus(m_connection.name());
        if (m_panel.state() != QProcess::NotRunning) {
            m_panel.terminate();
            if (!m_panel.waitForFinished(3000))
                m_panel.kill();
            m_panel.waitForFinished(3000);
        }
    }

    // The panel's settings and the bus, with the test on it; false if
    // either could not be had.
    bool prepare()
    {
        m_environment = m_desktop.environment();
        const QDir settings(m_environment.value(QStringLiteral("XDG_CONFIG_HOME")) +
                            QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml"));
        QFile file(settings.filePath(QStringLiteral("xfce4-panel.xml")));
        if (!settings.mkpath(QStringLiteral(".")) || !file.open(QIODevice::WriteOnly) ||
            file.write(PanelSettings) != qint64(sizeof PanelSettings - 1))
            return false;
        file.close();
        // The bus sets its own address for the services it starts.
        m_environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        if (!m_bus.start(m_environment))
            return false;
        m_connection = QDBusConnection::connectToBus(m_bus.address(), QStringLiteral("tester"));
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        return m_connection.isConnected();
    }

    // Empty once the tray is up and shows its items; else what went wrong.
    QString start()
    {
        QProcessEnvironment env = m_environment;
        // No accessibility bus: it would be one more daemon to start and end.
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        m_panel.setProcessEnvironment(env);
        // Without the option the panel waits for a window manager first.
        m_panel.start(QStringLiteral("xfce4-panel"), {"--disable-wm-check"});
        if (!m_panel.waitForStarted(5000))
            return QStringLiteral("xfce4-panel did not start: ") + m_panel.errorString();
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired() && m_panel.state() == QProcess::Running &&
               (!hostRegistered() || plug().id.isEmpty()))
            QTest::qWait(50);
        if (hostRegistered() && !plug().id.isEmpty())
            return {};
        return QStringLiteral("xfce4-panel's status tray did not come up within 30 s: ") +
               QString::fromLocal8Bit(m_panel.readAll()).right(2000);
    }

    QString busAddress() const { return m_bus.address(); }

    QVariant watcherProperty(const QString &name) const
    {
        QDBusMessage get = QDBusMessage::createMethodCall(
            QStringLiteral("org.kde.StatusNotifierWatcher"),
            QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get.setArguments({QStringLiteral("org.kde.StatusNotifierWatcher"), name});
        const QDBusMessage reply = m_connection.call(get, QDBus::Block, 3000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    }
    bool hostRegistered() const
    {
        return watcherProperty(QStringLiteral("IsStatusNotifierHostRegistered")).toBool();
    }
    QStringList items() const
    {
        return watcherProperty(QStringLiteral("RegisteredStatusNotifierItems")).toStringList();
    }

    // The status tray inside the panel: the window of the plugin's own
    // process that the panel embeds, as wide as the icons it shows.
    TreeWindow plug() const
    {
        for (const QString &panel :
             m_desktop.xdotool({"search", "--onlyvisible", "--classname", "xfce4-panel"})
                 .split('\n', Qt::SkipEmptyParts)) {
            for (const TreeWindow &w : windowTree(m_desktop, panel)) {
                if (w.line.contains(QStringLiteral("(\"wrapper-2.0\" ")) && w.geometry.height() > 0)
                    return w;
            }
        }
        return {};
    }
    // The one icon the tray shows, where it is now: the panel grows around
    // it from the middle of the screen's bottom edge.
    QRect icon() const
    {
        const QRect area = plug().geometry;
        return area.width() >= 16 ? area : QRect();
    }
    void clickIcon(int button)
    {
        const QPoint at = icon().center();
        m_desktop.xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                           QString::number(button)});
    }

    // The tray shows that image at the icon's place.
    bool drawsIcon(const QImage &image) const
    {
        const TreeWindow area = plug();
        return !area.id.isEmpty() && shows(capture(m_desktop, area.id), image);
    }

    // The tray's menu of an item, drawn by the tray's process, while it is
    // open. Tooltips of that process are windows too, of another type.
    bool menuOpen() const
    {
        for (const QString &w :
             m_desktop.xdotool({"search", "--onlyvisible", "--classname", "wrapper-2.0"})
                 .split('\n', Qt::SkipEmptyParts)) {
            if (m_desktop.run("xprop", {"-id", w, "_NET_WM_WINDOW_TYPE"})
                    .text.contains(QStringLiteral("_NET_WM_WINDOW_TYPE_POPUP_MENU")))
                return true;
        }
        return false;
    }
    // A right click on the icon, then the item chosen with the keys.
    bool choose(const QString &item)
    {
        const qsizetype index = MenuItems.indexOf(item);
        if (index < 0 || !openMenu())
            return false;
        QStringList keys{"key", "--delay", "30"};
        for (qsizetype i = 0; i <= index; ++i)
            keys << "Down";
        keys << "Return";
        m_desktop.xdotool(keys);
        return true;
    }
    bool openMenu()
    {
        // A menu still open would take the click to close itself.
        QDeadlineTimer gone(5000);
        while (menuOpen() && !gone.hasExpired())
            QTest::qWait(20);
        clickIcon(3);
        QDeadlineTimer open(5000);
        while (!menuOpen() && !open.hasExpired())
            QTest::qWait(20);
        return menuOpen();
    }

private:
    Desktop &m_desktop;
    SessionBus m_bus;
    QDBusConnection m_connection{QString()};
    QProcessEnvironment m_environment;
    QProcess m_panel;
};

// The program's copy on the tray's session bus.
class Panel : public PanelCopy
{
public:
    Panel(Desktop &desktop, StatusTray &tray, const Pty &pty)
        : PanelCopy(desktop, pty), m_tray(tray)
    {
    }

    // Started once the window is on the screen and the tray shows the icon.
    bool start()
    {
        const QStringList itemsBefore = m_tray.items();
        QProcessEnvironment env = m_desktop.environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_tray.busAddress());
        return launch(env, [this, itemsBefore] {
            for (const QString &item : m_tray.items()) {
                if (!itemsBefore.contains(item))
                    m_item = item;
            }
            return !m_item.isEmpty() && !findMainWindow().isEmpty() && !m_tray.icon().isNull();
        });
    }
    // The tray has let the icon go.
    bool itemGone() const { return !m_tray.items().contains(m_item); }

private:
    StatusTray &m_tray;
    QString m_item;
};

} // namespace

class TestStatusTray : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void iconDrawn();
    void visibilityRoundTrips_data();
    void visibilityRoundTrips();
    void menuDismissed();
    void closeRoutes_data();
    void closeRoutes();

private:
    Desktop m_desktop;
    std::unique_ptr<StatusTray> m_tray;
};

void TestStatusTray::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(BLINDS_PANEL_BINARY)), BLINDS_PANEL_BINARY);
    QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xfce4-panel")).isEmpty(),
             "xfce4-panel is not installed (make test installs it)");
    const QString desktop = qEnvironmentVariable("BLINDS_E2E_DESKTOP");
    QVERIFY2(desktop.isEmpty() || desktop == "openbox", qPrintable(desktop));
    QVERIFY2(m_desktop.start(desktop == "openbox", false),
             "Xvfb or openbox did not start (make test installs them)");
    m_tray = std::make_unique<StatusTray>(m_desktop);
    QVERIFY2(m_tray->prepare(),
             "dbus-daemon did not start, or the tray's settings could not be written");
    const QString failure = m_tray->start();
    if (!failure.isEmpty())
        QSKIP(qPrintable(failure));
    qInfo("desktop: %s, with xfce4-panel's status tray",
          desktop.isEmpty() ? "no window manager" : "openbox");
}

// The tray draws the program's own icon, pixel for pixel, shown or in the
// tray, and lets it go with the program.
void TestStatusTray::iconDrawn()
{
    QImage icon(QStringLiteral(BLINDS_TRAY_ICON), "ICO");
    QVERIFY2(!icon.isNull(), BLINDS_TRAY_ICON);
    icon = icon.convertToFormat(QImage::Format_ARGB32);
    Pty pty;
    Panel panel(m_desktop, *m_tray, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(m_tray->drawsIcon(icon), 10000);
    m_tray->clickIcon(1);
    QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 10000);
    QVERIFY(m_tray->drawsIcon(icon));
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panel.itemGone(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tray->drawsIcon(icon), 10000);
}

void TestStatusTray::visibilityRoundTrips_data()
{
    QTest::addColumn<QString>("hide");
    QTest::addColumn<QString>("show");
    QTest::newRow("click, click") << "click"
                                  << "click";
    QTest::newRow("menu 窗口最小化, menu 显示窗口") << "窗口最小化"
                                                    << "显示窗口";
    QTest::newRow("menu 窗口最小化, click") << "窗口最小化"
                                            << "click";
    QTest::newRow("click, menu 显示窗口") << "click"
                                          << "显示窗口";
    QTest::newRow("minimise box, click") << "box"
                                         << "click";
    QTest::newRow("minimise box, menu 显示窗口") << "box"
                                                 << "显示窗口";
}

// Each way into the tray and back, ten times in a row as fast as the desktop
// reports each state; the window comes back where it was, as large as it was.
void TestStatusTray::visibilityRoundTrips()
{
    QFETCH(QString, hide);
    QFETCH(QString, show);
    if (hide == "box" && !m_desktop.hasWindowManager())
        QSKIP("no title bar without a window manager");
    Pty pty;
    Panel panel(m_desktop, *m_tray, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 10000);
    const QRect where = panel.geometry();
    auto act = [this, &panel](const QString &route) {
        if (route == "click") {
            m_tray->clickIcon(1);
            return true;
        }
        if (route == "box") {
            const QPoint box = m_desktop.minimiseBox(panel.mainWindow());
            m_desktop.xdotool(
                {"mousemove", QString::number(box.x()), QString::number(box.y()), "click", "1"});
            return !box.isNull();
        }
        return m_tray->choose(route);
    };
    for (int round = 1; round <= 10; ++round) {
        const QByteArray at = QByteArray::number(round);
        QVERIFY2(act(hide), at);
        QTRY_VERIFY2_WITH_TIMEOUT(panel.inTray(), at, 10000);
        QVERIFY2(act(show), at);
        QTRY_VERIFY2_WITH_TIMEOUT(panel.shownNormal(), at, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(panel.geometry(), where, 10000);
    }
    // "窗口最小化" leaves a window in the tray there, "显示窗口" a shown one shown.
    QVERIFY(act("窗口最小化"));
    QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 10000);
    QVERIFY(act("窗口最小化"));
    QVERIFY(act("显示窗口"));
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 10000);
    QVERIFY(act("显示窗口"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_tray->menuOpen(), 10000);
    QVERIFY(panel.shownNormal());
    QTRY_COMPARE_WITH_TIMEOUT(panel.geometry(), where, 10000);
    // The keys work in the window that came back.
    panel.focus();
    panel.key("m");
    QCOMPARE(pty.read(7).toHex(' '), QByteArray("03 02 01 03 01 01 0b"));
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panel.itemGone(), 10000);
}

// The tray's menu closed with Escape changes nothing, shown or in the tray.
void TestStatusTray::menuDismissed()
{
    Pty pty;
    Panel panel(m_desktop, *m_tray, pty);
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 10000);
    for (const bool hidden : {false, true}) {
        const char *where = hidden ? "in the tray" : "shown";
        if (hidden) {
            m_tray->clickIcon(1);
            QTRY_VERIFY2_WITH_TIMEOUT(panel.inTray(), where, 10000);
        }
        QVERIFY2(m_tray->openMenu(), where);
        panel.key("Escape");
        QTRY_VERIFY2_WITH_TIMEOUT(!m_tray->menuOpen(), where, 10000);
        QVERIFY2(hidden ? panel.inTray() : panel.shownNormal(), where);
    }
    m_tray->clickIcon(1);
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 10000);
    ::kill(pid_t(panel.pid()), SIGTERM);
    QCOMPARE(panel.waitForExit(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(panel.itemGone(), 10000);
}

void TestStatusTray::closeRoutes_data()
{
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("hidden");
    QTest::newRow("menu 退出程序") << "退出程序" << false;
    QTest::newRow("menu 退出") << "退出" << false;
    QTest::newRow("menu 退出程序 while in the tray") << "退出程序" << true;
    QTest::newRow("menu 退出 while in the tray") << "退出" << true;
    QTest::newRow("SIGTERM with the menu open") << "SIGTERM" << false;
}

// Each way of ending the program from the tray: the port saved once, exit 0,
// and the icon gone from the tray.
void TestStatusTray::closeRoutes()
{
    QFETCH(QString, route);
    QFETCH(bool, hidden);
    Pty pty;
    Panel panel(m_desktop, *m_tray, pty);
    panel.writePortFile("1\r\nsomething else\r\n");
    QVERIFY(panel.start());
    QTRY_VERIFY_WITH_TIMEOUT(panel.shownNormal(), 10000);
    if (hidden) {
        m_tray->clickIcon(1);
        QTRY_VERIFY_WITH_TIMEOUT(panel.inTray(), 10000);
    }
    WriteCounter saves(panel.portFilePath());
    if (route == "SIGTERM") {
        QVERIFY(m_tray->openMenu());
        ::kill(pid_t(panel.pid()), SIGTERM);
    } else {
        QVERIFY(m_tray->choose(route));
    }
    QCOMPARE(panel.waitForExit(), 0);
    QCOMPARE(panel.portFile(), QByteArray("1"));
    QCOMPARE(saves.writes(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(panel.itemGone(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(!m_tray->menuOpen(), 10000);
}

QTEST_GUILESS_MAIN(TestStatusTray)
#include "tst_statustray.moc"
