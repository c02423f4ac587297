/*
 * Tests the bus simulator that stands in for blind controllers on a serial line: MotorModel
 * positions over time, BusSimulator replies to command frames, resynchronisation on pauses, fault
 * injection, building files, command-line parsing, pacing and the pseudo-terminal link it
 * publishes. Most tests drive BusSimulator through a Bench whose clock is a number the test sets
 * by hand, feed bytes with receive and collect what the transmit signal sent; the delay and pacing
 * tests run on real time instead. quietConfig builds the usual setup: pacing off, 10 s travel,
 * starting position 40 and one controller by default. Byte strings are compared as spaced hex so a
 * mismatch shows which byte differs.
 */
#include "apps/sim/simoptions.h"
#include "cli/textargs.h"
#include "simulator/bussimulator.h"
#include "simulator/controllerset.h"
#include "simulator/faults.h"
#include "simulator/motormodel.h"
#include "simulator/ptyline.h"
#include "simulator/simfile.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// A whole command frame as bytes; channel and count default to 1.
QByteArray frame(quint32 address, CommandCode code, quint8 channel = 1, quint8 count = 1)
{
    return toByteArray(makeCommandFrame(address, code, channel, count));
}

QByteArray makeReplyBytes(quint32 address, quint8 fourth, quint8 data)
{
    return toByteArray(makeReplyFrame(address, fourth, data));
}

// True only if a reply frame can be read from the start of bytes and its checksum matches, which
// is what a reader taking the first six bytes would accept.
bool firstSixPass(const QByteArray &bytes)
{
    const auto frame = replyFrameAt(bytes);
    return frame && checksumMatches(*frame);
}

// Clears SimConfig's default controllers, then adds one per address with its other fields empty.
SimConfig quietConfig(QList<quint32> controllers = {0x010203})
{
    SimConfig c;
    c.controllers.clear();
    for (quint32 address : controllers)
        c.controllers << SimController{address, {}, {}, {}};
    c.pacing = false;
    c.travelSeconds = 10;
    c.position = 40;
    return c;
}

// A controller as "ADDRESS", "ADDRESS@POSITION" or "ADDRESS@POSITION!FAULT".
SimController controller(const QString &text)
{
    // The first six characters are the hexadecimal address; after "@" the position runs to "!" or
    // the end, and after "!" comes one fault text: "0A0B0C@40!no-reply" gives 0x0A0B0C at 40 with
    // one no-reply fault.
    SimController c{text.left(6).toUInt(nullptr, 16), {}, {}, {}};
    const QString rest = text.mid(6);
    if (rest.startsWith('@'))
        c.position = rest.mid(1).section('!', 0, 0).toInt();
    if (rest.contains('!')) {
        QString error;
        c.faults << *parseFault(rest.section('!', 1), &error);
    }
    return c;
}

// The simulator with a clock the test moves by hand.
struct Bench
{
    // The clock lambda reads now through this, so setting bench.now moves the simulator's time;
    // declaration order builds now, then bus, then the spy that watches it.
    explicit Bench(const SimConfig &config) : bus(config), spy(&bus, &BusSimulator::transmit)
    {
        bus.setClock([this] { return now; });
    }
    // Joins the payloads of every transmit so far and clears the spy, so each call returns only
    // what came since the previous one.
    QByteArray out()
    {
        QByteArray all;
        for (const auto &args : spy)
            all += args.at(0).toByteArray();
        spy.clear();
        return all;
    }
    // Milliseconds; tests add offsets to this start.
    qint64 now = 1000;
    BusSimulator bus;
    QSignalSpy spy;
};

} // namespace

class TestSimulator : public QObject
{
    Q_OBJECT
private slots:
    void motorModel_data();
    void motorModel();
    void replies_data();
    void replies();
    void resynchronisation_data();
    void resynchronisation();
    void faultsNeverLetTheReplyThrough_data();
    void faultsNeverLetTheReplyThrough();
    void faultFrequency();
    void firstStrike_data();
    void firstStrike();
    void controllersOfABuilding_data();
    void controllersOfABuilding();
    void buildingFile_data();
    void buildingFile();
    void delayHoldsTheReplyBack();
    void parseFaults_data();
    void parseFaults();
    void pacingTakesWireTime();
    void floodKeepsTheQueueBounded();
    void arguments_data();
    void arguments();
    void linkLifecycle();
};

