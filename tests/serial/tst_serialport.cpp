/*
 * Tests SerialPort against a pseudo-terminal whose slave is reached through a COM1 link: line
 * settings, bytes both ways, exclusive opening, closing and hang-up, and how received bytes are
 * delivered under re-entrancy, stop, floods and a competing reader. Bytes written to the master
 * come out of the port as byteReceived signals, one per byte, and bytes the port sends are read
 * back from the master. failureTexts instead calls describeOpenFailure with TextBackend, a backend
 * that opens nothing, so the shared failure sentences are compared for every failure kind without
 * a device. CPU time from getrusage lets one test tell a sleeping event loop from a spinning one.
 */
#include "protocol/commandfields.h"
#include "protocol/replyreceiver.h"
#include "serial/serialbackend.h"
#include "serial/serialport.h"
#include "tests/support/pseudoterminal.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <termios.h>

using namespace blinds;

namespace {

// Opens the pseudo-terminal's slave as COM1 through a ports/ link.
struct LinkedPort
{
    // pty is declared first, so it is built before the link is made and destroyed after the port,
    // which therefore closes while its device still exists.
    Pty pty;
    QTemporaryDir dir;
    SerialPort port;

    // Makes dir/COM1 a symbolic link to the slave and points the port at number 1; nothing is
    // opened until a test calls start.
    LinkedPort()
    {
        QFile::link(pty.slaveName(), dir.filePath("COM1"));
        port.setPortsDirectory(dir.path());
        port.setPortNumber(1);
    }
};

// Ignores every callback; it exists only because a SerialBackend must be built with a Listener.
struct DeafListener final : SerialBackend::Listener
{
    void bytesReceived(const char *, qsizetype) override {}
    void deviceGone() override {}
    void linkUp() override {}
    void failed(SerialPort::Failure, const QString &) override {}
};

// A backend that opens nothing; only its failure texts are used. Advising,
// it has words of its own for its devices.
class TextBackend final : public SerialBackend
{
public:
    TextBackend(Listener &listener, bool advising) : SerialBackend(listener), m_advising(advising)
    {
    }
    // Every open fails with Failure::Other.
    OpenResult open(const QString &) override { return {SerialPort::Failure::Other, {}}; }
    void close() override {}
    bool isOpen() const override { return false; }
    bool writeByte(quint8) override { return false; }
    void readWaiting() override {}
    // Advising, these two supply the extra words describeOpenFailure may use: a hint where devices
    // are listed, and what to ask for in place of the in-use text on a permission failure;
    // otherwise both are empty and only the shared sentence remains.
    QString whereDevicesAreListed() const override
    {
        return m_advising ? QStringLiteral("Look at the list.") : QString();
    }
    QString permissionAdvice(const QString &device) const override
    {
        return m_advising ? QStringLiteral("Ask for %1.").arg(device) : QString();
    }

private:
    bool m_advising;
};

// User plus system CPU time of this process in seconds; the microsecond fields are divided by 1e6
// so they add to the second fields.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

class TestSerialPort : public QObject
{
    Q_OBJECT
private slots:
    void settingsApplied();
    void everyByteBothWays();
    void commandLeavesAsSevenBytes();
    void secondOpenFails();
    void missingDevice();
    void failureTexts_data();
    void failureTexts();
    void closedPortSendsNothing();
    void stopDropsUndelivered();
    void noDeliveryInsideSendByte();
    void unplugClosesAndIdles();
    void burstOfRepliesInOrder();
    void floodKeepsQueueBounded();
    void eventsRunDuringFlood();
    void readWokenForNothing();
};

void TestSerialPort::settingsApplied()
{
    LinkedPort link;
    QVERIFY(link.pty.isValid());
    QCOMPARE(link.port.start(), 1);
    QVERIFY(link.port.isOpen());
    // Read back through the test's own descriptor for the slave: the port must have set 9600 baud
    // both ways, 8 data bits, no parity, one stop bit, no hardware or software flow control, and
    // raw input and output.
    termios t{};
    QCOMPARE(tcgetattr(link.pty.slaveFd(), &t), 0);
    QCOMPARE(cfgetospeed(&t), speed_t(B9600));
    QCOMPARE(cfgetispeed(&t), speed_t(B9600));
    QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), tcflag_t(0));
    QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
    link.port.stop();
    QVERIFY(!link.port.isOpen());
}

