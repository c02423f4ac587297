// SerialPort on the Win32 API, for Windows builds without Qt Serial Port.
//
// The port is opened for overlapped I/O. One read is always outstanding; its
// event is watched by a QWinEventNotifier, so received bytes reach the queue
// on the thread the port lives in, from its event loop, like any other event.
// Writes wait for their own completion, as long as the write time-out allows.

#include "serial/serialport.h"

#include "serial/portnames.h"

#include <QWinEventNotifier>

#include <windows.h>

namespace blinds {

namespace {

// Every read and write time-out. Reads ask for one byte, or for what the
// driver already holds, so they end as soon as a byte is there; the time-out
// ends a read on a silent line, once a second.
constexpr DWORD TimeoutMs = 1000;

// Windows ends a read that timed out with success and no byte, Wine with
// this error.
constexpr DWORD ReadTimedOut = ERROR_TIMEOUT;

QString systemMessage(DWORD error)
{
    wchar_t *buffer = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    QString text = size ? QString::fromWCharArray(buffer, int(size)).trimmed()
                        : QStringLiteral("error %1").arg(error);
    LocalFree(buffer);
    return text;
}

SerialPort::Failure failureOf(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_NAME:
        return SerialPort::Failure::DeviceNotFound;
    // Windows opens a COM port for one program at a time; a port that another
    // program holds is refused with "access denied".
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
        return SerialPort::Failure::InUse;
    default:
        return SerialPort::Failure::Other;
    }
}

// Errors after which the device is gone rather than just busy: an adapter
// pulled out, a driver that has given up on it.
bool meansDeviceGone(DWORD error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_GEN_FAILURE:
    case ERROR_INVALID_HANDLE:
    case ERROR_FILE_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BROKEN_PIPE:
        return true;
    default:
        return false;
    }
}

// "COM12" opens as \\.\COM12: without the prefix only COM1 to COM9 are
// recognised. A name that already is a device path is taken as given.
std::wstring devicePath(const QString &device)
{
    const QString path =
        device.startsWith(QLatin1String("\\\\")) ? device : QStringLiteral("\\\\.\\") + device;
    return path.toStdWString();
}

// Windows gives a COM port to one program at a time; Wine does not. Our own
// programs also take a semaphore named after the port, so that under Wine
// two of them never share one either. (A semaphore, not a mutex: a mutex
// lets its owning thread in again.)
HANDLE lockPort(const QString &device)
{
    QString name = device.toUpper();
    if (name.startsWith(QLatin1String("\\\\.\\")))
        name = name.mid(4);
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const std::wstring lockName =
        (QStringLiteral("Local\\blinds-panel-port-") + name).toStdWString();
    HANDLE lock = CreateSemaphoreW(nullptr, 1, 1, lockName.c_str());
    if (lock && WaitForSingleObject(lock, 0) == WAIT_OBJECT_0)
        return lock;
    if (lock)
        CloseHandle(lock);
    return nullptr;
}

} // namespace

