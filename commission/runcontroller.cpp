/*
 * RunController owns one SerialPort and sends each received byte to one consumer: the running
 * MotorRun, else an active BusScan, else an idle BusMonitor that logs what others send. startRun
 * and scanBus both build their worker first and then call withPort, which opens the port if needed
 * and runs the start lambda at once or, while the port is still connecting, on connected. A run's
 * per-target results come back through targetStarted and finished, and applyResult writes them
 * into the MotorTable rows kept in m_targetRows. Losing the link stops any run or scan, and
 * busyChanged is emitted wherever one may have begun or ended.
 */
#include "commission/runcontroller.h"

#include "cli/textargs.h"
#include "commission/motortable.h"
#include "commissioning/busscan.h"
#include "installation/installation.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QDir>

#include <optional>

namespace blinds {

namespace {

// blindsctl's defaults for check, batch and scan.
constexpr int RunGapMs = 10;
constexpr int ScanGapMs = 20;
constexpr int IdleGapMs = 20; // blindsctl monitor's

// Text for the table's last-reply column, e.g. "data 42 (35 ms)" for an answered target; NotDone,
// and any value outside the switch, falls through to "not done".
QString replyText(const TargetResult &result)
{
    switch (result.outcome) {
    case TargetResult::Outcome::Answered:
        return QStringLiteral("data %1 (%2 ms)").arg(result.reply.data).arg(result.timeMs);
    case TargetResult::Outcome::NoReply:
        return QStringLiteral("no reply");
    case TargetResult::Outcome::BadChecksum:
        return QStringLiteral("bad checksum");
    case TargetResult::Outcome::NotDone:
        break;
    }
    return QStringLiteral("not done");
}

// blindsctl's word for a run of this kind, as the log and the report give it.
QString actionName(RunController::Job job)
{
    switch (job) {
    case RunController::Job::ScanFile:
        return QStringLiteral("scan");
    case RunController::Job::Check:
        return QStringLiteral("check");
    case RunController::Job::Command:
        break;
    }
    // Command, and any value outside the switch, is named "batch".
    return QStringLiteral("batch");
}

// Scan-file runs give results per address; checks and commands give them per motor.
RunInfo::Kind resultKind(RunController::Job job)
{
    return job == RunController::Job::ScanFile ? RunInfo::Kind::Addresses : RunInfo::Kind::Motors;
}

} // namespace

RunController::RunController(MotorTable *table, QObject *parent)
    : QObject(parent), m_table(table), m_port(std::make_unique<SerialPort>())
{
    // Opening does not block; withPort waits for connected while the port is still connecting.
    m_port->setConnectInBackground(true);
    connect(m_port.get(), &SerialPort::linkLost, this, [this] {
        note(QStringLiteral("the port was lost: %1").arg(m_port->failureReason()));
        emit message(tr("The port %1 was lost: %2").arg(m_openPortText, m_port->failureReason()));
        // With the open text cleared, the next withPort no longer matches it and reopens the port;
        // the scan is stopped and dropped without its finished handler.
        m_openPortText.clear();
        if (m_run && m_run->isRunning())
            m_run->stop();
        if (m_scan)
            m_scan->stop();
        m_scan.reset();
        emit busyChanged();
    });
    // Between runs the log shows what others put on the bus (the panel, a
    // remote's controller), cut into groups at the monitor's gap.
    auto *idle = new BusMonitor(IdleGapMs, this);
    connect(
        idle, &BusMonitor::group, this,
        [this](const QDateTime &when, qint64, const QByteArray &bytes) { logBytes(when, bytes); });
    // During a run the run takes every byte and logs it through bytesReceived; the idle monitor
    // only sees bytes when neither a run nor a scan is active.
    connect(m_port.get(), &SerialPort::byteReceived, this, [this, idle](int value) {
        if (m_run && m_run->isRunning())
            m_run->receiveByte(quint8(value));
        else if (m_scan)
            m_scan->receiveByte(quint8(value));
        else
            idle->onByte(value);
    });
}

RunController::~RunController()
{
    shutdown();
}

void RunController::shutdown()
{
    if (m_run)
        m_run->stop();
    m_port->stop();
}

void RunController::stop()
{
    if (m_run)
        m_run->stop();
    if (m_scan)
        m_scan->stop();
}

void RunController::forgetPlan()
{
    // m_lastCheck is kept, but with m_checked false reportInfo no longer uses its action, command
    // and start time.
    m_scannedAddress.clear();
    m_checked = false;
}

bool RunController::isRunning() const
{
    return m_run && m_run->isRunning();
}

bool RunController::isBusy() const
{
    // m_scan is set from scanBus until the scan finishes, fails to send, is cancelled, loses its
    // link or its port fails to open.
    return isRunning() || m_scan;
}

RunInfo RunController::reportInfo() const
{
    RunInfo info = m_lastCheck;
    // Without a check of this plan, the report describes a read-position check started now, so it
    // still has an action, a command and a time.
    if (!m_checked) {
        info.action = QStringLiteral("check");
        info.command = QStringLiteral("read-position");
        info.started = QDateTime::currentDateTime();
    }
    // Kind and file are set every time, so the report always names the current file as a motor
    // check.
    info.kind = RunInfo::Kind::Motors;
    info.file = m_path;
    return info;
}

void RunController::note(const QString &text)
{
    // The "# " prefix sets notes apart from the decoded bus lines in the same log.
    emit logLine(QStringLiteral("# %1").arg(text));
}

void RunController::logBytes(const QDateTime &when, const QByteArray &bytes)
{
    // One BusLines serves the idle monitor, runs and scans, so each group is timed from the
    // previous group whichever of them logged it.
    for (const QString &line : m_busLines.lines(when, bytes))
        emit logLine(line);
}

void RunController::setProgress(int value, int total)
{
    m_progressValue = value;
    m_progressTotal = total;
    emit progressChanged(value, total);
}

void RunController::withPort(const std::function<void()> &then)
{
    const QString text = m_portText;
    // The same port text already open: then runs now, or once the background connect completes.
    if (m_port->isOpen() && text == m_openPortText) {
        if (m_port->isConnecting()) {
            // once is a throwaway receiver: deleting it on connected or on linkLost drops both
            // connections, so then runs at most once and never after a lost link.
            auto *once = new QObject(this);
            connect(m_port.get(), &SerialPort::connected, once, [once, then] {
                once->deleteLater();
                then();
            });
            connect(m_port.get(), &SerialPort::linkLost, once, [once] { once->deleteLater(); });
        } else {
            then();
        }
        return;
    }
    // Another port text, or no open port: the old port is closed before the new text is parsed.
    m_port->stop();
    m_openPortText.clear();
    // The port box takes what blindsctl's --port takes.
    QString refused;
    const std::optional<PortArgument> port = parsePortArgument(text, &refused);
    if (port) {
        m_port->setDevice(port->device);
        // An empty device means the argument named a port by number.
        if (port->device.isEmpty())
            m_port->setPortNumber(port->number);
    }
    // Any return of start() other than 1 counts as failure; the reason is the port's own, or the
    // parser's refusal when the text did not parse.
    if (!port || m_port->start() != 1) {
        const QString why =
            tr("Cannot open %1: %2").arg(text, port ? m_port->failureReason() : refused);
        emit message(why);
        note(why);
        return;
    }
    m_openPortText = text;
    // Logs e.g. "COM3 opened", with the device name appended in parentheses only when it is
    // non-empty and differs from the text.
    note(QStringLiteral("%1 opened%2")
             .arg(text, m_port->deviceName() != text && !m_port->deviceName().isEmpty()
                            ? QStringLiteral(" (%1)").arg(m_port->deviceName())
                            : QString()));
    // The text now matches m_openPortText, so with the port open the second call takes the first
    // branch and runs or defers then.
    withPort(then);
}

void RunController::startRun(Job job, CommandCode code, const QString &command,
                             const QList<int> &rows)
{
    // Ignored while a run or scan is under way, and for an empty selection.
    if (isBusy() || rows.isEmpty())
        return;
    m_runCode = code;
    m_runCommand = command;
    QList<Target> targets;
    m_targetRows.clear();
    // addressTargets builds the targets from the selected motors; each target's rows are every
    // selected row whose motor has its address, so one reply is written to all of them.
    if (job == Job::ScanFile) {
        QList<Motor> motors;
        for (int row : rows)
            motors << m_table->motor(row);
        targets = addressTargets(motors);
        for (const Target &target : std::as_const(targets)) {
            QList<int> targetRows;
            for (int row : rows) {
                if (m_table->motor(row).address == target.address)
                    targetRows << row;
            }
            m_targetRows << targetRows;
        }
    } else {
        // One target per row in row order, so result index i maps to m_targetRows[i].
        for (int row : rows) {
            targets << Target::of(m_table->motor(row));
            m_targetRows << QList<int>{row};
        }
    }
    MotorRun::Settings settings;
    settings.code = code;
    settings.timeoutMs = m_timeoutMs;
    settings.gapMs = RunGapMs;
    // Only codes isRepeatable accepts are retried; others are sent once.
    settings.retries = isRepeatable(code) ? m_retries : 0;
    m_job = job;
    // The run is built now but started only in the withPort callback, which may come later, after
    // the port has connected.
    m_run = std::make_unique<MotorRun>(*m_port, targets, settings);
    connect(m_run.get(), &MotorRun::targetStarted, this, &RunController::onTargetStarted);
    connect(m_run.get(), &MotorRun::frameSent, this, &RunController::logBytes);
    connect(m_run.get(), &MotorRun::bytesReceived, this, &RunController::logBytes);
    connect(m_run.get(), &MotorRun::finished, this, &RunController::onRunFinished);
    setProgress(0, int(targets.size()));
    emit summaryChanged(QString());
    const QString what = actionName(job);
    withPort([this, what, targets] {
        // Skipped if the run was removed or has already started by the time the port is ready.
        if (!m_run || m_run->isRunning())
            return;
        note(QStringLiteral("%1 %2 blinds-commission %3 on %4: %5 to %6 %7")
                 .arg(QDateTime::currentDateTime().toString(Qt::ISODate), what,
                      QDir::toNativeSeparators(m_path), m_openPortText, m_runCommand)
                 .arg(targets.size())
                 .arg(m_job == Job::ScanFile ? QStringLiteral("addresses")
                                             : QStringLiteral("motors")));
        // m_clock starts with the run, so the time-left estimate and elapsedMs exclude the wait
        // for the port.
        m_started = QDateTime::currentDateTime();
        m_clock.start();
        m_run->start();
        emit busyChanged();
    });
    emit busyChanged();
}

void RunController::onTargetStarted(int index, int total)
{
    // Target index starting means target index-1 has ended, so its result goes into the table now
    // rather than only at the end.
    if (index > 0)
        applyResult(index - 1);
    setProgress(index, m_progressTotal);
    QString left;
    if (index > 0) {
        // Average time per finished target times those left, rounded to seconds: 3 done in 6000 ms
        // of 10 gives each = 2000 and (2000·7 + 500)/1000 = 14 s.
        const qint64 each = m_clock.elapsed() / index;
        left = tr(", about %1 s left").arg((each * (total - index) + 500) / 1000);
    }
    emit progressTextChanged(tr("%1 %2 of %3: %4%5")
                                 .arg(m_job == Job::ScanFile ? tr("Address") : tr("Motor"))
                                 .arg(index + 1)
                                 .arg(total)
                                 .arg(m_run->results().at(index).target.names(), left));
}

void RunController::applyResult(int index)
{
    const TargetResult &result = m_run->results().at(index);
    // Targets never tried, as after a stop, leave their rows untouched.
    if (result.tries == 0)
        return;
    const RunInfo::Kind kind = resultKind(m_job);
    for (int row : m_targetRows.value(index)) {
        // Rows beyond the table's current size are skipped.
        if (row >= m_table->rowCount())
            continue;
        if (m_job == Job::Command) {
            m_table->setLastReply(row,
                                  QStringLiteral("%1: %2").arg(m_runCommand, replyText(result)));
        } else {
            // Each row gets a copy of the result naming its own motor, so rows sharing an address
            // are each labelled with their own names.
            TargetResult own = result;
            own.target = Target::of(m_table->motor(row));
            m_table->setResult(row, own, kind);
        }
    }
}

void RunController::onRunFinished(MotorRun::End end)
{
    const QList<TargetResult> &results = m_run->results();
    // Every index is applied again: this covers the last target, and earlier ones are rewritten
    // with the same result.
    for (int i = 0; i < results.size(); ++i)
        applyResult(i);
    // Progress ends at the number of targets tried, so a stopped run shows how far it got.
    int done = 0;
    for (const TargetResult &result : results)
        done += result.tries > 0 ? 1 : 0;
    setProgress(done, m_progressTotal);
    emit progressTextChanged(QString());

    RunInfo info;
    info.kind = resultKind(m_job);
    info.action = actionName(m_job);
    info.command = m_runCommand;
    info.file = m_path;
    info.port = m_openPortText;
    info.device = m_port->deviceName();
    info.started = m_started;
    info.elapsedMs = m_clock.isValid() ? m_clock.elapsed() : 0;
    info.end = end;
    const QString summary = summaryLine(results, info);
    emit summaryChanged(summary);
    note(summary);
    for (const QString &hint : runHints(results, info.kind, m_runCode))
        note(hint);
    // Only check runs are kept for the report.
    if (m_job == Job::Check) {
        m_lastCheck = info;
        m_checked = true;
    }
    emit message(summary);
    // Deleted from the event loop: this is called from inside the run.
    m_run.release()->deleteLater();
    emit runFinished();
    emit busyChanged();
}

void RunController::cancel()
{
    if (m_run && m_run->isRunning()) {
        // The run finishes the current motor and then ends through onRunFinished.
        m_run->stopAfterCurrent();
        emit message(tr("Stopping after the current motor..."));
    } else if (m_scan) {
        // stop() suppresses finished, so the scan is dropped and reported here.
        m_scan->stop();
        m_scan.reset();
        note(QStringLiteral("scan: cancelled"));
        emit message(tr("Scan cancelled"));
        emit busyChanged();
    }
}

void RunController::scanBus()
{
    if (isBusy())
        return;
    BusScan::Settings settings;
    settings.timeoutMs = m_timeoutMs;
    settings.gapMs = ScanGapMs;
    settings.retries = m_retries;
    // m_scannedAddress is cleared so an address from an earlier scan is not offered after this
    // one.
    m_scan = std::make_unique<BusScan>(*m_port, settings);
    m_scannedAddress.clear();
    connect(m_scan.get(), &BusScan::frameSent, this,
            [this](const QDateTime &when, const QByteArray &frame, int sent) {
                // Only the part of the frame the line took is logged; nothing when none was sent.
                if (sent > 0)
                    logBytes(when, frame.left(sent));
            });
    connect(m_scan.get(), &BusScan::bytesReceived, this, &RunController::logBytes);
    connect(m_scan.get(), &BusScan::sendFailed, this, [this] {
        emit message(tr("The frame could not be written to %1: %2")
                         .arg(m_openPortText, m_port->failureReason()));
        // Released and deleted later because this runs inside the scan's own signal.
        m_scan.release()->deleteLater();
        emit busyChanged();
    });
    connect(m_scan.get(), &BusScan::finished, this, [this] {
        const BusScan &scan = *m_scan;
        QString text;
        switch (scan.verdict()) {
        case BusScan::Verdict::None:
            text = tr("No controller answered on %1 (%n tries). Check the power and the A/B "
                      "wiring, or give a longer time-out.",
                      nullptr, scan.tries())
                       .arg(m_openPortText);
            note(QStringLiteral("scan: no answer"));
            break;
        case BusScan::Verdict::One:
            // One means exactly one good reply and nothing garbled, so the first address is the
            // only one.
            m_scannedAddress = scan.addresses().constFirst();
            text = tr("A controller answered at %1. To give a motor of the plan this address, "
                      "select it and use Motor > Use the scanned address.")
                       .arg(m_scannedAddress);
            note(QStringLiteral("scan: %1").arg(m_scannedAddress));
            break;
        case BusScan::Verdict::Several:
            text = tr("More than one controller answered (heard clearly: %1). To find a new "
                      "controller's address, connect it alone to the bus; to check the "
                      "addresses of a building, scan the file for collisions.")
                       .arg(scan.addresses().isEmpty() ? tr("none") : scan.addresses().join(u' '));
            note(QStringLiteral("scan: more than one controller"));
            break;
        }
        emit progressTextChanged(QString());
        emit summaryChanged(text);
        emit message(text);
        m_scan.release()->deleteLater();
        emit busyChanged();
    });
    withPort([this] {
        if (!m_scan)
            return;
        note(QStringLiteral("%1 scan on %2")
                 .arg(QDateTime::currentDateTime().toString(Qt::ISODate), m_openPortText));
        emit summaryChanged(QString());
        emit progressTextChanged(tr("Scanning: read-address to every controller..."));
        m_scan->start();
    });
    if (!m_port->isOpen() && m_scan) {
        // The port did not open: withPort has said why.
        m_scan.reset();
    }
    emit busyChanged();
}

} // namespace blinds
