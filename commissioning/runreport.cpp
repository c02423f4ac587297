/*
 * Turns the results of a run into a terminal table, a summary line, hints, a JSON document, a CSV
 * report and an exit status. summarize() produces the counts that the status, summary line, hints
 * and JSON share. outcomeKey() is the single vocabulary: JSON uses its keys, and outcomeText()
 * turns dashes into spaces for the table, summary and CSV. For an address scan it renames a bad
 * checksum to "collision" everywhere. Column widths come from terminalWidth(), so wide characters
 * line up on a terminal.
 */
#include "commissioning/runreport.h"

#include <QJsonArray>

#include <algorithm>

namespace blinds {

namespace {

using Outcome = TargetResult::Outcome;

// Keys for JSON; outcomeText() derives the shown text from them, for example "no-reply" becomes
// "no reply".
QString outcomeKey(Outcome outcome, RunInfo::Kind kind)
{
    switch (outcome) {
    case Outcome::Answered:
        return QStringLiteral("answered");
    case Outcome::NoReply:
        return QStringLiteral("no-reply");
    case Outcome::BadChecksum:
        return kind == RunInfo::Kind::Addresses ? QStringLiteral("collision")
                                                : QStringLiteral("bad-checksum");
    case Outcome::NotDone:
        break;
    }
    return QStringLiteral("not-done");
}

// SendFailed falls through to "port-failed", the only key not named after its enumerator.
QString endKey(MotorRun::End end)
{
    switch (end) {
    case MotorRun::End::Complete:
        return QStringLiteral("complete");
    case MotorRun::End::Stopped:
        return QStringLiteral("stopped");
    case MotorRun::End::SendFailed:
        break;
    }
    return QStringLiteral("port-failed");
}

// The ranges are inclusive and scanned one by one, and a code point outside all of them counts one
// column. For example, 0x4E00 lies in the fifth range and counts two.
bool isWide(char32_t c)
{
    static constexpr std::pair<char32_t, char32_t> wide[] = {
        {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF}, {0x3400, 0x4DBF},
        {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3}, {0xF900, 0xFAFF},
        {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F},
        {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
    };
    return std::any_of(std::begin(wide), std::end(wide),
                       [c](const auto &range) { return c >= range.first && c <= range.second; });
}

// The padding is clamped at zero, so a text wider than width is returned whole and never cut. A
// cell of width 4 padded to 6 gains two spaces.
QString padded(const QString &text, int width)
{
    return text + QString(std::max(0, width - terminalWidth(text)), u' ');
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Only exactly 1 takes the singular, so a run of 0 reads "0 motors".
QString noun(RunInfo::Kind kind, int n)
{
    if (kind == RunInfo::Kind::Addresses)
        return n == 1 ? QStringLiteral("address") : QStringLiteral("addresses");
    return n == 1 ? QStringLiteral("motor") : QStringLiteral("motors");
}

} // namespace

// Converting with toUcs4() makes a character outside the Basic Multilingual Plane, stored as two
// UTF-16 units, count once. Non-spacing and enclosing marks add nothing, and every other character
// adds one or two.
int terminalWidth(const QString &text)
{
    int width = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing)
            continue;
        width += isWide(c) ? 2 : 1;
    }
    return width;
}

// Each result lands in exactly one of the four counters, so they always add up to total.
RunSummary summarize(const QList<TargetResult> &results)
{
    RunSummary summary;
    summary.total = int(results.size());
    for (const TargetResult &result : results) {
        switch (result.outcome) {
        case Outcome::Answered:
            ++summary.answered;
            break;
        case Outcome::NoReply:
            ++summary.noReply;
            break;
        case Outcome::BadChecksum:
            ++summary.badChecksum;
            break;
        case Outcome::NotDone:
            ++summary.notDone;
            break;
        }
    }
    return summary;
}

// A bad checksum outranks everything else: 9 answered, 2 with no reply and 1 bad give 2. An empty
// list gives 0, since 0 answered equals a total of 0.
int runExitStatus(const QList<TargetResult> &results)
{
    const RunSummary summary = summarize(results);
    if (summary.badChecksum > 0)
        return 2;
    return summary.answered == summary.total ? 0 : 1;
}

QString outcomeText(Outcome outcome, RunInfo::Kind kind)
{
    return outcomeKey(outcome, kind).replace(u'-', u' ');
}

// The header is the first row, so each width also covers its column title. Every cell but the last
// is padded to its column's width plus two, and the last is left as it is, so lines carry no
// trailing spaces. If the widest name is 12 columns, every name cell becomes 14.
QString formatRunTable(const QList<TargetResult> &results, RunInfo::Kind kind)
{
    QList<QStringList> rows{{QStringLiteral("name"), QStringLiteral("room"),
                             QStringLiteral("address"), QStringLiteral("channel"),
                             QStringLiteral("result"), QStringLiteral("tries"),
                             QStringLiteral("data"), QStringLiteral("time")}};
    for (const TargetResult &result : results) {
        const bool answered = result.outcome == Outcome::Answered;
        rows << QStringList{orDash(result.target.names()),
                            orDash(result.target.rooms()),
                            addressToText(result.target.address),
                            QString::number(result.target.channel),
                            outcomeText(result.outcome, kind),
                            QString::number(result.tries),
                            answered ? QString::number(result.reply.data) : QStringLiteral("-"),
                            answered ? QStringLiteral("%1 ms").arg(result.timeMs)
                                     : QStringLiteral("-")};
    }
    // The widths are sized by the header's eight cells, which every data row matches.
    QList<int> widths(rows.first().size(), 0);
    for (const QStringList &row : std::as_const(rows)) {
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], terminalWidth(row[i]));
    }
    QStringList lines;
    for (const QStringList &row : std::as_const(rows)) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? padded(row[i], widths[i] + 2) : row[i];
        lines << line;
    }
    return lines.join(u'\n');
}

