/*
 * Turns blindsctl's command line into a CtlArguments record. QCommandLineParser reads the options,
 * the first positional word picks the action, and each option text is then checked against the
 * panel's own limits before it is stored. The first problem found ends parsing with a UsageError
 * that carries a message. Help and version end parsing early, without the other checks.
 */
#include "ctloptions.h"

#include "textargs.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace blinds {

namespace {

// What the panel's number boxes can hold: digits only, 0 to 255 (they take
// nothing else and clamp the rest when they lose the focus). Wrapping 300
// round to 44 here would send a frame the panel never sends.
bool isByteText(const QString &text)
{
    // Only digits pass, so signs, spaces and "0x" forms are refused before any number is read.
    static const QRegularExpression digits(QStringLiteral("^[0-9]*$"));
    if (!digits.match(text).hasMatch())
        return false;
    bool ok = false;
    // Empty text is accepted, as the panel's box can be empty; a value too long for unsigned long
    // long sets ok to false and is refused instead of wrapping.
    return text.isEmpty() || (text.toULongLong(&ok) <= 255 && ok);
}

// What the panel's address box can hold: up to six hexadecimal digits; a
// shorter one is filled up with leading zeros when it is sent.
bool isAddressText(const QString &text)
{
    // Empty text matches too; "0102030", with seven digits, does not.
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{0,6}$"));
    return hex.match(text).hasMatch();
}

} // namespace

