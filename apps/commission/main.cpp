/*
 * Starts the commissioning window as a Qt GUI program. On a Unix session with no display it stops
 * at once with a message. Otherwise it sets the application's identity and parses --port and an
 * optional FILE. It then opens that file, or the one stored under "lastFile", and shows the
 * window. When TerminationSignals emits received, the window is closed through close(), the same
 * path a user's close takes, instead of the process simply ending.
 */
#include "commission/commissionwindow.h"
#include "process/terminationsignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // With neither DISPLAY nor WAYLAND_DISPLAY set, QApplication's constructor would fail with a
    // less helpful message. A set QT_QPA_PLATFORM means a platform was chosen explicitly, so the
    // check is skipped then.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fputs("blinds-commission: cannot start: no display (DISPLAY is not set); start it "
                   "from a desktop session\n",
                   stderr);
        return EXIT_FAILURE;
    }
#endif
    QApplication app(argc, argv);
    // The organization and application names must be set before the default-constructed QSettings
    // further down, which uses them to find where "lastFile" is stored.
    QCoreApplication::setOrganizationName(QStringLiteral("blinds-panel"));
    QCoreApplication::setApplicationName(QStringLiteral("blinds-commission"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLINDS_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(BLINDS_COMMISSION_ID));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The commissioning window: a building's installation file, its checks, "
                       "scans and commands, and the handover report."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption port({QStringLiteral("p"), QStringLiteral("port")},
                                  QStringLiteral("The port: COM3, a device path, tcp://HOST:PORT "
                                                 "or rfc2217://HOST:PORT."),
                                  QStringLiteral("PORT"));
    parser.addOption(port);
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The installation file to open (by default the "
                                                "one opened last)."));
    // process() ends the program itself for --help, --version or an option it does not know, so
    // nothing below runs in those cases.
    parser.process(app);

    blinds::CommissionWindow window;
    if (parser.isSet(port))
        window.setPortText(parser.value(port));
    const QStringList files = parser.positionalArguments();
    // A FILE on the command line wins, and any words after the first are ignored. Without one, the
    // stored lastFile is used; if nothing was ever stored the text is empty and no file is opened.
    const QString file =
        files.isEmpty() ? QSettings().value(QStringLiteral("lastFile")).toString() : files.first();
    if (!file.isEmpty())
        window.openFile(file);
    window.show();

    // Created after the window is shown and kept on main's stack, so it watches for signals for as
    // long as the event loop runs.
    blinds::TerminationSignals termination;
    QObject::connect(&termination, &blinds::TerminationSignals::received, &window,
                     [&window] { window.close(); });
    return app.exec();
}
