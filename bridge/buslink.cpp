/*
 * Keeps a bus's serial port open across a missing adapter or a dropped gateway. start sets the
 * running flag and tries at once. A failed try arms the single-shot retry timer with a wait that
 * doubles up to maxRetryMs. A success, either at once or later through the port's connected
 * signal, resets the wait and emits opened. A loss after opening stops the port, emits lost and
 * retries from firstRetryMs. stop clears both flags and the timer, so a late signal finds nothing
 * to do.
 */
#include "bridge/buslink.h"

#include "bridge/logcategories.h"
#include "bridge/logtext.h"

namespace blinds {

BusLink::BusLink(const Settings &settings, QObject *parent) : QObject(parent), m_settings(settings)
{
    if (!m_settings.portsDirectory.isEmpty())
        m_port.setPortsDirectory(m_settings.portsDirectory);
    if (!m_settings.device.isEmpty())
        m_port.setDevice(m_settings.device);
    else
        m_port.setPortNumber(m_settings.portNumber);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &BusLink::tryOpen);
    // A gateway's connect must not hold up the broker's traffic.
    m_port.setConnectInBackground(true);
    connect(&m_port, &SerialPort::connected, this, &BusLink::onOpened);
    connect(&m_port, &SerialPort::linkLost, this, &BusLink::onLinkLost);
    connect(&m_port, &SerialPort::byteReceived, this,
            [this](int value) { emit byteReceived(quint8(value)); });
}

QString BusLink::label() const
{
    if (!m_settings.device.isEmpty())
        return m_settings.device;
    const QString device = m_port.deviceName();
    return device.isEmpty() ? QStringLiteral("COM%1").arg(m_settings.portNumber)
                            : QStringLiteral("COM%1 (%2)").arg(m_settings.portNumber).arg(device);
}

void BusLink::start()
{
    m_running = true;
    m_retryMs = m_settings.firstRetryMs;
    tryOpen();
}

void BusLink::stop()
{
    m_running = false;
    m_opened = false;
    m_retry.stop();
    m_port.stop();
}

void BusLink::tryOpen()
{
    if (!m_running || m_port.isOpen())
        return;
    // A start that returns 1 counts as success. A gateway still connecting in the background
    // reports later through the connected signal, so onOpened is called here only when the port is
    // already usable.
    if (m_port.start() == 1) {
        if (!m_port.isConnecting())
            onOpened();
        return;
    }
    retryLater();
}

void BusLink::onOpened()
{
    m_opened = true;
    m_retryMs = m_settings.firstRetryMs;
    m_lastFailure.clear();
    qCInfo(logPort).noquote() << QStringLiteral("port %1: open").arg(label());
    emit opened();
}

void BusLink::retryLater()
{
    const QString reason = m_port.failureReason();
    // A reason is logged once until it changes, so an adapter that stays missing for hours writes
    // one warning, not one per retry.
    if (reason != m_lastFailure) {
        qCWarning(logPort).noquote()
            << QStringLiteral("port %1: %2 %3")
                   .arg(label(), asSentence(reason), retryText(m_retryMs, m_settings.maxRetryMs));
        m_lastFailure = reason;
    }
    m_retry.start(m_retryMs);
    // The log above shows the wait before it doubles. With the defaults the waits run 500, 1000,
    // 2000, 4000, 8000, then 10000 from then on.
    m_retryMs = qMin(m_retryMs * 2, m_settings.maxRetryMs);
}

void BusLink::onLinkLost()
{
    if (m_port.isOpen())
        return; // reported late: the port has been opened again since
    // The timer check keeps a failed background connect from arming the retry a second time when
    // tryOpen has already armed it.
    if (!m_opened) {
        // A gateway that could not be reached: one more try that failed.
        if (m_running && !m_retry.isActive())
            retryLater();
        return;
    }
    m_opened = false;
    const QString reason = m_port.failureReason();
    m_port.stop();
    qCWarning(logPort).noquote()
        << QStringLiteral("port %1: lost. %2").arg(label(), asSentence(reason));
    emit lost(reason);
    if (!m_running)
        return;
    // After a loss the backoff starts over. Storing the reason keeps retryLater from logging it
    // again when reopening fails the same way.
    m_retryMs = m_settings.firstRetryMs;
    m_lastFailure = reason;
    m_retry.start(m_retryMs);
}

} // namespace blinds
