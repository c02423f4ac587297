/*
 * Prints each byte group heard on the bus, decoded into items, until a termination signal or a
 * lost link ends the action. Bytes from the serial port feed a BusMonitor built with the gap time;
 * each group it emits is split by decodeGroup and every item goes to stdout, as compact JSON or as
 * a text line. Both endings flush the monitor before finishing.
 */
#include "apps/ctl/monitoraction.h"

#include "commissioning/busmonitor.h"
#include "process/terminationsignals.h"
#include "serial/serialport.h"

#include <QJsonObject>

namespace blinds {

void MonitorAction::start()
{
    // A port that fails to open leaves start before anything is connected.
    if (!m_ctx.openPort())
        return;
    const CtlArguments &args = m_ctx.args();
    // Parented to this action, so the monitor lives as long as the action does.
    auto *monitor = new BusMonitor(args.gapMs, this);
    connect(&m_ctx.port(), &SerialPort::byteReceived, monitor, &BusMonitor::onByte);
    connect(monitor, &BusMonitor::group, this,
            [this](const QDateTime &when, qint64 since, const QByteArray &bytes) {
                for (const BusItem &item : decodeGroup(bytes)) {
                    if (m_ctx.args().json) {
                        QJsonObject o = item.json;
                        o.insert(QStringLiteral("time"), when.toString(Qt::ISODateWithMs));
                        // A negative since is left out of the JSON instead of being written.
                        if (since >= 0)
                            o.insert(QStringLiteral("sincePreviousMs"), since);
                        m_ctx.out(compactJson(o));
                    } else {
                        m_ctx.out(busLine(when, since, item));
                    }
                }
            });
    auto *watcher = new TerminationSignals(this);
    connect(watcher, &TerminationSignals::received, this, [this, monitor](int) {
        monitor->flush();
        m_ctx.finish(ExitAccepted);
    });
    connect(&m_ctx.port(), &SerialPort::linkLost, this, [this, monitor] {
        monitor->flush();
        m_ctx.error(m_ctx.port().failureReason());
        m_ctx.finish(ExitPortFailed);
    });
    m_ctx.err(QStringLiteral("Monitoring %1 at 9600 8N1; Ctrl+C ends.").arg(m_ctx.portLabel()));
}

} // namespace blinds
