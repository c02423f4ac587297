/*
 * Unit tests for the blindsctl command line, its command and subcommand tables, the bus monitor's
 * decoding of byte groups, and the serial port listing. Most tests are data-driven: a *_data slot
 * fills a table, and Qt Test runs the slot of the same name once per row, reading each cell with
 * QFETCH. The parsing tests call parseCtlArguments with "blindsctl" put in front as the program
 * name. portList builds a temporary folder of COM links and checks listPorts, the text table, the
 * JSON, the summary and the numbering text against it.
 */
#include "apps/ctl/ctloptions.h"
#include "apps/ctl/portlist.h"
#include "commissioning/busmonitor.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;
using Action = CtlArguments::Action;

// Every slot with a _data partner is run once per row of that table. portList has no table and
// runs once.
class TestCtlParts : public QObject
{
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void usageErrors_data();
    void usageErrors();
    void commandWords_data();
    void commandWords();
    void subcommandWords_data();
    void subcommandWords();
    void decodeGroups_data();
    void decodeGroups();
    void portList();
};

// Each row gives a command line without the program name, the expected action, and only the fields
// it wants checked. Fields a row leaves out are not checked.
void TestCtlParts::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("detail"); // what else must hold, as "field=value"

    // A lone command word gives the defaults: port COM1 (number 1), address 010203, channel and
    // count "1", and a 500 ms timeout.
    QTest::newRow("defaults") << QStringList{"open"} << Action::Command
                              << "port=COM1 number=1 address=010203 channel=1 count=1 timeout=500";
    // The port name is matched without regard to case: "com12" gives number 12, and "device="
    // checks that no device path is set.
    QTest::newRow("COM number") << QStringList{"--port", "com12", "stop"} << Action::Command
                                << "number=12 device=";
    QTest::newRow("bare number") << QStringList{"-p", "7", "stop"} << Action::Command << "number=7";
    QTest::newRow("device path") << QStringList{"--port", "/dev/ttyUSB0", "close"}
                                 << Action::Command << "device=/dev/ttyUSB0";
    // Options may follow the command word. Channel 255 is accepted, while 300 is refused in
    // usageErrors.
    QTest::newRow("options after the command") << QStringList{"pair", "-a", "abcdef", "-c", "255"}
                                               << Action::Command << "address=abcdef channel=255";
    // The address is kept as typed ("7") and is not padded to six digits.
    QTest::newRow("short address as typed")
        << QStringList{"-a", "7", "stop"} << Action::Command << "address=7";
    // A value with an "s" suffix is in seconds and a bare number is in milliseconds: "1.5s"
    // becomes 1500 and "80" stays 80.
    QTest::newRow("timeout in seconds")
        << QStringList{"-t", "1.5s", "open"} << Action::Command << "timeout=1500";
    QTest::newRow("timeout bare ms")
        << QStringList{"-t", "80", "open"} << Action::Command << "timeout=80";
    // The hex words are joined into bytes, so "03", "02" and "01" become bytes 03 02 01, compared
    // as "030201". checksum=1 shows that appendChecksum is on by default.
    QTest::newRow("raw words") << QStringList{"raw", "03", "02", "01"} << Action::Raw
                               << "raw=030201 checksum=1";
    // A single word with a 0x prefix gives the same bytes, and --no-checksum clears
    // appendChecksum.
    QTest::newRow("raw run together") << QStringList{"raw", "0x030201", "--no-checksum"}
                                      << Action::Raw << "raw=030201 checksum=0";
    // 64 hex digits are 32 bytes and are accepted. 66 digits (33 bytes) are refused in
    // usageErrors, with or without --no-checksum.
    QTest::newRow("raw, 32 bytes")
        << QStringList{"raw", QString(64, 'a')} << Action::Raw << "raw=" + QString(64, 'a');
    QTest::newRow("ports") << QStringList{"ports", "--json"} << Action::Ports << "json=1";
    QTest::newRow("monitor") << QStringList{"monitor", "--gap", "5ms"} << Action::Monitor
                             << "gap=5";
    QTest::newRow("help") << QStringList{"--help"} << Action::Help << "";
    // The defaults for check are command read-position, 2 retries, a 10 ms gap and a 500 ms
    // timeout.
    QTest::newRow("check") << QStringList{"check", "b.csv"} << Action::Check
                           << "file=b.csv command=read-position retries=2 gap=10 timeout=500";
    // Each --only value is kept whole, so "A,B" and "C" make a two-item list that shows as
    // "A,B|C". --room is trimmed of its surrounding spaces.
    QTest::newRow("check with everything")
        << QStringList{"check",  "b.csv", "--command", "stop",     "--retries", "0",     "--gap",
                       "30ms",   "-t",    "1s",        "--report", "r.csv",     "--log", "bus.log",
                       "--only", "A,B",   "--only",    "C",        "--room",    " Hall "}
        << Action::Check
        << "command=stop retries=0 gap=30 timeout=1000 report=r.csv log=bus.log only=A,B|C "
           "room=Hall";
    QTest::newRow("batch") << QStringList{"batch", "b.csv", "close", "--json"} << Action::Batch
                           << "file=b.csv command=close retries=2 json=1";
    // angle-open shows the default of 2 retries when none is given, yet accepts "--retries 0".
    // angle-close and pair refuse --retries in usageErrors.
    QTest::newRow("batch angle-open, no retries given")
        << QStringList{"batch", "b.csv", "angle-open"} << Action::Batch
        << "command=angle-open retries=2";
    QTest::newRow("batch angle-open, no retries")
        << QStringList{"batch", "b.csv", "angle-open", "--retries", "0"} << Action::Batch
        << "retries=0";
    // scan without --file leaves the file empty and takes a channel from -c.
    QTest::newRow("scan") << QStringList{"scan", "-c", "3"} << Action::Scan
                          << "file= channel=3 command=read-position gap=10";
    QTest::newRow("scan a file") << QStringList{"scan", "--file", "b.csv", "--retries", "1"}
                                 << Action::Scan << "file=b.csv retries=1";
    QTest::newRow("a command, logged")
        << QStringList{"open", "--log", "bus.log"} << Action::Command << "log=bus.log";
}

