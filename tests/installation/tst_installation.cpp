/*
 * Checks the installation layer that sits on top of the CSV reader. parseInstallation turns bytes
 * into motors or a list of error lines, writeInstallation turns motors back into bytes, and
 * loadInstallation reads a file from disk before parsing it. Motors are compared by rendering each
 * one as a single line that includes its source line number, and error lists are compared whole
 * and in order. The load test builds each case in its own temporary folder.
 */
#include "installation/installation.h"
#include "protocol/conversions.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

namespace {

// One motor as one line of text, so that a failed comparison shows what differs.
QString render(const Motor &m)
{
    // The address is printed as six lowercase hex digits padded with zeros, so 0x0A0B0C shows as
    // 0a0b0c whatever case the file used.
    QString text = QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(m.name)
                       .arg(m.address, 6, 16, QLatin1Char('0'))
                       .arg(m.channel)
                       .arg(m.count)
                       .arg(m.room);
    // Extra columns follow in the motor's own order as column=value, and the source line goes last
    // after @.
    for (const auto &[column, value] : m.extra)
        text += QStringLiteral("|%1=%2").arg(column, value);
    text += QStringLiteral(" @%1").arg(m.line);
    // CR and LF are escaped so that a multi-line field still keeps each motor on one output line.
    return text.replace(u'\r', QLatin1String("\\r")).replace(u'\n', QLatin1String("\\n"));
}

QStringList render(const InstallationResult &result)
{
    QStringList lines;
    for (const Motor &m : result.motors())
        lines << render(m);
    return lines;
}

// u8 literals are char8_t arrays in C++20, so the cast is needed to build a QByteArray. The bytes
// are taken up to the first NUL.
QByteArray utf8(const char8_t *text)
{
    return QByteArray(reinterpret_cast<const char *>(text));
}

} // namespace

class TestInstallation : public QObject
{
    Q_OBJECT
private slots:
    void sameMotorsInEveryEncoding_data();
    void sameMotorsInEveryEncoding();
    void layouts_data();
    void layouts();
    void errors_data();
    void errors();
    void roundTrip_data();
    void roundTrip();
    void writerFormat();
    void load_data();
    void load();
    void lookups();
};

void TestInstallation::sameMotorsInEveryEncoding_data()
{
    QTest::addColumn<QByteArray>("contents");
    // The second motor leaves count empty, and the expected result shows that it defaults to 1.
    const QString text = QString::fromUtf8(utf8(u8"name,address,channel,count,room\n"
                                                u8"电机一,010203,1,2,客厅\n"
                                                u8"卧室 左,0a0b0c,3,,主卧\n"));
    QString crlf = text;
    crlf.replace(u'\n', QLatin1String("\r\n"));
    QString semicolons = text;
    // Every comma becomes a semicolon, header included, so these rows can only be read with ';' as
    // the separator.
    semicolons.replace(u',', u';');

    QTest::newRow("UTF-8") << text.toUtf8();
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + text.toUtf8();
    QTest::newRow("GBK") << toGbk(text);
    QTest::newRow("GBK, CRLF") << toGbk(crlf);
    QTest::newRow("GBK, semicolons") << toGbk(semicolons);
    QTest::newRow("UTF-8 with BOM, semicolons, CRLF")
        << QByteArray("\xEF\xBB\xBF") + semicolons.replace(u'\n', QLatin1String("\r\n")).toUtf8();
}

void TestInstallation::sameMotorsInEveryEncoding()
{
    QFETCH(QByteArray, contents);
    const InstallationResult result = parseInstallation(contents);
    // On failure the error lines are printed, so the message shows why the parse was refused.
    QVERIFY2(result.ok(), qPrintable(result.errorLines().join(u'\n')));
    QCOMPARE(render(result),
             QStringList({QString::fromUtf8(utf8(u8"电机一|010203|1|2|客厅 @2")),
                          QString::fromUtf8(utf8(u8"卧室 左|0a0b0c|3|1|主卧 @3"))}));
}

