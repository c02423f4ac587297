/*
 * Drives CommandExchange through one command at a time: send writes a frame's seven bytes into a
 * RecordingSink, feed hands reply bytes to receiveByte one by one, and a QSignalSpy on finished
 * records how the wait ended. Incoming bytes are taken in groups of six whose last byte must equal
 * the low byte of the sum of the first five, e.g. 03+02+01+00+32 = 38. A good group that matches
 * what is expected ends the wait inside receiveByte, while a bad group is recorded and the wait
 * goes on. The window, silence ticks, echo skipping, expected address and command, and the
 * kept-byte limits each decide which group counts.
 */
#include "protocol/commandexchange.h"
#include "tests/support/protocolcases.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

using namespace blinds;
using Result = CommandExchange::Result;

class TestCommandExchange : public QObject
{
    Q_OBJECT
private slots:
    void replyCounting_data();
    void replyCounting();
    void refusedBytesAwaitNothing();
    void eachSendCountsAfresh();
    void bytesWhileIdleAreIgnored();
    void silenceGivesUpAPartialReply();
    void theWindowIsNeverCutShort_data();
    void theWindowIsNeverCutShort();
    void repliesThatAreNotTheAnswer_data();
    void repliesThatAreNotTheAnswer();
    void adapterEcho_data();
    void adapterEcho();
    void floodIsKeptBounded();
};

namespace {

// Frame shared by most cases: an Open command to address 0x010203, whose replies start 03 02 01,
// the address low byte first.
const CommandFrame openFrame = makeCommandFrame(0x010203, CommandCode::Open, 1, 1);

void feed(CommandExchange &exchange, const QByteArray &bytes)
{
    // Casting through quint8 keeps bytes above 0x7F from going negative where char is signed, so
    // 0xB0 arrives as 176.
    for (char b : bytes)
        exchange.receiveByte(quint8(b));
}

} // namespace

// Bytes after a command, counted as the panel counts them.
void TestCommandExchange::replyCounting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("good reply") << QByteArray::fromHex("030201003238") << Result::Accepted
                                << QByteArray::fromHex("030201003238");
    QTest::newRow("bad checksum") << QByteArray::fromHex("030201003239") << Result::BadChecksum
                                  << QByteArray();
    // The first group fails its sum (39, not 38) and is rejected, yet the wait continues, so the
    // next six bytes, 0A+B0+00+07+FF = 1C0 with low byte C0, are accepted.
    QTest::newRow("a good one after a bad one")
        << QByteArray::fromHex("030201003239 0A B0 00 07 FF C0") << Result::Accepted
        << QByteArray::fromHex("0AB00007FFC0");
    // Five bytes never complete a group, so the window runs out with nothing to judge.
    QTest::newRow("one byte short")
        << QByteArray::fromHex("0302010032") << Result::NoReply << QByteArray();
    // 77+03+02+01+00 = 7D against 32, so the first group fails, and the 38 left over never
    // completes a second group.
    QTest::newRow("an extra byte in front shifts the count")
        << QByteArray::fromHex("77 030201003238") << Result::BadChecksum << QByteArray();
    QTest::newRow("nothing") << QByteArray() << Result::NoReply << QByteArray();
}

void TestCommandExchange::replyCounting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Result, result);
    QFETCH(QByteArray, reply);
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    // A 50 ms window: every row that is not accepted ends when it runs out.
    QVERIFY(exchange.send(openFrame, 50));
    QCOMPARE(sink.bytes, toByteArray(openFrame));
    QCOMPARE(exchange.sent(), toByteArray(openFrame));
    // Waiting holds from send until a reply is accepted or the window ends.
    QCOMPARE(exchange.result(), Result::Waiting);
    feed(exchange, bytes);
    // finished may already have fired inside feed, and wait() only sees signals that arrive after
    // it is called, so the count is checked first.
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).value<Result>(), result);
    QCOMPARE(exchange.result(), result);
    QCOMPARE(exchange.replyBytes().toHex(), reply.toHex());
    // received() keeps every byte fed, including those in rejected or incomplete groups.
    QCOMPARE(exchange.received(), bytes);
    if (result == Result::Accepted)
        QCOMPARE(exchange.reply().data, quint8(reply.at(4)));
    if (result == Result::BadChecksum)
        QVERIFY(!exchange.rejected().isEmpty());
}

