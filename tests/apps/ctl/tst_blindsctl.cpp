/*
 * Runs the blindsctl and blinds-sim executables as child processes and checks their exit status,
 * what they print and the frames that reach the bus. Most tests start a simulator through Sim and
 * point blindsctl at its device, either directly or as COM1 in a ports folder the simulator links
 * into. Others make the test itself the bus over a pseudo-terminal, answering each frame through
 * againstPeer or flooding it with bytes. The rows expect 0 for success, 1 for no reply, 2 for a
 * bad or garbled reply, 3 for a port that cannot be opened, 64 for usage errors, and 65 or 74 for
 * output that cannot be written.
 */
#include "protocol/wireformat.h"
#include "serial/serialport.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/simharness.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace blinds;

namespace {

// Where a reply is expected the time-out is long, so that a busy machine
// does not turn a late reply into a failure; where none is, it is short.
const QStringList patient{"--timeout", "5s"};

// What a controller at 010203 on the test's bus sends back for a frame.
QByteArray answerFor(const QString &how, const QByteArray &frame)
{
    // The reply repeats the command code of the frame it answers, and every reply built here
    // carries data 40.
    const quint8 code = quint8(frame.at(CommandField::Command));
    const QByteArray own = toByteArray(makeReplyFrame(0x010203, code, 40));
    // The same reply from another address; the address goes out low byte first, which is why the
    // expected message for open reads 0C 0B 0A 01 28 4A, with 28 being the data 40.
    const QByteArray foreign = toByteArray(makeReplyFrame(0x0A0B0C, code, 40));
    if (how == u"own")
        return own;
    if (how == u"foreign")
        return foreign;
    if (how == u"foreign+own")
        return foreign + own;
    // Read as a reply, its first three bytes name address 332211, taken low byte first, which is
    // the address the noise row expects in the message.
    if (how == u"noise") // sums right by chance
        return QByteArray::fromHex("1122334455FF");
    // Answers with the other one of codes 2 and 3: a frame with code 2 gets a reply with code 3,
    // and any other code gets 2, so the reply's command never matches the frame's.
    if (how == u"other-command")
        return toByteArray(makeReplyFrame(0x010203, code == 2 ? 3 : 2, 40));
    // The frame comes back first, as a half-duplex adapter would return it, and the real reply
    // follows.
    if (how == u"echo+own")
        return frame + own;
    // Any other value of how leaves the frame unanswered.
    return {};
}

// blindsctl on the test's pseudo-terminal, the test answering each frame.
// FILE in the arguments stands for a building of one motor at 010203.
Run againstPeer(const QStringList &args, const QString &how)
{
    Pty bus;
    QTemporaryDir dir;
    const QString file = dir.filePath("building.csv");
    QFile csv(file);
    // If the pseudo-terminal or the building file cannot be made, a default Run comes back and
    // blindsctl is never started.
    if (!bus.isValid() || !csv.open(QIODevice::WriteOnly) ||
        csv.write("name,address,channel\nKitchen,010203,1\n") < 0)
        return {};
    csv.close();
    // The program opens the slave side while the test reads and writes the master side through
    // bus.
    QStringList all{"--port", bus.slaveName()};
    for (const QString &arg : args)
        all << (arg == u"FILE" ? file : arg);
    QProcess p;
    p.start(BLINDSCTL, all);
    QByteArray in;
    QDeadlineTimer deadline(20000);
    // Polls in 5 ms steps until blindsctl ends, or until 20 s have passed if it hangs. Bytes are
    // collected across polls because one read may hold only part of a frame.
    while (!p.waitForFinished(5) && !deadline.hasExpired()) {
        in += bus.readAvailable();
        // Answers whole command frames in the order they came and keeps a partial one for the next
        // poll. For example, when two and a half frames have arrived, two are answered and the
        // half waits.
        while (in.size() >= CommandFrameSize) {
            bus.write(answerFor(how, in.first(CommandFrameSize)));
            in.remove(0, CommandFrameSize);
        }
    }
    // The loop has already waited on the process, so finishedRun only collects what it left
    // behind.
    return finishedRun(p);
}

// The process's resident memory in KiB, from the VmRSS line of its /proc status. For "VmRSS:\t
// 5120 kB", the text after the six-character label trims to "5120 kB" and its first word gives
// 5120. Returns -1 once the process is gone or if the line is missing.
qint64 residentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

// Each _data slot feeds rows to the slot of the same name, and each row runs the programs from
// scratch.
class TestBlindsctl : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void jsonReply();
    void faults_data();
    void faults();
    void everySecondReplyBad();
    void collisions_data();
    void collisions();
    void resynchronisesAfterStrayBytes();
    void missingPort_data();
    void missingPort();
    void portInUse();
    void permissionNamesTheGroup();
    void usageErrors_data();
    void usageErrors();
    void refusedBeforeSending_data();
    void refusedBeforeSending();
    void help();
    void monitor();
    void logAppends();
    void outputFaults_data();
    void outputFaults();
    void closedStandardStreams();
    void simulatorStopsCleanly();
    void simulatorUsageError();
    void repliesFromElsewhere_data();
    void repliesFromElsewhere();
    void adapterEcho_data();
    void adapterEcho();
    void floods_data();
    void floods();
};

