#include "serial/portselection.h"
#include "serial/serialport.h"
#include "tests/support/pseudoterminal.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <map>
#include <memory>

using namespace blinds;

namespace {

// Endings appended to the port prefix in statusCaption: `started` after a successful start,
// `failed` after a failed one; every expected status below is built from them.
const QString started = QStringLiteral(" 启动成功！");
const QString failed = QStringLiteral(" 启动失败，请重新选择！");

// COM1 is a pseudo-terminal; every other number is a link to nothing, so
// that no real device of the machine is ever opened.
struct Bench
{
    // Declaration order matters: port is built before ports, which takes it at construction, and
    // destruction runs the other way, so ports goes first, then port, then the pseudo-terminal and
    // last the directory.
    QTemporaryDir dir;
    Pty pty;
    SerialPort port;
    PortSelection ports{port};

    Bench()
    {
        QDir().mkpath(portsDir());
        // COM1 is the only entry whose target exists, so it is the only number that can start.
        QFile::link(pty.slaveName(), portsDir() + "/COM1");
        // Numbers 2 to 255 all point at the same absent file, so each start fails with the device
        // absent rather than with no entry at all; toolTipNamesDeviceAndReason shows the two give
        // different tooltips.
        for (int n = 2; n <= 255; ++n)
            QFile::link(dir.filePath("nothing"), portsDir() + QStringLiteral("/COM%1").arg(n));
        port.setPortsDirectory(portsDir());
        // The port file is not written here, so restorePort with no startAt finds no file and
        // starts COM1.
        ports.setPortFilePath(dir.filePath("端口列表.TXT"));
    }
    QString portsDir() const { return dir.filePath("ports"); }
    // Writes n as bare decimal text into the port file, truncating any earlier number, and has
    // restorePort read it back; a failing QVERIFY or QCOMPARE here returns only from this helper,
    // and the calling test goes on.
    void startAt(int n)
    {
        QFile file(ports.portFilePath());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray::number(n));
        file.close();
        ports.restorePort();
        QCOMPARE(int(ports.portNumber()), n);
    }
};

} // namespace

class TestPortSelection : public QObject
{
    Q_OBJECT
private slots:
    void stepping_data();
    void stepping();
    void startResultTexts();
    void eachPressStopsThePort();
    void captionsAreSignalled();
    void toolTipNamesDeviceAndReason();
    void linkLostShowsFailure();
    void gatewayConnectsWithoutWaiting();
    void firstStartWithoutLinks_data();
    void firstStartWithoutLinks();
};

// Rows give a start, a count of presses and the expected number; the range is 1..255 with no 0:
// 254 up twice goes 255 then 1, 2 down twice goes 1 then 255, and 255 presses from 5 come back to
// 5 because the ring has exactly 255 numbers.
void TestPortSelection::stepping_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("steps"); // positive: COM+, negative: COM-
    QTest::addColumn<int>("to");
    QTest::newRow("up") << 7 << 1 << 8;
    QTest::newRow("down") << 8 << -1 << 7;
    QTest::newRow("up wraps to 1") << 255 << 1 << 1;
    QTest::newRow("down wraps to 255") << 1 << -1 << 255;
    QTest::newRow("up twice past the end") << 254 << 2 << 1;
    QTest::newRow("down twice past the start") << 2 << -2 << 255;
    QTest::newRow("round the whole range") << 5 << 255 << 5;
    QTest::newRow("round the whole range down") << 5 << -255 << 5;
}

void TestPortSelection::stepping()
{
    QFETCH(int, from);
    QFETCH(int, steps);
    QFETCH(int, to);
    Bench b;
    b.startAt(from);
    // Each press is checked against 0, so a wrap that passes through 0 fails here and not only in
    // the final compare.
    for (int i = 0; i < qAbs(steps); ++i) {
        steps > 0 ? b.ports.stepPortUp() : b.ports.stepPortDown();
        QVERIFY(b.ports.portNumber() != 0);
    }
    // The number, its text, its COM caption and the SerialPort's own number must all agree, so
    // every press must be handed on to the port.
    QCOMPARE(int(b.ports.portNumber()), to);
    QCOMPARE(b.ports.portText(), QString::number(to));
    QCOMPARE(b.ports.portCaption(), QStringLiteral("COM%1").arg(to));
    QCOMPARE(b.port.portNumber(), to);
}

void TestPortSelection::startResultTexts()
{
    Bench b;
    // No port file exists yet, so COM1 is chosen; its pseudo-terminal opens and the status ends
    // with `started`.
    b.ports.restorePort();
    QCOMPARE(b.ports.portCaption(), "COM1");
    QCOMPARE(b.ports.statusCaption(), "串口 1" + started);
    QVERIFY(b.port.isOpen());
    // COM2 is a dangling link: the caption still moves to COM2 while the status ends with
    // `failed`.
    b.ports.stepPortUp();
    QCOMPARE(b.ports.portCaption(), "COM2");
    QCOMPARE(b.ports.statusCaption(), "串口 2" + failed);
}