// A script must not be told that its command went out when it did not.
void TestCommandExchange::refusedBytesAwaitNothing()
{
    RecordingSink sink;
    // With result set to 0 the sink takes none of the bytes offered.
    sink.result = 0;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    // send reports the refusal by returning false and starts no window, so no finished signal can
    // follow.
    QVERIFY(!exchange.send(openFrame, 20));
    QCOMPARE(sink.calls, 7); // every byte offered all the same
    QCOMPARE(exchange.result(), Result::SendFailed);
    QVERIFY(exchange.sent().isEmpty());
    // Bytes arriving after a failed send are not taken as a reply.
    feed(exchange, QByteArray::fromHex("030201003238"));
    QVERIFY(!finished.wait(100));
    QCOMPARE(exchange.result(), Result::SendFailed);
}

// A partial reply of an earlier command does not spoil the next one.
void TestCommandExchange::eachSendCountsAfresh()
{
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    // The short window closes on three bytes of a partial reply.
    QVERIFY(exchange.send(openFrame, 20));
    feed(exchange, QByteArray::fromHex("030201"));
    QVERIFY(finished.wait(5000));
    QCOMPARE(exchange.result(), Result::NoReply);

    // send also takes raw bytes; starting it clears received(), so the leftover 03 02 01 cannot
    // join the next reply's count.
    QVERIFY(exchange.send(QByteArray::fromHex("03020100010108"), 1000));
    QVERIFY(exchange.received().isEmpty());
    feed(exchange, QByteArray::fromHex("030201003238"));
    // No wait is needed: an accepted reply emits finished during receiveByte.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(exchange.result(), Result::Accepted);
    // Address 0x010203 comes from the first three bytes, 0x00 from the fourth, data 0x32 = 50 from
    // the fifth.
    QCOMPARE(exchange.reply(), (Reply{0x010203, 0x00, 50}));
    QCOMPARE(sink.bytes, toByteArray(openFrame) + QByteArray::fromHex("03020100010108"));
}

void TestCommandExchange::bytesWhileIdleAreIgnored()
{
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    // Before any send the exchange is Idle, and a complete good reply is dropped.
    feed(exchange, QByteArray::fromHex("030201003238"));
    QCOMPARE(exchange.result(), Result::Idle);
    QVERIFY(exchange.send(openFrame, 1000));
    // cancel returns the exchange to Idle without emitting finished, and later bytes are dropped.
    exchange.cancel();
    feed(exchange, QByteArray::fromHex("030201003238"));
    QCOMPARE(exchange.result(), Result::Idle);
    QVERIFY(exchange.received().isEmpty());
    QVERIFY(!finished.wait(100));
}

// Four bytes, then silence: after three ticks the next byte is byte 1 again,
// as in the panel.
void TestCommandExchange::silenceGivesUpAPartialReply()
{
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    QVERIFY(exchange.send(openFrame, 8 * CommandExchange::SilenceTickMs));
    // Four bytes begin a group; without the silence reset, the next two bytes would complete it
    // and the good reply that follows would be split across groups.
    feed(exchange, QByteArray::fromHex("0A0B0C00"));
    QTest::qWait(3 * CommandExchange::SilenceTickMs + 400);
    // The partial group alone does not end the wait, so the window is still open here.
    QVERIFY(finished.isEmpty());
    // Counting restarts at the 03, so the six bytes form one good group and finish at once.
    feed(exchange, QByteArray::fromHex("030201003238"));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(exchange.result(), Result::Accepted);
}

