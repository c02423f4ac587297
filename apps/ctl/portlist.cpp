/*
 * Builds the list of serial ports for the ports command and renders it. listPorts merges four
 * sources into rows keyed by canonical device path: what the system reports, the COM<n> links in
 * the ports folder, the built-in number of each device, and the by-id links. Because the rows are
 * keyed that way, a device reached under several names stays one row. A COM<n> link whose target
 * is gone gets a row of its own. The rows then become a text table, a JSON array or a one-line
 * summary.
 */
#include "apps/ctl/portlist.h"

#include "serial/portnames.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>

#include <algorithm>

namespace blinds {

namespace {

// Resolves links so that a device reached by its own path, a COM link or a by-id link keys the
// same row; a path that cannot be resolved, such as a dangling link, is kept as given.
QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}

// {1, 65} gives "COM1,COM65"; no numbers gives "-", so the table column is never blank.
QString comList(const QList<int> &numbers)
{
    QStringList names;
    for (int n : numbers)
        names << QStringLiteral("COM%1").arg(n);
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

} // namespace

QList<PortRow> listPorts(const QList<SystemPort> &system, const QString &portsDirectory,
                         const QString &byIdDirectory)
{
    QMap<QString, PortRow> byDevice;
    QList<PortRow> missing;
    // Creates the row on first use and sets its device, so each later source adds to the same
    // entry.
    auto rowFor = [&](const QString &device) -> PortRow & {
        PortRow &row = byDevice[device];
        row.device = device;
        return row;
    };

    for (const SystemPort &port : system) {
        PortRow &row = rowFor(canonical(port.device));
        QStringList parts;
        // Each text is kept once, description first: a manufacturer equal to the description is
        // dropped.
        for (const QString &part : {port.description, port.manufacturer})
            if (!part.isEmpty() && !parts.contains(part))
                parts << part;
        if (!port.serialNumber.isEmpty())
            parts << QStringLiteral("serial %1").arg(port.serialNumber);
        row.description = parts.join(QStringLiteral(", "));
    }

    // Case-sensitive, with no leading zero: COM1 and COM65 match, COM0, COM01 and com1 do not.
    static const QRegularExpression comName(QStringLiteral("^COM([1-9][0-9]*)$"));
    if (!portsDirectory.isEmpty()) {
        const QDir dir(portsDirectory);
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const auto match = comName.match(entry.fileName());
            if (!match.hasMatch())
                continue;
            const int n = match.captured(1).toInt();
            // exists() follows the link, so a dangling COM<n> link has no device row to join; it
            // keeps its number and where it points.
            if (!entry.exists()) {
                PortRow row;
                row.numbers << n;
                row.exists = false;
                row.linked = true;
                row.linkTarget = entry.symLinkTarget();
                missing << row;
                continue;
            }
            PortRow &row = rowFor(canonical(entry.filePath()));
            row.numbers << n;
            row.linked = true;
        }
    }

    for (auto it = byDevice.begin(); it != byDevice.end(); ++it) {
        PortRow &row = it.value();
        // Only a positive number counts as built in.
        const int n = builtInPortForDevice(row.device);
        // A link of the same number sends that number elsewhere.
        if (n > 0 && canonical(deviceForPort(n, portsDirectory)) == row.device &&
            !row.numbers.contains(n))
            row.numbers << n;
        // Sorted so that the first number is the lowest, which the row order below relies on.
        std::sort(row.numbers.begin(), row.numbers.end());
    }

    // A missing by-id folder yields no entries; links whose target is not a listed device are
    // ignored.
    const QDir byId(byIdDirectory);
    for (const QFileInfo &entry :
         byId.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const auto it = byDevice.find(canonical(entry.filePath()));
        if (it != byDevice.end())
            it->byId << entry.absoluteFilePath();
    }

