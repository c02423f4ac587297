// The command line every program shares: help and version, usage errors
// with the program's name, and the typed option values.

#include "cli/commandline.h"
#include "cli/logging.h"

#include <QTest>

using namespace blinds;

namespace {

// A program's own result type, which CommandLine's answered and usageError fill by setting action
// and text. requests compares action with CommandLineRequest as ints, so Help, Version and
// UsageError must keep the same integer values as the CommandLineRequest ones.
struct Arguments
{
    enum class Action
    {
        Run,
        Help,
        Version,
        UsageError
    };
    // Starts as Run; requests checks the action only when the request is not Run.
    Action action = Action::Run;
    // Receives CommandLine's text: the help, or the usage error message.
    QString text;
};

} // namespace

// Data-driven Qt Test cases: each slot ending in _data adds rows, and QTest runs the slot of the
// same name once per row, with QFETCH reading the columns.
class TestCli : public QObject
{
    Q_OBJECT
private slots:
    void requests_data();
    void requests();
    void values_data();
    void values();
    void firstErrorKept();
    void errorSink_data();
    void errorSink();
    void logLines_data();
    void logLines();
    void errorText_data();
    void errorText();
};

void TestCli::requests_data()
{
    // Each row holds the arguments after the program name, the request parse must return, and a
    // piece the text must contain. An empty piece matches any text, since QString::contains of an
    // empty string is true.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLineRequest>("request");
    QTest::addColumn<QString>("text"); // what the text holds

    QTest::newRow("nothing") << QStringList{} << CommandLineRequest::Run << "";
    QTest::newRow("an option") << QStringList{"--gap", "5ms"} << CommandLineRequest::Run << "";
    QTest::newRow("help") << QStringList{"--help"} << CommandLineRequest::Help << "--gap <TIME>";
    // -h still gives Help after --gap takes the bad value "x", because parse returns Help here
    // without reporting that value. The help text also carries the built-in --version description.
    QTest::newRow("-h, with others")
        << QStringList{"--gap", "x", "-h"} << CommandLineRequest::Help << "Show the version.";
    QTest::newRow("version") << QStringList{"--version"} << CommandLineRequest::Version << "";
    // Kept free for a program's own options (blindsctl's --verbose).
    QTest::newRow("-v") << QStringList{"-v"} << CommandLineRequest::UsageError
                        << "Unknown option 'v'.";
    // -? is rejected like any unknown letter; in these rows only -h and --help ask for help.
    QTest::newRow("-?") << QStringList{"-?"} << CommandLineRequest::UsageError
                        << "Unknown option '?'.";
    QTest::newRow("unknown option")
        << QStringList{"--bogus"} << CommandLineRequest::UsageError << "Unknown option 'bogus'.";
    // --gap as the last argument, with no value after it, is a usage error that names the option.
    QTest::newRow("value missing")
        << QStringList{"--gap"} << CommandLineRequest::UsageError << "Missing value after '--gap'.";
}

// Builds a CommandLine with one valued option, parses the row's arguments, then checks the
// request, the text, the failed flag and what answered copies into an Arguments.
void TestCli::requests()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLineRequest, request);
    QFETCH(QString, text);
    CommandLine cli(QStringLiteral("Does a thing."));
    cli.addOptions(
        {{QStringLiteral("gap"), QStringLiteral("Quiet time."), QStringLiteral("TIME")}});
    // "prog" takes argv[0]'s place ahead of the row's arguments.
    QCOMPARE(cli.parse(QStringList{"prog"} + args), request);
    QVERIFY2(cli.text().contains(text), qPrintable(cli.text()));
    // failed() is true only for usage errors; help and version are not failures.
    QCOMPARE(cli.failed(), request == CommandLineRequest::UsageError);

    // answered fills action and text from the request. The action is compared only for non-Run
    // rows, but the text must equal cli.text() in every row.
    const Arguments answered = cli.answered(Arguments{}, request);
    if (request != CommandLineRequest::Run)
        QCOMPARE(int(answered.action), int(request));
    QCOMPARE(answered.text, cli.text());
}