// Two controllers; read-address hears the first. Each row gets a fresh
// simulator with the blinds at 40 % (0x28).
void TestBlindsctl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reply");

    // A command frame is the address low byte first, then the command code, channel, count and
    // checksum. For open, 03+02+01+01+01+01 sums to 09.
    QTest::newRow("open") << QStringList{"open"} << "03 02 01 01 01 01 09" << 0
                          << "address=010203 fourth=01 data=40";
    QTest::newRow("stop") << QStringList{"stop"} << "03 02 01 02 01 01 0A" << 0
                          << "address=010203 fourth=02 data=40";
    QTest::newRow("close") << QStringList{"close"} << "03 02 01 03 01 01 0B" << 0
                           << "address=010203 fourth=03 data=40";
    // The reply data is the position after the command, so these rows expect angle-open to take
    // the blind from 40 to 45 and angle-close to take it down to 35.
    QTest::newRow("angle-open") << QStringList{"angle-open"} << "03 02 01 04 01 01 0C" << 0
                                << "address=010203 fourth=04 data=45";
    QTest::newRow("proportional sends the same")
        << QStringList{"proportional"} << "03 02 01 04 01 01 0C" << 0
        << "address=010203 fourth=04 data=45";
    QTest::newRow("angle-close") << QStringList{"angle-close"} << "03 02 01 06 01 01 0E" << 0
                                 << "address=010203 fourth=06 data=35";
    QTest::newRow("read-position") << QStringList{"read-position"} << "03 02 01 00 01 01 08" << 0
                                   << "address=010203 fourth=00 data=40";
    // read-address goes to address 00 00 00 with code 20, whatever -a says. Of the two
    // controllers, the first one's reply is used because the simulator runs with --collisions
    // first.
    QTest::newRow("read-address is broadcast")
        << QStringList{"read-address", "--address", "7"} << "00 00 00 20 01 01 22" << 0
        << "address=010203 fourth=20 data=40";
    // The checksum keeps only the low byte of the sum: EF+CD+AB+80+FF+FF is 4E5, and E5 is what is
    // sent.
    QTest::newRow("pair to ABCDEF, channel and count 255")
        << QStringList{"pair", "-a", "ABCDEF", "-c", "255", "-n", "255"} << "EF CD AB 80 FF FF E5"
        << 0 << "address=ABCDEF fourth=80 data=255";
    QTest::newRow("lower-case address")
        << QStringList{"stop", "-a", "abcdef"} << "EF CD AB 02 01 01 6B" << 0
        << "address=ABCDEF fourth=02 data=40";
    // A short address is padded with zero bytes, giving 07 00 00. Nobody answers it, so status 1
    // with nothing printed; the short time-out keeps the wait brief.
    QTest::newRow("short address, nobody there")
        << QStringList{"stop", "-a", "7", "-t", "150ms"} << "07 00 00 02 01 01 0B" << 1 << "";
    // Channel and count 0 are allowed, and they still count in the sum: 03+02+01+01 is 07.
    QTest::newRow("channel 0, count 0")
        << QStringList{"open", "-c", "0", "-n", "0"} << "03 02 01 01 00 00 07" << 0
        << "address=010203 fourth=01 data=40";
    QTest::newRow("raw, checksum appended")
        << QStringList{"raw", "03 02 01 00 01 01"} << "03 02 01 00 01 01 08" << 0
        << "address=010203 fourth=00 data=40";
    QTest::newRow("raw as given") << QStringList{"raw", "--no-checksum", "03020100010108"}
                                  << "03 02 01 00 01 01 08" << 0
                                  << "address=010203 fourth=00 data=40";
    // The simulator ignores a frame whose checksum is wrong, so it never replies and blindsctl
    // ends with status 1.
    QTest::newRow("raw with a bad checksum is ignored")
        << QStringList{"raw", "--no-checksum", "03020100010109", "-t", "150ms"}
        << "03 02 01 00 01 01 09" << 1 << "";
}

void TestBlindsctl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(QString, frame);
    QFETCH(int, exitCode);
    QFETCH(QString, reply);

    QTemporaryDir dir;
    // The simulator links its device as COM1 in a ports folder; blindsctl must find it by that
    // name through --ports-dir.
    Sim sim({"--controller", "010203", "--controller", "ABCDEF", "--collisions", "first",
             "--position", "40", "--link", dir.filePath("ports/COM1")});
    QVERIFY(!sim.device().isEmpty());
    const Run run = blindsctl(QStringList{"--ports-dir", dir.filePath("ports"), "--port", "COM1"} +
                              patient + args);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err + "\n" + sim.log()));
    QCOMPARE(run.out, reply);
    // Retried because the simulator may log the frame after blindsctl has already finished.
    QTRY_COMPARE(sim.framesIn(), QStringList{frame});
    if (exitCode == 1)
        QVERIFY2(run.err.contains("no reply"), qPrintable(run.err));
}

void TestBlindsctl::jsonReply()
{
    Sim sim({"--position", "40"});
    const Run run =
        blindsctl(QStringList{"--port", sim.device(), "--json", "read-position"} + patient);
    QCOMPARE(run.exitCode, 0);
    const QJsonObject o = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(o.value("status").toString(), QString("ok"));
    QCOMPARE(o.value("sent").toString(), QString("03 02 01 00 01 01 08"));
    QCOMPARE(o.value("device").toString(), sim.device());
    const QJsonObject reply = o.value("reply").toObject();
    QCOMPARE(reply.value("address").toString(), QString("010203"));
    QCOMPARE(reply.value("fourthByte").toInt(), 0);
    QCOMPARE(reply.value("data").toInt(), 40);
    // A reply is six bytes: address, fourth byte, data and checksum. Here 03+02+01+00+28 makes 2E.
    QCOMPARE(reply.value("bytes").toString(), QString("03 02 01 00 28 2E"));

    // No controller at 000001: status 1, and the JSON still comes with status no-reply and a null
    // reply.
    const Run none =
        blindsctl({"--port", sim.device(), "--json", "-a", "000001", "-t", "100ms", "stop"});
    QCOMPARE(none.exitCode, 1);
    const QJsonObject n = QJsonDocument::fromJson(none.out.toUtf8()).object();
    QCOMPARE(n.value("status").toString(), QString("no-reply"));
    QVERIFY(n.value("reply").isNull());
}

