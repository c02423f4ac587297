/*
 * Checks the panel's wire format: command codes and names, seven-byte command frames and six-byte
 * reply frames, their checksums, six-digit address text and the hex text used in messages. Each
 * frame test builds a frame from fields and compares it byte by byte with a hand-worked wire form.
 * It then decodes the frame and rebuilds it from the fields to show the round trip holds. Frames
 * are spoilt on purpose to show that decoding refuses a bad checksum, while the raw field readers
 * still return what the bytes say.
 */
#include "protocol/wireformat.h"
#include "tests/support/protocolcases.h"

#include <QTest>

using namespace blinds;

class TestWireFormat : public QObject
{
    Q_OBJECT
private slots:
    void commands_data();
    void commands();
    void unknownCommands_data();
    void unknownCommands();
    void commandFrames_data();
    void commandFrames();
    void replyFrames_data();
    void replyFrames();
    void framesFromBytes();
    void addressText_data();
    void addressText();
    void addressFromFieldBytes_data();
    void addressFromFieldBytes();
    void describeCommand_data();
    void describeCommand();
    void hex_data();
    void hex();
    void hexExcerpts_data();
    void hexExcerpts();
};

void TestWireFormat::commands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<bool>("repeatable"); // safe to send again when the reply is missing
    QTest::addColumn<QString>("readsAs"); // the name a frame with this code is shown by

    QTest::newRow("open") << "open" << 0x01 << false << true << "open";
    QTest::newRow("stop") << "stop" << 0x02 << false << true << "stop";
    QTest::newRow("close") << "close" << 0x03 << false << true << "close";
    QTest::newRow("angle-open") << "angle-open" << 0x04 << false << false << "angle-open";
    QTest::newRow("angle-close") << "angle-close" << 0x06 << false << false << "angle-close";
    // No 0x05: proportional shares angle-open's code.
    QTest::newRow("proportional") << "proportional" << 0x04 << false << false << "angle-open";
    QTest::newRow("read-position") << "read-position" << 0x00 << false << true << "read-position";
    QTest::newRow("read-address") << "read-address" << 0x20 << true << true << "read-address";
    QTest::newRow("pair") << "pair" << 0x80 << false << false << "pair";
}

void TestWireFormat::commands()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(bool, broadcast);
    QFETCH(bool, repeatable);
    QFETCH(QString, readsAs);
    const auto parsed = commandFromName(name);
    QVERIFY(parsed);
    QCOMPARE(int(*parsed), code);
    QCOMPARE(isBroadcast(*parsed), broadcast);
    QCOMPARE(isRepeatable(*parsed), repeatable);
    QVERIFY(isKnownCommand(quint8(code)));
    // A frame carries only the code, so the proportional row reads back as angle-open, the other
    // name on 0x04.
    QCOMPARE(commandName(quint8(code)), readsAs);
}

void TestWireFormat::unknownCommands_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("readsAs");
    // Names are matched exactly, so a wrong case, a space or an empty name is no command. An
    // unknown code is shown as 0x and two lower-case hex digits, as "0xff" shows.
    QTest::newRow("0x05") << "angle" << 0x05 << "0x05";
    QTest::newRow("0x07") << "OPEN" << 0x07 << "0x07";
    QTest::newRow("0x21") << "" << 0x21 << "0x21";
    QTest::newRow("0xff") << "read address" << 0xFF << "0xff";
}

void TestWireFormat::unknownCommands()
{
    QFETCH(QString, name);
    QFETCH(int, code);
    QFETCH(QString, readsAs);
    QVERIFY(!commandFromName(name));
    QVERIFY(!isKnownCommand(quint8(code)));
    QCOMPARE(commandName(quint8(code)), readsAs);
}