void TestCli::values_data()
{
    // An error reads "--opt <given>: <hint>". When the hint column is empty, integer supplies its
    // own hint, "give a whole number from <min> to <max>".
    QTest::addColumn<QString>("kind"); // duration, integer or number
    QTest::addColumn<QString>("given");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<QString>("hint"); // empty: the helper's own
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("error"); // empty: accepted

    // Durations come out in milliseconds; most rows accept 1 to 86400000 ms, which is one day.
    const QString time = QStringLiteral("give a time such as 500ms");
    QTest::newRow("ms") << "duration"
                        << "500ms" << 1.0 << 86400000.0 << time << 500.0 << "";
    QTest::newRow("s") << "duration"
                       << "2s" << 1.0 << 86400000.0 << time << 2000.0 << "";
    // The unit's case is ignored: 1.5S is 1.5 s, or 1500 ms.
    QTest::newRow("fraction of s") << "duration"
                                   << "1.5S" << 1.0 << 86400000.0 << time << 1500.0 << "";
    // A bare number is taken as milliseconds.
    QTest::newRow("bare ms") << "duration"
                             << "80" << 1.0 << 86400000.0 << time << 80.0 << "";
    // Spaces around the value and between number and unit are allowed.
    QTest::newRow("spaces") << "duration"
                            << " 20 ms " << 1.0 << 86400000.0 << time << 20.0 << "";
    QTest::newRow("no time") << "duration"
                             << "soon" << 1.0 << 86400000.0 << time << 0.0
                             << "--opt soon: give a time such as 500ms";
    // Zero and negative times fail with the same hint as text that is no time at all.
    QTest::newRow("zero") << "duration"
                          << "0ms" << 1.0 << 86400000.0 << time << 0.0
                          << "--opt 0ms: give a time such as 500ms";
    QTest::newRow("negative") << "duration"
                              << "-5ms" << 1.0 << 86400000.0 << time << 0.0
                              << "--opt -5ms: give a time such as 500ms";
    // Both bounds are inclusive: with a range of 10 to 60000, 9ms fails, 60s (60000 ms) passes and
    // 61s fails.
    QTest::newRow("below the least")
        << "duration"
        << "9ms" << 10.0 << 60000.0 << time << 0.0 << "--opt 9ms: give a time such as 500ms";
    QTest::newRow("the most") << "duration"
                              << "60s" << 10.0 << 60000.0 << time << 60000.0 << "";
    QTest::newRow("above the most")
        << "duration"
        << "61s" << 10.0 << 60000.0 << time << 0.0 << "--opt 61s: give a time such as 500ms";
    // 86401 s is 86401000 ms, one second past the 86400000 ms limit.
    QTest::newRow("over a day") << "duration"
                                << "86401s" << 1.0 << 86400000.0 << time << 0.0
                                << "--opt 86401s: give a time such as 500ms";

    QTest::newRow("whole number") << "integer"
                                  << "7" << 0.0 << 100.0 << "" << 7.0 << "";
    QTest::newRow("least") << "integer"
                           << "0" << 0.0 << 100.0 << "" << 0.0 << "";
    QTest::newRow("most") << "integer"
                          << "100" << 0.0 << 100.0 << "" << 100.0 << "";
    QTest::newRow("one too many") << "integer"
                                  << "101" << 0.0 << 100.0 << "" << 0.0
                                  << "--opt 101: give a whole number from 0 to 100";
    QTest::newRow("below") << "integer"
                           << "-1" << 0.0 << 100.0 << "" << 0.0
                           << "--opt -1: give a whole number from 0 to 100";
    QTest::newRow("fraction") << "integer"
                              << "2.5" << 0.0 << 100.0 << "" << 0.0
                              << "--opt 2.5: give a whole number from 0 to 100";
    QTest::newRow("word") << "integer"
                          << "often" << 0.0 << 100.0 << "" << 0.0
                          << "--opt often: give a whole number from 0 to 100";
    // Empty text still yields the message, with nothing between "--opt " and the colon.
    QTest::newRow("empty") << "integer"
                           << "" << 0.0 << 100.0 << "" << 0.0
                           << "--opt : give a whole number from 0 to 100";
    // A value beyond qint64 is rejected rather than wrapped. This row gives its own hint, which
    // replaces integer's default wording.
    QTest::newRow("beyond 64 bits")
        << "integer"
        << "99999999999999999999" << 0.0 << 100.0 << "give a number from 1 to 10000" << 0.0
        << "--opt 99999999999999999999: give a number from 1 to 10000";
    // The top of the range can be 4294967295, above a 32-bit int, which is why integer takes
    // qint64 bounds. The hint here has no range in it.
    QTest::newRow("a seed") << "integer"
                            << "4294967295" << 0.0 << 4294967295.0 << "give a whole number"
                            << 4294967295.0 << "";

    const QString seconds = QStringLiteral("give a number of seconds from 0 to 3600");
    QTest::newRow("seconds") << "number"
                             << "2.5" << 0.0 << 3600.0 << seconds << 2.5 << "";
    QTest::newRow("no seconds") << "number"
                                << "0" << 0.0 << 3600.0 << seconds << 0.0 << "";
    QTest::newRow("negative seconds") << "number"
                                      << "-1" << 0.0 << 3600.0 << seconds << 0.0
                                      << "--opt -1: give a number of seconds from 0 to 3600";
    QTest::newRow("too long") << "number"
                              << "3600.5" << 0.0 << 3600.0 << seconds << 0.0
                              << "--opt 3600.5: give a number of seconds from 0 to 3600";
    // nan and inf parse as doubles, but the rows require both to be rejected like any other value
    // outside 0 to 3600.
    QTest::newRow("not a number") << "number"
                                  << "nan" << 0.0 << 3600.0 << seconds << 0.0
                                  << "--opt nan: give a number of seconds from 0 to 3600";
    QTest::newRow("infinity") << "number"
                              << "inf" << 0.0 << 3600.0 << seconds << 0.0
                              << "--opt inf: give a number of seconds from 0 to 3600";
}

