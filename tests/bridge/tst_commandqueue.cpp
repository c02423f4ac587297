// The bridge's queue for the bus: one frame at a time, each waiting for its
// reply or its window; bounded; old requests dropped; nothing kept while the
// port is closed. The clock is the test's, so ages are exact.

#include "bridge/commandqueue.h"
#include "tests/support/protocolcases.h"

#include <QSignalSpy>
#include <QTest>

using namespace blinds;
using Result = CommandExchange::Result;

// Declaring the two types lets the spies' QVariant arguments be read back with value<BusRequest>()
// and value<BusOutcome>() in the checks below.
Q_DECLARE_METATYPE(blinds::BusRequest)
Q_DECLARE_METATYPE(blinds::BusOutcome)

class TestCommandQueue : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before any test, so the spies can record finished and dropped, whose arguments are
    // of these two types.
    void initTestCase();
    void oneFrameAtATime();
    void oldRequestsAreDropped_data();
    void oldRequestsAreDropped();
    void aFullQueueRefuses();
    void aClosedPortKeepsNothing();
    void broadcastKeepsItsWindowQuiet();
    void aRefusedSendDoesNotStopTheQueue();
    void theAdaptersEchoIsSkipped();
};

namespace {

// Address 0 marks the request as a broadcast, as broadcastKeepsItsWindowQuiet relies on. The frame
// is built the same way as openFrame, stopFrame and closeFrame, so a sent request can be compared
// byte for byte with them. aRefusedSendDoesNotStopTheQueue shows such a frame is 7 bytes long.
BusRequest request(quint32 address, CommandCode code, const QString &what)
{
    BusRequest r;
    r.bytes = toByteArray(makeCommandFrame(address, code, 1, 1));
    r.what = what;
    r.code = quint8(code);
    r.broadcast = address == 0;
    return r;
}

// The data byte is what the queue reports back in the outcome's reply.data: 40 in
// theAdaptersEchoIsSkipped.
QByteArray replyOf(quint32 address, CommandCode code, quint8 data)
{
    return toByteArray(makeReplyFrame(address, quint8(code), data));
}

// Bytes go in one at a time, as a port would deliver them, so the queue must assemble frames
// across calls. A completed reply emits finished before this returns.
void feed(CommandQueue &queue, const QByteArray &bytes)
{
    for (char b : bytes)
        queue.receiveByte(quint8(b));
}

// The lines the bridge's categories give Qt's logging while it lives, kept
// here instead of written out.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString text;
    };

    // The static handler can only reach this object through s_current, so one capture at a time is
    // live.
    LogCapture() : m_previous(qInstallMessageHandler(&LogCapture::handle)) { s_current = this; }
    // Clears s_current before handing logging back, so nothing is appended to a dying object.
    ~LogCapture()
    {
        s_current = nullptr;
        qInstallMessageHandler(m_previous);
    }
    // s_current holds this object's address, so a copy or a move would leave the handler writing
    // to the wrong object.
    Q_DISABLE_COPY_MOVE(LogCapture)

    // Information and above: what the bridge writes unless asked for more.
    QList<Line> shown() const
    {
        QList<Line> result;
        for (const Line &line : m_lines) {
            if (line.type != QtDebugMsg)
                result << line;
        }
        return result;
    }

private:
    // Only the bridge's own categories are kept. Everything else goes on to the handler that was
    // there before, so QtTest's output still appears.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        if (s_current && QByteArrayView(context.category).startsWith("blinds.mqtt"))
            s_current->m_lines.append({type, text});
        else if (s_current && s_current->m_previous)
            s_current->m_previous(type, context, text);
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous;
    QList<Line> m_lines;
};

// The tests show the first setting is how many may wait (aFullQueueRefuses uses 2) and the second
// is the oldest age in ms a request may reach. The clock lambda returns now, so a test ages
// requests by changing now instead of waiting.
struct Fixture
{
    explicit Fixture(CommandQueue::Settings settings = {50, 5000, 200})
        : queue(sink, settings, [this] { return now; })
    {
        // A closed port refuses every request, as aClosedPortKeepsNothing shows, so each fixture
        // starts open.
        queue.setBusOpen(true);
    }
    QStringList log() const
    {
        QStringList lines;
        for (const LogCapture::Line &line : capture.shown())
            lines << line.text;
        return lines;
    }
    QList<QtMsgType> severities() const
    {
        QList<QtMsgType> types;
        for (const LogCapture::Line &line : capture.shown())
            types << line.type;
        return types;
    }
    // Members are built in declaration order. The capture is installed before the queue can log,
    // and removed only after it is gone. now is set before the queue's clock can read it.
    LogCapture capture;
    // Only differences from this start count as ages.
    qint64 now = 1000;
    RecordingSink sink;
    CommandQueue queue;
    // Records (request, outcome) for each finished exchange, emitted synchronously from
    // receiveByte or enqueue.
    QSignalSpy finishedSpy{&queue, &CommandQueue::finished};
    // Records (request, reason) for each drop, including the in-flight request abandoned when the
    // port closes.
    QSignalSpy droppedSpy{&queue, &CommandQueue::dropped};
    // What was dropped, as "what: reason".
    QStringList drops() const
    {
        QStringList lines;
        for (const QList<QVariant> &args : droppedSpy)
            lines << args.at(0).value<BusRequest>().what + ": " + args.at(1).toString();
        return lines;
    }
};