void TestWireFormat::commandFrames_data()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("count");
    QTest::addColumn<QByteArray>("wire");

    // Wire form: three address bytes lowest first, then code, channel and count, then the
    // checksum, the low byte of the sum of the first six. For 0x010203 with open this is
    // 03+02+01+01+01+01 = 09.
    QTest::newRow("load texts, open")
        << 0x010203u << 0x01 << 1 << 1 << QByteArray::fromHex("03020101010109");
    QTest::newRow("broadcast") << 0u << 0x20 << 1 << 1 << QByteArray::fromHex("00000020010122");
    // 0xEF+0xCD+0xAB+0x80+0xFF+0xFF = 1253, and 1253 mod 256 = 229 = 0xE5: the sum keeps its low
    // byte rather than stopping at 0xFF.
    QTest::newRow("sum 1253") << 0xABCDEFu << 0x80 << 255 << 255
                              << QByteArray::fromHex("EFCDAB80FFFFE5");
    QTest::newRow("sum 1403") << 0xFFFFFFu << 0x80 << 255 << 255
                              << QByteArray::fromHex("FFFFFF80FFFF7B");
    // Only the low 24 bits of the address are sent. 0x7F010203 goes out as 03 02 01, and the sum
    // 3+2+1+2+1+1 = 0x0A leaves the 0x7F out.
    QTest::newRow("address above 24 bits")
        << 0x7F010203u << 0x02 << 1 << 1 << QByteArray::fromHex("0302010201010A");
    QTest::newRow("all zero") << 0u << 0x00 << 0 << 0 << QByteArray::fromHex("00000000000000");
}

void TestWireFormat::commandFrames()
{
    QFETCH(uint, address);
    QFETCH(int, code);
    QFETCH(int, channel);
    QFETCH(int, count);
    QFETCH(QByteArray, wire);

    const CommandFrame frame =
        makeCommandFrame(address, CommandCode(code), quint8(channel), quint8(count));
    QCOMPARE(toByteArray(frame).toHex(' '), wire.toHex(' '));
    QCOMPARE(checksum(frame), quint8(wire.back()));
    QCOMPARE(byteSum(wire.first(CommandFrameSize - 1)), quint8(wire.back()));
    QVERIFY(checksumMatches(frame));
    // The address is compared masked to 24 bits, since three bytes are all the frame holds.
    const Command fields{address & 0xFFFFFF, quint8(code), quint8(channel), quint8(count)};
    QCOMPARE(decodeCommand(frame), std::optional<Command>(fields));
    QCOMPARE(makeCommandFrame(fields), frame);

    // One bit off in any byte, and the checksum no longer matches; the
    // fields still read as they stand.
    for (int i = 0; i < CommandFrameSize; ++i) {
        CommandFrame spoilt = frame;
        // Flipping the low bit moves that byte by one, so the byte sum moves by one and can no
        // longer equal the checksum.
        spoilt[i] ^= 0x01;
        QVERIFY(!checksumMatches(spoilt));
        QVERIFY(!decodeCommand(spoilt));
        // The fields still equal the built ones only when the checksum byte itself is spoilt.
        // commandOf reads them without the check that makes decodeCommand refuse the frame.
        if (i == CommandField::Checksum)
            QCOMPARE(commandOf(spoilt), fields);
    }
}

void TestWireFormat::replyFrames_data()
{
    QTest::addColumn<uint>("address");
    QTest::addColumn<int>("fourth");
    QTest::addColumn<int>("data");
    QTest::addColumn<QByteArray>("wire");

    // Reply wire form: three address bytes lowest first, a fourth byte, the data, then the low
    // byte of the sum of the first five. Here that is 3+2+1+0+50 = 56 = 0x38.
    QTest::newRow("plain") << 0x010203u << 0x00 << 50 << QByteArray::fromHex("030201003238");
    QTest::newRow("two digits a byte")
        << 0x00B00Au << 0x07 << 255 << QByteArray::fromHex("0AB00007FFC0");
    // Five bytes of 0xFF sum to 1275, whose low byte is 0xFB.
    QTest::newRow("sum 1275") << 0xFFFFFFu << 0xFF << 255 << QByteArray::fromHex("FFFFFFFFFFFB");
    QTest::newRow("data 0") << 0x000001u << 0x00 << 0 << QByteArray::fromHex("010000000001");
}

