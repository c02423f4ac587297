#pragma once

// The exit statuses of the command-line programs. Scripts test them, so a
// value never changes meaning for a program that returns it; 1 is
// blindsctl's missing reply and the other programs' general failure.
namespace blinds {

enum ExitCode
{
    ExitSuccess = 0,
    ExitAccepted = 0, // blindsctl: the reply was accepted (every motor answered)
    ExitFailure = 1,  // blinds-sim, blinds-mqtt: what they need cannot be had
    ExitNoReply = 1,
    ExitBadChecksum = 2, // for blindsctl scan: answers collided
    ExitPortFailed = 3,
    ExitUsage = 64,
    ExitFile = 65, // the installation file has errors, or a file cannot be read or opened
    // blindsctl: the commands went out, but what it writes (the report, the
    // log, the answer on stdout) could not be written whole.
    ExitOutput = 74,
    ExitSignal = 128, // plus the signal's number
};

} // namespace blinds
