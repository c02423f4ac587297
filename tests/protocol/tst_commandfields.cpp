/*
 * Checks how commands become seven-byte frames and how field text becomes channel and count bytes.
 * frame runs every shared CommandCase row through commandFrameFor, sendBytes and toByteArray, and
 * compares the wire bytes and the address field's fill steps with the row. The other tests cover
 * two codes that share one frame, a sink that refuses bytes, and numbers read from text.
 */
#include "protocol/commandfields.h"
#include "tests/support/protocolcases.h"

#include <QTest>

using namespace blinds;

class TestCommandFields : public QObject
{
    Q_OBJECT
private slots:
    void frame_data();
    void frame();
    void identicalCodes();
    void failedSendsStillSendSeven();
    void channelAndCount_data();
    void channelAndCount();
};

void TestCommandFields::frame_data()
{
    addCommandFrameRows();
}

void TestCommandFields::frame()
{
    // Each row carries the code, the field texts, the expected seven wire bytes and the address
    // texts addressFillSteps should produce.
    const auto [code, channel, count, address, wire, addressWrites] = CommandCase::fetch();

    const CommandFrame frame = commandFrameFor(code, {channel, count, address});
    RecordingSink sink;
    // sendBytes returns how many bytes the sink took, with one sink call per byte.
    QCOMPARE(sendBytes(sink, frame), 7);
    QCOMPARE(sink.bytes.toHex(' '), wire.toHex(' '));
    QCOMPARE(sink.calls, 7);
    QCOMPARE(toByteArray(frame), wire);
    // A broadcast never looks at the address field.
    QCOMPARE(isBroadcast(code) ? QStringList() : addressFillSteps(address), addressWrites);
    // The field's last text gives the same frame as the text it started with.
    if (!addressWrites.isEmpty())
        QCOMPARE(commandFrameFor(code, {channel, count, addressWrites.last()}), frame);
}

void TestCommandFields::identicalCodes()
{
    const CommandFrame proportional = commandFrameFor(CommandCode::Proportional, {});
    // Proportional and AngleOpen build identical frames, both with command byte 0x04.
    QCOMPARE(proportional, commandFrameFor(CommandCode::AngleOpen, {}));
    QCOMPARE(proportional[CommandField::Command], quint8(0x04));
}

void TestCommandFields::failedSendsStillSendSeven()
{
    RecordingSink sink;
    sink.result = 0; // a closed port
    // The return is 0 when the sink takes nothing, yet each of the seven bytes is still offered.
    QCOMPARE(sendBytes(sink, commandFrameFor(CommandCode::Open, {"1", "1", "12"})), 0);
    QCOMPARE(sink.calls, 7);
}

void TestCommandFields::channelAndCount_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("count");
    QTest::newRow("1") << "1" << 1 << 1;
    // 300 wraps modulo 256 to 44, 0x2C, for both channel and count.
    QTest::newRow("300") << "300" << 44 << 0x2C;
    // Negative text keeps its sign as a channel but wraps as a count: -1 is 0xFF, and -2.7
    // truncates to -2, 0xFE.
    QTest::newRow("-1") << "-1" << -1 << 0xFF;
    QTest::newRow("2.7") << "2.7" << 2 << 2;
    QTest::newRow("-2.7") << "-2.7" << -2 << 0xFE;
    // Text with no number, and a value far too large, give 0 for both.
    QTest::newRow("abc") << "abc" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    QTest::newRow("huge") << "1e300" << 0 << 0;
}

void TestCommandFields::channelAndCount()
{
    QFETCH(QString, text);
    QFETCH(int, channel);
    QFETCH(int, count);
    QCOMPARE(channelFromText(text), channel);
    QCOMPARE(int(sendCountFromText(text)), count);
}

QTEST_APPLESS_MAIN(TestCommandFields)
#include "tst_commandfields.moc"
