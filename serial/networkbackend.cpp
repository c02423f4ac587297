#include "serial/networkbackend.h"

#include <QDeadlineTimer>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace blinds {

namespace {

// Telnet (RFC 854) and its COM port control option (RFC 2217).
enum : quint8
{
    Se = 240,
    Sb = 250,
    Will = 251,
    Wont = 252,
    Do = 253,
    Dont = 254,
    Iac = 255,
};
enum : quint8
{
    OptionBinary = 0,
    OptionSuppressGoAhead = 3,
    OptionComPort = 44,
};
// The client's COM port commands; the gateway answers each with 100 added.
enum : quint8
{
    SetBaudRate = 1,
    SetDataSize = 2,
    SetParity = 3,
    SetStopSize = 4,
    SetControl = 5,
    PurgeData = 12,
    ServerOffset = 100,
};
constexpr quint8 ParityNone = 1;
constexpr quint8 OneStopBit = 1;
constexpr quint8 NoFlowControl = 1;
constexpr quint8 RtsOn = 11;
constexpr quint8 PurgeBoth = 3;
constexpr quint32 BaudRate = 9600;

// A gateway that was switched off or lost its network leaves the connection
// half open: nothing says it has gone until a probe goes unanswered. The
// kernel probes an idle connection after KeepAliveIdleS, every
// KeepAliveIntervalS, and gives up after KeepAliveProbes; bytes that stay
// unacknowledged give up after the same time. So a dead gateway is noticed
// within about 11 s, idle or not.
constexpr int KeepAliveIdleS = 5;
constexpr int KeepAliveIntervalS = 2;
constexpr int KeepAliveProbes = 3;
constexpr int UnacknowledgedLimitMs =
    (KeepAliveIdleS + KeepAliveIntervalS * KeepAliveProbes) * 1000;

bool isOurOption(quint8 option)
{
    return option == OptionBinary || option == OptionSuppressGoAhead || option == OptionComPort;
}

SerialPort::Failure connectFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return SerialPort::Failure::Refused;
    case QAbstractSocket::HostNotFoundError:
        return SerialPort::Failure::HostNotFound;
    case QAbstractSocket::NetworkError:
        return SerialPort::Failure::Unreachable;
    case QAbstractSocket::SocketTimeoutError:
        return SerialPort::Failure::TimedOut;
    default:
        return SerialPort::Failure::Other;
    }
}

} // namespace

#ifndef BLINDS_NETWORK_MODULE
std::unique_ptr<SerialBackend> makeNetworkBackend(SerialBackend::Listener &listener,
                                                  QString &whyNot)
{
    Q_UNUSED(whyNot);
    return std::make_unique<NetworkBackend>(listener);
}
#endif

NetworkBackend::NetworkBackend(Listener &listener) : SerialBackend(listener)
{
    m_connectTimer.setSingleShot(true);
    m_connectTimer.setInterval(SerialPort::ConnectTimeoutMs);
    QObject::connect(&m_connectTimer, &QTimer::timeout, &m_socket, [this] { onConnectTimeout(); });
    QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket, [this] { onConnected(); });
    QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { onReadyRead(); });
    QObject::connect(&m_socket, &QTcpSocket::errorOccurred, &m_socket,
                     [this](QAbstractSocket::SocketError error) { onSocketError(error); });
}

NetworkBackend::~NetworkBackend()
{
    m_socket.disconnect();
    m_socket.abort();
}

bool NetworkBackend::isOpen() const
{
    return m_socket.state() != QAbstractSocket::UnconnectedState;
}

SerialBackend::OpenResult NetworkBackend::open(const QString &device)
{
    close();
    QString why;
    const auto address = parseNetworkAddress(device, &why);
    if (!address)
        return {SerialPort::Failure::Other, why};
    m_address = *address;
    m_socket.connectToHost(m_address.host, m_address.port);
    if (!inBackground())
        return waitUntilUp();
    m_connectTimer.start();
    return {};
}

