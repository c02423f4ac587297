// The port's number and device, and the queue that hands received bytes out
// one event at a time, whichever backend brought them in.

#include "serial/serialport.h"

#include "serial/portnames.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>

namespace blinds {

namespace {

const QEvent::Type DeliverByteEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

void SerialPort::setPortNumber(int n)
{
    m_portNumber = qMax(1, n);
}

QString SerialPort::deviceName() const
{
    if (!m_device.isEmpty())
        return m_device;
    return deviceForPort(m_portNumber, m_portsDirectory, m_deviceRoot);
}

void SerialPort::enqueue(const char *data, qsizetype size)
{
    if (m_pendingHead > 0 && m_pendingHead == m_pending.size()) {
        m_pending.clear();
        m_pendingHead = 0;
    }
    // A peer that sends faster than the bytes can be handled would otherwise
    // grow the queue without end; past the limit the newest bytes are lost,
    // as in an overrun UART. At 9600 baud the limit is some 18 minutes of input.
    const qsizetype room = MaxPendingBytes - (m_pending.size() - m_pendingHead);
    const qsizetype kept = qBound(qsizetype(0), size, room);
    m_pending.append(data, kept);
    m_droppedBytes += size - kept;
    scheduleDelivery();
}

void SerialPort::scheduleDelivery()
{
    if (m_deliveryPosted || m_pendingHead >= m_pending.size())
        return;
    m_deliveryPosted = true;
    QCoreApplication::postEvent(this, new QEvent(DeliverByteEvent));
}

bool SerialPort::event(QEvent *event)
{
    if (event->type() == DeliverByteEvent) {
        m_deliveryPosted = false;
        deliverOne();
        return true;
    }
    return QObject::event(event);
}

void SerialPort::deliverOne()
{
    if (m_delivering)
        return; // handed out again once the byte in hand is done
    // Bytes that arrived together are handed out in one run of at most
    // MaxRunNs: a pass of the event loop per byte spends more time polling
    // than handling once a peer floods the line, while a run this short keeps
    // a click or a timer waiting no longer than the wire takes for one byte.
    QElapsedTimer run;
    run.start();
    do {
        if (m_pendingHead >= m_pending.size())
            return;
        const auto value = static_cast<quint8>(m_pending.at(m_pendingHead++));
        if (m_pendingHead == m_pending.size()) {
            m_pending.clear();
            m_pendingHead = 0;
        } else if (m_pendingHead > 65536 && m_pendingHead * 2 > m_pending.size()) {
            m_pending.remove(0, m_pendingHead);
            m_pendingHead = 0;
        }
        m_delivering = true;
        emit byteReceived(value);
        m_delivering = false;
    } while (run.nsecsElapsed() < MaxRunNs);
    scheduleDelivery();
}

void SerialPort::deliverQueued()
{
    // Only what has arrived by now: a handler that lets events run reads
    // more, and a peer that keeps sending would keep us here for ever. The
    // rest is dropped, as stop() drops it.
    const qsizetype end = m_pending.size();
    while (m_pendingHead < qMin(end, m_pending.size())) {
        const auto value = static_cast<quint8>(m_pending.at(m_pendingHead++));
        m_delivering = true;
        emit byteReceived(value);
        m_delivering = false;
    }
    m_pending.clear();
    m_pendingHead = 0;
}

} // namespace blinds
