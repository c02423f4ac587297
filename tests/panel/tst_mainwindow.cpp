/*
 * Checks the MainWindow as built and as an operator uses it. The construction checks cover each
 * control's class, parent, place, text and enabled state, the window's fixed size and colours, the
 * tray menu, the field settings, timers and accessible names. The use checks cover focus handling,
 * keys, close requests, the COM stepping buttons and a reply arriving through the real
 * pseudo-terminal. Tests that only read the construction use a bare MainWindow; those needing
 * focus, activation or a port use the Panel fixture, whose COM1 opens and whose other ports fail.
 * Where a key or click must do nothing, the test also reads the pseudo-terminal to show that no
 * command was sent.
 */
#include "panel/fieldedit.h"
#include "panel/traycontroller.h"
#include "tests/panel/panelfixture.h"

#include <QAccessible>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>

using namespace blinds;

namespace {

// Gives the visible text for whichever kind the control is, so one column can hold button
// captions, label and field texts and group titles; any other kind yields a marker that no row
// expects.
QString textOf(QWidget *w)
{
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text();
    if (auto *l = qobject_cast<QLabel *>(w))
        return l->text();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    if (auto *g = qobject_cast<QGroupBox *>(w))
        return g->title();
    return QStringLiteral("<unknown kind>");
}

// The Tab order from the first focus; labels and the disabled controls are absent, and Tab after
// 按钮1 returns to 按钮_开.
const QStringList focusOrder = {"按钮_开",         "按钮_关",     "按钮_停",
                                "按钮_COM加",      "按钮_COM减",  "编辑框_目标地址",
                                "编辑框_目标位置", "按钮_全速关", "按钮_全速开",
                                "编辑框_实际位置", "按钮1"};

QColor baseOf(QWidget *w)
{
    return w->palette().color(QPalette::Active, QPalette::Base);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void controls_data();
    void controls();
    void windowSettings();
    void trayMenuItems();
    void appearance_data();
    void appearance();
    void fieldSettings();
    void members();
    void accessibleNames_data();
    void accessibleNames();
    void firstActivationFocus();
    void tabOrder();
    void mouseClickFocuses();
    void focusRequests();
    void focusRemembered();
    void escapeRequestsClose();
    void closeBoxRequestsClose();
    void enterAndArrowsDoNothing();
    void systemTextsBypassFieldRules();
    void colours();
    void replyShowsAndFlashes();
    void comButtonsStepOnPress();
    void comDoubleClickStepsTwice_data();
    void comDoubleClickStepsTwice();
    void statusAfterLinkLost();
    void destroyedWithFocusInField();
};

void TestMainWindow::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("tabStop");