// Each step is "TIME command channel" (ms); data lists the reply's data byte
// for each step, and the last column the position at the end.
void TestSimulator::motorModel_data()
{
    QTest::addColumn<double>("travel");
    QTest::addColumn<int>("start");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("data");
    QTest::addColumn<qint64>("endMs");
    QTest::addColumn<int>("endPosition");

    // With travel 10 s a full run takes 10 s, 10 per second, so open from 0 reads 50 at 5000 ms;
    // the open itself answers 0, the position when it arrives.
    QTest::newRow("open runs at its speed")
        << 10.0 << 0 << QStringList{"0 01", "5000 00"} << QList<int>{0, 50} << qint64(5000) << 50;
    QTest::newRow("open stops at the end")
        << 10.0 << 0 << QStringList{"0 01"} << QList<int>{0} << qint64(30000) << 100;
    // Stop at 3000 ms freezes 30, which the later read and the end at 20000 ms keep.
    QTest::newRow("stop halts") << 10.0 << 0 << QStringList{"0 01", "3000 02", "9000 00"}
                                << QList<int>{0, 30, 30} << qint64(20000) << 30;
    QTest::newRow("close from open") << 10.0 << 100 << QStringList{"0 03", "2500 00"}
                                     << QList<int>{100, 75} << qint64(2500) << 75;
    QTest::newRow("close stops at 0")
        << 4.0 << 20 << QStringList{"0 03"} << QList<int>{20} << qint64(60000) << 0;
    // Angle commands move 5 at once and answer with the new position: 50, 55, 60, 55.
    QTest::newRow("angle commands step") << 10.0 << 50 << QStringList{"0 04", "10 04", "20 06"}
                                         << QList<int>{55, 60, 55} << qint64(100) << 55;
    // From 98 a step up stops at 100, then two steps down give 95 and 90.
    QTest::newRow("angle steps stop at the ends")
        << 10.0 << 98 << QStringList{"0 04", "1 06", "2 06"} << QList<int>{100, 95, 90} << qint64(2)
        << 90;
    // Open runs 2000 ms to 20, the angle step halts it at 25, and 25 holds to the end.
    QTest::newRow("an angle step halts a run")
        << 10.0 << 0 << QStringList{"0 01", "2000 04", "8000 00"} << QList<int>{0, 25, 25}
        << qint64(8000) << 25;
    // Open runs 4000 ms to 40; the close then runs back for 1000 ms to 30.
    QTest::newRow("reversing mid-run") << 10.0 << 0 << QStringList{"0 01", "4000 03", "5000 00"}
                                       << QList<int>{0, 40, 30} << qint64(5000) << 30;
    // Travel 0 reaches the end at once, with no time passing.
    QTest::newRow("travel 0 moves at once")
        << 0.0 << 0 << QStringList{"0 01", "0 00"} << QList<int>{0, 100} << qint64(0) << 100;
    // The 80 command's data is the channel, 7 here, not a position.
    QTest::newRow("pair answers with the channel")
        << 10.0 << 30 << QStringList{"0 80 7"} << QList<int>{7} << qint64(0) << 30;
    QTest::newRow("read-address reports the position")
        << 10.0 << 30 << QStringList{"0 20"} << QList<int>{30} << qint64(0) << 30;
}

void TestSimulator::motorModel()
{
    QFETCH(double, travel);
    QFETCH(int, start);
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, data);
    QFETCH(qint64, endMs);
    QFETCH(int, endPosition);

    MotorModel motor(travel, start);
    QList<int> got;
    for (const QString &step : steps) {
        const QStringList f = step.split(' ');
        // Each step splits into time, hex command and an optional channel that defaults to 1;
        // handle returns the reply's data byte.
        got << motor.handle(quint8(f[1].toUInt(nullptr, 16)), quint8(f.value(2, "1").toUInt()),
                            f[0].toLongLong());
    }
    QCOMPARE(got, data);
    // position(endMs) asks where the motor is at that time, after all steps.
    QCOMPARE(motor.position(endMs), endPosition);
}

