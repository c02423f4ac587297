/*
 * Turns the command line into SimArguments. It declares the options on a CommandLine and lets that
 * object answer help, version and parse requests. It then checks each option in turn into
 * result.config, returning at the first bad value through cli.usageError, which fills in result.
 * Controllers come from the rows of --file, then the --controller addresses are appended; with
 * neither, the controllers SimConfig starts with are kept. The fault seed comes from --seed or,
 * without it, from std::random_device.
 */
#include "apps/sim/simoptions.h"

#include "cli/commandline.h"
#include "cli/textargs.h"
#include "protocol/wireformat.h"
#include "simulator/simfile.h"

#include <limits>
#include <random>

namespace blinds {

SimArguments parseSimArguments(const QStringList &args)
{
    SimArguments result;
    CommandLine cli(QStringLiteral(
        "A simulated RS-485 bus of blind controllers on a pseudo-terminal.\n"
        "Prints the terminal's device path on the first line of its output, then\n"
        "answers command frames as the controllers would, until interrupted.\n\n"
        "Faults (--fault, repeatable): no-reply, bad-checksum, drop-byte, extra-byte,\n"
        "noise, delay=MS; each strikes every reply unless followed by ,every=N or ,p=P\n"
        "(for example --fault drop-byte,every=3 or --fault delay=800ms,p=0.5);\n"
        "every=N strikes the Nth, 2Nth, ... reply, and with first=K the Kth and every\n"
        "Nth after it.\n\n"
        "A building: --file takes an installation file (CSV: name, address, channel,\n"
        "...) and makes a controller of every row. Two rows at one address are two\n"
        "controllers there, whose replies collide. Optional columns: sim-position, where\n"
        "that blind starts, and sim-fault, faults on that controller's replies alone\n"
        "(several separated by spaces; no-reply for a controller that is not there)."));
    const QCommandLineOption controller(
        QStringLiteral("controller"),
        QStringLiteral("A controller with this address, six hexadecimal digits; repeatable "
                       "(default 010203)."),
        QStringLiteral("HEX6"));
    const QCommandLineOption file(QStringLiteral("file"),
                                  QStringLiteral("A controller for every motor of this "
                                                 "installation file; with --controller, both."),
                                  QStringLiteral("FILE"));
    const QCommandLineOption link(QStringLiteral("link"),
                                  QStringLiteral("Make a symbolic link to the terminal here, "
                                                 "such as COM1 in the panel's ports/ folder "
                                                 "('blindsctl ports' names it); removed at exit."),
                                  QStringLiteral("PATH"));
    const QCommandLineOption travel(QStringLiteral("travel-seconds"),
                                    QStringLiteral("Time of a full run from closed to open "
                                                   "(default 10; 0 moves at once)."),
                                    QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption position(QStringLiteral("position"),
                                      QStringLiteral("Starting position, 0 (closed) to 100 (open); "
                                                     "default 0."),
                                      QStringLiteral("N"), QStringLiteral("0"));
    const QCommandLineOption collisions(QStringLiteral("collisions"),
                                        QStringLiteral("What two replies at once make: garble "
                                                       "(default) or first."),
                                        QStringLiteral("MODE"), QStringLiteral("garble"));
    const QCommandLineOption noPacing(QStringLiteral("no-pacing"),
                                      QStringLiteral("Send at once instead of at 9600 baud."));
    const QCommandLineOption gap(QStringLiteral("gap"),
                                 QStringLiteral("Quiet time after which a partial frame is given "
                                                "up (default 50ms)."),
                                 QStringLiteral("TIME"), QStringLiteral("50ms"));
    const QCommandLineOption fault(QStringLiteral("fault"),
                                   QStringLiteral("Inject a fault into the replies; repeatable."),
                                   QStringLiteral("FAULT"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed for the random choices of the faults."),
                                  QStringLiteral("N"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Print every frame in and out, with a time stamp, "
                                                "decoded."));
    cli.addOptions(
        {controller, file, link, travel, position, collisions, noPacing, gap, fault, seed, log});

    // Any request other than Run (help, version or a parse error) is written into result by
    // answered and returned at once.
    if (const CommandLineRequest request = cli.parse(args); request != CommandLineRequest::Run)
        return cli.answered(result, request);
    const QCommandLineParser &parser = cli.parser();
    // No positional arguments are accepted; only the first extra one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return cli.usageError(
            result,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    SimConfig &c = result.config;
    // The controllers the config starts with are dropped only when the user named some of their
    // own, so --file and --controller replace them rather than add to them.
    if (parser.isSet(controller) || parser.isSet(file))
        c.controllers.clear();
    if (parser.isSet(file)) {
        const QString path = parser.value(file);
        const SimBuilding building = loadSimBuilding(path);
        if (!building.errors.isEmpty()) {
            QStringList lines;
            for (const InstallationError &error : building.errors)
                lines << (error.line > 0 ? QStringLiteral("%1: %2").arg(path, error.toString())
                                         : error.toString());
            return cli.usageError(result, lines.join(QLatin1Char('\n')));
        }
        // The file's controllers come first; any --controller addresses are appended after them,
        // so both can be used in one run.
        c.controllers = building.controllers;
    }
    for (const QString &text : parser.values(controller)) {
        const auto address = parseAddress(text);
        if (!address)
            return cli.usageError(
                result, QStringLiteral("--controller %1: give six hexadecimal digits, as in 010203")
                            .arg(text));
        // A controller from --controller has only an address; its other fields stay empty, so it
        // has no position and no faults of its own.
        c.controllers << SimController{*address, {}, {}, {}};
    }
    c.link = parser.value(link);
    // Accepts 0 to 3600 seconds; the help text says 0 makes a blind move at once.
    const auto travelSeconds =
        cli.number(travel, 0, 3600, QStringLiteral("give a number of seconds from 0 to 3600"));
    if (!travelSeconds)
        return cli.usageError(result);
    c.travelSeconds = *travelSeconds;
    const auto startPosition =
        cli.integer(position, 0, 100, QStringLiteral("give a number from 0 to 100"));
    if (!startPosition)
        return cli.usageError(result);
    // The range 0 to 100 checked above makes the cast to int lossless.
    c.position = int(*startPosition);
    const QString mode = parser.value(collisions);
    // Only the exact words garble and first are accepted, with case taken into account; anything
    // else is a usage error.
    if (mode == QLatin1String("garble"))
        c.collisions = Collisions::Garble;
    else if (mode == QLatin1String("first"))
        c.collisions = Collisions::First;
    else
        return cli.usageError(result,
                              QStringLiteral("--collisions %1: use garble or first").arg(mode));
    // Pacing at 9600 baud is on unless --no-pacing is given.
    c.pacing = !parser.isSet(noPacing);
    // Falls back to the option's default of "50ms" when --gap is not given.
    const auto gapMs = cli.duration(gap, QStringLiteral("give a time such as 50ms"));
    if (!gapMs)
        return cli.usageError(result);
    c.gapMs = *gapMs;
    // Faults are kept in the order given. The first one that parseFault rejects stops the parse,
    // with its reason after the text.
    for (const QString &text : parser.values(fault)) {
        QString why;
        const auto parsed = parseFault(text, &why);
        if (!parsed)
            return cli.usageError(result, QStringLiteral("--fault %1: %2").arg(text, why));
        c.faults << *parsed;
    }
    if (parser.isSet(seed)) {
        // Bounded by the largest unsigned value, so the cast below keeps every accepted number.
        const auto given = cli.integer(seed, 0, std::numeric_limits<unsigned>::max(),
                                       QStringLiteral("give a whole number"));
        if (!given)
            return cli.usageError(result);
        c.seed = unsigned(*given);
    } else {
        // Without --seed each run draws a different seed, and the faults' random choices differ
        // from run to run.
        c.seed = std::random_device{}();
    }
    c.log = parser.isSet(log);
    return result;
}

} // namespace blinds
