// What every backend shares: opening and closing through the backend, the
// failure and its text. The queue of received bytes is in serialdelivery.cpp.

#include "serial/serialport.h"

#include "serial/networkaddress.h"
#include "serial/portnames.h"
#include "serial/serialbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

namespace blinds {

// Turns what a backend reports into the port's own state. The device backend and any network
// backend are both made with this one listener, so their bytes and failures reach the same queue
// and failure fields whichever backend is active.
class SerialPort::BackendListener final : public SerialBackend::Listener
{
public:
    explicit BackendListener(SerialPort &port) : m_port(port) {}

    // The bytes only go into the capped queue, and a delivery event is posted; no byteReceived
    // handler runs inside the backend's read.
    void bytesReceived(const char *data, qsizetype size) override { m_port.enqueue(data, size); }

    void deviceGone() override
    {
        // Left open, a hung-up device keeps waking the reader; it is closed
        // at once so that the process goes idle and the device name is freed
        // for a re-plugged adapter.
        const QString device = m_port.m_openDevice;
        // fail() stops the port, which closes the backend within this call as the Listener
        // contract requires. It then records LinkLost and posts linkLost. The text names the
        // device that start() last opened, and for a gateway with no system text it reads "closed
        // the connection".
        m_port.fail(Failure::LinkLost,
                    describeOpenFailure(*m_port.m_backend, device, Failure::LinkLost, {}));
    }

    // Emitted at once, on the port's thread; PortSelection answers it by showing a started status.
    void linkUp() override { emit m_port.connected(); }

