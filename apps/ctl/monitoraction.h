#pragma once

#include "apps/ctl/ctlcontext.h"

namespace blinds {

// Every byte group on the bus, decoded, until a termination signal.
class MonitorAction : public CtlAction
{
    Q_OBJECT
public:
    using CtlAction::CtlAction;

    void start() override;
};

} // namespace blinds
