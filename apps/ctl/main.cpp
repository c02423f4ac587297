#include "apps/ctl/ctloptions.h"
#include "apps/ctl/ctlrunner.h"
#include "cli/commandline.h"
#include "cli/textargs.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A program started with stdin, stdout or stderr closed would be given
// that number for the first file it opens, the --log, and its messages
// would land in there.
void fillClosedStandardStreams()
{
#ifndef Q_OS_WIN
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened != fd && opened != -1) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
#endif
}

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
    fillClosedStandardStreams();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("blindsctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BLINDS_VERSION));

    // The first failed write to stdout, with its reason (the stream's error
    // flag keeps that it failed, not why).
    static QString outFailure;
    auto checkOut = [] {
        if (outFailure.isEmpty() && (std::fflush(stdout) != 0 || std::ferror(stdout)))
            outFailure = qt_error_string(errno);
    };
    auto endWith = [checkOut](int code) {
        checkOut();
        if (outFailure.isEmpty())
            return code;
        ErrorSink()(QStringLiteral("cannot write to stdout: %1").arg(outFailure));
        return code < ExitPortFailed ? int(ExitOutput) : code;
    };

    const CtlArguments args = parseCtlArguments(QCoreApplication::arguments());
    if (args.request() != CommandLineRequest::Run)
        return endWith(answer(args.request(), args.text, ErrorSink()));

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
        args,
        [checkOut](const QString &text) {
            printLine(stdout, text);
            checkOut();
        },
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
    return endWith(app.exec());
}
