#include "apps/panel/lifecycle.h"
#include "panel/fieldedit.h"
#include "panel/mainwindow.h"
#include "panel/traycontroller.h"
#include "process/terminationsignals.h"
#include "tests/support/panelaccess.h"
#include "tests/support/pseudoterminal.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <functional>

using namespace blinds;

namespace {

// A started program whose COM1 is a pseudo-terminal and whose port file lives
// in a folder of the test's own.
struct Started
{
    QTemporaryDir dir;
    Pty pty;
    QString previousDir = QDir::currentPath();
    Lifecycle lifecycle;

    Started()
    {
        QDir::setCurrent(dir.path());
        QFile::link(pty.slaveName(), dir.filePath(QStringLiteral("COM1")));
        if (!lifecycle.start())
            return;
        MainWindow *w = lifecycle.window();
        serialPortOf(w)->setPortsDirectory(dir.path());
        portsOf(w)->startSelectedPort();
    }
    ~Started() { QDir::setCurrent(previousDir); }

    // How a close is asked for: queued, as Esc, the close box and the exit
    // items ask; or straight from a termination signal.
    std::function<void()> closeAsker(const QString &how)
    {
        if (how == "signal") {
            termination = std::make_unique<TerminationSignals>();
            QObject::connect(termination.get(), &TerminationSignals::received, &lifecycle,
                             &Lifecycle::closeProgram);
            return [] { ::raise(SIGTERM); };
        }
        return [this] {
            QMetaObject::invokeMethod(&lifecycle, &Lifecycle::closeProgram, Qt::QueuedConnection);
        };
    }
    std::unique_ptr<TerminationSignals> termination;

    QByteArray portFile() const
    {
        QFile f(dir.filePath(QStringLiteral("端口列表.TXT")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

} // namespace

class TestLifecycle : public QObject
{
    Q_OBJECT
private slots:
    void startShowsWindowWithIcon();
    void trayIconAfterFirstPaint();
    void trayIconForWindowNotPainted_data();
    void trayIconForWindowNotPainted();
    void closedBeforeFirstPaint();
    void closeOnceWhateverAsksTwice();
    void replyInFlightIsShownBeforeClose();
    void exitItemsClose_data();
    void exitItemsClose();
    void closeAskedWhileReplyShown_data();
    void closeAskedWhileReplyShown();
    void closeAskedWhileTrayMenuOpen_data();
    void closeAskedWhileTrayMenuOpen();
    void closeEndsWhileBytesKeepComing();
};

void TestLifecycle::startShowsWindowWithIcon()
{
    Started s;
    MainWindow *w = s.lifecycle.window();
    QVERIFY(w);
    QVERIFY(w->isVisible());
    QCOMPARE(s.portFile(), QByteArray()); // created empty by the start
    QVERIFY(serialPortOf(w)->isOpen());
    QCOMPARE(receiverOf(w)->position(), 1);
    QTRY_VERIFY(s.lifecycle.tray()->hasTrayIcon());
    QCOMPARE(s.lifecycle.tray()->findChild<QSystemTrayIcon *>()->toolTip(),
             QStringLiteral("电机增量控制程序"));
}

namespace {

// Notes, at the first paint of a widget, whether a condition held then.
class AtFirstPaint : public QObject
{
public:
    AtFirstPaint(QWidget *painted, std::function<bool()> condition)
        : m_condition(std::move(condition))
    {
        painted->installEventFilter(this);
    }
    bool painted = false;
    bool held = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !painted) {
            painted = true;
            held = m_condition();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> m_condition;
};

} // namespace

// Setting the tray icon up would hold the window's first paint back; the
// icon comes right after it instead.
void TestLifecycle::trayIconAfterFirstPaint()
{
    Started s;
    TrayController *tray = s.lifecycle.tray();
    AtFirstPaint watch(s.lifecycle.window()->centralWidget(),
                       [tray] { return tray->findChild<QSystemTrayIcon *>() != nullptr; });
    QTRY_VERIFY(tray->hasTrayIcon());
    QVERIFY(watch.painted);
    QVERIFY(!watch.held);
}

void TestLifecycle::trayIconForWindowNotPainted_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("hidden") << "hidden";
    QTest::newRow("minimised") << "minimised";
}

// A window that is not painted soon, as one that the window manager maps
// minimised, still gets its icon, from which it can be brought back.
void TestLifecycle::trayIconForWindowNotPainted()
{
    QFETCH(QString, how);
    Started s;
    MainWindow *w = s.lifecycle.window();
    if (how == "hidden")
        w->hide();
    else
        w->showMinimized();
    QTRY_VERIFY(s.lifecycle.tray()->hasTrayIcon());
}

// Closing before the window was ever painted leaves no icon behind.
void TestLifecycle::closedBeforeFirstPaint()
{
    Started s;
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);
    s.lifecycle.closeProgram();
    QCOMPARE(closed.count(), 1);
    QCoreApplication::processEvents();
    QVERIFY(!s.lifecycle.tray());
    QCOMPARE(s.portFile(), QByteArray("1"));
}

void TestLifecycle::closeOnceWhateverAsksTwice()
{
    Started s;
    QSignalSpy willGo(&s.lifecycle, &Lifecycle::windowWillBeDestroyed);
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);
    QPointer<MainWindow> window = s.lifecycle.window();
    // A second request queued while the first is handling pending events.
    emit window->closeRequested();
    s.lifecycle.closeProgram();
    s.lifecycle.closeProgram();
    QCoreApplication::processEvents();
    QVERIFY(window.isNull());
    QCOMPARE(willGo.count(), 1);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(s.portFile(), QByteArray("1"));
}

void TestLifecycle::replyInFlightIsShownBeforeClose()
{
    Started s;
    MainWindow *w = s.lifecycle.window();
    QString shown;
    connect(&s.lifecycle, &Lifecycle::windowWillBeDestroyed, this, [&] {
        shown = fieldOf(w, Field::Address)->text() + "/" + fieldOf(w, Field::SendCount)->text();
    });
    // The reply has reached the driver, no event has run for it yet.
    QVERIFY(s.pty.write(QByteArray::fromHex("0A0B0C000526")));
    s.lifecycle.closeProgram();
    QCOMPARE(shown, QStringLiteral("0C0B0A/5"));
}

void TestLifecycle::exitItemsClose_data()
{
    QTest::addColumn<int>("item");
    QTest::newRow("退出程序") << 0;
    QTest::newRow("退出") << 3;
}

void TestLifecycle::exitItemsClose()
{
    QFETCH(int, item);
    Started s;
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);
    QAction *action = s.lifecycle.window()->trayMenu()->actions().at(item);
    QCOMPARE(action->text(), QString::fromUtf8(QTest::currentDataTag()));
    action->trigger();
    QVERIFY(closed.isEmpty()); // acts once the menu has closed, from the event loop
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!s.lifecycle.window());
    QCOMPARE(s.portFile(), QByteArray("1"));
}

