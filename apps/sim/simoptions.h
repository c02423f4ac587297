#pragma once

#include "cli/commandline.h"
#include "simulator/bussimulator.h"

#include <QString>
#include <QStringList>

namespace blinds {

struct SimArguments
{
    using Action = CommandLineRequest;
    Action action = Action::Run;
    SimConfig config;
    QString text; // the help text, or what is wrong with the arguments
};

// args includes the program name, as QCoreApplication::arguments() gives it.
SimArguments parseSimArguments(const QStringList &args);

} // namespace blinds
