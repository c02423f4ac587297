// The serial port on the Win32 API, under Wine, on two COM ports that the
// test runner joins like a null-modem cable (BLINDS_WINE_COM_PAIR names
// them): the port under test on the first, the bus on the second.

#include "serial/serialport.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <windows.h>

using namespace blinds;

namespace {

QStringList comPair()
{
    return qEnvironmentVariable("BLINDS_WINE_COM_PAIR").split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

int portNumberOf(const QString &name)
{
    return name.mid(3).toInt();
}

// The other end of the cable, opened plainly, as a terminal program would.
class Bus
{
public:
    explicit Bus(const QString &name)
    {
        const std::wstring path = (QStringLiteral("\\\\.\\") + name).toStdWString();
        m_handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        if (m_handle == INVALID_HANDLE_VALUE)
            return;
        DCB dcb = {};
        dcb.DCBlength = sizeof dcb;
        GetCommState(m_handle, &dcb);
        dcb.BaudRate = CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fOutX = dcb.fInX = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = FALSE;
        SetCommState(m_handle, &dcb);
        COMMTIMEOUTS timeouts = {};
        timeouts.ReadIntervalTimeout = MAXDWORD; // reads return at once
        SetCommTimeouts(m_handle, &timeouts);
        PurgeComm(m_handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    }
    ~Bus()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    bool isOpen() const { return m_handle != INVALID_HANDLE_VALUE; }

    bool write(const QByteArray &bytes)
    {
        DWORD n = 0;
        return WriteFile(m_handle, bytes.constData(), DWORD(bytes.size()), &n, nullptr) &&
               n == DWORD(bytes.size());
    }

    // Reads until count bytes have come or timeoutMs passed, letting the
    // event loop run meanwhile.
    QByteArray read(qsizetype count, int timeoutMs = 3000)
    {
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (out.size() < count && clock.elapsed() < timeoutMs) {
            char buffer[4096];
            DWORD n = 0;
            const DWORD want = DWORD(qMin<qsizetype>(sizeof buffer, count - out.size()));
            if (ReadFile(m_handle, buffer, want, &n, nullptr) && n > 0)
                out.append(buffer, n);
            else
                QTest::qWait(2);
        }
        return out;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// The port under test, open on the first port of the pair, and the bus.
struct Line
{
    SerialPort port;
    Bus bus{comPair().value(1)};
    int startResult = 0;

    Line()
    {
        port.setPortNumber(portNumberOf(comPair().value(0)));
        startResult = port.start();
    }
    bool ready() const { return startResult == 1 && bus.isOpen(); }
};

qint64 processCpuMs()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto ms = [](const FILETIME &t) {
        return ((qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000;
    };
    return ms(kernel) + ms(user);
}

} // namespace

class TestWinSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void everyByteBothWays();
    void portIsExclusive();
    void startFails_data();
    void startFails();
    void closedPortSendsNothing();
    void stopDropsUndelivered();
    void neverNested();
    void burstOfRepliesInOrder();
    void waitingBytesDeliveredAtOnce();
    void restartKeepsWorking();
    void idleLineCostsNoTime();
};

void TestWinSerialPort::initTestCase()
{
    QVERIFY2(
        comPair().size() == 2,
        "BLINDS_WINE_COM_PAIR names no pair of ports; run through scripts/windows/wine-run.sh");
}

void TestWinSerialPort::everyByteBothWays()
{
    Line line;
    QVERIFY(line.ready());
    QByteArray all;
    for (int v = 0; v < 256; ++v)
        all.append(char(v));

    for (char c : all)
        QCOMPARE(line.port.sendByte(quint8(c)), 1);
    QCOMPARE(line.bus.read(all.size()).toHex(), all.toHex());

    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    QVERIFY(line.bus.write(all));
    QTRY_COMPARE(received.toHex(), all.toHex());
}

// One program at a time has a port. (Windows keeps every other program out;
// Wine does not, so under Wine this shows the panel's own lock.)
void TestWinSerialPort::portIsExclusive()
{
    Line line;
    QVERIFY(line.ready());
    SerialPort second;
    second.setPortNumber(portNumberOf(comPair().value(0)));
    QCOMPARE(second.start(), 0);
    QCOMPARE(second.failureCode(), SerialPort::Failure::InUse);
    QVERIFY2(second.failureReason().contains(QLatin1String("in use")),
             qPrintable(second.failureReason()));
    QVERIFY(!second.isOpen());

    // Still ours, and still working.
    QCOMPARE(line.port.sendByte(0x5A), 1);
    QCOMPARE(line.bus.read(1), QByteArray("\x5A"));
}

void TestWinSerialPort::startFails_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("failure");
    QTest::newRow("no such port") << "COM77" << int(SerialPort::Failure::DeviceNotFound);
    QTest::newRow("two digits, no such port")
        << "COM200" << int(SerialPort::Failure::DeviceNotFound);
    QTest::newRow("a file, not a port")
        << "C:\\windows\\win.ini" << int(SerialPort::Failure::DeviceNotFound);
}

void TestWinSerialPort::startFails()
{
    QFETCH(QString, device);
    QFETCH(int, failure);
    SerialPort port;
    port.setDevice(device);
    QCOMPARE(port.start(), 0);
    QCOMPARE(int(port.failureCode()), failure);
    QVERIFY(!port.isOpen());
    QVERIFY(!port.failureReason().isEmpty());
    QCOMPARE(port.sendByte(1), 0);
}

void TestWinSerialPort::closedPortSendsNothing()
{
    Line line;
    QVERIFY(line.ready());
    line.port.stop();
    QVERIFY(!line.port.isOpen());
    QCOMPARE(line.port.sendByte(0x01), 0);
    line.port.stop(); // nothing happens on a closed port
    QCOMPARE(line.bus.read(1, 300), QByteArray());

    SerialPort never;
    QCOMPARE(never.sendByte(0x01), 0);
}

void TestWinSerialPort::stopDropsUndelivered()
{
    Line line;
    QVERIFY(line.ready());
    int received = 0;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int) { ++received; });
    QVERIFY(line.bus.write(QByteArray::fromHex("aabbccddeeff")));
    // Let the bytes reach the driver, then stop before they are handed out.
    Sleep(300);
    QCoreApplication::processEvents();
    line.port.stop();
    const int before = received;
    QTest::qWait(300);
    QCOMPARE(received, before);
}

// A handler that lets events run does not see the next byte until it has
// returned.
void TestWinSerialPort::neverNested()
{
    Line line;
    QVERIFY(line.ready());
    int depth = 0;
    int deepest = 0;
    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) {
        ++depth;
        deepest = qMax(deepest, depth);
        received.append(char(v));
        QTest::qWait(20);
        --depth;
    });
    const QByteArray reply = QByteArray::fromHex("010203041122");
    QVERIFY(line.bus.write(reply));
    QTRY_COMPARE(received.toHex(), reply.toHex());
    QCOMPARE(deepest, 1);
}

