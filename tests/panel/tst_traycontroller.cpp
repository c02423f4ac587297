/*
 * Tests TrayController, which hides a window into the system tray and brings it back. A Fixture
 * builds a shown window, a tray icon and a menu with four named items, and makes the check for a
 * tray host switchable. Tests drive the controller through onTrayEvent, the icon's activated
 * signal, the menu actions and the window's own state, then read visibility and position(). A
 * window only counts as hidden when it is both invisible and reported as Minimised.
 */
#include "panel/traycontroller.h"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace blinds;

namespace {

// Sets the object name and hands back the same action, so each member below is created, named and
// stored in one initialiser.
QAction *named(QAction *item, QStringView name)
{
    item->setObjectName(name.toString());
    return item;
}

// A window with the four-item tray menu, as the panel has it.
struct Fixture
{
    QWidget window;
    QMenu menu{QStringLiteral("托盘右键")};
    QAction *exitProgram = named(menu.addAction(QStringLiteral("退出程序")), ExitProgramItem);
    QAction *show = named(menu.addAction(QStringLiteral("显示窗口")), ShowWindowItem);
    QAction *minimise = named(menu.addAction(QStringLiteral("窗口最小化")), MinimiseItem);
    QAction *exit = named(menu.addAction(QStringLiteral("退出")), ExitItem);
    // Declared after window and menu, so by the language's member order both are built before the
    // controller and destroyed after it.
    TrayController tray{window, menu};
    // Read by the availability check installed in the constructor; a test sets it false to act as
    // though no tray host were present.
    bool trayThere = true;
    bool exposed = false;

    Fixture()
    {
        tray.setTrayAvailabilityCheck([this] { return trayThere; });
        tray.installTrayIcon(trayIconIco(), QStringLiteral("电机增量控制程序"));
        window.resize(200, 100);
        window.show();
        // Tests that show or hide the window verify this first, so a failure to reach the screen
        // is reported as such.
        exposed = QTest::qWaitForWindowExposed(&window);
    }
    // Runs pending events once so that state changes and posted window events are handled before
    // the next check.
    void settle() { QCoreApplication::processEvents(); }
    bool shown() const
    {
        return window.isVisible() && !(window.windowState() & Qt::WindowMinimized);
    }
    bool hidden() const
    {
        return !window.isVisible() && tray.position() == WindowPosition::Minimised;
    }
};

} // namespace

class TestTrayController : public QObject
{
    Q_OBJECT
private slots:
    void iconImage();
    void tooltipCut_data();
    void tooltipCut();
    void unreadableImageRemovesIcon();
    void leftClickToggles();
    void doubleClickTogglesPerClick();
    void minimiseHidesIntoTray();
    void hiddenStaysMinimisedAfterLateReport_data();
    void hiddenStaysMinimisedAfterLateReport();
    void menuItems();
    void withoutTrayMinimiseStaysReachable();
};

void TestTrayController::iconImage()
{
    const QByteArray ico = trayIconIco();
    QCOMPARE(ico.size(), 318);
    QCOMPARE(ico.left(6), QByteArray("\0\0\1\0\1\0", 6)); // an icon file with one image
    QCOMPARE(quint8(ico[8]), quint8(16));                 // 16 colours
    QCOMPARE(quint8(ico[12]), quint8(4));                 // 4 bits per pixel
    const QImage image = QImage::fromData(ico, "ICO");
    QCOMPARE(image.size(), QSize(16, 16));
    QVERIFY(image.hasAlphaChannel());
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);              // the transparent top row
    QCOMPARE(image.pixel(0, 1), qRgb(0x80, 0x80, 0x80)); // the headrail
    QCOMPARE(image.pixel(15, 5), qRgb(0xFF, 0, 0));      // the pull cord
}

void TestTrayController::tooltipCut_data()
{
    // Going by the rows, the limit counts an ASCII character as one byte and these Chinese
    // characters as two. Sixty-two a's fit, and so do 31 Chinese characters, but a leading a
    // leaves room for only 30, since a 31st would be cut in half.
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("expected");
    const QString chinese = QStringLiteral("电机增量控制程序");
    QTest::newRow("fits") << chinese << chinese;
    QTest::newRow("ascii at the limit") << QString(70, 'a') << QString(62, 'a');
    QTest::newRow("chinese at the limit") << chinese.repeated(5) << chinese.repeated(4).left(31);
    QTest::newRow("never half a character")
        << "a" + chinese.repeated(5) << "a" + chinese.repeated(4).left(30);
}

void TestTrayController::tooltipCut()
{
    QFETCH(QString, tooltip);
    QFETCH(QString, expected);
    QCOMPARE(cutTooltip(tooltip, TrayController::TooltipMaxBytes), expected);
}

void TestTrayController::unreadableImageRemovesIcon()
{
    Fixture f;
    // The installed icon carries the tooltip passed to installTrayIcon. Installing bytes that are
    // not an image then removes the icon instead of keeping the old one.
    QVERIFY(f.tray.hasTrayIcon());
    QCOMPARE(f.tray.findChild<QSystemTrayIcon *>()->toolTip(), QStringLiteral("电机增量控制程序"));
    f.tray.installTrayIcon(QByteArray("not an icon"), QStringLiteral("x"));
    QVERIFY(!f.tray.hasTrayIcon());
    f.tray.removeTrayIcon(); // twice is harmless
    QVERIFY(!f.tray.hasTrayIcon());
}

