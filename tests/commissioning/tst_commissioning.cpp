// blindsctl check, batch and scan over a building that blinds-sim stands
// for, both run as a technician runs them.
#include "installation/installation.h"
#include "protocol/conversions.h"
#include "tests/support/building.h"
#include "tests/support/pseudoterminal.h"
#include "tests/support/simharness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

namespace {

// The eight motors that always answer at once, as each row shows them.
const QStringList answering{"客厅 左|answered|1|40",       "客厅 右|answered|1|45",
                            "Kitchen|answered|1|0",        "Kitchen door|answered|1|100",
                            "Study|answered|1|25",         "Bedroom left|answered|1|50",
                            "Bedroom right|answered|1|55", "Bath|answered|1|60"};

// The full check with the default retries. Guest stays silent on all three tries and Stairs
// answers on its second. The two Hall motors share an address, so their replies fail the checksum
// on every try.
const QStringList buildingChecked =
    answering + QStringList{"Guest|no reply|3|-", "Stairs|answered|2|30",
                            "Hall east|bad checksum|3|-", "Hall west|bad checksum|3|-"};

// Puts the three-byte UTF-8 byte order mark in front of the UTF-8 text, so the loader must skip
// it.
QByteArray withBom(const QString &text)
{
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

// True only if the file opened and every byte was written; the QFile closes when it goes out of
// scope.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// "name|result|tries|data" for each row of the table; the header and the
// summary line must be there.
QStringList rowsOfTable(const QString &out, QString *problem)
{
    QStringList lines = out.split('\n');
    if (lines.size() < 2 || !lines.first().startsWith("name ")) {
        *problem = "no table";
        return {};
    }
    // The last line is taken as the summary, so out must not end in a newline: a trailing one
    // leaves an empty last piece that fails the check below.
    const QString summary = lines.takeLast();
    // Matches summaries such as "12 motors: ..." or "1 address: ...".
    if (!summary.contains(QRegularExpression("^\\d+ (motors?|address(es)?): ")))
        *problem = "no summary line: " + summary;
    QStringList rows;
    for (const QString &line : lines.mid(1)) {
        // Runs of two or more spaces separate cells, since the table pads each column with at
        // least two, while single spaces occur inside names such as "Kitchen door". Of the eight
        // columns, 0, 4, 5 and 6 are name, result, tries and data.
        const QStringList cells = line.split(QRegularExpression("\\s{2,}"));
        if (cells.size() != 8)
            *problem = "a row of the table is not 8 cells: " + line;
        // A malformed row is still kept, so the comparison in the caller also shows it; only the
        // last problem found is reported.
        rows << QStringList{cells.value(0), cells.value(4), cells.value(5), cells.value(6)}.join(
            '|');
    }
    return rows;
}

// Brings a JSON result into the same name|result|tries|data form as rowsOfTable, so one expected
// list serves both formats.
QStringList rowsOfJson(const QString &out, QString *problem)
{
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(out.toUtf8(), &error).object();
    if (error.error != QJsonParseError::NoError) {
        *problem = "not one JSON document: " + error.errorString();
        return {};
    }
    // A scan's document lists "addresses", each naming every motor at it; those names are joined
    // with " / " as the table joins them, e.g. "Hall east / Hall west". Check and batch documents
    // list "motors".
    const bool scan = o.contains("addresses");
    QStringList rows;
    for (const QJsonValue &v : o.value(scan ? "addresses" : "motors").toArray()) {
        const QJsonObject m = v.toObject();
        QString name = m.value("name").toString();
        if (scan) {
            QStringList names;
            for (const QJsonValue &n : m.value("motors").toArray())
                names << n.toString();
            name = names.join(" / ");
        }
        // JSON spells results with hyphens ("no-reply") where the table uses spaces, and gives
        // data as null when nothing answered, shown here as "-" like the table.
        rows << QStringList{name, m.value("result").toString().replace('-', ' '),
                            QString::number(m.value("tries").toInt()),
                            m.value("data").isNull() ? "-"
                                                     : QString::number(m.value("data").toInt())}
                    .join('|');
    }
    if (o.value("exitCode").toInt() < 0)
        *problem = "no exit code in the JSON";
    return rows;
}

// Loads the --report file with the installation loader, so a report that is not itself a valid
// installation file fails here. The results come from its extra columns result, tries and data,
// and an empty data becomes "-".
QStringList rowsOfReport(const QString &path, QString *problem)
{
    const InstallationResult report = loadInstallation(path);
    if (!report.ok()) {
        *problem =
            "the report does not read as an installation file: " + report.errorLines().join("; ");
        return {};
    }
    QStringList rows;
    for (const Motor &m : report.motors()) {
        const QString data = m.extraValue(u"data");
        rows << QStringList{m.name, m.extraValue(u"result"), m.extraValue(u"tries"),
                            data.isEmpty() ? "-" : data}
                    .join('|');
    }
    return rows;
}

} // namespace

// Runs the blindsctl program against a blinds-sim instance through the device the simulator
// exposes. It checks the exit status, the stderr messages and stdout read as a table, as JSON or
// as plain lines.
class TestCommissioning : public QObject
{
    Q_OBJECT
private slots:
    void runs_data();
    void runs();
    void badFiles_data();
    void badFiles();
    void progressOnATerminal();
};

// Each row: the building the simulator stands for, the file blindsctl reads
// (FILE in the arguments; REPORT and LOG name files beside it), how the
// output is read, what it must show and the exit status.
void TestCommissioning::runs_data()
{
    QTest::addColumn<QString>("simFile");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("format"); // table, json, or lines as they stand
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // on stderr

    // The bad checksums make the status 2, which outranks the silent Guest. The report and the log
    // are checked further down in runs.
    QTest::newRow("check, UTF-8, table, report and log")
        << building << building.toUtf8()
        << QStringList{"check", "FILE", "--report", "REPORT", "--log", "LOG"} << "table"
        << buildingChecked << 2 << "Bad checksum: two controllers on one address";
    // The same without retries, from the two encodings a spreadsheet saves.
    const QStringList checkedOnce =
        answering + QStringList{"Guest|no reply|1|-", "Stairs|no reply|1|-",
                                "Hall east|bad checksum|1|-", "Hall west|bad checksum|1|-"};
    QTest::newRow("check, UTF-8 with BOM, JSON")
        << building << withBom(building) << QStringList{"check", "FILE", "--json", "--retries", "0"}
        << "json" << checkedOnce << 2 << "";
    QTest::newRow("check, GBK, table")
        << building << toGbk(building) << QStringList{"check", "FILE", "--retries", "0"} << "table"
        << checkedOnce << 2 << "";
    // The --room value must match the room column as decoded from GBK. Both motors answer, so the
    // status is 0.
    QTest::newRow("check of a room by its Chinese name, GBK")
        << building << toGbk(building) << QStringList{"check", "FILE", "--room", "客厅"} << "table"
        << QStringList{"客厅 左|answered|1|40", "客厅 右|answered|1|45"} << 0 << "";
    // --retries 1 gives two tries. Guest's silence alone gives status 1 and the power hint.
    QTest::newRow("check of the absent one, by name")
        << building << building.toUtf8()
        << QStringList{"check", "FILE", "--only", "Guest", "--retries", "1", "--json"} << "json"
        << QStringList{"Guest|no reply|2|-"} << 1 << "No reply: check that the motor has power";
    // Close answers with where the blind starts from.
    QTest::newRow("batch close, by names")
        << building << building.toUtf8()
        << QStringList{"batch", "FILE", "close", "--only", "kitchen door,Kitchen"} << "table"
        << QStringList{"Kitchen|answered|1|0", "Kitchen door|answered|1|100"} << 0 << "";
    // --room hall selects Stairs and both Hall motors. The shared address of the Hall motors gives
    // status 2.
    QTest::newRow("batch stop, a room with a shared address")
        << building << building.toUtf8()
        << QStringList{"batch", "FILE", "stop", "--room", "hall", "--json"} << "json"
        << QStringList{"Stairs|answered|2|30", "Hall east|bad checksum|3|-",
                       "Hall west|bad checksum|3|-"}
        << 2 << "";
    // Angle-open moves the vanes each time it is heard: never sent twice.
    QTest::newRow("batch angle-open goes out once")
        << building << building.toUtf8()
        << QStringList{"batch", "FILE", "angle-open", "--only", "Stairs", "--only", "Study"}
        << "table" << QStringList{"Study|answered|1|30", "Stairs|no reply|1|-"} << 1
        << "angle-open is sent once to each motor";
    // A scan sends once per address, so the two Hall motors form one row. Their clashing replies
    // are reported as a collision rather than a bad checksum.
    QTest::newRow("scan a file: each address once")
        << building << building.toUtf8() << QStringList{"scan", "--file", "FILE"} << "table"
        << answering + QStringList{"Guest|no reply|3|-", "Stairs|answered|2|30",
                                   "Hall east / Hall west|collision|3|-"}
        << 2 << "Collision: more than one controller answers at that address";
    QTest::newRow("scan a file, JSON")
        << building << building.toUtf8()
        << QStringList{"scan", "--file", "FILE", "--json", "--retries", "0"} << "json"
        << answering + QStringList{"Guest|no reply|1|-", "Stairs|no reply|1|-",
                                   "Hall east / Hall west|collision|1|-"}
        << 2 << "";

    // The simulator file holds a single controller, and blindsctl is given no file. Without
    // --file, scan prints the address that answered, one per line.
    const QString alone = QStringLiteral("name,address,channel\nNew,0A0B0C,1\n");
    QTest::newRow("scan: one controller alone") << alone << QByteArray() << QStringList{"scan"}
                                                << "lines" << QStringList{"0A0B0C"} << 0 << "";
    // With the whole building on the line, many controllers answer the scan: nothing is printed
    // and the status is 2.
    QTest::newRow("scan: a building answers all at once")
        << building << QByteArray() << QStringList{"scan"} << "lines" << QStringList{} << 2
        << "more than one controller answered";
    // The sim-fault column makes the simulator's controller misbehave: no-reply keeps it silent
    // for both tries, giving status 1.
    QTest::newRow("scan: nobody") << QStringLiteral(
                                         "name,address,channel,sim-fault\nOff,0A0B0C,1,no-reply\n")
                                  << QByteArray() << QStringList{"scan", "--retries", "1"}
                                  << "lines" << QStringList{} << 1 << "no controller answered";
    // drop-byte makes the simulator send a reply with a byte missing, so no complete reply
    // arrives.
    QTest::newRow("scan: a reply cut short")
        << QStringLiteral("name,address,channel,sim-fault\nCut,0A0B0C,1,drop-byte\n")
        << QByteArray() << QStringList{"scan", "--retries", "0"} << "lines" << QStringList{} << 1
        << "no whole reply";
}

void TestCommissioning::runs()
{
    QFETCH(QString, simFile);
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QString, format);
    QFETCH(QStringList, expected);
    QFETCH(int, exitCode);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("sim.csv"), simFile.toUtf8()));
    QVERIFY(writeFile(dir.filePath("building.csv"), file));
    // The simulator reads its own copy, sim.csv. This may differ from what blindsctl reads; for
    // the scan rows blindsctl's file is empty.
    Sim sim({"--file", dir.filePath("sim.csv")});
    // An empty device name means the simulator did not start; its log is printed to show why.
    QVERIFY2(!sim.device().isEmpty(), qPrintable(sim.log()));
    // The anchored patterns replace only arguments that are exactly FILE, REPORT or LOG with paths
    // inside the temporary directory.
    args.replaceInStrings(QRegularExpression("^FILE$"), dir.filePath("building.csv"));
    args.replaceInStrings(QRegularExpression("^REPORT$"), dir.filePath("report.csv"));
    args.replaceInStrings(QRegularExpression("^LOG$"), dir.filePath("bus.log"));

    // A second to answer: long for a simulator without pacing, short enough
    // for the motors that never answer.
    const Run run = blindsctl(QStringList{"--port", sim.device(), "--timeout", "1s"} + args, 60000);
    QVERIFY2(run.exitCode == exitCode, qPrintable(run.err + "\n" + run.out + "\n" + sim.log()));
    // An empty err is contained in any text, so rows with "" check only the exit status here.
    QVERIFY2(run.err.contains(err), qPrintable(run.err));
    // Not a terminal: no progress.
    QVERIFY2(!run.err.contains(QRegularExpression("(motor|address) 1 of ")), qPrintable(run.err));

    QString problem;
    // "lines" keeps each non-empty stdout line as it stands, e.g. the address printed by a lone
    // scan.
    const QStringList rows = format == "table"  ? rowsOfTable(run.out, &problem)
                             : format == "json" ? rowsOfJson(run.out, &problem)
                                                : run.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY2(problem.isEmpty(), qPrintable(problem + "\n" + run.out));
    QCOMPARE(rows, expected);
    // The exit code is also written into the JSON document and must agree with the process status.
    if (format == "json")
        QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8())["exitCode"].toInt(), exitCode);

    // After the replacement above, only rows that asked for --report name this path.
    if (args.contains(dir.filePath("report.csv"))) {
        QCOMPARE(rowsOfReport(dir.filePath("report.csv"), &problem), expected);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        // The summary line below the motors, as the table ends.
        QFile report(dir.filePath("report.csv"));
        QVERIFY(report.open(QIODevice::ReadOnly));
        // The report uses CRLF line ends. After trimming, its last row is the quoted summary
        // behind "# ", the same text as stdout's last line.
        const QString lastRow = QString::fromUtf8(report.readAll()).trimmed().section("\r\n", -1);
        QCOMPARE(lastRow, "\"# " + run.out.section('\n', -1) + '"');
    }
    if (args.contains(dir.filePath("bus.log"))) {
        // Every frame that went out and every reply that came, stamped and
        // decoded as the bus monitor prints them, between the lines of the
        // run's own.
        QFile log(dir.filePath("bus.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        // The log opens with a "# " header naming the command and ends with a "# " summary line.
        const QStringList lines = QString::fromUtf8(log.readAll()).trimmed().split('\n');
        QVERIFY2(lines.first().startsWith("# ") && lines.first().contains("check"),
                 qPrintable(lines.first()));
        QVERIFY2(lines.last().startsWith("# 12 motors: 9 answered"), qPrintable(lines.last()));
        // Each line has a time with milliseconds, then either a +Nms gap since the line before or
        // eight spaces. The hex bytes follow, then two spaces and the decoding as command, reply
        // or a count of stray bytes.
        static const QRegularExpression stamped(
            "^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d (\\+\\d+ms *| {8}) [0-9A-F]{2}( [0-9A-F]{2})*  "
            "(command|reply|\\d+ stray)");
        int commands = 0;
        int goodReplies = 0;
        for (const QString &line : lines.mid(1, lines.size() - 2)) {
            QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
            commands += line.contains("  command read-position to ");
            goodReplies += line.contains("  reply of ") && line.contains("checksum ok");
        }
        // The commands in the log must equal the frames the simulator received, so nothing went
        // out without being logged.
        QCOMPARE(commands, int(sim.framesIn().size()));
        // The eight answering motors take one try each, Guest 3, Stairs 2 and each Hall motor 3: 8
        // + 3 + 2 + 3 + 3 = 19.
        QCOMPARE(commands, 1 + 1 + 1 + 1 + 1 + 1 + 1 + 1 + 3 + 2 + 3 + 3);
        // The eight plus Stairs' second try, matching "9 answered" in the summary.
        QCOMPARE(goodReplies, 9);
    }
}

void TestCommissioning::badFiles_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<int>("exitCode");

    const QString bad = QStringLiteral("name,address,channel,room\n"
                                       "客厅 左,010101,1,客厅\n"
                                       "客厅 右,01010G,1,客厅\n"
                                       "\n"
                                       "Kitchen,010201,300,Kitchen\n"
                                       "Study,010101,1,Study\n");
    const QStringList lines{"line 3: address \"01010G\" is not six hexadecimal digits",
                            "line 5: channel \"300\" is not a number from 0 to 255",
                            "line 6: address 010101 on channel 1 is already used on line 2"};
    // For "check", "scan --file" and the other rows, badFiles appends FILE when it is missing, so
    // here it becomes the file argument or the --file value.
    QTest::newRow("UTF-8") << bad.toUtf8() << QStringList{"check"} << lines << 65;
    QTest::newRow("GBK") << toGbk(bad) << QStringList{"batch", "FILE", "open"} << lines << 65;
    QTest::newRow("UTF-8 with BOM, scan")
        << withBom(bad) << QStringList{"scan", "--file"} << lines << 65;
    // The file itself is valid; the bad choice is a usage error and gets a status of its own.
    QTest::newRow("no such name") << building.toUtf8()
                                  << QStringList{"batch", "FILE", "open", "--only", "Kitchen,Attic"}
                                  << QStringList{"--only: no motor is named \"Attic\""} << 64;
    QTest::newRow("no such room") << building.toUtf8()
                                  << QStringList{"check", "FILE", "--room", "Cellar"}
                                  << QStringList{"--room: no motor is in the room \"Cellar\""}
                                  << 64;
}

