#pragma once

#include "serial/serialport.h"

#include <QString>

#include <memory>

namespace blinds {

// How SerialPort reaches a device: opening, closing and writing it, and
// telling the port what arrived. The port keeps everything else (the number
// and the device it maps to, the queue of received bytes, the failure and
// its text), so that a backend holds only what its device needs.
//
// Which backend a build has is chosen by serial/CMakeLists.txt; that backend's
// file defines makeSerialBackend().
class SerialBackend
{
public:
    // What a backend reports to the port it serves, on the port's thread.
    class Listener
    {
    public:
        // Bytes that came in; they go to the port's queue and are handed out
        // from its event loop, never from inside this call.
        virtual void bytesReceived(const char *data, qsizetype size) = 0;
        // The open device is gone. The port closes the backend from inside
        // this call, so the backend returns at once after it.
        virtual void deviceGone() = 0;
        // A link that open() left connecting in the background is up.
        virtual void linkUp() = 0;
        // A link failed: a connect in the background, or an open link lost
        // for a reason of its own. The port closes the backend from inside
        // this call.
        virtual void failed(SerialPort::Failure code, const QString &systemText) = 0;

    protected:
        ~Listener() = default;
    };

    struct OpenResult
    {
        SerialPort::Failure failure = SerialPort::Failure::None;
        // The system's own words for the failure, if it gave any.
        QString systemText;
    };

    explicit SerialBackend(Listener &listener) : m_listener(listener) {}
    virtual ~SerialBackend() = default;
    SerialBackend(const SerialBackend &) = delete;
    SerialBackend &operator=(const SerialBackend &) = delete;

    // Opens the device at 9600 8N1 without flow control, dropping whatever
    // waited in the driver before. On failure the backend is closed again.
    // A link that takes time to come up (a network connection) may instead
    // be left connecting when the port asks for that (connectInBackground):
    // it counts as open, and reports linkUp() or failed() later.
    virtual OpenResult open(const QString &device) = 0;
    void setConnectInBackground(bool background) { m_background = background; }
    virtual bool isConnecting() const { return false; }
    // Starts taking received bytes, once the port has recorded the device as
    // open; may find the device gone already.
    virtual void startReading() {}
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Writes one byte and waits until it is out, at most
    // SerialPort::WriteTimeoutMs; only called while open.
    virtual bool writeByte(quint8 byte) = 0;
    // Reports at once every byte the driver holds.
    virtual void readWaiting() = 0;

    // What the failure texts add for this kind of device: after "is the
    // adapter plugged in?", where the user finds the devices there are.
    virtual QString whereDevicesAreListed() const { return {}; }
    // What to do when the device refused us; empty when a refusal means
    // that another program has it.
    virtual QString permissionAdvice(const QString &device) const
    {
        Q_UNUSED(device);
        return {};
    }

protected:
    Listener &listener() const { return m_listener; }
    bool inBackground() const { return m_background; }

    // Read errors in a row on a device that is still there; past the limit it
    // counts as gone, so that a driver that keeps failing cannot spin us.
    void clearReadErrors() { m_readErrorsWithDevice = 0; }
    // Counts one more; true once there were too many.
    bool countReadError() { return ++m_readErrorsWithDevice > MaxReadErrorsWithDevice; }
    bool tooManyReadErrors() const { return m_readErrorsWithDevice > MaxReadErrorsWithDevice; }

private:
    static constexpr int MaxReadErrorsWithDevice = 1000;
    Listener &m_listener;
    int m_readErrorsWithDevice = 0;
    bool m_background = false;
};

std::unique_ptr<SerialBackend> makeSerialBackend(SerialBackend::Listener &listener);
// The backend for network addresses (networkaddress.h); none, and whyNot
// says why, in a build without Qt Network or when its module cannot be
// loaded.
std::unique_ptr<SerialBackend> makeNetworkBackend(SerialBackend::Listener &listener,
                                                  QString &whyNot);

// A sentence that says why opening a device failed and what to do about it,
// in the words the backend has for its kind of device.
QString describeOpenFailure(const SerialBackend &backend, const QString &device,
                            SerialPort::Failure code, const QString &systemText);

} // namespace blinds