// A reply that comes late in its window still belongs to its command; were
// the window cut short, it would be counted as the next command's reply.
// A busy machine can only make the wait longer.
void TestCommandExchange::theWindowIsNeverCutShort_data()
{
    QTest::addColumn<int>("windowMs");
    QTest::newRow("the bridge's 500 ms") << 500;
    QTest::newRow("an odd 333 ms") << 333;
}

void TestCommandExchange::theWindowIsNeverCutShort()
{
    QFETCH(int, windowMs);
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    // Three sends in a row on one exchange, each timed from its own send.
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer waited;
        waited.start();
        QVERIFY(exchange.send(openFrame, windowMs));
        // Five seconds beyond the window are allowed, since only a late finish is tolerated.
        QVERIFY(finished.wait(windowMs + 5000));
        // The timer starts just before send, so the elapsed time must be at least the window.
        QVERIFY2(waited.elapsed() >= windowMs, qPrintable(QString::number(waited.elapsed())));
        QCOMPARE(exchange.result(), Result::NoReply);
    }
}

// open to 010203: which good replies end the wait, by what is expected.
void TestCommandExchange::repliesThatAreNotTheAnswer_data()
{
    QTest::addColumn<bool>("expectAddress");
    QTest::addColumn<bool>("expectCommand");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QByteArray>("reply");
    // Good groups that do not match what is expected are counted in otherReplies(), not in
    // rejected().
    QTest::addColumn<int>("others");

    // A good sum, 03+02+01+01+28 = 2F, from address 010203, with fourth byte 01 matching Open.
    const QByteArray own = QByteArray::fromHex("03020101282F");
    // A good sum, 0C+0B+0A+01+28 = 4A, but from address 0A0B0C.
    const QByteArray foreign = QByteArray::fromHex("0C0B0A01284A");
    const QByteArray noise = QByteArray::fromHex("1122334455FF"); // sums right by chance
    // Fourth byte 00 with a right sum, 2E, so only the command check can turn it away.
    const QByteArray otherCommand = QByteArray::fromHex("03020100282E");
    QTest::newRow("its own reply") << true << true << own << Result::Accepted << own << 0;
    QTest::newRow("another address, then its own")
        << true << false << foreign + own << Result::Accepted << own << 1;
    QTest::newRow("another address only")
        << true << false << foreign << Result::NoReply << QByteArray() << 1;
    QTest::newRow("noise that sums right")
        << true << false << noise << Result::NoReply << QByteArray() << 1;
    // Without an expected address any good group is accepted.
    QTest::newRow("any address, as in the panel")
        << false << false << foreign << Result::Accepted << foreign << 0;
    QTest::newRow("its address, naming another command")
        << true << true << otherCommand << Result::NoReply << QByteArray() << 1;
    QTest::newRow("another command, then the one sent")
        << true << true << otherCommand + own << Result::Accepted << own << 1;
    QTest::newRow("the fourth byte unchecked, as in the panel")
        << true << false << otherCommand << Result::Accepted << otherCommand << 0;
    // The foreign reply goes to otherReplies, and the bad sum, 30 instead of 2F, sets the result.
    QTest::newRow("a bad checksum besides")
        << true << false << foreign + QByteArray::fromHex("030201012830") << Result::BadChecksum
        << QByteArray() << 1;
}

void TestCommandExchange::repliesThatAreNotTheAnswer()
{
    QFETCH(bool, expectAddress);
    QFETCH(bool, expectCommand);
    QFETCH(QByteArray, bytes);
    QFETCH(Result, result);
    QFETCH(QByteArray, reply);
    QFETCH(int, others);
    RecordingSink sink;
    CommandExchange exchange(sink);
    // Left unset, the address or the fourth byte is not compared at all.
    if (expectAddress)
        exchange.setExpectedAddress(0x010203);
    if (expectCommand)
        exchange.setExpectedCommand(quint8(CommandCode::Open));
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    QVERIFY(exchange.send(openFrame, 50));
    feed(exchange, bytes);
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(exchange.result(), result);
    QCOMPARE(exchange.replyBytes().toHex(), reply.toHex());
    QCOMPARE(exchange.otherReplies().size(), others);
}

