#pragma once

// A mosquitto broker of a test's own, on a free loopback port, for the MQTT
// bridge's tests and benchmark. Debian's package may run a broker of the
// system's on 1883; it is neither used nor disturbed.

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

class MosquittoBroker
{
public:
    // Its configuration and log go into folder.
    explicit MosquittoBroker(const QString &folder) : m_folder(folder) {}
    ~MosquittoBroker() { stop(); }
    MosquittoBroker(const MosquittoBroker &) = delete;
    MosquittoBroker &operator=(const MosquittoBroker &) = delete;

    // What the listener asks of its clients, and how it sends: anyone may
    // come unless set.
    void setListenerConfig(const QString &lines) { m_listenerConfig = lines; }

    // On the given port (again, after stop()), or on a free one.
    bool start(int port = 0)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = port ? port : freePort();
            const QString conf = QDir(m_folder).filePath("mosquitto.conf");
            QFile file(conf);
            if (!file.open(QIODevice::WriteOnly))
                return false;
            // As root it would read its key files as the user mosquitto,
            // who may not look into our temporary folder.
            file.write(QStringLiteral("listener %1 127.0.0.1\n%2persistence false\nuser root\n")
                           .arg(m_port)
                           .arg(m_listenerConfig)
                           .toUtf8());
            file.close();
            m_process.setStandardOutputFile(logPath(), QIODevice::Append);
            m_process.setStandardErrorFile(logPath(), QIODevice::Append);
            m_process.start("mosquitto", {"-c", conf});
            if (!m_process.waitForStarted(5000))
                return false;
            if (waitUntilListening())
                return true;
            stop();
            if (port)
                return false; // the caller's port is taken
        }
        return false;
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
    int port() const { return m_port; }
    QString logPath() const { return QDir(m_folder).filePath("mosquitto.log"); }

    static int freePort()
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t size = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port;
    }

private:
    static sockaddr_in loopback(int port)
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    static bool accepts(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(port);
        const bool ok =
            ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }
    bool waitUntilListening()
    {
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
            if (accepts(m_port))
                return true;
            QTest::qWait(50);
        }
        return false;
    }

    QString m_folder;
    QString m_listenerConfig = QStringLiteral("allow_anonymous true\n");
    QProcess m_process;
    int m_port = 0;
};
