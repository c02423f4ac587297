/*
 * Parses blindsctl's command line into CtlArguments. The first positional word names either one of
 * the panel's commands or a subcommand, and the remaining words and options are checked against
 * what that action accepts. Each check returns through cli.usageError at its first problem. So a
 * returned result is either checked in full, or marked as a usage error or an answered help or
 * version request. Helper functions compare paths through links, check number and address texts
 * the way the panel's boxes accept them, and build the help text listing commands and subcommands.
 */
#include "apps/ctl/ctloptions.h"

#include "cli/commandline.h"
#include "cli/textargs.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace blinds {

namespace {

// Where a path leads once links and dots are resolved, for a file that may
// not exist yet as well: its folder's real path and its name.
QString realPath(const QString &path)
{
    // An existing file gives its canonical path. Otherwise the folder is made canonical and the
    // name added to it. If the folder is missing as well, the absolute path is only cleaned of "."
    // and "..", so "logs/../bus.log" still compares equal to "bus.log".
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    return QDir::cleanPath((folder.isEmpty() ? info.absolutePath() : folder) + QLatin1Char('/') +
                           info.fileName());
}

bool isSameFile(const QString &a, const QString &b)
{
#ifdef Q_OS_WIN
    // File names on Windows differ only by case refer to the same file, so the comparison ignores
    // case there.
    constexpr Qt::CaseSensitivity cs = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity cs = Qt::CaseSensitive;
#endif
    return realPath(a).compare(realPath(b), cs) == 0;
}

// What the panel's number boxes can hold: digits only, 0 to 255 (they take
// nothing else and clamp the rest when they lose the focus). Wrapping 300
// round to 44 here would send a frame the panel never sends.
bool isByteText(const QString &text)
{
    // "300" passes the digits test but fails at 300 > 255. "007" is taken as 7. A run of digits
    // too long for an unsigned long long leaves ok false and is refused. The empty text is
    // accepted here; empty option values are refused earlier in parseCtlArguments.
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    return text.isEmpty() || (text.toULongLong(&ok) <= 255 && ok);
}

// What the panel's address box can hold: up to six hexadecimal digits; a
// shorter one is filled up with leading zeros when it is sent.
bool isAddressText(const QString &text)
{
    // "1A2B" passes and is zero-filled when sent. "0x10" and seven digits fail.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{0,6}$"));
    return hex.match(text).hasMatch();
}

} // namespace

// Help, Version and UsageError map one to one; every other action means a run.
CommandLineRequest CtlArguments::request() const
{
    switch (action) {
    case Action::Help:
        return CommandLineRequest::Help;
    case Action::Version:
        return CommandLineRequest::Version;
    case Action::UsageError:
        return CommandLineRequest::UsageError;
    default:
        return CommandLineRequest::Run;
    }
}

// Linear search with an exact, case-sensitive match on the word; nullptr when no subcommand has
// it.
const CtlSubcommand *findSubcommand(QStringView word)
{
    for (const CtlSubcommand &subcommand : CtlSubcommands) {
        if (word == QLatin1String(subcommand.word))
            return &subcommand;
    }
    return nullptr;
}