// Every field is turned into text so that one string comparison serves all types: numbers through
// QString::number, booleans as 0 or 1, and raw as lower-case hex.
void TestCtlParts::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(Action, action);
    QFETCH(QString, detail);
    const CtlArguments a = parseCtlArguments(QStringList{"blindsctl"} + args);
    QCOMPARE(a.action, action);
    const QMap<QString, QString> got{{"port", a.port},
                                     {"number", QString::number(a.portNumber)},
                                     {"device", a.device},
                                     {"address", a.address},
                                     {"channel", a.channel},
                                     {"count", a.count},
                                     {"timeout", QString::number(a.timeoutMs)},
                                     {"raw", QString::fromLatin1(a.raw.toHex())},
                                     {"checksum", QString::number(a.appendChecksum)},
                                     {"json", QString::number(a.json)},
                                     {"gap", QString::number(a.gapMs)},
                                     {"file", a.file},
                                     {"command", a.commandWord},
                                     {"retries", QString::number(a.retries)},
                                     {"only", a.only.join('|')},
                                     {"room", a.room},
                                     {"report", a.reportPath},
                                     {"log", a.logPath}};
    // Splitting on spaces means an expected value cannot contain a space. section('=', 1) takes
    // everything after the first '=', so "device=" compares against an empty string.
    for (const QString &pair : detail.split(' ', Qt::SkipEmptyParts)) {
        const QString key = pair.section('=', 0, 0);
        // A key missing from the map fails with the key printed, which catches a misspelt field in
        // a row.
        QVERIFY2(got.contains(key), qPrintable(key));
        QCOMPARE(got.value(key), pair.section('=', 1));
    }
}