void TestBlindsctl::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("no-reply") << "no-reply" << 1 << "no reply";
    QTest::newRow("bad-checksum") << "bad-checksum" << 2 << "bad checksum";
    // These rows expect drop-byte to leave the reply short, so nothing whole arrives before the
    // time-out (status 1). extra-byte and noise are expected to fail the checksum instead (status
    // 2).
    QTest::newRow("drop-byte") << "drop-byte" << 1 << "no whole reply";
    QTest::newRow("extra-byte") << "extra-byte" << 2 << "bad checksum";
    QTest::newRow("noise") << "noise" << 2 << "bad checksum";
    // The one-second time-out passed to blindsctl decides these two rows: a 2 s delay is no reply,
    // while a 100 ms delay succeeds.
    QTest::newRow("delay past the time-out") << "delay=2s" << 1 << "no reply";
    QTest::newRow("delay within the time-out") << "delay=100ms" << 0 << "";
}

void TestBlindsctl::faults()
{
    QFETCH(QString, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    Sim sim({"--fault", fault});
    const Run run = blindsctl({"--port", sim.device(), "--timeout", "1s", "open"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err + "\n" + sim.log()));
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // With no --position, the simulator answers with data 0.
    if (exitCode == 0)
        QCOMPARE(run.out, QString("address=010203 fourth=01 data=0"));
    else
        QVERIFY(run.out.isEmpty());
}

// The simulator keeps its terminal while each blindsctl opens and closes it.
void TestBlindsctl::everySecondReplyBad()
{
    // The fault count runs on in the one simulator across the four separate blindsctl runs, so
    // every second reply is bad: the second and fourth runs end with status 2.
    Sim sim({"--fault", "bad-checksum,every=2"});
    QList<int> codes;
    for (int i = 0; i < 4; ++i)
        codes << blindsctl({"--port", sim.device(), "-t", "1s", "read-position"}).exitCode;
    QCOMPARE(codes, QList<int>({0, 2, 0, 2}));
}

void TestBlindsctl::collisions_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reply");
    QTest::newRow("garble") << "garble" << 2 << "";
    QTest::newRow("first") << "first" << 0 << "address=0A0B0C fourth=20 data=0";
}

void TestBlindsctl::collisions()
{
    QFETCH(QString, mode);
    QFETCH(int, exitCode);
    QFETCH(QString, reply);
    // The order of the controllers decides which reply "first" keeps: 0A0B0C, as the expected
    // read-address output shows.
    Sim sim({"--controller", "0A0B0C", "--controller", "010203", "--collisions", mode});
    const Run run = blindsctl({"--port", sim.device(), "-t", "1s", "read-address"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err + "\n" + sim.log()));
    QCOMPARE(run.out, reply);
    // An addressed command is answered by that controller alone.
    const Run one =
        blindsctl(QStringList{"--port", sim.device(), "-a", "010203", "read-position"} + patient);
    QCOMPARE(one.exitCode, 0);
    QCOMPARE(one.out, QString("address=010203 fourth=00 data=0"));
}

void TestBlindsctl::resynchronisesAfterStrayBytes()
{
    // With no options, the simulator answers at 010203, as the expected outputs of the other tests
    // show.
    Sim sim({});
    // Stray bytes alone get no answer...
    const Run stray =
        blindsctl({"--port", sim.device(), "-t", "700ms", "raw", "--no-checksum", "01 02 03"});
    QCOMPARE(stray.exitCode, 1);
    // ...and after the quiet of the time-out, longer than the simulator's
    // gap, the next frame is heard whole.
    const Run run = blindsctl(QStringList{"--port", sim.device(), "open"} + patient);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err + "\n" + sim.log()));
    // Retried because the simulator's log can lag behind blindsctl's exit.
    QTRY_VERIFY(sim.log().contains("ignored: 3 bytes and then a gap"));
}

void TestBlindsctl::missingPort_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("device path") << QStringList{"--port", "/dev/blinds-no-such-device"}
                                 << "/dev/blinds-no-such-device does not exist";
    // COM200 has no entry in the ports folder, while COM5 is a link to a file that is never
    // created.
    QTest::newRow("number without a device")
        << QStringList{"--port", "COM200"} << "maps to no device";
    QTest::newRow("link to an unplugged adapter")
        << QStringList{"--port", "COM5"} << "does not exist";
}

void TestBlindsctl::missingPort()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ports");
    // The link points to "unplugged" in the temporary folder, which never exists, so the link is
    // dangling.
    QVERIFY(QFile::link(dir.filePath("unplugged"), dir.filePath("ports/COM5")));
    const Run run =
        blindsctl(QStringList{"--ports-dir", dir.filePath("ports")} + args + QStringList{"open"});
    // Status 3 covers every way a port can be missing, in each of the three rows.
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The cure: the ports that do exist, or that there are none.
    QVERIFY2(run.err.contains("Ports that exist") || run.err.contains("No serial ports"),
             qPrintable(run.err));
}

