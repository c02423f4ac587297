#pragma once

#include "serial/serialport.h"

#include <QObject>
#include <QString>
#include <QTimer>

namespace blinds {

// The serial port of a bus that a service keeps open: an adapter that is
// missing at start or unplugged later is looked for again after a pause that
// doubles up to a limit, and used again once it is back. A gateway on the
// network is connected to in the background and counts as open once it has
// answered; one that drops the connection is tried again the same way.
class BusLink : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        QString device;         // a device path; or else
        int portNumber = 1;     // COM<n>, looked up in portsDirectory
        QString portsDirectory; // the programs' ports/ folder when empty
        int firstRetryMs = 500;
        int maxRetryMs = 10000;
    };

    explicit BusLink(const Settings &settings, QObject *parent = nullptr);

    // Opens the port now, or keeps trying.
    void start();
    // Closes the port and stops trying.
    void stop();

    bool isOpen() const { return m_opened; }
    SerialPort &port() { return m_port; }
    // "COM3 (/dev/ttyUSB2)", or the device path as given.
    QString label() const;

signals:
    void opened();
    // The port was open and is not any more.
    void lost(const QString &reason);
    void byteReceived(quint8 value);

private:
    void tryOpen();
    void onOpened();
    void retryLater();
    void onLinkLost();

    Settings m_settings;
    SerialPort m_port;
    QTimer m_retry;
    int m_retryMs = 0;
    bool m_running = false;
    bool m_opened = false;
    QString m_lastFailure; // logged once until it changes
};

} // namespace blinds