void TestInstallation::layouts_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("motors");

    // Header names match regardless of case and surrounding spaces, and the column order does not
    // matter.
    QTest::newRow("columns in any order, any case, padded")
        << QByteArray(" Channel ,NAME,Address , room\n2,Kitchen,aBcDeF,Kitchen\n")
        << QStringList{"Kitchen|abcdef|2|1|Kitchen @2"};
    // Columns that are not known are kept as extras under the header's own spelling, in file
    // order.
    QTest::newRow("other columns kept by their header")
        << QByteArray("name,Floor,address,channel,Note\nA,2,010203,1,east side\n")
        << QStringList{"A|010203|1|1||Floor=2|Note=east side @2"};
    QTest::newRow("a byte-order mark in front of a row, as when two files are put together")
        << QByteArray("\xEF\xBB\xBFname,address,channel\nA,010203,1\n\xEF\xBB\xBF"
                      "B,010204,1\n")
        << QStringList{"A|010203|1|1| @2", "B|010204|1|1| @3"};
    QTest::newRow("no line end at the end")
        << QByteArray("name,address,channel\nA,010203,1") << QStringList{"A|010203|1|1| @2"};
    QTest::newRow("blank lines and empty rows skipped")
        << QByteArray("\nname,address,channel\n\nA,010203,1\n,,\n \t \nB,010203,2\n\n")
        << QStringList{"A|010203|1|1| @4", "B|010203|2|1| @7"};
    // A report's summary line, also as a spreadsheet saves it again (padded
    // with separators); a motor whose name starts with # is still a motor.
    QTest::newRow("notes skipped") << QByteArray("# by hand\nname,address,channel\n#5,010204,1\n"
                                                 "\"# 2 motors: 2 answered, in 0.1 s\",,\n#\n")
                                   << QStringList{"#5|010204|1|1| @3"};
    QTest::newRow("CR line ends") << QByteArray("name,address,channel\rA,010203,1\rB,010204,1\r")
                                  << QStringList{"A|010203|1|1| @2", "B|010204|1|1| @3"};
    // A row shorter than the header leaves count and room at their defaults. Empty fields past the
    // header are accepted, and the value under the unnamed column is kept nowhere.
    QTest::newRow("short row, trailing empty fields, unnamed column")
        << QByteArray("name,,address,channel,count,room\nA,x,010203,1\nB,,010204,1,,,,\n")
        << QStringList{"A|010203|1|1| @2", "B|010204|1|1| @3"};
    // Channel and count both run from 0 to 255 and accept leading zeros: 007 gives 7 and 010 gives
    // 10.
    QTest::newRow("bounds and leading zeros")
        << QByteArray("name,address,channel,count\nA,000000,0,0\nB,FFFFFF,255,255\nC,010203,007,"
                      "010\n")
        << QStringList{"A|000000|0|0| @2", "B|ffffff|255|255| @3", "C|010203|7|10| @4"};

    QTest::newRow("quoted separators")
        << QByteArray("name,address,channel,room\n\"Hall, east\",010203,1,\"Hall, ground floor\"\n")
        << QStringList{"Hall, east|010203|1|1|Hall, ground floor @2"};
    QTest::newRow("doubled quotes")
        << QByteArray("name,address,channel\n\"Say \"\"hi\"\"\",010203,1\n\"\"\"\",010204,1\n")
        << QStringList{"Say \"hi\"|010203|1|1| @2", "\"|010204|1|1| @3"};
    QTest::newRow("line break inside quotes")
        << QByteArray("name,address,channel,room\nA,010203,1,\"two\nlines\"\nB,010204,1,x\n")
        << QStringList{"A|010203|1|1|two\\nlines @2", "B|010204|1|1|x @4"};
    QTest::newRow("CRLF inside quotes")
        << QByteArray("name,address,channel,room\r\nA,010203,1,\"a\r\n\r\nb\"\r\nB,010204,1,x\r\n")
        << QStringList{"A|010203|1|1|a\\r\\n\\r\\nb @2", "B|010204|1|1|x @5"};
    // An empty quoted count defaults to 1, just like an empty unquoted one.
    QTest::newRow("everything quoted, empty count")
        << QByteArray("\"name\",\"address\",\"channel\",\"count\"\n\"A\",\"010203\",\"1\",\"\"\n")
        << QStringList{"A|010203|1|1| @2"};
    QTest::newRow("quote inside an unquoted field")
        << QByteArray("name,address,channel\n5\" blind,010203,1\n")
        << QStringList{"5\" blind|010203|1|1| @2"};
    // The spaces before each unquoted value are trimmed, so " 010203" still reads as an address,
    // and the spaces before the quoted room go with its quotes.
    QTest::newRow("space after the separator, then a quoted field")
        << QByteArray("name, address, channel, room\nA, 010203, 1, \"Hall, east\"\n")
        << QStringList{"A|010203|1|1|Hall, east @2"};
    QTest::newRow("semicolons, with a comma and a quoted semicolon in values")
        << QByteArray("name;address;channel;room\n\"a;b\";010203;1;Hall, east\n")
        << QStringList{"a;b|010203|1|1|Hall, east @2"};
    // A semicolon inside quotes in the header does not choose the separator, so the quoted column
    // becomes an extra named x;y.
    QTest::newRow("semicolon only inside a quoted header keeps commas")
        << QByteArray("name,address,channel,\"x;y\"\nA,010203,1,z\n")
        << QStringList{"A|010203|1|1||x;y=z @2"};
}