void TestSimulator::replies_data()
{
    QTest::addColumn<QList<quint32>>("controllers");
    QTest::addColumn<Collisions>("collisions");
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");

    const QList<quint32> one{0x010203};
    const QList<quint32> two{0x010203, 0x0A0B0C};
    // Starting position 40 (0x28).
    QTest::newRow("open") << one << Collisions::Garble << frame(0x010203, CommandCode::Open)
                          << hex("03020101282F");
    QTest::newRow("angle-open steps 5")
        << one << Collisions::Garble << frame(0x010203, CommandCode::AngleOpen)
        << hex("03020104 2D 37");
    QTest::newRow("pair on channel 9")
        << one << Collisions::Garble << frame(0x010203, CommandCode::Pair, 9)
        << makeReplyBytes(0x010203, 0x80, 9);
    QTest::newRow("read-address, one controller")
        << one << Collisions::Garble << frame(0, CommandCode::ReadAddress) << hex("0302012028 4E");
    QTest::newRow("read-address, two garbled")
        << two << Collisions::Garble << frame(0, CommandCode::ReadAddress)
        << hex("0002002028 48"); // 03&0C 02&0B 01&0A 20 28, checksums 4E&69
    QTest::newRow("read-address, first heard")
        << two << Collisions::First << frame(0, CommandCode::ReadAddress) << hex("0302012028 4E");
    // An addressed command is answered only by that address, even with two controllers; an unknown
    // address, a bad checksum or an unknown command get no reply.
    QTest::newRow("addressed: only that one answers")
        << two << Collisions::Garble << frame(0x0A0B0C, CommandCode::Stop)
        << makeReplyBytes(0x0A0B0C, 0x02, 40);
    QTest::newRow("unknown address")
        << two << Collisions::Garble << frame(0x000007, CommandCode::Stop) << QByteArray();
    QTest::newRow("bad checksum") << one << Collisions::Garble << hex("03020101010108")
                                  << QByteArray();
    QTest::newRow("unknown command 05")
        << one << Collisions::Garble << hex("0302010501010D") << QByteArray();
}

void TestSimulator::replies()
{
    QFETCH(QList<quint32>, controllers);
    QFETCH(Collisions, collisions);
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);

    // Pacing is off, so receive transmits at once and out() sees the reply without waiting.
    SimConfig config = quietConfig(controllers);
    config.collisions = collisions;
    Bench bench(config);
    bench.bus.receive(in);
    QCOMPARE(bench.out().toHex(' '), out.toHex(' '));
}

// Each input is "TIME HEX" (ms); gap 50 ms.
void TestSimulator::resynchronisation_data()
{
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QByteArray>("out");

    const QByteArray reply = hex("03020100282E"); // read-position, position 40
    // 100 ms exceeds the 50 ms gap, so the stray bytes are dropped before the frame starts.
    QTest::newRow("stray bytes, a gap, a frame")
        << QStringList{"0 0102", "100 03020100010108"} << reply;
    // With only 10 ms between them the two stray bytes count as the frame's first two, so the
    // seven bytes read are misaligned and nothing is answered.
    QTest::newRow("stray bytes without a gap shift the count")
        << QStringList{"0 0102", "10 03020100010108"} << QByteArray();
    // The third frame comes 190 ms after the second, past the gap, so it is heard whole.
    QTest::newRow("and the next frame after a gap is heard again")
        << QStringList{"0 0102", "10 03020100010108", "200 03020100010108"} << reply;
    // Pauses of 30 ms stay under the gap, so the three pieces make one frame.
    QTest::newRow("a frame in pieces with short pauses")
        << QStringList{"0 0302", "30 0100", "60 010108"} << reply;
    // The 100 ms pause gives up the first three bytes, and the last four alone are no frame.
    QTest::newRow("a frame cut by a long pause is given up")
        << QStringList{"0 030201", "100 00010108"} << QByteArray();
    // The bad frame is taken as seven bytes and ignored, so the next seven are aligned again.
    QTest::newRow("a bad frame is ignored, the next one heard")
        << QStringList{"0 03020100010109", "1 03020100010108"} << reply;
    // Fourteen bytes in one receive are two frames, each answered in turn.
    QTest::newRow("two frames back to back")
        << QStringList{"0 0302010001010803020100010108"} << reply + reply;
}