// parse always returns Run here because -o always gets a value. The row's kind picks the typed
// getter, and an empty optional from it means the value was refused.
void TestCli::values()
{
    QFETCH(QString, kind);
    QFETCH(QString, given);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(QString, hint);
    QFETCH(double, value);
    QFETCH(QString, error);

    CommandLine cli{QString()};
    const QCommandLineOption option({QStringLiteral("o"), QStringLiteral("opt")},
                                    QStringLiteral("An option."), QStringLiteral("VALUE"));
    cli.addOptions({option});
    // The value is given with the short name -o, yet error messages name the long form --opt.
    QCOMPARE(cli.parse({"prog", "-o", given}), CommandLineRequest::Run);

    std::optional<double> got;
    if (kind == u"duration") {
        // duration takes the hint before int bounds, while integer takes qint64 bounds before the
        // hint. The table's double min and max are narrowed at each call.
        if (const auto ms = cli.duration(option, hint, int(min), int(max)))
            got = *ms;
    } else if (kind == u"integer") {
        if (const auto n = cli.integer(option, qint64(min), qint64(max), hint))
            got = double(*n);
    } else {
        got = cli.number(option, min, max, hint);
    }
    // A value and an error never come together: a refusal sets failed() and text(), and success
    // leaves both clear.
    QCOMPARE(got.has_value(), error.isEmpty());
    QCOMPARE(cli.failed(), !error.isEmpty());
    if (got)
        QCOMPARE(*got, value);
    else
        QCOMPARE(cli.text(), error);
}

// The first thing found wrong is what the user is told.
void TestCli::firstErrorKept()
{
    CommandLine cli{QString()};
    const QCommandLineOption a(QStringLiteral("a"), QString(), QStringLiteral("N"));
    const QCommandLineOption b(QStringLiteral("b"), QString(), QStringLiteral("TIME"));
    cli.addOptions({a, b});
    // parse accepts both values; the failures come only when the typed getters read them.
    QCOMPARE(cli.parse({"prog", "-a", "x", "-b", "y"}), CommandLineRequest::Run);
    // Each of these three calls fails, but only the message of the first one stays in text().
    QVERIFY(!cli.integer(a, 0, 9));
    QVERIFY(!cli.duration(b, QStringLiteral("give a time")));
    // fail returns a value that tests false, and it does not replace the message already kept.
    QVERIFY(!cli.fail(QStringLiteral("something else")));
    // Option a has only a one-letter name, yet the message writes it with two dashes.
    QCOMPARE(cli.text(), QStringLiteral("--a x: give a whole number from 0 to 9"));

    // usageError turns the kept message into a UsageError result carrying that same text.
    const Arguments result = cli.usageError(Arguments{});
    QCOMPARE(result.action, Arguments::Action::UsageError);
    QCOMPARE(result.text, cli.text());
}

void TestCli::errorSink_data()
{
    // Each row holds the program name given to ErrorSink, the message, the line written for a
    // plain error, and the text written by usage.
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("usage");

    QTest::newRow("one line") << "blindsctl"
                              << "cannot open COM3: not found"
                              << "blindsctl: cannot open COM3: not found"
                              << "blindsctl: cannot open COM3: not found\n"
                                 "Try 'blindsctl --help'.";
    // The name goes before the message, not before each of its lines.
    QTest::newRow("lines") << "blinds-sim"
                           << "b.csv: line 2: bad address\nb.csv: line 3: no name"
                           << "blinds-sim: b.csv: line 2: bad address\nb.csv: line 3: no name"
                           << "blinds-sim: b.csv: line 2: bad address\nb.csv: line 3: no name\n"
                              "Try 'blinds-sim --help'.";
    // An empty program name falls back to the application's name, which QTest's main sets from the
    // executable, tst_cli.
    QTest::newRow("the application's name")
        << ""
        << "--queue 0: give a number from 1 to 10000"
        << "tst_cli: --queue 0: give a number from 1 to 10000"
        << "tst_cli: --queue 0: give a number from 1 to 10000\nTry 'tst_cli --help'.";
}