// Checks run in the order written and the first failure returns, so a bad --port hides a bad
// --address given with it.
CtlArguments parseCtlArguments(const QStringList &args)
{
    CtlArguments result;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends one command to the blind controllers on an RS-485 bus and prints the reply.\n\n"
        "Commands:\n"
        "  open, stop, close, angle-open, angle-close, proportional,\n"
        "  read-position, read-address, pair   the panel's commands\n"
        "  raw HEX...                           these bytes (checksum appended)\n"
        "  ports                                list the serial ports and their COM numbers\n"
        "  monitor                              print every byte group on the bus until ^C\n\n"
        "Exit status: 0 reply accepted, 1 no reply before the time-out, 2 a reply with a\n"
        "bad checksum, 3 the port could not be opened, 64 a usage error.\n\n"
        "Examples:\n"
        "  blindsctl --port COM3 --address 010203 open\n"
        "  blindsctl --port /dev/ttyUSB0 --json read-position\n"
        "  blindsctl --port COM3 raw 03 02 01 00 01 01"));
    // Options after the command word, as in "open --port COM3", are still read as options.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version."));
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
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 QStringLiteral("monitor: quiet time that ends a byte group "
                                                "(default 20ms)."),
                                 QStringLiteral("TIME"), QStringLiteral("20ms"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print JSON."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Show the bytes sent and received on stderr."));
    parser.addOptions({help, version, port, portsDir, address, channel, count, timeout, noChecksum,
                       gap, json, verbose});
    parser.addPositionalArgument(QStringLiteral("command"), QStringLiteral("What to do."),
                                 QStringLiteral("COMMAND [HEX...]"));

    // Marks the result a usage error with its reason and returns a copy, so each check can end
    // parsing in one statement.
    auto fail = [&](const QString &why) {
        result.action = CtlArguments::Action::UsageError;
        result.text = why;
        return result;
    };
    // Unknown options and options missing their value fail here with the parser's own text.
    if (!parser.parse(args))
        return fail(parser.errorText());
    // Help and version are answered before a command is required, so "blindsctl --help" alone
    // works.
    if (parser.isSet(help)) {
        result.action = CtlArguments::Action::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = CtlArguments::Action::Version;
        return result;
    }

    // The first positional word is the command; commandWord keeps it as typed for later messages.
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return fail(QStringLiteral("no command given"));
    const QString word = positional.first();
    result.commandWord = word;
    bool known = false;
    // Names that commandFromName accepts are tried before the fixed words raw, ports and monitor.
    if (const auto code = commandFromName(word)) {
        result.action = CtlArguments::Action::Command;
        result.code = *code;
        known = true;
    } else if (word == QLatin1String("raw")) {
        // The words after raw are the bytes: "raw 03 02 01" and "raw 030201" both give three
        // bytes.
        const auto bytes = parseHexBytes(positional.mid(1));
        if (!bytes)
            return fail(
                QStringLiteral("raw needs bytes in hexadecimal, as in: raw 03 02 01 01 01 01"));
        result.action = CtlArguments::Action::Raw;
        result.raw = *bytes;
        known = true;
    } else if (word == QLatin1String("ports")) {
        result.action = CtlArguments::Action::Ports;
        known = true;
    } else if (word == QLatin1String("monitor")) {
        result.action = CtlArguments::Action::Monitor;
        known = true;
    }
    if (!known)
        return fail(QStringLiteral("unknown command '%1'").arg(word));
    // Only raw takes further words; "open now" is refused.
    if (result.action != CtlArguments::Action::Raw && positional.size() > 1)
        return fail(
            QStringLiteral("unexpected argument '%1' after %2").arg(positional.at(1), word));
    // --no-checksum with any other action is an error rather than being ignored.
    if (parser.isSet(noChecksum) && result.action != CtlArguments::Action::Raw)
        return fail(QStringLiteral("--no-checksum goes with raw only"));
    // Stays true for every action except raw with --no-checksum.
    result.appendChecksum = !parser.isSet(noChecksum);

    result.port = parser.value(port);
    // Accepts "COM3", "com3" and "3". "COM0" matches but is refused below. "COM1234" matches
    // nothing and, having no slash, is refused as well.
    static const QRegularExpression com(QStringLiteral("^(?:COM)?([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (const auto match = com.match(result.port); match.hasMatch()) {
        result.portNumber = match.captured(1).toInt();
        if (result.portNumber < 1)
            return fail(QStringLiteral("--port %1: COM numbers start at 1").arg(result.port));
    } else if (result.port.contains(QLatin1Char('/'))) {
        result.device = result.port;
    } else {
        return fail(QStringLiteral("--port %1: give COM<n> or a device path such as /dev/ttyUSB0")
                        .arg(result.port));
    }
    // Left empty when the option is absent.
    result.portsDirectory = parser.value(portsDir);

    result.address = parser.value(address);
    // The text is stored as typed; an empty one passes.
    if (!isAddressText(result.address))
        return fail(QStringLiteral("--address %1: give up to six hexadecimal digits, as in 010203")
                        .arg(result.address));
    // Channel and count share the rule of the panel's number boxes: "300" is refused, not wrapped
    // to 44.
    result.channel = parser.value(channel);
    if (!isByteText(result.channel))
        return fail(
            QStringLiteral("--channel %1: give a whole number from 0 to 255").arg(result.channel));
    result.count = parser.value(count);
    if (!isByteText(result.count))
        return fail(
            QStringLiteral("--count %1: give a whole number from 0 to 255").arg(result.count));

    // "2s" gives 2000; "0ms" and "0.4ms" round to 0 and are refused like unreadable text.
    const auto timeoutMs = parseDuration(parser.value(timeout));
    if (!timeoutMs || *timeoutMs < 1)
        return fail(QStringLiteral("--timeout %1: give a time such as 500ms or 2s")
                        .arg(parser.value(timeout)));
    result.timeoutMs = *timeoutMs;
    // Same rules as the time-out, so "20ms" gives 20.
    const auto gapMs = parseDuration(parser.value(gap));
    if (!gapMs || *gapMs < 1)
        return fail(QStringLiteral("--gap %1: give a time such as 20ms").arg(parser.value(gap)));
    result.gapMs = *gapMs;
    result.json = parser.isSet(json);
    result.verbose = parser.isSet(verbose);
    return result;
}

} // namespace blinds
