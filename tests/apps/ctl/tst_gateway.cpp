#include "serial/serialport.h"
#include "tests/support/gateway.h"
#include "tests/support/simharness.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace blinds;

// blindsctl through a real serial-to-network gateway (ser2net) in front of
// blinds-sim, as a site with its bus behind a gateway runs it.
class TestGateway : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void checkGivesTheSameTable_data();
    void checkGivesTheSameTable();
    void rfc2217SetsTheLine();
    void unreachable_data();
    void unreachable();
    void withoutTheNetworkModule();
    void gatewayHeldByAnother();
    void linkLostWhenTheGatewayStops();
    void fileInPortsNamesTheGateway();
};

namespace {

const QStringList patient{"--timeout", "5s"};

// The gateway in front of sim, started and taking connections; skips the
// test when there is no ser2net.
#define START_GATEWAY(gateway)                                                                     \
    do {                                                                                           \
        if (Gateway::program().isEmpty())                                                          \
            QSKIP("ser2net is not installed (apt-get install ser2net): no gateway to test with");  \
        QVERIFY2((gateway).start(), qPrintable((gateway).why()));                                  \
        QTRY_VERIFY_WITH_TIMEOUT((gateway).accepting(), 10000);                                    \
    } while (false)

} // namespace

// Frames with 0xFF in them check the Telnet escaping both ways: the frame
// out, and the reply from FFFFFF back.
void TestGateway::commands_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reply");
    for (const bool rfc2217 : {false, true}) {
        const char *kind = rfc2217 ? "rfc2217" : "tcp";
        QTest::addRow("%s open", kind) << rfc2217 << QStringList{"open"} << "03 02 01 01 01 01 09"
                                       << "address=010203 fourth=01 data=40";
        QTest::addRow("%s pair to FFFFFF, channel and count 255", kind)
            << rfc2217 << QStringList{"pair", "-a", "FFFFFF", "-c", "255", "-n", "255"}
            << "FF FF FF 80 FF FF 7B"
            << "address=FFFFFF fourth=80 data=255";
    }
}

void TestGateway::commands()
{
    QFETCH(bool, rfc2217);
    QFETCH(QStringList, args);
    QFETCH(QString, frame);
    QFETCH(QString, reply);
    Sim sim({"--controller", "010203", "--controller", "FFFFFF", "--position", "40"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device());
    START_GATEWAY(gateway);
    const Run run = blindsctl(QStringList{"--port", rfc2217 ? gateway.rfc2217() : gateway.raw()} +
                              patient + args);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + "\n" + sim.log() + gateway.output()));
    QCOMPARE(run.out, reply);
    QTRY_COMPARE(sim.framesIn(), QStringList{frame});
}

void TestGateway::checkGivesTheSameTable_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("tcp") << false;
    QTest::newRow("rfc2217") << true;
}

// Commissioning a building through the gateway reads as it does on a local
// port, a motor that does not answer included; only the times may differ.
void TestGateway::checkGivesTheSameTable()
{
    QFETCH(bool, rfc2217);
    QTemporaryDir dir;
    const QString building = dir.filePath("building.csv");
    QFile file(building);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,address,channel,room,sim-fault\n"
               "Kitchen,010203,1,Ground,\n"
               "Hall,0A0B0C,2,Ground,\n"
               "Stairs,FFFFFF,1,Hall,\n"
               "Attic,0F0F0F,1,Top,no-reply\n");
    file.close();
    Sim sim({"--file", building});
    QVERIFY(!sim.device().isEmpty());
    const QStringList check{"check", building, "--timeout", "300ms"};
    const auto timesLeftOut = [](QString text) {
        static const QRegularExpression times("\\d+(\\.\\d+)? (ms|s)\\b");
        return text.replace(times, "T");
    };
    const Run local = blindsctl(QStringList{"--port", sim.device()} + check);
    QCOMPARE(local.exitCode, 1);
    QVERIFY2(local.out.contains("no reply"), qPrintable(local.out));

    Gateway gateway(sim.device());
    START_GATEWAY(gateway);
    const Run remote =
        blindsctl(QStringList{"--port", rfc2217 ? gateway.rfc2217() : gateway.raw()} + check);
    QCOMPARE(remote.exitCode, local.exitCode);
    QCOMPARE(timesLeftOut(remote.out), timesLeftOut(local.out));
}

