/*
 * Collects every serial port that Qt Serial Port reports, with its device location, description,
 * manufacturer and serial number.
 */
#include "apps/ctl/portlist.h"

#include <QSerialPortInfo>

namespace blinds {

QList<SystemPort> systemPorts()
{
    QList<SystemPort> ports;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        ports << SystemPort{info.systemLocation(), info.description(), info.manufacturer(),
                            info.serialNumber()};
    return ports;
}

} // namespace blinds
