#include "apps/panel/fontwarmup.h"
#include "apps/panel/lifecycle.h"
#include "process/terminationsignals.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

QtMessageHandler defaultHandler = nullptr;

// Qt gives up on a display it cannot reach with a fatal message and an
// abort; an operator should get a plain sentence and a failure status.
void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    defaultHandler(type, context, message);
    if (type == QtFatalMsg) {
#ifdef Q_OS_WIN
        // A windowed program has no console to tell. What fails here is
        // nearly always the platform plugin missing from the folder.
        const QString text =
            QStringLiteral("blinds-panel cannot start:\n\n%1\n\nThe folder platforms with "
                           "qwindows.dll belongs beside blinds-panel.exe; installing the "
                           "program again puts it back.")
                .arg(message);
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t *>(text.utf16()), L"blinds-panel",
                    MB_OK | MB_ICONERROR);
#else
        std::fputs("blinds-panel: cannot start: no usable display (start it from a desktop "
                   "session, or check DISPLAY)\n",
                   stderr);
#endif
        std::_Exit(EXIT_FAILURE);
    }
}

bool displayConfigured()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") ||
           !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
#else
    return true;
#endif
}

} // namespace

int main(int argc, char *argv[])
{
    if (!displayConfigured()) {
        std::fputs("blinds-panel: cannot start: no display (DISPLAY is not set); start it from a "
                   "desktop session\n",
                   stderr);
        return EXIT_FAILURE;
    }
    blinds::FontConfigWarmUp fonts;
    defaultHandler = qInstallMessageHandler(messageHandler);
    QApplication app(argc, argv);
    qInstallMessageHandler(defaultHandler);
    fonts.wait();
    // The window hides into the tray; only closeProgram ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    // Ties the window and the tray icon to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(BLINDS_APP_ID));
    // Relative names resolve beside the program, whatever folder it was
    // started from; the port file and ports/ are where portFolder() says.
    QDir::setCurrent(QCoreApplication::applicationDirPath());

    blinds::Lifecycle lifecycle;
    blinds::TerminationSignals termination;
    QObject::connect(&termination, &blinds::TerminationSignals::received, &lifecycle,
                     &blinds::Lifecycle::closeProgram);
    // A session save asks for nothing: the port is saved when the program
    // ends. The session's end follows the save as a request to quit, which
    // closes the window (a close request) or, with the window in the tray,
    // ends the event loop; either way the program closes without asking.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &lifecycle,
                     &blinds::Lifecycle::closeProgram);

    if (!lifecycle.start()) {
        QMessageBox::critical(nullptr, QStringLiteral("blinds-panel"),
                              QStringLiteral("程序无法启动：主窗口无法创建。"));
        return EXIT_FAILURE;
    }
    app.exec();
    return EXIT_SUCCESS;
}