void TestSimulator::resynchronisation()
{
    QFETCH(QStringList, input);
    QFETCH(QByteArray, out);

    Bench bench(quietConfig());
    for (const QString &step : input) {
        // Times are offsets from the bench's start at 1000 ms.
        bench.now = 1000 + step.section(' ', 0, 0).toLongLong();
        bench.bus.receive(QByteArray::fromHex(step.section(' ', 1).toLatin1()));
    }
    QCOMPARE(bench.out().toHex(' '), out.toHex(' '));
}

void TestSimulator::faultsNeverLetTheReplyThrough_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("minSize");
    QTest::addColumn<int>("maxSize");
    // Sizes of the damaged reply: no-reply sends nothing, bad-checksum keeps 6 bytes, drop-byte 5,
    // extra-byte 7, noise 7 to 11.
    QTest::newRow("no-reply") << "no-reply" << 0 << 0;
    QTest::newRow("bad-checksum") << "bad-checksum" << 6 << 6;
    QTest::newRow("drop-byte") << "drop-byte" << 5 << 5;
    QTest::newRow("extra-byte") << "extra-byte" << 7 << 7;
    QTest::newRow("noise") << "noise" << 7 << 11;
}

// Whatever the random choices, a reader that counts six bytes from the start
// must not be handed a good reply: that is what each fault is for.
void TestSimulator::faultsNeverLetTheReplyThrough()
{
    QFETCH(QString, fault);
    QFETCH(int, minSize);
    QFETCH(int, maxSize);

    QString error;
    const auto parsed = parseFault(fault, &error);
    QVERIFY2(parsed, qPrintable(error));
    // 300 seeds times data 0, 51, ..., 255 (six values) gives 1800 replies per fault, each checked
    // for its size, for failing firstSixPass and for exactly one note.
    for (quint32 seed = 1; seed <= 300; ++seed) {
        FaultInjector faults({*parsed}, seed);
        for (int data = 0; data < 256; data += 51) {
            const QByteArray reply = makeReplyBytes(0x010203, 0x01, quint8(data));
            const auto out = faults.apply(reply);
            QVERIFY(out.bytes.size() >= minSize && out.bytes.size() <= maxSize);
            QVERIFY2(!firstSixPass(out.bytes), qPrintable(hexDump(out.bytes)));
            QCOMPARE(out.notes.size(), 1);
            // Noise only adds bytes ahead of the reply, which stays intact at the end.
            if (parsed->kind == FaultKind::Noise)
                QVERIFY(out.bytes.endsWith(reply));
        }
    }
}

void TestSimulator::faultFrequency()
{
    QString error;
    // every=3 strikes the 3rd, 6th and 9th reply.
    FaultInjector every3({*parseFault("no-reply,every=3", &error)}, 1);
    QString pattern;
    for (int i = 0; i < 9; ++i)
        pattern += every3.apply(hex("03020101282F")).bytes.isEmpty() ? 'x' : '.';
    QCOMPARE(pattern, QString("..x..x..x"));

    // With p=0.5 and seed 7, 1000 replies must be struck between 400 and 600 times.
    FaultInjector half({*parseFault("bad-checksum,p=0.5", &error)}, 7);
    int struck = 0;
    for (int i = 0; i < 1000; ++i)
        struck += !firstSixPass(half.apply(hex("03020101282F")).bytes);
    QVERIFY2(struck > 400 && struck < 600, qPrintable(QString::number(struck)));
}

void TestSimulator::firstStrike_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("pattern"); // x: the reply is withheld
    // first=N is the reply on which striking starts and every counts on from there, so
    // every=3,first=2 strikes replies 2, 5 and 8; without every each reply from the first on is
    // struck, and the order of the keys does not matter.
    QTest::newRow("every other, from the first") << "no-reply,every=2,first=1"
                                                 << "x.x.x.x.x";
    QTest::newRow("every third, from the second") << "no-reply,every=3,first=2"
                                                  << ".x..x..x.";
    QTest::newRow("every one from the fourth") << "no-reply,first=4"
                                               << "...xxxxxx";
    QTest::newRow("first after every") << "no-reply,first=2,every=4"
                                       << ".x...x...";
}

