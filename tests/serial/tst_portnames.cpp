#include "serial/portnames.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

class TestPortNames : public QObject
{
    Q_OBJECT
private slots:
    void builtIn_data();
    void builtIn();
    void notInTheMapping_data();
    void notInTheMapping();
    void deviceRoot();
    void linkInPortsFolder();
    void gatewayInPortsFolder_data();
    void gatewayInPortsFolder();
};

void TestPortNames::builtIn_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("device");
    QTest::newRow("0") << 0 << "";
    // One USB adapter plugged in is ttyUSB0, and so COM1.
    QTest::newRow("COM1") << 1 << "/dev/ttyUSB0";
    QTest::newRow("COM2") << 2 << "/dev/ttyUSB1";
    QTest::newRow("COM32") << 32 << "/dev/ttyUSB31";
    QTest::newRow("COM33") << 33 << "/dev/ttyACM0";
    QTest::newRow("COM64") << 64 << "/dev/ttyACM31";
    // On-board ports come last: their device nodes exist whether or not
    // anything is wired to them.
    QTest::newRow("COM65") << 65 << "/dev/ttyS0";
    QTest::newRow("COM96") << 96 << "/dev/ttyS31";
    QTest::newRow("COM97") << 97 << "";
    QTest::newRow("COM255") << 255 << "";
}

void TestPortNames::builtIn()
{
    QFETCH(int, port);
    QFETCH(QString, device);
    QCOMPARE(builtInDeviceForPort(port), device);
    QCOMPARE(deviceForPort(port, QString()), device);
    if (!device.isEmpty())
        QCOMPARE(builtInPortForDevice(device), port);
}

void TestPortNames::notInTheMapping_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("leading zero") << "/dev/ttyUSB07";
    QTest::newRow("past the family") << "/dev/ttyUSB32";
    QTest::newRow("pseudo-terminal") << "/dev/pts/3";
    QTest::newRow("other family") << "/dev/ttyAMA0";
    QTest::newRow("no number") << "/dev/ttyS";
    QTest::newRow("another folder") << "/tmp/ttyUSB0";
}

void TestPortNames::notInTheMapping()
{
    QFETCH(QString, device);
    QCOMPARE(builtInPortForDevice(device), 0);
}

void TestPortNames::deviceRoot()
{
    QCOMPARE(builtInDeviceForPort(1, "/tmp/devices"), QStringLiteral("/tmp/devices/ttyUSB0"));
    QCOMPARE(deviceForPort(66, QString(), "/tmp/devices"), QStringLiteral("/tmp/devices/ttyS1"));
    QCOMPARE(builtInPortForDevice("/tmp/devices/ttyACM2", "/tmp/devices"), 35);
    QCOMPARE(builtInPortForDevice("/dev/ttyACM2", "/tmp/devices"), 0);
}

void TestPortNames::linkInPortsFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("adapter");
    QFile file(target);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(QFile::link(target, dir.filePath("COM7")));
    QVERIFY(QFile::link(dir.filePath("missing"), dir.filePath("COM8")));

    QCOMPARE(deviceForPort(7, dir.path()), QFileInfo(target).canonicalFilePath());
    // An unplugged adapter's by-id link dangles: the port still names it, so
    // that opening it fails as missing rather than falling back to ttyUSB7.
    QCOMPARE(deviceForPort(8, dir.path()), dir.filePath("COM8"));
    QCOMPARE(deviceForPort(9, dir.path()), QStringLiteral("/dev/ttyUSB8"));
}

void TestPortNames::gatewayInPortsFolder_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("device"); // empty: the built-in mapping's
    QTest::newRow("raw") << QByteArray("tcp://192.168.1.50:4001\n") << "tcp://192.168.1.50:4001";
    QTest::newRow("rfc2217, CRLF and more lines")
        << QByteArray("rfc2217://gw-east.local:2217\r\nthe east wing\n")
        << "rfc2217://gw-east.local:2217";
    QTest::newRow("blanks around, no line end")
        << QByteArray("  tcp://[fd00::7]:4001  ") << "tcp://[fd00::7]:4001";
    QTest::newRow("scheme in capitals") << QByteArray("TCP://gw:4001") << "TCP://gw:4001";
    // Left as a link to a file is: no gateway, the file itself.
    QTest::newRow("a device path") << QByteArray("/dev/ttyUSB3\n") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

// A file COM<n> whose first line is a gateway's address gives n to it.
void TestPortNames::gatewayInPortsFolder()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, device);
    QTemporaryDir dir;
    QFile file(dir.filePath("COM7"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    QCOMPARE(deviceForPort(7, dir.path()),
             device.isEmpty() ? QFileInfo(file).canonicalFilePath() : device);
}

QTEST_GUILESS_MAIN(TestPortNames)
#include "tst_portnames.moc"
