/*
 * Drives MotorRun over a ScriptedLine, a ByteSink that gathers command frames byte by byte. It
 * answers each complete frame from a per-address script, through timers that feed the reply bytes
 * back into the run's receiveByte. Each test builds the line first, then the run on that line, and
 * only then points the line at the run through runPointer. The tests cover retries and outcomes,
 * late and stray replies, a port that refuses bytes, stopping early and the logging signals. The
 * rest build TargetResult lists by hand to check the exit status, table, summary line, JSON and
 * CSV report.
 */
#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"
#include "installation/installation.h"
#include "protocol/bytesink.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace blinds;
using Outcome = TargetResult::Outcome;

namespace {

// A line with controllers that answer as a script says: for each address,
// one word a try: "good" (the reply), "bad" (the reply with its checksum
// spoilt), "late" (the reply, 100 ms later), "held" (the reply, once the
// next frame has gone out), "echo" (the frame back, as a half-duplex adapter
// hands it, then the reply), "other" (a reply naming another command),
// "none".
class ScriptedLine : public ByteSink
{
public:
    // Holds a reference to the caller's pointer, so replies reach the run once runPointer is set
    // after the run is built.
    explicit ScriptedLine(MotorRun *&run) : m_run(run) {}

    // Each frame to an address consumes that address's next word. An address with no words left,
    // or none at all, gets no reply.
    QMap<DeviceAddress, QStringList> script;
    // Every complete frame, in the order it was sent, for comparing against what the run should
    // have sent.
    QList<QByteArray> frames;
    int refuseFrom = -1; // the frame whose bytes are refused, counted from 0

    // Returns 1 when the byte is accepted and 0 when it is refused.
    int sendByte(quint8 byte) override
    {
        // Once refuseFrom frames are complete, every byte is refused. With refuseFrom 1, the first
        // frame goes through and the second's first byte gets 0.
        if (refuseFrom >= 0 && frames.size() >= refuseFrom)
            return 0;
        m_frame.append(char(byte));
        if (m_frame.size() < CommandFrameSize)
            return 1;
        frames << m_frame;
        const Command command = commandOf(*commandFrameAt(m_frame));
        const QByteArray frame = std::exchange(m_frame, {});
        // A held reply is delivered when the next frame completes, so it arrives while the run
        // waits on that next frame, not on the one it answers.
        if (!m_held.isEmpty())
            deliver(std::exchange(m_held, {}), 0);
        QStringList &tries = script[command.address];
        const QString word = tries.isEmpty() ? QStringLiteral("none") : tries.takeFirst();
        // Every reply carries the data 42, which retries checks on answered motors.
        QByteArray reply = toByteArray(makeReplyFrame(command.address, command.code, 42));
        if (word == u"bad")
            reply[ReplyFrameSize - 1] = char(reply[ReplyFrameSize - 1] + 1);
        if (word == u"other")
            reply = toByteArray(makeReplyFrame(command.address, command.code == 2 ? 3 : 2, 42));
        if (word == u"echo")
            reply.prepend(frame);
        if (word == u"held")
            m_held = reply;
        else if (word != u"none")
            deliver(reply, word == u"late" ? 100 : 0);
        return 1;
    }

private:
    // Replies arrive from a single-shot timer, at 0 or 100 ms, never inside sendByte. The run
    // therefore receives them only after sendByte has returned and the event loop runs.
    void deliver(const QByteArray &reply, int delayMs)
    {
        QTimer::singleShot(delayMs, [this, reply] {
            for (const char b : reply)
                m_run->receiveByte(quint8(b));
        });
    }

    QByteArray m_held;
    MotorRun *&m_run;
    QByteArray m_frame;
};

Motor motor(const QString &name, DeviceAddress address, quint8 channel = 1,
            const QString &room = {})
{
    Motor m;
    m.name = name;
    m.address = address;
    m.channel = channel;
    m.room = room;
    return m;
}

// Outcome text as a motor run prints it, e.g. "no reply" or "bad checksum".
QString outcomeWord(Outcome outcome)
{
    return outcomeText(outcome, RunInfo::Kind::Motors);
}

// Builds a finished result for the report and table tests. A data of -1 leaves the reply, its
// bytes and the time unset, as for a motor that did not answer. sentAt is fixed, so the report's
// checked_at column is predictable.
TargetResult result(const Motor &m, Outcome outcome, int tries, int data = -1, int ms = -1)
{
    TargetResult r;
    r.target = Target::of(m);
    r.outcome = outcome;
    r.tries = tries;
    if (data >= 0) {
        r.reply = Reply{m.address, 0, quint8(data)};
        r.replyBytes = toByteArray(makeReplyFrame(r.reply));
        r.timeMs = ms;
    }
    r.sentAt = QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30));
    return r;
}

} // namespace

