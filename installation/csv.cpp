#include "installation/csv.h"

#include "protocol/conversions.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace blinds {

namespace {

bool isLineEnd(QChar c)
{
    return c == u'\n' || c == u'\r';
}

// CR LF, LF and a lone CR each end one line.
int lineAt(QStringView text, qsizetype position)
{
    int line = 1;
    for (qsizetype i = 0; i < position && i < text.size(); ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n')))
            ++line;
    }
    return line;
}

// Whether bytes that are not valid UTF-8 are a few damaged ones in UTF-8
// text rather than GBK: GBK text makes some valid UTF-8 pairs by chance, but
// far more invalid bytes, while UTF-8 text with a stray byte has many valid
// multi-byte characters for each invalid one.
bool looksLikeDamagedUtf8(const QByteArray &bytes)
{
    qsizetype valid = 0;
    qsizetype invalid = 0;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char c = p[i];
        int length = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        bool ok = length > 0 && i + length <= n;
        for (int k = 1; ok && k < length; ++k)
            ok = (p[i + k] & 0xC0) == 0x80;
        if (ok) {
            ++valid;
            i += length;
        } else {
            ++invalid;
            ++i;
        }
    }
    return invalid > 0 && valid >= 4 * invalid;
}

} // namespace

bool CsvRecord::isBlank() const
{
    return !unclosed && std::all_of(fields.cbegin(), fields.cend(),
                                    [](const QString &f) { return f.trimmed().isEmpty(); });
}

CsvText decodeCsv(const QByteArray &bytes)
{
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        return {{},
                false,
                QStringLiteral("the file is UTF-16 text; save it as CSV in UTF-8 instead"),
                0};
    }
    // Stateless, so that a sequence cut off at the very end counts as an error
    // instead of being held back for more bytes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    CsvText decoded{utf8.decode(bytes), true, {}, 0};
    if (!utf8.hasError())
        return decoded;

    QString problem;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        // The mark says UTF-8; reading such a file as anything else would
        // only turn a damaged character into wrong ones.
        problem = QStringLiteral("bytes that are not UTF-8, in a file marked as UTF-8");
    } else if (looksLikeDamagedUtf8(bytes)) {
        // Read as GBK, one stray byte would garble every Chinese name of the
        // file without a word; the installer is shown where it is instead.
        problem = QStringLiteral("bytes that are not UTF-8, in a file that is otherwise UTF-8");
    } else {
        decoded.text = fromGbk(bytes);
        problem = QStringLiteral("bytes that are neither UTF-8 nor GBK");
    }
    const qsizetype bad = decoded.text.indexOf(QChar::ReplacementCharacter);
    if (bad >= 0) {
        decoded.problem = problem;
        decoded.problemLine = lineAt(decoded.text, bad);
    }
    return decoded;
}

QList<CsvRecord> splitCsv(QStringView text, QChar separator)
{
    QList<CsvRecord> records;
    const qsizetype n = text.size();
    qsizetype i = 0;
    int line = 1;
    while (i < n) {
        CsvRecord record;
        record.line = line;
        QString field;
        bool inQuotes = false;
        bool wasQuoted = false;
        bool endOfRecord = false;
        while (i < n && !endOfRecord) {
            const QChar c = text[i];
            const bool crlf = c == u'\r' && i + 1 < n && text[i + 1] == u'\n';
            if (inQuotes) {
                if (c == u'"') {
                    if (i + 1 < n && text[i + 1] == u'"') {
                        field += c;
                        i += 2;
                    } else {
                        inQuotes = false;
                        ++i;
                    }
                    continue;
                }
                if (isLineEnd(c) && !crlf)
                    ++line;
                field += c;
                ++i;
            } else if (c == u'"' && !wasQuoted && field.trimmed().isEmpty()) {
                // White space in front of the opening quote is padding.
                field.clear();
                inQuotes = wasQuoted = true;
                ++i;
            } else if (c == separator) {
                record.fields << field;
                field.clear();
                wasQuoted = false;
                ++i;
            } else if (isLineEnd(c)) {
                i += crlf ? 2 : 1;
                ++line;
                endOfRecord = true;
            } else {
                field += c;
                ++i;
            }
        }
        record.fields << field;
        record.unclosed = inQuotes;
        records << record;
    }
    return records;
}

CsvTable readCsv(QStringView text, const std::function<bool(const CsvRecord &)> &skipped)
{
    auto kept = [&](QChar separator) {
        QList<CsvRecord> records = splitCsv(text, separator);
        records.removeIf(
            [&](const CsvRecord &r) { return r.isBlank() || (skipped && skipped(r)); });
        return records;
    };
    CsvTable table{u',', kept(u',')};
    if (table.records.isEmpty())
        return table;
    const QStringList &first = table.records.first().fields;
    if (first.size() == 1 && first.first().contains(u';')) {
        table.separator = u';';
        table.records = kept(table.separator);
    }
    return table;
}

QString csvField(const QString &text)
{
    static const QRegularExpression special(QStringLiteral("[\",;\\r\\n]"));
    if (!text.contains(special))
        return text;
    QString escaped = text;
    escaped.replace(u'"', QStringLiteral("\"\""));
    return u'"' + escaped + u'"';
}

QByteArray writeCsv(const QList<QStringList> &rows)
{
    QByteArray out("\xEF\xBB\xBF");
    for (const QStringList &fields : rows) {
        QStringList cells;
        for (const QString &field : fields)
            cells << csvField(field);
        out += cells.join(u',').toUtf8();
        out += "\r\n";
    }
    return out;
}

} // namespace blinds
