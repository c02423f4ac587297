/*
 * Puts a serial device behind the SerialBackend interface through QSerialPort. Opening sets 9600
 * 8N1, takes an advisory lock outside Windows and drops stale bytes. Qt's readyRead and error
 * signals reach the listener as received bytes or a lost device.
 */
#pragma once

#include "serial/serialbackend.h"

#include <QSerialPort>

namespace blinds {

// The device through Qt Serial Port.
class QtSerialBackend final : public SerialBackend
{
public:
    explicit QtSerialBackend(Listener &listener);

    OpenResult open(const QString &device) override;
    void close() override;
    bool isOpen() const override { return m_port.isOpen(); }
    bool writeByte(quint8 byte) override;
    void readWaiting() override;
    QString permissionAdvice(const QString &device) const override;

private:
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    bool deviceGone() const;
    bool lockExclusively();

    QSerialPort m_port;
};

} // namespace blinds