// The gateway's line starts at 115200 baud, even parity, two stop bits; the
// port sets it to 9600 8N1 over the COM port control option, as read back
// from the device ser2net holds.
void TestGateway::rfc2217SetsTheLine()
{
    Sim sim({"--controller", "010203"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device(), "115200e72");
    START_GATEWAY(gateway);
    SerialPort port;
    port.setDevice(gateway.rfc2217());
    QVERIFY2(port.start() == 1, qPrintable(port.failureReason()));

    const int fd = ::open(QFile::encodeName(sim.device()).constData(), O_RDONLY | O_NOCTTY);
    QVERIFY(fd >= 0);
    const auto line = [fd] {
        termios t{};
        if (::tcgetattr(fd, &t) != 0)
            return QString("tcgetattr failed");
        const int size = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : 0;
        return QString("%1 %2%3%4")
            .arg(::cfgetospeed(&t) == B9600 ? "9600" : "other speed")
            .arg(size)
            .arg((t.c_cflag & PARENB) ? "E" : "N")
            .arg((t.c_cflag & CSTOPB) ? 2 : 1);
    };
    QTRY_COMPARE(line(), QString("9600 8N1"));
    ::close(fd);
    port.stop();
}

// Addresses that lead nowhere end blindsctl as a port that cannot be opened
// does (exit status 3), with what went wrong.
void TestGateway::unreachable_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("message");
    const quint16 closed = Gateway::freePort();
    QTest::newRow("refused, raw") << QString("tcp://127.0.0.1:%1").arg(closed)
                                  << "refused the connection";
    QTest::newRow("refused, rfc2217")
        << QString("rfc2217://127.0.0.1:%1").arg(closed) << "refused the connection";
    QTest::newRow("unknown host") << "tcp://blinds-gateway.invalid:4001"
                                  << "host name was not found";
    QTest::newRow("no port number") << "tcp://127.0.0.1"
                                    << "give HOST:PORT";
}

void TestGateway::unreachable()
{
    QFETCH(QString, address);
    QFETCH(QString, message);
    const Run run = blindsctl({"--port", address, "open"});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY2(run.err.contains(address), qPrintable(run.err));
    QVERIFY2(!run.err.contains("Ports that exist"), qPrintable(run.err));
}

// blindsctl finds the network module beside itself only when a gateway is
// opened; a copy of it without one ends as an unreachable gateway does, and
// says what is missing.
void TestGateway::withoutTheNetworkModule()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath("blindsctl");
    QVERIFY(QFile::copy(BLINDSCTL, copy));
    const QString address = QString("tcp://127.0.0.1:%1").arg(Gateway::freePort());
    QProcess p;
    p.start(copy, {"--port", address, "open"});
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 3);
    QVERIFY2(err.contains(address + ": this program cannot reach network gateways: its network "
                                    "module"),
             qPrintable(err));
    QVERIFY2(err.contains("is missing"), qPrintable(err));
}

// A gateway that serves one client at a time turns a second away at once:
// that is said, instead of waiting for a reply that cannot come.
void TestGateway::gatewayHeldByAnother()
{
    Sim sim({"--controller", "010203"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device(), "9600n81", true);
    START_GATEWAY(gateway);
    SerialPort holder;
    holder.setDevice(gateway.raw());
    QCOMPARE(holder.start(), 1);
    const Run run = blindsctl(QStringList{"--port", gateway.raw(), "open"} + patient);
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("in use by another program"), qPrintable(run.err));
    holder.stop();
    QTRY_VERIFY_WITH_TIMEOUT(
        blindsctl(QStringList{"--port", gateway.raw(), "open"} + patient).exitCode == 0, 10000);
}

// A gateway that goes away is reported as an unplugged adapter is: the port
// closes and says why. A frame and its reply first show the link was up.
void TestGateway::linkLostWhenTheGatewayStops()
{
    Sim sim({"--controller", "010203"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device());
    START_GATEWAY(gateway);
    for (const bool background : {false, true}) {
        SerialPort port;
        port.setConnectInBackground(background);
        port.setDevice(gateway.raw());
        QSignalSpy connected(&port, &SerialPort::connected);
        QCOMPARE(port.start(), 1);
        if (background) {
            QVERIFY(port.isConnecting());
            QTRY_COMPARE(connected.count(), 1);
        }
        QVERIFY(!port.isConnecting());
        QVERIFY(port.isOpen());
        QSignalSpy received(&port, &SerialPort::byteReceived);
        for (const char b : QByteArray::fromHex("03020101010109"))
            QCOMPARE(port.sendByte(quint8(b)), 1);
        QTRY_COMPARE(received.count(), 6);
        QSignalSpy lost(&port, &SerialPort::linkLost);
        gateway.stop();
        QTRY_COMPARE(lost.count(), 1);
        QVERIFY(!port.isOpen());
        QCOMPARE(port.failureCode(), SerialPort::Failure::LinkLost);
        QVERIFY2(port.failureReason().contains(gateway.raw()), qPrintable(port.failureReason()));
        START_GATEWAY(gateway);
    }
}

// A file COM<n> in ports/ whose first line is the address gives the number
// to the gateway, as a link gives it to an adapter.
void TestGateway::fileInPortsNamesTheGateway()
{
    Sim sim({"--controller", "010203", "--position", "40"});
    QVERIFY(!sim.device().isEmpty());
    Gateway gateway(sim.device());
    START_GATEWAY(gateway);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ports");
    QFile file(dir.filePath("ports/COM7"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(gateway.rfc2217().toUtf8() + "\r\nthe bus in the east wing\n");
    file.close();
    const Run run = blindsctl(QStringList{"--ports-dir", dir.filePath("ports"), "--port", "COM7"} +
                              patient + QStringList{"read-position"});
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QCOMPARE(run.out, QString("address=010203 fourth=00 data=40"));
}

QTEST_GUILESS_MAIN(TestGateway)
#include "tst_gateway.moc"
