#pragma once

#include "apps/ctl/ctlcontext.h"

namespace blinds {

// The serial ports and the COM numbers the panel gives them.
class PortsAction : public CtlAction
{
    Q_OBJECT
public:
    using CtlAction::CtlAction;

    void start() override;
};

} // namespace blinds
