#pragma once

#include "cli/commandline.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>

namespace blinds {

struct CtlArguments
{
    enum class Action
    {
        Command,
        Raw,
        Ports,
        Monitor,
        Check, // one command to every motor of an installation file, read-position by default
        Batch, // a command to the motors of a file, or those chosen by name or room
        Scan,  // who answers a read-address; with a file, each of its addresses in turn
        Help,
        Version,
        UsageError
    };
    Action action = Action::UsageError;

    QString commandWord; // as typed: open, angle-open, read-address, ...
    CommandCode code = CommandCode::Open;
    QByteArray raw; // for raw: the bytes as given
    // The longest raw frame, before its checksum, as the bridge takes it.
    static constexpr int MaxRawBytes = 32;
    bool appendChecksum = true;

    QString port = QStringLiteral("COM1"); // as given, for messages
    int portNumber = 1;
    QString device;         // a path given with --port; empty for a COM number
    QString portsDirectory; // empty: ports/ beside the program

    // The texts of the panel's three fields, as given.
    QString address = QStringLiteral("010203");
    QString channel = QStringLiteral("1");
    QString count = QStringLiteral("1");

    // The quiet line that ends a byte group for the monitor; for check,
    // batch and scan the quiet line after each exchange, before the next
    // frame: long enough for a straggling reply (6.25 ms at 9600 baud) to
    // end before the next command starts.
    static constexpr int MonitorGapMs = 20;
    static constexpr int RunGapMs = 10;

    int timeoutMs = 500;
    int gapMs = MonitorGapMs;

    // check, batch and scan
    QString file;       // the installation file; for scan, --file
    QStringList only;   // --only, as given: names, or lists of them with commas
    QString room;       // --room
    int retries = 2;    // further tries where a reply is missing, for a repeatable command
    QString reportPath; // --report
    QString logPath;    // --log, for anything that sends
    bool json = false;
    bool verbose = false;

    QString text; // help text, or what is wrong with the arguments

    // Help, Version or UsageError for those actions, else Run.
    CommandLineRequest request() const;
};

// The words blindsctl takes besides the panel's commands (the names of
// `Commands` in protocol/wireformat.h), in the order its help lists them.
struct CtlSubcommand
{
    const char *word;
    CtlArguments::Action action;
    const char *usage; // what follows the word, as the help shows it
    const char *about; // the help's description, in lines apart by \n
};

inline constexpr std::array<CtlSubcommand, 6> CtlSubcommands = {{
    {"raw", CtlArguments::Action::Raw, "HEX...", "these bytes (checksum appended)"},
    {"check", CtlArguments::Action::Check, "FILE",
     "read-position (or --command) to every motor\n"
     "of an installation file, with a table of who\n"
     "answered"},
    {"batch", CtlArguments::Action::Batch, "FILE COMMAND",
     "the command to the motors of the file (or\n"
     "those of --only, --room), one at a time"},
    {"scan", CtlArguments::Action::Scan, "",
     "read-address to all: who is on the bus; with\n"
     "--file, each address of the file in turn,\n"
     "flagging those where answers collide"},
    {"ports", CtlArguments::Action::Ports, "", "list the serial ports and their COM numbers"},
    {"monitor", CtlArguments::Action::Monitor, "", "print every byte group on the bus until ^C"},
}};

// The row of the word, or null.
const CtlSubcommand *findSubcommand(QStringView word);

// The help's list of what blindsctl does: the panel's commands, then the
// table's words.
QString subcommandsHelp();

// args includes the program name, as QCoreApplication::arguments() gives it.
CtlArguments parseCtlArguments(const QStringList &args);

} // namespace blinds