void TestCli::errorSink()
{
    // The sink is called once as a plain error and once through usage; the lambda collects what
    // each call writes, in order.
    QFETCH(QString, program);
    QFETCH(QString, text);
    QFETCH(QString, written);
    QFETCH(QString, usage);

    QStringList lines;
    // The lambda holds lines by reference, which works because errors lives only in this scope.
    const ErrorSink errors(program, [&](const QString &line) { lines << line; });
    errors(text);
    // usage writes the message plus a "Try '<program> --help'." line and returns ExitUsage for the
    // caller to exit with.
    QCOMPARE(errors.usage(text), int(ExitUsage));
    QCOMPARE(lines, (QStringList{written, usage}));
    // prefixed builds the same prefixed string without writing anything.
    QCOMPARE(errors.prefixed(text), written);
}

// Defines main with a QCoreApplication and no GUI. The slots defined after it are still TestCli
// members as declared above.
QTEST_GUILESS_MAIN(TestCli)
// A terminal gets the time of day; a service manager, which stamps lines
// itself, the priority it reads from the prefix.
void TestCli::logLines_data()
{
    // Terminal lines show only hh:mm:ss.zzz of the time and are the same for every message type.
    // Service-manager lines have no time but a <n> prefix: 6 for info, 4 for warning, 3 for
    // critical and 7 for debug.
    QTest::addColumn<QtMsgType>("type");
    QTest::addColumn<LogTarget>("target");
    QTest::addColumn<QString>("line");

    QTest::newRow("terminal") << QtInfoMsg << LogTarget::Terminal << "07:08:09.010 port COM1: open";
    QTest::newRow("terminal, warning")
        << QtWarningMsg << LogTarget::Terminal << "07:08:09.010 port COM1: open";
    QTest::newRow("journal, information")
        << QtInfoMsg << LogTarget::ServiceManager << "<6>port COM1: open";
    QTest::newRow("journal, warning")
        << QtWarningMsg << LogTarget::ServiceManager << "<4>port COM1: open";
    QTest::newRow("journal, error")
        << QtCriticalMsg << LogTarget::ServiceManager << "<3>port COM1: open";
    QTest::newRow("journal, debugging")
        << QtDebugMsg << LogTarget::ServiceManager << "<7>port COM1: open";
}

void TestCli::logLines()
{
    QFETCH(QtMsgType, type);
    QFETCH(LogTarget, target);
    QFETCH(QString, line);
    // A fixed time keeps the terminal line predictable: 7 h 8 min 9 s 10 ms becomes 07:08:09.010.
    const QDateTime when(QDate(2026, 12, 13), QTime(7, 8, 9, 10));
    QCOMPARE(formatLogLine(type, QStringLiteral("port COM1: open"), target, when), line);
}

// A program's error messages keep their words and lines in a terminal; a
// service manager gets each line as an error, the help hint too.
void TestCli::errorText_data()
{
    // For a terminal the text passes unchanged, newline included. For a service manager each line
    // gets its own <3> prefix, so the two-line usage text becomes two prefixed lines.
    QTest::addColumn<QString>("text");
    QTest::addColumn<LogTarget>("target");
    QTest::addColumn<QString>("written");

    const QString usage = "blinds-mqtt: --broker is required\nTry 'blinds-mqtt --help'.";
    QTest::newRow("terminal") << "blinds-mqtt: m.csv: line 2: no address" << LogTarget::Terminal
                              << "blinds-mqtt: m.csv: line 2: no address";
    QTest::newRow("terminal, usage") << usage << LogTarget::Terminal << usage;
    QTest::newRow("journal") << "blinds-mqtt: m.csv: line 2: no address"
                             << LogTarget::ServiceManager
                             << "<3>blinds-mqtt: m.csv: line 2: no address";
    QTest::newRow("journal, usage")
        << usage << LogTarget::ServiceManager
        << "<3>blinds-mqtt: --broker is required\n<3>Try 'blinds-mqtt --help'.";
}

void TestCli::errorText()
{
    // formatErrorText depends only on the text and the target; unlike formatLogLine it takes no
    // time.
    QFETCH(QString, text);
    QFETCH(LogTarget, target);
    QFETCH(QString, written);
    QCOMPARE(formatErrorText(text, target), written);
}

#include "tst_cli.moc"