    const QString box = "QGroupBox", button = "QPushButton", label = "QLabel",
                  edit = "blinds::FieldEdit", central = "centralwidget";
    auto row = [](const char *name, QString kind, QString parent, QRect geometry, QString text,
                  bool enabled, bool tabStop) {
        QTest::newRow(name) << QString::fromUtf8(name) << kind << parent << geometry << text
                            << enabled << tabStop;
    };
    // Geometry is relative to the parent; the group boxes sit in the central widget.
    row("分组框5", box, central, {8, 8, 208, 152}, "", true, false);
    row("按钮_COM减", button, "分组框5", {8, 16, 48, 24}, "COM-", true, true);
    row("标签_COM", label, "分组框5", {72, 16, 64, 24}, "COM1", true, false);
    row("按钮_COM加", button, "分组框5", {152, 16, 48, 24}, "COM+", true, true);
    row("标签_端口选择", label, "分组框5", {8, 40, 192, 24}, "标签", true, false);
    // The two -- buttons in the groups below are disabled too, as are 标签6 and the field beside it.
    row("按钮_通读地址", button, "分组框5", {8, 80, 192, 24}, "--", false, true);
    row("标签6", label, "分组框5", {8, 120, 104, 24}, "通读所取得的地址=", false, false);
    row("编辑框_通读地址", edit, "分组框5", {120, 120, 80, 24}, "", false, true);
    row("分组框1", box, central, {232, 8, 224, 152}, "地址为十六进制(HEX)", true, false);
    row("标签1", label, "分组框1", {24, 32, 88, 24}, "通道号", true, false);
    row("编辑框_目标位置", edit, "分组框1", {112, 32, 96, 24}, "1", true, true);
    row("标签2", label, "分组框1", {24, 72, 88, 24}, "发送次数", true, false);
    row("编辑框_实际位置", edit, "分组框1", {112, 72, 96, 24}, "1", true, true);
    row("标签3", label, "分组框1", {24, 120, 88, 24}, "目标地址", true, false);
    row("编辑框_目标地址", edit, "分组框1", {112, 120, 96, 24}, "010203", true, true);
    row("分组框3", box, central, {8, 160, 448, 128}, "", true, false);
    row("按钮_开", button, "分组框3", {8, 16, 80, 40}, "开ZC", true, true);
    row("按钮_停", button, "分组框3", {176, 16, 80, 40}, "停XVN", true, true);
    row("按钮_关", button, "分组框3", {352, 16, 80, 40}, "关BM", true, true);
    row("按钮_全速开", button, "分组框3", {8, 72, 80, 40}, "调角度开", true, true);
    row("按钮_比例控制", button, "分组框3", {112, 72, 96, 40}, "--", false, true);
    row("按钮_读当前位置", button, "分组框3", {224, 72, 112, 40}, "--", false, true);
    row("按钮_全速关", button, "分组框3", {352, 72, 80, 40}, "调角度关", true, true);
    row("按钮1", button, central, {200, 320, 96, 40}, "对码", true, true);
}

void TestMainWindow::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(bool, enabled);
    QFETCH(bool, tabStop);

    MainWindow window; // as loaded: before the port file is read
    // Exactly one match proves no object name is repeated.
    const auto all = window.findChildren<QWidget *>(name);
    QCOMPARE(all.size(), 1);
    QWidget *w = all.first();
    // className is the exact class, so a subclass would fail; the fields must be
    // blinds::FieldEdit.
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    QCOMPARE(w->geometry(), geometry);
    QCOMPARE(textOf(w), text);
    QCOMPARE(w->isEnabled(), enabled);
    // Only the Tab bit of the focus policy is compared.
    QCOMPARE(bool(w->focusPolicy() & Qt::TabFocus), tabStop);
    QVERIFY(w->isVisibleTo(&window));
    // No button is default or auto-default, so Enter clicks nothing (see enterAndArrowsDoNothing).
    if (auto *b = qobject_cast<QPushButton *>(w)) {
        QVERIFY(!b->isDefault());
        QVERIFY(!b->autoDefault());
    }
}

void TestMainWindow::windowSettings()
{
    Panel p;
    QVERIFY(p.ready());
    MainWindow &w = p.window;
    QCOMPARE(w.objectName(), "MainWindow");
    QCOMPARE(w.windowTitle(), "2016-12-28-KVT-朗帷特-QD2271-485控制程序-7字节程序-9600-垂直帘专用");
    // No window manager frames an offscreen window: the client area is the outer size.
    QCOMPARE(w.frameGeometry().size(), QSize(622, 432));
    // Equal minimum and maximum sizes fix the window's size.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowStaysOnTopHint));

    // Places count from the client area below the menu bar.
    QCOMPARE(w.centralWidget()->objectName(), "centralwidget");
    // The central widget starts one pixel below the menu bar's bottom edge, and the control
    // geometries count from there.
    QCOMPARE(w.centralWidget()->y(), w.menuBar()->geometry().bottom() + 1);
    QVERIFY(w.centralWidget()->autoFillBackground());
    // The same colour in the Active and Disabled groups, so the background does not change with
    // the window's state.
    QCOMPARE(w.centralWidget()->palette().color(QPalette::Active, QPalette::Window),
             QColor(255, 128, 0));
    QCOMPARE(w.centralWidget()->palette().color(QPalette::Disabled, QPalette::Window),
             QColor(255, 128, 0));
    QCOMPARE(w.centralWidget()->palette().color(QPalette::Active, QPalette::WindowText),
             QColor(0, 0, 0));
}

