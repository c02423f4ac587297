#include "protocol/conversions.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <charconv>
#include <cmath>
#include <limits>

namespace blinds {

#ifndef Q_OS_WIN // Windows has code page 936 for this: gbk_win.cpp
QByteArray toGbk(const QString &text)
{
    // Constructed by name: the enum API has no GBK, ICU provides it.
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString fromGbk(const QByteArray &bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}
#endif

namespace {

QByteArray foldFullWidth(const QByteArray &gbk)
{
    QByteArray out;
    out.reserve(gbk.size());
    for (qsizetype i = 0; i < gbk.size(); ++i) {
        const auto lead = static_cast<quint8>(gbk[i]);
        if (lead < 0x80) {
            out.append(char(lead));
            continue;
        }
        if (i + 1 >= gbk.size())
            break; // a lead byte without its second byte is dropped
        const auto trail = static_cast<quint8>(gbk[++i]);
        if (lead == 0xA3 && trail >= 0xA1 && trail <= 0xFE) {
            out.append(char(trail - 0x80));
        } else if (lead == 0xA1 && trail == 0xA1) {
            out.append(' ');
        } else if (lead == 0xA1 && trail == 0xAB) {
            out.append('~');
        } else if (lead == 0xA1 && (trail == 0xEE || trail == 0xEF)) {
            out.append('*');
        } else {
            out.append(char(lead));
            out.append(char(trail));
        }
    }
    return out;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A number too large or too small for a double: infinite or zero with its
// sign, as a correctly rounding reader gives them. Which one it is follows
// from where its first significant digit stands, the exponent counted in.
double outOfRange(const char *first, const char *last, bool negative)
{
    const char *p = first;
    if (*p == '-')
        ++p;
    long long magnitude = 0; // digits before the point, less leading zeros
    bool significant = false;
    for (; p < last && isDigit(*p); ++p) {
        significant = significant || *p != '0';
        magnitude += significant;
    }
    if (p < last && *p == '.') {
        for (++p; p < last && isDigit(*p) && !significant; ++p) {
            significant = *p != '0';
            magnitude -= !significant;
        }
        while (p < last && isDigit(*p))
            ++p;
    }
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negativeExponent = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;
        long long exponent = 0;
        for (; p < last; ++p)
            exponent = std::min<long long>(exponent * 10 + (*p - '0'), 1'000'000'000);
        magnitude += negativeExponent ? -exponent : exponent;
    }
    const double result = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -result : result;
}

} // namespace

double textToNumber(const QByteArray &gbk)
{
    const QByteArray text = foldFullWidth(gbk);
    const char *s = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isSpace(s[i]))
        ++i;
    const qsizetype start = i;
    if (i < n && (s[i] == '+' || s[i] == '-'))
        ++i;
    qsizetype digits = 0;
    while (i < n && isDigit(s[i]))
        ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && isDigit(s[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0.0;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < n && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < n && isDigit(s[j])) {
            while (j < n && isDigit(s[j]))
                ++j;
            i = j;
        }
    }
    // from_chars reads the C locale's form whatever the program's locale says
    // (strtod would take the decimal comma of a German desktop instead), and
    // only the span validated above, so hex floats, "inf" and "nan" cannot
    // slip in. It takes no plus sign.
    const char *first = s + start;
    const bool negative = *first == '-';
    if (*first == '+')
        ++first;
    double value = 0.0;
    [[maybe_unused]] const auto [end, error] = std::from_chars(first, s + i, value);
    if (error == std::errc::result_out_of_range)
        return outOfRange(first, s + i, negative);
    Q_ASSERT(error == std::errc() && end == s + i);
    return value;
}

quint8 toByte(double value)
{
    if (!std::isfinite(value))
        return 0;
    const double truncated = std::trunc(value);
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (truncated >= limit || truncated <= -limit)
        return 0;
    return static_cast<quint8>(static_cast<quint64>(static_cast<qint64>(truncated)) & 0xFF);
}

std::optional<quint8> parseByteNumber(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    int value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > 255)
            return std::nullopt;
    }
    return quint8(value);
}

quint32 hexToNumber(const QByteArray &text)
{
    quint32 result = 0;
    for (const char ch : text) {
        quint32 digit = 0;
        if (ch >= '0' && ch <= '9')
            digit = ch - '0';
        else if (ch >= 'A' && ch <= 'F')
            digit = ch - 'A' + 10;
        else if (ch >= 'a' && ch <= 'f')
            digit = ch - 'a' + 10;
        result = result * 16 + digit;
    }
    return result;
}

} // namespace blinds
