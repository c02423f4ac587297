#include "panel/mainwindow.h"

#include "panel/fieldedit.h"
#include "panel/fieldrules.h"
#include "panel/virtualkeys.h"
#include "protocol/commandfields.h"
#include "protocol/conversions.h"
#include "ui_mainwindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QShortcut>
#include <QWindow>

#include <cmath>
#include <string_view>

namespace blinds {

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent), m_ui(new Ui::MainWindow)
{
    m_ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // A font of its own, by pixel height, which the form file cannot express.
    QFont statusFont = font();
    statusFont.setPixelSize(12);
    statusFont.setWeight(QFont::Normal);
    m_ui->标签_端口选择->setFont(statusFont);

    m_ui->编辑框_目标地址->setCharacterFilter(&filterAddressChar);
    connect(m_ui->编辑框_目标位置, &FieldEdit::lostFocus, this, &MainWindow::onChannelLostFocus);

    m_serialPort.setObjectName(QStringLiteral("串口"));
    m_receiver.setObjectName(QStringLiteral("replyReceiver"));
    m_ports.setObjectName(QStringLiteral("portSelection"));
    connect(&m_serialPort, &SerialPort::byteReceived, this,
            [this](int value) { m_receiver.receiveByte(static_cast<quint8>(value)); });
    connect(&m_receiver, &ReplyReceiver::replyAccepted, this, &MainWindow::showReply);

    m_silenceTimer.setObjectName(QStringLiteral("时钟1"));
    m_flashTimer.setObjectName(QStringLiteral("时钟_闪烁定时"));
    connect(&m_silenceTimer, &PeriodTimer::tick, &m_receiver, &ReplyReceiver::onSilenceTick);
    connect(&m_flashTimer, &PeriodTimer::tick, this, &MainWindow::onFlashTick);
    m_silenceTimer.setPeriod(500);

    connect(&m_ports, &PortSelection::portCaptionChanged, m_ui->标签_COM, &QLabel::setText);
    connect(&m_ports, &PortSelection::statusChanged, this,
            [this](const QString &caption, const QString &toolTip) {
                m_ui->标签_端口选择->setText(caption);
                m_ui->标签_端口选择->setToolTip(toolTip);
            });

    connectCommands();

    m_shortcutButtons = {m_ui->按钮_开,         m_ui->按钮_停,       m_ui->按钮_关,
                         m_ui->按钮_全速开,     m_ui->按钮_全速关,   m_ui->按钮_比例控制,
                         m_ui->按钮_读当前位置, m_ui->按钮_通读地址, m_ui->按钮_COM减,
                         m_ui->按钮_COM加};
    m_buttons = m_shortcutButtons;
    m_buttons << m_ui->按钮1;
    for (QPushButton *button : std::as_const(m_buttons))
        button->installEventFilter(this);

    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &MainWindow::closeRequested);
}

MainWindow::~MainWindow()
{
    // The base class hides the window and moves the focus as it takes the
    // controls down, after the members here are gone: nothing may call back.
    for (QPushButton *button : std::as_const(m_buttons))
        button->removeEventFilter(this);
    m_ui->编辑框_目标位置->disconnect(this);
}

void MainWindow::connectCommands()
{
    const std::pair<QPushButton *, CommandCode> commands[] = {
        {m_ui->按钮_开, CommandCode::Open},
        {m_ui->按钮_停, CommandCode::Stop},
        {m_ui->按钮_关, CommandCode::Close},
        {m_ui->按钮_全速开, CommandCode::AngleOpen},
        {m_ui->按钮_比例控制, CommandCode::Proportional},
        {m_ui->按钮_读当前位置, CommandCode::ReadPosition},
        {m_ui->按钮_全速关, CommandCode::AngleClose},
        {m_ui->按钮_通读地址, CommandCode::ReadAddress},
        {m_ui->按钮1, CommandCode::Pair},
    };
    for (const auto &[button, code] : commands) {
        connect(button, &QPushButton::clicked, this, [this, code = code] { issueCommand(code); });
    }
}

void MainWindow::onCreated()
{
    m_receiver.resetPosition();
    m_ports.restorePort();
    // The read-address button is disabled for good, so this request does
    // nothing; the first activation puts the focus on the open button.
    requestFocus(m_ui->按钮_通读地址);
}

void MainWindow::onWillBeDestroyed()
{
    m_ports.savePort();
}

void MainWindow::handleWaitingInput()
{
    processPendingEvents();
    m_serialPort.deliverWaitingBytes();
}

void MainWindow::issueCommand(CommandCode code)
{
    m_receiver.resetPosition();
    sendCommand(code, channelFromText(m_ui->编辑框_目标位置->text()), isBroadcast(code));
}

void MainWindow::sendCommand(CommandCode code, qint32 channel, bool broadcast)
{
    FieldEdit *address = m_ui->编辑框_目标地址;
    if (!broadcast) {
        for (const QString &text : addressFillSteps(address->text()))
            address->setText(text);
    }
    const CommandFrame frame =
        buildCommandFrame(code, channel, broadcast, address->text(), m_ui->编辑框_实际位置->text());
    sendBytes(m_serialPort, frame);
}