const QByteArray openFrame = toByteArray(makeCommandFrame(0x010203, CommandCode::Open, 1, 1));
const QByteArray stopFrame = toByteArray(makeCommandFrame(0x010203, CommandCode::Stop, 1, 1));
const QByteArray closeFrame = toByteArray(makeCommandFrame(0x0A0B0C, CommandCode::Close, 1, 1));

} // namespace

void TestCommandQueue::initTestCase()
{
    qRegisterMetaType<BusRequest>();
    qRegisterMetaType<BusOutcome>();
}

// The second frame goes only once the first has its reply; the third only
// when the second's window has passed without one.
void TestCommandQueue::oneFrameAtATime()
{
    Fixture f;
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop")));
    QVERIFY(f.queue.enqueue(request(0x0A0B0C, CommandCode::Close, "close")));
    QCOMPARE(f.sink.bytes, openFrame);
    // The open frame is on the bus and does not count as waiting.
    QCOMPARE(f.queue.waiting(), 2);

    feed(f.queue, replyOf(0x010203, CommandCode::Open, 40));
    QCOMPARE(f.finishedSpy.size(), 1);
    QCOMPARE(f.finishedSpy.at(0).at(1).value<BusOutcome>().result, Result::Accepted);
    // Not from inside the receiver's report: the next frame follows from the
    // event loop.
    QCOMPARE(f.sink.bytes, openFrame);
    // The next frame goes out only once the event loop runs.
    QTRY_COMPARE(f.sink.bytes, openFrame + stopFrame);

    // The stop gets no reply. After 100 ms its window is still running, so the close must not have
    // gone yet.
    QTest::qWait(100);
    QCOMPARE(f.sink.bytes, openFrame + stopFrame);
    QTRY_COMPARE(f.sink.bytes, openFrame + stopFrame + closeFrame);
    QCOMPARE(f.finishedSpy.at(1).at(0).value<BusRequest>().what, "stop");
    QCOMPARE(f.finishedSpy.at(1).at(1).value<BusOutcome>().result, Result::NoReply);
    QCOMPARE(f.queue.waiting(), 0);
    // The close is on the bus awaiting its window, though nothing waits behind it.
    QVERIFY(f.queue.isBusy());
}

// A request's age counts from its arrival to its turn on the bus.
void TestCommandQueue::oldRequestsAreDropped_data()
{
    QTest::addColumn<qint64>("turnAfterMs");
    QTest::addColumn<bool>("sent");
    QTest::newRow("in time") << qint64(4000) << true;
    QTest::newRow("just in time") << qint64(5000) << true;
    QTest::newRow("too old") << qint64(5001) << false;
    QTest::newRow("far too old") << qint64(60000) << false;
}

void TestCommandQueue::oldRequestsAreDropped()
{
    QFETCH(qint64, turnAfterMs);
    QFETCH(bool, sent);
    Fixture f;
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop")));
    QVERIFY(f.queue.enqueue(request(0x0A0B0C, CommandCode::Close, "close")));
    // All three arrived at 1000, so freeing the bus at 1000 + turnAfterMs gives stop that age. At
    // 5000 it equals the limit and is sent; at 5001 it is dropped.
    f.now += turnAfterMs;
    feed(f.queue, replyOf(0x010203, CommandCode::Open, 40));

    if (sent) {
        QTRY_COMPARE(f.sink.bytes, openFrame + stopFrame);
        // A request sent in time logs nothing, not even information lines.
        QVERIFY(f.log().isEmpty());
        QVERIFY(f.droppedSpy.isEmpty());
    } else {
        // Both waited too long; the bus stays free for what comes next.
        QTRY_COMPARE(f.queue.waiting(), 0);
        QCOMPARE(f.sink.bytes, openFrame);
        QCOMPARE(f.log().size(), 2);
        QVERIFY2(f.log().at(0).startsWith("dropped stop: it waited"), qPrintable(f.log().at(0)));
        QVERIFY(f.log().at(1).startsWith("dropped close: it waited"));
        // Someone asked for them: each is a warning.
        QCOMPARE(f.severities(), (QList<QtMsgType>{QtWarningMsg, QtWarningMsg}));
        QCOMPARE(f.droppedSpy.size(), 2);
        // Both were dropped and none took the bus, so a new request is sent at once.
        QVERIFY(!f.queue.isBusy());
        QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop")));
        QCOMPARE(f.sink.bytes, openFrame + stopFrame);
    }
}