void TestWinSerialPort::burstOfRepliesInOrder()
{
    Line line;
    QVERIFY(line.ready());
    QByteArray sent;
    for (int i = 0; i < 200; ++i)
        sent += QByteArray::fromHex("0102030411") + char(i);
    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    QVERIFY(line.bus.write(sent));
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), sent.size(), 10000);
    QCOMPARE(received.toHex(), sent.toHex());
    QCOMPARE(line.port.droppedBytes(), 0);
}

// The last look at the line before closing: what has arrived is handed out
// at once, without the event loop.
void TestWinSerialPort::waitingBytesDeliveredAtOnce()
{
    Line line;
    QVERIFY(line.ready());
    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    const QByteArray reply = QByteArray::fromHex("0a0b0c040102");
    QVERIFY(line.bus.write(reply));
    Sleep(300);
    line.port.deliverWaitingBytes();
    QCOMPARE(received.toHex(), reply.toHex());
    // Nothing is handed out twice.
    QTest::qWait(200);
    QCOMPARE(received.toHex(), reply.toHex());
}

void TestWinSerialPort::restartKeepsWorking()
{
    Line line;
    QVERIFY(line.ready());
    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    for (int round = 0; round < 5; ++round) {
        QCOMPARE(line.port.start(), 1);
        QCOMPARE(line.port.sendByte(quint8(round)), 1);
        QCOMPARE(line.bus.read(1), QByteArray(1, char(round)));
        received.clear();
        QVERIFY(line.bus.write(QByteArray(1, char(0x40 + round))));
        QTRY_COMPARE(received, QByteArray(1, char(0x40 + round)));
    }
    line.port.stop();
    QCOMPARE(line.port.start(), 1);
    QVERIFY(line.port.isOpen());
}

// An open port with nothing on the line waits; it does not poll.
void TestWinSerialPort::idleLineCostsNoTime()
{
    Line line;
    QVERIFY(line.ready());
    const qint64 before = processCpuMs();
    QTest::qWait(3000);
    const qint64 used = processCpuMs() - before;
    QVERIFY2(used < 600, qPrintable(QStringLiteral("%1 ms of CPU in 3 s of silence").arg(used)));
    // And the line still works after the read time-outs came and went.
    QByteArray received;
    connect(&line.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    QVERIFY(line.bus.write("\x01"));
    QTRY_COMPARE(received, QByteArray("\x01"));
}

QTEST_GUILESS_MAIN(TestWinSerialPort)
#include "tst_winserialport.moc"