void TestInstallation::layouts()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, motors);
    const InstallationResult result = parseInstallation(contents);
    QVERIFY2(result.ok(), qPrintable(result.errorLines().join(u'\n')));
    QCOMPARE(render(result), motors);
}

void TestInstallation::errors_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QStringList>("errors");

    const QByteArray head("name,address,channel,count\n");
    QTest::newRow("address not hexadecimal")
        << head + "A,01020G,1\n"
        << QStringList{"line 2: address \"01020G\" is not six hexadecimal digits"};
    QTest::newRow("address of seven digits")
        << head + "A,0102030,1\n"
        << QStringList{"line 2: address \"0102030\" is not six hexadecimal digits"};
    // A short run of hex digits, five here and one in load_data, gets the extra hint about dropped
    // leading zeros; seven digits above does not.
    QTest::newRow("address that lost its leading zero")
        << head + "A,10203,1\n"
        << QStringList{"line 2: address \"10203\" is not six hexadecimal digits (a spreadsheet "
                       "drops leading zeros unless the column is formatted as text)"};
    QTest::newRow("channel 256") << head + "A,010203,256\n"
                                 << QStringList{"line 2: channel \"256\" is not a number from 0 "
                                                "to 255"};
    // Every faulty field of a row is reported, in column order.
    QTest::newRow("channel -1, count 2.5")
        << head + "A,010203,-1,2.5\n"
        << QStringList{"line 2: channel \"-1\" is not a number from 0 to 255",
                       "line 2: count \"2.5\" is not a number from 0 to 255"};
    QTest::newRow("count 1000") << head + "A,010203,1,1000\n"
                                << QStringList{"line 2: count \"1000\" is not a number from 0 to "
                                               "255"};
    // A name of only whitespace counts as empty.
    QTest::newRow("empty name, address and channel")
        << head + " ,,,1\n"
        << QStringList{"line 2: the name is empty", "line 2: the address is empty",
                       "line 2: the channel is empty"};
    // Names are compared regardless of case. The later line is reported, pointing back to the
    // first use.
    QTest::newRow("name used twice, regardless of case")
        << head + "Kitchen,010203,1\nHall,010203,2\nKITCHEN,010203,3\n"
        << QStringList{"line 4: the name \"KITCHEN\" is already used on line 2"};
    // Addresses are compared by value, so 0a0b0c and 0A0B0C clash on channel 1. The same address
    // on channel 2 is allowed.
    QTest::newRow("address used twice on a channel")
        << head + "A,0a0b0c,1\nB,0A0B0C,2\nC,0A0B0C,1\n"
        << QStringList{"line 4: address 0A0B0C on channel 1 is already used on line 2"};
    // Checking goes on past a bad row, so every faulty row and every fault within it appear,
    // ordered by line.
    QTest::newRow("every bad row, every fault of a row")
        << head + "A,01020G,300\nB,010203,1\n,010204,1\nD,010203,1\n"
        << QStringList{"line 2: address \"01020G\" is not six hexadecimal digits",
                       "line 2: channel \"300\" is not a number from 0 to 255",
                       "line 4: the name is empty",
                       "line 5: address 010203 on channel 1 is already used on line 3"};
    QTest::newRow("quoted field over two lines shifts the lines after it")
        << QByteArray("name,address,channel,room\nA,010203,1,\"first\nsecond\"\nB,01020G,1,x\n")
        << QStringList{"line 4: address \"01020G\" is not six hexadecimal digits"};
    QTest::newRow("missing columns, rows still checked")
        << QByteArray("Name,Room\nA,x\n,y\n")
        << QStringList{"line 1: the header has no column \"address\"",
                       "line 1: the header has no column \"channel\"", "line 3: the name is empty"};
    QTest::newRow("column named twice")
        << QByteArray("name,address,channel,Name\nA,010203,1,B\n")
        << QStringList{"line 1: the header names the column \"Name\" twice"};
    // Blank rows after the header are not motors, so this file counts as having none.
    QTest::newRow("header only") << QByteArray("name,address,channel\r\n\r\n")
                                 << QStringList{"the file has a header but no motors"};
    QTest::newRow("empty file") << QByteArray() << QStringList{"the file is empty"};
    // A byte-order mark followed only by blank lines counts as an empty file.
    QTest::newRow("a mark and blank lines")
        << QByteArray("\xEF\xBB\xBF\r\n\r\n") << QStringList{"the file is empty"};
    QTest::newRow("quote never closed")
        << head + "A,010203,1\n\"B,010204,1\nC,010205,1\n"
        << QStringList{"line 3: a quoted field is not closed before the end of the file"};
    QTest::newRow("cut off after an opening quote")
        << head + "A,010203,1\n\"\n"
        << QStringList{"line 3: a quoted field is not closed before the end of the file"};
    // The unquoted comma splits the name, which shifts every later field. The field-count error
    // names the separator in its hint, and the shifted values then fail as address and channel.
    QTest::newRow("unquoted comma in a name")
        << head + "Hall, east,010203,1,1\n"
        << QStringList{"line 2: 5 fields, but the header names 4 columns (a value with a \",\" in "
                       "it needs quotes around it)",
                       "line 2: address \"east\" is not six hexadecimal digits",
                       "line 2: channel \"010203\" is not a number from 0 to 255"};
    // A row with damaged UTF-8 under a mark is reported, and the rows before it are still checked.
    QTest::newRow("marked as UTF-8, but is not")
        << QByteArray("\xEF\xBB\xBF") + head + "A,01020G,1\nB\xFF,010204,1\n"
        << QStringList{"line 2: address \"01020G\" is not six hexadecimal digits",
                       "line 3: bytes that are not UTF-8, in a file marked as UTF-8"};
    QTest::newRow("marked as UTF-8, cut off inside a character")
        << QByteArray("\xEF\xBB\xBF") + head + "A,010203,1,1\n\xE4\xB8"
        << QStringList{"line 3: bytes that are not UTF-8, in a file marked as UTF-8",
                       "line 3: the address is empty", "line 3: the channel is empty"};
    QTest::newRow("neither UTF-8 nor GBK")
        << head + "A,010203,1\nB\x81\x20,010204,1\n"
        << QStringList{"line 3: bytes that are neither UTF-8 nor GBK"};
    // Read as GBK, the stray byte would garble every name of the file.
    QTest::newRow("UTF-8 with one stray byte")
        << head + QString("客厅 左,010203,1\n客厅 右,010204,1\n").toUtf8() +
               QString("厨房").toUtf8() + "\xFF,010205,1\n"
        << QStringList{"line 4: bytes that are not UTF-8, in a file that is otherwise UTF-8"};
    // A control character is shown in the message as \x followed by two hex digits, for ESC here
    // and for NUL below.
    QTest::newRow("escape sequence in a name")
        << head + "Hall\x1b[2K,010203,1\n"
        << QStringList{"line 2: the name \"Hall\\x1B[2K\" holds a control character"};
    // The explicit length of 46 keeps the NUL inside the data instead of ending the literal there.
    QTest::newRow("NUL in a room")
        << QByteArray("name,address,channel,room\nA,010203,1,Ki\0tchen\n", 46)
        << QStringList{"line 2: the room \"Ki\\x00tchen\" holds a control character"};
    // Names may be at most 200 characters long.
    QTest::newRow("a name of 300 characters")
        << head + QByteArray(300, 'n') + ",010203,1\n"
        << QStringList{"line 2: the name is 300 characters long; 200 at most"};
    // A huge value is cut to its first 40 characters plus "..." in the message, with the full
    // length given in parentheses.
    QTest::newRow("an address of a million characters")
        << head + "A," + QByteArray(1000000, 'Z') + ",1\n"
        << QStringList{"line 2: address \"" + QString(40, 'Z') +
                       "...\" (1000000 characters) is not six hexadecimal digits"};
    // UTF-16 is refused as a whole, so only that one message appears.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFEn\0a\0m\0e\0", 10)
                            << QStringList{"the file is UTF-16 text; save it as CSV in UTF-8 "
                                           "instead"};
}

