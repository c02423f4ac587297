/*
 * Shared state for each blindsctl action. It holds the parsed arguments and the out, err and
 * progress callbacks, and once opened it owns the serial port and the frame log. openLog and
 * openPort are meant to be called before anything is sent, and each reports its own failure.
 * finish() turns an exit code into the final status and only acts on its first call.
 * CtlAction::stopOnSignals, defined here too, runs an action's stop callback on the first
 * termination signal only.
 */
#include "apps/ctl/ctlcontext.h"

#include "apps/ctl/portlist.h"
#include "commissioning/framelog.h"
#include "process/terminationsignals.h"
#include "serial/serialport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace blinds {

QString compactJson(const QJsonObject &object)
{
    // Compact, so each JSON result takes a single line of output.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

CtlContext::CtlContext(const CtlArguments &args, Print out, Print err, Print progress,
                       QObject *parent)
    : QObject(parent), m_args(args), m_out(std::move(out)), m_err(std::move(err)),
      m_progress(std::move(progress)), m_errors(QStringLiteral("blindsctl"), m_err)
{
}

CtlContext::~CtlContext() = default;

void CtlContext::progress(const QString &text) const
{
    if (m_progress)
        m_progress(text);
}

int CtlContext::outputStatus(int code) const
{
    const bool logFailed = m_log && !m_log->error().isEmpty();
    // For example, a failed log turns ExitAccepted into ExitOutput, while ExitPortFailed and every
    // code above it are kept as they are.
    return logFailed && code < ExitPortFailed ? int(ExitOutput) : code;
}

void CtlContext::finish(int code)
{
    // Only the first code counts; every later call returns here.
    if (m_finished)
        return;
    m_finished = true;
    if (m_port)
        m_port->stop();
    // The log's failure is said here, once, before the status goes out.
    if (m_log && !m_log->error().isEmpty())
        error(m_log->error());
    emit finished(outputStatus(code));
}

bool CtlContext::openLog(const QString &what)
{
    // No --log is success with m_log left null, which is why callers test log() before writing to
    // it.
    if (m_args.logPath.isEmpty())
        return true;
    m_log = std::make_unique<FrameLog>();
    QString why;
    if (!m_log->open(m_args.logPath, &why)) {
        error(why);
        // Reset so that log() stays null and outputStatus() does not count this log as a write
        // failure.
        m_log.reset();
        return false;
    }
    m_log->note(QStringLiteral("%1 blindsctl %2")
                    .arg(QDateTime::currentDateTime().toString(Qt::ISODate), what));
    return true;
}

QString CtlContext::portLabel() const
{
    const QString device = m_port ? m_port->deviceName() : QString();
    // With --port given as a device path, the label is that path. With a number that resolved to
    // no device, it is just "COM3". With a number that did resolve, it is "COM3 (device)".
    if (!m_args.device.isEmpty() || device.isEmpty())
        return m_args.device.isEmpty() ? QStringLiteral("COM%1").arg(m_args.portNumber) : device;
    return QStringLiteral("COM%1 (%2)").arg(m_args.portNumber).arg(device);
}

bool CtlContext::openPort()
{
    m_port = std::make_unique<SerialPort>();
    if (!m_args.portsDirectory.isEmpty())
        m_port->setPortsDirectory(m_args.portsDirectory);
    if (!m_args.device.isEmpty())
        m_port->setDevice(m_args.device);
    else
        m_port->setPortNumber(m_args.portNumber);
    // A start() result of 1 is taken as success; every other result goes on to the explanation
    // below.
    if (m_port->start() == 1)
        return true;

    const QString device = m_port->deviceName();
    QStringList lines{m_errors.prefixed(
        QStringLiteral("cannot open %1: %2").arg(portLabel(), m_port->failureReason()))};
    // The device is treated as missing when none was resolved, when the port reports
    // DeviceNotFound, or (outside Windows) when nothing exists at its path.
    bool missing = device.isEmpty() || m_port->failureCode() == SerialPort::Failure::DeviceNotFound;
#ifndef Q_OS_WIN
    // (Windows port names are no files.)
    missing = missing || !QFileInfo::exists(device);
#endif
    if (device.isEmpty())
        lines << QStringLiteral("Give --port a device path, or link a device as %1/COM%2.")
                     .arg(m_port->portsDirectory())
                     .arg(m_args.portNumber);
    if (missing) {
        // Existing ports are listed only when the device looks missing. A reason containing "in
        // use" gets the hint to close the other program instead.
        const QString ports = portSummary(listPorts(systemPorts(), m_port->portsDirectory()));
        lines << (ports.isEmpty() ? QStringLiteral("No serial ports were found: plug in the "
                                                   "adapter, then see 'blindsctl ports'.")
                                  : QStringLiteral("Ports that exist: %1.").arg(ports));
    } else if (m_port->failureReason().contains(QLatin1String("in use"))) {
        lines << QStringLiteral("Close the program that holds it (the panel, a terminal or "
                                "another blindsctl), then try again.");
    }
    // Written with m_err rather than error(), because the first line has already been prefixed.
    m_err(lines.join(QLatin1Char('\n')));
    // With --json a status object still goes to stdout, so a script reading it learns of the port
    // failure too.
    if (m_args.json)
        m_out(compactJson({{QStringLiteral("status"), QStringLiteral("port-error")},
                           {QStringLiteral("port"), m_args.port},
                           {QStringLiteral("device"), device},
                           {QStringLiteral("error"), m_port->failureReason()},
                           {QStringLiteral("exitCode"), int(ExitPortFailed)}}));
    finish(ExitPortFailed);
    return false;
}

void CtlAction::stopOnSignals(std::function<void(int)> stop)
{
    // Parented to the action, so the watcher lives exactly as long as the action does.
    auto *watcher = new TerminationSignals(this);
    connect(watcher, &TerminationSignals::received, this,
            [this, stop = std::move(stop)](int signalNumber) {
                // A zero m_signal means no signal has come yet; any signal after the first is
                // ignored and does not call stop again.
                if (m_signal == 0) {
                    m_signal = signalNumber;
                    stop(signalNumber);
                }
            });
}

} // namespace blinds