void TestSimulator::firstStrike()
{
    QFETCH(QString, fault);
    QFETCH(QString, pattern);
    QString error;
    const auto parsed = parseFault(fault, &error);
    QVERIFY2(parsed, qPrintable(error));
    FaultInjector faults({*parsed}, 1);
    QString got;
    for (int i = 0; i < pattern.size(); ++i)
        got += faults.apply(hex("03020101282F")).bytes.isEmpty() ? 'x' : '.';
    QCOMPARE(got, pattern);
}

// Each controller acts on its own: its position, its faults, and its bytes
// on the line where they meet another's. Frames go 100 ms apart.
void TestSimulator::controllersOfABuilding_data()
{
    QTest::addColumn<QStringList>("controllers");
    QTest::addColumn<Collisions>("collisions");
    QTest::addColumn<QList<QByteArray>>("in");
    QTest::addColumn<QByteArray>("out");

    const QByteArray readAll = frame(0, CommandCode::ReadAddress);
    const QByteArray read010203 = frame(0x010203, CommandCode::ReadPosition);
    const QByteArray read0A0B0C = frame(0x0A0B0C, CommandCode::ReadPosition);
    // The no-reply controller stays silent, so the read-address reply is the other's alone, not
    // garbled.
    QTest::newRow("a controller that never answers is not on the line")
        << QStringList{"010203", "0A0B0C@40!no-reply"} << Collisions::Garble
        << QList<QByteArray>{readAll} << hex("0302012028 4E");
    QTest::newRow("two at one address, at different positions, collide")
        << QStringList{"010203@0", "010203@100"} << Collisions::Garble
        << QList<QByteArray>{read010203} << hex("030201000002"); // 00&64, checksums 06&6A
    // Identical replies garble to themselves.
    QTest::newRow("two at one address, at one position, sound as one")
        << QStringList{"010203@40", "010203@40"} << Collisions::Garble
        << QList<QByteArray>{read010203} << hex("03020100282E");
    QTest::newRow("first: the first one at the address is heard")
        << QStringList{"010203@0", "010203@100"} << Collisions::First
        << QList<QByteArray>{read010203} << hex("030201000006");
    // In First mode a silent first controller lets the next one at the address be heard.
    QTest::newRow("first: the next is heard where the first keeps silent")
        << QStringList{"010203@0!no-reply", "010203@100"} << Collisions::First
        << QList<QByteArray>{read010203} << hex("03020100646A");
    // The reads go to two addresses, and only 010203's reply carries the bad checksum.
    QTest::newRow("a fault on one leaves the other's replies good")
        << QStringList{"010203@40!bad-checksum", "0A0B0C@40"} << Collisions::Garble
        << QList<QByteArray>{read0A0B0C, read010203} << hex("0C0B0A002849") + hex("0302010028D1");
    // every=2 counts 010203's own replies only: of its three reads the 2nd is lost, and the
    // other's two replies do not advance that count.
    QTest::newRow("each controller counts its own replies")
        << QStringList{"010203@40!no-reply,every=2", "0A0B0C@40"} << Collisions::Garble
        << QList<QByteArray>{read0A0B0C, read0A0B0C, read010203, read010203, read010203}
        << hex("0C0B0A002849") + hex("0C0B0A002849") + hex("03020100282E") + hex("03020100282E");
}

void TestSimulator::controllersOfABuilding()
{
    QFETCH(QStringList, controllers);
    QFETCH(Collisions, collisions);
    QFETCH(QList<QByteArray>, in);
    QFETCH(QByteArray, out);

    SimConfig config = quietConfig();
    config.controllers.clear();
    for (const QString &text : controllers)
        config.controllers << controller(text);
    config.collisions = collisions;
    Bench bench(config);
    for (const QByteArray &bytes : in) {
        // 100 ms is beyond the 50 ms gap, so each frame starts fresh.
        bench.now += 100;
        bench.bus.receive(bytes);
    }
    QCOMPARE(bench.out().toHex(' '), out.toHex(' '));
}