// Checks MotorRun over a scripted line, and the exit status, table, summary, JSON and report built
// from run results.
class TestMotorRun : public QObject
{
    Q_OBJECT
private slots:
    void retries_data();
    void retries();
    void lateAnswerIsNotTheNextMotors();
    void portRefusesBytes();
    void stopAfterCurrent();
    void everyByteReachesTheLog();
    void exitStatus_data();
    void exitStatus();
    void table();
    void json();
    void reportIsAnInstallationFile();
};

// One motor at 010203 and one at 0A0B0C, each with a script of answers.
void TestMotorRun::retries_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("retries");
    QTest::addColumn<QStringList>("first");    // 010203's answers, a try each
    QTest::addColumn<QStringList>("second");   // 0A0B0C's
    QTest::addColumn<QStringList>("expected"); // "result/tries" of each

    const QStringList good{"good"};
    QTest::newRow("both answer at once")
        << "read-position" << 2 << good << good << QStringList{"answered/1", "answered/1"};
    // With 2 retries, A has three tries; its third word answers.
    QTest::newRow("silence is tried again")
        << "read-position" << 2 << QStringList{"none", "none", "good"} << good
        << QStringList{"answered/3", "answered/1"};
    // Three tries only, so the fourth word is never used.
    QTest::newRow("silence on every try")
        << "read-position" << 2 << QStringList{"none", "none", "none", "good"} << good
        << QStringList{"no reply/3", "answered/1"};
    QTest::newRow("a bad checksum is tried again")
        << "stop" << 2 << QStringList{"bad", "good"} << good
        << QStringList{"answered/2", "answered/1"};
    // Two bad checksums around a silence end as a bad checksum after all three tries, not as no
    // reply.
    QTest::newRow("bad checksums only") << "close" << 2 << QStringList{"bad", "none", "bad"} << good
                                        << QStringList{"bad checksum/3", "answered/1"};
    // With 5 retries there are six tries; B's six bad words use them all.
    QTest::newRow("more retries") << "read-position" << 5
                                  << QStringList{"none", "none", "none", "none", "good"}
                                  << QStringList{"bad", "bad", "bad", "bad", "bad", "bad"}
                                  << QStringList{"answered/5", "bad checksum/6"};
    // With no retries there is a single try, so A's scripted good second answer is never asked
    // for.
    QTest::newRow("no retries") << "read-position" << 0 << QStringList{"none", "good"} << good
                                << QStringList{"no reply/1", "answered/1"};
    // Each first reply is held until the retry goes out, so it lands during try 2 and counts
    // there. B's own good reply then arrives as well.
    QTest::newRow("a late answer to the try before counts")
        << "read-position" << 2 << QStringList{"held", "none"} << QStringList{"held", "good"}
        << QStringList{"answered/2", "answered/2"};
    // A reply naming another command never answers A in three tries; B answers on its second.
    QTest::newRow("a reply naming another command is no answer")
        << "read-position" << 2 << QStringList{"other", "other", "other"}
        << QStringList{"other", "good"} << QStringList{"no reply/3", "answered/2"};
    // The run skips the echoed frame and takes the reply behind it; B's bad first try is followed
    // by an echoed good one.
    QTest::newRow("the adapter's echo before each reply")
        << "close" << 2 << QStringList{"echo"} << QStringList{"bad", "echo"}
        << QStringList{"answered/1", "answered/2"};
    // Those that move the blind again each time they are heard go out once.
    for (const char *once : {"angle-open", "angle-close", "proportional", "pair"}) {
        // Commands that move the blind each time they are heard get one try whatever the retries
        // setting is. A's silence and B's bad checksum end after try 1.
        QTest::addRow("%s goes out once", once)
            << once << 2 << QStringList{"none", "good"} << QStringList{"bad", "good"}
            << QStringList{"no reply/1", "bad checksum/1"};
    }
}