void TestBlindsctl::portInUse()
{
    Sim sim({});
    SerialPort holder;
    holder.setDevice(sim.device());
    // A second opener must be turned away while this holder keeps the device open.
    QCOMPARE(holder.start(), 1);
    const Run run = blindsctl(QStringList{"--port", sim.device(), "open"});
    QCOMPARE(run.exitCode, 3);
    QVERIFY2(run.err.contains("in use"), qPrintable(run.err));
    // The refused run must not have put any frame on the bus.
    QVERIFY(sim.framesIn().isEmpty());
    holder.stop();
    // After the holder lets go, the same port opens and the command succeeds.
    QCOMPARE(blindsctl(QStringList{"--port", sim.device(), "open"} + patient).exitCode, 0);
}

// A user outside the device's group, as on a fresh desktop account: the
// message says which group to join and how.
void TestBlindsctl::permissionNamesTheGroup()
{
    if (::geteuid() != 0)
        QSKIP("needs root to hand the device to a group and run as another user");
    const group *dialout = ::getgrnam("dialout");
    if (!dialout)
        QSKIP("no dialout group on this machine");
    Pty pty;
    QVERIFY(pty.isValid());
    const QByteArray device = QFile::encodeName(pty.slaveName());
    // Owner root and group dialout with mode 0660, so an account outside that group may neither
    // read nor write the device.
    QCOMPARE(::chown(device.constData(), 0, dialout->gr_gid), 0);
    QCOMPARE(::chmod(device.constData(), 0660), 0);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The hex flags of QFileDevice grant every kind of access to everyone, so the unprivileged
    // user can reach and use the folder.
    QFile::setPermissions(home.path(), QFileDevice::Permissions(0x7777));
    // The build tree may sit where nobody else can go (root's home), so the
    // other user runs a copy from its own reachable folder.
    const QString program = home.filePath("blindsctl");
    QVERIFY(QFile::copy(BLINDSCTL, program));
    QVERIFY(QFile::setPermissions(program, QFileDevice::Permissions(0x7555)));

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    p.setProcessEnvironment(env);
    // setpriv runs the copy as nobody and nogroup, with no supplementary groups, so the process
    // cannot be in dialout.
    p.start("setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program, "--port",
                        pty.slaveName(), "open"});
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 3);
    QVERIFY2(err.contains("No permission to open " + pty.slaveName()), qPrintable(err));
    QVERIFY2(err.contains("'dialout'") && err.contains("sudo usermod -aG dialout $USER"),
             qPrintable(err));
    // Nothing reached the pseudo-terminal, since the device was never opened.
    QVERIFY(pty.readAvailable().isEmpty());
}

void TestBlindsctl::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"fly"};
    QTest::newRow("bad address") << QStringList{"-a", "01020G", "open"};
    QTest::newRow("channel 300") << QStringList{"-c", "300", "open"};
    QTest::newRow("bad timeout") << QStringList{"-t", "soon", "open"};
    QTest::newRow("raw odd digits") << QStringList{"raw", "030"};
    QTest::newRow("unknown option") << QStringList{"--bogus", "open"};
}

void TestBlindsctl::usageErrors()
{
    QFETCH(QStringList, args);
    const Run run = blindsctl(args);
    // Status 64, nothing on stdout, and a pointer to the help on stderr, in every row.
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains("blindsctl --help"), qPrintable(run.err));
}

// Arguments that would reach more motors than meant, another address or
// the wrong file: refused, and nothing goes out. FILE is a building of two
// rooms; COM1 is the simulator, in the folder PORTS.
void TestBlindsctl::refusedBeforeSending_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString empty = "is empty: give a value or leave it out";
    QTest::newRow("--room \"\"") << QStringList{"batch", "FILE", "close", "--room", ""}
                                 << "--room " + empty;
    QTest::newRow("--room \"\" after a room")
        << QStringList{"batch", "FILE", "close", "--room", "Hall", "--room", ""}
        << "--room " + empty;
    QTest::newRow("two rooms") << QStringList{"batch", "FILE",   "close", "--room",
                                              "Hall",  "--room", "Bath"}
                               << "--room is given more than once";
    QTest::newRow("--only \"\"") << QStringList{"batch", "FILE", "close", "--only", ""}
                                 << "--only " + empty;
    QTest::newRow("an empty name among others")
        << QStringList{"batch", "FILE", "close", "--only", "Hall east,,Bath"}
        << "--only: \"Hall east,,Bath\" has an empty name in it";
    QTest::newRow("--address \"\"") << QStringList{"open", "--address", ""} << "--address " + empty;
    QTest::newRow("--channel \"\"") << QStringList{"open", "--channel", ""} << "--channel " + empty;
    QTest::newRow("--count \"\"") << QStringList{"open", "--count", ""} << "--count " + empty;
    QTest::newRow("scan --file \"\"") << QStringList{"scan", "--file", ""} << "--file " + empty;
    QTest::newRow("--report \"\"")
        << QStringList{"check", "FILE", "--report", ""} << "--report " + empty;
    QTest::newRow("--log \"\"") << QStringList{"open", "--log", ""} << "--log " + empty;
    // The two paths differ only by "./", so blindsctl must compare the files, not the strings.
    QTest::newRow("report and log one file")
        << QStringList{"check", "FILE", "--report", "DIR/out.txt", "--log", "DIR/./out.txt"}
        << "--report and --log are the same file";
    // link.csv is made in the test as a symbolic link to building.csv, so the log would overwrite
    // the installation file.
    QTest::newRow("log into the installation file, through a link")
        << QStringList{"batch", "FILE", "open", "--log", "DIR/link.csv"}
        << "the installation file and --log are the same file";
    // Replacing each of 33 As with "01 " gives 33 hex bytes, one more than raw accepts.
    QTest::newRow("raw, 33 bytes") << QStringList{"raw", QString(33, 'A').replace("A", "01 ")}
                                   << "raw takes at most 32 bytes (33 given)";
    QTest::newRow("no such ports folder")
        << QStringList{"--ports-dir", "DIR/nowhere", "open"} << "nowhere: no such folder";
}

