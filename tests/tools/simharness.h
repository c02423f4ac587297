#pragma once

// blinds-sim and blindsctl run as the user runs them, for the tests of the
// two programs together. BLINDS_SIM and BLINDSCTL name the programs.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

// blinds-sim as a child process, with its log.
class Sim
{
public:
    explicit Sim(const QStringList &args)
    {
        m_process.setProgram(BLINDS_SIM);
        // A long gap, so that a writer held up by a busy machine does not
        // have its frame cut in two.
        m_process.setArguments(
            QStringList{"--no-pacing", "--log", "--seed", "1", "--gap", "500ms"} + args);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_log += QString::fromLocal8Bit(m_process.readAllStandardOutput());
        });
        m_process.start();
    }
    ~Sim()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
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

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

inline Run blindsctl(const QStringList &args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(BLINDSCTL, args);
    Run run;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        run.err = "blindsctl hung";
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    run.out = QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    run.err = QString::fromLocal8Bit(p.readAllStandardError()).trimmed();
    return run;
}