void TestMotorRun::retries()
{
    QFETCH(QString, command);
    QFETCH(int, retries);
    QFETCH(QStringList, first);
    QFETCH(QStringList, second);
    QFETCH(QStringList, expected);

    MotorRun *runPointer = nullptr;
    ScriptedLine line(runPointer);
    line.script[0x010203] = first;
    line.script[0x0A0B0C] = second;
    const QList<Target> targets{Target::of(motor("A", 0x010203, 1)),
                                Target::of(motor("B", 0x0A0B0C, 7))};
    MotorRun::Settings settings;
    settings.code = *commandFromName(command);
    // Short time-outs and gaps keep the many tries quick.
    settings.timeoutMs = 20;
    settings.gapMs = 1;
    settings.retries = retries;
    MotorRun run(line, targets, settings);
    // Set only now because the run needs the line at construction; replies come only after start,
    // so none are lost.
    runPointer = &run;
    QSignalSpy finished(&run, &MotorRun::finished);
    QSignalSpy started(&run, &MotorRun::targetStarted);
    run.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).value<MotorRun::End>(), MotorRun::End::Complete);
    // targetStarted fires once per target, not once per try.
    QCOMPARE(started.size(), 2);

    QStringList got;
    int frames = 0;
    for (const TargetResult &r : run.results()) {
        got << QStringLiteral("%1/%2").arg(outcomeWord(r.outcome)).arg(r.tries);
        // Each try is the frame of that motor, with its channel and count.
        for (int i = 0; i < r.tries; ++i, ++frames) {
            QCOMPARE(line.frames.value(frames),
                     toByteArray(makeCommandFrame(r.target.address, settings.code, r.target.channel,
                                                  r.target.count)));
        }
        if (r.outcome == Outcome::Answered) {
            QCOMPARE(r.reply.address, r.target.address);
            QCOMPARE(r.reply.data, quint8(42));
            QVERIFY(r.timeMs >= 0);
        }
    }
    QCOMPARE(got, expected);
    // No frames went out beyond the tries counted in the results.
    QCOMPARE(line.frames.size(), frames);
}

// The first motor answers after its time-out, while the second one's
// answer is awaited: the second did not answer, whatever came.
void TestMotorRun::lateAnswerIsNotTheNextMotors()
{
    MotorRun *runPointer = nullptr;
    ScriptedLine line(runPointer);
    line.script[0x000001] = {"held"};
    MotorRun run(line, {Target::of(motor("A", 1)), Target::of(motor("B", 2))},
                 {CommandCode::ReadPosition, 50, 1, 0});
    runPointer = &run;
    QSignalSpy finished(&run, &MotorRun::finished);
    run.start();
    QVERIFY(finished.wait(10000));
    const TargetResult &b = run.results().at(1);
    QCOMPARE(outcomeWord(b.outcome), QString("no reply"));
    // A's reply, delivered when B's frame went out, is kept among B's otherReplies instead of
    // being taken as B's answer.
    QCOMPARE(b.otherReplies, QList<QByteArray>{toByteArray(makeReplyFrame(1, 0, 42))});
    // Silence without any bad checksum gives status 1.
    QCOMPARE(runExitStatus(run.results()), 1);
}

// The adapter gone in the middle: the run ends there, and what it did not
// reach is reported as not done.
void TestMotorRun::portRefusesBytes()
{
    MotorRun *runPointer = nullptr;
    ScriptedLine line(runPointer);
    line.script[0x000001] = {"good"};
    // A's frame is accepted; the first byte of B's frame is refused.
    line.refuseFrom = 1;
    MotorRun run(line,
                 {Target::of(motor("A", 1)), Target::of(motor("B", 2)), Target::of(motor("C", 3))},
                 {CommandCode::ReadPosition, 50, 1, 2});
    runPointer = &run;
    QSignalSpy finished(&run, &MotorRun::finished);
    run.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.at(0).at(0).value<MotorRun::End>(), MotorRun::End::SendFailed);
    QList<Outcome> outcomes;
    for (const TargetResult &r : run.results())
        outcomes << r.outcome;
    // A answered; B's refused try and C are both reported as not done.
    QCOMPARE(outcomes, (QList<Outcome>{Outcome::Answered, Outcome::NotDone, Outcome::NotDone}));
    QCOMPARE(line.frames.size(), 1);
}

