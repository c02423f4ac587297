/*
 * Turns COM port numbers into device names and back. On Unix three families of 32 ports are used:
 * COM1–32 go to ttyUSB, COM33–64 to ttyACM and COM65–96 to ttyS. On Windows COM<n> is its own
 * name. deviceForPort first looks for ports/COM<n>: a file naming a gateway address, or a link to
 * a device. Only if neither is found does it fall back to the built-in family mapping.
 */
#include "serial/portnames.h"

#include "serial/networkaddress.h"
#include "serial/portfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace blinds {

namespace {

// The first ports 1, 33 and 65 are each 32 apart, so the families follow one another without gaps
// or overlap.
constexpr int familySize = 32;

[[maybe_unused]] QString prefixOf(const PortFamily &family, const QString &deviceRoot)
{
    return QDir(deviceRoot).filePath(QLatin1String(family.name));
}

// A regular file COM<n> in ports/ names a gateway by its first line; a file
// works alike on every system, where a link would need rights on Windows.
QString gatewayInFile(const QFileInfo &entry)
{
    if (!entry.isFile())
        return {};
    QFile file(entry.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Only the first line is taken, up to 1024 bytes and trimmed. Text that is not a network
    // address gives an empty result, so the caller goes on to treat the entry as a link.
    const QString line = QString::fromUtf8(file.readLine(1024)).trimmed();
    return isNetworkAddress(line) ? line : QString();
}

} // namespace

QList<PortFamily> portFamilies()
{
    return {{1, familySize, "ttyUSB", "USB serial adapters"},
            {33, familySize, "ttyACM", "USB CDC-ACM devices"},
            {65, familySize, "ttyS", "on-board serial ports"}};
}

QString defaultPortsDirectory()
{
    return QDir(portFolder()).filePath(QStringLiteral("ports"));
}

QString builtInDeviceForPort(int n, const QString &deviceRoot)
{
#ifdef Q_OS_WIN
    Q_UNUSED(deviceRoot);
    return n >= 1 ? QStringLiteral("COM%1").arg(n) : QString();
#else
    for (const PortFamily &family : portFamilies()) {
        // For example, n = 40 falls in the ttyACM family (33–64) and gives index 40 − 33 = 7, that
        // is ttyACM7 under deviceRoot.
        if (n >= family.firstPort && n < family.firstPort + family.size)
            return prefixOf(family, deviceRoot) + QString::number(n - family.firstPort);
    }
    return {};
#endif
}

int builtInPortForDevice(const QString &device, const QString &deviceRoot)
{
#ifdef Q_OS_WIN
    Q_UNUSED(deviceRoot);
    static const QRegularExpression com(QStringLiteral("^COM(\\d+)$"));
    const auto match = com.match(device);
    // A name not of the form COM<digits> gives 0, which is below every valid port number.
    return match.hasMatch() ? match.captured(1).toInt() : 0;
#else
    for (const PortFamily &family : portFamilies()) {
        const QString prefix = prefixOf(family, deviceRoot);
        if (!device.startsWith(prefix))
            continue;
        const QString digits = device.mid(prefix.size());
        bool ok = false;
        const int index = digits.toInt(&ok);
        // Comparing with QString::number(index) turns away forms such as "07" or "+7", so each
        // device maps back to one port; e.g. ttyS3 gives 65 + 3 = 68.
        if (ok && index >= 0 && index < family.size && QString::number(index) == digits)
            return family.firstPort + index;
    }
    return 0;
#endif
}

QString deviceForPort(int n, const QString &portsDirectory, const QString &deviceRoot)
{
    // A number below 1, or no ports directory, goes straight to the built-in name.
    if (n >= 1 && !portsDirectory.isEmpty()) {
        const QFileInfo link(QDir(portsDirectory).filePath(QStringLiteral("COM%1").arg(n)));
        if (const QString gateway = gatewayInFile(link); !gateway.isEmpty())
            return gateway;
#ifndef Q_OS_WIN
        if (link.exists()) {
            // Opened under its real name, so that every program that locks
            // the device agrees on which device it is.
            const QString target = link.canonicalFilePath();
            return target.isEmpty() ? link.absoluteFilePath() : target;
        }
        if (link.isSymLink())
            return link.absoluteFilePath(); // a dangling link: the adapter is unplugged
#endif
    }
    return builtInDeviceForPort(n, deviceRoot);
}

QString describePortFamilies()
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM<n> is the Windows port COM<n>.\n");
#else
    QString text;
    for (const PortFamily &family : portFamilies()) {
        const QString first = prefixOf(family, defaultDeviceRoot()) + QLatin1Char('0');
        const QString last = QString::fromLatin1(family.name) + QString::number(family.size - 1);
        // The padding keeps the columns lined up in the help text. The first device is shown with
        // its full path, the last by name only.
        text += QStringLiteral("  COM%1-COM%2")
                    .arg(family.firstPort)
                    .arg(family.firstPort + family.size - 1)
                    .leftJustified(15) +
                QStringLiteral("%1 - %2").arg(first, last).leftJustified(26) +
                QLatin1String(family.what) + QLatin1Char('\n');
    }
    return text;
#endif
}

} // namespace blinds
