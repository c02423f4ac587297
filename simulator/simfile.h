#pragma once

#include "installation/installation.h"
#include "simulator/controllerset.h"

#include <QList>
#include <QString>

namespace blinds {

// A building for the simulator: one controller for every motor of an
// installation file, at the motor's address. Two rows at one address (on
// different channels) are two controllers there, and their replies collide.
// Two columns, which blindsctl ignores, set up the simulation:
//
//   sim-position  where the blind starts, 0 (closed) to 100 (open)
//   sim-fault     faults on this controller's replies alone, as --fault
//                 takes them, several separated by spaces
//                 ("no-reply" stands for a controller that is not there)
struct SimBuilding
{
    QList<SimController> controllers;
    QList<InstallationError> errors; // by line; the file's own errors, or those of the two columns
};

SimBuilding controllersFromMotors(const QList<Motor> &motors);
SimBuilding loadSimBuilding(const QString &path);

} // namespace blinds
