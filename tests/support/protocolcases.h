/*
 * Shared rows for Qt's data-driven tests. addCommandFrameRows and addReplyRows declare columns and
 * rows inside a test's _data slot. CommandCase::fetch and ReplyCase::fetch read the current row
 * back inside the matching test function, so each fetch works only after its add function ran for
 * that test. RecordingSink stands in for a port: a test can compare the bytes a command wrote with
 * a row's wire column, or make every send fail.
 */
#pragma once

// Cases of the command frame and the reply shared by the protocol's tests and
// the panel's: each table is checked once against the protocol's functions
// and once through the real window, so the two can never tell apart.

#include "protocol/bytesink.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QStringList>
#include <QTest>

// QTest::addColumn and QFETCH need CommandCode known to Qt's meta-type system; without this
// registration the code column cannot be declared or fetched.
Q_DECLARE_METATYPE(blinds::CommandCode)

class RecordingSink : public blinds::ByteSink
{
public:
    // Holds only the bytes the sink accepted, so after a run with result 0 it stays empty while
    // calls still counts every attempt.
    QByteArray bytes;
    int calls = 0;
    // Handed back by every sendByte; set it before the command runs to choose between a working
    // port and a refusing one.
    int result = 1; // 0 stands for a closed port
    // Counts the call first, keeps the byte only when result is nonzero, and returns result. For
    // example, three calls with result 0 leave calls at 3 and bytes empty.
    int sendByte(quint8 byte) override
    {
        ++calls;
        if (result)
            bytes.append(char(byte));
        return result;
    }
};

// A command given with the three fields' texts: the frame on the wire and
// every text written into the address field while it is filled up.
inline void addCommandFrameRows()
{
    using blinds::CommandCode;
    // These names must match the QFETCH names in CommandCase::fetch exactly, and each row below
    // must give its values in this column order and with these types.
    QTest::addColumn<CommandCode>("code");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("count");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("addressWrites");

    // An empty list means the row expects no text to be written into the address field.
    const QStringList none;
    // Each row lists code, channel text, count text, address text, the expected frame, and the
    // expected address-field writes, in that order.
    QTest::newRow("load texts, open") << CommandCode::Open << "1"
                                      << "1"
                                      << "010203" << QByteArray::fromHex("03020101010109") << none;
    QTest::newRow("broadcast ignores a short address")
        << CommandCode::ReadAddress << "1"
        << "1"
        << "7" << QByteArray::fromHex("00000020010122") << none;
    QTest::newRow("pair ABCDEF 255 255")
        << CommandCode::Pair << "255"
        << "255"
        << "ABCDEF" << QByteArray::fromHex("EFCDAB80FFFFE5") << none;
    QTest::newRow("pair FFFFFF") << CommandCode::Pair << "255"
                                 << "255"
                                 << "FFFFFF" << QByteArray::fromHex("FFFFFF80FFFF7B") << none;
    // The expected writes grow by one leading zero each time, so an empty address is written six
    // times, from "0" up to "000000".
    QTest::newRow("empty address padded")
        << CommandCode::Open << "1"
        << "1"
        << "" << QByteArray::fromHex("00000001010103")
        << QStringList{"0", "00", "000", "0000", "00000", "000000"};
    QTest::newRow("empty address, read position, channel 0, empty count")
        << CommandCode::ReadPosition << "0"
        << ""
        << "" << QByteArray::fromHex("00000000000000")
        << QStringList{"0", "00", "000", "0000", "00000", "000000"};
    // A one-character address reaches six characters in five writes, each adding one zero on the
    // left.
    QTest::newRow("short address padded one zero at a time")
        << CommandCode::Stop << "1"
        << "1"
        << "7" << QByteArray::fromHex("0700000201010B")
        << QStringList{"07", "007", "0007", "00007", "000007"};
    QTest::newRow("lower case kept") << CommandCode::Open << "1"
                                     << "1"
                                     << "abcdef" << QByteArray::fromHex("EFCDAB0101016A") << none;
    QTest::newRow("lower case, angle open")
        << CommandCode::AngleOpen << "1"
        << "1"
        << "abcdef" << QByteArray::fromHex("EFCDAB0401016D") << none;
    QTest::newRow("seventh character ignored")
        << CommandCode::Open << "1"
        << "1"
        << "ABCDEF7" << QByteArray::fromHex("EFCDAB0101016A") << none;
    QTest::newRow("non-hex counts 0") << CommandCode::Open << "1"
                                      << "1"
                                      << "0G0203" << QByteArray::fromHex("03020001010108") << none;
    QTest::newRow("channel 300") << CommandCode::Open << "300"
                                 << "1"
                                 << "000000" << QByteArray::fromHex("000000012C012E") << none;
    QTest::newRow("channel -1") << CommandCode::Open << "-1"
                                << "1"
                                << "000000" << QByteArray::fromHex("00000001FF0101") << none;
    QTest::newRow("channel 2.7") << CommandCode::Open << "2.7"
                                 << "1"
                                 << "000000" << QByteArray::fromHex("00000001020104") << none;
    QTest::newRow("channel -2.7") << CommandCode::Open << "-2.7"
                                  << "1"
                                  << "000000" << QByteArray::fromHex("00000001FE0100") << none;
    QTest::newRow("channel abc") << CommandCode::Open << "abc"
                                 << "1"
                                 << "000000" << QByteArray::fromHex("00000001000102") << none;
    QTest::newRow("channel huge") << CommandCode::Open << "1e300"
                                  << "1"
                                  << "000000" << QByteArray::fromHex("00000001000102") << none;
    QTest::newRow("count 300") << CommandCode::Open << "0"
                               << "300"
                               << "000000" << QByteArray::fromHex("00000001002C2D") << none;
    QTest::newRow("count -2.7") << CommandCode::Open << "0"
                                << "-2.7"
                                << "000000" << QByteArray::fromHex("0000000100FEFF") << none;
    QTest::newRow("count empty") << CommandCode::Open << "0"
                                 << ""
                                 << "000000" << QByteArray::fromHex("00000001000001") << none;
    // QStringLiteral gives a QString holding the full-width digits, so this row checks how such
    // text is read as a count.
    QTest::newRow("full-width count") << CommandCode::Close << "1" << QStringLiteral("１２")
                                      << "000000" << QByteArray::fromHex("00000003010C10") << none;
    QTest::newRow("read position") << CommandCode::ReadPosition << "1"
                                   << "1"
                                   << "010203" << QByteArray::fromHex("03020100010108") << none;
    QTest::newRow("angle close") << CommandCode::AngleClose << "1"
                                 << "1"
                                 << "010203" << QByteArray::fromHex("0302010601010E") << none;
}