void TestMainWindow::trayMenuItems()
{
    MainWindow w;
    QMenu *menu = w.trayMenu();
    QVERIFY(menu);
    QCOMPARE(menu->objectName(), "TrayMenu");
    QCOMPARE(menu->title(), "托盘右键");
    // The tray menu is the window's only QMenu.
    QCOMPARE(w.findChildren<QMenu *>().size(), 1);
    // The menu bar's only menu.
    QCOMPARE(w.menuBar()->actions().size(), 1);
    QCOMPARE(w.menuBar()->actions().first()->menu(), menu);
    QStringList texts;
    for (QAction *a : menu->actions()) {
        QVERIFY(!a->isSeparator());
        QVERIFY(a->isEnabled());
        QVERIFY(a->isVisible());
        QVERIFY(!a->isCheckable());
        QVERIFY(a->shortcut().isEmpty());
        texts << a->text();
    }
    QCOMPARE(texts, QStringList({"退出程序", "显示窗口", "窗口最小化", "退出"}));
    // The tray and the lifecycle find the items by these names.
    const QStringView names[] = {ExitProgramItem, ShowWindowItem, MinimiseItem, ExitItem};
    for (int i = 0; i < 4; ++i)
        QCOMPARE(trayMenuItem(*menu, names[i]), menu->actions().at(i));
}

void TestMainWindow::appearance_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QColor>("base"); // edit boxes only
    const int centre = Qt::AlignCenter, left = Qt::AlignLeft | Qt::AlignVCenter;
    for (const char *name : {"标签_COM", "标签_端口选择", "标签1", "标签2", "标签3"})
        QTest::newRow(name) << QString::fromUtf8(name) << centre << QColor();
    QTest::newRow("标签6") << "标签6" << left << QColor();
    for (const char *name : {"编辑框_目标位置", "编辑框_实际位置", "编辑框_目标地址"})
        QTest::newRow(name) << QString::fromUtf8(name) << centre << QColor(255, 255, 255);
    // The found-address field is grey; the other three are white.
    QTest::newRow("编辑框_通读地址") << "编辑框_通读地址" << centre << QColor(192, 192, 192);
}

void TestMainWindow::appearance()
{
    QFETCH(QString, name);
    QFETCH(int, alignment);
    QFETCH(QColor, base);
    MainWindow w;
    QWidget *control = w.findChild<QWidget *>(name);
    QVERIFY(control);
    if (auto *label = qobject_cast<QLabel *>(control)) {
        QCOMPARE(int(label->alignment()), alignment);
        QCOMPARE(label->frameShape(), QFrame::NoFrame);
        QCOMPARE(label->palette().color(QPalette::Active, QPalette::Window), QColor(255, 128, 0));
        QCOMPARE(label->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 0, 0));
        // Only this label has its own font, 12 pixels at normal weight; the others use the
        // window's font.
        if (name == "标签_端口选择") {
            QCOMPARE(label->font().pixelSize(), 12);
            QCOMPARE(label->font().weight(), QFont::Normal);
        } else {
            QCOMPARE(label->font(), w.font());
        }
    } else {
        auto *edit = qobject_cast<QLineEdit *>(control);
        QVERIFY(edit);
        QCOMPARE(int(edit->alignment()), alignment);
        QVERIFY(edit->hasFrame());
        // Disabled or not, the field keeps its own background.
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Base), base);
        QCOMPARE(edit->palette().color(QPalette::Disabled, QPalette::Base), base);
        QCOMPARE(edit->palette().color(QPalette::Active, QPalette::Text), QColor(0, 0, 0));
    }
}

void TestMainWindow::fieldSettings()
{
    MainWindow w;
    const struct
    {
        Field field;
        const char *name;
        int maxBytes;
        FieldEdit::InputMode mode;
    } fields[] = {
        {Field::Address, "编辑框_目标地址", 6, FieldEdit::anyText},
        {Field::Channel, "编辑框_目标位置", 3, FieldEdit::byteNumber},
        {Field::SendCount, "编辑框_实际位置", 3, FieldEdit::byteNumber},
        {Field::FoundAddress, "编辑框_通读地址", 0, FieldEdit::readOnly},
    };
    for (const auto &f : fields) {
        FieldEdit *edit = fieldOf(w, f.field);
        QCOMPARE(edit->objectName(), QString::fromUtf8(f.name));
        QCOMPARE(edit->maxBytes(), f.maxBytes);
        QCOMPARE(edit->inputMode(), f.mode);
        // Only the readOnly mode makes the widget read-only.
        QCOMPARE(edit->isReadOnly(), f.mode == FieldEdit::readOnly);
        QVERIFY(!edit->acceptDrops());
        QCOMPARE(edit->echoMode(), QLineEdit::Normal);
    }
}