QString summaryLine(const QList<TargetResult> &results, const RunInfo &info)
{
    const RunSummary s = summarize(results);
    // The answered count always shows, even at zero; the other parts appear only when non-zero.
    QStringList parts{QStringLiteral("%1 answered").arg(s.answered)};
    if (s.noReply > 0)
        parts << QStringLiteral("%1 no reply").arg(s.noReply);
    if (s.badChecksum > 0)
        parts << QStringLiteral("%1 %2")
                     .arg(s.badChecksum)
                     .arg(outcomeText(Outcome::BadChecksum, info.kind));
    if (s.notDone > 0)
        parts << QStringLiteral("%1 not done").arg(s.notDone);
    // For 12 motors with 9 answered, 2 with no reply and 1 bad, and 1234 ms elapsed, this gives
    // "12 motors: 9 answered, 2 no reply, 1 bad checksum; read-position in 1.2 s". The seconds
    // always show one decimal.
    QString line =
        QStringLiteral("%1 %2: %3; %4 in %5 s")
            .arg(s.total)
            .arg(noun(info.kind, s.total), parts.join(QStringLiteral(", ")), info.command)
            .arg(double(info.elapsedMs) / 1000.0, 0, 'f', 1);
    // A complete run adds nothing; the other two ends say why the counts may hold not-done rows.
    if (info.end == MotorRun::End::Stopped)
        line += QStringLiteral(", stopped");
    else if (info.end == MotorRun::End::SendFailed)
        line += QStringLiteral(", ended when the port failed");
    return line;
}

QStringList runHints(const QList<TargetResult> &results, RunInfo::Kind kind, CommandCode code)
{
    const RunSummary s = summarize(results);
    QStringList hints;
    if (s.noReply > 0)
        hints << QStringLiteral("No reply: check that the motor has power, that the address and "
                                "channel in the file are its own, and the A/B wiring; a longer "
                                "--timeout helps a slow controller.");
    if (s.badChecksum > 0)
        hints << (kind == RunInfo::Kind::Addresses
                      ? QStringLiteral("Collision: more than one controller answers at that "
                                       "address (or the line is noisy there). Set one of them "
                                       "to an address of its own.")
                      : QStringLiteral("Bad checksum: two controllers on one address answer "
                                       "together ('blindsctl scan --file' finds them), or noise "
                                       "on the line: check the termination and the wiring."));
    QStringList strays;
    for (const TargetResult &result : results) {
        for (const QByteArray &bytes : result.otherReplies) {
            // replyFrameAt() is dereferenced without a check, so every otherReplies entry must
            // hold a reply frame that it finds.
            const Reply reply = replyOf(*replyFrameAt(bytes));
            // The same address as the target means it answered another command, named by its
            // fourth byte. Any other address means a different controller answered.
            if (reply.address == result.target.address)
                strays << QStringLiteral("%1 answering %2, not %3 (while waiting for %4)")
                              .arg(addressToText(reply.address), commandName(reply.fourthByte),
                                   commandName(quint8(code)), result.target.names());
            else
                strays << QStringLiteral("%1 (while waiting for %2)")
                              .arg(addressToText(reply.address), result.target.names());
        }
    }
    if (!strays.isEmpty())
        hints << QStringLiteral("Replies that were not the answer asked for: %1. Not counted as "
                                "answers: a controller that answers later than --timeout, or "
                                "one at an address the file does not give.")
                     .arg(strays.join(QStringLiteral(", ")));
    return hints;
}