void TestBlindsctl::refusedBeforeSending()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile file(dir.filePath("building.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("name,address,channel,room\nHall east,010203,1,Hall\nBath,010203,2,Bath\n");
    file.close();
    QVERIFY(QFile::link(file.fileName(), dir.filePath("link.csv")));
    Sim sim({"--controller", "010203", "--link", dir.filePath("ports/COM1")});
    QVERIFY(!sim.device().isEmpty());
    // Only an argument that is exactly FILE is replaced; a DIR/ prefix is replaced on the next
    // line.
    args.replaceInStrings(QRegularExpression("^FILE$"), file.fileName());
    args.replaceInStrings(QRegularExpression("^DIR/"), dir.path() + '/');
    const QStringList port{"--ports-dir", dir.filePath("ports"), "--port", "COM1"};

    const Run run = blindsctl(port + args);
    QCOMPARE(run.exitCode, 64);
    QVERIFY(run.out.isEmpty());
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // A refused run must not have created either output file.
    QVERIFY(!QFile::exists(dir.filePath("out.txt")));
    // The next command's frame is the first the bus hears.
    QCOMPARE(blindsctl(port + patient + QStringList{"stop"}).exitCode, 0);
    QTRY_COMPARE(sim.framesIn(), QStringList{"03 02 01 02 01 01 0A"});
}

void TestBlindsctl::help()
{
    const Run run = blindsctl({"--help"});
    QCOMPARE(run.exitCode, 0);
    for (const char *word : {"read-address", "raw HEX", "monitor", "--timeout", "Exit status"})
        QVERIFY2(run.out.contains(word), word);
}

// The test is the bus: it writes byte groups to the monitor's terminal.
void TestBlindsctl::monitor()
{
    Pty bus;
    QVERIFY(bus.isValid());
    QProcess p;
    // With --gap 20ms, the monitor closes a byte group after 20 ms of quiet, so each write below
    // is shown on its own line.
    p.start(BLINDSCTL, {"--port", bus.slaveName(), "monitor", "--gap", "20ms"});
    QVERIFY(p.waitForStarted());
    QString out;
    QObject::connect(&p, &QProcess::readyReadStandardOutput,
                     [&] { out += QString::fromLocal8Bit(p.readAllStandardOutput()); });
    QString err;
    QObject::connect(&p, &QProcess::readyReadStandardError,
                     [&] { err += QString::fromLocal8Bit(p.readAllStandardError()); });
    QTRY_VERIFY_WITH_TIMEOUT(err.contains("Monitoring"), 10000);

    QVERIFY(bus.write(QByteArray::fromHex("03020101010109")));
    QTRY_VERIFY(out.contains("command open"));
    // A reply with data 32 (50) whose checksum is 39, where 03+02+01+00+32 is 38.
    QVERIFY(bus.write(QByteArray::fromHex("030201003239")));
    QTRY_VERIFY(out.contains("BAD"));
    // A stray FF in front of a correct reply: the monitor reports the FF as a stray byte and the
    // rest as a reply, so this one write makes two lines.
    QVERIFY(bus.write(QByteArray::fromHex("FF030201003238")));
    QTRY_VERIFY(out.contains("stray"));

    p.terminate();
    QVERIFY(p.waitForFinished(5000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = out.trimmed().split('\n');
    // Four lines: the command, the bad reply, the stray byte and the good reply.
    QCOMPARE(lines.size(), 4);
    static const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    for (const QString &line : lines)
        QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
    QVERIFY2(lines[0].contains(
                 "03 02 01 01 01 01 09  command open to 010203, channel 1, count 1, checksum ok"),
             qPrintable(lines[0]));
    // The reply line also shows the time since the frame before it, as +…ms.
    QVERIFY2(lines[1].contains("+") && lines[1].contains("ms "), qPrintable(lines[1]));
    QVERIFY2(lines[1].contains("data 50, checksum 39 BAD, should be 38"), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains("FF  1 stray byte"), qPrintable(lines[2]));
    QVERIFY2(lines[3].contains("03 02 01 00 32 38  reply of 010203"), qPrintable(lines[3]));
}

// --log keeps what earlier runs wrote and adds each frame of this one, as
// the monitor prints it.
void TestBlindsctl::logAppends()
{
    Sim sim({"--position", "40"});
    QTemporaryDir dir;
    const QString path = dir.filePath("bus.log");
    for (const char *command : {"open", "stop"}) {
        const Run run =
            blindsctl(QStringList{"--port", sim.device(), "--log", path, command} + patient);
        QCOMPARE(run.exitCode, 0);
    }
    QFile log(path);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(log.readAll()).trimmed().split('\n');
    // Each of the two runs adds a header line, its command and its reply, giving six lines in all.
    QCOMPARE(lines.size(), 6);
    QVERIFY2(lines[0].startsWith("# ") && lines[0].contains("open on " + sim.device()),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].endsWith(
                 " 03 02 01 01 01 01 09  command open to 010203, channel 1, count 1, checksum ok"),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].contains("ms ") && lines[2].endsWith("  reply of 010203, fourth byte 01 "
                                                           "(open), data 40, checksum ok"),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].contains("stop on"), qPrintable(lines[3]));
    QVERIFY2(lines[4].contains("command stop"), qPrintable(lines[4]));
    QVERIFY2(lines[5].contains("reply of 010203, fourth byte 02"), qPrintable(lines[5]));

    // A folder given as the log path is refused with status 65.
    const Run unwritable = blindsctl({"--port", sim.device(), "--log", dir.path(), "open"});
    QCOMPARE(unwritable.exitCode, 65);
    QVERIFY2(unwritable.err.contains("cannot write the log"), qPrintable(unwritable.err));
}

