// The runs over many motors: check, batch and scan --file.
#include "apps/ctl/runaction.h"

#include "commissioning/framelog.h"
#include "commissioning/motorrun.h"
#include "commissioning/runreport.h"
#include "installation/installation.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QDir>
#include <QFileInfo>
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
    QList<const Motor *> named;
    for (const QString &given : only) {
        // A name may hold commas: the whole text first, then its parts.
        const QStringList names =
            findMotor(motors, given.trimmed()) ? QStringList{given} : given.split(u',');
        for (const QString &name : names) {
            // "Kitchen,,Study" or a trailing comma: a name left out, most
            // likely from a variable that was never set.
            if (name.trimmed().isEmpty()) {
                const QString error =
                    QStringLiteral("--only: \"%1\" has an empty name in it").arg(given);
                if (!errors->contains(error))
                    *errors << error;
            } else if (const Motor *motor = findMotor(motors, name.trimmed()))
                named << motor;
            else
                *errors << QStringLiteral("--only: no motor is named \"%1\"").arg(name.trimmed());
        }
    }
    bool roomKnown = room.isEmpty();
    QList<Motor> chosen;
    for (const Motor &motor : motors) {
        const bool inRoom = room.isEmpty() || motor.room.compare(room, Qt::CaseInsensitive) == 0;
        roomKnown = roomKnown || inRoom;
        if (inRoom && (only.isEmpty() || named.contains(&motor)))
            chosen << motor;
    }
    if (!roomKnown)
        *errors << QStringLiteral("--room: no motor is in the room \"%1\"").arg(room);
    else if (chosen.isEmpty() && errors->isEmpty())
        *errors << QStringLiteral("--only and --room leave no motor: none of those named is in "
                                  "the room \"%1\"")
                       .arg(room);
    return chosen;
}

QString actionName(CtlArguments::Action action)
{
    switch (action) {
    case CtlArguments::Action::Check:
        return QStringLiteral("check");
    case CtlArguments::Action::Batch:
        return QStringLiteral("batch");
    default:
        return QStringLiteral("scan");
    }
}

} // namespace

RunAction::RunAction(CtlContext &context) : CtlAction(context) {}

RunAction::~RunAction() = default;

bool RunAction::isScan() const
{
    return m_ctx.args().action == CtlArguments::Action::Scan;
}

void RunAction::start()
{
    if (prepare() && m_ctx.openPort())
        run();
}

bool RunAction::prepare()
{
    const CtlArguments &args = m_ctx.args();
    const InstallationResult file = loadInstallation(args.file);
    if (!file.ok()) {
        QStringList lines;
        for (const InstallationError &error : file.errors()) {
            lines << m_ctx.errors().prefixed(
                error.line > 0 ? QStringLiteral("%1: %2").arg(shown(args.file), error.toString())
                               : error.toString());
        }
        lines << QStringLiteral("Nothing was sent: mend the file and start again.");
        m_ctx.err(lines.join(u'\n'));
        m_ctx.finish(ExitFile);
        return false;
    }
    QStringList errors;
    const QList<Motor> motors = selectMotors(file.motors(), args.only, args.room, &errors);
    if (!errors.isEmpty()) {
        m_ctx.error(QStringLiteral("%1 (in %2)\nNothing was sent.")
                        .arg(errors.join(QStringLiteral("; ")), shown(args.file)));
        m_ctx.finish(ExitUsage);
        return false;
    }
    if (isScan()) {
        m_targets = addressTargets(motors);
    } else {
        for (const Motor &motor : motors)
            m_targets << Target::of(motor);
    }

    // Where the results go is settled before anything is sent: a report
    // that cannot be written would lose the run.
    if (!args.reportPath.isEmpty()) {
        // A report goes in whole or not at all: written beside its place,
        // then renamed over it. A device or a pipe cannot be renamed over
        // (QSaveFile would write into it as it goes, and a FIFO that nobody
        // reads would hold the run for ever).
        const QFileInfo target(args.reportPath);
        if (target.exists() && !target.isFile()) {
            m_ctx.error(QStringLiteral("cannot write the report %1: it is not a regular file (a "
                                       "folder, device or pipe); give the path of a file\n"
                                       "Nothing was sent.")
                            .arg(shown(args.reportPath)));
            m_ctx.finish(ExitFile);
            return false;
        }
        QSaveFile probe(args.reportPath);
        if (!probe.open(QIODevice::WriteOnly)) {
            m_ctx.error(QStringLiteral("cannot write the report %1: %2\nNothing was sent.")
                            .arg(shown(args.reportPath), probe.errorString()));
            m_ctx.finish(ExitFile);
            return false;
        }
        probe.cancelWriting();
    }
    const QString what =
        QStringLiteral("%1 %2 on %3: %4 to %5 %6")
            .arg(actionName(args.action), shown(args.file), args.port, args.commandWord)
            .arg(m_targets.size())
            .arg(isScan() ? QStringLiteral("addresses") : QStringLiteral("motors"));
    if (!m_ctx.openLog(what)) {
        m_ctx.finish(ExitFile);
        return false;
    }
    return true;
}

