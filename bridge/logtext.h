#pragma once

#include <QString>

namespace blinds {

// A reason as a sentence of a log line: the libraries' and the port's
// reasons end in a full stop, a question mark or nothing.
inline QString asSentence(QString text)
{
    text = text.trimmed();
    if (!text.isEmpty() && !text.endsWith(QLatin1Char('.')) && !text.endsWith(QLatin1Char('?')))
        text += QLatin1Char('.');
    return text;
}

// "Trying again in 0.5 s, then at longer intervals up to 10 s."
inline QString retryText(int nextMs, int maxMs)
{
    return nextMs >= maxMs
               ? QStringLiteral("Trying again every %1 s.").arg(maxMs / 1000.0)
               : QStringLiteral("Trying again in %1 s, then at longer intervals up to %2 s.")
                     .arg(nextMs / 1000.0)
                     .arg(maxMs / 1000.0);
}

} // namespace blinds