void TestWireFormat::replyFrames()
{
    QFETCH(uint, address);
    QFETCH(int, fourth);
    QFETCH(int, data);
    QFETCH(QByteArray, wire);

    const ReplyFrame frame = makeReplyFrame(address, quint8(fourth), quint8(data));
    QCOMPARE(toByteArray(frame).toHex(' '), wire.toHex(' '));
    QCOMPARE(checksum(frame), quint8(wire.back()));
    QVERIFY(checksumMatches(frame));
    const Reply fields{address, quint8(fourth), quint8(data)};
    QCOMPARE(decodeReply(frame), std::optional<Reply>(fields));
    QCOMPARE(replyOf(frame), fields);
    QCOMPARE(makeReplyFrame(fields), frame);

    ReplyFrame spoilt = frame;
    spoilt[ReplyField::Checksum] += 1;
    QVERIFY(!checksumMatches(spoilt));
    QVERIFY(!decodeReply(spoilt));
    // Like commandOf, replyOf ignores the checksum and still gives the built fields.
    QCOMPARE(replyOf(spoilt), fields);
}

void TestWireFormat::framesFromBytes()
{
    // One stray byte, then a seven-byte command from offset 1 and a six-byte reply from offset 8,
    // fourteen bytes in all.
    const QByteArray bytes = QByteArray::fromHex("FF 03020101010109 030201003238");
    QCOMPARE(commandFrameAt(bytes, 1),
             std::optional(makeCommandFrame(0x010203, CommandCode::Open, 1, 1)));
    QCOMPARE(replyFrameAt(bytes, 8), std::optional(makeReplyFrame(0x010203, 0x00, 50)));
    // With no offset the frame is cut from offset 0, stray byte included, and returned although
    // its checksum would not match: cutting a frame does not check it.
    QCOMPARE(toByteArray(*commandFrameAt(bytes)), bytes.first(CommandFrameSize));
    // Too few bytes left, or no place in them.
    QVERIFY(!commandFrameAt(bytes, 9));
    QVERIFY(!replyFrameAt(bytes, 9));
    QVERIFY(!replyFrameAt(bytes, -1));
    QVERIFY(!replyFrameAt(QByteArray::fromHex("0302010032")));
    QVERIFY(!commandFrameAt(QByteArray()));
}

void TestWireFormat::addressText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<uint>("address");
    QTest::addColumn<QString>("shown"); // the text of that address

    // An address is exactly six hex digits in either case and is shown back in upper case. Blanks,
    // a prefix, a sign or non-ASCII digits make it invalid.
    QTest::newRow("load text") << "010203" << true << 0x010203u << "010203";
    QTest::newRow("lower case") << "abcdef" << true << 0xABCDEFu << "ABCDEF";
    QTest::newRow("mixed case") << "0a0B0c" << true << 0x0A0B0Cu << "0A0B0C";
    QTest::newRow("zero") << "000000" << true << 0u << "000000";
    QTest::newRow("highest") << "FFFFFF" << true << 0xFFFFFFu << "FFFFFF";
    QTest::newRow("five digits") << "10203" << false << 0u << "";
    QTest::newRow("seven digits") << "0102030" << false << 0u << "";
    QTest::newRow("not hex") << "01020G" << false << 0u << "";
    QTest::newRow("0x prefix") << "0x0102" << false << 0u << "";
    QTest::newRow("spaces") << " 10203" << false << 0u << "";
    QTest::newRow("sign") << "+10203" << false << 0u << "";
    QTest::newRow("full-width digits") << QStringLiteral("０１０２０３") << false << 0u << "";
    QTest::newRow("empty") << "" << false << 0u << "";
}

void TestWireFormat::addressText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(uint, address);
    QFETCH(QString, shown);
    const auto parsed = parseAddress(text);
    QCOMPARE(bool(parsed), valid);
    if (valid) {
        QCOMPARE(*parsed, address);
        QCOMPARE(addressToText(*parsed), shown);
    }
}

// The panel's own reading of its address field: two bytes a byte of the
// address, anything but a hexadecimal digit counting 0.
void TestWireFormat::addressFromFieldBytes_data()
{
    QTest::addColumn<QByteArray>("gbk");
    QTest::addColumn<uint>("address");
    QTest::newRow("load text") << QByteArray("010203") << 0x010203u;
    QTest::newRow("lower case") << QByteArray("abcdef") << 0xABCDEFu;
    // Only the first six bytes are read, each pair giving one address byte, so in "0G0203" the G
    // makes the first byte 0x00.
    QTest::newRow("seventh ignored") << QByteArray("ABCDEF7") << 0xABCDEFu;
    QTest::newRow("non-hex counts 0") << QByteArray("0G0203") << 0x000203u;
    // These two non-ASCII bytes are not hex digits, so each counts 0 and the first address byte is
    // 0x00.
    QTest::newRow("double-byte counts 0") << QByteArray("\xB5\xE7"
                                                        "0203")
                                          << 0x000203u;
}