void TestCommandQueue::aFullQueueRefuses()
{
    Fixture f({2, 5000, 200});
    // The open goes straight to the bus, so two more may wait with a limit of 2.
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open"))); // on the bus
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop 1")));
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop 2")));
    QVERIFY(!f.queue.enqueue(request(0x010203, CommandCode::Close, "close")));
    QCOMPARE(f.log(), QStringList{"dropped close: 2 commands are waiting already"});
    QCOMPARE(f.drops(), QStringList{"close: 2 commands are waiting already"});
    QCOMPARE(f.queue.waiting(), 2);

    // Room again once one has gone.
    feed(f.queue, replyOf(0x010203, CommandCode::Open, 40));
    // The reply moves stop 1 onto the bus, leaving one waiting and room for one more.
    QTRY_COMPARE(f.queue.waiting(), 1);
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Close, "close")));
}

void TestCommandQueue::aClosedPortKeepsNothing()
{
    Fixture f;
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop")));
    // The in-flight open is given up and the waiting stop dropped. Both are reported through
    // dropped, as drops() shows.
    f.queue.setBusOpen(false);
    QCOMPARE(f.queue.waiting(), 0);
    QVERIFY(!f.queue.isBusy());
    QCOMPARE(f.log(), (QStringList{"gave up waiting for the reply to open: the port closed",
                                   "dropped 1 waiting command(s): the port closed"}));
    QVERIFY(!f.queue.enqueue(request(0x0A0B0C, CommandCode::Close, "close")));
    QCOMPARE(f.log().last(), "dropped close: the port is not open");
    QCOMPARE(f.severities(), QList<QtMsgType>(3, QtWarningMsg));
    QCOMPARE(f.drops(), (QStringList{"open: the port closed", "stop: the port closed",
                                     "close: the port is not open"}));

    // A reply that straggles in afterwards belongs to nobody.
    feed(f.queue, replyOf(0x010203, CommandCode::Open, 40));
    // Lets any queued work run, so a late finished would be caught.
    QTest::qWait(10);
    QCOMPARE(f.finishedSpy.size(), 0);

    f.queue.setBusOpen(true);
    QVERIFY(f.queue.enqueue(request(0x0A0B0C, CommandCode::Close, "close")));
    // The sink keeps every byte it was given, so the open sent before the close is still there.
    QCOMPARE(f.sink.bytes, openFrame + closeFrame);
}

// Every controller may answer a broadcast: the first reply is reported, and
// the next frame waits until the window is over.
void TestCommandQueue::broadcastKeepsItsWindowQuiet()
{
    Fixture f;
    const BusRequest all = request(0, CommandCode::ReadAddress, "read-address");
    QVERIFY(f.queue.enqueue(all));
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    feed(f.queue, replyOf(0x010203, CommandCode::ReadAddress, 40));
    QCOMPARE(f.finishedSpy.size(), 1);
    QCOMPARE(f.finishedSpy.at(0).at(1).value<BusOutcome>().result, Result::Accepted);
    // A second controller's answer to the broadcast is not reported; finished stays at one.
    feed(f.queue, replyOf(0x0A0B0C, CommandCode::ReadAddress, 10));
    // The broadcast's window is still running, so the open is held back.
    QTest::qWait(50);
    QCOMPARE(f.sink.bytes, all.bytes);
    QTRY_COMPARE(f.sink.bytes, all.bytes + openFrame);
    QCOMPARE(f.finishedSpy.size(), 1);
}

void TestCommandQueue::aRefusedSendDoesNotStopTheQueue()
{
    Fixture f;
    // The sink now reports that it took no bytes, which the queue counts as a failed send.
    f.sink.result = 0;
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    QCOMPARE(f.finishedSpy.size(), 1);
    QCOMPARE(f.finishedSpy.at(0).at(1).value<BusOutcome>().result, Result::SendFailed);
    QCOMPARE(f.log(), QStringList{"open: the port took 0 of its 7 bytes"});
    QCOMPARE(f.severities(), QList<QtMsgType>{QtWarningMsg});
    QVERIFY(!f.queue.isBusy());
    f.sink.result = 1;
    // With the result back at 1, the stop is sent at once and is the only frame recorded, since
    // the refused open left no bytes.
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Stop, "stop")));
    QCOMPARE(f.sink.bytes, stopFrame);
}

// A half-duplex adapter hands the frame back before the reply comes.
void TestCommandQueue::theAdaptersEchoIsSkipped()
{
    Fixture f;
    QVERIFY(f.queue.enqueue(request(0x010203, CommandCode::Open, "open")));
    // The echoed command frame and the reply arrive in one feed. The echo must not be taken for
    // the reply.
    feed(f.queue, openFrame + replyOf(0x010203, CommandCode::Open, 40));
    QCOMPARE(f.finishedSpy.size(), 1);
    const BusOutcome outcome = f.finishedSpy.at(0).at(1).value<BusOutcome>();
    QCOMPARE(outcome.result, Result::Accepted);
    QCOMPARE(outcome.reply.data, quint8(40));
    QVERIFY(outcome.echoSkipped);
}

// No widgets are needed; a core application's event loop drives the queue's timers and the QTRY
// and qWait waits.
QTEST_GUILESS_MAIN(TestCommandQueue)
#include "tst_commandqueue.moc"
