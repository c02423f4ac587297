//
// The port is opened for overlapped I/O. One read is always outstanding; its
// event is watched by a QWinEventNotifier, so received bytes reach the queue
// on the thread the port lives in, from its event loop, like any other event.
// Writes wait for their own completion, as long as the write time-out allows.

#include "serial/winserialbackend.h"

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
// notifier live as long as the backend, which lives as long as the
// SerialPort: the notifier may be the one whose signal is being handled when
// the port closes.
struct WinSerialBackend::Line
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE lock = nullptr;
    OVERLAPPED read = {};
    OVERLAPPED write = {};
    bool readPending = false;
    // The outstanding read asks for bytes the driver already held.
    bool readingHeldBytes = false;
    std::unique_ptr<QWinEventNotifier> notifier;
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

std::unique_ptr<SerialBackend> makeSerialBackend(SerialBackend::Listener &listener)
{
    return std::make_unique<WinSerialBackend>(listener);
}

QString WinSerialBackend::whereDevicesAreListed() const
{
    return QStringLiteral("The Device Manager lists the COM ports under \"Ports (COM & LPT)\".");
}

WinSerialBackend::WinSerialBackend(Listener &listener)
    : SerialBackend(listener), m_line(std::make_unique<Line>())
{
    m_line->notifier = std::make_unique<QWinEventNotifier>(m_line->read.hEvent);
    m_line->notifier->setEnabled(false);
    QObject::connect(m_line->notifier.get(), &QWinEventNotifier::activated, m_line->notifier.get(),
                     [this] { readFromLine(); });
}

WinSerialBackend::~WinSerialBackend() = default;

bool WinSerialBackend::isOpen() const
{
    return m_line->isOpen();
}

SerialBackend::OpenResult WinSerialBackend::open(const QString &device)
{
    using Failure = SerialPort::Failure;
    Line &line = *m_line;
    auto refuse = [&](Failure code, DWORD error) {
        line.close();
        return OpenResult{code, error ? systemMessage(error) : QString()};
    };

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
    timeouts.WriteTotalTimeoutConstant = SerialPort::WriteTimeoutMs;
    if (!SetCommTimeouts(line.handle, &timeouts))
        return refuse(Failure::Settings, GetLastError());

    // Bytes that waited in the driver before we opened belong to nobody.
    PurgeComm(line.handle, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    if (!line.read.hEvent || !line.write.hEvent)
        return refuse(Failure::Other, ERROR_NOT_ENOUGH_MEMORY);

    line.notifier->setEnabled(true);
    return {};
}

void WinSerialBackend::startReading()
{
    clearReadErrors();
    readFromLine();
}

void WinSerialBackend::close()
{
    clearReadErrors();
    m_line->close();
}

// Takes what the outstanding read brought and starts the next one, until a
// read has to wait. With everyHeldByte, also waits for the reads of bytes the driver
// held, which some drivers (Wine's) end a moment later rather than at once.
void WinSerialBackend::readFromLine(bool everyHeldByte)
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
                else if (meansDeviceGone(error) || countReadError()) {
                    checkLine();
                    return;
                }
            }
            line.readPending = false;
            if (n > 0) {
                clearReadErrors();
                listener().bytesReceived(line.buffer, qsizetype(n));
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
void WinSerialBackend::startRead()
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
    if (meansDeviceGone(GetLastError()) || countReadError())
        checkLine();
}

// Called when reading or writing failed: closes the port when its device is
// gone, so that the process goes idle and the name is free for a re-plugged
// adapter.
void WinSerialBackend::checkLine()
{
    Line &line = *m_line;
    if (!line.isOpen())
        return;
    DWORD errors = 0;
    COMSTAT status = {};
    const bool there = ClearCommError(line.handle, &errors, &status) && !tooManyReadErrors();
    if (there) {
        // A passing failure: reading goes on from the notifier.
        if (!line.readPending)
            SetEvent(line.read.hEvent);
        return;
    }
    listener().deviceGone();
}

bool WinSerialBackend::writeByte(quint8 byte)
{
    Line &line = *m_line;
    const char c = static_cast<char>(byte);
    DWORD n = 0;
    ResetEvent(line.write.hEvent);
    if (!WriteFile(line.handle, &c, 1, &n, &line.write)) {
        if (GetLastError() != ERROR_IO_PENDING) {
            checkLine();
            return false;
        }
        // The driver ends the write after WriteTimeoutMs; the wait's own
        // limit only guards against a driver that does not.
        if (WaitForSingleObject(line.write.hEvent, SerialPort::WriteTimeoutMs + 1000) !=
            WAIT_OBJECT_0) {
            CancelIoEx(line.handle, &line.write);
            GetOverlappedResult(line.handle, &line.write, &n, TRUE);
            return false;
        }
        if (!GetOverlappedResult(line.handle, &line.write, &n, FALSE)) {
            checkLine();
            return false;
        }
    }
    return n == 1;
}

void WinSerialBackend::readWaiting()
{
    readFromLine(true);
}

} // namespace blinds
