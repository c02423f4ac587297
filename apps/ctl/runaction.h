#pragma once

#include "apps/ctl/ctlcontext.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>

#include <memory>

namespace blinds {

class MotorRun;
struct Target;

// A command to the motors of an installation file, one after another:
// check, batch, and scan --file (one target an address). Ends with the
// table, the summary and, with --report, the file of results; a
// termination signal ends it early with the results so far.
class RunAction : public CtlAction
{
    Q_OBJECT
public:
    explicit RunAction(CtlContext &context);
    ~RunAction() override;

    void start() override;

private:
    bool prepare();
    void run();
    void report(int end);
    bool isScan() const;

    QList<Target> m_targets;
    std::unique_ptr<MotorRun> m_run;
    QDateTime m_started;
    QElapsedTimer m_clock;
    bool m_portLost = false;
};

} // namespace blinds
