#pragma once

#include "apps/ctl/ctlcontext.h"

#include <QDateTime>

#include <memory>

namespace blinds {

class CommandExchange;

// One command, or raw bytes, and its reply: blindsctl open, raw 03 02 ...
class CommandAction : public CtlAction
{
    Q_OBJECT
public:
    explicit CommandAction(CtlContext &context);
    ~CommandAction() override;

    void start() override;

private:
    void send();
    void report();

    std::unique_ptr<CommandExchange> m_exchange;
    QDateTime m_firstReceived; // of the reply's bytes, for the log
    QString m_target;          // whom the command went to, for messages
};

} // namespace blinds