// The two ways a close reaches the program: queued (Esc, the close box,
// the exit items) or straight from a termination signal.
static void addCloseAskers()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("queued request") << "queued";
    QTest::newRow("termination signal") << "signal";
}

void TestLifecycle::closeAskedWhileReplyShown_data()
{
    addCloseAskers();
}

// Showing a reply lets queued events run while the receiver and the serial
// port's delivery are still on the stack: a close asked for then must wait
// for them to return.
void TestLifecycle::closeAskedWhileReplyShown()
{
    QFETCH(QString, how);
    Started s;
    MainWindow *w = s.lifecycle.window();
    const auto askToClose = s.closeAsker(how);
    bool asked = false;
    // The window shows the reply from the first field it writes until its
    // handler of the receiver's report has returned, when the handlers
    // connected after it run.
    bool showing = false;
    connect(fieldOf(w, Field::SendCount), &QLineEdit::textChanged, this, [&] { showing = true; });
    connect(receiverOf(w), &ReplyReceiver::replyAccepted, this, [&] { showing = false; });
    connect(fieldOf(w, Field::Address), &QLineEdit::textChanged, this, [&] {
        if (!asked)
            askToClose();
        asked = true;
    });
    bool handlingWhenDestroyed = true;
    connect(&s.lifecycle, &Lifecycle::windowWillBeDestroyed, this,
            [&] { handlingWhenDestroyed = showing || w->nestingDepth() > 0; });
    QSignalSpy willGo(&s.lifecycle, &Lifecycle::windowWillBeDestroyed);
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);

    QVERIFY(s.pty.write(QByteArray::fromHex("0A0B0C000526")));
    QTRY_VERIFY(asked);
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!handlingWhenDestroyed);
    QCOMPARE(willGo.count(), 1);
    QCOMPARE(s.portFile(), QByteArray("1"));
}

void TestLifecycle::closeAskedWhileTrayMenuOpen_data()
{
    addCloseAskers();
}

// The popup menu runs a loop of its own inside the tray icon's handler; a
// close asked for while it is open ends the menu, then the program.
void TestLifecycle::closeAskedWhileTrayMenuOpen()
{
    QFETCH(QString, how);
    Started s;
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);
    QTimer::singleShot(0, this, s.closeAsker(how));
    s.lifecycle.tray()->onTrayEvent(RightButtonUp);
    QVERIFY(!s.lifecycle.tray()->isPopupOpen());
    QTRY_COMPARE(closed.count(), 1);
    QVERIFY(!s.lifecycle.window());
    QCOMPARE(s.portFile(), QByteArray("1"));
}

// A peer that sends whenever events run: closing hands out what had come
// and drops the rest, instead of handling replies for as long as they come.
void TestLifecycle::closeEndsWhileBytesKeepComing()
{
    Started s;
    const QByteArray replies = QByteArray::fromHex("0A0B0C000526").repeated(10);
    constexpr int MaxSends = 1000;
    int sends = 0;
    QTimer peer;
    connect(&peer, &QTimer::timeout, this, [&] {
        [[maybe_unused]] const ssize_t n =
            ::write(s.pty.masterFd(), replies.constData(), replies.size());
        if (++sends == MaxSends)
            peer.stop();
    });
    QSignalSpy closed(&s.lifecycle, &Lifecycle::closed);
    QVERIFY(s.pty.write(replies));
    peer.start(0);
    s.lifecycle.closeProgram();
    QCOMPARE(closed.count(), 1);
    QVERIFY2(sends < MaxSends / 10, qPrintable(QString::number(sends)));
    QCOMPARE(s.portFile(), QByteArray("1"));
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