// Asked to stop while the second motor is silent: its tries are all made,
// and the third is never sent to.
void TestMotorRun::stopAfterCurrent()
{
    MotorRun *runPointer = nullptr;
    ScriptedLine line(runPointer);
    line.script[0x000001] = {"good"};
    line.script[0x000002] = {"none", "none", "good"};
    line.script[0x000003] = {"good"};
    MotorRun run(line,
                 {Target::of(motor("A", 1)), Target::of(motor("B", 2)), Target::of(motor("C", 3))},
                 {CommandCode::ReadPosition, 30, 1, 2});
    runPointer = &run;
    QSignalSpy finished(&run, &MotorRun::finished);
    // The stop is requested as B starts, so the run finishes B but sends nothing to C.
    connect(&run, &MotorRun::targetStarted, &run, [&run](int index) {
        if (index == 1)
            run.stopAfterCurrent();
    });
    run.start();
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.at(0).at(0).value<MotorRun::End>(), MotorRun::End::Stopped);
    QStringList got;
    for (const TargetResult &r : run.results())
        got << QStringLiteral("%1/%2").arg(outcomeWord(r.outcome)).arg(r.tries);
    // B keeps all three tries and answers on the third. C shows "not done" with no tries.
    QCOMPARE(got, (QStringList{"answered/1", "answered/3", "not done/0"}));
    // One frame for A plus three for B.
    QCOMPARE(line.frames.size(), 4);
}

// The log sees every frame and every byte that came, in the order they
// happened: a reply after the time-out came in the gap, is logged there and
// does not count.
void TestMotorRun::everyByteReachesTheLog()
{
    MotorRun *runPointer = nullptr;
    ScriptedLine line(runPointer);
    // The first reply comes 100 ms after the frame, past the time-out, so A is tried again. The
    // late reply is logged in the wait before the retry but not counted.
    line.script[0x000001] = {"late", "good"};
    line.script[0x000002] = {"good"};
    MotorRun run(line, {Target::of(motor("A", 1)), Target::of(motor("B", 2))},
                 {CommandCode::ReadPosition, 20, 400, 2});
    runPointer = &run;
    QStringList seen;
    connect(&run, &MotorRun::frameSent, this,
            [&](const QDateTime &, const QByteArray &b) { seen << "sent " + hexDump(b); });
    connect(&run, &MotorRun::bytesReceived, this,
            [&](const QDateTime &, const QByteArray &b) { seen << "received " + hexDump(b); });
    QSignalSpy finished(&run, &MotorRun::finished);
    run.start();
    QVERIFY(finished.wait(10000));
    const QString frameA = "sent " + hexDump(toByteArray(makeCommandFrame(1, {}, 1, 1)));
    const QString replyA = "received " + hexDump(toByteArray(makeReplyFrame(1, 0, 42)));
    // The late reply appears before A's second frame, showing that the signals follow the order in
    // which things happened on the line.
    QCOMPARE(seen, (QStringList{frameA, replyA, frameA, replyA,
                                "sent " + hexDump(toByteArray(makeCommandFrame(2, {}, 1, 1))),
                                "received " + hexDump(toByteArray(makeReplyFrame(2, 0, 42)))}));
    QCOMPARE(run.results().at(0).tries, 2);
}

void TestMotorRun::exitStatus_data()
{
    QTest::addColumn<QList<Outcome>>("outcomes");
    QTest::addColumn<int>("status");
    QTest::newRow("every motor answered")
        << QList<Outcome>{Outcome::Answered, Outcome::Answered} << 0;
    // Any motor left without an answer, whether silent or not done, gives 1.
    QTest::newRow("one did not") << QList<Outcome>{Outcome::Answered, Outcome::NoReply} << 1;
    QTest::newRow("one not done") << QList<Outcome>{Outcome::Answered, Outcome::NotDone} << 1;
    QTest::newRow("bad checksums only")
        << QList<Outcome>{Outcome::BadChecksum, Outcome::Answered} << 2;
    // Any bad checksum gives 2, whatever else happened.
    QTest::newRow("bad checksum outweighs silence")
        << QList<Outcome>{Outcome::NoReply, Outcome::BadChecksum} << 2;
    // An empty run counts as all answered.
    QTest::newRow("nothing to do") << QList<Outcome>{} << 0;
}

