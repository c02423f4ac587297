// The runs over many motors: check, batch and scan.
#include "apps/ctl/ctlrunner.h"

#include "commissioning/framelog.h"
#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"
#include "installation/installation.h"
#include "process/terminationsignals.h"
#include "protocol/commandfields.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace blinds {

namespace {

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The motors that --only and --room leave, in the file's order; what matched
// nothing is an error, since a misspelt name must not quietly shrink a run.
QList<Motor> selectMotors(const QList<Motor> &motors, const QStringList &only, const QString &room,
                          QStringList *errors)
{
    // Holds pointers into motors. named.contains(&motor) below compares addresses, so a name
    // counts only when findMotor returns the element of this same list. A motor named twice is
    // still chosen once.
    QList<const Motor *> named;
    for (const QString &given : only) {
        // A name may hold commas: the whole text first, then its parts.
        const QStringList names = findMotor(motors, given.trimmed())
                                      ? QStringList{given}
                                      : given.split(u',', Qt::SkipEmptyParts);
        for (const QString &name : names) {
            if (const Motor *motor = findMotor(motors, name.trimmed()))
                named << motor;
            else
                *errors << QStringLiteral("--only: no motor is named \"%1\"").arg(name.trimmed());
        }
    }
    // True when no room is given; otherwise it turns true once any motor of the file is in the
    // room, whether or not --only keeps that motor.
    bool roomKnown = room.isEmpty();
    QList<Motor> chosen;
    for (const Motor &motor : motors) {
        // Rooms match without regard to case, so --room kitchen picks the motors of the room
        // Kitchen.
        const bool inRoom = room.isEmpty() || motor.room.compare(room, Qt::CaseInsensitive) == 0;
        roomKnown = roomKnown || inRoom;
        // Walking the file rather than named keeps the file's order and drops duplicates: with
        // --only B,A the run still visits A before B.
        if (inRoom && (only.isEmpty() || named.contains(&motor)))
            chosen << motor;
    }
    // An unknown room is reported on its own. Otherwise, an empty choice with no earlier error
    // gets its own message, so any error ends the run.
    if (!roomKnown)
        *errors << QStringLiteral("--room: no motor is in the room \"%1\"").arg(room);
    else if (chosen.isEmpty() && errors->isEmpty())
        *errors << QStringLiteral("--only and --room leave no motor: none of those named is in "
                                  "the room \"%1\"")
                       .arg(room);
    return chosen;
}

// One target an address, with every motor the file has there, in the order
// the addresses first appear.
QList<Target> addressTargets(const QList<Motor> &motors)
{
    QList<Target> targets;
    for (const Motor &motor : motors) {
        // A linear search over the targets built so far. Motors A at 010203, B at 040506 and C at
        // 010203 give two targets: 010203 with A and C, then 040506 with B.
        auto it = std::find_if(targets.begin(), targets.end(),
                               [&](const Target &t) { return t.address == motor.address; });
        if (it == targets.end())
            targets << Target::of(motor);
        else
            it->motors << motor;
    }
    return targets;
}

QString actionName(CtlArguments::Action action)
{
    // Every action other than check and batch is named scan.
    switch (action) {
    case CtlArguments::Action::Check:
        return QStringLiteral("check");
    case CtlArguments::Action::Batch:
        return QStringLiteral("batch");
    default:
        return QStringLiteral("scan");
    }
}

QString compactJson(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

bool CtlRunner::prepareRun()
{
    // Each step here can end the run before the port sends anything: loading the file, choosing
    // the motors, building the targets, trying the report path and opening the log. The first
    // failure prints its reason, finishes with its exit code and returns false.
    const InstallationResult file = loadInstallation(m_args.file);
    if (!file.ok()) {
        QStringList lines;
        for (const InstallationError &error : file.errors()) {
            // Errors that carry a line number get the file's path in front; the others are printed
            // as they stand.
            lines << (error.line > 0 ? QStringLiteral("blindsctl: %1: %2")
                                           .arg(shown(m_args.file), error.toString())
                                     : QStringLiteral("blindsctl: %1").arg(error.toString()));
        }
        lines << QStringLiteral("Nothing was sent: mend the file and start again.");
        m_err(lines.join(u'\n'));
        finish(ExitFile);
        return false;
    }
    QStringList errors;
    const QList<Motor> motors = selectMotors(file.motors(), m_args.only, m_args.room, &errors);
    // All selection errors are joined on one line with semicolons and end with ExitUsage, since
    // they come from the arguments, not the file.
    if (!errors.isEmpty()) {
        m_err(QStringLiteral("blindsctl: %1 (in %2)\nNothing was sent.")
                  .arg(errors.join(QStringLiteral("; ")), shown(m_args.file)));
        finish(ExitUsage);
        return false;
    }
    // Scan asks once per address, so motors that share an address form one target. Check and batch
    // send to each motor, so two motors at one address get two exchanges.
    if (m_args.action == CtlArguments::Action::Scan) {
        m_targets = addressTargets(motors);
    } else {
        for (const Motor &motor : motors)
            m_targets << Target::of(motor);
    }

    // Where the results go is settled before anything is sent: a report
    // that cannot be written would lose the run.
    if (!m_args.reportPath.isEmpty()) {
        // QSaveFile writes to a temporary file until commit. Opening and then cancelling proves
        // the path is writable and leaves any report already there untouched.
        QSaveFile probe(m_args.reportPath);
        if (!probe.open(QIODevice::WriteOnly)) {
            m_err(QStringLiteral("blindsctl: cannot write the report %1: %2\nNothing was sent.")
                      .arg(shown(m_args.reportPath), probe.errorString()));
            finish(ExitFile);
            return false;
        }
        probe.cancelWriting();
    }
    // The run's heading for the log, for example "check house.ini on COM3: read-position to 12
    // motors"; a scan counts addresses instead of motors.
    const QString what =
        QStringLiteral("%1 %2 on %3: %4 to %5 %6")
            .arg(actionName(m_args.action), shown(m_args.file), m_args.port, m_args.commandWord)
            .arg(m_targets.size())
            .arg(m_args.action == CtlArguments::Action::Scan ? QStringLiteral("addresses")
                                                             : QStringLiteral("motors"));
    if (!openLog(what)) {
        finish(ExitFile);
        return false;
    }
    return true;
}

void CtlRunner::stopOnSignals(const std::function<void(int)> &stop)
{
    // The watcher is owned by the runner. Only the first signal acts: its number stays in
    // m_signal, which reportRun adds to ExitSignal, and later signals are ignored while the stop
    // completes.
    auto *watcher = new TerminationSignals(this);
    connect(watcher, &TerminationSignals::received, this, [this, stop](int signalNumber) {
        if (m_signal == 0) {
            m_signal = signalNumber;
            stop(signalNumber);
        }
    });
}

void CtlRunner::runTargets()
{
    MotorRun::Settings settings;
    settings.code = m_args.code;
    settings.timeoutMs = m_args.timeoutMs;
    settings.gapMs = m_args.gapMs;
    settings.retries = m_args.retries;
    // m_run keeps the run so that reportRun can still read its results after finished.
    m_run = std::make_unique<MotorRun>(*m_port, m_targets, settings);
    MotorRun &run = *m_run;
    // Connections that use run as context end when the run is destroyed. The port's byte arrives
    // as an int and is narrowed to quint8.
    connect(m_port.get(), &SerialPort::byteReceived, &run,
            [&run](int value) { run.receiveByte(quint8(value)); });
    // m_portLost is set before stop() so that reportRun gives ExitPortFailed, whatever end the
    // stop produces.
    connect(m_port.get(), &SerialPort::linkLost, &run, [this, &run] {
        m_err(QStringLiteral("blindsctl: %1").arg(m_port->failureReason()));
        m_portLost = true;
        run.stop();
    });
    // index counts from zero, so the first target shows as "motor 1 of 12: " followed by its
    // names.
    connect(&run, &MotorRun::targetStarted, this, [this](int index, int total) {
        if (m_progress)
            m_progress(QStringLiteral("%1 %2 of %3: %4")
                           .arg(m_args.action == CtlArguments::Action::Scan
                                    ? QStringLiteral("address")
                                    : QStringLiteral("motor"))
                           .arg(index + 1)
                           .arg(total)
                           .arg(m_targets.at(index).names()));
    });
    if (m_log) {
        connect(
            &run, &MotorRun::frameSent, this,
            [this](const QDateTime &when, const QByteArray &bytes) { m_log->bytes(when, bytes); });
        connect(
            &run, &MotorRun::bytesReceived, this,
            [this](const QDateTime &when, const QByteArray &bytes) { m_log->bytes(when, bytes); });
    }
    if (m_args.verbose) {
        connect(&run, &MotorRun::frameSent, this, [this](const QDateTime &, const QByteArray &b) {
            m_err(QStringLiteral("sent %1").arg(hexDump(b)));
        });
        connect(&run, &MotorRun::bytesReceived, this,
                [this](const QDateTime &, const QByteArray &b) {
                    m_err(QStringLiteral("received %1").arg(hexDump(b)));
                });
    }
    connect(&run, &MotorRun::finished, this, [this](MotorRun::End end) { reportRun(int(end)); });
    stopOnSignals([&run](int) { run.stop(); });

    // Scan never gets this warning. For check and batch, a command that is not repeatable gets a
    // warning that a missing reply will not be tried again.
    if (!isRepeatable(m_args.code) && m_args.action != CtlArguments::Action::Scan)
        m_err(QStringLiteral("%1 is sent once to each motor, never repeated: a second one that "
                             "is heard is carried out again.")
                  .arg(m_args.commandWord));
    m_started = QDateTime::currentDateTime();
    m_clock.start();
    run.start();
}

void CtlRunner::reportRun(int endValue)
{
    const auto end = MotorRun::End(endValue);
    if (m_progress)
        m_progress(QString());
    const QList<TargetResult> &results = m_run->results();

    RunInfo info;
    const bool scan = m_args.action == CtlArguments::Action::Scan;
    info.kind = scan ? RunInfo::Kind::Addresses : RunInfo::Kind::Motors;
    info.action = actionName(m_args.action);
    info.command = m_args.commandWord;
    info.file = m_args.file;
    info.port = m_args.port;
    info.device = m_port->deviceName();
    info.started = m_started;
    info.elapsedMs = m_clock.elapsed();
    info.end = end;

    // Precedence: a failed send or a lost link gives ExitPortFailed, even when a stop ended the
    // run. Otherwise a stop gives ExitSignal plus the signal number, so SIGINT (2) adds 2.
    // Otherwise runExitStatus judges the results.
    int code = runExitStatus(results);
    if (end == MotorRun::End::SendFailed || m_portLost)
        code = ExitPortFailed;
    else if (end == MotorRun::End::Stopped)
        code = ExitSignal + m_signal;
    // failureReason may be empty after a failed write, so a general cause is shown in its place.
    if (end == MotorRun::End::SendFailed)
        m_err(QStringLiteral("blindsctl: a frame could not be written to %1: %2")
                  .arg(portLabel(), m_port->failureReason().isEmpty()
                                        ? QStringLiteral("the device stopped taking data")
                                        : m_port->failureReason()));

    const QString summary = summaryLine(results, info);
    // With --json the whole run is one compact line that also carries the exit code, and no table
    // is printed.
    if (m_args.json) {
        m_out(compactJson(runToJson(results, info, code)));
    } else {
        m_out(formatRunTable(results, info.kind));
        m_out(summary);
    }
    if (m_log)
        m_log->note(summary);

    if (!m_args.reportPath.isEmpty()) {
        QSaveFile report(m_args.reportPath);
        const QByteArray csv = runReportCsv(results, info);
        // A short write or a failed commit leaves any earlier report in place. The code becomes
        // ExitFile only if it was below ExitPortFailed, so ExitPortFailed and the codes above it
        // are kept.
        if (!report.open(QIODevice::WriteOnly) || report.write(csv) != csv.size() ||
            !report.commit()) {
            m_err(QStringLiteral("blindsctl: cannot write the report %1: %2")
                      .arg(shown(m_args.reportPath), report.errorString()));
            if (code < ExitPortFailed)
                code = ExitFile;
        }
    }

    const RunSummary s = summarize(results);
    QStringList hints;
    if (s.noReply > 0)
        hints << QStringLiteral("No reply: check that the motor has power, that the address and "
                                "channel in the file are its own, and the A/B wiring; a longer "
                                "--timeout helps a slow controller.");
    // Scan is asked one address at a time, so a failed checksum there means a collision. Elsewhere
    // it means a shared address or noise.
    if (s.badChecksum > 0)
        hints << (scan ? QStringLiteral("Collision: more than one controller answers at that "
                                        "address (or the line is noisy there). Set one of them "
                                        "to an address of its own.")
                       : QStringLiteral("Bad checksum: two controllers on one address answer "
                                        "together ('blindsctl scan --file' finds them), or noise "
                                        "on the line: check the termination and the wiring."));
    QStringList strays;
    for (const TargetResult &result : results) {
        for (const QByteArray &bytes : result.otherReplies) {
            // Each stray reply names the address it came from and the target being waited for,
            // e.g. "040506 (while waiting for Hall)".
            strays << QStringLiteral("%1 (while waiting for %2)")
                          .arg(addressToText(replyOf(*replyFrameAt(bytes)).address),
                               result.target.names());
        }
    }
    if (!strays.isEmpty())
        hints << QStringLiteral("Replies from addresses that were not asked: %1. Not counted as "
                                "answers: a controller that answers later than --timeout, or "
                                "one at an address the file does not give.")
                     .arg(strays.join(QStringLiteral(", ")));
    if (!hints.isEmpty())
        m_err(hints.join(u'\n'));
    finish(code);
}

void CtlRunner::runScan()
{
    // The broadcast scan is a chain. sendScan writes a read-address frame and starts the timer.
    // The timer's timeout either sends again after gapMs or calls reportScan, which finishes.
    // Replies heard meanwhile are sorted by the receiver into m_scanHeard or m_scanGarbled.
    m_scanReceiver = std::make_unique<ReplyReceiver>();
    connect(m_scanReceiver.get(), &ReplyReceiver::replyAccepted, this,
            [this](const ReplyFrame &frame) { m_scanHeard << toByteArray(frame); });
    connect(m_scanReceiver.get(), &ReplyReceiver::replyRejected, this,
            [this](const ReplyFrame &frame) { m_scanGarbled << toByteArray(frame); });
    // m_scanBytes holds one try's raw bytes for the log, stamped with the time of its first byte.
    // m_scanByteCount counts across all tries, for the stray-bytes message.
    connect(m_port.get(), &SerialPort::byteReceived, this, [this](int value) {
        if (m_scanBytes.isEmpty())
            m_firstReceived = QDateTime::currentDateTime();
        m_scanBytes.append(char(value));
        ++m_scanByteCount;
        m_scanReceiver->receiveByte(quint8(value));
    });
    // A lost link ends the scan at once with ExitPortFailed. The m_finished check in sendScan
    // keeps a pending retry from sending afterwards.
    connect(m_port.get(), &SerialPort::linkLost, this, [this] {
        m_err(QStringLiteral("blindsctl: %1").arg(m_port->failureReason()));
        finish(ExitPortFailed);
    });
    m_scanTimer = new QTimer(this);
    m_scanTimer->setSingleShot(true);
    connect(m_scanTimer, &QTimer::timeout, this, [this] {
        if (m_log && !m_scanBytes.isEmpty())
            m_log->bytes(m_firstReceived, m_scanBytes);
        m_scanBytes.clear();
        // Silence is worth another try; anything heard is the answer.
        if (m_scanHeard.isEmpty() && m_scanGarbled.isEmpty() && m_scanTries <= m_args.retries)
            QTimer::singleShot(m_args.gapMs, this, &CtlRunner::sendScan);
        else
            reportScan();
    });
    // Stopping the timer keeps reportScan from running after the signal's exit code is set.
    stopOnSignals([this](int signalNumber) {
        m_scanTimer->stop();
        finish(ExitSignal + signalNumber);
    });
    m_started = QDateTime::currentDateTime();
    sendScan();
}

void CtlRunner::sendScan()
{
    // A retry scheduled with singleShot can fire after the scan has already finished.
    if (m_finished)
        return;
    ++m_scanTries;
    // Each try starts from an empty buffer and a reset receiver, so a fragment left over from the
    // previous try cannot join the new reply.
    m_scanBytes.clear();
    m_scanReceiver->resetPosition();
    const CommandFrame frame =
        commandFrameFor(CommandCode::ReadAddress, {m_args.channel, m_args.count, QString()});
    const QDateTime now = QDateTime::currentDateTime();
    // sendBytes reports how many bytes went out. A partial frame is still logged as far as it was
    // written, and the short write then ends the scan.
    const int sent = sendBytes(*m_port, frame);
    if (m_log && sent > 0)
        m_log->bytes(now, toByteArray(frame).left(sent));
    if (m_args.verbose)
        m_err(QStringLiteral("sent %1 on %2").arg(hexDump(toByteArray(frame)), portLabel()));
    if (sent != CommandFrameSize) {
        m_err(QStringLiteral("blindsctl: the frame could not be written to %1: %2")
                  .arg(portLabel(), m_port->failureReason()));
        finish(ExitPortFailed);
        return;
    }
    // The whole time: a second controller may answer after the first.
    m_scanTimer->start(m_args.timeoutMs);
}

void CtlRunner::reportScan()
{
    QStringList addresses;
    for (const QByteArray &bytes : std::as_const(m_scanHeard))
        addresses << addressToText(replyOf(*replyFrameAt(bytes)).address);
    QStringList garbled;
    for (const QByteArray &bytes : std::as_const(m_scanGarbled))
        garbled << hexDump(bytes);

    // Silence gives none and ExitNoReply. One clean reply with nothing garbled gives one and
    // ExitAccepted. Two clean replies, or any reply that fails the checksum, gives several and
    // ExitBadChecksum.
    int code = ExitAccepted;
    QString result = QStringLiteral("one");
    if (m_scanHeard.isEmpty() && m_scanGarbled.isEmpty()) {
        code = ExitNoReply;
        result = QStringLiteral("none");
        const QString tries =
            QStringLiteral("%1 %2")
                .arg(m_scanTries)
                .arg(m_scanTries == 1 ? QStringLiteral("try") : QStringLiteral("tries"));
        // Bytes that never formed a whole reply point to trouble on the line rather than to a
        // silent controller.
        if (m_scanByteCount > 0)
            m_err(QStringLiteral("blindsctl: no whole reply on %1 within %2 ms (%3), only %4 "
                                 "stray bytes: a reply cut short, or noise on the line.\n"
                                 "Check the termination and the A/B wiring of the bus.")
                      .arg(portLabel())
                      .arg(m_args.timeoutMs)
                      .arg(tries)
                      .arg(m_scanByteCount));
        else
            m_err(QStringLiteral("blindsctl: no controller answered on %1 within %2 ms (%3).\n"
                                 "Check the power and the A/B wiring of the bus, or give a "
                                 "longer --timeout.")
                      .arg(portLabel())
                      .arg(m_args.timeoutMs)
                      .arg(tries));
    } else if (m_scanHeard.size() > 1 || !m_scanGarbled.isEmpty()) {
        code = ExitBadChecksum;
        result = QStringLiteral("several");
        QString text =
            QStringLiteral("blindsctl: more than one controller answered on %1").arg(portLabel());
        if (!garbled.isEmpty())
            text += QStringLiteral(": their replies collided into bytes that fail the checksum "
                                   "(%1)")
                        .arg(garbled.join(QStringLiteral("; ")));
        if (!addresses.isEmpty())
            text += QStringLiteral("; heard clearly: %1").arg(addresses.join(u' '));
        text += QStringLiteral(".\nTo find a new controller's address, connect it alone to the "
                               "bus; to check the addresses of a building, use "
                               "'blindsctl scan --file FILE'.");
        m_err(text);
    }
    // The JSON keeps clean replies as hex and lists garbled ones under rejected. Text mode prints
    // only the clear addresses, one per line, even when several answered, because the explanation
    // went to the error stream.
    if (m_args.json) {
        QJsonArray replies;
        for (const QByteArray &bytes : std::as_const(m_scanHeard))
            replies << hexDump(bytes);
        m_out(compactJson({{QStringLiteral("action"), QStringLiteral("scan")},
                           {QStringLiteral("port"), m_args.port},
                           {QStringLiteral("device"), m_port->deviceName()},
                           {QStringLiteral("result"), result},
                           {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
                           {QStringLiteral("replies"), replies},
                           {QStringLiteral("rejected"), QJsonArray::fromStringList(garbled)},
                           {QStringLiteral("tries"), m_scanTries},
                           {QStringLiteral("exitCode"), code}}));
    } else {
        for (const QString &address : std::as_const(addresses))
            m_out(address);
    }
    if (m_log)
        m_log->note(QStringLiteral("scan: %1")
                        .arg(result == u"one"    ? addresses.join(u' ')
                             : result == u"none" ? QStringLiteral("no answer")
                                                 : QStringLiteral("more than one controller")));
    finish(code);
}

} // namespace blinds