void TestPortSelection::eachPressStopsThePort()
{
    Bench b;
    b.ports.restorePort();
    QVERIFY(b.port.isOpen());
    b.ports.stepPortUp(); // COM2 fails: COM1 must have been let go
    QVERIFY(!b.port.isOpen());
    // A second SerialPort can open COM1 only once the first has closed it, as
    // TestSerialPort::secondOpenFails shows.
    SerialPort other;
    other.setPortsDirectory(b.portsDir());
    other.setPortNumber(1);
    QCOMPARE(other.start(), 1);
    // Let go again so that stepping down can reopen COM1 for the selection's own port.
    other.stop();
    b.ports.stepPortDown();
    QVERIFY(b.port.isOpen());
    QCOMPARE(b.ports.statusCaption(), "串口 1" + started);
}

void TestPortSelection::captionsAreSignalled()
{
    Bench b;
    QStringList order;
    connect(&b.ports, &PortSelection::portCaptionChanged, this,
            [&](const QString &caption) { order << caption; });
    connect(&b.ports, &PortSelection::statusChanged, this,
            [&](const QString &caption, const QString &) { order << caption; });
    b.ports.restorePort();
    b.ports.stepPortDown();
    // Per press the caption signal comes before the status signal; stepping down from COM1 wraps
    // to COM255, which fails.
    QCOMPARE(order, QStringList({"COM1", "串口 1" + started, "COM255", "串口 255" + failed}));
}

void TestPortSelection::toolTipNamesDeviceAndReason()
{
    Bench b;
    b.ports.restorePort();
    // The tooltip names the device the link resolves to, so the expected text uses the canonical
    // path of the pty slave, not the ports/COM1 link.
    QVERIFY2(b.ports.statusToolTip().contains(QFileInfo(b.pty.slaveName()).canonicalFilePath()),
             qPrintable(b.ports.statusToolTip()));
    QVERIFY(b.ports.statusToolTip().startsWith("COM1 is "));

    // For a failed start the tooltip names the link path itself, then the SerialPort's
    // failureReason.
    b.ports.stepPortUp();
    const QString tip = b.ports.statusToolTip();
    QVERIFY2(tip.startsWith("COM2 is " + b.portsDir() + "/COM2."), qPrintable(tip));
    QVERIFY(!b.port.failureReason().isEmpty());
    QVERIFY2(tip.contains(b.port.failureReason()), qPrintable(tip));

    // A number without any device: nothing to name but that.
    QFile::remove(b.portsDir() + "/COM200");
    // From COM2, 198 presses reach 200 (2 + 198); with its entry removed there is nothing to name,
    // and the tooltip says only that.
    for (int i = 0; i < 198; ++i)
        b.ports.stepPortUp();
    QCOMPARE(int(b.ports.portNumber()), 200);
    QCOMPARE(b.ports.statusToolTip(), "COM200 maps to no device.");
}

void TestPortSelection::linkLostShowsFailure()
{
    Bench b;
    b.ports.restorePort();
    QCOMPARE(b.ports.statusCaption(), "串口 1" + started);
    // Created after the successful start, so only the change caused by the hang-up is counted.
    QSignalSpy status(&b.ports, &PortSelection::statusChanged);
    // Closing both ends makes the open port lose its device; the status turns to `failed` without
    // any press, exactly once, and the tooltip carries the port's reason.
    b.pty.closeMaster();
    b.pty.closeSlave();
    QTRY_COMPARE(b.ports.statusCaption(), "串口 1" + failed);
    QCOMPARE(status.count(), 1);
    QVERIFY(!b.ports.statusToolTip().isEmpty());
    QVERIFY(b.ports.statusToolTip().contains(b.port.failureReason()));

    // The next press recovers as usual once the adapter is back.
    Pty replugged;
    // The old link still points at the closed slave, so it is replaced by one to the new
    // pseudo-terminal.
    QFile::remove(b.portsDir() + "/COM1");
    QVERIFY(QFile::link(replugged.slaveName(), b.portsDir() + "/COM1"));
    // Up to COM2, which fails, and back down restarts COM1 on the new device.
    b.ports.stepPortUp();
    b.ports.stepPortDown();
    QCOMPARE(b.ports.statusCaption(), "串口 1" + started);
}

