#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace blinds {

// Half-duplex adapters that drive the bus themselves often hear their own
// transmission and hand it back as received bytes, ahead of any reply. The
// filter holds back received bytes while they repeat what was just sent;
// the whole of it is dropped as the echo, and at the first byte that
// differs everything held is passed on, since a reply starts with the same
// address and command bytes as its command and may look like an echo for a
// while.
class EchoFilter
{
public:
    // What was just sent: the next bytes are looked at as its echo.
    void expect(QByteArrayView sent);
    // The received byte, followed on: the bytes to count as received, in
    // order. Empty while they may still be the echo, or once they were.
    QByteArray take(quint8 value);
    // Gives the echo up: the bytes held so far, to be counted after all.
    QByteArray release();

    bool isHolding() const { return !m_held.isEmpty(); }
    // Whether the echo of the last frame came back whole, and was dropped.
    bool echoSkipped() const { return m_skipped; }

private:
    QByteArray m_sent;
    QByteArray m_held;
    bool m_watching = false;
    bool m_skipped = false;
};

} // namespace blinds
