#pragma once

#include <QDateTime>
#include <QString>

// The log of a long-running program (the bridge) goes through Qt's logging:
// each part logs under a category of its own ("blinds.mqtt.bus", ...), at a
// severity, and QT_LOGGING_RULES picks what is shown
// (QT_LOGGING_RULES="blinds.*.debug=true" for everything while looking into a
// site, "blinds.mqtt*.info=false" for problems only). One format for all of
// them, on standard error:
//
//   in a terminal or a file   12:34:56.789 the message
//   under a service manager   <6>the message
//
// A service manager that collects standard error stamps each line itself
// (systemd says so in JOURNAL_STREAM) and reads the priority from the
// "<N>" prefix: 3 for errors, 4 warnings, 6 information, 7 debugging.
namespace blinds {

enum class LogTarget
{
    Terminal,
    ServiceManager,
};

// Where this process's standard error goes, as the environment says.
LogTarget logTarget();

// One line of the log as it is written.
QString formatLogLine(QtMsgType type, const QString &message, LogTarget target,
                      const QDateTime &when = QDateTime::currentDateTime());

// Every message of Qt's logging, ours and Qt's own, in that format from now on.
void installLogFormat();

// A program's own error message (what an ErrorSink writes, one or more
// lines) as it goes to standard error: unchanged in a terminal, each line
// an error for a service manager, so that the reason a service stopped is
// found among the errors.
QString formatErrorText(const QString &text, LogTarget target);
// Writes it so; an ErrorSink's writer.
void writeErrorText(const QString &text);

} // namespace blinds