    QList<PortRow> rows = byDevice.values();
    rows << missing;
    // Rows are ordered by their lowest number, with rows that have no number last (INT_MAX) and
    // ties broken by device path. For example, COM1 /dev/ttyUSB0 comes before COM65 /dev/ttyS0,
    // which comes before an unnumbered /dev/ttyACM0.
    std::stable_sort(rows.begin(), rows.end(), [](const PortRow &a, const PortRow &b) {
        const int na = a.numbers.isEmpty() ? INT_MAX : a.numbers.first();
        const int nb = b.numbers.isEmpty() ? INT_MAX : b.numbers.first();
        return na != nb ? na < nb : a.device < b.device;
    });
    return rows;
}

QString formatPortTable(const QList<PortRow> &rows)
{
    if (rows.isEmpty())
        return QStringLiteral("No serial ports found.\n");
    QString out;
    for (const PortRow &row : rows) {
        // Columns are the COM list padded to 8, a space, then the device padded to 15, so the
        // notes start at column 24. The by-id lines are indented by the same 24 spaces so that
        // they sit under the notes.
        QString line = comList(row.numbers).leftJustified(8) + QLatin1Char(' ');
        if (!row.exists) {
            line += QStringLiteral("(missing)       link to %1: is the adapter plugged in?")
                        .arg(row.linkTarget);
        } else {
            line += row.device.leftJustified(15) + QLatin1Char(' ');
            QStringList notes;
            if (!row.description.isEmpty())
                notes << row.description;
            if (row.linked)
                notes << QStringLiteral("linked in ports/");
            if (row.numbers.isEmpty())
                notes << QStringLiteral("no COM number: link it as ports/COM<n>");
            line += notes.join(QStringLiteral("; "));
            for (const QString &id : row.byId)
                line += QStringLiteral("\n%1 %2").arg(QString(24, QLatin1Char(' ')), id);
        }
        // trimmed() drops the padding left at the end of a line that has no notes.
        out += line.trimmed() + QLatin1Char('\n');
    }
    return out;
}

QString describeNumbering(const QString &portsDirectory)
{
#ifdef Q_OS_WIN
    // Windows opens COM<n> by its own name; no links are looked up there.
    Q_UNUSED(portsDirectory);
    return describePortFamilies();
#else
    return QStringLiteral("COM numbers: a link %1 opens what it points to;\n"
                          "without one, the numbers are\n")
               .arg(QDir(portsDirectory).filePath(QStringLiteral("COM<n>"))) +
           describePortFamilies();
#endif
}

QJsonArray portsToJson(const QList<PortRow> &rows)
{
    QJsonArray array;
    for (const PortRow &row : rows) {
        QJsonArray numbers;
        for (int n : row.numbers)
            numbers << QStringLiteral("COM%1").arg(n);
        // A missing row reports an empty device; only such rows carry linkTarget.
        QJsonObject o{{QStringLiteral("com"), numbers},
                      {QStringLiteral("device"), row.exists ? row.device : QString()},
                      {QStringLiteral("exists"), row.exists},
                      {QStringLiteral("description"), row.description},
                      {QStringLiteral("byId"), QJsonArray::fromStringList(row.byId)},
                      {QStringLiteral("linked"), row.linked}};
        if (!row.exists)
            o.insert(QStringLiteral("linkTarget"), row.linkTarget);
        array << o;
    }
    return array;
}

QString portSummary(const QList<PortRow> &rows)
{
    QStringList parts;
    for (const PortRow &row : rows) {
        // Dangling links are left out of the summary.
        if (!row.exists)
            continue;
        // A device with no number is shown by its path alone, noted as such, e.g. "/dev/ttyACM0
        // (no COM number)".
        QString part = row.numbers.isEmpty() ? row.device
                                             : comList(row.numbers) + QLatin1Char(' ') + row.device;
        QStringList notes;
        if (!row.description.isEmpty())
            notes << row.description;
        if (row.numbers.isEmpty())
            notes << QStringLiteral("no COM number");
        if (!notes.isEmpty())
            part += QStringLiteral(" (%1)").arg(notes.join(QStringLiteral(", ")));
        parts << part;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace blinds
