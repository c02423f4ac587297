#include "serial/qtserialbackend.h"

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

std::unique_ptr<SerialBackend> makeSerialBackend(SerialBackend::Listener &listener)
{
    return std::make_unique<QtSerialBackend>(listener);
}

QtSerialBackend::QtSerialBackend(Listener &listener) : SerialBackend(listener)
{
    QObject::connect(&m_port, &QSerialPort::readyRead, &m_port, [this] { onReadyRead(); });
    QObject::connect(&m_port, &QSerialPort::errorOccurred, &m_port,
                     [this](QSerialPort::SerialPortError error) { onErrorOccurred(error); });
}

QString QtSerialBackend::permissionAdvice(const QString &device) const
{
    if (QFileInfo(device).isWritable())
        return {};
    const QString group = groupOf(device);
    if (!group.isEmpty())
        return QStringLiteral("No permission to open %1: add the user to the group '%2' "
                              "(sudo usermod -aG %2 $USER), then log in again.")
            .arg(device, group);
    return QStringLiteral("No permission to open %1: ask the administrator for read and "
                          "write access to it.")
        .arg(device);
}

SerialBackend::OpenResult QtSerialBackend::open(const QString &device)
{
    m_port.setPortName(device);
    if (!m_port.open(QIODevice::ReadWrite)) {
        OpenResult result{failureOf(m_port.error()), m_port.errorString()};
        m_port.clearError();
        return result;
    }
    if (!lockExclusively()) {
        m_port.close();
        return {SerialPort::Failure::InUse, {}};
    }
    const bool configured =
        m_port.setBaudRate(QSerialPort::Baud9600) && m_port.setDataBits(QSerialPort::Data8) &&
        m_port.setParity(QSerialPort::NoParity) && m_port.setStopBits(QSerialPort::OneStop) &&
        m_port.setFlowControl(QSerialPort::NoFlowControl);
    if (!configured) {
        OpenResult result{SerialPort::Failure::Settings, m_port.errorString()};
        m_port.close();
        m_port.clearError();
        return result;
    }
    // RTS is held on for adapters that key their driver with it; a device
    // without modem lines (a pseudo-terminal) refuses, which is harmless.
    m_port.setRequestToSend(true);
    m_port.clearError();
    // Bytes that waited in the driver before we opened belong to nobody.
    m_port.clear();
    return {};
}

bool QtSerialBackend::lockExclusively()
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

void QtSerialBackend::close()
{
    clearReadErrors();
    if (m_port.isOpen())
        m_port.close();
    m_port.clearError();
}

bool QtSerialBackend::writeByte(quint8 byte)
{
    const char c = static_cast<char>(byte);
    if (m_port.write(&c, 1) != 1)
        return false;
    // waitForBytesWritten may emit readyRead from in here; received bytes
    // only go to the queue, so nothing is handed out before we return.
    return m_port.waitForBytesWritten(SerialPort::WriteTimeoutMs);
}

void QtSerialBackend::onReadyRead()
{
    const QByteArray data = m_port.readAll();
    if (data.isEmpty())
        return;
    clearReadErrors();
    listener().bytesReceived(data.constData(), data.size());
}

void QtSerialBackend::readWaiting()
{
    if (!m_port.isOpen())
        return;
    m_port.waitForReadyRead(0);
    onReadyRead();
}

bool QtSerialBackend::deviceGone() const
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

void QtSerialBackend::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (error != QSerialPort::ReadError && error != QSerialPort::WriteError &&
        error != QSerialPort::ResourceError)
        return;
    if (!m_port.isOpen())
        return;
    if (!deviceGone() && !countReadError()) {
        // A read woken for bytes that another read took first finds nothing,
        // and Qt reports whatever errno was left: when that is EAGAIN, it
        // takes the device for gone and stops reading. It is still there, so
        // reading goes on (a read re-arms Qt's notifier).
        m_port.clearError();
        if (error == QSerialPort::ResourceError)
            onReadyRead();
        return;
    }
    listener().deviceGone();
}

} // namespace blinds
