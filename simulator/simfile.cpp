/*
 * Turns an installation file's motors into simulated controllers, one per motor at its address,
 * with a start position and reply faults taken from the sim-position and sim-fault columns.
 * loadSimBuilding loads the file first and returns only its errors if that fails. Otherwise
 * controllersFromMotors records each bad column value as an error on the motor's line and still
 * adds that controller, with the position or fault left out.
 */
#include "simulator/simfile.h"

#include <QRegularExpression>

namespace blinds {

namespace {

const QString positionColumn = QStringLiteral("sim-position");
const QString faultColumn = QStringLiteral("sim-fault");

} // namespace

SimBuilding controllersFromMotors(const QList<Motor> &motors)
{
    SimBuilding building;
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const Motor &motor : motors) {
        SimController controller{motor.address, {}, {}, motor.name};
        auto fail = [&](const QString &message) {
            building.errors << InstallationError{motor.line, message};
        };
        if (const QString text = motor.extraValue(positionColumn); !text.isEmpty()) {
            bool ok = false;
            const int position = text.toInt(&ok);
            if (ok && position >= 0 && position <= 100)
                controller.position = position;
            else
                fail(QStringLiteral("%1 \"%2\" is not a number from 0 to 100")
                         .arg(positionColumn, text));
        }
        // Faults are split on runs of whitespace with empties skipped, so an empty column adds
        // none; each fault that will not parse is reported on its own with the parser's reason.
        for (const QString &text : motor.extraValue(faultColumn).split(space, Qt::SkipEmptyParts)) {
            QString why;
            if (const auto fault = parseFault(text, &why))
                controller.faults << *fault;
            else
                fail(QStringLiteral("%1 \"%2\": %3").arg(faultColumn, text, why));
        }
        building.controllers << controller;
    }
    return building;
}

SimBuilding loadSimBuilding(const QString &path)
{
    const InstallationResult file = loadInstallation(path);
    // A file that failed to load gives no controllers at all.
    if (!file.ok())
        return {{}, file.errors()};
    return controllersFromMotors(file.motors());
}

} // namespace blinds
