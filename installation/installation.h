#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <utility>
#include <variant>

// The installation file: every motor of a building, one row each, as an
// operator keeps it in a spreadsheet and saves it as CSV (read and written by
// csv.h; what follows is the whole file as a user sees it).
//
//   name,address,channel,count,room
//   Kitchen left,010203,1,1,Kitchen
//   "Hall, east",0A0B0C,2,,Hall
//
// - A header row names the columns, in any order; names are trimmed and
//   matched regardless of case. `name`, `address` and `channel` are required,
//   `count` (default 1) and `room` optional. Other named columns are kept with
//   each motor; columns with an empty header are dropped.
// - `address` is six hexadecimal digits, most significant first (010203);
//   `channel` and `count` are decimal numbers from 0 to 255.
// - Names are unique regardless of case, since they select motors; one
//   address holds each channel once.
// - Fields are separated by commas, or by semicolons when the header holds
//   semicolons and no comma outside quotes (as spreadsheets save CSV where the
//   comma is the decimal mark). Quoting as RFC 4180: a field in double quotes
//   may hold separators, line breaks and doubled quotes; a quote inside an
//   unquoted field is kept as it stands. Every value is trimmed of white space
//   around it.
// - Lines end in CRLF, LF or CR; blank lines, and rows with every field empty,
//   are skipped. So are notes: rows whose first field starts with "#" and
//   whose other fields are empty (a report's summary line).
// - The bytes are UTF-8, with or without a byte-order mark; bytes that are not
//   valid UTF-8 and carry no mark are read as GBK, as a spreadsheet on a
//   Chinese Windows saves CSV. A marked file must be valid UTF-8.
namespace blinds {

struct Motor
{
    QString name;
    QString room;
    quint32 address = 0; // 24 bits
    quint8 channel = 0;
    quint8 count = 1; // send count
    // The other columns: header name as written, and this motor's value, in
    // the file's order.
    QList<std::pair<QString, QString>> extra;
    int line = 0; // where the motor's row starts in the file, 1-based; 0 when not from a file

    // The value of another column by its header name, regardless of case;
    // empty when there is none.
    QString extraValue(QStringView column) const;

    friend bool operator==(const Motor &, const Motor &) = default;
};

struct InstallationError
{
    int line = 0; // where the row starts, 1-based (the header is line 1); 0 for the whole file
    QString message;

    // "line 7: address "01020G" is not six hexadecimal digits", or the
    // message alone for the whole file.
    QString toString() const;

    friend bool operator==(const InstallationError &, const InstallationError &) = default;
};

// Either the motors of a good file, in file order, or everything wrong with a
// bad one, ordered by line (never both, never neither).
class InstallationResult
{
public:
    InstallationResult(QList<Motor> motors) : m_value(std::move(motors)) {}
    InstallationResult(QList<InstallationError> errors) : m_value(std::move(errors)) {}

    bool ok() const { return m_value.index() == 0; }
    // Empty when !ok().
    QList<Motor> motors() const;
    // Empty when ok().
    QList<InstallationError> errors() const;
    // One error a line, as toString() gives them.
    QStringList errorLines() const;

private:
    std::variant<QList<Motor>, QList<InstallationError>> m_value;
};

// Reads the file's contents as they are on disk.
InstallationResult parseInstallation(const QByteArray &contents);

// Reads the file at path; a file that cannot be read gives one error naming
// the path and the reason, and so does one over 16 MiB (not an installation
// file). Errors about the contents do not name the path: callers print it in
// front of them.
InstallationResult loadInstallation(const QString &path);

// The motors as an installation file: UTF-8 with a byte-order mark (so a
// spreadsheet on Windows shows Chinese names), CRLF line ends, the columns
// name, address, channel, count, room, then every other column any motor has,
// in the order they first appear (but for any named like one of the five).
// Fields are quoted where they need it. Each note follows the motors as a
// row of its own, "# " in front.
// parseInstallation() gives the motors of a parsed file back as they were,
// but for their line numbers where the file had blank lines or notes.
QByteArray writeInstallation(const QList<Motor> &motors, const QStringList &notes = {});

// The motor of that name, regardless of case; nullptr when there is none.
const Motor *findMotor(const QList<Motor> &motors, QStringView name);

} // namespace blinds
