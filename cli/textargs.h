#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

// Parsing and formatting shared by the command-line tools.
namespace blinds {

// "500ms", "2s", "1.5s" or a bare number of milliseconds.
std::optional<int> parseDuration(const QString &text);

// Hexadecimal bytes, given as separate words ("03 02 01"), run together
// ("030201") or with a 0x prefix; an odd number of digits is refused.
std::optional<QByteArray> parseHexBytes(const QStringList &words);

// A port as the tools take it: COM3 or 3 (a COM number from 1), or a device
// path such as /dev/ttyUSB0.
struct PortArgument
{
    int number = 0; // when no device is given
    QString device;
};
// Nothing, with the reason, for anything else.
std::optional<PortArgument> parsePortArgument(const QString &text, QString *error);

// Wall-clock time of day with milliseconds, for log lines.
QString timeOfDay(const QDateTime &when = QDateTime::currentDateTime());

// Writes text, flushed at once (output may go to a pipe). A Windows console
// gets it as Unicode: its code page need not be the system's (a Western
// Windows shows 850 in the console and uses 1252 elsewhere), so the bytes
// of either would garble there. Files and pipes get the system's encoding.
void writeText(FILE *stream, const QString &text);

// writeText with a line end.
void printLine(FILE *stream, const QString &text);

} // namespace blinds