void TestMainWindow::members()
{
    QTemporaryDir dir;
    MainWindow w;
    // Setting the path alone must not create the port file.
    portsOf(w)->setPortFilePath(dir.filePath("端口列表.TXT"));
    QCOMPARE(serialPortOf(w)->objectName(), "串口");
    QVERIFY(!serialPortOf(w)->isOpen());
    QCOMPARE(portsOf(w)->portFilePath(), dir.filePath("端口列表.TXT"));
    QVERIFY(!QFile::exists(dir.filePath("端口列表.TXT")));
    // The silence timer runs from construction with a 500 ms period; the flash timer starts
    // stopped, with period 0.
    QCOMPARE(timerOf(w, PanelTimer::Silence)->objectName(), "时钟1");
    QCOMPARE(timerOf(w, PanelTimer::Silence)->period(), 500);
    QVERIFY(timerOf(w, PanelTimer::Silence)->isActive());
    QCOMPARE(timerOf(w, PanelTimer::Flash)->objectName(), "时钟_闪烁定时");
    QCOMPARE(timerOf(w, PanelTimer::Flash)->period(), 0);
    QVERIFY(!timerOf(w, PanelTimer::Flash)->isActive());
    // The silence timer drives the reply receiver.
    receiverOf(w)->receiveByte(0x03);
    QCOMPARE(receiverOf(w)->position(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(receiverOf(w)->position(), 1, 3000);
}

void TestMainWindow::accessibleNames_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("name");
    // Each field's accessible name is the text of the label in its row, as listed in
    // controls_data; the found-address field takes the text of 标签6.
    QTest::newRow("channel") << "编辑框_目标位置"
                             << "通道号";
    QTest::newRow("send count") << "编辑框_实际位置"
                                << "发送次数";
    QTest::newRow("address") << "编辑框_目标地址"
                             << "目标地址";
    QTest::newRow("found address") << "编辑框_通读地址"
                                   << "通读所取得的地址=";
}

void TestMainWindow::accessibleNames()
{
    QFETCH(QString, field);
    QFETCH(QString, name);
    MainWindow w;
    QWidget *edit = w.findChild<QWidget *>(field);
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(edit);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), name);
}

void TestMainWindow::firstActivationFocus()
{
    Panel p;
    QVERIFY(p.ready());
    QCOMPARE(p.focusName(), "按钮_开");
}

