#include "panel/traycontroller.h"

#include "protocol/conversions.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace blinds {

QAction *trayMenuItem(const QMenu &menu, QStringView name)
{
    const QList<QAction *> items = menu.actions();
    const auto it = std::find_if(items.cbegin(), items.cend(), [name](const QAction *item) {
        return item->objectName() == name;
    });
    return it == items.cend() ? nullptr : *it;
}

QByteArray trayIconIco()
{
    QFile file(QStringLiteral(":/panel/trayicon.ico"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void centreOnScreen(QWidget &window, QSize atLeast)
{
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = window.frameGeometry().size().expandedTo(atLeast);
    const QPoint topLeft(area.x() + (area.width() - outer.width()) / 2,
                         area.y() + (area.height() - outer.height()) / 2);
    if (window.frameGeometry().topLeft() != topLeft)
        window.move(topLeft);
}

QString cutTooltip(const QString &tooltip, int maxBytes)
{
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < tooltip.size();) {
        const qsizetype length = tooltip.at(i).isHighSurrogate() && i + 1 < tooltip.size() ? 2 : 1;
        const QString character = tooltip.mid(i, length);
        const int size = int(toGbk(character).size());
        if (bytes + size > maxBytes)
            break;
        cut += character;
        bytes += size;
        i += length;
    }
    return cut;
}

namespace {

// Qt reports the second press of a double click only as the double click,
// and the tray icon passes a right double click by: of two right clicks in
// quick succession the second would open no menu.
class RightDoubleClickFilter : public QObject
{
public:
    RightDoubleClickFilter(std::function<void()> onClick, QObject *parent)
        : QObject(parent), m_onClick(std::move(onClick))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick ||
            static_cast<QMouseEvent *>(event)->button() != Qt::RightButton ||
            watched->objectName() != QLatin1String("QSystemTrayIconSys"))
            return false;
        m_onClick();
        return true;
    }

private:
    std::function<void()> m_onClick;
};

} // namespace

