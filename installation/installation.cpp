/*
 * Turns the bytes of an installation file into either its motors or every problem found in it, and
 * writes motors back out as such a file. parseInstallation decodes the bytes, splits them into
 * records without notes, maps the first record's columns with readHeader, then checks each row,
 * collecting errors instead of stopping at the first. Two hashes, keyed by folded name and by
 * address plus channel, catch duplicates across rows. Any error at all turns the whole result into
 * the sorted error list. loadInstallation adds the file reading and a size limit in front of the
 * parse.
 */
#include "installation/installation.h"

#include "installation/csv.h"
#include "protocol/conversions.h"
#include "protocol/wireformat.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>

namespace blinds {

QString Motor::extraValue(QStringView column) const
{
    // The first header equal to column regardless of case wins; an empty string comes back both
    // for a missing column and for an empty value.
    for (const auto &[header, value] : extra) {
        if (column.compare(header, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QString InstallationError::toString() const
{
    if (line <= 0)
        return message;
    return QStringLiteral("line %1: %2").arg(line).arg(message);
}

QList<Motor> InstallationResult::motors() const
{
    // get_if gives null when the variant holds the other alternative, so a failed result yields an
    // empty list here.
    if (const auto *motors = std::get_if<QList<Motor>>(&m_value))
        return *motors;
    return {};
}

QList<InstallationError> InstallationResult::errors() const
{
    if (const auto *errors = std::get_if<QList<InstallationError>>(&m_value))
        return *errors;
    return {};
}

QStringList InstallationResult::errorLines() const
{
    QStringList lines;
    for (const InstallationError &error : errors())
        lines << error.toString();
    return lines;
}

namespace {

const QLatin1StringView nameColumn("name");
const QLatin1StringView addressColumn("address");
const QLatin1StringView channelColumn("channel");
const QLatin1StringView countColumn("count");
const QLatin1StringView roomColumn("room");

// An operator's file is a short list; anything this large is the wrong file.
constexpr qint64 maxFileSize = 16 * 1024 * 1024;

// A row with nothing but "#..." in its first field. A motor's row always has
// an address too, so no motor is taken for a note.
bool isNote(const CsvRecord &record)
{
    const QStringList &fields = record.fields;
    // An unclosed record is never a note, so it stays in the table and is reported as unclosed.
    return !record.unclosed && !fields.isEmpty() && fields.first().trimmed().startsWith(u'#') &&
           std::all_of(fields.cbegin() + 1, fields.cend(),
                       [](const QString &f) { return f.trimmed().isEmpty(); });
}

// A value as an error message shows it: control characters written out, so
// that a terminal shows them instead of obeying them, and a long value cut
// short, so that one bad field cannot make a message of megabytes.
QString quoted(const QString &text)
{
    constexpr qsizetype Shown = 40;
    QString shown;
    for (const QChar c : QStringView(text).left(Shown)) {
        // ESC, for example, is shown as \x1B; the code is padded to two hexadecimal digits.
        if (c.category() == QChar::Other_Control)
            shown += QStringLiteral("\\x%1").arg(QString::number(c.unicode(), 16).toUpper(), 2,
                                                 QChar(u'0'));
        else
            shown += c;
    }
    // A 50-character value shows its first 40 characters, then an ellipsis and "(50 characters)".
    if (text.size() > Shown)
        return QStringLiteral("\"%1...\" (%2 characters)").arg(shown).arg(text.size());
    return u'"' + shown + u'"';
}

// What is wrong with a name or a room as the table, the log and Home
// Assistant would show it; empty when nothing is.
QString displayProblem(const QString &what, const QString &text)
{
    constexpr qsizetype Longest = 200;
    // Length is counted in UTF-16 code units and is checked before the control characters.
    if (text.size() > Longest)
        return QStringLiteral("the %1 is %2 characters long; %3 at most")
            .arg(what)
            .arg(text.size())
            .arg(Longest);
    // Line breaks and tabs inside quotes are a spreadsheet's own; NUL, escape
    // sequences and the like are not, and a terminal would obey them.
    const auto control = std::find_if(text.cbegin(), text.cend(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != u'\n' && c != u'\r' && c != u'\t';
    });
    if (control != text.cend())
        return QStringLiteral("the %1 %2 holds a control character").arg(what, quoted(text));
    return {};
}

struct Columns
{
    qsizetype name = -1;
    qsizetype address = -1;
    qsizetype channel = -1;
    qsizetype count = -1;
    qsizetype room = -1;
    QList<std::pair<qsizetype, QString>> extra; // index, header as written
};

Columns readHeader(const CsvRecord &header, QList<InstallationError> &errors)
{
    Columns columns;
    const std::pair<QLatin1StringView, qsizetype *> known[] = {
        {nameColumn, &columns.name},       {addressColumn, &columns.address},
        {channelColumn, &columns.channel}, {countColumn, &columns.count},
        {roomColumn, &columns.room},
    };
    QHash<QString, int> seen; // folded name -> times
    for (qsizetype j = 0; j < header.fields.size(); ++j) {
        const QString name = header.fields[j].trimmed();
        if (name.isEmpty())
            continue;
        // The count is kept per folded name and the error fires only on the second sighting, so a
        // name given three times gives one error.
        if (++seen[name.toCaseFolded()] == 2) {
            errors << InstallationError{
                header.line,
                QStringLiteral("the header names the column %1 twice").arg(quoted(name))};
        }
        const auto it = std::find_if(std::begin(known), std::end(known), [&](const auto &k) {
            return name.compare(k.first, Qt::CaseInsensitive) == 0;
        });
        // A known column named twice keeps its first index; an unknown one named twice is kept
        // twice in extra.
        if (it == std::end(known))
            columns.extra.append({j, name});
        else if (*it->second < 0)
            *it->second = j;
    }
    // Only these three are required; count and room may be absent, and their index then stays -1.
    for (const auto &[name, index] :
         {std::pair{nameColumn, columns.name}, std::pair{addressColumn, columns.address},
          std::pair{channelColumn, columns.channel}}) {
        if (index < 0) {
            errors << InstallationError{
                header.line, QStringLiteral("the header has no column %1").arg(quoted(name))};
        }
    }
    return columns;
}

QString addressProblem(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("the address is empty");
    QString problem = QStringLiteral("address %1 is not six hexadecimal digits").arg(quoted(text));
    // A spreadsheet takes 010203 for a number and saves 10203.
    static const QRegularExpression shortHex(QStringLiteral("^[0-9A-Fa-f]{1,5}$"));
    // "10203" matches and gets the hint, while "01020G" does not.
    if (shortHex.match(text).hasMatch()) {
        problem += QStringLiteral(" (a spreadsheet drops leading zeros unless the column is "
                                  "formatted as text)");
    }
    return problem;
}

} // namespace

InstallationResult parseInstallation(const QByteArray &contents)
{
    const CsvText decoded = decodeCsv(contents);
    QList<InstallationError> errors;
    // A decoding problem is kept even when the text is readable, so it alone makes the result a
    // list of errors; only unreadable text stops here.
    if (!decoded.problem.isEmpty())
        errors << InstallationError{decoded.problemLine, decoded.problem};
    if (!decoded.readable)
        return errors;

    // Blank records and notes are dropped here, so the header is the first record kept and row
    // lines can skip numbers.
    CsvTable table = readCsv(decoded.text, isNote);
    if (table.records.isEmpty()) {
        errors << InstallationError{0, QStringLiteral("the file is empty")};
        return errors;
    }
    const QChar separator = table.separator;
    QList<CsvRecord> &records = table.records;

    // Taking the header out leaves records holding only motor rows.
    const CsvRecord header = records.takeFirst();
    if (header.unclosed) {
        errors << InstallationError{
            header.line, QStringLiteral("a quoted field is not closed before the end of the file")};
    }
    const Columns columns = readHeader(header, errors);
    // An unclosed header has swallowed the rest of the file, so "no motors" would only repeat that
    // fault.
    if (records.isEmpty() && !header.unclosed)
        errors << InstallationError{0, QStringLiteral("the file has a header but no motors")};

    QList<Motor> motors;
    QHash<QString, int> lineOfName;     // folded name -> line
    QHash<quint64, int> lineOfEndpoint; // address and channel -> line
    // Every check of a row runs even after one fails, so a single pass reports all of its
    // problems.
    for (const CsvRecord &record : std::as_const(records)) {
        auto fail = [&](const QString &message) {
            errors << InstallationError{record.line, message};
        };
        if (record.unclosed) {
            fail(QStringLiteral("a quoted field is not closed before the end of the file"));
            continue;
        }
        // A byte-order mark inside the file (two files put together) is no
        // part of the value it stands in front of.
        auto value = [&](qsizetype column) {
            // A missing column (-1) or a row shorter than the header gives an empty value.
            if (column < 0 || column >= record.fields.size())
                return QString();
            QString text = record.fields[column].trimmed();
            while (text.startsWith(QChar::ByteOrderMark))
                text = text.mid(1).trimmed();
            return text;
        };
        qsizetype used = record.fields.size();
        // Empty fields past the header's width are ignored: with five columns, "a,b,c,d,e,,"
        // counts as 5 fields, while "a,b,c,d,e,f" counts as 6 and fails.
        while (used > header.fields.size() && record.fields[used - 1].trimmed().isEmpty())
            --used;
        if (used > header.fields.size()) {
            fail(QStringLiteral("%1 fields, but the header names %2 columns (a value with a "
                                "\"%3\" in it needs quotes around it)")
                     .arg(used)
                     .arg(header.fields.size())
                     .arg(separator));
        }

        Motor motor;
        motor.line = record.line;
        motor.name = value(columns.name);
        motor.room = value(columns.room);
        // These flags guard the duplicate checks below, so a missing or bad name or endpoint is
        // never compared with other rows.
        bool nameOk = columns.name >= 0;
        bool endpointOk = columns.address >= 0 && columns.channel >= 0;
        // An empty name reports only that; the control and length check applies to a name that has
        // text.
        if (nameOk && motor.name.isEmpty()) {
            fail(QStringLiteral("the name is empty"));
            nameOk = false;
        } else if (const QString problem = displayProblem(QStringLiteral("name"), motor.name);
                   nameOk && !problem.isEmpty()) {
            fail(problem);
            nameOk = false;
        }
        // A bad room is reported but gates nothing, because rooms are never checked for
        // duplicates.
        if (const QString problem = displayProblem(QStringLiteral("room"), motor.room);
            !problem.isEmpty())
            fail(problem);
        if (columns.address >= 0) {
            const QString text = value(columns.address);
            if (const auto address = parseAddress(text)) {
                motor.address = *address;
            } else {
                fail(addressProblem(text));
                endpointOk = false;
            }
        }
        if (columns.channel >= 0) {
            const QString text = value(columns.channel);
            if (const auto channel = parseByteNumber(text)) {
                motor.channel = *channel;
            } else {
                fail(text.isEmpty() ? QStringLiteral("the channel is empty")
                                    : QStringLiteral("channel %1 is not a number from 0 to 255")
                                          .arg(quoted(text)));
                endpointOk = false;
            }
        }
        // An empty count, or no count column at all, keeps the default of 1.
        if (const QString text = value(columns.count); !text.isEmpty()) {
            if (const auto count = parseByteNumber(text))
                motor.count = *count;
            else
                fail(QStringLiteral("count %1 is not a number from 0 to 255").arg(quoted(text)));
        }
        // Extra values follow the header's order, and a blank cell is kept as an empty value.
        for (const auto &[column, name] : columns.extra)
            motor.extra.append({name, value(column)});

        if (nameOk) {
            // Folding makes "Hall" and "HALL" clash; the first line keeps the name and later ones
            // are reported against it.
            const QString key = motor.name.toCaseFolded();
            if (const auto it = lineOfName.constFind(key); it != lineOfName.cend()) {
                fail(QStringLiteral("the name %1 is already used on line %2")
                         .arg(quoted(motor.name))
                         .arg(*it));
            } else {
                lineOfName.insert(key, motor.line);
            }
        }
        if (endpointOk) {
            // The channel takes the low 8 bits below the 24-bit address: address 0x010203 on
            // channel 2 gives 0x01020302, unique for each pair.
            const quint64 key = quint64(motor.address) << 8 | motor.channel;
            if (const auto it = lineOfEndpoint.constFind(key); it != lineOfEndpoint.cend()) {
                fail(QStringLiteral("address %1 on channel %2 is already used on line %3")
                         .arg(addressToText(motor.address))
                         .arg(motor.channel)
                         .arg(*it));
            } else {
                lineOfEndpoint.insert(key, motor.line);
            }
        }
        // The motor is collected even when its row failed; it is thrown away below once any error
        // exists.
        motors << motor;
    }

    if (!errors.isEmpty()) {
        std::stable_sort(
            errors.begin(), errors.end(),
            [](const InstallationError &a, const InstallationError &b) { return a.line < b.line; });
        return errors;
    }
    return motors;
}

InstallationResult loadInstallation(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    QFile file(path);
    auto failure = [](const QString &message) { return QList<InstallationError>{{0, message}}; };
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read %1: %2").arg(shown, file.errorString()));
    // Reading one byte past the limit is enough to tell an oversized file apart without reading
    // all of it.
    const QByteArray contents = file.read(maxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        return failure(QStringLiteral("cannot read %1: %2").arg(shown, file.errorString()));
    // The message gives the limit in MiB: 16 for the current constant.
    if (contents.size() > maxFileSize) {
        return failure(
            QStringLiteral("%1 is larger than %2 MiB, too large for an installation file")
                .arg(shown)
                .arg(maxFileSize / (1024 * 1024)));
    }
    return parseInstallation(contents);
}

QByteArray writeInstallation(const QList<Motor> &motors, const QStringList &notes)
{
    QStringList header{nameColumn, addressColumn, channelColumn, countColumn, roomColumn};
    QStringList extraColumns;
    auto listed = [](const QStringList &list, const QString &name) {
        return list.contains(name, Qt::CaseInsensitive);
    };
    for (const Motor &motor : motors) {
        for (const auto &[name, value] : motor.extra) {
            // An extra column named like one of the five, or like one already listed, in any case,
            // is left out, and so is a blank name.
            if (!name.trimmed().isEmpty() && !listed(header, name) && !listed(extraColumns, name))
                extraColumns << name;
        }
    }

    QList<QStringList> rows{header + extraColumns};
    for (const Motor &motor : motors) {
        QStringList row{motor.name, addressToText(motor.address), QString::number(motor.channel),
                        QString::number(motor.count), motor.room};
        // A motor without that column gets an empty cell, so every row has as many fields as the
        // header.
        for (const QString &column : std::as_const(extraColumns))
            row << motor.extraValue(column);
        rows << row;
    }
    for (const QString &note : notes)
        rows << QStringList{QStringLiteral("# ") + note};
    return writeCsv(rows);
}

const Motor *findMotor(const QList<Motor> &motors, QStringView name)
{
    for (const Motor &motor : motors) {
        // The first case-insensitive match is returned; the pointer stays valid only while motors
        // is unchanged.
        if (name.compare(motor.name, Qt::CaseInsensitive) == 0)
            return &motor;
    }
    return nullptr;
}

} // namespace blinds