void TestInstallation::errors()
{
    QFETCH(QByteArray, contents);
    QFETCH(QStringList, errors);
    const InstallationResult result = parseInstallation(contents);
    QVERIFY(!result.ok());
    // A file with any error gives no motors at all, not even its good rows.
    QVERIFY(result.motors().isEmpty());
    QCOMPARE(result.errorLines(), errors);
}

void TestInstallation::roundTrip_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("Chinese, quotes, line breaks, other columns")
        << utf8(u8"Room,Name,Address,Channel,Count,楼层,Note\r\n"
                u8"客厅,\"电机 \"\"一\"\"\",0a0b0c,1,3,二楼,\"two\nlines, and a comma\"\r\n"
                u8"\"Hall; east\",Hall,010203,0,,,\r\n"
                u8"主卧,卧室左,FFFFFF,255,0,三楼,\r\n");
    // The room holds a comma, so turning GBK with semicolons into the writer's format means
    // quoting it.
    QTest::newRow("GBK with semicolons") << toGbk(
        QString::fromUtf8(utf8(u8"name;address;channel;room\n电机一;010203;1;客厅, 东\n")));
}

void TestInstallation::roundTrip()
{
    QFETCH(QByteArray, contents);
    const InstallationResult first = parseInstallation(contents);
    QVERIFY2(first.ok(), qPrintable(first.errorLines().join(u'\n')));
    const QByteArray written = writeInstallation(first.motors());
    const InstallationResult again = parseInstallation(written);
    QVERIFY2(again.ok(), qPrintable(again.errorLines().join(u'\n')));
    // render includes the source line, so the rewritten file must put each motor on the same line
    // as the original did.
    QCOMPARE(render(again), render(first));
    // Writing the reparsed motors must give the same bytes again, so the writer's output is
    // stable.
    QCOMPARE(writeInstallation(again.motors()), written);
}