// Every row here must be refused. The test checks only the action and that some explanation text
// is present, not its wording.
void TestCtlParts::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"fly"};
    QTest::newRow("address not hex") << QStringList{"-a", "01020G", "open"};
    QTest::newRow("address too long") << QStringList{"-a", "0102030", "open"};
    // The channel must be a whole number in range: 300, -1 and 2.7 are all refused.
    QTest::newRow("channel 300") << QStringList{"-c", "300", "open"};
    QTest::newRow("channel -1") << QStringList{"-c", "-1", "open"};
    QTest::newRow("channel 2.7") << QStringList{"-c", "2.7", "open"};
    QTest::newRow("count abc") << QStringList{"-n", "abc", "open"};
    // A full-width digit is refused, and the 23-digit count is refused rather than wrapping
    // around.
    QTest::newRow("count full-width") << QStringList{"-n", "１", "open"};
    QTest::newRow("huge count") << QStringList{"-n", "99999999999999999999999", "open"};
    QTest::newRow("timeout word") << QStringList{"-t", "soon", "open"};
    QTest::newRow("timeout 0") << QStringList{"-t", "0", "open"};
    QTest::newRow("raw without bytes") << QStringList{"raw"};
    QTest::newRow("raw odd digits") << QStringList{"raw", "030"};
    QTest::newRow("raw not hex") << QStringList{"raw", "zz"};
    // --no-checksum is allowed only together with raw.
    QTest::newRow("no-checksum without raw") << QStringList{"--no-checksum", "open"};
    QTest::newRow("extra argument") << QStringList{"open", "now"};
    // The port must be COM followed by a number of at least 1, so both LPT1 and COM0 are refused.
    QTest::newRow("port name") << QStringList{"--port", "LPT1", "open"};
    QTest::newRow("COM0") << QStringList{"--port", "COM0", "open"};
    QTest::newRow("unknown option") << QStringList{"--bogus", "open"};
    QTest::newRow("check without a file") << QStringList{"check"};
    QTest::newRow("check, two files") << QStringList{"check", "a.csv", "b.csv"};
    QTest::newRow("batch without a command") << QStringList{"batch", "b.csv"};
    QTest::newRow("batch, unknown command") << QStringList{"batch", "b.csv", "fly"};
    QTest::newRow("batch read-address") << QStringList{"batch", "b.csv", "read-address"};
    QTest::newRow("check --command read-address")
        << QStringList{"check", "b.csv", "--command", "read-address"};
    QTest::newRow("retries for angle-close")
        << QStringList{"batch", "b.csv", "angle-close", "--retries", "1"};
    QTest::newRow("retries for pair")
        << QStringList{"check", "b.csv", "--command", "pair", "--retries", "3"};
    QTest::newRow("retries negative") << QStringList{"check", "b.csv", "--retries", "-1"};
    QTest::newRow("retries word") << QStringList{"check", "b.csv", "--retries", "often"};
    QTest::newRow("retries for one command") << QStringList{"open", "--retries", "2"};
    // Options for a single blind (address, channel, count) are refused where a file or a scan
    // supplies the blinds. File-only options (only, room, report, file, log) are refused where
    // they do not apply.
    QTest::newRow("address with a file") << QStringList{"check", "b.csv", "-a", "010203"};
    QTest::newRow("channel with a file") << QStringList{"batch", "b.csv", "open", "-c", "2"};
    QTest::newRow("address with scan") << QStringList{"scan", "-a", "010203"};
    QTest::newRow("count with scan --file") << QStringList{"scan", "--file", "b.csv", "-n", "2"};
    QTest::newRow("command with batch")
        << QStringList{"batch", "b.csv", "open", "--command", "stop"};
    QTest::newRow("only with scan") << QStringList{"scan", "--only", "A"};
    QTest::newRow("room with a command") << QStringList{"open", "--room", "Hall"};
    QTest::newRow("report with scan") << QStringList{"scan", "--report", "r.csv"};
    QTest::newRow("file with check") << QStringList{"check", "b.csv", "--file", "c.csv"};
    QTest::newRow("log with monitor") << QStringList{"monitor", "--log", "bus.log"};
    // scan takes its file only through --file, not as a bare word.
    QTest::newRow("scan with a word") << QStringList{"scan", "b.csv"};
    // Empty values, as an unset shell variable gives them.
    QTest::newRow("empty address") << QStringList{"--address", "", "open"};
    QTest::newRow("empty channel") << QStringList{"--channel", "", "open"};
    QTest::newRow("empty count") << QStringList{"--count", "", "open"};
    QTest::newRow("empty room") << QStringList{"batch", "b.csv", "close", "--room", ""};
    QTest::newRow("blank room") << QStringList{"batch", "b.csv", "close", "--room", "  "};
    QTest::newRow("an empty room among others")
        << QStringList{"batch", "b.csv", "close", "--room", "Hall", "--room", ""};
    // Only one --room is allowed, although --only may be repeated.
    QTest::newRow("two rooms") << QStringList{"check", "b.csv", "--room", "Hall", "--room", "Bath"};
    QTest::newRow("empty only") << QStringList{"check", "b.csv", "--only", "A", "--only", ""};
    QTest::newRow("empty report") << QStringList{"check", "b.csv", "--report", ""};
    QTest::newRow("empty log") << QStringList{"open", "--log", ""};
    QTest::newRow("empty scan file") << QStringList{"scan", "--file", ""};
    QTest::newRow("empty ports folder") << QStringList{"--ports-dir", "", "open"};
    // One file for two purposes, however it is spelt.
    QTest::newRow("report is the log")
        << QStringList{"check", "b.csv", "--report", "r.csv", "--log", "./r.csv"};
    // "./b.csv" and the absolute path in the next row both count as the installation file "b.csv".
    // Paths are therefore compared after resolving them against the current folder, not as spelt.
    QTest::newRow("log is the installation file")
        << QStringList{"batch", "b.csv", "open", "--log", "./b.csv"};
    QTest::newRow("report is the installation file")
        << QStringList{"check", "b.csv", "--report", QDir::currentPath() + "/b.csv"};
    // --ports-dir must name a folder that exists.
    QTest::newRow("no such ports folder")
        << QStringList{"--ports-dir", "/nonexistent/blinds-ports", "open"};
    QTest::newRow("raw, 33 bytes") << QStringList{"raw", QString(66, '1')};
    QTest::newRow("raw, 33 bytes as given")
        << QStringList{"raw", "--no-checksum", QString(66, '1')};
}

