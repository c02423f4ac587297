/*
 * Formats every log line written to standard error. Qt messages go through the installed handler,
 * and a program's error text goes through writeErrorText; both use formatLogLine, which either
 * puts the time of day in front or, under a service manager, a syslog priority. Each writer reads
 * the target from JOURNAL_STREAM once and keeps it for the life of the process.
 */
#include "cli/logging.h"

#include "cli/textargs.h"

#include <QStringList>

namespace blinds {

namespace {

// A type outside the five listed falls back to 6, information.
int syslogPriority(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return 7;
    case QtInfoMsg:
        return 6;
    case QtWarningMsg:
        return 4;
    case QtCriticalMsg:
        return 3;
    case QtFatalMsg:
        return 2;
    }
    return 6;
}

void writeLogMessage(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    // Read on the first message only, so a later change to JOURNAL_STREAM has no effect.
    static const LogTarget target = logTarget();
    printLine(stderr, formatLogLine(type, message, target));
}

} // namespace

LogTarget logTarget()
{
    return qEnvironmentVariableIsSet("JOURNAL_STREAM") ? LogTarget::ServiceManager
                                                       : LogTarget::Terminal;
}

QString formatLogLine(QtMsgType type, const QString &message, LogTarget target,
                      const QDateTime &when)
{
    if (target == LogTarget::ServiceManager)
        return QStringLiteral("<%1>%2").arg(syslogPriority(type)).arg(message);
    return timeOfDay(when) + QLatin1Char(' ') + message;
}

void installLogFormat()
{
    qInstallMessageHandler(writeLogMessage);
}

QString formatErrorText(const QString &text, LogTarget target)
{
    if (target == LogTarget::Terminal)
        return text;
    // Each line gets its own prefix: "a\nb" becomes "<3>a\n<3>b".
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines)
        line = formatLogLine(QtCriticalMsg, line, target);
    return lines.join(QLatin1Char('\n'));
}

void writeErrorText(const QString &text)
{
    static const LogTarget target = logTarget();
    printLine(stderr, formatErrorText(text, target));
}

} // namespace blinds