void TestSerialPort::everyByteBothWays()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    // All 256 byte values, so none may be altered or swallowed; comparing hex gives readable
    // failure messages.
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));

    // Sent one at a time, each must report one byte written, and the master must read them back in
    // order.
    for (char c : all)
        QCOMPARE(link.port.sendByte(quint8(c)), 1);
    QCOMPARE(link.pty.read(256).toHex(), all.toHex());

    QByteArray received;
    // Written to the master in one go, they must come back as 256 signals carrying each value as
    // an int in order.
    connect(&link.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });
    QVERIFY(link.pty.write(all));
    QTRY_COMPARE(received.size(), 256);
    QCOMPARE(received.toHex(), all.toHex());
}

void TestSerialPort::commandLeavesAsSevenBytes()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    for (CommandCode code : {CommandCode::Open, CommandCode::ReadAddress})
        QCOMPARE(sendBytes(link.port, commandFrameFor(code, {})), 7);
    QCOMPARE(link.pty.read(14).toHex(' '), QByteArray("03 02 01 01 01 01 09 00 00 00 20 01 01 22"));
    // A further 50 ms must bring nothing, so no padding or terminator follows a frame.
    QTest::qWait(50);
    QVERIFY(link.pty.readAvailable().isEmpty());
}

void TestSerialPort::secondOpenFails()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    SerialPort second;
    second.setPortsDirectory(link.dir.path());
    second.setPortNumber(1);
    // The first port holds the device, so a second open of COM1 fails with a reason while the
    // holder keeps working.
    QCOMPARE(second.start(), 0);
    QVERIFY(!second.isOpen());
    QVERIFY(!second.failureReason().isEmpty());
    // The first one still works.
    QCOMPARE(link.port.sendByte(0x5A), 1);
    QCOMPARE(link.pty.read(1), QByteArray("\x5A"));
    // Once it lets go, the device is free again.
    link.port.stop();
    // Once the first port stops, the second one's start succeeds.
    QCOMPARE(second.start(), 1);
}

void TestSerialPort::missingDevice()
{
    QTemporaryDir dir;
    // COM3 is a dangling link and COM200 has no entry at all; both starts fail, each with a
    // reason.
    QVERIFY(QFile::link(dir.filePath("gone"), dir.filePath("COM3")));
    SerialPort port;
    port.setPortsDirectory(dir.path());
    for (int n : {3, 200}) {
        port.setPortNumber(n);
        QCOMPARE(port.start(), 0);
        QVERIFY(!port.isOpen());
        QVERIFY(!port.failureReason().isEmpty());
    }
    port.setPortNumber(0); // counts as 1
    QCOMPARE(port.portNumber(), 1);
}