void TestCtlParts::usageErrors()
{
    QFETCH(QStringList, args);
    const CtlArguments a = parseCtlArguments(QStringList{"blindsctl"} + args);
    QCOMPARE(a.action, Action::UsageError);
    QVERIFY(!a.text.isEmpty());
}

// Every command of the table by its name, and nothing else.
void TestCtlParts::commandWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("known");
    // One row per entry of Commands, plus two near misses. "Open" shows that names are
    // case-sensitive, and "angle" shows that a prefix of a command name is not accepted.
    for (const CommandInfo &command : Commands)
        QTest::newRow(command.name) << QString::fromLatin1(command.name) << true;
    QTest::newRow("Open") << "Open" << false;
    QTest::newRow("angle") << "angle" << false;
}

void TestCtlParts::commandWords()
{
    QFETCH(QString, word);
    QFETCH(bool, known);
    // A known word must give Action::Command, the code that commandFromName gives for it, and the
    // word unchanged as commandWord.
    const CtlArguments a = parseCtlArguments({"blindsctl", word});
    QCOMPARE(a.action, known ? Action::Command : Action::UsageError);
    if (known) {
        // commandFromName's result is dereferenced only in this branch, where the word came from
        // the table itself.
        QCOMPARE(a.code, *commandFromName(word));
        QCOMPARE(a.commandWord, word);
    }
}

// Each word of the table does what its row says, and the help shows it
// with the words it takes.
void TestCtlParts::subcommandWords_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("words"); // what must follow it
    QTest::addColumn<Action>("action");
    // Words missing from this map get an empty list from value(), so they are run alone.
    const QMap<QString, QStringList> following{
        {"raw", {"01"}}, {"check", {"b.csv"}}, {"batch", {"b.csv", "open"}}};
    for (const CtlSubcommand &row : CtlSubcommands)
        QTest::newRow(row.word) << QString::fromLatin1(row.word) << following.value(row.word)
                                << row.action;
}