QString subcommandsHelp()
{
    // The descriptions start in one column; the panel's command names fill
    // lines of their own up to where the descriptions would run on.
    constexpr int column = 39;
    // Worked case: a line already 55 characters long and the next name "close," (6) give 55 + 1 +
    // 6 = 62, over 60, so the name starts a new line.
    constexpr int namesWidth = 60;
    QString text = QStringLiteral("  ");
    int lineStart = 0;
    for (std::size_t i = 0; i < Commands.size(); ++i) {
        // Each name but the last gets a comma, so the list reads as one comma-separated run across
        // its lines.
        const QString name = QLatin1String(Commands[i].name) +
                             (i + 1 < Commands.size() ? QStringLiteral(",") : QString());
        if (text.size() - lineStart + 1 + name.size() > namesWidth) {
            // lineStart points just past the '\n' about to be appended, so the new line's length
            // counts its two-space indent.
            lineStart = int(text.size()) + 1;
            text += QStringLiteral("\n  ");
        } else if (i > 0) {
            text += QLatin1Char(' ');
        }
        text += name;
    }
    // This label sits after the last name, three spaces on.
    text += QStringLiteral("   the panel's commands\n");
    const QString indent(column, QLatin1Char(' '));
    for (const CtlSubcommand &subcommand : CtlSubcommands) {
        QString usage = QStringLiteral("  ") + QLatin1String(subcommand.word);
        // An empty usage string adds nothing, so no trailing space follows the word.
        if (*subcommand.usage)
            usage += QLatin1Char(' ') + QLatin1String(subcommand.usage);
        // leftJustified pads to 39 columns but does not cut, so a longer usage pushes its
        // description right. A description's own line breaks are indented by 39 spaces, keeping it
        // in its column.
        text += usage.leftJustified(column) +
                QString::fromLatin1(subcommand.about)
                    .replace(QLatin1Char('\n'), QLatin1Char('\n') + indent) +
                QLatin1Char('\n');
    }
    return text;
}