// plain is the text from a backend that adds nothing, advised from one that adds its own words; a
// named missing device gets the listing hint, a permission failure reads as in use unless the
// backend advises, and Settings drops the system text for a COM name but keeps it for a gateway.
void TestSerialPort::failureTexts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("systemText");
    QTest::addColumn<QString>("plain");
    QTest::addColumn<QString>("advised");
    using F = SerialPort::Failure;
    // With no device name the sentence is the same either way, and no listing hint is added.
    QTest::newRow("no device") << int(F::DeviceNotFound) << QString() << QString()
                               << "This port number maps to no device."
                               << "This port number maps to no device.";
    QTest::newRow("not found")
        << int(F::DeviceNotFound) << "COM5" << QString()
        << "COM5 does not exist: is the adapter plugged in?"
        << "COM5 does not exist: is the adapter plugged in? Look at the list.";
    QTest::newRow("in use") << int(F::InUse) << "COM5" << QString()
                            << "COM5 is in use by another program."
                            << "COM5 is in use by another program.";
    QTest::newRow("permission") << int(F::Permission) << "COM5" << QString()
                                << "COM5 is in use by another program."
                                << "Ask for COM5.";
    QTest::newRow("settings") << int(F::Settings) << "COM5"
                              << "ignored"
                              << "COM5 refused the settings 9600 8N1."
                              << "COM5 refused the settings 9600 8N1.";
    QTest::newRow("lost") << int(F::LinkLost) << "COM5" << QString()
                          << "COM5 went away: the adapter was unplugged."
                          << "COM5 went away: the adapter was unplugged.";
    QTest::newRow("other, system text") << int(F::Other) << "COM5"
                                        << "I/O error"
                                        << "COM5: I/O error"
                                        << "COM5: I/O error";
    QTest::newRow("other, no text")
        << int(F::Other) << "COM5" << QString() << "COM5 could not be opened."
        << "COM5 could not be opened.";
    // A gateway is no adapter: nothing is unplugged, and its refusals come
    // with the gateway's reasons.
    const QString gw = "tcp://gw:4001";
    const QString turnedAway = "tcp://gw:4001 is in use by another program: the gateway closed "
                               "the connection at once, as one that serves one client at a "
                               "time does.";
    QTest::newRow("gateway turned us away")
        << int(F::InUse) << gw << QString() << turnedAway << turnedAway;
    QTest::newRow("gateway closed the connection")
        << int(F::LinkLost) << gw << QString() << "tcp://gw:4001 closed the connection."
        << "tcp://gw:4001 closed the connection.";
    QTest::newRow("gateway stopped answering")
        << int(F::LinkLost) << gw << "Connection timed out"
        << "The connection to tcp://gw:4001 was lost: Connection timed out."
        << "The connection to tcp://gw:4001 was lost: Connection timed out.";
    QTest::newRow("gateway kept its line")
        << int(F::Settings) << "rfc2217://gw:4001"
        << "the gateway set 4800 baud"
        << "rfc2217://gw:4001 refused the settings 9600 8N1: the gateway set 4800 baud."
        << "rfc2217://gw:4001 refused the settings 9600 8N1: the gateway set 4800 baud.";
    QTest::newRow("gateway timed out")
        << int(F::TimedOut) << gw << QString()
        << "tcp://gw:4001 did not answer within 5 s: is the gateway on, and on this network?"
        << "tcp://gw:4001 did not answer within 5 s: is the gateway on, and on this network?";
}

// The sentences are shared by every backend; a backend adds only where its
// devices are listed and what to do about a refusal.
void TestSerialPort::failureTexts()
{
    QFETCH(int, code);
    QFETCH(QString, device);
    QFETCH(QString, systemText);
    QFETCH(QString, plain);
    QFETCH(QString, advised);
    DeafListener listener;
    const auto failure = SerialPort::Failure(code);
    // Each row is checked with both backends, each built with the same idle listener.
    QCOMPARE(describeOpenFailure(TextBackend(listener, false), device, failure, systemText), plain);
    QCOMPARE(describeOpenFailure(TextBackend(listener, true), device, failure, systemText),
             advised);
}

void TestSerialPort::closedPortSendsNothing()
{
    LinkedPort link;
    // Before start and after stop alike, sendByte returns 0; the wait then shows no byte slipped
    // through to the master.
    QCOMPARE(link.port.sendByte(0x01), 0);
    QCOMPARE(link.port.start(), 1);
    link.port.stop();
    QCOMPARE(link.port.sendByte(0x01), 0);
    QTest::qWait(20);
    QVERIFY(link.pty.readAvailable().isEmpty());
}

void TestSerialPort::stopDropsUndelivered()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    int received = 0;
    // Stopping from inside the first delivery must drop the other 99 bytes: after 50 ms more the
    // count must still be 1.
    connect(&link.port, &SerialPort::byteReceived, this, [&](int) {
        if (++received == 1)
            link.port.stop();
    });
    QVERIFY(link.pty.write(QByteArray(100, 'x')));
    QTRY_VERIFY(received >= 1);
    QTest::qWait(50);
    QCOMPARE(received, 1);
}

void TestSerialPort::noDeliveryInsideSendByte()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    // inSend brackets the sendByte calls; a byteReceived while it is true would mean sendByte
    // delivered input itself.
    bool inSend = false;
    int received = 0, receivedInSend = 0;
    connect(&link.port, &SerialPort::byteReceived, this, [&](int) {
        ++received;
        // The bool adds 0 or 1.
        receivedInSend += inSend;
    });
    QVERIFY(link.pty.write(QByteArray::fromHex("030201003238")));
    QTest::qWait(20); // let the bytes reach the port's buffer
    inSend = true;
    // Seven sends while six received bytes wait; none of them may be delivered until control is
    // back in the event loop.
    for (int i = 0; i < 7; ++i)
        link.port.sendByte(0x11);
    inSend = false;
    QTRY_COMPARE(received, 6);
    QCOMPARE(receivedInSend, 0);
}

