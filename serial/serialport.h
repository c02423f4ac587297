#pragma once

#include "protocol/bytesink.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

namespace blinds {

class SerialBackend;

// The panel's link to the RS-485 adapter: 9600 8N1 without flow control.
//
// Received bytes are handed out one event per byte, in arrival order, on the
// thread the port lives in, and never while a byte is still being handled: a
// receiver that lets queued events run from inside its handler does not see
// the next byte until it has returned.
//
// The device itself is reached through a SerialBackend (serialbackend.h):
// Qt Serial Port's, or the Win32 API's for Windows builds without that module;
// a device text that is a network address (networkaddress.h) reaches a
// serial-to-network gateway through Qt Network instead.
class SerialPort : public QObject, public ByteSink
{
    Q_OBJECT
public:
    explicit SerialPort(QObject *parent = nullptr);
    ~SerialPort() override;

    static constexpr int WriteTimeoutMs = 1000;
    // How long a gateway may take to accept the connection (and, over
    // RFC 2217, the line settings).
    static constexpr int ConnectTimeoutMs = 5000;
    // Why a start failed or an open link was lost.
    enum class Failure
    {
        None,
        DeviceNotFound,
        Permission,
        InUse,
        Settings,
        LinkLost,
        Other,
        // A gateway's address:
        Refused,
        HostNotFound,
        Unreachable,
        TimedOut,
    };

    // Received bytes waiting to be handed out, at most.
    static constexpr qsizetype MaxPendingBytes = 1024 * 1024;

    void setPortNumber(int n);
    int portNumber() const { return m_portNumber; }
    // Where COM<n> links are looked up; defaults to the program's ports/
    // folder (see portFolder()).
    void setPortsDirectory(const QString &directory) { m_portsDirectory = directory; }
    QString portsDirectory() const { return m_portsDirectory; }
    // Where numbers without a link find their device: /dev unless a test
    // stands in for it.
    void setDeviceRoot(const QString &root) { m_deviceRoot = root; }
    // Opens this device instead of the numbered port; an empty path goes back
    // to the number.
    void setDevice(const QString &path) { m_device = path; }
    // The device the current port number maps to (empty when none).
    QString deviceName() const;

    // A gateway's connect runs from the event loop instead of inside
    // start(); for a window, which must not stop answering meanwhile.
    void setConnectInBackground(bool background) { m_connectInBackground = background; }

    // Closes the port if open, then opens the selected one: 1 on success, 0 when
    // the device is missing, in use or refuses the settings (the port stays closed).
    // Connecting in the background, 1 means the connect is under way: the port
    // counts as open, sends nothing until connected(), and a connect that
    // fails is reported as linkLost() with its reason.
    int start();
    // Closes the port; bytes not yet handed out are dropped.
    void stop();
    int sendByte(quint8 byte) override;
    // Hands out at once every byte that has arrived, those still waiting in
    // the driver included, and drops whatever comes meanwhile; for the last
    // look at the line before closing.
    void deliverWaitingBytes();

    bool isOpen() const;
    // Open, but the gateway has not answered yet.
    bool isConnecting() const;
    // Bytes lost because more were waiting than MaxPendingBytes.
    qint64 droppedBytes() const { return m_droppedBytes; }
    // Why the last start failed, or why the link was lost; empty otherwise.
    QString failureReason() const { return m_failureReason; }
    Failure failureCode() const { return m_failureCode; }

signals:
    void byteReceived(int value);
    // The open device went away (an adapter pulled out); the port is closed.
    void linkLost();
    // A connect in the background has come through.
    void connected();

protected:
    bool event(QEvent *event) override;

private:
    class BackendListener;
    // Takes received bytes into the queue, as many as it has room for.
    void enqueue(const char *data, qsizetype size);
    void scheduleDelivery();
    void deliverOne();
    // Hands out what the queue holds now, then empties it.
    void deliverQueued();
    void fail(Failure code, const QString &reason);

    std::unique_ptr<BackendListener> m_listener;
    // The backend for local devices, the one for gateways once one is used,
    // and the one in use.
    std::unique_ptr<SerialBackend> m_deviceBackend;
    std::unique_ptr<SerialBackend> m_networkBackend;
    SerialBackend *m_backend = nullptr;
    bool m_connectInBackground = false;
    QString m_portsDirectory;
    QString m_deviceRoot;
    QString m_openDevice;
    QString m_device;
    int m_portNumber = 1;
    QByteArray m_pending;
    qsizetype m_pendingHead = 0;
    bool m_deliveryPosted = false;
    bool m_delivering = false;
    qint64 m_droppedBytes = 0;
    static constexpr qint64 MaxRunNs = 1'000'000;
    QString m_failureReason;
    Failure m_failureCode = Failure::None;
};

} // namespace blinds