void TestWireFormat::addressFromFieldBytes()
{
    QFETCH(QByteArray, gbk);
    QFETCH(uint, address);
    QCOMPARE(addressFromText(gbk), address);
}

void TestWireFormat::describeCommand_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("text");
    QTest::newRow("open") << QByteArray::fromHex("03020101010109")
                          << "open to 010203, channel 1, count 1";
    // Address zero reads as "to all" for read-address, but the open row below shows an open to
    // address zero named as 000000.
    QTest::newRow("read-address to all")
        << QByteArray::fromHex("00000020010122") << "read-address to all, channel 1, count 1";
    QTest::newRow("read-address to one")
        << QByteArray::fromHex("0C0B0A20010143") << "read-address to 0A0B0C, channel 1, count 1";
    QTest::newRow("open to 000000")
        << QByteArray::fromHex("00000001090A14") << "open to 000000, channel 9, count 10";
    // The unknown code is named in its 0x form and the rest of the text is built as usual.
    QTest::newRow("unknown code") << QByteArray::fromHex("0302010501010D")
                                  << "0x05 to 010203, channel 1, count 1";
}

void TestWireFormat::describeCommand()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, text);
    // The frame is cut from offset 0, and its fields are read as they stand before they are
    // described.
    QCOMPARE(blinds::describeCommand(commandOf(*commandFrameAt(frame))), text);
}

void TestWireFormat::hex_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("dump");
    QTest::newRow("frame") << QByteArray::fromHex("030201003238") << "03 02 01 00 32 38";
    // Bytes are shown as upper-case pairs split by single spaces, and no bytes give an empty
    // string.
    QTest::newRow("letters upper case") << QByteArray::fromHex("0aff") << "0A FF";
    QTest::newRow("one byte") << QByteArray(1, '\0') << "00";
    QTest::newRow("none") << QByteArray() << "";
}

void TestWireFormat::hex()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, dump);
    QCOMPARE(hexDump(bytes), dump);
    // Joining hexByte of each byte with spaces must give the same text as hexDump.
    QStringList pairs;
    for (char b : bytes)
        pairs << hexByte(quint8(b));
    QCOMPARE(pairs.join(' '), dump);
}

// What a message quotes of bytes that may have come by the million.
void TestWireFormat::hexExcerpts_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QString>("excerpt");
    // With exactly HexExcerptBytes bytes the whole dump is quoted. The "one more" row's total of
    // 65 shows that this limit is 64.
    const QByteArray max(HexExcerptBytes, char(0x55));
    const QString maxDump = hexDump(max);
    QTest::newRow("short") << QByteArray::fromHex("0aff") << qint64(-1) << "0A FF";
    QTest::newRow("as many as are quoted") << max << qint64(-1) << maxDump;
    // Past the limit only the first HexExcerptBytes are dumped, then an ellipsis and the total. A
    // total of -1 takes the array's own size as the total.
    QTest::newRow("one more") << max + 'U' << qint64(-1)
                              << maxDump + QString::fromUtf8(" \u2026 (65 bytes in all)");
    QTest::newRow("a million") << QByteArray(1000000, char(0x55)) << qint64(-1)
                               << maxDump + QString::fromUtf8(" \u2026 (1000000 bytes in all)");
    // A total larger than the bytes given marks them as only the start, so the ellipsis and the
    // total follow even a two-byte dump.
    QTest::newRow("only the first kept") << QByteArray::fromHex("0aff") << qint64(9)
                                         << QString::fromUtf8("0A FF \u2026 (9 bytes in all)");
}

void TestWireFormat::hexExcerpts()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, total);
    QFETCH(QString, excerpt);
    QCOMPARE(hexExcerpt(bytes, total), excerpt);
}

QTEST_APPLESS_MAIN(TestWireFormat)
#include "tst_wireformat.moc"