void TestSimulator::buildingFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("expected"); // controllers, or the errors

    // A quoted sim-fault may hold several faults separated by spaces, so Left gets two; an empty
    // sim-position shows as "-" below.
    QTest::newRow("a row a controller, two at one address")
        << QByteArray("name,address,channel,sim-position,sim-fault\n"
                      "Left,010203,1,30,\"no-reply,every=2  delay=10ms\"\n"
                      "Right,010203,2,,\n"
                      "Hall,0A0B0C,1,100,bad-checksum\n")
        << QStringList{"010203 Left at 30, 2 faults", "010203 Right at -, 0 faults",
                       "0A0B0C Hall at 100, 1 faults"};
    QTest::newRow("no simulation columns") << QByteArray("name,address,channel\nA,010203,1\n")
                                           << QStringList{"010203 A at -, 0 faults"};
    QTest::newRow("bad values, by line")
        << QByteArray("name,address,channel,sim-position,sim-fault\n"
                      "A,010203,1,101,\n"
                      "B,010204,1,50,fire\n"
                      "C,010205,1,x,\"noise,p=2\"\n")
        << QStringList{"line 2: sim-position \"101\" is not a number from 0 to 100",
                       "line 3: sim-fault \"fire\": unknown fault 'fire': use no-reply, "
                       "bad-checksum, drop-byte, extra-byte, noise or delay=MS",
                       "line 4: sim-position \"x\" is not a number from 0 to 100",
                       "line 4: sim-fault \"noise,p=2\": 'p=2' in --fault noise,p=2: use "
                       "every=N (N >= 1) or p=P (0 < P <= 1)"};
    // An address repeated on the same channel is an error of the file itself; the first row shows
    // one repeated on another channel is allowed.
    QTest::newRow("errors of the file itself")
        << QByteArray("name,address,channel\nA,010203,1\nB,010203,1\n")
        << QStringList{"line 3: address 010203 on channel 1 is already used on line 2"};
}

void TestSimulator::buildingFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QFile file(dir.filePath("building.csv"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();

    const SimBuilding building = loadSimBuilding(file.fileName());
    QStringList got;
    for (const InstallationError &error : building.errors)
        got << error.toString();
    // Controllers are listed only when there are no errors, so each row expects either errors or
    // controllers.
    for (const SimController &c :
         building.errors.isEmpty() ? building.controllers : QList<SimController>{})
        got << QStringLiteral("%1 %2 at %3, %4 faults")
                   .arg(addressToText(c.address), c.name,
                        c.position ? QString::number(*c.position) : QStringLiteral("-"))
                   .arg(c.faults.size());
    QCOMPARE(got, expected);

    // The simulator refuses such a file and names it with the line.
    const SimArguments args = parseSimArguments({"blinds-sim", "--file", file.fileName()});
    // A file with errors must stop the run, and the message starts with the file name and the
    // line.
    QCOMPARE(args.action == SimArguments::Action::Run, building.errors.isEmpty());
    if (!building.errors.isEmpty())
        QVERIFY2(args.text.startsWith(file.fileName() + ": line "), qPrintable(args.text));
}

void TestSimulator::delayHoldsTheReplyBack()
{
    SimConfig config = quietConfig();
    QString error;
    config.faults << *parseFault("delay=30ms", &error);
    // Built without Bench, so the reply has to come from a real timer.
    BusSimulator bus(config);
    QSignalSpy spy(&bus, &BusSimulator::transmit);
    QElapsedTimer clock;
    clock.start();
    bus.receive(frame(0x010203, CommandCode::ReadPosition));
    // Nothing leaves during receive; the reply comes later from the event loop.
    QCOMPARE(spy.count(), 0);
    QVERIFY(spy.wait(5000));
    // 29 rather than 30 leaves room for the millisecond rounding of the timer.
    QVERIFY(clock.elapsed() >= 29);
    QCOMPARE(spy.at(0).at(0).toByteArray(), hex("03020100282E"));
}

void TestSimulator::parseFaults_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("every");
    QTest::addColumn<double>("probability");
    // A valid fault defaults to no delay, every 1 and probability 1.0; delay takes plain
    // milliseconds or seconds with "s".
    QTest::newRow("plain") << "drop-byte" << true << 0 << 1 << 1.0;
    QTest::newRow("delay ms") << "delay=800" << true << 800 << 1 << 1.0;
    QTest::newRow("delay s") << "delay=1.5s" << true << 1500 << 1 << 1.0;
    QTest::newRow("every") << "noise,every=4" << true << 0 << 4 << 1.0;
    QTest::newRow("probability") << "extra-byte,p=0.25" << true << 0 << 1 << 0.25;
    QTest::newRow("unknown kind") << "fire" << false << 0 << 0 << 0.0;
    QTest::newRow("delay without time") << "delay" << false << 0 << 0 << 0.0;
    QTest::newRow("value on a plain fault") << "noise=3" << false << 0 << 0 << 0.0;
    QTest::newRow("every 0") << "noise,every=0" << false << 0 << 0 << 0.0;
    QTest::newRow("p above 1") << "noise,p=1.5" << false << 0 << 0 << 0.0;
    // every and p exclude each other; first may not come with p, be 0 or appear twice.
    QTest::newRow("both") << "noise,every=2,p=0.5" << false << 0 << 0 << 0.0;
    QTest::newRow("unknown key") << "noise,often=2" << false << 0 << 0 << 0.0;
    QTest::newRow("every with first") << "noise,every=2,first=1" << true << 0 << 2 << 1.0;
    QTest::newRow("first with p") << "noise,p=0.5,first=1" << false << 0 << 0 << 0.0;
    QTest::newRow("first 0") << "noise,every=2,first=0" << false << 0 << 0 << 0.0;
    QTest::newRow("first twice") << "noise,first=1,first=2" << false << 0 << 0 << 0.0;
}

