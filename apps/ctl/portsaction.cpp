/*
 * Lists the serial ports with their COM numbers, as compact JSON or as a table followed by how the
 * numbering works, then finishes with ExitAccepted. The ports folder is the one given, else the
 * default one.
 */
#include "apps/ctl/portsaction.h"

#include "apps/ctl/portlist.h"
#include "serial/portnames.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace blinds {

void PortsAction::start()
{
    const CtlArguments &args = m_ctx.args();
    const QString dir =
        args.portsDirectory.isEmpty() ? defaultPortsDirectory() : args.portsDirectory;
    const QList<PortRow> rows = listPorts(systemPorts(), dir);
    if (args.json) {
        m_ctx.out(
            QString::fromUtf8(QJsonDocument(portsToJson(rows)).toJson(QJsonDocument::Compact)));
    } else {
        m_ctx.out(formatPortTable(rows) + QLatin1Char('\n') + describeNumbering(dir).chopped(1));
    }
    m_ctx.finish(ExitAccepted);
}

} // namespace blinds