// The open port, and what reading and writing it needs. The events and the
// notifier live as long as the SerialPort: the notifier may be the one whose
// signal is being handled when the port closes.
struct SerialPort::Line
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr;
    OVERLAPPED read = {};
    OVERLAPPED write = {};
    bool readPending = false;
    // The outstanding read asks for bytes the driver already held.
    bool readingHeldBytes = false;
    QWinEventNotifier *notifier = nullptr;
    char buffer[4096];

    Line()
    {
        read.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        write.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Line()
    {
        close();
        CloseHandle(read.hEvent);
        CloseHandle(write.hEvent);
    }

    bool isOpen() const { return handle != INVALID_HANDLE_VALUE; }

    void close()
    {
        notifier->setEnabled(false);
        if (handle != INVALID_HANDLE_VALUE) {
            if (readPending) {
                // The buffer must outlive the read that writes into it.
                CancelIoEx(handle, &read);
                DWORD n = 0;
                GetOverlappedResult(handle, &read, &n, TRUE);
                readPending = false;
            }
            CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
        ResetEvent(read.hEvent);
        if (lock) {
            ReleaseSemaphore(lock, 1, nullptr);
            CloseHandle(lock);
            lock = nullptr;
        }
    }
};

QString describeOpenFailure(const QString &device, SerialPort::Failure code,
                            const QString &systemText)
{
    if (device.isEmpty())
        return QStringLiteral("This port number maps to no device.");
    switch (code) {
    case SerialPort::Failure::DeviceNotFound:
        return QStringLiteral("%1 does not exist: is the adapter plugged in? The Device Manager "
                              "lists the COM ports under \"Ports (COM & LPT)\".")
            .arg(device);
    case SerialPort::Failure::InUse:
    case SerialPort::Failure::Permission:
        return QStringLiteral("%1 is in use by another program.").arg(device);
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
    m_line = std::make_unique<Line>();
    m_line->notifier = new QWinEventNotifier(m_line->read.hEvent, this);
    m_line->notifier->setEnabled(false);
    connect(m_line->notifier, &QWinEventNotifier::activated, this, [this] { readFromLine(); });
}

SerialPort::~SerialPort()
{
    stop();
}

bool SerialPort::isOpen() const
{
    return m_line->isOpen();
}

int SerialPort::start()
{
    stop();
    m_failureReason.clear();
    m_failureCode = Failure::None;

    const QString device = deviceName();
    Line &line = *m_line;
    auto refuse = [&](Failure code, DWORD error) {
        line.close();
        m_failureCode = code;
        m_failureReason =
            describeOpenFailure(device, code, error ? systemMessage(error) : QString());
        return 0;
    };
    if (device.isEmpty())
        return refuse(Failure::DeviceNotFound, 0);

    // No sharing: the port is ours alone until it is closed.
    line.handle = CreateFileW(devicePath(device).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (line.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return refuse(failureOf(error), error);
    }
    if (GetFileType(line.handle) != FILE_TYPE_CHAR)
        return refuse(Failure::DeviceNotFound, 0);
    line.lock = lockPort(device);
    if (!line.lock)
        return refuse(Failure::InUse, 0);

    DCB dcb = {};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(line.handle, &dcb))
        return refuse(Failure::Settings, GetLastError());
    dcb.BaudRate = CBR_9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No handshake of any kind. RTS is held on for adapters that key their
    // driver with it; DTR stays as the driver has it.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    // Every byte is data: no NUL stripping, no error replacement, and a line
    // error does not stall the port until someone clears it.
    dcb.fNull = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fAbortOnError = FALSE;
    dcb.EvtChar = 0;
    if (!SetCommState(line.handle, &dcb))
        return refuse(Failure::Settings, GetLastError());

    COMMTIMEOUTS timeouts = {};
    timeouts.ReadIntervalTimeout = TimeoutMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = TimeoutMs;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    timeouts.WriteTotalTimeoutConstant = WriteTimeoutMs;
    if (!SetCommTimeouts(line.handle, &timeouts))
        return refuse(Failure::Settings, GetLastError());

    // Bytes that waited in the driver before we opened belong to nobody.
    PurgeComm(line.handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    if (!line.read.hEvent || !line.write.hEvent)
        return refuse(Failure::Other, ERROR_NOT_ENOUGH_MEMORY);

    line.notifier->setEnabled(true);
    m_openDevice = device;
    m_readErrorsWithDevice = 0;
    readFromLine();
    return isOpen() ? 1 : 0;
}

void SerialPort::stop()
{
    m_pending.clear();
    m_pendingHead = 0;
    m_readErrorsWithDevice = 0;
    m_line->close();
}

// Takes what the outstanding read brought and starts the next one, until a
// read has to wait. With everyHeldByte, also waits for the reads of bytes the driver
// held, which some drivers (Wine's) end a moment later rather than at once.
void SerialPort::readFromLine(bool everyHeldByte)
{
    Line &line = *m_line;
    int empty = 0;
    while (line.isOpen()) {
        if (line.readPending) {
            DWORD n = 0;
            const BOOL wait = everyHeldByte && line.readingHeldBytes;
            if (!GetOverlappedResult(line.handle, &line.read, &n, wait)) {
                const DWORD error = GetLastError();
                if (error == ERROR_IO_INCOMPLETE)
                    return;
                line.readPending = false;
                if (error == ReadTimedOut || error == ERROR_SEM_TIMEOUT)
                    n = 0; // a silent line, as below
                else if (meansDeviceGone(error) ||
                         ++m_readErrorsWithDevice > MaxReadErrorsWithDevice) {
                    checkLine();
                    return;
                }
            }
            line.readPending = false;
            if (n > 0) {
                m_readErrorsWithDevice = 0;
                enqueue(line.buffer, qsizetype(n));
            } else if (++empty > 1) {
                // A driver that ends empty reads at once would keep us here;
                // the next round comes from the notifier instead.
                startRead();
                return;
            }
        }
        startRead();
        if (!line.readPending)
            return;
    }
}

// Starts the next read: of what the driver holds, or else of one byte, so
// that it ends as soon as there is a byte to take.
void SerialPort::startRead()
{
    Line &line = *m_line;
    DWORD errors = 0;
    COMSTAT status = {};
    DWORD want = 1;
    if (ClearCommError(line.handle, &errors, &status) && status.cbInQue > 0)
        want = qMin<DWORD>(status.cbInQue, sizeof line.buffer);
    line.readingHeldBytes = status.cbInQue > 0;
    // Whether it ends at once or later, its result is taken from the
    // OVERLAPPED: a read that ended at once need not have set a count.
    if (ReadFile(line.handle, line.buffer, want, nullptr, &line.read) ||
        GetLastError() == ERROR_IO_PENDING) {
        line.readPending = true;
        return;
    }
    if (meansDeviceGone(GetLastError()) || ++m_readErrorsWithDevice > MaxReadErrorsWithDevice)
        checkLine();
}

// Called when reading or writing failed: closes the port when its device is
// gone, so that the process goes idle and the name is free for a re-plugged
// adapter.
void SerialPort::checkLine()
{
    Line &line = *m_line;
    if (!line.isOpen())
        return;
    DWORD errors = 0;
    COMSTAT status = {};
    const bool there = ClearCommError(line.handle, &errors, &status) &&
                       m_readErrorsWithDevice <= MaxReadErrorsWithDevice;
    if (there) {
        // A passing failure: reading goes on from the notifier.
        if (!line.readPending)
            SetEvent(line.read.hEvent);
        return;
    }
    const QString device = m_openDevice;
    fail(Failure::LinkLost, describeOpenFailure(device, Failure::LinkLost, {}));
}

int SerialPort::sendByte(quint8 byte)
{
    Line &line = *m_line;
    if (!line.isOpen())
        return 0;
    const char c = static_cast<char>(byte);
    DWORD n = 0;
    ResetEvent(line.write.hEvent);
    if (!WriteFile(line.handle, &c, 1, &n, &line.write)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            checkLine();
            return 0;
        }
        // The driver ends the write after WriteTimeoutMs; the wait's own
        // limit only guards against a driver that does not.
        if (WaitForSingleObject(line.write.hEvent, WriteTimeoutMs + 1000) != WAIT_OBJECT_0) {
            CancelIoEx(line.handle, &line.write);
            GetOverlappedResult(line.handle, &line.write, &n, TRUE);
            return 0;
        }
        if (!GetOverlappedResult(line.handle, &line.write, &n, FALSE)) {
            checkLine();
            return 0;
        }
    }
    return n == 1 ? 1 : 0;
}

void SerialPort::deliverWaitingBytes()
{
    if (m_delivering)
        return;
    readFromLine(true);
    deliverQueued();
}

} // namespace blinds