// A file with errors, or a choice that names what is not there: every
// problem with its line, and nothing goes out.
void TestCommissioning::badFiles()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, args);
    QFETCH(QStringList, messages);
    QFETCH(int, exitCode);

    QTemporaryDir dir;
    const QString path = dir.filePath("building.csv");
    QVERIFY(writeFile(path, file));
    // Rows without FILE get it appended, e.g. "check" becomes "check FILE" and "scan --file"
    // becomes "scan --file FILE".
    if (!args.contains("FILE"))
        args << "FILE";
    args.replaceInStrings(QRegularExpression("^FILE$"), path);
    // A controller is present, so any frame that went out would be recorded by the simulator.
    Sim sim({"--controller", "010101"});
    const Run run = blindsctl(QStringList{"--port", sim.device()} + args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(run.out.isEmpty());
    for (const QString &message : messages)
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
    if (exitCode == 65) {
        QVERIFY2(run.err.contains(path + ": line 3"), qPrintable(run.err));
        // One ": line " per expected message: each problem appears once, and the first carries the
        // file path.
        QCOMPARE(run.err.count(": line "), messages.size());
    }
    QVERIFY2(run.err.contains("Nothing was sent"), qPrintable(run.err));
    // The short wait lets a frame still in flight reach the simulator before framesIn is checked
    // for emptiness.
    QTest::qWait(100);
    QCOMPARE(sim.framesIn(), QStringList());
}

