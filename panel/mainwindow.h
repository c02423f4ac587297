#pragma once

#include "panel/periodtimer.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"
#include "serial/portselection.h"
#include "serial/serialport.h"

#include <QMainWindow>

#include <memory>

class QMenu;
class QPushButton;

namespace Ui {
class MainWindow;
}

namespace blinds {

// The green of a reply's fields while it is shown, as 0x00BBGGRR.
constexpr quint32 FlashGreen = 0x0000FF00;

// The operator's whole panel. Its controls, texts, places and colours are
// fixed in mainwindow.ui; this class gives them their behaviour: the command
// buttons and letter keys, the field rules, the focus order and memory, the
// replies shown with their green flash, and the port selection.
//
// Its members carry the names the rest of the program knows them by: the
// serial port 串口, the silence timer 时钟1 and the flash timer 时钟_闪烁定时.
// It never closes itself: a close box, Alt+F4 or Esc only raise
// closeRequested.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int OuterWidth = 622;
    static constexpr int OuterHeight = 432;
    static constexpr int FlashMilliseconds = 500;

    // Builds everything and starts `时钟1`; opens no port and reads no file.
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // Once the window is built: the reply count starts at byte 1, the port
    // that the port file names is started and shown, and the focus is asked
    // for the read-address button, which is disabled, so it stays put.
    void onCreated();
    // Before the window goes: the port is saved in the port file.
    void onWillBeDestroyed();
    // The last look before closing: what is queued is handled, and so are the
    // bytes still waiting in the serial driver; bytes that keep coming
    // meanwhile are dropped.
    void handleWaitingInput();

    // Lets the queued events run, nested in the handler that calls it.
    void processPendingEvents();
    // How many processPendingEvents calls are running, one inside another.
    int nestingDepth() const { return m_nestingDepth; }

    // "托盘右键" with its four items, also the menu bar's only menu.
    QMenu *trayMenu() const;
    // Moves the keyboard focus to control; does nothing for a disabled one.
    void requestFocus(QWidget *control);

    // The handler behind every command button and letter key: the reply
    // count starts afresh, and the frame of the fields' texts goes out.
    void issueCommand(CommandCode code);
    // Fills a short address up in its field, one zero at a time, so that the
    // operator sees the address that is used, and sends the frame.
    void sendCommand(CommandCode code, qint32 channel, bool broadcast);
    // The letter keys, on the release of a key while one of the ten
    // key-handling buttons has the focus. keyCode is a Windows virtual-key
    // code; the modifiers make no difference.
    void onShortcutKeyReleased(int keyCode, int modifierState);
    // The channel field once it has lost the focus: above 255 becomes 255,
    // and zero shows as "0".
    void onChannelLostFocus();

signals:
    void closeRequested();
    // The outermost processPendingEvents has returned. The handler that
    // called it is still running.
    void nestingEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void connectCommands();
    void showReply(const ReplyFrame &frame);
    void onFlashTick();
    void setFlashColour(quint32 bgr);
    void fitOuterSize();
    void restoreFocus();

    std::unique_ptr<Ui::MainWindow> m_ui;
    SerialPort m_serialPort{this};
    ReplyReceiver m_receiver{this};
    PortSelection m_ports{m_serialPort, this};
    PeriodTimer m_silenceTimer{this};
    PeriodTimer m_flashTimer{this};
    QList<QPushButton *> m_shortcutButtons;
    QList<QPushButton *> m_buttons;
    int m_nestingDepth = 0;
    // A window manager has framed the window at least once.
    bool m_framed = false;
};

} // namespace blinds