void TestSimulator::parseFaults()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QString error;
    const auto parsed = parseFault(text, &error);
    QCOMPARE(bool(parsed), valid);
    // For an invalid text only the error is checked; the other columns are unused.
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QFETCH(int, delayMs);
    QFETCH(int, every);
    QFETCH(double, probability);
    QCOMPARE(parsed->delayMs, delayMs);
    QCOMPARE(parsed->every, every);
    QCOMPARE(parsed->probability, probability);
}

// At 9600 baud the 7 bytes in and the 6 bytes out take 13.5 ms; the reply
// can come no sooner, however fast the pseudo-terminal is: on a fresh line,
// and on one that has been quiet for a while.
void TestSimulator::pacingTakesWireTime()
{
    SimConfig config = quietConfig();
    config.pacing = true;
    BusSimulator bus(config);
    QByteArray out;
    QElapsedTimer clock;
    qint64 lastByteNs = 0; // when the reply's last byte went out
    connect(&bus, &BusSimulator::transmit, this, [&](const QByteArray &b) {
        out += b;
        lastByteNs = clock.nsecsElapsed();
    });
    // The second round waits 100 ms first, so a line that has been idle must still pace its reply.
    for (int round = 0; round < 2; ++round) {
        if (round > 0)
            QTest::qWait(100);
        out.clear();
        clock.start();
        bus.receive(frame(0x010203, CommandCode::ReadPosition));
        QTRY_COMPARE(out.size(), 6);
        // Twelve byte times of ByteMicros each, in ns: the reply's last byte cannot leave before
        // that.
        QVERIFY2(lastByteNs >= 12 * BusSimulator::ByteMicros * 1000,
                 qPrintable(QStringLiteral("round %1: %2 ns").arg(round).arg(lastByteNs)));
        QCOMPARE(out, hex("03020100282E"));
    }
}

// Commands far faster than their replies can leave: the replies that find
// the line busy are dropped, not kept for later.
void TestSimulator::floodKeepsTheQueueBounded()
{
    SimConfig config = quietConfig();
    config.pacing = true;
    config.log = true;
    BusSimulator bus(config);
    QStringList log;
    connect(&bus, &BusSimulator::logLine, this, [&](const QString &line) { log << line; });
    const QByteArray command = frame(0x010203, CommandCode::ReadPosition);
    QByteArray out;
    connect(&bus, &BusSimulator::transmit, this, [&](const QByteArray &b) { out += b; });

    // 10000 commands arrive within one call, faster than any reply can leave, so the queue fills
    // at once.
    for (int i = 0; i < 10000; ++i)
        bus.receive(command);
    QVERIFY(bus.queued() > 0);
    // queued() must stay within MaxQueuedReplies six-byte replies, and the first drop is logged
    // only once.
    QVERIFY(bus.queued() <= int(BusSimulator::MaxQueuedReplies) * 6);
    QCOMPARE(log.filter("out dropped").size(), 1);

    // The replies that were kept leave whole, and the count of the others
    // is told once the line is free again.
    QTRY_VERIFY_WITH_TIMEOUT(bus.queued() == 0, 5000);
    // Only whole replies leave: the output is a multiple of 6, at least the full queue, and its
    // last reply is good.
    QCOMPARE(out.size() % 6, 0);
    QVERIFY(out.size() >= qsizetype(BusSimulator::MaxQueuedReplies) * 6);
    QVERIFY(firstSixPass(out.right(6)));
    // Each command without a transmitted reply counts as dropped, and that total must appear in
    // the log.
    const qsizetype dropped = 10000 - out.size() / 6;
    QVERIFY2(!log.filter(QStringLiteral("%1 replies dropped in all").arg(dropped)).isEmpty(),
             qPrintable(log.last()));
}