void TestInstallation::writerFormat()
{
    Motor hall;
    hall.name = QStringLiteral("Hall, east");
    hall.room = QString::fromUtf8(utf8(u8"大厅"));
    hall.address = 0x0A0B0C;
    hall.channel = 2;
    // A known column among the others would make a header that names it twice.
    hall.extra = {{QStringLiteral("Floor"), QStringLiteral("1")},
                  {QStringLiteral("ROOM"), QStringLiteral("ignored")}};
    Motor blind;
    blind.name = QStringLiteral("5\" blind");
    blind.address = 0x010203;
    blind.count = 255;
    blind.extra = {{QStringLiteral("note"), QStringLiteral("a\nb")},
                   {QStringLiteral("FLOOR"), QStringLiteral("2")}};

    // The known columns come first in a fixed order. Extras follow in first-seen order and are
    // matched regardless of case, so FLOOR fills the Floor column and ROOM is dropped. Unset
    // fields show the defaults of channel 0 and count 1. The summary is written as a quoted row
    // that starts with #.
    const QByteArray written = writeInstallation({hall, blind}, {"2 motors, 1 answered"});
    QCOMPARE(written, utf8(u8"\uFEFFname,address,channel,count,room,Floor,note\r\n"
                           u8"\"Hall, east\",0A0B0C,2,1,大厅,1,\r\n"
                           u8"\"5\"\" blind\",010203,0,255,,2,\"a\nb\"\r\n"
                           u8"\"# 2 motors, 1 answered\"\r\n"));
    // The summary row is skipped on reading, so only the two motors come back.
    QCOMPARE(parseInstallation(written).motors().size(), 2);
}

