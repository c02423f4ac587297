#pragma once

// blinds-sim and blindsctl run as the user runs them, for the tests of the
// two programs together. BLINDS_SIM and BLINDSCTL name the programs.

#include "tests/support/simulatorprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>

// blinds-sim as a child process, with its log.
class Sim : public SimulatorProcess
{
public:
    explicit Sim(const QStringList &args) : SimulatorProcess(BLINDS_SIM, args) {}
};

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// What a blindsctl that has ended left behind; one still running is killed
// and said to have hung.
inline Run finishedRun(QProcess &p)
{
    Run run;
    if (p.state() != QProcess::NotRunning) {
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

inline Run blindsctl(const QStringList &args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(BLINDSCTL, args);
    p.waitForFinished(timeoutMs);
    return finishedRun(p);
}