SerialBackend::OpenResult NetworkBackend::waitUntilUp()
{
    QDeadlineTimer deadline(SerialPort::ConnectTimeoutMs);
    if (!m_socket.waitForConnected(int(deadline.remainingTime()))) {
        const QAbstractSocket::SocketError error = m_socket.error();
        OpenResult result{connectFailure(error), m_socket.errorString()};
        if (error == QAbstractSocket::SocketTimeoutError)
            result.systemText.clear();
        close();
        return result;
    }
    // onConnected() ran from inside the wait; an RFC 2217 link is up only
    // once the gateway has taken the COM port option.
    while (!m_up && !m_failed && m_socket.state() == QAbstractSocket::ConnectedState &&
           !deadline.hasExpired())
        waitForBytes(int(deadline.remainingTime()));
    if (m_up)
        return {};
    OpenResult result{m_failure, m_failureText};
    if (!m_failed) {
        if (m_socket.state() == QAbstractSocket::ConnectedState)
            result = {SerialPort::Failure::Settings, noComPortText()};
        else
            result = {SerialPort::Failure::LinkLost, {}};
    }
    close();
    return result;
}

void NetworkBackend::close()
{
    m_connectTimer.stop();
    m_socket.abort();
    m_up = false;
    m_heardFromTheBus = false;
    m_heardText = false;
    m_failed = false;
    m_failure = SerialPort::Failure::None;
    m_failureText.clear();
    m_data.clear();
    m_telnet = TelnetState::Data;
    m_sub.clear();
    m_offered.clear();
    m_asked.clear();
    m_comPortAgreed = false;
    clearReadErrors();
}

QString NetworkBackend::noComPortText()
{
    return QStringLiteral("the gateway does not take the COM port control option (RFC 2217) "
                          "there; for a raw TCP port give tcp:// and set 9600 8N1 in the "
                          "gateway");
}

void NetworkBackend::onConnected()
{
    setKeepAlive();
    if (m_address.kind == NetworkAddress::Kind::RawTcp) {
        linkUp();
        return;
    }
    // Both directions in binary, so that every byte value passes unchanged
    // (0xFF doubled), and the line settings once the gateway agrees.
    sendCommand(Will, OptionBinary);
    sendCommand(Do, OptionBinary);
    sendCommand(Will, OptionSuppressGoAhead);
    sendCommand(Do, OptionSuppressGoAhead);
    sendCommand(Will, OptionComPort);
    m_socket.flush();
}

void NetworkBackend::setKeepAlive()
{
    m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_socket.setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    const int fd = int(m_socket.socketDescriptor());
    const int idle = KeepAliveIdleS;
    const int interval = KeepAliveIntervalS;
    const int probes = KeepAliveProbes;
    const unsigned int unacknowledged = UnacknowledgedLimitMs;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged, sizeof unacknowledged);
#endif
}

void NetworkBackend::linkUp()
{
    m_connectTimer.stop();
    m_up = true;
    m_upClock.start();
    if (inBackground())
        listener().linkUp();
}

void NetworkBackend::onConnectTimeout()
{
    if (m_up || !isOpen())
        return;
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        failWith(SerialPort::Failure::Settings, noComPortText());
    else
        failWith(SerialPort::Failure::TimedOut, {});
}

void NetworkBackend::failWith(SerialPort::Failure code, const QString &systemText)
{
    if (m_failed)
        return;
    m_failed = true;
    m_failure = code;
    m_failureText = systemText;
    // open() is waiting and reports it itself.
    if (!inBackground() && !m_up)
        return;
    listener().failed(code, systemText);
}

void NetworkBackend::onSocketError(QAbstractSocket::SocketError error)
{
    if (m_failed)
        return;
    // One of our own waits ran out; the connection is as it was. (A
    // connection the kernel gave up on reports its time-out outside them.)
    if (error == QAbstractSocket::SocketTimeoutError && m_waiting)
        return;
    if (!m_up && m_socket.state() != QAbstractSocket::ConnectedState &&
        error != QAbstractSocket::RemoteHostClosedError) {
        // waitForConnected() reports these to open() itself.
        if (inBackground())
            failWith(connectFailure(error), m_socket.errorString());
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // What the gateway said before it closed may still wait unread
        // when the close was found by a write.
        if (m_socket.bytesAvailable() > 0)
            onReadyRead();
        if (m_failed || !isOpen())
            return;
        const bool turnedAway =
            m_heardText && !m_heardFromTheBus && (!m_up || m_upClock.elapsed() < TurnedAwayMs);
        failWith(turnedAway ? SerialPort::Failure::InUse : SerialPort::Failure::LinkLost, {});
        return;
    }
    failWith(SerialPort::Failure::LinkLost, m_socket.errorString());
}

