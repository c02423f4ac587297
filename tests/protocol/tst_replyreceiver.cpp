#include "protocol/replyreceiver.h"
#include "tests/support/protocolcases.h"

#include <QSignalSpy>
#include <QTest>

using namespace blinds;

class TestReplyReceiver : public QObject
{
    Q_OBJECT
private slots:
    void reply_data();
    void reply();
    void silenceResetsAfterThreeTicks();
    void positionWrapsAfterSixBytes();
    void handlersMayReceiveBytes();
};

namespace {

void feed(ReplyReceiver &receiver, const QByteArray &bytes)
{
    for (char b : bytes)
        receiver.receiveByte(quint8(b));
}

// The replies a receiver accepted, as the panel shows them: address and data.
struct Shown
{
    explicit Shown(ReplyReceiver &receiver)
    {
        QObject::connect(&receiver, &ReplyReceiver::replyAccepted, [this](const ReplyFrame &f) {
            const Reply r = replyOf(f);
            texts << addressToText(r.address) + "/" + QString::number(r.data);
        });
    }
    QStringList texts;
};

} // namespace

void TestReplyReceiver::reply_data()
{
    addReplyRows();
}

void TestReplyReceiver::reply()
{
    const auto [bytes, accepted, address, data] = ReplyCase::fetch();

    ReplyReceiver receiver;
    QSignalSpy accepts(&receiver, &ReplyReceiver::replyAccepted);
    QSignalSpy rejects(&receiver, &ReplyReceiver::replyRejected);
    Shown shown(receiver);
    feed(receiver, bytes.left(5));
    QCOMPARE(receiver.position(), 6);
    QCOMPARE(accepts.count() + rejects.count(), 0);
    feed(receiver, bytes.right(1));
    QCOMPARE(receiver.position(), 1);

    QCOMPARE(accepts.count(), accepted ? 1 : 0);
    QCOMPARE(rejects.count(), accepted ? 0 : 1);
    const QSignalSpy &reported = accepted ? accepts : rejects;
    QCOMPARE(toByteArray(reported.at(0).at(0).value<ReplyFrame>()), bytes);
    QCOMPARE(shown.texts, accepted ? QStringList{address + "/" + data} : QStringList());
}

void TestReplyReceiver::silenceResetsAfterThreeTicks()
{
    ReplyReceiver receiver;
    Shown shown(receiver);
    feed(receiver, QByteArray::fromHex("03020100"));
    receiver.onSilenceTick();
    receiver.onSilenceTick();
    QCOMPARE(receiver.position(), 5);
    receiver.onSilenceTick();
    QCOMPARE(receiver.position(), 1);
    // The next byte starts a new reply.
    feed(receiver, QByteArray::fromHex("030201003238"));
    QCOMPARE(shown.texts, QStringList{"010203/50"});

    // A byte in between restarts the count of silent ticks.
    feed(receiver, QByteArray::fromHex("0302"));
    receiver.onSilenceTick();
    receiver.onSilenceTick();
    feed(receiver, QByteArray::fromHex("01"));
    receiver.onSilenceTick();
    receiver.onSilenceTick();
    QCOMPARE(receiver.position(), 4);
    // A command given meanwhile does what the silence does.
    receiver.resetPosition();
    QCOMPARE(receiver.position(), 1);
}

void TestReplyReceiver::positionWrapsAfterSixBytes()
{
    ReplyReceiver receiver;
    Shown shown(receiver);
    QSignalSpy rejects(&receiver, &ReplyReceiver::replyRejected);
    // A rejected group, then a good reply straight after it: the seventh byte
    // counts as byte 1.
    feed(receiver, QByteArray::fromHex("030201003239"
                                       "0A0B0C000122"));
    QCOMPARE(rejects.count(), 1);
    QCOMPARE(shown.texts, QStringList{"0C0B0A/1"});
}

// The panel lets queued events run while it shows a reply, and bytes may come
// in then. They are counted from byte 1 and do not touch the frame in hand;
// once the handler returns, the count starts at byte 1 again.
void TestReplyReceiver::handlersMayReceiveBytes()
{
    ReplyReceiver receiver;
    QList<QByteArray> seen;
    QList<int> positions;
    connect(&receiver, &ReplyReceiver::replyAccepted, this, [&](const ReplyFrame &frame) {
        if (!seen.isEmpty())
            return;
        feed(receiver, QByteArray::fromHex("0A0B0C"));
        positions << receiver.position();
        seen << toByteArray(frame);
    });
    feed(receiver, QByteArray::fromHex("030201003238"));
    QCOMPARE(seen, QList<QByteArray>{QByteArray::fromHex("030201003238")});
    QCOMPARE(positions, QList<int>{4});
    QCOMPARE(receiver.position(), 1);
    // What came in during the handler is lost: a whole reply is needed.
    QSignalSpy accepts(&receiver, &ReplyReceiver::replyAccepted);
    feed(receiver, QByteArray::fromHex("000122"));
    QCOMPARE(accepts.count(), 0);
    QCOMPARE(receiver.position(), 4);
}

QTEST_APPLESS_MAIN(TestReplyReceiver)
#include "tst_replyreceiver.moc"