    void failed(Failure code, const QString &systemText) override
    {
        const QString device = m_port.m_openDevice;
        // The backend's own code and system text pick the sentence in describeOpenFailure, for
        // example Refused or TimedOut after a background connect.
        m_port.fail(code, describeOpenFailure(*m_port.m_backend, device, code, systemText));
    }

private:
    SerialPort &m_port;
};

#if defined(BLINDS_NETWORK_MODULE_DIR)
// The backend is loaded on first use rather than linked in: linked, Qt Network
// and its relocations would be loaded at every program's start, which costs
// the panel a noticeable part of its start-up. The module sits at the same
// place relative to the program in the build tree as installed.
std::unique_ptr<SerialBackend> makeNetworkBackend(SerialBackend::Listener &listener,
                                                  QString &whyNot)
{
    using Factory = SerialBackend *(*)(SerialBackend::Listener *);
    // Cached for the life of the process, because QLibrary does not unload a library when the
    // object goes out of scope. A failed resolve leaves it null, so the next call tries to load
    // the module again.
    static Factory factory = nullptr;
    if (!factory) {
        // applicationDirPath needs a QCoreApplication; without one, the install's binary folder is
        // used instead.
        const QString programDir = QCoreApplication::instance()
                                       ? QCoreApplication::applicationDirPath()
                                       : QStringLiteral(BLINDS_INSTALL_BINDIR);
        // cleanPath folds "." and ".." segments, so the path in whyNot names the file plainly.
        const QString path =
            QDir::cleanPath(programDir + QStringLiteral("/" BLINDS_NETWORK_MODULE_DIR
                                                        "/" BLINDS_NETWORK_MODULE_FILE));
        QLibrary module(path);
        factory = reinterpret_cast<Factory>(module.resolve("blindsNetworkBackend"));
        if (!factory) {
            // A file that is absent and a file that exists but will not load get separate texts;
            // only the second carries QLibrary's error string.
            whyNot = QFileInfo::exists(path)
                         ? QStringLiteral("this program cannot reach network gateways: its "
                                          "network module could not be loaded (%1)")
                               .arg(module.errorString())
                         : QStringLiteral("this program cannot reach network gateways: its "
                                          "network module %1 is missing")
                               .arg(path);
            return nullptr;
        }
    }
    // Each call makes a new backend owned by the caller; start() calls this only while
    // m_networkBackend is still empty.
    return std::unique_ptr<SerialBackend>(factory(&listener));
}
#elif !defined(BLINDS_NETWORK_BACKEND)
// Built when neither network macro is defined. start() then reports gateway addresses as
// Failure::Other with this text.
std::unique_ptr<SerialBackend> makeNetworkBackend(SerialBackend::Listener &, QString &whyNot)
{
    whyNot = QStringLiteral("this build cannot reach network gateways (it was built without "
                            "Qt Network)");
    return nullptr;
}
#endif

QString describeOpenFailure(const SerialBackend &backend, const QString &device,
                            SerialPort::Failure code, const QString &systemText)
{
    // Checked before the switch so that every case below can put the device in its sentence.
    if (device.isEmpty())
        return QStringLiteral("This port number maps to no device.");
    const bool gateway = isNetworkAddress(device);
    switch (code) {
    case SerialPort::Failure::DeviceNotFound: {
        const QString where = backend.whereDevicesAreListed();
        const QString text =
            QStringLiteral("%1 does not exist: is the adapter plugged in?").arg(device);
        return where.isEmpty() ? text : text + QLatin1Char(' ') + where;
    }
    // The backend's advice decides the wording. Empty advice, from the default backend or for a
    // device the user can already write, makes the refusal read as another program holding the
    // device.
    case SerialPort::Failure::Permission: {
        const QString advice = backend.permissionAdvice(device);
        if (!advice.isEmpty())
            return advice;
        return QStringLiteral("%1 is in use by another program.").arg(device);
    }
    case SerialPort::Failure::InUse:
        if (gateway)
            return QStringLiteral("%1 is in use by another program: the gateway closed the "
                                  "connection at once, as one that serves one client at a "
                                  "time does.")
                .arg(device);
        return QStringLiteral("%1 is in use by another program.").arg(device);
    case SerialPort::Failure::Settings:
        if (gateway && !systemText.isEmpty())
            return QStringLiteral("%1 refused the settings 9600 8N1: %2.").arg(device, systemText);
        return QStringLiteral("%1 refused the settings 9600 8N1.").arg(device);
    case SerialPort::Failure::LinkLost:
        if (gateway)
            return systemText.isEmpty() ? QStringLiteral("%1 closed the connection.").arg(device)
                                        : QStringLiteral("The connection to %1 was lost: %2.")
                                              .arg(device, systemText);
        return QStringLiteral("%1 went away: the adapter was unplugged.").arg(device);
    case SerialPort::Failure::Refused:
        return QStringLiteral("%1 refused the connection: is the port number right, and the "
                              "gateway's serial server on?")
            .arg(device);
    case SerialPort::Failure::HostNotFound:
        return QStringLiteral("%1: the host name was not found; check it, or give the "
                              "gateway's IP address.")
            .arg(device);
    case SerialPort::Failure::Unreachable:
        return QStringLiteral("%1 cannot be reached (%2): is the gateway on, and on this "
                              "network?")
            .arg(device, systemText.isEmpty() ? QStringLiteral("no route") : systemText);
    case SerialPort::Failure::TimedOut:
        // Whole seconds by integer division: a ConnectTimeoutMs of 2500 would show as 2 s.
        return QStringLiteral("%1 did not answer within %2 s: is the gateway on, and on this "
                              "network?")
            .arg(device)
            .arg(SerialPort::ConnectTimeoutMs / 1000);
    default:
        // Covers Failure::Other and any code not listed above.
        return systemText.isEmpty() ? QStringLiteral("%1 could not be opened.").arg(device)
                                    : QStringLiteral("%1: %2").arg(device, systemText);
    }
}

// The device backend is handed the listener, so the listener must exist first. m_backend starts at
// the device backend, so isOpen, stop and deliverWaitingBytes have a backend to call before any
// start().
SerialPort::SerialPort(QObject *parent)
    : QObject(parent), m_listener(std::make_unique<BackendListener>(*this)),
      m_deviceBackend(makeSerialBackend(*m_listener)), m_backend(m_deviceBackend.get()),
      m_portsDirectory(defaultPortsDirectory()), m_deviceRoot(defaultDeviceRoot())
{
}

SerialPort::~SerialPort()
{
    // Closes whichever backend is active while both backends still exist.
    stop();
}

bool SerialPort::isOpen() const
{
    return m_backend->isOpen();
}

bool SerialPort::isConnecting() const
{
    return m_backend->isConnecting();
}

int SerialPort::start()
{
    // Stopping first closes the previous backend and drops its undelivered bytes, even when the
    // new port is on the other backend.
    stop();
    m_failureReason.clear();
    m_failureCode = Failure::None;

    const QString device = deviceName();
    // A number that maps to nothing fails here without touching any backend; the text is "maps to
    // no device".
    if (device.isEmpty()) {
        m_failureCode = Failure::DeviceNotFound;
        m_failureReason = describeOpenFailure(*m_backend, device, m_failureCode, {});
        return 0;
    }
    if (isNetworkAddress(device)) {
        QString whyNot;
        // Made on the first gateway address and kept. If it cannot be made, it stays null and the
        // next start tries again.
        if (!m_networkBackend)
            m_networkBackend = makeNetworkBackend(*m_listener, whyNot);
        if (!m_networkBackend) {
            m_failureCode = Failure::Other;
            m_failureReason = QStringLiteral("%1: %2.").arg(device, whyNot);
            return 0;
        }
        m_backend = m_networkBackend.get();
    } else {
        m_backend = m_deviceBackend.get();
    }
    // Passed on every start, because the active backend may have changed since the last one.
    m_backend->setConnectInBackground(m_connectInBackground);
    const SerialBackend::OpenResult opened = m_backend->open(device);
    // The backend has already closed itself, so m_openDevice keeps the last device that did open.
    if (opened.failure != Failure::None) {
        m_failureCode = opened.failure;
        m_failureReason =
            describeOpenFailure(*m_backend, device, opened.failure, opened.systemText);
        return 0;
    }
    m_openDevice = device;
    // startReading may find the device gone and fail() within this call, so open is checked again.
    // A link still connecting in the background counts as open and returns 1.
    m_backend->startReading();
    return isOpen() ? 1 : 0;
}

void SerialPort::stop()
{
    m_pending.clear();
    m_pendingHead = 0;
    m_backend->close();
}

int SerialPort::sendByte(quint8 byte)
{
    // Returns 1 only when the byte was written and went out within WriteTimeoutMs.
    if (!m_backend->isOpen())
        return 0;
    return m_backend->writeByte(byte) ? 1 : 0;
}

void SerialPort::deliverWaitingBytes()
{
    // Called from inside a byteReceived handler, this does nothing, so the same queue is never
    // handed out twice at once.
    if (m_delivering)
        return;
    // readWaiting feeds the queue through bytesReceived, and deliverQueued then hands those bytes
    // out synchronously, before this call returns.
    m_backend->readWaiting();
    deliverQueued();
}

void SerialPort::fail(Failure code, const QString &reason)
{
    // Stops first, so the backend is closed before the listener call that led here returns.
    stop();
    m_failureCode = code;
    m_failureReason = reason;
    // Reported from the event loop: this may run inside sendByte, in the
    // middle of a command.
    QMetaObject::invokeMethod(this, &SerialPort::linkLost, Qt::QueuedConnection);
}

} // namespace blinds
