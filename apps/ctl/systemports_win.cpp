// The COM ports Windows knows of, for builds without Qt Serial Port: every
// serial driver enters its ports in the registry's SERIALCOMM map, device
// name against port name (\Device\Serial0 = COM1).

#include "apps/ctl/portlist.h"

#include <iterator>

#include <windows.h>

namespace blinds {

QList<SystemPort> systemPorts()
{
    QList<SystemPort> ports;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &key) != ERROR_SUCCESS)
        return ports;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = DWORD(std::size(name));
        wchar_t data[256];
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                          reinterpret_cast<BYTE *>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataBytes / sizeof(wchar_t)] = L'\0';
        const QString port = QString::fromWCharArray(data).trimmed();
        if (!port.isEmpty())
            ports << SystemPort{port, QString::fromWCharArray(name, int(nameLength)), {}, {}};
    }
    RegCloseKey(key);
    return ports;
}

} // namespace blinds