void TestSerialPort::unplugClosesAndIdles()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    QSignalSpy lost(&link.port, &SerialPort::linkLost);
    // Closing both ends hangs up the slave the port has open; within 3 s the port must signal,
    // close itself, refuse to send and keep a reason.
    link.pty.closeMaster();
    link.pty.closeSlave();
    QVERIFY(lost.wait(3000));
    QVERIFY(!link.port.isOpen());
    QCOMPARE(link.port.sendByte(0x01), 0);
    QVERIFY(!link.port.failureReason().isEmpty());
    // A hung-up device left open spins the event loop; closed, we sleep.
    const double before = cpuSeconds();
    QTest::qWait(500);
    // Under 0.2 s of CPU over a 500 ms wait shows the loop is idle; a second linkLost would also
    // fail the count below.
    QVERIFY2(cpuSeconds() - before < 0.2, "the event loop keeps spinning after the hang-up");
    QCOMPARE(lost.count(), 1);
}

void TestSerialPort::burstOfRepliesInOrder()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    ReplyReceiver receiver;
    connect(&link.port, &SerialPort::byteReceived, this,
            [&](int v) { receiver.receiveByte(quint8(v)); });
    // The window lets queued events run while it shows a reply (twice per
    // accepted reply); a reply right behind another must still be whole.
    QList<int> shown;
    connect(&receiver, &ReplyReceiver::replyAccepted, this, [&](const ReplyFrame &frame) {
        shown << replyOf(frame).data;
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    });

    // Data quint8(i) runs 0..255 and wraps, so shown[i] must equal i % 256: no reply may be lost,
    // split or reordered across the nested processEvents calls.
    const int replies = 20000;
    QByteArray stream;
    for (int i = 0; i < replies; ++i) {
        stream.append(toByteArray(makeReplyFrame(0x010203, 0, quint8(i))));
    }
    QVERIFY(link.pty.write(stream));
    // Up to 60 s for the whole stream.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), replies, 60000);
    for (int i = 0; i < replies; ++i)
        QCOMPARE(shown[i], i % 256);
    QCOMPARE(receiver.position(), 1);
}

void TestSerialPort::floodKeepsQueueBounded()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    // i * 7 + i / 256 gives neighbouring bytes different values and shifts the pattern every 256
    // bytes, so a lost or reordered byte shows in the compare.
    QByteArray stream(SerialPort::MaxPendingBytes + 100000, Qt::Uninitialized);
    for (qsizetype i = 0; i < stream.size(); ++i)
        stream[i] = char(i * 7 + i / 256);
    // Byte 0 is delivered, MaxPendingBytes may wait behind it, and the rest, 100000 - 1 = 99999,
    // must be counted as dropped.
    const qint64 expectedDrop = stream.size() - 1 - SerialPort::MaxPendingBytes;

    // While the first byte is being handled, the whole stream arrives: only
    // as much as the queue holds may wait, the rest is dropped.
    QByteArray received;
    connect(&link.port, &SerialPort::byteReceived, this, [&](int v) {
        received.append(char(v));
        if (received.size() == 1) {
            // Inside the first delivery the rest of the stream is written and events run until the
            // drop count is reached or 5 s pass; the handler does not return meanwhile.
            QVERIFY(link.pty.write(stream.mid(1)));
            QDeadlineTimer deadline(5000);
            while (!deadline.hasExpired() && link.port.droppedBytes() < expectedDrop)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    });
    QVERIFY(link.pty.write(stream.left(1)));
    // What arrives is the stream's first 1 + MaxPendingBytes bytes in order: the queue keeps the
    // oldest bytes and drops the newest.
    QTRY_COMPARE(received.size(), 1 + SerialPort::MaxPendingBytes);
    QCOMPARE(received, stream.left(received.size()));
    QCOMPARE(link.port.droppedBytes(), expectedDrop);
}