void TestInstallation::load_data()
{
    QTest::addColumn<QString>("name"); // in a fresh folder
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("error"); // with the folder as %1; empty for none

    QTest::newRow("a good file") << "rooms.csv" << QByteArray("name,address,channel\nA,010203,1\n")
                                 << "";
    QTest::newRow("a bad file") << "rooms.csv" << QByteArray("name,address,channel\nA,1,1\n")
                                << "line 2: address \"1\" is not six hexadecimal digits (a "
                                   "spreadsheet drops leading zeros unless the column is formatted "
                                   "as text)";
    // An empty name writes nothing, so the path points at missing.csv, which does not exist.
    QTest::newRow("no such file") << "" << QByteArray()
                                  << "cannot read %1/missing.csv: No such file or directory";
    // A trailing slash makes load create a folder under that name instead of a file.
    QTest::newRow("a folder") << "folder.csv/" << QByteArray()
                              << "cannot read %1/folder.csv: file to open is a directory";
    // One byte past 16 MiB is enough for the file to be refused as too large.
    QTest::newRow("far too large")
        << "big.csv" << QByteArray(16 * 1024 * 1024 + 1, ' ')
        << "%1/big.csv is larger than 16 MiB, too large for an installation file";
}

void TestInstallation::load()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, contents);
    QFETCH(QString, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString path = dir.filePath(QStringLiteral("missing.csv"));
    if (name.endsWith(u'/')) {
        name.chop(1);
        path = dir.filePath(name);
        QVERIFY(QDir(dir.path()).mkdir(name));
    } else if (!name.isEmpty()) {
        path = dir.filePath(name);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }

    const InstallationResult result = loadInstallation(path);
    if (error.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.errorLines().join(u'\n')));
        QCOMPARE(render(result), QStringList{"A|010203|1|1| @2"});
    } else {
        // %1 stands for the temporary folder, whose path differs on every run.
        if (error.contains(QLatin1String("%1")))
            error = error.arg(dir.path());
        QCOMPARE(result.errorLines(), QStringList{error});
    }
}

void TestInstallation::lookups()
{
    const InstallationResult result = parseInstallation(
        utf8(u8"name,address,channel,Floor\nKitchen,010203,1,2\n电机一,010204,1,\n"));
    QVERIFY(result.ok());
    const QList<Motor> motors = result.motors();

    // findMotor matches names regardless of case but not padding, so "Kitchen " finds nothing.
    const Motor *kitchen = findMotor(motors, u"kITCHEN");
    QVERIFY(kitchen);
    QCOMPARE(kitchen->line, 2);
    // extraValue matches column names regardless of case. It gives an empty string for a column
    // the motor does not hold among its extras, even a known column such as room.
    QCOMPARE(kitchen->extraValue(u"floor"), QStringLiteral("2"));
    QCOMPARE(kitchen->extraValue(u"room"), QString());
    QVERIFY(findMotor(motors, QString::fromUtf8(utf8(u8"电机一"))));
    QVERIFY(!findMotor(motors, u"Kitchen "));
    QVERIFY(!findMotor(motors, u"Hall"));
}

QTEST_GUILESS_MAIN(TestInstallation)
#include "tst_installation.moc"
