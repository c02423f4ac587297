#pragma once

#include "panel/mainwindow.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWindow>

namespace blinds {

class TrayController;

// The life of the program is the life of its one window: start-up builds it,
// restores the port, shows it and, once it has been painted, installs the tray
// icon; every way of ending it goes through closeProgram, which saves the port
// once and destroys the window.
class Lifecycle : public QObject
{
    Q_OBJECT
public:
    explicit Lifecycle(QObject *parent = nullptr);
    ~Lifecycle() override;

    // Builds the window, restores the port and shows the window centred; false
    // when it could not be built. The tray icon follows from the event loop
    // once the window has been painted.
    bool start();
    void closeProgram();

    MainWindow *window() const { return m_window; }
    TrayController *tray() const { return m_tray; }

    static constexpr const char *TrayTooltip = "电机增量控制程序";

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The window is about to go: its controls still hold what they show.
    void windowWillBeDestroyed();
    // The window is gone and the port saved; the event loop has been asked to end.
    void closed();

private:
    void onCreated();
    void awaitFirstPaint();
    void stopAwaitingFirstPaint();
    void trayIconDue();
    void installTrayIcon();
    void onWillBeDestroyed();
    bool handlingUnderWay() const;
    void onHandlingReturned();
    void retryClose();

    QPointer<MainWindow> m_window;
    TrayController *m_tray = nullptr;
    QPointer<QWindow> m_nativeWindow;
    QTimer m_trayIconLatest;
    bool m_trayIconDue = false;
    bool m_closing = false;
    bool m_closePending = false;
    bool m_retryPosted = false;
};

} // namespace blinds
