#include "apps/ctl/ctloptions.h"
#include "apps/ctl/ctlrunner.h"
#include "cli/commandline.h"
#include "cli/textargs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool isTerminal(FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream));
#else
    return ::isatty(::fileno(stream));
#endif
}

} // namespace

using namespace blinds;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("blindsctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLINDS_VERSION));

    const CtlArguments args = parseCtlArguments(QCoreApplication::arguments());
    if (args.request() != CommandLineRequest::Run)
        return answer(args.request(), args.text, ErrorSink());

    // Progress goes to a terminal only, rewriting its own line; a pipe or a
    // log file gets none of it.
    CtlRunner::Print progress;
    static int shownWidth = 0;
    if (isTerminal(stderr)) {
        progress = [](const QString &text) {
            // Bytes in the system's encoding stand for columns: a Chinese
            // character takes two of each in GBK.
            writeText(stderr, QLatin1Char('\r') + QString(shownWidth, QLatin1Char(' ')) +
                                  QLatin1Char('\r') + text);
            shownWidth = int(text.toLocal8Bit().size());
        };
    }
    CtlRunner runner(
        args, [](const QString &text) { printLine(stdout, text); },
        [](const QString &text) {
            if (shownWidth > 0) {
                writeText(stderr, QLatin1Char('\r') + QString(shownWidth, QLatin1Char(' ')) +
                                      QLatin1Char('\r'));
                shownWidth = 0;
            }
            printLine(stderr, text);
        },
        progress);
    QObject::connect(
        &runner, &CtlRunner::finished, &app, [](int code) { QCoreApplication::exit(code); },
        Qt::QueuedConnection);
    QMetaObject::invokeMethod(&runner, &CtlRunner::start, Qt::QueuedConnection);
    return app.exec();
}