// What blindsctl writes cannot be written: it says which file and why, and
// the exit status says so (74 once the commands went out; 65, nothing sent,
// where it can tell before). FILE holds A, which answers, and Gone, which
// does not; DIR is a folder of the test's.
void TestBlindsctl::outputFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdoutFile");   // where stdout goes; empty: read by the test
    QTest::addColumn<bool>("removeDuringRun"); // DIR/out, once the first frame went out
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("printed"); // on stdout, when it is read
    // A disk of its own for DIR/out, where an earlier report lies: a tmpfs
    // of one page that the earlier report fills, in a mount namespace of
    // blindsctl's (root only). What is left of the report after the run is
    // copied to DIR/after.csv.
    QTest::addColumn<bool>("fullDisk");

    // Writes to /dev/full fail with "No space left on device", which makes a write fail after the
    // command has gone out.
    QTest::newRow("the answer on a full disk")
        << QStringList{"--json", "read-position"} << "/dev/full" << false << 74
        << "cannot write to stdout: No space left on device"
        << "" << false;
    QTest::newRow("the help on a full disk") << QStringList{"--help"} << "/dev/full" << false << 74
                                             << "cannot write to stdout: No space left on device"
                                             << "" << false;
    QTest::newRow("the log on a full disk")
        << QStringList{"read-position", "--log", "/dev/full"} << "" << false << 74
        << "writing the log /dev/full failed: No space left on device"
        << "address=010203 fourth=00 data=40" << false;
    QTest::newRow("a command's log on a full disk, as JSON")
        << QStringList{"read-position", "--log", "/dev/full", "--json"} << "" << false << 74
        << "writing the log /dev/full failed: No space left on device"
        << "\"exitCode\":74" << false;
    QTest::newRow("a check's log on a full disk")
        << QStringList{"check", "FILE", "--only", "A", "--log", "/dev/full", "--json"} << ""
        << false << 74 << "writing the log /dev/full failed: No space left on device"
        << "\"exitCode\":74" << false;
    // With --retries 0, Gone is tried once. The report's folder is removed as soon as the
    // simulator has heard a frame, so the report can no longer be written at the end.
    QTest::newRow("the report's folder gone before the end")
        << QStringList{"check", "FILE", "--report", "DIR/out/report.csv", "--retries", "0"} << ""
        << true << 74 << "cannot write the report DIR/out/report.csv: "
        << "2 motors: 1 answered, 1 no reply" << false;
    // Here DIR/out is the one-page tmpfs that the earlier report already fills.
    QTest::newRow("the report on a full disk")
        << QStringList{"check", "FILE", "--only", "A", "--report", "DIR/out/report.csv"} << ""
        << false << 74 << "cannot write the report DIR/out/report.csv: No space left on device"
        << "1 motor: 1 answered" << true;
    // A device or a FIFO as the report is refused with status 65 before anything is sent.
    QTest::newRow("a report on a device")
        << QStringList{"check", "FILE", "--report", "/dev/full"} << "" << false << 65
        << "cannot write the report /dev/full: it is not a regular file"
        << "" << false;
    QTest::newRow("a report into a FIFO")
        << QStringList{"check", "FILE", "--report", "DIR/fifo"} << "" << false << 65
        << "cannot write the report DIR/fifo: it is not a regular file"
        << "" << false;
    QTest::newRow("a log into a FIFO nobody reads")
        << QStringList{"check", "FILE", "--log", "DIR/fifo"} << "" << false << 65
        << "cannot write the log DIR/fifo: it is a pipe that nobody reads"
        << "" << false;
}

