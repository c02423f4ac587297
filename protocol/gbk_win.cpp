// GBK on Windows: code page 936, the system's own Simplified Chinese code
// page, through MultiByteToWideChar and WideCharToMultiByte.
//
// The system converters replace what they cannot convert in their own ways;
// text that converts cleanly takes one call, and only text with such a
// place is taken apart, so that bad bytes and characters outside GBK come
// out as they do on other platforms: U+FFFD for a byte that starts no
// character (a lead byte whose second byte is no GBK trail byte stands alone,
// so the byte after it is read again), "?" for a character GBK lacks, and a
// lead byte at the very end is dropped.

#include "protocol/conversions.h"

#include <windows.h>

namespace blinds {

namespace {

constexpr UINT CodePage = 936;

bool isLead(quint8 c)
{
    return c >= 0x81 && c <= 0xFE;
}

bool isTrail(quint8 c)
{
    return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFE);
}

// The characters of bytes that form one character or none; false when they
// do not convert.
bool decodeStrict(const char *bytes, int size, QString &out)
{
    const int length = MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, bytes, size, nullptr, 0);
    if (length <= 0)
        return false;
    const qsizetype at = out.size();
    out.resize(at + length);
    MultiByteToWideChar(CodePage, MB_ERR_INVALID_CHARS, bytes, size,
                        reinterpret_cast<wchar_t *>(out.data() + at), length);
    return true;
}

// The bytes of UTF-16 text; false when a character had no GBK form.
bool encodeStrict(const wchar_t *text, int size, QByteArray &out)
{
    BOOL usedDefault = FALSE;
    const int length = WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, text, size, nullptr, 0,
                                           "?", &usedDefault);
    if (length <= 0 || usedDefault)
        return false;
    const qsizetype at = out.size();
    out.resize(at + length);
    WideCharToMultiByte(CodePage, WC_NO_BEST_FIT_CHARS, text, size, out.data() + at, length, "?",
                        nullptr);
    return true;
}

} // namespace

QString fromGbk(const QByteArray &bytes)
{
    QString out;
    if (bytes.isEmpty() || decodeStrict(bytes.constData(), int(bytes.size()), out))
        return out;
    out.clear();
    out.reserve(bytes.size());
    const char *b = bytes.constData();
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const auto c = static_cast<quint8>(b[i]);
        if (c < 0x80) {
            out.append(QChar(char16_t(c)));
            ++i;
        } else if (!isLead(c)) {
            // 0x80 (the euro sign) and 0xFF stand alone.
            if (!decodeStrict(b + i, 1, out))
                out.append(QChar::ReplacementCharacter);
            ++i;
        } else if (i + 1 == n) {
            break; // a character cut off at the end
        } else if (isTrail(static_cast<quint8>(b[i + 1]))) {
            if (!decodeStrict(b + i, 2, out))
                out.append(QChar::ReplacementCharacter);
            i += 2;
        } else {
            out.append(QChar::ReplacementCharacter);
            ++i;
        }
    }
    return out;
}

QByteArray toGbk(const QString &text)
{
    QByteArray out;
    const auto *w = reinterpret_cast<const wchar_t *>(text.utf16());
    if (text.isEmpty() || encodeStrict(w, int(text.size()), out))
        return out;
    out.clear();
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size();) {
        // One character at a time; a pair of surrogates is one character.
        const int units =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        if (!encodeStrict(w + i, units, out))
            out.append('?');
        i += units;
    }
    return out;
}

} // namespace blinds
