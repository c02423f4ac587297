/*
 * Runs the simulated bus as a process. It parses the arguments, opens a pseudo-terminal and
 * optionally links it, then joins the line's received bytes to the BusSimulator and the
 * simulator's transmit signal back to the line. It prints the device name first, runs the event
 * loop until a termination signal quits it, and removes the link on the way out.
 */
#include "apps/sim/simoptions.h"
#include "cli/commandline.h"
#include "cli/textargs.h"
#include "process/terminationsignals.h"
#include "protocol/wireformat.h"
#include "simulator/bussimulator.h"
#include "simulator/ptyline.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

using namespace blinds;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("blinds-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLINDS_VERSION));

    const SimArguments args = parseSimArguments(QCoreApplication::arguments());
    const ErrorSink errors;
    // Help, version and argument errors are answered and end the program before any
    // pseudo-terminal is opened.
    if (args.action != CommandLineRequest::Run)
        return answer(args.action, args.text, errors);

    // A script that reads the device from the first line and closes the
    // pipe (`blinds-sim | head -1`) must not end the bus it wanted; the log
    // lines after that go nowhere.
    std::signal(SIGPIPE, SIG_IGN);

    // Quitting the loop, rather than ending the process, lets app.exec() return so the link is
    // removed below.
    TerminationSignals watcher;
    QObject::connect(&watcher, &TerminationSignals::received, &app,
                     [](int) { QCoreApplication::quit(); });

    PtyLine line;
    QString error;
    if (!line.open(&error)) {
        errors(error);
        return ExitFailure;
    }
    // The link is made only when --link was given; failing to make it ends the run before any bus
    // exists.
    if (!args.config.link.isEmpty() && !line.makeLink(args.config.link, &error)) {
        errors(error);
        return ExitFailure;
    }
    // A folder made for the link is only reported through the error sink; the run goes on.
    if (!line.createdFolder().isEmpty())
        errors(QStringLiteral("made the folder %1 for the link").arg(line.createdFolder()));

    BusSimulator bus(args.config);
    QObject::connect(&line, &PtyLine::received, &bus, &BusSimulator::receive);
    QObject::connect(&bus, &BusSimulator::transmit, &line, &PtyLine::write);
    QObject::connect(&bus, &BusSimulator::logLine, &app,
                     [](const QString &text) { printLine(stdout, text); });

    // The first line is the device, for scripts that start us and wait for it.
    printLine(stdout, line.slaveName());
    // The header with the controllers, the pacing and the seed is printed only with --log, so such
    // a run can be repeated with --seed.
    if (args.config.log) {
        QStringList addresses;
        for (const SimController &controller : args.config.controllers)
            addresses << addressToText(controller.address);
        printLine(stdout, QStringLiteral("%1 controllers %2 on %3%4, %5, seed %6")
                              .arg(timeOfDay(), addresses.join(QLatin1Char(' ')), line.slaveName(),
                                   args.config.link.isEmpty()
                                       ? QString()
                                       : QStringLiteral(" (linked as %1)").arg(args.config.link),
                                   args.config.pacing ? QStringLiteral("9600 baud")
                                                      : QStringLiteral("no pacing"))
                              .arg(args.config.seed));
    }

    const int status = app.exec();
    // Runs after every normal end of the loop, including the quit from a termination signal.
    line.removeLink();
    return status;
}