// Unanswered rows carry null for data, reply and timeMs rather than leaving them out, so every
// item has the same keys. A motor row's line comes from value(0), which yields a default Motor
// when the target has no motors.
QJsonObject runToJson(const QList<TargetResult> &results, const RunInfo &info, int exitCode)
{
    QJsonArray items;
    for (const TargetResult &result : results) {
        const Target &target = result.target;
        const bool answered = result.outcome == Outcome::Answered;
        QJsonObject o;
        if (info.kind == RunInfo::Kind::Addresses) {
            QJsonArray names;
            for (const Motor &motor : target.motors)
                names << motor.name;
            o.insert(QStringLiteral("motors"), names);
        } else {
            o.insert(QStringLiteral("name"), target.names());
            o.insert(QStringLiteral("line"), target.motors.value(0).line);
        }
        o.insert(QStringLiteral("room"), target.rooms());
        o.insert(QStringLiteral("address"), addressToText(target.address));
        o.insert(QStringLiteral("channel"), target.channel);
        o.insert(QStringLiteral("count"), target.count);
        o.insert(QStringLiteral("result"), outcomeKey(result.outcome, info.kind));
        o.insert(QStringLiteral("tries"), result.tries);
        o.insert(QStringLiteral("data"), answered ? QJsonValue(result.reply.data) : QJsonValue());
        o.insert(QStringLiteral("reply"),
                 answered ? QJsonValue(hexDump(result.replyBytes)) : QJsonValue());
        o.insert(QStringLiteral("timeMs"),
                 answered ? QJsonValue(qint64(result.timeMs)) : QJsonValue());
        QJsonArray rejected;
        for (const QByteArray &group : result.rejected)
            rejected << hexDump(group);
        o.insert(QStringLiteral("rejected"), rejected);
        QJsonArray others;
        for (const QByteArray &reply : result.otherReplies)
            others << hexDump(reply);
        o.insert(QStringLiteral("otherReplies"), others);
        o.insert(QStringLiteral("sentAt"),
                 result.sentAt.isValid() ? QJsonValue(result.sentAt.toString(Qt::ISODateWithMs))
                                         : QJsonValue());
        items << o;
    }
    // The bad-checksum count is keyed "collision" exactly when outcomeKey() says so, so the
    // summary key matches the item results.
    const RunSummary s = summarize(results);
    return {{QStringLiteral("action"), info.action},
            {QStringLiteral("command"), info.command},
            {QStringLiteral("file"), info.file},
            {QStringLiteral("port"), info.port},
            {QStringLiteral("device"), info.device},
            {QStringLiteral("started"), info.started.toString(Qt::ISODateWithMs)},
            {QStringLiteral("seconds"), double(info.elapsedMs) / 1000.0},
            {QStringLiteral("end"), endKey(info.end)},
            {info.kind == RunInfo::Kind::Addresses ? QStringLiteral("addresses")
                                                   : QStringLiteral("motors"),
             items},
            {QStringLiteral("summary"),
             QJsonObject{{QStringLiteral("total"), s.total},
                         {QStringLiteral("answered"), s.answered},
                         {QStringLiteral("noReply"), s.noReply},
                         {outcomeKey(Outcome::BadChecksum, info.kind) == u"collision"
                              ? QStringLiteral("collision")
                              : QStringLiteral("badChecksum"),
                          s.badChecksum},
                         {QStringLiteral("notDone"), s.notDone}}},
            {QStringLiteral("exitCode"), exitCode}};
}

// Each motor of a target becomes its own row carrying that target's result, so a scan address
// shared by two motors gives two rows with the same values. Each motor is a copy, so the results
// themselves are left unchanged. Columns already named result, tries and so on, in any case, are
// removed before the five are appended in fixed order, so checking a report again replaces them
// instead of doubling them.
QByteArray runReportCsv(const QList<TargetResult> &results, const RunInfo &info)
{
    const QStringList resultColumns{QStringLiteral("result"), QStringLiteral("tries"),
                                    QStringLiteral("data"), QStringLiteral("time_ms"),
                                    QStringLiteral("checked_at")};
    QList<Motor> motors;
    for (const TargetResult &result : results) {
        const bool answered = result.outcome == Outcome::Answered;
        const QStringList values{
            outcomeText(result.outcome, info.kind), QString::number(result.tries),
            answered ? QString::number(result.reply.data) : QString(),
            answered ? QString::number(result.timeMs) : QString(),
            result.sentAt.isValid() ? result.sentAt.toString(Qt::ISODate) : QString()};
        for (Motor motor : result.target.motors) {
            motor.extra.removeIf([&](const auto &column) {
                return resultColumns.contains(column.first, Qt::CaseInsensitive);
            });
            for (qsizetype i = 0; i < resultColumns.size(); ++i)
                motor.extra.append({resultColumns[i], values[i]});
            motors << motor;
        }
    }
    // The summary line goes in as the file's note, after the rows.
    return writeInstallation(motors, {summaryLine(results, info)});
}

} // namespace blinds