void TestMainWindow::tabOrder()
{
    Panel p;
    QVERIFY(p.ready());
    QStringList forward;
    // One step more than there are entries, so the wrap from 按钮1 back to 按钮_开 is checked.
    for (int i = 0; i <= focusOrder.size(); ++i) {
        forward << p.focusName();
        p.key(Qt::Key_Tab);
    }
    QCOMPARE(forward, focusOrder + QStringList{"按钮_开"});

    // Twelve presses from 按钮_开 over eleven stops end on 按钮_关, so the focus is put back before
    // going backwards.
    p.window.requestFocus(p.control("按钮_开"));
    QStringList backward;
    for (int i = 0; i <= focusOrder.size(); ++i) {
        backward << p.focusName();
        p.key(Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QStringList expected{"按钮_开"};
    for (auto it = focusOrder.crbegin(); it != focusOrder.crend(); ++it)
        expected << *it;
    QCOMPARE(backward, expected);
    // Tab is never typed into a field.
    QCOMPARE(fieldOf(p.window, Field::Channel)->text(), "1");
    QCOMPARE(fieldOf(p.window, Field::SendCount)->text(), "1");
    QCOMPARE(fieldOf(p.window, Field::Address)->text(), "010203");
    // Tab sent no command either.
    QVERIFY(p.sent().isEmpty());
}

void TestMainWindow::mouseClickFocuses()
{
    Panel p;
    QVERIFY(p.ready());
    // Fields and buttons alike take the focus on a click.
    for (const char *name : {"编辑框_实际位置", "按钮_COM减", "按钮1", "编辑框_目标地址"}) {
        QTest::mouseClick(p.control(name), Qt::LeftButton);
        QCOMPARE(p.focusName(), QString::fromUtf8(name));
    }
    // Disabled controls ignore the mouse.
    QTest::mouseClick(p.control("按钮_读当前位置"), Qt::LeftButton);
    QTest::mouseClick(p.control("编辑框_通读地址"), Qt::LeftButton);
    QCOMPARE(p.focusName(), "编辑框_目标地址");
    QVERIFY(p.sent().isEmpty());
}

void TestMainWindow::focusRequests()
{
    Panel p;
    QVERIFY(p.ready());
    for (const char *disabled :
         {"按钮_通读地址", "按钮_比例控制", "按钮_读当前位置", "编辑框_通读地址"}) {
        // A request for a disabled control is ignored and the focus stays on 按钮_开, as it does for
        // a null request.
        p.window.requestFocus(p.control(disabled));
        QCOMPARE(p.focusName(), "按钮_开");
    }
    p.window.requestFocus(nullptr);
    QCOMPARE(p.focusName(), "按钮_开");
    p.window.requestFocus(p.control("按钮_全速关"));
    QCOMPARE(p.focusName(), "按钮_全速关");
}

void TestMainWindow::focusRemembered()
{
    Panel p;
    QVERIFY(p.ready());
    p.window.requestFocus(p.control("编辑框_实际位置"));

    // Another window takes the focus and gives it back.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QCOMPARE(p.control("编辑框_实际位置")->hasFocus(), false);
    p.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.window));
    // The focus left the field when the other window became active, and reactivation puts it back.
    QCOMPARE(p.focusName(), "编辑框_实际位置");

    // Hidden (as in the tray) and shown again. The offscreen platform does
    // not move its focus away from a hidden window; a desktop gives it to
    // another window, as done here.
    auto hideAndShow = [&] {
        p.window.hide();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!p.window.isActiveWindow());
    };
    p.window.requestFocus(p.control("按钮_COM加"));
    hideAndShow();
    p.window.show();
    p.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.window));
    // Hiding and showing again keeps the focus on the same button.
    QCOMPARE(p.focusName(), "按钮_COM加");

    // A focus request while hidden is where the focus lands on return.
    hideAndShow();
    // Requested while hidden, the focus is kept and given on return.
    p.window.requestFocus(p.control("按钮_关"));
    p.window.show();
    p.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.window));
    QCOMPARE(p.focusName(), "按钮_关");

    // A click into the inactive window focuses what was clicked, even when
    // the click is handled before the activation.
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    // The click arrives while the other window is still active.
    QTest::mouseClick(p.control("编辑框_目标地址"), Qt::LeftButton);
    p.window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&p.window));
    QCOMPARE(p.focusName(), "编辑框_目标地址");
}

void TestMainWindow::escapeRequestsClose()
{
    Panel p;
    QVERIFY(p.ready());
    QSignalSpy close(&p.window, &MainWindow::closeRequested);
    // Escape with Shift, Ctrl or Alt requests nothing.
    for (Qt::KeyboardModifiers m : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier})
        p.key(Qt::Key_Escape, m);
    QCOMPARE(close.count(), 0);
    p.key(Qt::Key_Escape);
    QCOMPARE(close.count(), 1);
    // From inside a field just the same, and the field keeps its text.
    p.window.requestFocus(p.control("编辑框_目标地址"));
    p.key(Qt::Key_Escape);
    QCOMPARE(close.count(), 2);
    QCOMPARE(fieldOf(p.window, Field::Address)->text(), "010203");
    // The window only emits closeRequested and stays visible.
    QVERIFY(p.window.isVisible());
    QVERIFY(p.sent().isEmpty());
}

