#include "apps/panel/lifecycle.h"

#include "panel/mainwindow.h"
#include "panel/traycontroller.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <new>

namespace blinds {

Lifecycle::Lifecycle(QObject *parent) : QObject(parent) {}

Lifecycle::~Lifecycle()
{
    // Ends without a save when the program never got as far as closing.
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
    return true;
}

void Lifecycle::onCreated()
{
    m_window->onCreated();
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