void TestSimulator::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("valid");
    // No arguments at all is a valid run.
    QTest::newRow("defaults") << QStringList{} << true;
    QTest::newRow("everything") << QStringList{"--controller",
                                               "010203",
                                               "--controller",
                                               "abcdef",
                                               "--link",
                                               "x/COM1",
                                               "--travel-seconds",
                                               "0.5",
                                               "--position",
                                               "100",
                                               "--collisions",
                                               "first",
                                               "--no-pacing",
                                               "--gap",
                                               "20ms",
                                               "--fault",
                                               "noise,every=2",
                                               "--fault",
                                               "delay=1s",
                                               "--seed",
                                               "3",
                                               "--log"}
                                << true;
    QTest::newRow("short address") << QStringList{"--controller", "0102"} << false;
    QTest::newRow("not hex") << QStringList{"--controller", "01020G"} << false;
    QTest::newRow("position 101") << QStringList{"--position", "101"} << false;
    QTest::newRow("negative travel") << QStringList{"--travel-seconds", "-1"} << false;
    QTest::newRow("collisions mode") << QStringList{"--collisions", "both"} << false;
    QTest::newRow("bad fault") << QStringList{"--fault", "fire"} << false;
    QTest::newRow("unknown option") << QStringList{"--speed", "3"} << false;
    QTest::newRow("stray argument") << QStringList{"COM1"} << false;
    QTest::newRow("file that is not there")
        << QStringList{"--file", "/nonexistent/building.csv"} << false;
}

void TestSimulator::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(bool, valid);
    // The program name goes first, as in argv.
    const SimArguments parsed = parseSimArguments(QStringList{"blinds-sim"} + args);
    QCOMPARE(parsed.action == SimArguments::Action::Run, valid);
    if (!valid)
        QVERIFY(!parsed.text.isEmpty());
}

void TestSimulator::linkLifecycle()
{
    QTemporaryDir dir;
    const QString link = dir.filePath("ports/COM1");
    PtyLine line;
    QString error;
    QVERIFY2(line.open(&error), qPrintable(error));
    QVERIFY2(line.makeLink(link, &error), qPrintable(error));
    // makeLink makes the path, under a ports directory not made beforehand, a symbolic link to
    // this line's slave.
    QCOMPARE(QFileInfo(link).symLinkTarget(), line.slaveName());

    // A second simulator must not steal a live link...
    PtyLine other;
    QVERIFY(other.open(&error));
    // A live link of another line is refused, and the error names the path.
    QVERIFY(!other.makeLink(link, &error));
    QVERIFY(error.contains(link));
    // ...nor a file that is no link at all.
    QFile plain(dir.filePath("COM2"));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    // A regular file at the path is refused as well.
    QVERIFY(!other.makeLink(plain.fileName(), &error));

    // removeLink takes away the link this line made.
    line.removeLink();
    QVERIFY(!QFileInfo(link).isSymLink());

    // A link left behind by a killed run points at nothing and is replaced.
    QVERIFY(QFile::link(dir.filePath("gone"), link));
    QVERIFY2(other.makeLink(link, &error), qPrintable(error));
    QCOMPARE(QFileInfo(link).symLinkTarget(), other.slaveName());
}

QTEST_GUILESS_MAIN(TestSimulator)
#include "tst_simulator.moc"