void TestCtlParts::subcommandWords()
{
    QFETCH(QString, word);
    QFETCH(QStringList, words);
    QFETCH(Action, action);
    const CtlArguments a = parseCtlArguments(QStringList{"blindsctl", word} + words);
    QCOMPARE(a.action, action);
    const QString usage = findSubcommand(word)->usage;
    // Trimming removes the leading newline and indent, and the trailing space when usage is empty.
    // The check is therefore that "word usage" appears somewhere in the help.
    QVERIFY(subcommandsHelp().contains(QStringLiteral("\n  %1 %2").arg(word, usage).trimmed()));
    // The help must also name every command in Commands.
    for (const CommandInfo &command : Commands)
        QVERIFY2(subcommandsHelp().contains(command.name), command.name);
}

void TestCtlParts::decodeGroups_data()
{
    QTest::addColumn<QByteArray>("group");
    QTest::addColumn<QString>(
        "kinds"); // one letter per item: C command, R reply, S stray; lower case: bad checksum
    QTest::addColumn<QString>("firstText");
    // As the expected texts show, the first three bytes 03 02 01 are printed as address 010203,
    // and address 000000 is printed as "all".
    QTest::newRow("command") << QByteArray::fromHex("03020101010109") << "C"
                             << "command open to 010203, channel 1, count 1, checksum ok";
    QTest::newRow("broadcast") << QByteArray::fromHex("00000020010122") << "C"
                               << "command read-address to all, channel 1, count 1, checksum ok";
    QTest::newRow("command, bad checksum") << QByteArray::fromHex("0302010101010A") << "c"
                                           << "checksum 0A BAD, should be 09";
    // A reply is six bytes long. Its data byte 0x32 is printed in decimal as 50, and the fourth
    // byte 00 is named after read-position.
    QTest::newRow("reply")
        << QByteArray::fromHex("030201003238") << "R"
        << "reply of 010203, fourth byte 00 (read-position), data 50, checksum ok";
    QTest::newRow("reply, bad checksum") << QByteArray::fromHex("030201003239") << "r"
                                         << "checksum 39 BAD, should be 38";
    // Two frames sent back to back are split into seven command bytes followed by six reply bytes.
    QTest::newRow("command and reply without a gap")
        << QByteArray::fromHex("03020101010109 030201013239") << "CR"
        << "command open";
    // Bytes that start no valid frame are gathered into one stray item that counts them.
    QTest::newRow("noise before a reply") << QByteArray::fromHex("FF 13 030201003238") << "SR"
                                          << "2 stray bytes";
    QTest::newRow("a stray byte before a reply, seven in all")
        << QByteArray::fromHex("FF 030201003238") << "SR"
        << "1 stray byte";
    // Compare this with the row above: when the reply checksum is wrong, the same seven bytes are
    // taken whole as one command, whose last byte 39 fails its check.
    QTest::newRow("seven bytes, nothing good") << QByteArray::fromHex("FF030201003239") << "c"
                                               << "checksum 39 BAD";
    QTest::newRow("one byte") << QByteArray::fromHex("55") << "S"
                              << "1 stray byte";
}

void TestCtlParts::decodeGroups()
{
    QFETCH(QByteArray, group);
    QFETCH(QString, kinds);
    QFETCH(QString, firstText);
    const QList<BusItem> items = decodeGroup(group);
    QString got;
    QByteArray joined;
    for (const BusItem &item : items) {
        const char letter = item.kind == BusItem::Kind::Command ? 'C'
                            : item.kind == BusItem::Kind::Reply ? 'R'
                                                                : 'S';
        // Stray items carry no checksum, so they are always an upper-case S, whatever checksumOk
        // holds.
        got += item.checksumOk || item.kind == BusItem::Kind::Stray ? QChar(letter)
                                                                    : QChar(letter).toLower();
        joined += item.bytes;
        // The JSON "bytes" field must be upper-case hex with spaces between bytes, for example "03
        // 02 01 00 32 38".
        QCOMPARE(item.json.value("bytes").toString(), QString(item.bytes.toHex(' ').toUpper()));
    }
    QCOMPARE(got, kinds);
    QCOMPARE(joined, group); // every byte is reported, once
    // first() needs at least one item, which holds because every row has at least one byte.
    QVERIFY2(items.first().text.contains(firstText), qPrintable(items.first().text));
}