void TestMainWindow::closeBoxRequestsClose()
{
    Panel p;
    QVERIFY(p.ready());
    QSignalSpy close(&p.window, &MainWindow::closeRequested);
    // close() returns false because the close is refused; closeRequested is emitted instead.
    QVERIFY(!p.window.close());
    QCOMPARE(close.count(), 1);
    QVERIFY(p.window.isVisible());
}

void TestMainWindow::enterAndArrowsDoNothing()
{
    Panel p;
    QVERIFY(p.ready());
    QSignalSpy close(&p.window, &MainWindow::closeRequested);
    // From each start, none of these keys may move the focus, click a button, send a frame or
    // request a close.
    for (const char *start : {"按钮_开", "按钮_COM加", "按钮1", "编辑框_目标位置"}) {
        p.window.requestFocus(p.control(start));
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up,
                          Qt::Key_Down, Qt::Key_F1}) {
            p.key(k);
            QCOMPARE(p.focusName(), QString::fromUtf8(start));
        }
    }
    QVERIFY(p.sent().isEmpty());
    QCOMPARE(close.count(), 0);
    // The COM buttons did not step either.
    QCOMPARE(int(portsOf(p.window)->portNumber()), 1);
}

void TestMainWindow::systemTextsBypassFieldRules()
{
    MainWindow w;
    // Texts that break every field rule: too long, letters, a sign, CJK and empty.
    const QString texts[] = {"ZZZZZZZZZZ", "12345", "-7", "通道", ""};
    for (Field f : {Field::Channel, Field::SendCount, Field::Address, Field::FoundAddress}) {
        for (const QString &text : texts) {
            // setText is not filtered, even for the read-only field or beyond maxBytes.
            fieldOf(w, f)->setText(text);
            QCOMPARE(fieldOf(w, f)->text(), text);
        }
    }
}

void TestMainWindow::colours()
{
    MainWindow w;
    const QColor face = QApplication::palette(fieldOf(w, Field::Address)).color(QPalette::Button);
    for (Field f : {Field::FoundAddress, Field::Address, Field::SendCount}) {
        fieldOf(w, f)->setBackgroundColour(FlashGreen);
        QCOMPARE(baseOf(fieldOf(w, f)), QColor(0, 255, 0));
        fieldOf(w, f)->setBackgroundColour(0x00FF8000); // 0x00BBGGRR: blue 255, green 128
        QCOMPARE(baseOf(fieldOf(w, f)), QColor(0, 128, 255));
        // DefaultColour gives the face colour in both the Active and Disabled groups.
        fieldOf(w, f)->setBackgroundColour(DefaultColour);
        QCOMPARE(baseOf(fieldOf(w, f)), face);
        QCOMPARE(fieldOf(w, f)->palette().color(QPalette::Disabled, QPalette::Base), face);
    }
}

void TestMainWindow::replyShowsAndFlashes()
{
    Panel p;
    QVERIFY(p.ready());
    // Written to the master end, so the reply goes through the real serial port and QTRY waits for
    // it: bytes 0a b0 00 give address 00B00A, and ff gives send count 255.
    QVERIFY(p.pty.write(QByteArray::fromHex("0ab00007ffc0")));
    QTRY_COMPARE(fieldOf(p.window, Field::Address)->text(), "00B00A");
    QCOMPARE(fieldOf(p.window, Field::FoundAddress)->text(), "00B00A");
    QCOMPARE(fieldOf(p.window, Field::SendCount)->text(), "255");
    for (Field f : {Field::FoundAddress, Field::Address, Field::SendCount})
        QCOMPARE(baseOf(fieldOf(p.window, f)), QColor(0, 255, 0));
    QVERIFY(timerOf(p.window, PanelTimer::Flash)->isActive());
    const QColor face =
        QApplication::palette(fieldOf(p.window, Field::Address)).color(QPalette::Button);
    // Within 2 s the 500 ms flash has ended and all three fields show the face colour.
    QTRY_COMPARE_WITH_TIMEOUT(baseOf(fieldOf(p.window, Field::SendCount)), face, 2000);
    QCOMPARE(baseOf(fieldOf(p.window, Field::FoundAddress)), face);
    QVERIFY(!timerOf(p.window, PanelTimer::Flash)->isActive());
}

