#pragma once

#include "apps/ctl/ctlcontext.h"

#include <QObject>

#include <memory>

namespace blinds {

// Runs one blindsctl invocation on the event loop: the action its
// arguments name, on a context of its own. finished() carries the exit
// status.
class CtlRunner : public QObject
{
    Q_OBJECT
public:
    using Print = CtlContext::Print;

    // progress, when given, shows how far a run is (on a terminal: the line
    // is overwritten each time, and an empty text clears it).
    CtlRunner(const CtlArguments &args, Print out, Print err, Print progress = {},
              QObject *parent = nullptr);
    ~CtlRunner() override;

    void start();

signals:
    void finished(int exitCode);

private:
    // Declared first, destroyed last: the action holds on to its port.
    std::unique_ptr<CtlContext> m_context;
    std::unique_ptr<CtlAction> m_action;
};

} // namespace blinds
