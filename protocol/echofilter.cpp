/*
 * Holds received bytes while they repeat the frame passed to expect, drops them once it has
 * repeated whole, and hands them back at a mismatch or on release.
 */
#include "protocol/echofilter.h"

#include <utility>

namespace blinds {

void EchoFilter::expect(QByteArrayView sent)
{
    m_sent = sent.toByteArray();
    m_held.clear();
    m_watching = !m_sent.isEmpty();
    m_skipped = false;
}

QByteArray EchoFilter::take(quint8 value)
{
    if (!m_watching)
        return QByteArray(1, char(value));
    // The held count indexes the next expected byte; a full match stops watching, which keeps the
    // index in range.
    if (quint8(m_sent.at(m_held.size())) != value) {
        m_watching = false;
        QByteArray out = std::exchange(m_held, {});
        out.append(char(value));
        return out;
    }
    m_held.append(char(value));
    if (m_held.size() == m_sent.size()) {
        m_watching = false;
        m_skipped = true;
        m_held.clear();
    }
    return {};
}

QByteArray EchoFilter::release()
{
    m_watching = false;
    return std::exchange(m_held, {});
}

} // namespace blinds