void TestCtlParts::portList()
{
    // QTemporaryDir deletes the whole tree when the test returns.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("ports");
    QDir(dir.path()).mkpath("by-id");
    QDir(dir.path()).mkpath("dev");
    // An empty regular file gives the links a target that exists. dev/unplugged is never created,
    // so COM5 dangles.
    const QString adapter = dir.filePath("dev/ttyRS485");
    QFile f(adapter);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    const QString ports = dir.filePath("ports");
    QVERIFY(QFile::link(adapter, ports + "/COM3"));
    QVERIFY(QFile::link(adapter, ports + "/COM4"));
    QVERIFY(QFile::link(dir.filePath("dev/unplugged"), ports + "/COM5"));
    // This link should appear in the adapter's byId list.
    QVERIFY(QFile::link(adapter, dir.filePath("by-id/usb-Maker_RS485_123-if00")));
    QVERIFY(QFile::link(adapter, ports + "/notes")); // not a COM link

    // The adapter's entry carries the texts that its row description must later contain.
    const QList<SystemPort> system{{adapter, "USB RS485", "Maker", "123"},
                                   {"/dev/ttyUSB1", "USB serial", "", ""},
                                   {"/dev/ttyS0", "", "", ""}};
    QFile::link("/dev/null", ports + "/COM65"); // COM65 now goes elsewhere than ttyS0
    const QList<PortRow> rows = listPorts(system, ports, dir.filePath("by-id"));

    // Rows whose device exists are keyed by device path. The pointers stay valid because rows is
    // not changed afterwards. Only the last missing row is kept, and COM5 is the only dangling
    // link.
    QMap<QString, const PortRow *> byDevice;
    const PortRow *missing = nullptr;
    for (const PortRow &row : rows) {
        if (row.exists)
            byDevice[row.device] = &row;
        else
            missing = &row;
    }
    QVERIFY(byDevice.contains(adapter));
    // COM3 and COM4 resolve to the same adapter and are merged into one row, numbered 3 and 4.
    QCOMPARE(byDevice[adapter]->numbers, QList<int>({3, 4}));
    QCOMPARE(byDevice[adapter]->byId, QStringList{dir.filePath("by-id/usb-Maker_RS485_123-if00")});
    QVERIFY(byDevice[adapter]->description.contains("USB RS485"));
    QVERIFY(byDevice[adapter]->description.contains("123"));
    // ttyUSB1 has no link but still gets number 2, from the default numbering printed below, where
    // ttyUSB0 is COM1.
    QCOMPARE(byDevice["/dev/ttyUSB1"]->numbers, QList<int>{2});
    QCOMPARE(byDevice["/dev/ttyS0"]->numbers, QList<int>{});
    // /dev/null is not among the system ports, yet it gets a row because COM65 links to it.
    QCOMPARE(byDevice["/dev/null"]->numbers, QList<int>{65});
    QVERIFY(missing);
    // The dangling COM5 gives a row with exists false, number 5, and the path it points to as
    // linkTarget.
    QCOMPARE(missing->numbers, QList<int>{5});
    QCOMPARE(missing->linkTarget, dir.filePath("dev/unplugged"));

    const QString table = formatPortTable(rows);
    // The table joins the numbers as "COM3,COM4", marks dangling links "(missing)" and shows the
    // by-id name.
    QVERIFY2(table.contains("COM3,COM4"), qPrintable(table));
    QVERIFY2(table.contains("(missing)"), qPrintable(table));
    QVERIFY2(table.contains("usb-Maker_RS485_123-if00"), qPrintable(table));
    // There is one JSON entry per row.
    QCOMPARE(portsToJson(rows).size(), rows.size());
    QVERIFY(!portSummary(rows).contains("unplugged"));

    // `blindsctl ports` ends with the folder it reads links from and the numbering.
    const QString numbering = describeNumbering(ports);
    QVERIFY2(numbering.contains(ports + "/COM<n>"), qPrintable(numbering));
    QVERIFY2(numbering.contains(QRegularExpression("COM1-COM32 +/dev/ttyUSB0 - ttyUSB31")),
             qPrintable(numbering));
}

// This runs the tests without a GUI. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCtlParts)
#include "tst_ctlparts.moc"