TrayController::TrayController(QWidget &window, QMenu &menu, QObject *parent)
    : QObject(parent), m_window(window), m_menu(menu),
      m_trayAvailable([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
      m_menuNativeBefore(menu.platformMenu() != nullptr)
{
    m_window.installEventFilter(this);
    watchNativeWindow();
    m_placeHold.setSingleShot(true);
    m_placeHold.setInterval(PlaceHoldMs);
    connect(&m_placeHold, &QTimer::timeout, this, [this] { m_holdingPlace = false; });
    // The items act once the menu has closed, as ordinary events.
    if (QAction *show = trayMenuItem(m_menu, ShowWindowItem))
        connect(show, &QAction::triggered, this, &TrayController::showWindow, Qt::QueuedConnection);
    if (QAction *minimise = trayMenuItem(m_menu, MinimiseItem))
        connect(minimise, &QAction::triggered, this, &TrayController::minimiseToTray,
                Qt::QueuedConnection);
}

TrayController::~TrayController()
{
    m_window.removeEventFilter(this);
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
    removeTrayIcon();
}

void TrayController::installTrayIcon(const QByteArray &imageBytes, const QString &tooltip)
{
    QPixmap image;
    if (!image.loadFromData(imageBytes, "ICO")) {
        removeTrayIcon();
        return;
    }
    if (!m_icon) {
        m_icon = new QSystemTrayIcon(this);
        connect(m_icon, &QSystemTrayIcon::activated, this,
                [this](QSystemTrayIcon::ActivationReason reason) {
                    switch (reason) {
                    case QSystemTrayIcon::Trigger:
                        onTrayEvent(LeftButtonUp);
                        break;
                    case QSystemTrayIcon::DoubleClick:
                        // The second click of a double click is reported only
                        // as the double click; it toggles like any other.
                        onTrayEvent(LeftButtonUp);
                        onTrayEvent(LeftDoubleClick);
                        break;
                    case QSystemTrayIcon::Context:
                        // A host's ContextMenu call waits for its answer:
                        // the menu, with a loop of its own, pops up after it.
                        if (m_menuExported)
                            QMetaObject::invokeMethod(this, &TrayController::onHostContextMenu,
                                                      Qt::QueuedConnection);
                        else
                            onTrayEvent(RightButtonUp);
                        break;
                    default:
                        break;
                    }
                });
        new RightDoubleClickFilter([this] { onTrayEvent(RightButtonUp); }, m_icon);
        exportMenu();
    }
    m_icon->setIcon(QIcon(image));
    m_icon->setToolTip(cutTooltip(tooltip, TooltipMaxBytes));
    m_icon->show();
}

// Where the tray host speaks D-Bus, Qt gives it the icon's context menu, and
// the host draws the items itself and has them triggered here; an icon with
// no context menu offers the host nothing to draw. Qt's own XEmbed icon would
// pop that menu up by itself at the button press, ahead of ours: there the
// icon keeps none. Qt makes a menu native only for a tray that exports it.
void TrayController::exportMenu()
{
    m_icon->setContextMenu(&m_menu);
    m_menuExported = !m_menuNativeBefore && m_menu.platformMenu() != nullptr;
    if (!m_menuExported)
        m_icon->setContextMenu(nullptr);
}

void TrayController::onHostContextMenu()
{
    // A second request while the menu is open leaves it as it is.
    if (!m_popupOpen)
        onTrayEvent(RightButtonUp);
}

void TrayController::removeTrayIcon()
{
    if (!m_icon)
        return;
    m_icon->hide();
    delete m_icon;
}

bool TrayController::hasTrayIcon() const
{
    return m_icon && m_icon->isVisible();
}

bool TrayController::trayUsable() const
{
    return hasTrayIcon() && m_trayAvailable && m_trayAvailable();
}

bool TrayController::visible() const
{
    return m_window.isVisible();
}

void TrayController::setVisible(bool visible)
{
    if (visible != m_window.isVisible())
        m_mapped = false;
    m_window.setVisible(visible);
}

WindowPosition TrayController::position() const
{
    // A window in the tray is minimised, whatever the window system reported
    // last: its reports about a withdrawn window trail behind and can say
    // anything.
    if (m_inTray && !m_window.isVisible())
        return WindowPosition::Minimised;
    const Qt::WindowStates state = m_window.windowState();
    if (state & Qt::WindowMinimized)
        return WindowPosition::Minimised;
    if (state & Qt::WindowMaximized)
        return WindowPosition::Maximised;
    return WindowPosition::Normal;
}

void TrayController::setPosition(WindowPosition position)
{
    if (!m_window.isVisible())
        return;
    const Qt::WindowStates state = m_window.windowState();
    switch (position) {
    case WindowPosition::Normal:
        m_window.setWindowState(state & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        m_window.raise();
        m_window.activateWindow();
        break;
    case WindowPosition::Centred:
        m_window.setWindowState(state & ~(Qt::WindowMinimized | Qt::WindowMaximized));
        centreOnScreen(m_window);
        break;
    case WindowPosition::Minimised:
        m_window.setWindowState(state | Qt::WindowMinimized);
        break;
    case WindowPosition::Maximised:
        m_window.setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowMaximized);
        break;
    }
}

void TrayController::onTrayEvent(int code)
{
    switch (code) {
    case RightButtonUp:
        popupTrayMenu();
        break;
    case LeftButtonUp:
        toggleWindow();
        break;
    default:
        break;
    }
}

void TrayController::toggleWindow()
{
    if (position() != WindowPosition::Normal)
        showWindow();
    else
        minimise();
}

void TrayController::showWindow()
{
    if (!m_window.isVisible()) {
        // The window is mapped in the normal state straight away. Mapped
        // minimised and then restored, it would need two trips through the
        // window manager, and the report of the first could arrive after the
        // second and hide the window again.
        if (m_window.windowState() & Qt::WindowMinimized)
            m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
        m_inTray = false;
        m_mapped = false;
        if (m_placeKnown) {
            if (m_window.geometry().topLeft() != m_place)
                m_window.setGeometry(QRect(m_place, m_window.size()));
            m_holdingPlace = true;
        }
        m_window.show();
    }
    setPosition(WindowPosition::Normal);
}

void TrayController::minimiseToTray()
{
    if (m_window.isVisible())
        minimise();
}

// With a notification area a shown window is hidden into it at once. Asking
// the window manager to minimise it first would leave a minimise request and
// a withdrawal racing each other, and the minimised state would stick to the
// hidden window until its next mapping.
void TrayController::minimise()
{
    if (trayUsable())
        hideIntoTray();
    else
        setPosition(WindowPosition::Minimised);
}

void TrayController::hideIntoTray()
{
    // Taken while the window system still has the window where it shows it.
    if (m_mapped && m_window.isVisible()) {
        m_place = m_window.geometry().topLeft();
        m_placeKnown = true;
    }
    m_holdingPlace = false;
    m_placeHold.stop();
    m_inTray = true;
    m_mapped = false;
    m_window.hide();
}

// The window was minimised by other means (the title bar's minimise box, the
// window manager's own menu or keys). A report that arrives before the window
// system has mapped the window since it was last shown belongs to an earlier
// mapping: acting on it would hide a window that has just come back.
void TrayController::onSizeChanged()
{
    if (!m_window.isVisible() || !m_mapped)
        return;
    if (position() == WindowPosition::Minimised && trayUsable())
        hideIntoTray();
}

// A window that comes back from the tray is mapped anew and framed again by
// the window manager. Under openbox, with a D-Bus tray host whose calls come
// quickly one after the other, the window was seen to settle at the screen's
// top-left corner instead of where it had been: it is put back for a moment
// after it has been mapped. A move by the user later is left alone.
void TrayController::keepPlace()
{
    if (m_holdingPlace && m_window.isVisible() && m_window.geometry().topLeft() != m_place)
        m_window.setGeometry(QRect(m_place, m_window.size()));
}

void TrayController::onFirstActivated()
{
    setPosition(WindowPosition::Normal);
}

void TrayController::popupTrayMenu()
{
    if (m_window.isVisible())
        m_window.activateWindow();
    const QPoint cursor = QCursor::pos();
    const QSize size = m_menu.sizeHint();
    // Top-right corner 5 pixels left of and above the cursor.
    const QPoint topLeft(cursor.x() - 5 - size.width(), cursor.y() - 5);
    m_popupOpen = true;
    m_popupDismissed = false;
    // Qt closes every popup when the program loses the activation. Hiding the
    // window gives it up, but only a moment later (the window system may yet
    // hand the focus to another window of ours): a menu popped up in that
    // moment would close at once. With the window hidden nothing else can
    // take the activation from a menu that is open, so it pops up again.
    bool deactivated = false;
    const QMetaObject::Connection watch =
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                [&deactivated](Qt::ApplicationState state) {
                    deactivated = deactivated || state != Qt::ApplicationActive;
                });
    QAction *chosen = m_menu.exec(topLeft);
    if (!chosen && deactivated && !m_popupDismissed && !m_window.isVisible())
        m_menu.exec(topLeft);
    disconnect(watch);
    m_popupOpen = false;
    emit popupClosed();
}

void TrayController::dismissPopup()
{
    if (!m_popupOpen)
        return;
    m_popupDismissed = true;
    m_menu.hide();
}

void TrayController::watchNativeWindow()
{
    QWindow *native = m_window.windowHandle();
    if (native == m_nativeWindow)
        return;
    if (m_nativeWindow)
        m_nativeWindow->removeEventFilter(this);
    m_nativeWindow = native;
    if (native)
        native->installEventFilter(this);
}

bool TrayController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window) {
        switch (event->type()) {
        case QEvent::Show:
            watchNativeWindow();
            break;
        case QEvent::WindowStateChange:
            // Hidden from the event loop rather than from inside the state
            // change, which the platform is still delivering.
            QMetaObject::invokeMethod(this, &TrayController::onSizeChanged, Qt::QueuedConnection);
            break;
        case QEvent::Move:
            if (m_holdingPlace && m_window.isVisible() && m_window.geometry().topLeft() != m_place)
                QMetaObject::invokeMethod(this, &TrayController::keepPlace, Qt::QueuedConnection);
            break;
        case QEvent::WindowActivate:
            if (!m_activatedOnce) {
                m_activatedOnce = true;
                onFirstActivated();
            }
            break;
        default:
            break;
        }
    } else if (watched == m_nativeWindow && event->type() == QEvent::Expose) {
        if (m_window.isVisible() && m_nativeWindow->isExposed()) {
            if (!m_mapped && m_holdingPlace)
                m_placeHold.start();
            m_mapped = true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace blinds
