/*
 * Runs the RS-485 to MQTT bridge. It parses the command line, loads the installation file and any
 * password file, checks each motor's cover settings, then starts the bridge and runs the event
 * loop. A request other than Run is answered before anything is loaded. After that, each failure
 * is written to the error sink and returns ExitFailure. Termination signals call the bridge's
 * shutdown, and its stopped signal ends the loop with ExitSuccess.
 */
#include "apps/mqtt/mqttoptions.h"
#include "bridge/bridge.h"
#include "bridge/logcategories.h"
#include "cli/commandline.h"
#include "cli/logging.h"
#include "cli/textargs.h"
#include "installation/installation.h"
#include "process/terminationsignals.h"

#include <QCoreApplication>

#include <cstdio>

using namespace blinds;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("blinds-mqtt"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLINDS_VERSION));

    installLogFormat();

    MqttArguments args = parseMqttArguments(QCoreApplication::arguments());
    const ErrorSink errors({}, writeErrorText);
    if (args.action != CommandLineRequest::Run)
        return answer(args.action, args.text, errors);

    // From here on a service manager's SIGTERM ends the bridge as a stop
    // does, even while a large installation is still being read: the
    // signal waits in the pipe until the bridge runs.
    TerminationSignals terminations;

    // Each error line of the installation is prefixed with the file's name, as in "motors.csv:
    // <line>".
    const InstallationResult installation = loadInstallation(args.installationFile);
    if (!installation.ok()) {
        for (const QString &line : installation.errorLines())
            errors(QStringLiteral("%1: %2").arg(args.installationFile, line));
        return ExitFailure;
    }
    if (!args.passwordFile.isEmpty()) {
        QString error;
        const auto password = readPasswordFile(args.passwordFile, &error);
        if (!password) {
            errors(error);
            return ExitFailure;
        }
        // The parser leaves the password out of the settings, so it is filled in here and only
        // when a password file was given.
        args.settings.mqtt.password = *password;
    }

    const QList<Motor> motors = installation.motors();
    bool usable = true;
    // Every motor is checked before giving up, so each bad row is reported in one run rather than
    // only the first.
    for (const Motor &motor : motors) {
        QString why;
        if (!coverSettings(motor, args.settings.cover, &why)) {
            errors(QStringLiteral("%1: line %2: %3")
                       .arg(args.installationFile)
                       .arg(motor.line)
                       .arg(why));
            usable = false;
        }
    }
    if (!usable)
        return ExitFailure;
    args.settings.names.softwareVersion = QCoreApplication::applicationVersion();

    Bridge bridge(args.settings, motors);
    // Queued, so exit runs from the event loop, after exec has begun and after the code that
    // emitted stopped has returned.
    QObject::connect(
        &bridge, &Bridge::stopped, &app, [] { QCoreApplication::exit(ExitSuccess); },
        Qt::QueuedConnection);

    // The bridge is the context object, so this lambda is dropped if the bridge is destroyed
    // first; shutdown leads to stopped, which ends the loop above.
    QObject::connect(&terminations, &TerminationSignals::received, &bridge, [&bridge](int number) {
        qCInfo(logBridge).noquote() << QStringLiteral("signal %1").arg(number);
        bridge.shutdown();
    });

    QString error;
    // A bridge that cannot start ends the program before the event loop runs, with the reason in
    // error.
    if (!bridge.start(&error)) {
        errors(error);
        return ExitFailure;
    }
    return app.exec();
}