CtlArguments parseCtlArguments(const QStringList &args)
{
    CtlArguments result;
    CommandLine cli(
        QStringLiteral(
            "Sends commands to the blind controllers on an RS-485 bus and prints the replies.\n\n"
            "Commands:\n") +
        subcommandsHelp() + QStringLiteral("\n") +
        QStringLiteral(
            "The installation file is CSV with a header row: name, address (six hexadecimal\n"
            "digits), channel, and optionally count and room; UTF-8 or GBK.\n\n"
            "check and batch repeat a command whose reply is missing or fails its checksum\n"
            "(--retries, default 2) when it is safe to send twice: read-position, stop, open,\n"
            "close. angle-open, angle-close, proportional and pair go out once.\n\n"
            "Exit status: 0 reply accepted (every motor answered), 1 no reply before the\n"
            "time-out (a motor did not answer), 2 a reply with a bad checksum (a motor answered\n"
            "only with bad checksums; for scan: answers collided), 3 the port could not be\n"
            "opened or failed, 64 a usage error, 65 the installation file has errors or a file\n"
            "cannot be read or opened (nothing was sent), 74 the report, the log or stdout\n"
            "could not be written whole after the commands went out, 128 + the signal when\n"
            "interrupted (130 for Ctrl+C).\n\n"
            "Examples:\n"
            "  blindsctl --port COM3 --address 010203 open\n"
            "  blindsctl --port /dev/ttyUSB0 --json read-position\n"
            "  blindsctl --port COM3 raw 03 02 01 00 01 01\n"
            "  blindsctl --port COM3 check building.csv --report handover.csv --log bus.log\n"
            "  blindsctl --port COM3 batch building.csv close --room Kitchen"));
    QCommandLineParser &parser = cli.parser();
    // Options may follow the positional words, as in "check building.csv --report handover.csv".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("COM3, 3 or a device path such as /dev/ttyUSB0 "
                                                 "(default COM1)."),
                                  QStringLiteral("PORT"), QStringLiteral("COM1"));
    const QCommandLineOption portsDir(QStringLiteral("ports-dir"),
                                      QStringLiteral("Folder of COM<n> links (default: the "
                                                     "panel's, shown by 'blindsctl ports')."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption address({QStringLiteral("a"), QStringLiteral("address")},
                                     QStringLiteral("Controller address, up to six hexadecimal "
                                                    "digits (default 010203)."),
                                     QStringLiteral("HEX6"), QStringLiteral("010203"));
    const QCommandLineOption channel({QStringLiteral("c"), QStringLiteral("channel")},
                                     QStringLiteral("Channel, 0 to 255 (default 1)."),
                                     QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption count({QStringLiteral("n"), QStringLiteral("count")},
                                   QStringLiteral("Send count, 0 to 255 (default 1)."),
                                   QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption timeout({QStringLiteral("t"), QStringLiteral("timeout")},
                                     QStringLiteral("How long to wait for the reply, as 500ms or "
                                                    "2s (default 500ms)."),
                                     QStringLiteral("TIME"), QStringLiteral("500ms"));
    const QCommandLineOption noChecksum(QStringLiteral("no-checksum"),
                                        QStringLiteral("raw: send the bytes exactly as given."));
    const QCommandLineOption gap(
        QStringLiteral("gap"),
        QStringLiteral("monitor: quiet time that ends a byte group (default 20ms). check, "
                       "batch, scan: quiet time after each reply or time-out, before the next "
                       "frame (default 10ms)."),
        QStringLiteral("TIME"));
    const QCommandLineOption command(QStringLiteral("command"),
                                     QStringLiteral("check: the command to send (default "
                                                    "read-position)."),
                                     QStringLiteral("NAME"));
    const QCommandLineOption retries(
        QStringLiteral("retries"),
        QStringLiteral("check, batch, scan: further tries of a command "
                       "that is safe to repeat (default 2)."),
        QStringLiteral("N"));
    const QCommandLineOption only(QStringLiteral("only"),
                                  QStringLiteral("check, batch: only these motors, by name, "
                                                 "separated by commas; repeatable."),
                                  QStringLiteral("NAME,..."));
    const QCommandLineOption room(QStringLiteral("room"),
                                  QStringLiteral("check, batch: only the motors of this room."),
                                  QStringLiteral("ROOM"));
    const QCommandLineOption report(QStringLiteral("report"),
                                    QStringLiteral("check, batch: write the results as CSV to "
                                                   "this file (an installation file with the "
                                                   "results as extra columns)."),
                                    QStringLiteral("FILE.csv"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("scan: check each address of this installation "
                                                 "file."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Append every frame sent and received to this "
                                                "file, time-stamped and decoded."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Show the bytes sent and received on stderr."));
    cli.addOptions({port, portsDir, address, channel, count, timeout, noChecksum, gap, json,
                    verbose, command, retries, only, room, report, file, log});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."),
                                 QStringLiteral("COMMAND [HEX...]"));

    // Help, version and a parse error are answered there, and the result is returned as it is.
    if (const CommandLineRequest request = cli.parse(args); request != CommandLineRequest::Run)
        return cli.answered(result, request);

    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return cli.usageError(result, QStringLiteral("no command given"));
    const QString word = positional.first();
    result.commandWord = word;
    // The panel's command names are tried before the subcommands, so a word that is both runs as a
    // panel command.
    if (const auto code = commandFromName(word)) {
        result.action = CtlArguments::Action::Command;
        result.code = *code;
    } else if (const CtlSubcommand *subcommand = findSubcommand(word)) {
        result.action = subcommand->action;
    } else {
        return cli.usageError(result, QStringLiteral("unknown command '%1'").arg(word));
    }
    if (result.action == CtlArguments::Action::Raw) {
        // Every word after "raw" must be a hexadecimal byte; the count is then capped at
        // MaxRawBytes.
        const auto bytes = parseHexBytes(positional.mid(1));
        if (!bytes)
            return cli.usageError(
                result,
                QStringLiteral("raw needs bytes in hexadecimal, as in: raw 03 02 01 01 01 01"));
        if (bytes->size() > CtlArguments::MaxRawBytes)
            return cli.usageError(result, QStringLiteral("raw takes at most %1 bytes (%2 given): "
                                                         "no frame of the bus is longer")
                                              .arg(CtlArguments::MaxRawBytes)
                                              .arg(bytes->size()));
        result.raw = *bytes;
    }

    using Action = CtlArguments::Action;
    const Action action = result.action;
    const bool overFile = action == Action::Check || action == Action::Batch;
    const bool run = overFile || action == Action::Scan;
    // The words a command takes after its name.
    const qsizetype words = action == Action::Raw     ? positional.size() - 1
                            : action == Action::Check ? 1
                            : action == Action::Batch ? 2
                                                      : 0;
    if (overFile && positional.size() < 2)
        return cli.usageError(
            result, QStringLiteral("%1 needs an installation file, as in: %1 building.csv%2")
                        .arg(word, action == Action::Batch ? QStringLiteral(" close") : QString()));
    if (action == Action::Batch && positional.size() < 3)
        return cli.usageError(
            result, QStringLiteral("batch needs a command after the file, as in: batch %1 close")
                        .arg(positional.at(1)));
    if (positional.size() > words + 1)
        return cli.usageError(result, QStringLiteral("unexpected argument '%1' after %2")
                                          .arg(positional.at(words + 1), word));
    // check and batch take the file as their first word. scan takes it only from --file, which may
    // be empty for a scan of every controller.
    if (overFile)
        result.file = positional.at(1);
    if (action == Action::Scan)
        result.file = parser.value(file);

    // Gives an empty text when the option is absent or allowed here, otherwise the complaint;
    // names().last() is its long name.
    auto onlyWith = [&](const QCommandLineOption &option, bool allowed, const QString &where) {
        return !parser.isSet(option) || allowed
                   ? QString()
                   : QStringLiteral("--%1 goes with %2 only").arg(option.names().last(), where);
    };
    for (const QString &problem :
         {onlyWith(command, action == Action::Check, QStringLiteral("check")),
          onlyWith(retries, run, QStringLiteral("check, batch and scan")),
          onlyWith(only, overFile, QStringLiteral("check and batch")),
          onlyWith(room, overFile, QStringLiteral("check and batch")),
          onlyWith(report, overFile, QStringLiteral("check and batch")),
          onlyWith(file, action == Action::Scan, QStringLiteral("scan")),
          onlyWith(log, action != Action::Ports && action != Action::Monitor,
                   QStringLiteral("commands that send"))}) {
        if (!problem.isEmpty())
            return cli.usageError(result, problem);
    }
    // An empty value is most often a shell variable that was never set:
    // taken as it stands, --room "" would widen a batch to the whole
    // building and --address "" would send to 000000.
    for (const QCommandLineOption *option :
         {&address, &channel, &count, &room, &only, &report, &file, &log, &portsDir}) {
        for (const QString &value : parser.values(*option)) {
            if (value.trimmed().isEmpty())
                return cli.usageError(result,
                                      QStringLiteral("--%1 is empty: give a value or leave it out")
                                          .arg(option->names().last()));
        }
    }
    if (parser.values(room).size() > 1)
        return cli.usageError(result, QStringLiteral("--room is given more than once: a run "
                                                     "takes one room (or --only for more)"));
    // The file gives every motor its address, channel and count; a bare
    // scan goes to all, with the channel and count given.
    const bool fromFile = overFile || !result.file.isEmpty();
    for (const QCommandLineOption *option : {&address, &channel, &count}) {
        if (parser.isSet(*option) && (fromFile || (action == Action::Scan && option == &address)))
            return cli.usageError(
                result, QStringLiteral("--%1 does not go with %2: %3")
                            .arg(option->names().last(), word,
                                 fromFile ? QStringLiteral("the file gives each motor its own")
                                          : QStringLiteral("a scan goes to every controller")));
    }

    if (run) {
        // batch names its command as its third word; check uses --command or read-position.
        // --command was refused above for scan, so scan always sends read-position.
        const QString name = action == Action::Batch ? positional.at(2)
                             : parser.isSet(command) ? parser.value(command)
                                                     : QStringLiteral("read-position");
        const auto code = commandFromName(name);
        if (!code)
            return cli.usageError(result,
                                  QStringLiteral("unknown command '%1' for %2").arg(name, word));
        // Runs send to one motor after another, so a broadcast command is refused here and pointed
        // to scan.
        if (isBroadcast(*code))
            return cli.usageError(
                result, QStringLiteral("%1 goes to every controller at once, not to one motor "
                                       "after another: use 'blindsctl scan'")
                            .arg(name));
        result.code = *code;
        // From here on commandWord is the command sent, such as "close", not "batch".
        result.commandWord = name;
        if (parser.isSet(retries)) {
            // cli.integer is given the range 0 to 100. When it fails, usageError is called with no
            // text of its own.
            const auto tries = cli.integer(retries, 0, 100);
            if (!tries)
                return cli.usageError(result);
            result.retries = int(*tries);
            // --retries 0 is accepted with any command; only a positive count is refused for a
            // command that is not repeatable.
            if (result.retries > 0 && !isRepeatable(*code))
                return cli.usageError(
                    result, QStringLiteral("--retries: %1 is never sent twice, since a second "
                                           "one that is heard is carried out again")
                                .arg(name));
        }
        // Each --only value is kept whole, commas included; nothing here splits it into names.
        for (const QString &names : parser.values(only))
            result.only << names;
        result.room = parser.value(room).trimmed();
        result.reportPath = parser.value(report);
    }
    result.logPath = parser.value(log);
    // One file for two of them would have the report replace the log, the
    // log run into the installation file, or the report of a part of the
    // building replace the file of all of it.
    const QList<std::pair<QString, QString>> files{
        {QStringLiteral("the installation file"), result.file},
        {QStringLiteral("--report"), result.reportPath},
        {QStringLiteral("--log"), result.logPath}};
    for (qsizetype i = 0; i < files.size(); ++i) {
        for (qsizetype j = i + 1; j < files.size(); ++j) {
            if (!files[i].second.isEmpty() && !files[j].second.isEmpty() &&
                isSameFile(files[i].second, files[j].second))
                return cli.usageError(result,
                                      QStringLiteral("%1 and %2 are the same file (%3)")
                                          .arg(files[i].first, files[j].first, files[j].second));
        }
    }
    // Only raw takes --no-checksum; by default a checksum is appended to the raw bytes.
    if (parser.isSet(noChecksum) && result.action != CtlArguments::Action::Raw)
        return cli.usageError(result, QStringLiteral("--no-checksum goes with raw only"));
    result.appendChecksum = !parser.isSet(noChecksum);

    result.port = parser.value(port);
    QString why;
    // A port text becomes either a COM number or a device path; why carries the reason when it is
    // neither.
    const auto portArgument = parsePortArgument(result.port, &why);
    if (!portArgument)
        return cli.usageError(result, QStringLiteral("--port %1: %2").arg(result.port, why));
    result.portNumber = portArgument->number;
    result.device = portArgument->device;
    result.portsDirectory = parser.value(portsDir);
    // A folder that is not there would leave COM3 to mean whatever the
    // default folder or the system's numbering makes of it.
    if (!result.portsDirectory.isEmpty() && !QFileInfo(result.portsDirectory).isDir())
        return cli.usageError(
            result, QStringLiteral("--ports-dir %1: no such folder").arg(result.portsDirectory));

    result.address = parser.value(address);
    // The address is checked for every action, including ones that do not send, because the
    // default 010203 is always present.
    if (!isAddressText(result.address))
        return cli.usageError(
            result, QStringLiteral("--address %1: give up to six hexadecimal digits, as in 010203")
                        .arg(result.address));
    result.channel = parser.value(channel);
    if (!isByteText(result.channel))
        return cli.usageError(
            result,
            QStringLiteral("--channel %1: give a whole number from 0 to 255").arg(result.channel));
    result.count = parser.value(count);
    if (!isByteText(result.count))
        return cli.usageError(
            result,
            QStringLiteral("--count %1: give a whole number from 0 to 255").arg(result.count));

    // The timeout is always parsed; its default is 500ms.
    const auto timeoutMs = cli.duration(timeout, QStringLiteral("give a time such as 500ms or 2s"));
    if (!timeoutMs)
        return cli.usageError(result);
    result.timeoutMs = *timeoutMs;
    // Without --gap, check, batch and scan get RunGapMs and every other action MonitorGapMs; a
    // given --gap replaces either one.
    result.gapMs = run ? CtlArguments::RunGapMs : CtlArguments::MonitorGapMs;
    if (parser.isSet(gap)) {
        const auto gapMs = cli.duration(gap, QStringLiteral("give a time such as 20ms"));
        if (!gapMs)
            return cli.usageError(result);
        result.gapMs = *gapMs;
    }
    result.json = parser.isSet(json);
    result.verbose = parser.isSet(verbose);
    return result;
}

} // namespace blinds
