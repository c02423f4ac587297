#pragma once

#include <QString>

#include <optional>

namespace blinds {

// A bus behind a serial-to-network gateway: tcp://HOST:PORT sends the bytes
// as they are (the gateway holds the line settings), rfc2217://HOST:PORT
// talks Telnet with the COM port control option and sets the line itself.
struct NetworkAddress
{
    enum class Kind
    {
        RawTcp,
        Rfc2217,
    };
    Kind kind = Kind::RawTcp;
    QString host; // without the brackets of an IPv6 literal
    quint16 port = 0;
};

// Whether text names a gateway rather than a device: it starts with one of
// the two schemes (letters in any case), well-formed or not, so that a
// mistyped address is reported as such and never opened as a file.
bool isNetworkAddress(const QString &text);

// The address, or nothing with the reason in *error.
std::optional<NetworkAddress> parseNetworkAddress(const QString &text, QString *error);

} // namespace blinds