void NetworkBackend::onReadyRead()
{
    const QByteArray bytes = m_socket.readAll();
    if (bytes.isEmpty())
        return;
    if (m_address.kind == NetworkAddress::Kind::RawTcp)
        deliver(bytes);
    else
        takeBytes(bytes);
}

void NetworkBackend::deliver(const QByteArray &data)
{
    // A gateway that turns a client away may say why in a line of text
    // first; anything else came from the bus.
    for (const char c : data) {
        if ((c < ' ' || c > '~') && c != '\r' && c != '\n')
            m_heardFromTheBus = true;
        else
            m_heardText = true;
    }
    listener().bytesReceived(data.constData(), data.size());
}

void NetworkBackend::waitForBytes(int ms)
{
    m_waiting = true;
    m_socket.waitForReadyRead(ms);
    m_waiting = false;
}

void NetworkBackend::readWaiting()
{
    if (m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    waitForBytes(0);
    onReadyRead();
}

bool NetworkBackend::writeByte(quint8 byte)
{
    if (!m_up || m_socket.state() != QAbstractSocket::ConnectedState)
        return false; // still connecting: the byte goes nowhere, as on a closed port
    // A gateway that turns us away says so first; heard before the write
    // finds the connection closed, it is told apart from one that went away.
    waitForBytes(0);
    if (!m_up || m_socket.state() != QAbstractSocket::ConnectedState)
        return false;
    QByteArray bytes(1, char(byte));
    if (byte == Iac && m_address.kind == NetworkAddress::Kind::Rfc2217)
        bytes.append(char(Iac));
    if (m_socket.write(bytes) != bytes.size())
        return false;
    m_socket.flush();
    // Only a gateway that stopped reading leaves bytes in our buffer.
    if (m_socket.bytesToWrite() == 0)
        return true;
    m_waiting = true;
    const bool written = m_socket.waitForBytesWritten(SerialPort::WriteTimeoutMs);
    m_waiting = false;
    return written;
}

void NetworkBackend::takeBytes(const QByteArray &bytes)
{
    m_data.clear();
    for (const char c : bytes) {
        const auto b = static_cast<quint8>(c);
        switch (m_telnet) {
        case TelnetState::Data:
            if (b == Iac)
                m_telnet = TelnetState::Command;
            else
                m_data.append(c);
            break;
        case TelnetState::Command:
            if (b == Iac) {
                m_data.append(c);
                m_telnet = TelnetState::Data;
            } else if (b >= Will && b <= Dont) {
                m_verb = b;
                m_telnet = TelnetState::Option;
            } else if (b == Sb) {
                m_sub.clear();
                m_telnet = TelnetState::Sub;
            } else {
                m_telnet = TelnetState::Data; // NOP, GA and the like
            }
            break;
        case TelnetState::Option:
            m_telnet = TelnetState::Data;
            takeOption(m_verb, b);
            break;
        case TelnetState::Sub:
            if (b == Iac)
                m_telnet = TelnetState::SubCommand;
            else if (m_sub.size() < 64)
                m_sub.append(c);
            break;
        case TelnetState::SubCommand:
            if (b == Iac) {
                if (m_sub.size() < 64)
                    m_sub.append(c);
                m_telnet = TelnetState::Sub;
            } else {
                m_telnet = TelnetState::Data;
                if (b == Se)
                    takeSubnegotiation();
            }
            break;
        }
        if (m_failed || !isOpen())
            return;
    }
    if (!m_data.isEmpty())
        deliver(m_data);
}

void NetworkBackend::takeOption(quint8 verb, quint8 option)
{
    const char o = char(option);
    switch (verb) {
    case Do:
        if (!isOurOption(option)) {
            sendCommand(Wont, option);
        } else if (!m_offered.contains(o)) {
            sendCommand(Will, option);
        }
        if (option == OptionComPort && !m_comPortAgreed) {
            m_comPortAgreed = true;
            sendLineSettings();
            linkUp();
        }
        break;
    case Dont:
        if (option == OptionComPort) {
            failWith(SerialPort::Failure::Settings, noComPortText());
            return;
        }
        if (m_offered.contains(o)) {
            m_offered.remove(m_offered.indexOf(o), 1);
            sendCommand(Wont, option);
        }
        break;
    case Will:
        if (option == OptionComPort || !isOurOption(option))
            sendCommand(Dont, option);
        else if (!m_asked.contains(o))
            sendCommand(Do, option);
        break;
    case Wont:
        if (m_asked.contains(o)) {
            m_asked.remove(m_asked.indexOf(o), 1);
            sendCommand(Dont, option);
        }
        break;
    }
    m_socket.flush();
}

void NetworkBackend::sendCommand(quint8 verb, quint8 option)
{
    const char o = char(option);
    if (verb == Will && !m_offered.contains(o))
        m_offered.append(o);
    else if (verb == Do && !m_asked.contains(o))
        m_asked.append(o);
    const char command[] = {char(Iac), char(verb), o};
    m_socket.write(command, sizeof command);
}

void NetworkBackend::sendLineSettings()
{
    const auto sub = [this](std::initializer_list<quint8> body) {
        QByteArray bytes(1, char(Iac));
        bytes.append(char(Sb));
        bytes.append(char(OptionComPort));
        for (const quint8 b : body) {
            bytes.append(char(b));
            if (b == Iac)
                bytes.append(char(Iac));
        }
        bytes.append(char(Iac));
        bytes.append(char(Se));
        m_socket.write(bytes);
    };
    sub({SetBaudRate, quint8(BaudRate >> 24), quint8(BaudRate >> 16), quint8(BaudRate >> 8),
         quint8(BaudRate)});
    sub({SetDataSize, 8});
    sub({SetParity, ParityNone});
    sub({SetStopSize, OneStopBit});
    sub({SetControl, NoFlowControl});
    sub({SetControl, RtsOn});
    // Bytes that waited in the gateway before we came belong to nobody.
    sub({PurgeData, PurgeBoth});
    m_socket.flush();
}

void NetworkBackend::takeSubnegotiation()
{
    if (m_sub.size() < 3 || quint8(m_sub.at(0)) != OptionComPort)
        return;
    const auto command = quint8(m_sub.at(1));
    const QByteArray value = m_sub.mid(2);
    // The gateway answers each setting with the value it now has; one it
    // could not take is a line the motors would not understand.
    QString wrong;
    switch (command) {
    case ServerOffset + SetBaudRate:
        if (value.size() == 4) {
            const quint32 baud = (quint32(quint8(value[0])) << 24) |
                                 (quint32(quint8(value[1])) << 16) |
                                 (quint32(quint8(value[2])) << 8) | quint32(quint8(value[3]));
            if (baud != BaudRate)
                wrong = QStringLiteral("the gateway set %1 baud").arg(baud);
        }
        break;
    case ServerOffset + SetDataSize:
        if (quint8(value[0]) != 8)
            wrong = QStringLiteral("the gateway set %1 data bits").arg(quint8(value[0]));
        break;
    case ServerOffset + SetParity:
        if (quint8(value[0]) != ParityNone)
            wrong = QStringLiteral("the gateway kept a parity bit");
        break;
    case ServerOffset + SetStopSize:
        if (quint8(value[0]) != OneStopBit)
            wrong = QStringLiteral("the gateway kept more than one stop bit");
        break;
    default:
        break; // line and modem state, flow control notices
    }
    if (!wrong.isEmpty())
        failWith(SerialPort::Failure::Settings, wrong);
}

} // namespace blinds

#ifdef BLINDS_NETWORK_MODULE
// What the port looks up in the module (see serialport.cpp); the port owns
// the backend and deletes it, and the module stays loaded for as long as the
// process runs.
extern "C" Q_DECL_EXPORT blinds::SerialBackend *
blindsNetworkBackend(blinds::SerialBackend::Listener *listener)
{
    return new blinds::NetworkBackend(*listener);
}
#endif
