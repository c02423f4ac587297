#pragma once

#include <QList>
#include <QString>

// Which device a COM number opens. Windows has COM ports by name; elsewhere a
// link named COM<n> in the ports/ folder wins, so that any adapter (a
// /dev/serial/by-id link, say) can be given a number, and the usual device
// families fill the rest of the range. Everywhere, a file COM<n> in ports/
// whose first line is a gateway's address (tcp://HOST:PORT or
// rfc2217://HOST:PORT) gives the number to that gateway.
namespace blinds {

// A run of COM numbers given to one family of devices: COM firstPort is
// <root>/<name>0, the next number <name>1, and so on.
struct PortFamily
{
    int firstPort;
    int size;
    const char *name; // ttyUSB
    const char *what; // "USB serial adapters"
};

// The built-in families, in the order of their numbers. USB adapters come
// first: they are what an RS-485 bus is usually reached through, so one
// adapter plugged in is COM1. The numbers follow the device names, never the
// devices present, so a number names the same device from one run to the next.
QList<PortFamily> portFamilies();

// The ports/ folder the running program reads its COM<n> links from: in the
// folder chosen by portFolder().
QString defaultPortsDirectory();

// Where the built-in mapping finds its devices; tests give a folder of their
// own to stand in for it.
inline QString defaultDeviceRoot()
{
    return QStringLiteral("/dev");
}

// The device for port n (or a gateway's address), or an empty text when n
// maps to no device.
QString deviceForPort(int n, const QString &portsDirectory,
                      const QString &deviceRoot = defaultDeviceRoot());

// The built-in part of the mapping, without ports/ links: COM1-32 are
// ttyUSB0-31, COM33-64 ttyACM0-31, COM65-96 ttyS0-31.
QString builtInDeviceForPort(int n, const QString &deviceRoot = defaultDeviceRoot());

// The inverse of the built-in mapping: 0 for a device outside it.
int builtInPortForDevice(const QString &device, const QString &deviceRoot = defaultDeviceRoot());

// The built-in mapping in words, one family a line, for help texts.
QString describePortFamilies();

} // namespace blinds
