/*
 * Turns a program's arguments into a request and typed option values, and writes errors with the
 * program's name before them. CommandLine wraps a QCommandLineParser that holds -h/--help and
 * --version. Its parse() picks Run, Help, Version or UsageError, and the typed readers keep a bad
 * value as the usage error through fail(). answer() then prints the help or the version on stdout,
 * or passes the error to an ErrorSink, and returns the exit status. Only the first failure is
 * kept.
 */
#include "cli/commandline.h"

#include "cli/textargs.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>

namespace blinds {

ErrorSink::ErrorSink(QString program, Writer write)
    : m_program(program.isEmpty() ? QCoreApplication::applicationName() : std::move(program)),
      m_write(std::move(write))
{
    // With no writer given, each message goes to stderr as one line.
    if (!m_write)
        m_write = [](const QString &text) { printLine(stderr, text); };
}

QString ErrorSink::prefixed(const QString &text) const
{
    return m_program + QStringLiteral(": ") + text;
}

void ErrorSink::operator()(const QString &text) const
{
    m_write(prefixed(text));
}

int ErrorSink::usage(const QString &why) const
{
    // The hint ends with the program's name, as in "Try 'blindsctl --help'.", and the status is
    // always ExitUsage.
    m_write(prefixed(why) + QStringLiteral("\nTry '%1 --help'.").arg(m_program));
    return ExitUsage;
}

int answer(CommandLineRequest request, const QString &text, const ErrorSink &errors)
{
    switch (request) {
    case CommandLineRequest::Help:
        writeText(stdout, text);
        return ExitSuccess;
    case CommandLineRequest::Version:
        printLine(stdout, QCoreApplication::applicationName() + QLatin1Char(' ') +
                              QCoreApplication::applicationVersion());
        return ExitSuccess;
    case CommandLineRequest::UsageError:
        return errors.usage(text);
    // Run is the program's own work, so nothing is printed here.
    case CommandLineRequest::Run:
        break;
    }
    return ExitSuccess;
}

// Not QCommandLineParser::addHelpOption() and addVersionOption(): they
// would take -v, which is blindsctl's --verbose, add -? and --help-all,
// and change the help that users know.
CommandLine::CommandLine(const QString &description)
    : m_help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")),
      m_version(QStringLiteral("version"), QStringLiteral("Show the version."))
{
    m_parser.setApplicationDescription(description);
    m_parser.addOptions({m_help, m_version});
}

void CommandLine::addOptions(const QList<QCommandLineOption> &options)
{
    m_parser.addOptions(options);
}

CommandLineRequest CommandLine::parse(const QStringList &args)
{
    // A parse failure keeps the parser's error text unless fail() kept a reason earlier, and
    // text() then holds that reason.
    if (!m_parser.parse(args)) {
        fail(m_parser.errorText());
        return CommandLineRequest::UsageError;
    }
    // Help is checked before version, so "-h --version" shows the help.
    if (m_parser.isSet(m_help)) {
        m_text = m_parser.helpText();
        return CommandLineRequest::Help;
    }
    if (m_parser.isSet(m_version))
        return CommandLineRequest::Version;
    return CommandLineRequest::Run;
}

bool CommandLine::fail(const QString &why)
{
    // Later reasons are dropped, so text() keeps the first error found.
    if (!m_failed) {
        m_failed = true;
        m_text = why;
    }
    return false;
}

std::nullopt_t CommandLine::badValue(const QCommandLineOption &option, const QString &hint)
{
    // The option's last name is used, so an option named {"t", "timeout"} given "x" reads
    // "--timeout x: hint".
    fail(QStringLiteral("--%1 %2: %3")
             .arg(option.names().constLast(), m_parser.value(option), hint));
    return std::nullopt;
}

std::optional<int> CommandLine::duration(const QCommandLineOption &option, const QString &hint,
                                         int minMs, int maxMs)
{
    const auto ms = parseDuration(m_parser.value(option));
    // A value that does not parse, or lies outside minMs to maxMs inclusive, becomes the usage
    // error. By default that range is 1 ms to one day.
    if (!ms || *ms < minMs || *ms > maxMs)
        return badValue(option, hint);
    return ms;
}

std::optional<qint64> CommandLine::integer(const QCommandLineOption &option, qint64 min, qint64 max,
                                           const QString &hint)
{
    bool ok = false;
    const qint64 value = m_parser.value(option).toLongLong(&ok);
    // toLongLong rejects fractions, empty text and overflow, so "1.5" and "" both fail here.
    if (!ok || value < min || value > max)
        return badValue(option,
                        hint.isEmpty()
                            ? QStringLiteral("give a whole number from %1 to %2").arg(min).arg(max)
                            : hint);
    return value;
}

std::optional<double> CommandLine::number(const QCommandLineOption &option, double min, double max,
                                          const QString &hint)
{
    bool ok = false;
    const double value = m_parser.value(option).toDouble(&ok);
    // "nan" reads as a number, and no comparison with it is ever false.
    if (!ok || !std::isfinite(value) || value < min || value > max)
        return badValue(option, hint);
    return value;
}

} // namespace blinds