// A half-duplex adapter hands the frame back before the reply comes.
void TestCommandExchange::adapterEcho_data()
{
    QTest::addColumn<bool>("skipEcho");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Result>("result");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("skipped");

    const QByteArray open = toByteArray(openFrame);
    const QByteArray reply = QByteArray::fromHex("03020101282F");
    // The seven echoed bytes match the frame and are dropped, so the reply that follows starts
    // counting at its own first byte.
    QTest::newRow("echo, then the reply")
        << true << open << open + reply << Result::Accepted << reply << true;
    QTest::newRow("the reply alone") << true << open << reply << Result::Accepted << reply << false;
    // Skipping the echo does not end the wait; with nothing after it the window runs out.
    QTest::newRow("echo, then silence")
        << true << open << open << Result::NoReply << QByteArray() << true;
    // Without skipping, thirteen bytes make two groups of six mixing frame and reply bytes,
    // neither accepted, and one byte left over.
    QTest::newRow("echo counted as reply bytes, as in the panel")
        << false << open << open + reply << Result::BadChecksum << QByteArray() << false;
    // Only the whole frame is taken as an echo; four of its bytes followed by the reply count as
    // reply bytes and fail the sum.
    QTest::newRow("part of an echo is no echo")
        << true << open << open.first(4) + reply << Result::BadChecksum << QByteArray() << false;
    // 000000's reply with data 1 is the first six bytes of its frame: held
    // as a possible echo, it still counts once nothing follows.
    const QByteArray zero = toByteArray(makeCommandFrame(0, CommandCode::ReadPosition, 1, 1));
    // echoSkipped stays false because the frame's seventh byte never came.
    QTest::newRow("a reply that starts as its frame does")
        << true << zero << zero.first(6) << Result::Accepted << zero.first(6) << false;
}

void TestCommandExchange::adapterEcho()
{
    QFETCH(bool, skipEcho);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, bytes);
    QFETCH(Result, result);
    QFETCH(QByteArray, reply);
    QFETCH(bool, skipped);
    RecordingSink sink;
    CommandExchange exchange(sink);
    exchange.setSkipEcho(skipEcho);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    QVERIFY(exchange.send(frame, 100));
    feed(exchange, bytes);
    QVERIFY(finished.count() == 1 || finished.wait(5000));
    QCOMPARE(exchange.result(), result);
    QCOMPARE(exchange.replyBytes().toHex(), reply.toHex());
    // echoSkipped is true only in the rows where the whole frame came back.
    QCOMPARE(exchange.echoSkipped(), skipped);
    // received() keeps echo bytes too.
    QCOMPARE(exchange.received(), bytes);
}

// Bytes faster than the wire could carry them: what is kept stays small,
// and the count still says how much came.
void TestCommandExchange::floodIsKeptBounded()
{
    RecordingSink sink;
    CommandExchange exchange(sink);
    QSignalSpy finished(&exchange, &CommandExchange::finished);
    QVERIFY(exchange.send(openFrame, 50));
    // The extra 3 leaves an incomplete group, which the integer division for rejectedCount drops.
    const qint64 total = 4 * CommandExchange::MaxKeptBytes + 3;
    for (qint64 i = 0; i < total; ++i)
        exchange.receiveByte(0x55);
    // Rejections never end the wait, so finished comes when the 50 ms window ends.
    QVERIFY(finished.wait(5000));
    QCOMPARE(exchange.result(), Result::BadChecksum);
    // The counts cover every byte and group, while the kept lists stop at MaxKeptBytes and
    // MaxKeptGroups.
    QCOMPARE(exchange.receivedCount(), total);
    QCOMPARE(exchange.received().size(), CommandExchange::MaxKeptBytes);
    QCOMPARE(exchange.rejectedCount(), total / ReplyFrameSize);
    QCOMPARE(exchange.rejected().size(), CommandExchange::MaxKeptGroups);
}

QTEST_GUILESS_MAIN(TestCommandExchange)
#include "tst_commandexchange.moc"