void TestBlindsctl::outputFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QString, stdoutFile);
    QFETCH(bool, removeDuringRun);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, printed);
    QFETCH(bool, fullDisk);
    if (fullDisk && ::geteuid() != 0)
        QSKIP("needs root to mount a small disk");
    if (fullDisk) {
        // A chroot, for one, refuses a mount namespace of its own.
        QProcess probe;
        // Checks that a private mount namespace can be made here at all before relying on one.
        probe.start("unshare", {"-m", "true"});
        if (!probe.waitForFinished(10000) || probe.exitStatus() != QProcess::NormalExit ||
            probe.exitCode() != 0)
            QSKIP("no mount namespace of its own here for a small disk");
    }

    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("out"));
    // Here to be named by the FIFO rows; the other rows never touch it.
    QVERIFY(::mkfifo(QFile::encodeName(dir.filePath("fifo")).constData(), 0600) == 0);
    QFile file(dir.filePath("building.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Only A, at 010203, has a controller in the simulator below; Gone, at 0A0B0C, gets no reply.
    file.write("name,address,channel\nA,010203,1\nGone,0A0B0C,1\n");
    file.close();
    args.replaceInStrings(QRegularExpression("^FILE$"), file.fileName());
    args.replaceInStrings(QRegularExpression("^DIR/"), dir.path() + '/');
    message.replace("DIR/", dir.path() + '/');
    Sim sim({"--controller", "010203", "--position", "40"});
    QVERIFY(!sim.device().isEmpty());

    QProcess p;
    if (!stdoutFile.isEmpty())
        p.setStandardOutputFile(stdoutFile);
    args = QStringList{"--port", sim.device(), "--timeout", "1s"} + args;
    if (fullDisk) {
        const QString out = dir.filePath("out");
        // Inside a private mount namespace, the shell mounts a 4 KiB tmpfs over DIR/out and fills
        // it with an earlier report, exiting 99 if that fails. It then runs blindsctl ($0 is the
        // program, $@ the arguments), copies what is left of the report to after.csv before the
        // mount goes away, and exits with blindsctl's status.
        p.start("unshare",
                QStringList{"-m", "sh", "-c",
                            "mount -t tmpfs -o size=4k tmpfs '" + out + "' && echo earlier >'" +
                                out + "/report.csv' || exit 99; \"$0\" \"$@\"; status=$?; cp '" +
                                out + "/report.csv' '" + dir.filePath("after.csv") +
                                "'; exit $status",
                            BLINDSCTL} +
                    args);
    } else {
        p.start(BLINDSCTL, args);
    }
    if (removeDuringRun) {
        // Waits until a frame has reached the simulator, so the folder disappears while the run is
        // in progress.
        QTRY_VERIFY(!sim.framesIn().isEmpty());
        QVERIFY(QDir(dir.filePath("out")).removeRecursively());
    }
    QVERIFY(p.waitForFinished(20000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 99 is the shell's own exit when the mount or the earlier report failed.
    if (fullDisk && p.exitCode() == 99)
        QSKIP("no tmpfs of its own here");
    QVERIFY2(p.exitCode() == exitCode, qPrintable(err));
    QVERIFY2(err.contains(message), qPrintable(err));
    // The message must appear exactly once, even when the failing write is tried again.
    QCOMPARE(err.count(message), 1);
    QVERIFY2(!err.contains("Unknown error"), qPrintable(err));
    QVERIFY2(out.contains(printed), qPrintable(out));
    // Nothing half written where the report was to be.
    QVERIFY(!QFile::exists(dir.filePath("out/report.csv")));
    if (fullDisk) {
        // The earlier report is kept as it was.
        QFile after(dir.filePath("after.csv"));
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("earlier\n"));
    }
    if (exitCode == 65) {
        // Refused before anything went out: the next frame is the first.
        QCOMPARE(blindsctl(QStringList{"--port", sim.device(), "stop"} + patient).exitCode, 0);
        QTRY_COMPARE(sim.framesIn(), QStringList{"03 02 01 02 01 01 0A"});
    }
}

// Started with stdout and stderr closed, as a service manager or a careless
// script may do: the messages are lost, and the log has none of them.
void TestBlindsctl::closedStandardStreams()
{
    Sim sim({});
    QTemporaryDir dir;
    const QString log = dir.filePath("bus.log");
    QProcess p;
    // The shell closes stdout and stderr and then execs blindsctl with them closed. Nobody is at
    // 0A0B0C, so the run ends with status 1.
    p.start("sh", {"-c", "exec \"$0\" \"$@\" >&- 2>&-", BLINDSCTL, "--port", sim.device(), "-a",
                   "0A0B0C", "-t", "100ms", "--log", log, "open"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 1);
    QFile file(log);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).trimmed().split('\n');
    // Only the header and the command: there is no reply, and none of the messages that failed to
    // print.
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[0].startsWith("# ") && lines[1].contains("command open to 0A0B0C"),
             qPrintable(lines.join('\n')));
}

void TestBlindsctl::simulatorStopsCleanly()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ports/COM1");
    // Kept on the heap, so the test can stop the process and inspect it before the Sim object is
    // destroyed.
    auto sim = std::make_unique<Sim>(QStringList{"--link", link});
    const QString device = sim->device();
    // The link in the ports folder points straight at the simulator's device.
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    sim->process().terminate();
    QVERIFY(sim->process().waitForFinished(5000));
    QCOMPARE(sim->process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim->process().exitCode(), 0);
    // After a normal terminate, the simulator has removed its link.
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestBlindsctl::simulatorUsageError()
{
    // An address that is too short, an unknown fault and an unknown collision mode are each usage
    // errors with status 64.
    for (const QStringList &args :
         {QStringList{"--controller", "12"}, QStringList{"--fault", "fire"},
          QStringList{"--collisions", "both"}}) {
        QProcess p;
        p.start(BLINDS_SIM, args);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 64);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(p.readAllStandardError().contains("blinds-sim --help"));
    }
}

// Success means the controller addressed answered: good replies from
// elsewhere are named, and not taken for its answer.
void TestBlindsctl::repliesFromElsewhere_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // the whole of it; for a table, a part
    QTest::addColumn<QString>("err"); // a part

    const QString opened = "address=010203 fourth=01 data=40";
    QTest::newRow("its own controller") << QStringList{"open"} << "own" << 0 << opened << "";
    // The reply is good but comes from another address: status 1, with the reply named and its
    // bytes shown.
    QTest::newRow("another controller")
        << QStringList{"open", "-t", "300ms"} << "foreign" << 1 << ""
        << "Heard instead a reply from 0A0B0C (0C 0B 0A 01 28 4A)";
    QTest::newRow("noise that sums right")
        << QStringList{"read-position", "-t", "300ms"} << "noise" << 1 << ""
        << "from 332211";
    QTest::newRow("another controller, then its own")
        << QStringList{"open"} << "foreign+own" << 0 << opened << "";
    // A plain open accepts a reply carrying another command code. A check accepts no such reply,
    // as the check row below shows.
    QTest::newRow("the fourth byte is the panel's business")
        << QStringList{"open"} << "other-command" << 0 << "address=010203 fourth=02 data=40"
        << "";
    // read-address takes a reply from any address.
    QTest::newRow("read-address is every controller's")
        << QStringList{"read-address"} << "foreign" << 0 << "address=0A0B0C fourth=20 data=40"
        << "";
    // Raw bytes addressed to 010203 still need a reply from 010203, so a reply from elsewhere
    // counts as none.
    QTest::newRow("raw bytes to 010203")
        << QStringList{"raw", "03 02 01 00 01 01", "-t", "300ms"} << "foreign" << 1 << ""
        << "no reply from 010203";
    QTest::newRow("check: its own") << QStringList{"check", "FILE"} << "own" << 0 << "answered"
                                    << "";
    QTest::newRow("check: another command's reply")
        << QStringList{"check", "FILE", "-t", "200ms"} << "other-command" << 1 << "no reply"
        << "010203 answering stop, not read-position (while waiting for Kitchen)";
    QTest::newRow("batch: another controller")
        << QStringList{"batch", "FILE", "close", "-t", "200ms"} << "foreign" << 1 << "no reply"
        << "0A0B0C (while waiting for Kitchen)";
}

