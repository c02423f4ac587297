#pragma once

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringView>
#include <QSystemTrayIcon>
#include <QTimer>

#include <functional>

class QAction;
class QMenu;
class QWidget;
class QWindow;

namespace blinds {

enum class WindowPosition
{
    Normal = 0,
    Centred = 1, // a command only; never read back
    Minimised = 2,
    Maximised = 3,
};

// Mouse activity over the tray icon, as the handlers see it.
enum TrayEvent
{
    LeftButtonUp = 1,
    LeftDoubleClick = 2,
    RightButtonUp = 3,
};

// The items of the tray menu by their object names, in the menu's order.
inline constexpr QStringView ExitProgramItem = u"菜单_退出程序"; // 退出程序
inline constexpr QStringView ShowWindowItem = u"菜单_显示窗口";  // 显示窗口
inline constexpr QStringView MinimiseItem = u"菜单_窗口最小化";  // 窗口最小化
inline constexpr QStringView ExitItem = u"菜单_退出";            // 退出

// The menu's item of that object name; nullptr when it has none.
QAction *trayMenuItem(const QMenu &menu, QStringView name);

// The tray icon's image: an ICO file of 318 bytes, one 16 x 16 image in 16
// colours with a transparency mask, from the program's resources.
QByteArray trayIconIco();

// Moves a top-level window so that its frame, taken as at least atLeast
// large (before the first show the frame is not known yet), is centred on
// its screen; a window already there is not moved.
void centreOnScreen(QWidget &window, QSize atLeast = {});

// The window's life between the desktop and the notification area: a
// minimised window hides into the tray, the icon toggles it, and the tray
// menu shows or hides it.
class TrayController : public QObject
{
    Q_OBJECT
public:
    TrayController(QWidget &window, QMenu &menu, QObject *parent = nullptr);
    ~TrayController() override;

    // Adds the icon, or replaces the image and tooltip of the one there is;
    // an image that is no icon removes it instead.
    void installTrayIcon(const QByteArray &imageBytes, const QString &tooltip);
    void removeTrayIcon();
    bool hasTrayIcon() const;
    // The tray host has the menu's items and draws them itself.
    bool menuExported() const { return m_menuExported; }

    bool visible() const;
    void setVisible(bool visible);
    WindowPosition position() const;
    void setPosition(WindowPosition position);

    void onTrayEvent(int code);
    void toggleWindow();
    void showWindow();
    void minimiseToTray();
    void onSizeChanged();
    void onFirstActivated();
    void popupTrayMenu();
    // True while the popup menu's own event loop runs.
    bool isPopupOpen() const { return m_popupOpen; }
    // Ends an open popup menu as if it had been dismissed.
    void dismissPopup();

    // Hiding on minimise is only safe where a notification area shows our
    // icon: otherwise the window could never be brought back.
    bool trayUsable() const;
    // Tests stand in for the desktop's notification area with this.
    void setTrayAvailabilityCheck(std::function<bool()> check)
    {
        m_trayAvailable = std::move(check);
    }

    static constexpr int TooltipMaxBytes = 62;

signals:
    // The popup menu has closed and its loop has returned.
    void popupClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void minimise();
    void hideIntoTray();
    void watchNativeWindow();
    void exportMenu();
    void keepPlace();
    void onHostContextMenu();

    QWidget &m_window;
    QMenu &m_menu;
    QPointer<QSystemTrayIcon> m_icon;
    QPointer<QWindow> m_nativeWindow;
    std::function<bool()> m_trayAvailable;
    bool m_activatedOnce = false;
    // Hidden by minimising: the window reads as minimised until it is shown.
    bool m_inTray = false;
    // The window system has mapped the window since it was last shown.
    bool m_mapped = false;
    bool m_popupOpen = false;
    bool m_popupDismissed = false;
    // The tray host draws the menu itself and asks for the popup over D-Bus.
    bool m_menuExported = false;
    // Made native by the desktop's global menu bar before any tray saw it.
    bool m_menuNativeBefore = false;
    // Where the window was when it went into the tray, and whether it is
    // still held there after coming back (until PlaceHoldMs after mapping).
    QPoint m_place;
    bool m_placeKnown = false;
    bool m_holdingPlace = false;
    QTimer m_placeHold;
    static constexpr int PlaceHoldMs = 1000;
};

// Cuts a tooltip to the byte limit of its GBK form, never inside a character.
QString cutTooltip(const QString &tooltip, int maxBytes);

} // namespace blinds