// On a terminal, a long run says on stderr which motor it is at; the table
// still goes to stdout alone.
void TestCommissioning::progressOnATerminal()
{
    QTemporaryDir dir;
    QVERIFY(writeFile(dir.filePath("building.csv"), building.toUtf8()));
    Sim sim({"--file", dir.filePath("building.csv")});
    Pty terminal;
    QVERIFY(terminal.isValid());

    QProcess p;
    // Only stderr goes to the pseudo-terminal's slave side, so blindsctl sees a terminal there
    // while stdout stays a pipe that is read below.
    p.setStandardErrorFile(terminal.slaveName());
    p.start(BLINDSCTL,
            {"--port", sim.device(), "check", dir.filePath("building.csv"), "--room", "Kitchen"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QString problem;
    QCOMPARE(rowsOfTable(out.trimmed(), &problem),
             (QStringList{"Kitchen|answered|1|0", "Kitchen door|answered|1|100"}));

    QByteArray shown;
    // QTRY_VERIFY polls. Each pass appends what the terminal has so far to shown, until the second
    // motor's progress line is there.
    QTRY_VERIFY((shown += terminal.readAvailable()).contains("motor 2 of 2: Kitchen door"));
    // Each progress line begins with a carriage return, so it overwrites the one before in place.
    QVERIFY2(shown.contains("\rmotor 1 of 2: Kitchen"), shown.constData());
    // The line is cleared at the end: the last thing on it is blank.
    QVERIFY2(shown.endsWith("\r"), shown.constData());
    // Progress never leaks into stdout, so the table stays parseable.
    QVERIFY(!out.contains("of 2"));
}

QTEST_GUILESS_MAIN(TestCommissioning)
#include "tst_commissioning.moc"
