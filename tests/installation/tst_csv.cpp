// The CSV underneath the installation file: records and their lines,
// quoting, the separator, the encodings, and what the writer gives back.

#include "installation/csv.h"

#include <QTest>

using namespace blinds;

namespace {

// "3:a|b" for a record on line 3 with the fields a and b; "3!:..." when its
// quote was never closed.
QStringList shown(const QList<CsvRecord> &records)
{
    QStringList out;
    for (const CsvRecord &record : records) {
        out << QString::number(record.line) +
                   (record.unclosed ? QStringLiteral("!:") : QStringLiteral(":")) +
                   record.fields.join(u'|');
    }
    return out;
}

} // namespace

// Data-driven Qt tests: each slot ending in _data fills a table, and QTest runs the slot of the
// same name once per row, fetching the columns by name.
class TestCsv : public QObject
{
    Q_OBJECT
private slots:
    void reading_data();
    void reading();
    void skippedRowsDoNotChooseTheSeparator();
    void decoding_data();
    void decoding();
    void writing();
    void writtenRowsReadBack_data();
    void writtenRowsReadBack();
};

void TestCsv::reading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QStringList>("records");
    QTest::newRow("LF") << "a,b\nc,d\n"
                        << "," << QStringList{"1:a|b", "2:c|d"};
    QTest::newRow("CRLF") << "a,b\r\nc,d\r\n"
                          << "," << QStringList{"1:a|b", "2:c|d"};
    QTest::newRow("lone CR") << "a\rb\r\rc"
                             << "," << QStringList{"1:a", "2:b", "4:c"};
    QTest::newRow("no line end at the end") << "a,b\nc"
                                            << "," << QStringList{"1:a|b", "2:c"};
    QTest::newRow("blank rows skipped") << "a,b\n\n , \t\r\nc,d"
                                        << "," << QStringList{"1:a|b", "4:c|d"};
    QTest::newRow("fields kept untrimmed") << " a , b"
                                           << "," << QStringList{"1: a | b"};
    QTest::newRow("empty fields") << "a,,\n"
                                  << "," << QStringList{"1:a||"};
    QTest::newRow("separator in quotes") << "\"x,y\",z"
                                         << "," << QStringList{"1:x,y|z"};
    QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",z"
                                    << "," << QStringList{"1:say \"hi\"|z"};
    // A quote opens a quoted field only at the start of one; anywhere else it is kept as text.
    QTest::newRow("quote inside an unquoted field") << "5\" tube,b"
                                                    << "," << QStringList{"1:5\" tube|b"};
    // Whitespace before an opening quote is dropped along with the quotes, unlike the untrimmed
    // unquoted fields above.
    QTest::newRow("padding before the opening quote") << "  \"x\",y"
                                                      << "," << QStringList{"1:x|y"};
    QTest::newRow("line break in quotes moves the lines after it")
        << "\"a\nb\",c\nd,e"
        << "," << QStringList{"1:a\nb|c", "3:d|e"};
    // The CRLF stays verbatim in the field but advances the line count by one, not two.
    QTest::newRow("CRLF in quotes counts once") << "\"a\r\nb\",c\r\nd"
                                                << "," << QStringList{"1:a\r\nb|c", "3:d"};
    // The unclosed quote takes the rest of the text into one field and marks its record, shown as
    // 2!.
    QTest::newRow("quote never closed") << "a,b\nc,\"d\ne,f"
                                        << "," << QStringList{"1:a|b", "2!:c|d\ne,f"};
    // Semicolons in the first row choose ';' as the separator, and the quoted semicolon stays
    // inside its field.
    QTest::newRow("semicolons") << "name;address\n\"x;y\";2\n"
                                << ";" << QStringList{"1:name|address", "2:x;y|2"};
    // Once ';' is chosen, a comma in a later row is plain text.
    QTest::newRow("semicolons, commas in a later row") << "a;b\n1,5;2"
                                                       << ";" << QStringList{"1:a|b", "2:1,5|2"};
    // A comma in the first row keeps ',' even when that row also holds a semicolon.
    QTest::newRow("a comma in the first row keeps the comma")
        << "a;b,c\nd;e"
        << "," << QStringList{"1:a;b|c", "2:d;e"};
    QTest::newRow("the first row that is not blank decides")
        << "\n;\n a;b\nc;d"
        << ";" << QStringList{"3: a|b", "4:c|d"};
    // With no rows at all, or only blank ones, the separator falls back to ','.
    QTest::newRow("nothing") << ""
                             << "," << QStringList{};
    QTest::newRow("only blank rows") << "\r\n,,\r\n"
                                     << "," << QStringList{};
}

void TestCsv::reading()
{
    QFETCH(QString, text);
    QFETCH(QString, separator);
    QFETCH(QStringList, records);
    // readCsv takes text that is already decoded; turning bytes into text is covered by the
    // decoding tests.
    const CsvTable table = readCsv(text);
    QCOMPARE(shown(table.records), records);
    QCOMPARE(QString(table.separator), separator);
}

