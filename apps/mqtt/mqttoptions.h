#pragma once

#include "bridge/bridge.h"
#include "cli/commandline.h"

#include <QString>
#include <QStringList>

namespace blinds {

struct MqttArguments
{
    using Action = CommandLineRequest;
    Action action = Action::UsageError;

    Bridge::Settings settings; // all but the password
    QString installationFile;
    QString passwordFile; // empty: no password

    QString text; // help text, or what is wrong with the arguments
};

// args includes the program name, as QCoreApplication::arguments() gives it.
MqttArguments parseMqttArguments(const QStringList &args);

// The password in a file: its first line, without the line end. Nothing,
// with the reason, when the file cannot be read.
std::optional<QString> readPasswordFile(const QString &path, QString *error);

} // namespace blinds
