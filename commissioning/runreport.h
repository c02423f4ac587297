#pragma once

#include "commissioning/motorrun.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

// What a run over many motors found, as a table for the terminal, one JSON
// document, a CSV report, and an exit status.
namespace blinds {

struct RunInfo
{
    enum class Kind
    {
        Motors,    // check, batch: one row a motor
        Addresses, // scan --file: one row an address, where a bad checksum is a collision
    };
    Kind kind = Kind::Motors;
    QString action;  // check, batch, scan
    QString command; // the command's name
    QString file;    // the installation file as given
    QString port;    // as given
    QString device;
    QDateTime started;
    qint64 elapsedMs = 0;
    MotorRun::End end = MotorRun::End::Complete;
};

struct RunSummary
{
    int total = 0;
    int answered = 0;
    int noReply = 0;
    int badChecksum = 0;
    int notDone = 0;
};
RunSummary summarize(const QList<TargetResult> &results);

// 2 when any target answered only with bad checksums, else 1 when any did
// not answer (or was not done), else 0.
int runExitStatus(const QList<TargetResult> &results);

// "answered", "no reply", "bad checksum" (for a scan: "collision"), "not done".
QString outcomeText(TargetResult::Outcome outcome, RunInfo::Kind kind);

// Columns name, room, address, channel, result, tries, data, time, each
// padded to its widest cell as a terminal shows it (a Chinese character
// takes two columns); an empty cell shows as "-". No line end at the end.
QString formatRunTable(const QList<TargetResult> &results, RunInfo::Kind kind);

// "12 motors: 9 answered, 2 no reply, 1 bad checksum; read-position in 1.2 s"
QString summaryLine(const QList<TargetResult> &results, const RunInfo &info);

// What to look at after a run: a line for each kind of failure it had, and
// the replies that came from elsewhere while a motor's was awaited (code:
// the command that was sent). Empty when all went well.
QStringList runHints(const QList<TargetResult> &results, RunInfo::Kind kind, CommandCode code);

QJsonObject runToJson(const QList<TargetResult> &results, const RunInfo &info, int exitCode);

// The report as an installation file (UTF-8 with a byte-order mark, CRLF):
// every motor with the columns of the file it came from, then result,
// tries, data, time_ms and checked_at, so that the report of one run can be
// checked again as it stands. Columns of those names in the file are
// replaced. The summary line follows as a note ("# 12 motors: ...").
QByteArray runReportCsv(const QList<TargetResult> &results, const RunInfo &info);

// The width of a text on a terminal: two columns for each East Asian wide
// or full-width character, none for combining marks.
int terminalWidth(const QString &text);

} // namespace blinds
