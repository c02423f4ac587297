/*
 * Turns parsed arguments into one running action. makeAction maps each action to the class that
 * carries it out. start() launches that action or, for help, version and usage errors, which have
 * no class here, has the context finish with ExitUsage. The context built in the constructor is
 * owned by the runner and shared with the action, and its finished signal is passed on as the
 * runner's own, so callers only need to watch the runner.
 */
#include "apps/ctl/ctlrunner.h"

#include "apps/ctl/commandaction.h"
#include "apps/ctl/monitoraction.h"
#include "apps/ctl/portsaction.h"
#include "apps/ctl/runaction.h"
#include "apps/ctl/scanaction.h"

namespace blinds {

namespace {

std::unique_ptr<CtlAction> makeAction(CtlContext &context)
{
    using Action = CtlArguments::Action;
    switch (context.args().action) {
    case Action::Command:
    case Action::Raw:
        return std::make_unique<CommandAction>(context);
    case Action::Ports:
        return std::make_unique<PortsAction>(context);
    case Action::Monitor:
        return std::make_unique<MonitorAction>(context);
    case Action::Check:
    case Action::Batch:
        return std::make_unique<RunAction>(context);
    case Action::Scan:
        // With a file, each of its addresses in turn; else all at once.
        if (context.args().file.isEmpty())
            return std::make_unique<ScanAction>(context);
        return std::make_unique<RunAction>(context);
    case Action::Help:
    case Action::Version:
    case Action::UsageError:
        break;
    }
    return nullptr;
}

} // namespace

CtlRunner::CtlRunner(const CtlArguments &args, Print out, Print err, Print progress,
                     QObject *parent)
    : QObject(parent), m_context(std::make_unique<CtlContext>(args, std::move(out), std::move(err),
                                                              std::move(progress)))
{
    connect(m_context.get(), &CtlContext::finished, this, &CtlRunner::finished);
}

CtlRunner::~CtlRunner() = default;

void CtlRunner::start()
{
    // m_action keeps the action alive after start() returns, while its port and timers go on
    // working on the event loop.
    m_action = makeAction(*m_context);
    if (m_action)
        m_action->start();
    else
        m_context->finish(ExitUsage);
}

} // namespace blinds
