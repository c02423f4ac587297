#pragma once

// ser2net as the serial-to-network gateway in front of a device (blinds-sim's
// pseudo-terminal), on loopback: a raw TCP port and an RFC 2217 (Telnet) port,
// from a configuration file of the test's own. QSKIP when ser2net is missing.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

class Gateway
{
public:
    static QString program() { return QStandardPaths::findExecutable("ser2net"); }

    // device: the serial device behind both ports; its line starts at
    // initialLine (ser2net's notation, 115200n81), which a raw client never
    // changes and an RFC 2217 client does. oneClient: the raw port takes one
    // client at a time, as small gateways do.
    explicit Gateway(const QString &device, const QString &initialLine = "9600n81",
                     bool oneClient = false)
        : m_device(device), m_line(initialLine), m_oneClient(oneClient)
    {
        m_rawPort = freePort();
        m_rfc2217Port = freePort();
    }
    ~Gateway() { stop(); }
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Starts ser2net in the foreground; false with the reason in why().
    bool start()
    {
        const QString config = m_dir.filePath("ser2net.yaml");
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write " + config);
        const QString connector = QString("serialdev,%1,%2,local").arg(m_device, m_line);
        QString text = "%YAML 1.1\n---\n";
        text += QString("connection: &raw\n"
                        "  accepter: tcp,127.0.0.1,%1\n"
                        "  connector: %2\n"
                        "  options:\n"
                        "    max-connections: %3\n")
                    .arg(m_rawPort)
                    .arg(connector)
                    .arg(m_oneClient ? 1 : 4);
        text += QString("connection: &rfc2217\n"
                        "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                        "  connector: %2\n")
                    .arg(m_rfc2217Port)
                    .arg(connector);
        file.write(text.toUtf8());
        file.close();
        m_process.setProgram(program());
        m_process.setArguments({"-n", "-d", "-c", config});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return fail("ser2net did not start: " + m_process.errorString());
        return true;
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    // Whether both ports listen yet (for QTRY_VERIFY). Read from the
    // kernel's table: a probing connection would have ser2net open the
    // device, and hold it for a moment after.
    bool accepting() const
    {
        QFile table("/proc/net/tcp");
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = table.readAll();
        const auto listening = [&text](quint16 port) {
            // local address 127.0.0.1:port, state 0A (listening)
            return text.contains(QString(" 0100007F:%1 00000000:0000 0A ")
                                     .arg(port, 4, 16, QChar('0'))
                                     .toUpper()
                                     .toLatin1());
        };
        return listening(m_rawPort) && listening(m_rfc2217Port);
    }

    QString raw() const { return QString("tcp://127.0.0.1:%1").arg(m_rawPort); }
    QString rfc2217() const { return QString("rfc2217://127.0.0.1:%1").arg(m_rfc2217Port); }
    quint16 rawPort() const { return m_rawPort; }
    QString why() const { return m_why; }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // A TCP port on loopback that nothing listens on now.
    static quint16 freePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

private:
    bool fail(const QString &why)
    {
        m_why = why;
        return false;
    }

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_device;
    QString m_line;
    bool m_oneClient;
    quint16 m_rawPort = 0;
    quint16 m_rfc2217Port = 0;
    QString m_why;
};
