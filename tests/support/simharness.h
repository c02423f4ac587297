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