void TestMotorRun::exitStatus()
{
    QFETCH(QList<Outcome>, outcomes);
    QFETCH(int, status);
    QList<TargetResult> results;
    for (const Outcome outcome : outcomes)
        results << result(motor("m", 1), outcome, 1);
    QCOMPARE(runExitStatus(results), status);
}

// Columns line up on a terminal, Chinese names (two columns a character)
// included; an empty cell shows as "-".
void TestMotorRun::table()
{
    const QList<TargetResult> results{
        result(motor("Kitchen left", 0x010203, 1, "Kitchen"), Outcome::Answered, 1, 40, 14),
        result(motor(QStringLiteral("客厅 左"), 0x0A0B0C, 12, QStringLiteral("客厅")),
               Outcome::NoReply, 3),
        result(motor("Hall", 0xABCDEF, 2), Outcome::BadChecksum, 3)};
    // Each column is padded to its widest cell plus two spaces, and the last column is not padded.
    // "Kitchen left" is 12 wide, so the name column is 14. "客厅 左" counts as 2 + 2 + 1 + 2 = 7
    // columns and gets 7 spaces.
    QCOMPARE(formatRunTable(results, RunInfo::Kind::Motors),
             QStringLiteral("name          room     address  channel  result        tries  data  "
                            "time\n"
                            "Kitchen left  Kitchen  010203   1        answered      1      40    "
                            "14 ms\n"
                            "客厅 左       客厅     0A0B0C   12       no reply      3      -     "
                            "-\n"
                            "Hall          -        ABCDEF   2        bad checksum  3      -     "
                            "-"));
    RunInfo info;
    info.command = "read-position";
    info.elapsedMs = 1234;
    // 1234 ms shows as "1.2 s". Every outcome present is counted in the order answered, no reply,
    // bad checksum.
    QCOMPARE(summaryLine(results, info),
             QString("3 motors: 1 answered, 1 no reply, 1 bad checksum; read-position in 1.2 s"));

    // A scan: one row an address, with every motor there.
    Target both = Target::of(motor("Left", 0x010203, 1, "Hall"));
    // One target with two motors at one address, as a scan builds it.
    both.motors << motor("Right", 0x010203, 2, "Hall");
    TargetResult collided = result(motor("x", 0x010203), Outcome::BadChecksum, 3);
    collided.target = both;
    // section drops the header. The names are joined with " / ", the room and channel come from
    // the first motor, and a bad checksum on an address reads "collision".
    QCOMPARE(formatRunTable({collided}, RunInfo::Kind::Addresses).section('\n', 1),
             QString("Left / Right  Hall  010203   1        collision  3      -     -"));
    info.kind = RunInfo::Kind::Addresses;
    info.end = MotorRun::End::Stopped;
    // A single address is singular. "answered" is shown even at 0, and a stopped run adds ",
    // stopped".
    QCOMPARE(summaryLine({collided}, info),
             QString("1 address: 0 answered, 1 collision; read-position in 1.2 s, stopped"));
}

void TestMotorRun::json()
{
    Motor m = motor(QStringLiteral("客厅"), 0x010203, 3, "Living");
    m.line = 4;
    const QList<TargetResult> results{result(m, Outcome::Answered, 2, 40, 14),
                                      result(motor("B", 0x0A0B0C), Outcome::NoReply, 3)};
    RunInfo info;
    info.action = "check";
    info.command = "read-position";
    // The third argument is the exit code written into the document.
    const QJsonObject o = runToJson(results, info, 1);
    QCOMPARE(o.value("exitCode").toInt(), 1);
    // The summary has every count, zeros included.
    QCOMPARE(
        o.value("summary").toObject(),
        (QJsonObject{
            {"total", 2}, {"answered", 1}, {"noReply", 1}, {"badChecksum", 0}, {"notDone", 0}}));
    const QJsonArray motors = o.value("motors").toArray();
    QCOMPARE(motors.size(), 2);
    const QJsonObject first = motors.at(0).toObject();
    QCOMPARE(first.value("name").toString(), QStringLiteral("客厅"));
    QCOMPARE(first.value("line").toInt(), 4);
    QCOMPARE(first.value("address").toString(), QString("010203"));
    QCOMPARE(first.value("channel").toInt(), 3);
    QCOMPARE(first.value("result").toString(), QString("answered"));
    QCOMPARE(first.value("tries").toInt(), 2);
    QCOMPARE(first.value("data").toInt(), 40);
    // The reply is written as the spaced hex of replyBytes.
    QCOMPARE(first.value("reply").toString(), QString("03 02 01 00 28 2E"));
    QCOMPARE(first.value("timeMs").toInt(), 14);
    const QJsonObject second = motors.at(1).toObject();
    // JSON results use hyphens where the table uses spaces.
    QCOMPARE(second.value("result").toString(), QString("no-reply"));
    QVERIFY(second.value("data").isNull());
    // A motor that did not answer has null data and a null reply rather than missing keys.
    QVERIFY(second.value("reply").isNull());
}

