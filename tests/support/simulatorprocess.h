#pragma once

// blinds-sim as a child process, with its log, for tests that run the real
// programs against a simulated bus.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

class SimulatorProcess
{
public:
    // program: the blinds-sim to run. A long gap, so that a writer held up
    // by a busy machine does not have its frame cut in two.
    SimulatorProcess(const QString &program, const QStringList &args)
    {
        m_process.setProgram(program);
        m_process.setArguments(
            QStringList{"--no-pacing", "--log", "--seed", "1", "--gap", "500ms"} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_log += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        });
        m_process.start();
    }
    ~SimulatorProcess() { stop(); }
    SimulatorProcess(const SimulatorProcess &) = delete;
    SimulatorProcess &operator=(const SimulatorProcess &) = delete;

    // As Ctrl+C or a service manager stops it: the terminal closes and its
    // link goes, as an adapter that is pulled out.
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // The pseudo-terminal's path, the first line the simulator prints.
    QString device()
    {
        QDeadlineTimer deadline(10000);
        while (!m_log.contains('\n') && !deadline.hasExpired() &&
               m_process.state() != QProcess::NotRunning)
            m_process.waitForReadyRead(100);
        return m_log.section('\n', 0, 0);
    }
    // The frames the simulator has read, as hexadecimal text.
    QStringList framesIn()
    {
        m_process.waitForReadyRead(0);
        static const QRegularExpression in(" in  ([0-9A-F ]+?)  ");
        QStringList frames;
        for (auto it = in.globalMatch(m_log); it.hasNext();)
            frames << it.next().captured(1);
        return frames;
    }
    QString log() const { return m_log; }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QString m_log;
};
