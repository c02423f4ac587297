#pragma once

#include "serial/networkaddress.h"
#include "serial/serialbackend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>

namespace blinds {

// A bus behind a serial-to-network gateway, through a TCP connection: the
// bytes as they are (tcp://), or inside Telnet with the COM port control
// option (rfc2217://), which sets the gateway's line to 9600 8N1 itself.
//
// The device text is the address. In the background the connect runs from
// the event loop and its end is reported to the listener; otherwise open()
// waits for it, at most SerialPort::ConnectTimeoutMs.
class NetworkBackend final : public SerialBackend
{
public:
    explicit NetworkBackend(Listener &listener);
    ~NetworkBackend() override;

    OpenResult open(const QString &device) override;
    void close() override;
    bool isOpen() const override;
    bool isConnecting() const override { return isOpen() && !m_up; }
    bool writeByte(quint8 byte) override;
    void readWaiting() override;

    // A connection that the gateway ends sooner than this after it came up,
    // after a line of text and nothing from the bus, was turned away, as a
    // gateway that takes one client at a time does (it says why, then closes).
    static constexpr int TurnedAwayMs = 1000;

private:
    enum class TelnetState
    {
        Data,
        Command,
        Option,
        Sub,
        SubCommand,
    };

    void onConnected();
    void onReadyRead();
    void onSocketError(QAbstractSocket::SocketError error);
    void onConnectTimeout();
    void setKeepAlive();
    void linkUp();
    // Splits what came in into data and Telnet commands.
    void takeBytes(const QByteArray &bytes);
    void deliver(const QByteArray &data);
    void takeOption(quint8 verb, quint8 option);
    void takeSubnegotiation();
    void sendCommand(quint8 verb, quint8 option);
    void sendLineSettings();
    // Ends the link: a connect that failed or a connection that was lost.
    void failWith(SerialPort::Failure code, const QString &systemText);
    // Waits for the connect, and for the gateway's yes to the COM port
    // option, when there is no event loop to wait in.
    OpenResult waitUntilUp();
    // Waits at most ms for bytes to read, without taking the wait's
    // time-out for a lost connection.
    void waitForBytes(int ms);
    static QString noComPortText();

    QTcpSocket m_socket;
    QTimer m_connectTimer;
    NetworkAddress m_address;
    bool m_up = false;
    bool m_heardFromTheBus = false;
    bool m_heardText = false;
    bool m_failed = false;
    bool m_waiting = false;
    SerialPort::Failure m_failure = SerialPort::Failure::None;
    QString m_failureText;
    QElapsedTimer m_upClock;
    QByteArray m_data;
    TelnetState m_telnet = TelnetState::Data;
    quint8 m_verb = 0;
    QByteArray m_sub;
    // Options this end has offered (WILL) or asked the gateway for (DO), so
    // that a reply is answered once and never starts a loop.
    QByteArray m_offered;
    QByteArray m_asked;
    bool m_comPortAgreed = false;
};

} // namespace blinds