// A row of addCommandFrameRows(), in a test function that runs on it.
struct CommandCase
{
    blinds::CommandCode code;
    QString channel;
    QString count;
    QString address;
    QByteArray wire;
    QStringList addressWrites;

    // Call only inside the test function whose _data slot ran addCommandFrameRows. QFETCH declares
    // a local named after each column and fails the test when a column is missing or its type
    // differs.
    static CommandCase fetch()
    {
        QFETCH(blinds::CommandCode, code);
        QFETCH(QString, channel);
        QFETCH(QString, count);
        QFETCH(QString, address);
        QFETCH(QByteArray, wire);
        QFETCH(QStringList, addressWrites);
        // Brace initialisation follows the order the fields are declared in, so this list must
        // keep that order.
        return {code, channel, count, address, wire, addressWrites};
    }
};

// Six bytes as they come off the wire, whether they make a reply, and what
// the panel shows of one.
inline void addReplyRows()
{
    // address and data are the texts the panel is expected to show for the reply. Rejected rows
    // leave both empty.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("data");

    QTest::newRow("plain") << QByteArray::fromHex("030201003238") << true << "010203"
                           << "50";
    QTest::newRow("two digits a byte") << QByteArray::fromHex("0AB00007FFC0") << true << "00B00A"
                                       << "255";
    QTest::newRow("sum 1275") << QByteArray::fromHex("FFFFFFFFFFFB") << true << "FFFFFF"
                              << "255";
    QTest::newRow("data 0") << QByteArray::fromHex("010000000001") << true << "000001"
                            << "0";
    // Differs from the plain row only in the last byte, so one changed byte is enough for the six
    // bytes to be refused.
    QTest::newRow("bad checksum") << QByteArray::fromHex("030201003239") << false << ""
                                  << "";
}

// A row of addReplyRows(), in a test function that runs on it.
struct ReplyCase
{
    QByteArray bytes;
    bool accepted;
    QString address;
    QString data;

    // Needs addReplyRows in the matching _data slot; the QFETCH names and types must match its
    // columns.
    static ReplyCase fetch()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QFETCH(QString, address);
        QFETCH(QString, data);
        // Values go in the order the fields are declared, as in CommandCase::fetch.
        return {bytes, accepted, address, data};
    }
};
