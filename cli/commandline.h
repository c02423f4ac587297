#pragma once

#include "cli/exitcode.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The command line as every program reads it: -h/--help and --version,
// usage errors, and the typed values of options.
namespace blinds {

// What the arguments ask of a program before its own work.
enum class CommandLineRequest
{
    Run,
    Help,
    Version,
    UsageError
};

// Error messages on stderr, the program's name before them
// ("blindsctl: cannot open COM3: ..."), through the console writer unless
// another writer is given (one that clears a progress line first, say).
class ErrorSink
{
public:
    using Writer = std::function<void(const QString &)>;

    // An empty program is the application's name.
    explicit ErrorSink(QString program = {}, Writer write = {});

    const QString &program() const { return m_program; }
    // The text with the program's name before its first line.
    QString prefixed(const QString &text) const;
    void operator()(const QString &text) const;
    // The error, and where to find help; ExitUsage.
    int usage(const QString &why) const;

private:
    QString m_program;
    Writer m_write;
};

// Answers what is asked before the program's own work: the help text, or
// the name and version on stdout, or a usage error on errors. The exit
// status; not for CommandLineRequest::Run.
int answer(CommandLineRequest request, const QString &text, const ErrorSink &errors);

// A QCommandLineParser with the options every program has, and the first
// usage error found.
class CommandLine
{
public:
    explicit CommandLine(const QString &description);

    QCommandLineParser &parser() { return m_parser; }
    void addOptions(const QList<QCommandLineOption> &options);

    // Help: text() is the help; UsageError: what is wrong.
    CommandLineRequest parse(const QStringList &args);
    const QString &text() const { return m_text; }

    // Keeps why, when it is the first; false, for `return cli.fail(...)`.
    bool fail(const QString &why);
    bool failed() const { return m_failed; }

    // The arguments of a program (a struct whose action may be Help,
    // Version or UsageError, with its text) as the request says.
    template <class Arguments>
    Arguments answered(Arguments result, CommandLineRequest request) const
    {
        using Action = typename Arguments::Action;
        result.action = request == CommandLineRequest::Help      ? Action::Help
                        : request == CommandLineRequest::Version ? Action::Version
                                                                 : Action::UsageError;
        result.text = m_text;
        return result;
    }
    // The arguments as a usage error: why, or the error a typed value kept.
    template <class Arguments> Arguments usageError(Arguments result, const QString &why = {})
    {
        if (!why.isEmpty())
            fail(why);
        return answered(std::move(result), CommandLineRequest::UsageError);
    }

    // The option's value as a time ("500ms", "2s", "1.5s", milliseconds
    // alone) from minMs to maxMs, or nothing with "--NAME VALUE: hint" kept
    // as the usage error.
    std::optional<int> duration(const QCommandLineOption &option, const QString &hint,
                                int minMs = 1, int maxMs = MaxDurationMs);
    // A whole number from min to max; the hint is "give a whole number from
    // MIN to MAX" unless one is given.
    std::optional<qint64> integer(const QCommandLineOption &option, qint64 min, qint64 max,
                                  const QString &hint = {});
    // A number, fractions allowed, from min to max.
    std::optional<double> number(const QCommandLineOption &option, double min, double max,
                                 const QString &hint);

    static constexpr int MaxDurationMs = 24 * 3600 * 1000;

private:
    std::nullopt_t badValue(const QCommandLineOption &option, const QString &hint);

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QString m_text;
    bool m_failed = false;
};

} // namespace blinds