void TestTrayController::leftClickToggles()
{
    Fixture f;
    QVERIFY(f.exposed);
    // A left-button release hides a shown window into the tray; the second one shows it again.
    f.tray.onTrayEvent(LeftButtonUp);
    f.settle();
    QVERIFY(f.hidden());
    f.tray.onTrayEvent(LeftButtonUp);
    f.settle();
    QVERIFY(f.shown());
    // A right click pops the menu up without showing a hidden window.
    f.tray.onTrayEvent(LeftButtonUp);
    f.settle();
    // Queued before the right click, so that the menu, once popped up, is closed again from the
    // event loop.
    QTimer::singleShot(0, &f.menu, &QMenu::close);
    f.tray.onTrayEvent(RightButtonUp);
    QVERIFY(f.hidden());
}

void TestTrayController::doubleClickTogglesPerClick()
{
    Fixture f;
    QVERIFY(f.exposed);
    // A double click reported on its own leaves the window shown, as it was.
    f.tray.onTrayEvent(LeftDoubleClick);
    f.settle();
    QVERIFY(f.shown());
    // What the icon reports for a double click: a click, then the double click.
    emit f.tray.findChild<QSystemTrayIcon *>()->activated(QSystemTrayIcon::Trigger);
    f.settle();
    emit f.tray.findChild<QSystemTrayIcon *>()->activated(QSystemTrayIcon::DoubleClick);
    f.settle();
    QVERIFY(f.shown());
}

void TestTrayController::minimiseHidesIntoTray()
{
    Fixture f;
    QVERIFY(f.exposed);
    f.window.setWindowState(Qt::WindowMinimized); // the title bar's minimise box
    f.settle();
    QVERIFY(f.hidden());
    QCOMPARE(f.tray.position(), WindowPosition::Minimised);
    // A click brings back a window hidden by the minimise box, just as it does one hidden by the
    // controller.
    f.tray.onTrayEvent(LeftButtonUp);
    f.settle();
    QVERIFY(f.shown());
}

void TestTrayController::hiddenStaysMinimisedAfterLateReport_data()
{
    // Each row names how the window is hidden and how it is shown again; the test branches on
    // these strings.
    QTest::addColumn<QString>("hiddenBy");
    QTest::addColumn<QString>("shownBy");
    QTest::newRow("left click, left click") << "click"
                                            << "click";
    QTest::newRow("窗口最小化, 显示窗口") << "menu"
                                          << "menu";
    QTest::newRow("minimise box, left click") << "box"
                                              << "click";
}

// The window system reports a window's state after the fact: a report about
// the mapping before the hide can arrive once the window is in the tray and
// say that it is no longer minimised.
void TestTrayController::hiddenStaysMinimisedAfterLateReport()
{
    QFETCH(QString, hiddenBy);
    QFETCH(QString, shownBy);
    Fixture f;
    QVERIFY(f.exposed);
    if (hiddenBy == "click")
        f.tray.onTrayEvent(LeftButtonUp);
    else if (hiddenBy == "menu")
        f.minimise->trigger();
    else
        f.window.setWindowState(Qt::WindowMinimized);
    f.settle();
    QVERIFY(f.hidden());

    // Sets the state a late report would carry; it must leave the window hidden and position() at
    // Minimised.
    f.window.setWindowState(Qt::WindowNoState);
    f.settle();
    QVERIFY(f.hidden());

    if (shownBy == "click")
        f.tray.onTrayEvent(LeftButtonUp);
    else
        f.show->trigger();
    f.settle();
    QVERIFY(f.shown());
}

void TestTrayController::menuItems()
{
    Fixture f;
    QVERIFY(f.exposed);
    f.minimise->trigger();
    f.settle();
    QVERIFY(f.hidden());
    f.minimise->trigger(); // on a hidden window: nothing changes
    f.settle();
    QVERIFY(f.hidden());
    f.show->trigger();
    f.settle();
    QVERIFY(f.shown());
    // Showing a window that is already shown leaves it shown and not minimised.
    f.show->trigger();
    f.settle();
    QVERIFY(f.shown());
}

void TestTrayController::withoutTrayMinimiseStaysReachable()
{
    Fixture f;
    QVERIFY(f.exposed);
    // With no tray host, neither the minimise box nor 窗口最小化 may hide the window, since nothing
    // would be left to bring it back.
    f.trayThere = false;
    f.window.setWindowState(Qt::WindowMinimized);
    f.settle();
    QVERIFY(f.window.isVisible());
    f.minimise->trigger();
    f.settle();
    QVERIFY(f.window.isVisible());
    // Once a tray host is there, minimising hides again.
    f.trayThere = true;
    // Shows the window first, so that the minimise below starts from a shown window.
    f.tray.showWindow();
    f.window.setWindowState(Qt::WindowMinimized);
    f.settle();
    QVERIFY(f.hidden());
}

QTEST_MAIN(TestTrayController)
#include "tst_traycontroller.moc"
