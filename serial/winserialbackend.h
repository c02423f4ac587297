#pragma once

#include "serial/serialbackend.h"

#include <memory>

namespace blinds {

// The device through the Win32 API, for Windows builds without Qt Serial
// Port.
class WinSerialBackend final : public SerialBackend
{
public:
    explicit WinSerialBackend(Listener &listener);
    ~WinSerialBackend() override;

    OpenResult open(const QString &device) override;
    void startReading() override;
    void close() override;
    bool isOpen() const override;
    bool writeByte(quint8 byte) override;
    void readWaiting() override;
    QString whereDevicesAreListed() const override;

private:
    struct Line;
    void readFromLine(bool everyHeldByte = false);
    void startRead();
    void checkLine();

    std::unique_ptr<Line> m_line;
};

} // namespace blinds