// The report reads back as an installation file: the motors as they were,
// their other columns kept, the results beside them; and the report of a
// report has the results once, the new ones.
void TestMotorRun::reportIsAnInstallationFile()
{
    // The quoted name holds a comma, and the second motor leaves count empty.
    const InstallationResult file =
        parseInstallation(QByteArray("name,address,channel,count,room,floor\n"
                                     "\"Hall, east\",010203,1,2,Hall,1\n") +
                          QStringLiteral("客厅,0A0B0C,2,,客厅,2\n").toUtf8());
    QVERIFY(file.ok());
    const QList<Motor> motors = file.motors();
    QList<TargetResult> results{result(motors[0], Outcome::Answered, 1, 40, 14),
                                result(motors[1], Outcome::NoReply, 3)};

    RunInfo info;
    info.command = "read-position";
    info.elapsedMs = 1234;
    const QByteArray csv = runReportCsv(results, info);
    // The report starts with a byte order mark, then the file's own columns in order followed by
    // the five result columns, with CRLF line ends.
    QVERIFY(csv.startsWith("\xEF\xBB\xBF"
                           "name,address,channel,count,room,floor,result,tries,"
                           "data,time_ms,checked_at\r\n"));
    // The summary line below the motors, as the table has it.
    QVERIFY2(csv.endsWith(
                 "10:20:30\r\n\"# 2 motors: 1 answered, 1 no reply; read-position in 1.2 s\"\r\n"),
             csv.constData());
    const InstallationResult report = parseInstallation(csv);
    QVERIFY2(report.ok(), qPrintable(report.errorLines().join('\n')));
    // The "# " summary row is not read back as a motor.
    QCOMPARE(report.motors().size(), 2);
    const Motor back = report.motors().at(0);
    QCOMPARE(back.name, QString("Hall, east"));
    QCOMPARE(back.count, quint8(2));
    QCOMPARE(back.extraValue(u"floor"), QString("1"));
    QCOMPARE(back.extraValue(u"result"), QString("answered"));
    QCOMPARE(back.extraValue(u"data"), QString("40"));
    QCOMPARE(back.extraValue(u"time_ms"), QString("14"));
    QCOMPARE(back.extraValue(u"checked_at"), QString("2026-03-04T10:20:30"));
    QCOMPARE(report.motors().at(1).extraValue(u"result"), QString("no reply"));
    // A motor without an answer gets an empty data cell.
    QCOMPARE(report.motors().at(1).extraValue(u"data"), QString());

    // A new result for a motor read back from the report, whose extras already include the old
    // result columns.
    results = {result(report.motors().at(1), Outcome::Answered, 2, 7, 3)};
    const InstallationResult again = parseInstallation(runReportCsv(results, info));
    QVERIFY(again.ok());
    const Motor twice = again.motors().at(0);
    QCOMPARE(twice.name, QStringLiteral("客厅"));
    // The old result, tries, data, time_ms and checked_at columns are replaced by the new ones,
    // not added a second time.
    QCOMPARE(twice.extra.size(), 6); // floor and the five results, once
    QCOMPARE(twice.extraValue(u"result"), QString("answered"));
    QCOMPARE(twice.extraValue(u"tries"), QString("2"));
}

QTEST_GUILESS_MAIN(TestMotorRun)
#include "tst_motorrun.moc"
