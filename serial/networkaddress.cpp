/*
 * Recognises a gateway address by its scheme and splits it into kind, host and port, or gives the
 * reason it was refused.
 */
#include "serial/networkaddress.h"

#include <QRegularExpression>

namespace blinds {

namespace {

const QLatin1String RawScheme("tcp://");
const QLatin1String Rfc2217Scheme("rfc2217://");

} // namespace

bool isNetworkAddress(const QString &text)
{
    return text.startsWith(RawScheme, Qt::CaseInsensitive) ||
           text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive);
}

std::optional<NetworkAddress> parseNetworkAddress(const QString &text, QString *error)
{
    NetworkAddress address;
    QString rest;
    // Schemes match in any case, and raw TCP is the default kind.
    if (text.startsWith(RawScheme, Qt::CaseInsensitive)) {
        rest = text.mid(RawScheme.size());
    } else if (text.startsWith(Rfc2217Scheme, Qt::CaseInsensitive)) {
        address.kind = NetworkAddress::Kind::Rfc2217;
        rest = text.mid(Rfc2217Scheme.size());
    } else {
        *error = QStringLiteral("give tcp://HOST:PORT or rfc2217://HOST:PORT");
        return std::nullopt;
    }
    // A trailing slash is what a copied URL often brings along.
    if (rest.endsWith(QLatin1Char('/')))
        rest.chop(1);
    static const QRegularExpression hostPort(
        QStringLiteral("^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9._-]+)):([0-9]{1,5})$"));
    const auto match = hostPort.match(rest);
    if (!match.hasMatch()) {
        *error = QStringLiteral("give HOST:PORT after the scheme, such as %1192.168.1.50:4001")
                     .arg(address.kind == NetworkAddress::Kind::RawTcp ? RawScheme : Rfc2217Scheme);
        return std::nullopt;
    }
    address.host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    const int port = match.captured(3).toInt();
    // The pattern lets 0 and values up to 99999 through, so the range is checked here.
    if (port < 1 || port > 65535) {
        *error = QStringLiteral("the TCP port must be 1 to 65535");
        return std::nullopt;
    }
    address.port = quint16(port);
    return address;
}

} // namespace blinds