void TestBlindsctl::repliesFromElsewhere()
{
    QFETCH(QStringList, args);
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run run = againstPeer(args, answer);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err));
    // check and batch print a table, so only part of it is matched.
    if (args.first() == u"check" || args.first() == u"batch")
        QVERIFY2(run.out.contains(out), qPrintable(run.out));
    else
        QCOMPARE(run.out, out);
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
}

// A half-duplex adapter hands each frame back before the reply.
void TestBlindsctl::adapterEcho_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("out"); // the whole of it; for a table, a part
    QTest::addColumn<QString>("err"); // a part

    QTest::newRow("open, verbose")
        << QStringList{"-v", "open"} << "address=010203 fourth=01 data=40"
        << "the adapter echoed 03 02 01 01 01 01 09: skipped";
    QTest::newRow("read-position")
        << QStringList{"read-position"} << "address=010203 fourth=00 data=40"
        << "";
    QTest::newRow("scan, verbose") << QStringList{"-v", "scan"} << "010203"
                                   << "the adapter echoed the frame: skipped";
    QTest::newRow("check, verbose") << QStringList{"-v", "check", "FILE"} << "answered"
                                    << "the adapter echoed 03 02 01 00 01 01 08: skipped";
    QTest::newRow("batch") << QStringList{"batch", "FILE", "close"} << "answered"
                           << "";
}

void TestBlindsctl::adapterEcho()
{
    QFETCH(QStringList, args);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // Each frame comes back first, followed by the real reply, in every row.
    const Run run = againstPeer(args, "echo+own");
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    if (args.contains("FILE"))
        QVERIFY2(run.out.contains(out) && run.out.contains("1 answered"), qPrintable(run.out));
    else
        QCOMPARE(run.out, out);
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // The echoed frame must be recognised as an echo, not treated as a reply with a bad checksum.
    QVERIFY2(!run.err.contains("checksum"), qPrintable(run.err));
}

// Bytes faster than any wire carries them, for as long as the program
// listens: its memory and what it prints stay small.
void TestBlindsctl::floods_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode"); // -1: runs until told to stop

    QTest::newRow("monitor") << QStringList{"monitor"} << -1;
    // A command that hears only flood bytes ends with status 2.
    QTest::newRow("scan") << QStringList{"scan", "-t", "1s"} << 2;
    QTest::newRow("open") << QStringList{"open", "-t", "1s"} << 2;
}

void TestBlindsctl::floods()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    Pty bus;
    QVERIFY(bus.isValid());
    QProcess p;
    p.start(BLINDSCTL, QStringList{"--port", bus.slaveName()} + args);
    QVERIFY(p.waitForStarted());
    qint64 peakKiB = 0;
    QByteArray out;
    // 64 KiB of 0x55 per write, for up to 2.5 s or until blindsctl exits.
    const QByteArray chunk(64 * 1024, char(0x55));
    QElapsedTimer flood;
    flood.start();
    while (flood.elapsed() < 2500 && p.state() == QProcess::Running) {
        bus.write(chunk, 50);
        // Drains and discards what the program sent, so the test reads nothing from it.
        bus.readAvailable();
        // Sampled on every round; -1 from a process that has gone does not raise the peak.
        peakKiB = qMax(peakKiB, residentKiB(p.processId()));
        out += p.readAllStandardOutput();
    }
    if (exitCode < 0) {
        p.terminate();
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), 0);
    } else {
        // A command may have ended during the flood, or it may still be finishing.
        QVERIFY(p.state() == QProcess::NotRunning || p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), exitCode);
    }
    // Under AddressSanitizer the resident size is mostly its shadow memory
    // and the freed blocks it holds back, and says nothing of ours.
#ifndef __SANITIZE_ADDRESS__
    QVERIFY2(peakKiB < 100 * 1024, qPrintable(QString::number(peakKiB)));
#endif
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // stderr has to stay under 4000 characters however long the flood lasts.
    QVERIFY2(err.size() < 4000, qPrintable(err.left(4000)));
    if (exitCode >= 0)
        QVERIFY2(err.contains(" in all"), qPrintable(err));
    out += p.readAllStandardOutput();
    // No line of stdout may reach 1000 bytes, even when it reports a flood of stray bytes.
    for (const QByteArray &line : out.split('\n'))
        QVERIFY2(line.size() < 1000, line.left(1000).constData());
}

QTEST_GUILESS_MAIN(TestBlindsctl)
#include "tst_blindsctl.moc"