// Steps 5 to 12 of showing a reply; the receiver starts counting at byte 1
// again once this has returned.
void MainWindow::showReply(const ReplyFrame &frame)
{
    const Reply reply = replyOf(frame);
    // The fields are written before any queued event may run, so what is
    // shown is always the frame whose checksum matched.
    m_ui->编辑框_实际位置->setText(QString::number(reply.data));
    m_ui->编辑框_目标地址->setText(addressToText(reply.address));
    m_ui->编辑框_通读地址->setText(m_ui->编辑框_目标地址->text());
    processPendingEvents();
    // Setting the period the flash already runs with leaves it alone: a
    // second reply does not prolong the green.
    m_flashTimer.setPeriod(FlashMilliseconds);
    setFlashColour(FlashGreen);
    processPendingEvents();
}

void MainWindow::onFlashTick()
{
    m_flashTimer.setPeriod(0);
    setFlashColour(DefaultColour);
    processPendingEvents();
}

void MainWindow::setFlashColour(quint32 bgr)
{
    for (FieldEdit *field : {m_ui->编辑框_通读地址, m_ui->编辑框_目标地址, m_ui->编辑框_实际位置})
        field->setBackgroundColour(bgr);
}

void MainWindow::processPendingEvents()
{
    ++m_nestingDepth;
    QCoreApplication::processEvents();
    if (--m_nestingDepth == 0)
        emit nestingEnded();
}

QMenu *MainWindow::trayMenu() const
{
    return m_ui->TrayMenu;
}

void MainWindow::requestFocus(QWidget *control)
{
    if (!control || !control->isEnabled())
        return;
    // While the window is inactive or hidden this only marks the control as
    // the window's focus, which it gets when the window comes back.
    control->setFocus(Qt::OtherFocusReason);
}

void MainWindow::onShortcutKeyReleased(int keyCode, int modifierState)
{
    Q_UNUSED(modifierState);
    const char text = static_cast<char>(keyCode & 0xFF);
    auto give = [this](CommandCode code, QPushButton *button) {
        issueCommand(code);
        requestFocus(button);
    };
    if (std::string_view("zZcC").find(text) != std::string_view::npos)
        give(CommandCode::Open, m_ui->按钮_开);

    const struct
    {
        std::string_view texts;
        CommandCode code;
        QPushButton *button;
    } groups[] = {
        {"vVxXnN", CommandCode::Stop, m_ui->按钮_停},
        {"mMbB", CommandCode::Close, m_ui->按钮_关},
        {"aA", CommandCode::ReadAddress, m_ui->按钮_通读地址},
        {"sS", CommandCode::Proportional, m_ui->按钮_比例控制},
        {"dD", CommandCode::ReadPosition, m_ui->按钮_读当前位置},
        {"fF", CommandCode::AngleOpen, m_ui->按钮_全速开},
        {"gG", CommandCode::AngleClose, m_ui->按钮_全速关},
    };
    for (const auto &group : groups) {
        if (group.texts.find(text) != std::string_view::npos) {
            give(group.code, group.button);
            return;
        }
    }
}

void MainWindow::onChannelLostFocus()
{
    FieldEdit *channel = m_ui->编辑框_目标位置;
    const double x = textToNumber(channel->text());
    if (x - 255 > 1e-7)
        channel->setText(QStringLiteral("255"));
    const double y = textToNumber(channel->text());
    if (std::abs(y) <= 1e-7)
        channel->setText(QStringLiteral("0"));
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(watched);
    if (!button || !m_buttons.contains(button))
        return QMainWindow::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        // Arrow keys would move the focus between buttons; only Tab does here.
        const int key = static_cast<QKeyEvent *>(event)->key();
        return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
               key == Qt::Key_Down;
    }
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        // A held key repeats as release-press pairs; only the last release counts.
        if (!key->isAutoRepeat() && m_shortcutButtons.contains(button))
            onShortcutKeyReleased(virtualKeyCode(*key), modifierState(key->modifiers()));
        return false;
    }
    case QEvent::MouseButtonPress:
    // The second press of a double click arrives as the double click alone.
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            if (button == m_ui->按钮_COM加)
                m_ports.stepPortUp();
            else if (button == m_ui->按钮_COM减)
                m_ports.stepPortDown();
        }
        return false;
    default:
        return false;
    }
}

bool MainWindow::event(QEvent *event)
{
    const bool result = QMainWindow::event(event);
    if (event->type() == QEvent::WindowActivate)
        restoreFocus();
    return result;
}

// The window's focus widget outlives deactivation and hiding; Qt alone would
// give it back, but at the first activation it would pick the first control
// of its focus chain, whatever that is.
void MainWindow::restoreFocus()
{
    QWidget *target = focusWidget();
    if (!target || target == this || !target->isEnabled() || !target->isVisible())
        target = m_ui->按钮_开;
    target->setFocus(Qt::ActiveWindowFocusReason);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    event->ignore();
    emit closeRequested();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    fitOuterSize();
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    fitOuterSize();
}

// The form's size is the outer size, frame and title bar included; the frame
// is only known once a window manager has framed the window. Shown again from
// the tray, the window reads no frame until the window manager has framed it
// anew, and at an unchanged place no move follows to fit it again: the size
// fitted to the frame it had stays meanwhile.
void MainWindow::fitOuterSize()
{
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    if (frame.isNull() && m_framed)
        return;
    m_framed = m_framed || !frame.isNull();
    const QSize client(OuterWidth - frame.left() - frame.right(),
                       OuterHeight - frame.top() - frame.bottom());
    if (minimumSize() != client || maximumSize() != client)
        setFixedSize(client);
}

} // namespace blinds
