#include "apps/panel/lifecycle.h"

#include "panel/mainwindow.h"
#include "panel/traycontroller.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QWindow>

#include <new>

namespace blinds {

namespace {

// How long the tray icon waits at most for the window's first paint: a window
// that the window manager maps minimised, or below others, may not be painted
// until the operator brings it up.
constexpr int TrayIconLatestMs = 1000;

} // namespace

Lifecycle::Lifecycle(QObject *parent) : QObject(parent)
{
    m_trayIconLatest.setSingleShot(true);
    m_trayIconLatest.setInterval(TrayIconLatestMs);
    connect(&m_trayIconLatest, &QTimer::timeout, this, &Lifecycle::trayIconDue);
}

Lifecycle::~Lifecycle()
{
    // Ends without a save when the program never got as far as closing.
    stopAwaitingFirstPaint();
    delete m_tray;
    delete m_window;
}

bool Lifecycle::start()
{
    try {
        m_window = new MainWindow;
    } catch (const std::bad_alloc &) {
        return false;
    }
    m_tray = new TrayController(*m_window, *m_window->trayMenu());

    // A close request arrives from inside the window's own event handling,
    // where the window cannot be destroyed; closing starts right after it.
    connect(m_window, &MainWindow::closeRequested, this, &Lifecycle::closeProgram,
            Qt::QueuedConnection);
    for (QStringView name : {ExitProgramItem, ExitItem}) {
        if (QAction *exit = trayMenuItem(*m_window->trayMenu(), name))
            connect(exit, &QAction::triggered, this, &Lifecycle::closeProgram,
                    Qt::QueuedConnection);
    }

    connect(m_window, &MainWindow::nestingEnded, this, &Lifecycle::onHandlingReturned);
    connect(m_tray, &TrayController::popupClosed, this, &Lifecycle::onHandlingReturned);

    onCreated();
    m_tray->onSizeChanged();
    centreOnScreen(*m_window, QSize(MainWindow::OuterWidth, MainWindow::OuterHeight));
    m_window->show();
    m_window->activateWindow();
    awaitFirstPaint();
    return true;
}

void Lifecycle::onCreated()
{
    m_window->onCreated();
}

// Setting the tray icon up takes a millisecond or two (the icon decoded, and
// Qt's D-Bus tray set up through its D-Bus thread) that the window need not
// wait for. It is installed from the event loop right after the window's
// first paint, which the window system's first exposure of the window brings
// about (or after TrayIconLatestMs, for a window that is not painted so soon).
void Lifecycle::awaitFirstPaint()
{
    m_nativeWindow = m_window->windowHandle();
    if (m_nativeWindow)
        m_nativeWindow->installEventFilter(this);
    m_trayIconLatest.start();
}

void Lifecycle::stopAwaitingFirstPaint()
{
    m_trayIconLatest.stop();
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
}

bool Lifecycle::eventFilter(QObject *watched, QEvent *event)
{
    // The window paints itself while it handles this event; the icon comes
    // once that is done.
    if (watched == m_nativeWindow && event->type() == QEvent::Expose && m_nativeWindow->isExposed())
        QMetaObject::invokeMethod(this, &Lifecycle::trayIconDue, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void Lifecycle::trayIconDue()
{
    if (m_trayIconDue)
        return;
    m_trayIconDue = true;
    stopAwaitingFirstPaint();
    installTrayIcon();
}

void Lifecycle::installTrayIcon()
{
    // Closing may have begun, or be over, before the window was painted.
    if (m_closing || !m_tray)
        return;
    m_tray->installTrayIcon(trayIconIco(), QString::fromUtf8(TrayTooltip));
}

void Lifecycle::onWillBeDestroyed()
{
    m_window->onWillBeDestroyed();
    emit windowWillBeDestroyed();
}

// Queued events run nested inside a handler that lets them (a reply being
// shown, the flash ending) and inside the tray menu's own loop. A close asked
// for from there, by a termination signal, the session's end or a queued
// request, would destroy the window, its serial port and the menu under the
// frames still running in them; it waits until they have returned.
bool Lifecycle::handlingUnderWay() const
{
    return m_window->nestingDepth() > 0 || (m_tray && m_tray->isPopupOpen());
}

void Lifecycle::onHandlingReturned()
{
    if (!m_closePending || m_retryPosted || m_closing)
        return;
    m_retryPosted = true;
    QMetaObject::invokeMethod(this, &Lifecycle::retryClose, Qt::QueuedConnection);
}

// Posted when the handling returned; it may still run inside the next
// nested handling, and then waits for that to return in turn.
void Lifecycle::retryClose()
{
    m_retryPosted = false;
    closeProgram();
}

void Lifecycle::closeProgram()
{
    if (m_closing || !m_window)
        return;
    if (handlingUnderWay()) {
        m_closePending = true;
        m_tray->dismissPopup();
        return;
    }
    m_closePending = false;
    m_closing = true;
    stopAwaitingFirstPaint();
    m_tray->removeTrayIcon();
    // Bytes and ticks already queued are handled while everything still
    // exists, a reply that was still in the driver included.
    m_window->handleWaitingInput();
    onWillBeDestroyed();
    delete m_tray;
    m_tray = nullptr;
    delete m_window; // the serial port closes with it
    QCoreApplication::quit();
    emit closed();
}

} // namespace blinds