void TestMainWindow::comButtonsStepOnPress()
{
    Panel p;
    QVERIFY(p.ready());
    auto *com = p.control<QLabel>("标签_COM");
    auto *status = p.control<QLabel>("标签_端口选择");
    QCOMPARE(com->text(), "COM1");
    // The fixture's COM1 opened at start.
    QCOMPARE(status->text(), "串口 1 启动成功！");

    // The press steps, before any release.
    QTest::mousePress(p.control("按钮_COM加"), Qt::LeftButton);
    QCOMPARE(com->text(), "COM2");
    QCOMPARE(status->text(), "串口 2 启动失败，请重新选择！");
    // COM2 is a link to nothing in the fixture, so opening it fails, and the tooltip names the
    // port.
    QVERIFY(status->toolTip().startsWith("COM2 is "));
    QTest::mouseRelease(p.control("按钮_COM加"), Qt::LeftButton);
    QCOMPARE(com->text(), "COM2");

    // Other buttons of the mouse, Space and Enter do not step.
    QTest::mouseClick(p.control("按钮_COM加"), Qt::RightButton);
    p.window.requestFocus(p.control("按钮_COM加"));
    p.key(Qt::Key_Space);
    p.key(Qt::Key_Return);
    QCOMPARE(com->text(), "COM2");

    // A full click on COM- steps back once.
    QTest::mouseClick(p.control("按钮_COM减"), Qt::LeftButton);
    QCOMPARE(com->text(), "COM1");
    QCOMPARE(status->text(), "串口 1 启动成功！");
    // Below COM1 the number wraps to 255.
    QTest::mouseClick(p.control("按钮_COM减"), Qt::LeftButton);
    QCOMPARE(com->text(), "COM255");
    QVERIFY(p.sent().isEmpty()); // no command
}

void TestMainWindow::comDoubleClickStepsTwice_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("COM+") << "按钮_COM加"
                          << "COM3";
    QTest::newRow("COM-") << "按钮_COM减"
                          << "COM254";
}

// A double click as the window system delivers it, with the second press
// reported as the double click.
void TestMainWindow::comDoubleClickStepsTwice()
{
    QFETCH(QString, button);
    QFETCH(QString, expected);
    Panel p;
    QVERIFY(p.ready());
    QWidget *b = p.control(button.toUtf8().constData());
    // The double click goes to the window's QWindow at the button's centre in window coordinates,
    // so Qt routes it to the button as a window system's would.
    const QPoint at = b->mapTo(&p.window, b->rect().center());
    QTest::mouseDClick(p.window.windowHandle(), Qt::LeftButton, {}, at);
    // Two steps from COM1: up to COM3, or down through the wrap to COM254.
    QCOMPARE(p.control<QLabel>("标签_COM")->text(), expected);
}

void TestMainWindow::statusAfterLinkLost()
{
    Panel p;
    QVERIFY(p.ready());
    auto *status = p.control<QLabel>("标签_端口选择");
    QCOMPARE(status->text(), "串口 1 启动成功！");
    // Closing both ends of the pseudo-terminal breaks the open COM1.
    p.pty.closeMaster();
    p.pty.closeSlave();
    QTRY_COMPARE(status->text(), "串口 1 启动失败，请重新选择！");
    // The tooltip carries the serial port's failure reason, and the selected port stays COM1.
    QVERIFY(status->toolTip().contains(serialPortOf(p.window)->failureReason()));
    QCOMPARE(p.control<QLabel>("标签_COM")->text(), "COM1");
}

// Closing the window on its way out takes the focus from the field, which
// normalises and reports it while the window is half gone.
void TestMainWindow::destroyedWithFocusInField()
{
    auto p = std::make_unique<Panel>();
    QVERIFY(p->ready());
    p->window.requestFocus(p->control("编辑框_目标位置"));
    // "300" is a text that normalisation will rewrite, so destruction causes a change.
    fieldOf(p->window, Field::Channel)->setText("300");
    // Destroys the Panel: the window goes first as its last-declared member, then the
    // pseudo-terminal and the directory; the test passes if this does not crash.
    p.reset();
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
