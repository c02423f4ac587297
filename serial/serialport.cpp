#include "serial/serialport.h"

#include "serial/portnames.h"

#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace blinds {

namespace {

// The group whose members may open the device, if there is one.
QString groupOf(const QString &device)
{
#ifndef Q_OS_WIN
    struct stat info;
    if (::stat(QFile::encodeName(device).constData(), &info) == 0 &&
        (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        if (const group *g = ::getgrgid(info.st_gid))
            return QString::fromLocal8Bit(g->gr_name);
    }
#else
    Q_UNUSED(device);
#endif
    return {};
}

} // namespace

QString describeOpenFailure(const QString &device, SerialPort::Failure code,
                            const QString &systemText)
{
    if (device.isEmpty())
        return QStringLiteral("This port number maps to no device.");
    switch (code) {
    case SerialPort::Failure::DeviceNotFound:
        return QStringLiteral("%1 does not exist: is the adapter plugged in?").arg(device);
    case SerialPort::Failure::InUse:
        return QStringLiteral("%1 is in use by another program.").arg(device);
    case SerialPort::Failure::Permission: {
        const QString group = groupOf(device);
        if (!group.isEmpty() && !QFileInfo(device).isWritable())
            return QStringLiteral("No permission to open %1: add the user to the group '%2' "
                                  "(sudo usermod -aG %2 $USER), then log in again.")
                .arg(device, group);
        if (!QFileInfo(device).isWritable())
            return QStringLiteral("No permission to open %1: ask the administrator for read and "
                                  "write access to it.")
                .arg(device);
        return QStringLiteral("%1 is in use by another program.").arg(device);
    }
    case SerialPort::Failure::Settings:
        return QStringLiteral("%1 refused the settings 9600 8N1.").arg(device);
    case SerialPort::Failure::LinkLost:
        return QStringLiteral("%1 went away: the adapter was unplugged.").arg(device);
    default:
        return systemText.isEmpty() ? QStringLiteral("%1 could not be opened.").arg(device)
                                    : QStringLiteral("%1: %2").arg(device, systemText);
    }
}

SerialPort::SerialPort(QObject *parent)
    : QObject(parent), m_portsDirectory(defaultPortsDirectory()), m_deviceRoot(defaultDeviceRoot())
{
    connect(&m_port, &QSerialPort::readyRead, this, &SerialPort::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialPort::onErrorOccurred);
}

SerialPort::~SerialPort()
{
    stop();
}

bool SerialPort::isOpen() const
{
    return m_port.isOpen();
}

namespace {

SerialPort::Failure failureOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
        return SerialPort::Failure::None;
    case QSerialPort::DeviceNotFoundError:
        return SerialPort::Failure::DeviceNotFound;
    case QSerialPort::PermissionError:
        return SerialPort::Failure::Permission;
    case QSerialPort::UnsupportedOperationError:
        return SerialPort::Failure::Settings;
    case QSerialPort::ResourceError:
        return SerialPort::Failure::LinkLost;
    default:
        return SerialPort::Failure::Other;
    }
}

} // namespace

int SerialPort::start()
{
    stop();
    m_failureReason.clear();
    m_failureCode = Failure::None;

    const QString device = deviceName();
    if (device.isEmpty()) {
        m_failureCode = Failure::DeviceNotFound;
        m_failureReason = describeOpenFailure(device, m_failureCode, {});
        return 0;
    }
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_failureCode = failureOf(m_port.error());
        m_failureReason = describeOpenFailure(device, m_failureCode, m_port.errorString());
        m_port.clearError();
        return 0;
    }
    if (!lockExclusively()) {
        m_port.close();
        m_failureCode = Failure::InUse;
        m_failureReason = describeOpenFailure(device, m_failureCode, {});
        return 0;
    }
    const bool configured =
        m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
        m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
        m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        m_failureCode = Failure::Settings;
        m_failureReason = describeOpenFailure(device, m_failureCode, m_port.errorString());
        m_port.close();
        m_port.clearError();
        return 0;
    }
    // RTS is held on for adapters that key their driver with it; a device
    // without modem lines (a pseudo-terminal) refuses, which is harmless.
    m_port.setRequestToSend(true);
    m_port.clearError();
    // Bytes that waited in the driver before we opened belong to nobody.
    m_port.clear();
    m_openDevice = device;
    return 1;
}

bool SerialPort::lockExclusively()
{
#ifndef Q_OS_WIN
    // Serial devices are not exclusive on Unix, and TIOCEXCL does not stop a
    // privileged process; an advisory lock on the device does, for every
    // program that asks for it.
    return ::flock(int(m_port.handle()), LOCK_EX | LOCK_NB) == 0;
#else
    return true; // Windows opens COM ports exclusively by itself
#endif
}

void SerialPort::stop()
{
    m_pending.clear();
    m_pendingHead = 0;
    m_readErrorsWithDevice = 0;
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

int SerialPort::sendByte(quint8 byte)
{
    if (!m_port.isOpen())
        return 0;
    const char c = static_cast<char>(byte);
    if (m_port.write(&c, 1) != 1)
        return 0;
    // waitForBytesWritten may emit readyRead from in here; received bytes
    // only go to the queue, so nothing is handed out before we return.
    if (!m_port.waitForBytesWritten(WriteTimeoutMs))
        return 0;
    return 1;
}

void SerialPort::onReadyRead()
{
    const QByteArray data = m_port.readAll();
    if (data.isEmpty())
        return;
    m_readErrorsWithDevice = 0;
    enqueue(data.constData(), data.size());
}

void SerialPort::deliverWaitingBytes()
{
    if (m_delivering)
        return;
    if (m_port.isOpen()) {
        m_port.waitForReadyRead(0);
        onReadyRead();
    }
    deliverQueued();
}

bool SerialPort::deviceGone() const
{
#ifndef Q_OS_WIN
    if (!m_port.isOpen())
        return false;
    termios settings;
    return ::tcgetattr(int(m_port.handle()), &settings) != 0 &&
           (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF);
#else
    return true;
#endif
}

void SerialPort::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!m_port.isOpen())
        return;
    if (!deviceGone() && ++m_readErrorsWithDevice <= MaxReadErrorsWithDevice) {
        // A read woken for bytes that another read took first finds nothing,
        // and Qt reports whatever errno was left: when that is EAGAIN, it
        // takes the device for gone and stops reading. It is still there, so
        // reading goes on (a read re-arms Qt's notifier).
        m_port.clearError();
        if (error == QSerialPort::ResourceError)
            onReadyRead();
        return;
    }
    // Left open, a hung-up device keeps the read notifier firing; close it at
    // once so that the process goes idle and the device name is freed for a
    // re-plugged adapter.
    const QString device = m_openDevice;
    fail(Failure::LinkLost, describeOpenFailure(device, Failure::LinkLost, {}));
}

} // namespace blinds