void TestSerialPort::eventsRunDuringFlood()
{
    LinkedPort link;
    QCOMPARE(link.port.start(), 1);
    // The whole backlog is queued while the first byte is in hand; at 20 us a
    // byte it takes a second to hand out, and a call queued meanwhile must
    // not wait for all of it.
    const QByteArray backlog(50000, 'x');
    qsizetype received = 0;
    qsizetype receivedWhenCalled = -1;
    connect(&link.port, &SerialPort::byteReceived, this, [&](int) {
        if (++received == 1) {
            QVERIFY(link.pty.write(backlog));
            // Let the port read it all while this byte is still in hand: the
            // terminal's input queue runs empty as the port takes it, a read
            // at a time, each handled to its end before events run again.
            QDeadlineTimer deadline(5000);
            // FIONREAD on the slave counts bytes still in the terminal's input queue; the loop
            // runs events until that is 0, and also while the ioctl itself fails.
            int waiting = -1;
            while (!deadline.hasExpired() &&
                   (::ioctl(link.pty.slaveFd(), FIONREAD, &waiting) != 0 || waiting > 0))
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QVERIFY(!deadline.hasExpired());
            // Posted only once the port holds the whole backlog; it records how many bytes had
            // been delivered when it ran, which must be under 25000, half of 50000, so the port
            // yields to events while handing out its queue.
            QMetaObject::invokeMethod(
                this, [&] { receivedWhenCalled = received; }, Qt::QueuedConnection);
        }
        // About 20 us of busy work per byte, so 50000 bytes take about a second.
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 20000) {
        }
    });
    QVERIFY(link.pty.write("y"));
    QTRY_VERIFY(receivedWhenCalled >= 0);
    QVERIFY2(
        receivedWhenCalled < backlog.size() / 2,
        qPrintable(QStringLiteral("the queued call ran after %1 bytes").arg(receivedWhenCalled)));
    // In the end all 1 + 50000 bytes must still arrive, within 20 s.
    QTRY_COMPARE_WITH_TIMEOUT(received, 1 + backlog.size(), 20000);
}

void TestSerialPort::readWokenForNothing()
{
    // Another reader of the same terminal, woken first, takes the bytes the
    // port was woken for. The port's own read then finds nothing and returns
    // 0, leaving errno as it was: here EAGAIN, as any non-blocking call that
    // found nothing to do leaves it, which Qt takes for a vanished device.
    LinkedPort link;
    // A second non-blocking descriptor on the same slave; O_NOCTTY keeps it from becoming the
    // process's controlling terminal.
    const int thief =
        ::open(QFile::encodeName(link.pty.slaveName()).constData(), O_RDWR | O_NONBLOCK | O_NOCTTY);
    QVERIFY(thief >= 0);
    QSocketNotifier steal(thief, QSocketNotifier::Read);
    int stolen = 0;
    // Drains all it can, then sets errno to EAGAIN, so the port's own read finds nothing with that
    // errno left behind.
    connect(&steal, &QSocketNotifier::activated, this, [&] {
        char buffer[64];
        ssize_t n;
        while ((n = ::read(thief, buffer, sizeof buffer)) > 0)
            stolen += int(n);
        errno = EAGAIN;
    });
    QCOMPARE(link.port.start(), 1);
    QSignalSpy lost(&link.port, &SerialPort::linkLost);
    QByteArray received;
    connect(&link.port, &SerialPort::byteReceived, this, [&](int v) { received.append(char(v)); });

    // Twenty single bytes, each waited for until one of the readers has it; which one wins is left
    // open, only the total is checked.
    for (int i = 0; i < 20; ++i) {
        QVERIFY(link.pty.write(QByteArray(1, char(i))));
        QTRY_COMPARE(stolen + received.size(), i + 1);
    }
    // The port must survive every empty read: still open, with no linkLost.
    QVERIFY2(link.port.isOpen(), qPrintable(link.port.failureReason()));
    QCOMPARE(lost.count(), 0);

    // Once the other reader is gone, the port still reads.
    steal.setEnabled(false);
    ::close(thief);
    // With the other reader gone, both bytes must reach the port.
    QVERIFY(link.pty.write("\x30\x31"));
    QTRY_VERIFY(received.endsWith("\x30\x31"));
}

QTEST_GUILESS_MAIN(TestSerialPort)
#include "tst_serialport.moc"