void RunAction::run()
{
    const CtlArguments &args = m_ctx.args();
    MotorRun::Settings settings;
    settings.code = args.code;
    settings.timeoutMs = args.timeoutMs;
    settings.gapMs = args.gapMs;
    settings.retries = args.retries;
    m_run = std::make_unique<MotorRun>(m_ctx.port(), m_targets, settings);
    MotorRun &run = *m_run;
    connect(&m_ctx.port(), &SerialPort::byteReceived, &run,
            [&run](int value) { run.receiveByte(quint8(value)); });
    connect(&m_ctx.port(), &SerialPort::linkLost, &run, [this, &run] {
        m_ctx.error(m_ctx.port().failureReason());
        m_portLost = true;
        run.stop();
    });
    connect(&run, &MotorRun::targetStarted, this, [this](int index, int total) {
        if (m_ctx.showsProgress())
            m_ctx.progress(QStringLiteral("%1 %2 of %3: %4")
                               .arg(isScan() ? QStringLiteral("address") : QStringLiteral("motor"))
                               .arg(index + 1)
                               .arg(total)
                               .arg(m_targets.at(index).names()));
    });
    if (m_ctx.log()) {
        connect(&run, &MotorRun::frameSent, this,
                [this](const QDateTime &when, const QByteArray &bytes) {
                    m_ctx.log()->bytes(when, bytes);
                });
        connect(&run, &MotorRun::bytesReceived, this,
                [this](const QDateTime &when, const QByteArray &bytes) {
                    m_ctx.log()->bytes(when, bytes);
                });
    }
    if (args.verbose) {
        connect(&run, &MotorRun::frameSent, this, [this](const QDateTime &, const QByteArray &b) {
            m_ctx.err(QStringLiteral("sent %1").arg(hexDump(b)));
        });
        connect(&run, &MotorRun::bytesReceived, this,
                [this](const QDateTime &, const QByteArray &b) {
                    m_ctx.err(QStringLiteral("received %1").arg(hexDump(b)));
                });
        connect(&run, &MotorRun::echoSkipped, this, [this](const QByteArray &frame) {
            m_ctx.err(QStringLiteral("the adapter echoed %1: skipped").arg(hexDump(frame)));
        });
    }
    connect(&run, &MotorRun::finished, this, [this](MotorRun::End end) { report(int(end)); });
    stopOnSignals([&run](int) { run.stop(); });

    if (!isRepeatable(args.code) && !isScan())
        m_ctx.err(QStringLiteral("%1 is sent once to each motor, never repeated: a second one that "
                                 "is heard is carried out again.")
                      .arg(args.commandWord));
    m_started = QDateTime::currentDateTime();
    m_clock.start();
    run.start();
}

void RunAction::report(int endValue)
{
    const CtlArguments &args = m_ctx.args();
    const auto end = MotorRun::End(endValue);
    m_ctx.progress(QString());
    const QList<TargetResult> &results = m_run->results();

    RunInfo info;
    const bool scan = isScan();
    info.kind = scan ? RunInfo::Kind::Addresses : RunInfo::Kind::Motors;
    info.action = actionName(args.action);
    info.command = args.commandWord;
    info.file = args.file;
    info.port = args.port;
    info.device = m_ctx.port().deviceName();
    info.started = m_started;
    info.elapsedMs = m_clock.elapsed();
    info.end = end;

    int code = runExitStatus(results);
    if (end == MotorRun::End::SendFailed || m_portLost)
        code = ExitPortFailed;
    else if (end == MotorRun::End::Stopped)
        code = ExitSignal + signalNumber();
    if (end == MotorRun::End::SendFailed)
        m_ctx.error(
            QStringLiteral("a frame could not be written to %1: %2")
                .arg(m_ctx.portLabel(), m_ctx.port().failureReason().isEmpty()
                                            ? QStringLiteral("the device stopped taking data")
                                            : m_ctx.port().failureReason()));

    // The files first, so that the status printed is the one the run ends
    // with; the table comes whatever happens to them.
    const QString summary = summaryLine(results, info);
    if (m_ctx.log())
        m_ctx.log()->note(summary);
    code = m_ctx.outputStatus(code);
    if (!args.reportPath.isEmpty()) {
        // The old report stays as it was unless the new one is written whole.
        QSaveFile report(args.reportPath);
        const QByteArray csv = runReportCsv(results, info);
        // Unbuffered: a full disk fails the write itself, with its reason;
        // in Qt's buffer the failure would come at commit(), which does not
        // see it and renames an empty file over the old report.
        if (!report.open(QIODevice::WriteOnly | QIODevice::Unbuffered) ||
            report.write(csv) != csv.size() || !report.commit()) {
            m_ctx.error(QStringLiteral("cannot write the report %1: %2; the results are on stdout "
                                       "only")
                            .arg(shown(args.reportPath), report.errorString()));
            if (code < ExitPortFailed)
                code = ExitOutput;
        }
    }
    if (args.json) {
        m_ctx.out(compactJson(runToJson(results, info, code)));
    } else {
        m_ctx.out(formatRunTable(results, info.kind));
        m_ctx.out(summary);
    }

    const QStringList hints = runHints(results, info.kind, args.code);
    if (!hints.isEmpty())
        m_ctx.err(hints.join(u'\n'));
    m_ctx.finish(code);
}

} // namespace blinds
