/*
 * Turns command-line text into values, refusing bad input with nullopt, and formats times and
 * output lines for the tools.
 */
#include "textargs.h"

#include <QRegularExpression>

namespace blinds {

std::optional<int> parseDuration(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*(ms|s)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double value = match.captured(1).toDouble();
    // No unit means milliseconds; "1.5s" becomes 1500.
    if (match.captured(2).compare(QLatin1String("s"), Qt::CaseInsensitive) == 0)
        value *= 1000.0;
    // More than a day is refused, which also keeps the rounded value within int.
    if (value > 24.0 * 3600 * 1000)
        return std::nullopt;
    // Rounds to the nearest millisecond: "0.4" gives 0, so callers must refuse zero themselves.
    return static_cast<int>(value + 0.5);
}

std::optional<QByteArray> parseHexBytes(const QStringList &words)
{
    static const QRegularExpression hex(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]+)$"));
    QByteArray out;
    for (const QString &word : words) {
        for (const QString &part :
             word.split(QRegularExpression(QStringLiteral("[\\s,:]+")), Qt::SkipEmptyParts)) {
            const auto match = hex.match(part);
            // One odd-length part, such as "0x3", refuses the whole list.
            if (!match.hasMatch() || match.captured(1).size() % 2 != 0)
                return std::nullopt;
            out.append(QByteArray::fromHex(match.captured(1).toLatin1()));
        }
    }
    // Words holding only separators leave nothing, which is refused.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

QString timeOfDay(const QDateTime &when)
{
    return when.toString(QStringLiteral("HH:mm:ss.zzz"));
}

void printLine(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

} // namespace blinds
