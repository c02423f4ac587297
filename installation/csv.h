#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>

// CSV as spreadsheets save it, apart from what the columns mean.
//
// - Quoting as RFC 4180: a field in double quotes may hold separators, line
//   breaks and doubled quotes; a quote inside an unquoted field is kept as it
//   stands, and white space in front of an opening quote is dropped. Fields
//   are not trimmed here.
// - Lines end in CRLF, LF or CR. A record's line is where it starts, 1-based;
//   a quoted line break moves the lines of the records after it.
// - The bytes are UTF-8, with or without a byte-order mark; bytes that are not
//   valid UTF-8 and carry no mark are read as GBK, as a spreadsheet on a
//   Chinese Windows saves CSV. UTF-16 is refused.
namespace blinds {

struct CsvRecord
{
    int line = 0;
    QStringList fields;
    bool unclosed = false; // a quote opened and never closed

    // Nothing but white space in every field.
    bool isBlank() const;
};

struct CsvText
{
    QString text;
    // Whether there is text at all: false for a file in an encoding we do not
    // read, with the reason in problem.
    bool readable = true;
    // What went wrong in decoding, and the line of the first character
    // affected (0 for the whole file); empty when nothing did.
    QString problem;
    int problemLine = 0;
};

// The file's bytes as text; a BOM is dropped.
CsvText decodeCsv(const QByteArray &bytes);

// Every record of text, blank ones too.
QList<CsvRecord> splitCsv(QStringView text, QChar separator);

struct CsvTable
{
    QChar separator = u',';
    QList<CsvRecord> records;
};

// The records of text, but for blank ones and those skipped says to leave
// out. Fields are separated by commas, or by semicolons when the first record
// kept holds semicolons and no comma outside quotes (as spreadsheets save CSV
// where the comma is the decimal mark).
CsvTable readCsv(QStringView text, const std::function<bool(const CsvRecord &)> &skipped = {});

// The field as it goes into a file: in quotes, those inside doubled, when it
// holds a quote, a line break, or either separator.
QString csvField(const QString &text);

// The rows as a file: UTF-8 with a byte-order mark (so a spreadsheet on
// Windows shows Chinese text), comma-separated, each line ended by CRLF.
QByteArray writeCsv(const QList<QStringList> &rows);

} // namespace blinds
