/*
 * Turns the command-line tools' durations, hex byte lists and port names into values, or into
 * nothing for text that is refused. It also writes text to a stream and flushes it at once.
 * printLine adds a line end and goes through writeText, so every line written takes the same path,
 * either to the console or as bytes.
 */
#include "cli/textargs.h"

#include <QRegularExpression>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#endif

namespace blinds {

std::optional<int> parseDuration(const QString &text)
{
    // The unit after the number is optional and its case does not matter; with no unit the number
    // is milliseconds.
    static const QRegularExpression re(QStringLiteral("^\\s*(\\d+(?:\\.\\d+)?)\\s*(ms|s)?\\s*$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto match = re.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    double value = match.captured(1).toDouble();
    if (match.captured(2).compare(QLatin1String("s"), Qt::CaseInsensitive) == 0)
        value *= 1000.0;
    // Anything above 24 hours (86,400,000 ms) is refused. "1.5s" gives 1500, and "0.4" rounds to
    // 0.
    if (value > 24.0 * 3600 * 1000)
        return std::nullopt;
    return static_cast<int>(value + 0.5);
}

std::optional<QByteArray> parseHexBytes(const QStringList &words)
{
    static const QRegularExpression hex(QStringLiteral("^(?:0[xX])?([0-9A-Fa-f]+)$"));
    QByteArray out;
    for (const QString &word : words) {
        // A word may hold several parts separated by spaces, commas or colons: "0x0A,0B" gives the
        // two bytes 0A 0B.
        for (const QString &part :
             word.split(QRegularExpression(QStringLiteral("[\\s,:]+")), Qt::SkipEmptyParts)) {
            const auto match = hex.match(part);
            if (!match.hasMatch() || match.captured(1).size() % 2 != 0)
                return std::nullopt;
            out.append(QByteArray::fromHex(match.captured(1).toLatin1()));
        }
    }
    // No words, or words that are only separators, give nothing rather than an empty array.
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<PortArgument> parsePortArgument(const QString &text, QString *error)
{
    // One to three digits, so COM999 is the highest number taken; COM0 matches and is then refused
    // below.
    static const QRegularExpression com(QStringLiteral("^(?:COM)?([0-9]{1,3})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    PortArgument port;
    if (const auto match = com.match(text); match.hasMatch()) {
        port.number = match.captured(1).toInt();
        if (port.number >= 1)
            return port;
        *error = QStringLiteral("COM numbers start at 1");
        return std::nullopt;
    }
    // Any text with a slash is taken as a device path without checking that it exists.
    if (text.contains(QLatin1Char('/'))) {
        port.device = text;
        return port;
    }
    *error = QStringLiteral("give COM<n> or a device path such as /dev/ttyUSB0");
    return std::nullopt;
}

QString timeOfDay(const QDateTime &when)
{
    return when.toString(QStringLiteral("HH:mm:ss.zzz"));
}

void writeText(FILE *stream, const QString &text)
{
#ifdef Q_OS_WIN
    // Only a console handle takes this path, because GetConsoleMode fails for files and pipes. The
    // stream is flushed first so bytes already buffered in it come out before this text.
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        std::fflush(stream);
        DWORD written = 0;
        WriteConsoleW(handle, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()),
                      &written, nullptr);
        return;
    }
#endif
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

void printLine(FILE *stream, const QString &text)
{
    writeText(stream, text + QLatin1Char('\n'));
}

} // namespace blinds