void TestCsv::skippedRowsDoNotChooseTheSeparator()
{
    const QString text = QStringLiteral("# made by hand, on site\nname;address\nx;1\n");
    // Records for which the predicate returns true are left out. Here those are the notes whose
    // first field starts with '#'.
    auto note = [](const CsvRecord &r) { return r.fields.first().startsWith(u'#'); };
    const CsvTable table = readCsv(text, note);
    QCOMPARE(table.separator, u';');
    QCOMPARE(shown(table.records), (QStringList{"2:name|address", "3:x|1"}));
    // Without the predicate, the note is the first row that is not blank, and its comma keeps ','.
    QCOMPARE(readCsv(text).separator, u',');
}

void TestCsv::decoding_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("readable");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("problemLine");
    const QString kitchen = QString::fromUtf8("\xE5\x8E\xA8\xE6\x88\xBF"); // 厨房
    QTest::newRow("UTF-8") << QByteArray("a,\xE5\x8E\xA8\xE6\x88\xBF") << "a," + kitchen << true
                           << QString() << 0;
    QTest::newRow("UTF-8, BOM dropped")
        << QByteArray("\xEF\xBB\xBF\xE5\x8E\xA8\xE6\x88\xBF") << kitchen << true << QString() << 0;
    // The same two characters encoded in GBK. The bytes are not valid UTF-8, so the text is read
    // as GBK.
    QTest::newRow("GBK") << QByteArray("a\r\n\xB3\xF8\xB7\xBF") << "a\r\n" + kitchen << true
                         << QString() << 0;
    QTest::newRow("neither UTF-8 nor GBK") << QByteArray("a\r\nb\rc\x81\x20") << QString() << true
                                           << "bytes that are neither UTF-8 nor GBK" << 3;
    // With a UTF-8 byte-order mark in front, bytes that are valid GBK are still reported as
    // damaged UTF-8 rather than read as GBK.
    QTest::newRow("marked UTF-8, damaged")
        << QByteArray("\xEF\xBB\xBF"
                      "a\n\xB3\xF8")
        << QString() << true << "bytes that are not UTF-8, in a file marked as UTF-8" << 2;
    // A multi-byte character cut short at the end of the data counts as damaged too.
    QTest::newRow("marked UTF-8, cut off at the end")
        << QByteArray("\xEF\xBB\xBF"
                      "a\n\xE4\xB8")
        << QString() << true << "bytes that are not UTF-8, in a file marked as UTF-8" << 2;
    // A UTF-16 byte-order mark makes the file unreadable as a whole: readable is false and no line
    // is given.
    QTest::newRow("UTF-16 LE") << QByteArray("\xFF\xFEn\0a\0", 6) << QString() << false
                               << "the file is UTF-16 text; save it as CSV in UTF-8 instead" << 0;
    QTest::newRow("UTF-16 BE") << QByteArray("\xFE\xFF\0n\0a", 6) << QString() << false
                               << "the file is UTF-16 text; save it as CSV in UTF-8 instead" << 0;
}

void TestCsv::decoding()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, readable);
    QFETCH(QString, problem);
    QFETCH(int, problemLine);
    const CsvText decoded = decodeCsv(bytes);
    QCOMPARE(decoded.readable, readable);
    QCOMPARE(decoded.problem, problem);
    QCOMPARE(decoded.problemLine, problemLine);
    // Rows that report a problem give no expected text, so the text is compared only when decoding
    // was clean.
    if (problem.isEmpty())
        QCOMPARE(decoded.text, text);
}

void TestCsv::writing()
{
    // The expected bytes show that the writer puts a UTF-8 byte-order mark first, ends every row
    // with CRLF, and quotes a field only when it holds a comma, quote, semicolon or line break,
    // doubling any quotes inside. Empty fields stay unquoted.
    const QByteArray written = writeCsv(
        {{"name", "note"}, {"Hall, east", "5\" tube"}, {"a;b", "two\nlines"}, {"plain", ""}});
    QCOMPARE(written, QByteArray("\xEF\xBB\xBF"
                                 "name,note\r\n"
                                 "\"Hall, east\",\"5\"\" tube\"\r\n"
                                 "\"a;b\",\"two\nlines\"\r\n"
                                 "plain,\r\n"));
}

void TestCsv::writtenRowsReadBack_data()
{
    QTest::addColumn<QList<QStringList>>("rows");
    QTest::newRow("plain") << QList<QStringList>{{"a", "b"}, {"c", "d"}};
    // A lone CR, a CRLF and runs of quotes inside fields must come back exactly as written.
    QTest::newRow("every special character")
        << QList<QStringList>{{"\"", ","}, {";", "\r\n"}, {"\r", "\"\"a\"\""}};
    QTest::newRow("Chinese") << QList<QStringList>{
        {QString::fromUtf8("\xE5\x8E\xA8\xE6\x88\xBF"), QString::fromUtf8("\xE5\x8C\x97")}};
    // A single column whose values hold semicolons must not make the reader choose ';' and split
    // them. The writer quotes them, and a semicolon inside quotes does not choose the separator.
    QTest::newRow("one semicolon column") << QList<QStringList>{{"a;b"}, {"c;d"}};
}

void TestCsv::writtenRowsReadBack()
{
    QFETCH(QList<QStringList>, rows);
    // The byte-order mark the writer adds is dropped by decodeCsv, so the text starts at the first
    // field.
    const CsvText decoded = decodeCsv(writeCsv(rows));
    QVERIFY(decoded.problem.isEmpty());
    QList<QStringList> read;
    for (const CsvRecord &record : readCsv(decoded.text).records)
        read << record.fields;
    QCOMPARE(read, rows);
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