// A gateway's connect runs while the window goes on: the start shows at
// once, the tooltip follows the connect, and a refusal turns the status to
// the failure with its reason, as a pulled adapter does.
void TestPortSelection::gatewayConnectsWithoutWaiting()
{
    Bench b;
    QTcpServer gateway;
    QVERIFY(gateway.listen(QHostAddress::LocalHost));
    // A server that listened and was then closed leaves a local port number nothing listens on, so
    // connecting to it is refused.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const quint16 closedPort = closed.serverPort();
    closed.close();
    // Replaces the COMn link by a regular file whose one line is the gateway address; the tooltips
    // below show the port naming that address.
    const auto name = [&b](int n, const QString &address) {
        const QString entry = b.portsDir() + QStringLiteral("/COM%1").arg(n);
        QFile::remove(entry);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(address.toUtf8() + "\n");
    };
    const QString up = QStringLiteral("tcp://127.0.0.1:%1").arg(gateway.serverPort());
    const QString refused = QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort);
    name(3, up);
    name(4, refused);

    // Right after the press the status already ends with `started` while the tooltip still carries
    // the connecting line; the QTRY waits for the connect to drop it.
    b.startAt(3);
    QCOMPARE(b.ports.statusCaption(), "串口 3" + started);
    QCOMPARE(b.ports.statusToolTip(), "COM3 is " + up + ".\nConnecting to the gateway...");
    QTRY_COMPARE(b.ports.statusToolTip(), "COM3 is " + up + ".");
    QVERIFY(b.port.isOpen());
    QTRY_VERIFY(gateway.hasPendingConnections());
    std::unique_ptr<QTcpSocket> client(gateway.nextPendingConnection());
    // Six bytes written by the gateway side must arrive as six byteReceived signals, one per byte,
    // the last carrying 0xFF.
    QSignalSpy received(&b.port, &SerialPort::byteReceived);
    client->write(QByteArray::fromHex("0302010128ff"));
    QTRY_COMPARE(received.count(), 6);
    QCOMPARE(received.last().first().toInt(), 0xFF);

    // The refused connect first shows `started` as well, since it runs in the background; only
    // when it is refused do the status, the open state and the tooltip turn to the failure.
    b.ports.stepPortUp();
    QCOMPARE(b.ports.statusCaption(), "串口 4" + started);
    QTRY_COMPARE(b.ports.statusCaption(), "串口 4" + failed);
    QVERIFY(!b.port.isOpen());
    QVERIFY2(b.ports.statusToolTip().startsWith("COM4 is " + refused + ".\n" + refused +
                                                " refused the connection"),
             qPrintable(b.ports.statusToolTip()));
}

// Each row lists device nodes under the device root, each a link to its own pseudo-terminal, and
// which of them COM1 should open.
void TestPortSelection::firstStartWithoutLinks_data()
{
    QTest::addColumn<QStringList>("devices"); // device nodes present, each a pseudo-terminal
    QTest::addColumn<QString>("opened");      // which of them COM1 opens, or ""
    QTest::newRow("one USB adapter") << QStringList{"ttyUSB0"} << "ttyUSB0";
    QTest::newRow("USB adapter and on-board ports")
        << QStringList{"ttyS0", "ttyS1", "ttyUSB0"} << "ttyUSB0";
    // An on-board port opens whether or not anything is wired to it; COM1
    // must not report success on it.
    QTest::newRow("on-board port only") << QStringList{"ttyS0"} << "";
    // A CDC-ACM node alone is not taken either: in every row COM1 maps to ttyUSB0 and to nothing
    // else.
    QTest::newRow("CDC-ACM device only") << QStringList{"ttyACM0"} << "";
}

void TestPortSelection::firstStartWithoutLinks()
{
    QFETCH(QStringList, devices);
    QFETCH(QString, opened);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QDir(dir.path()).mkpath("dev");
    QDir(dir.path()).mkpath("ports"); // empty: nothing configured
    // Keeps each Pty alive for the whole test, keyed by device name; the map's ordering also fixes
    // the order of the reads below.
    std::map<QString, std::unique_ptr<Pty>> lines;
    for (const QString &name : devices) {
        lines[name] = std::make_unique<Pty>();
        QVERIFY(QFile::link(lines[name]->slaveName(), dir.filePath("dev/" + name)));
    }
    SerialPort port;
    port.setPortsDirectory(dir.filePath("ports"));
    // With no entry for COM1 in ports/, the port looks under this device root instead.
    port.setDeviceRoot(dir.filePath("dev"));
    PortSelection ports(port);
    ports.setPortFilePath(dir.filePath("端口列表.TXT"));

    ports.restorePort();
    QCOMPARE(ports.portCaption(), "COM1");
    QCOMPARE(ports.statusCaption(), "串口 1" + (opened.isEmpty() ? failed : started));
    // The tooltip names dev/ttyUSB0 in every row, even where that node does not exist.
    QVERIFY2(ports.statusToolTip().startsWith("COM1 is " + dir.filePath("dev/ttyUSB0")),
             qPrintable(ports.statusToolTip()));
    // sendByte reports one byte sent only when a device was opened.
    QCOMPARE(port.sendByte(0x5A), opened.isEmpty() ? 0 : 1);
    // 0x5A must reach only the opened device: it gets up to 3 s there, while every other
    // pseudo-terminal gets 100 ms in which nothing may arrive.
    for (const auto &[name, pty] : lines)
        QCOMPARE(pty->read(1, name == opened ? 3000 : 100), name == opened ? "\x5A" : "");
    // savePort writes the number back as bare text, "1" here, the same form startAt writes.
    ports.savePort();
    QFile file(ports.portFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), "1");
}

QTEST_GUILESS_MAIN(TestPortSelection)
#include "tst_portselection.moc"
