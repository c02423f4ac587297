#pragma once

#include "apps/ctl/ctlcontext.h"

#include <memory>

namespace blinds {

class BusScan;

// read-address to every controller at once: who is on the bus. Silence is
// asked again (--retries); anything heard is the answer.
class ScanAction : public CtlAction
{
    Q_OBJECT
public:
    explicit ScanAction(CtlContext &context);
    ~ScanAction() override;

    void start() override;

private:
    void listen();
    void report();

    std::unique_ptr<BusScan> m_scan;
};

} // namespace blinds
