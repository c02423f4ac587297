#include "apps/ctl/ctlrunner.h"

#include "apps/ctl/portlist.h"
#include "cli/textargs.h"
#include "commissioning/busmonitor.h"
#include "commissioning/framelog.h"
#include "commissioning/motorrun.h"
#include "process/terminationsignals.h"
#include "protocol/commandexchange.h"
#include "protocol/commandfields.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"
#include "serial/portnames.h"
#include "serial/serialport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace blinds {

namespace {

QString compactJson(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

CtlRunner::CtlRunner(const CtlArguments &args, Print out, Print err, Print progress,
                     QObject *parent)
    : QObject(parent), m_args(args), m_out(std::move(out)), m_err(std::move(err)),
      m_progress(std::move(progress))
{
}

CtlRunner::~CtlRunner() = default;

void CtlRunner::finish(int code)
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_port)
        m_port->stop();
    if (m_log && !m_log->error().isEmpty())
        m_err(QStringLiteral("blindsctl: %1").arg(m_log->error()));
    emit finished(code);
}

bool CtlRunner::openLog(const QString &what)
{
    if (m_args.logPath.isEmpty())
        return true;
    m_log = std::make_unique<FrameLog>();
    QString error;
    if (!m_log->open(m_args.logPath, &error)) {
        m_err(QStringLiteral("blindsctl: %1").arg(error));
        m_log.reset();
        return false;
    }
    m_log->note(QStringLiteral("%1 blindsctl %2")
                    .arg(QDateTime::currentDateTime().toString(Qt::ISODate), what));
    return true;
}

QString CtlRunner::portLabel() const
{
    const QString device = m_port ? m_port->deviceName() : QString();
    if (!m_args.device.isEmpty() || device.isEmpty())
        return m_args.device.isEmpty() ? QStringLiteral("COM%1").arg(m_args.portNumber) : device;
    return QStringLiteral("COM%1 (%2)").arg(m_args.portNumber).arg(device);
}

void CtlRunner::start()
{
    switch (m_args.action) {
    case CtlArguments::Action::Ports:
        listPortsNow();
        return;
    case CtlArguments::Action::Monitor:
        if (openPort())
            runMonitor();
        return;
    case CtlArguments::Action::Command:
    case CtlArguments::Action::Raw:
        if (!openLog(QStringLiteral("%1 on %2").arg(m_args.commandWord, m_args.port))) {
            finish(ExitFile);
            return;
        }
        if (openPort())
            runCommand();
        return;
    case CtlArguments::Action::Check:
    case CtlArguments::Action::Batch:
        if (prepareRun() && openPort())
            runTargets();
        return;
    case CtlArguments::Action::Scan:
        if (!m_args.file.isEmpty()) {
            if (prepareRun() && openPort())
                runTargets();
        } else if (openLog(QStringLiteral("scan on %1").arg(m_args.port)) && openPort()) {
            runScan();
        } else if (!m_finished) {
            finish(ExitFile);
        }
        return;
    default:
        finish(ExitUsage);
        return;
    }
}

bool CtlRunner::openPort()
{
    m_port = std::make_unique<SerialPort>();
    if (!m_args.portsDirectory.isEmpty())
        m_port->setPortsDirectory(m_args.portsDirectory);
    if (!m_args.device.isEmpty())
        m_port->setDevice(m_args.device);
    else
        m_port->setPortNumber(m_args.portNumber);
    if (m_port->start() == 1)
        return true;

    const QString device = m_port->deviceName();
    QStringList lines{
        QStringLiteral("blindsctl: cannot open %1: %2").arg(portLabel(), m_port->failureReason())};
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
        const QString ports = portSummary(listPorts(systemPorts(), m_port->portsDirectory()));
        lines << (ports.isEmpty() ? QStringLiteral("No serial ports were found: plug in the "
                                                   "adapter, then see 'blindsctl ports'.")
                                  : QStringLiteral("Ports that exist: %1.").arg(ports));
    } else if (m_port->failureReason().contains(QLatin1String("in use"))) {
        lines << QStringLiteral("Close the program that holds it (the panel, a terminal or "
                                "another blindsctl), then try again.");
    }
    m_err(lines.join(QLatin1Char('\n')));
    if (m_args.json)
        m_out(compactJson({{QStringLiteral("status"), QStringLiteral("port-error")},
                           {QStringLiteral("port"), m_args.port},
                           {QStringLiteral("device"), device},
                           {QStringLiteral("error"), m_port->failureReason()},
                           {QStringLiteral("exitCode"), int(ExitPortFailed)}}));
    finish(ExitPortFailed);
    return false;
}

void CtlRunner::runCommand()
{
    m_exchange = std::make_unique<CommandExchange>(*m_port);
    CommandExchange &exchange = *m_exchange;
    connect(m_port.get(), &SerialPort::byteReceived, &exchange, [this, &exchange](int value) {
        if (exchange.isWaiting() && m_firstReceived.isNull())
            m_firstReceived = QDateTime::currentDateTime();
        exchange.receiveByte(quint8(value));
    });
    connect(&exchange, &CommandExchange::finished, this, &CtlRunner::reportCommand);
    connect(m_port.get(), &SerialPort::linkLost, this, [this] {
        m_err(QStringLiteral("blindsctl: %1").arg(m_port->failureReason()));
        finish(ExitPortFailed);
    });

    // The panel's frame from the panel's field texts, or the bytes as given,
    // a checksum appended. A port that refuses a byte is a failure: the
    // panel may ignore it, a script must not be told its command went out.
    QByteArray bytes = m_args.raw;
    if (m_args.action == CtlArguments::Action::Raw) {
        if (m_args.appendChecksum)
            bytes.append(char(byteSum(bytes)));
    } else {
        const CommandFrame frame =
            commandFrameFor(m_args.code, {m_args.channel, m_args.count, m_args.address});
        m_target = isBroadcast(m_args.code) ? QStringLiteral("any controller")
                                            : addressToText(commandOf(frame).address);
        bytes = toByteArray(frame);
    }
    const QDateTime sentAt = QDateTime::currentDateTime();
    const bool sent = exchange.send(bytes, m_args.timeoutMs);
    if (m_log && !exchange.sent().isEmpty())
        m_log->bytes(sentAt, exchange.sent());
    if (m_args.verbose)
        m_err(QStringLiteral("sent %1 on %2").arg(hexDump(exchange.sent()), portLabel()));
    if (!sent) {
        m_err(QStringLiteral("blindsctl: %1 of the bytes could not be written to %2: %3")
                  .arg(bytes.size() - exchange.sent().size())
                  .arg(portLabel(), m_port->failureReason().isEmpty()
                                        ? QStringLiteral("the device stopped taking data")
                                        : m_port->failureReason()));
        finish(ExitPortFailed);
    }
}

void CtlRunner::reportCommand()
{
    const CommandExchange &exchange = *m_exchange;
    const CommandExchange::Result result = exchange.result();
    if (m_log && !exchange.received().isEmpty())
        m_log->bytes(m_firstReceived, exchange.received());
    if (m_args.verbose && !exchange.received().isEmpty())
        m_err(QStringLiteral("received %1").arg(hexDump(exchange.received())));

    int code = ExitAccepted;
    QString status = QStringLiteral("ok");
    if (result == CommandExchange::Result::Accepted) {
        const Reply r = exchange.reply();
        if (!m_args.json)
            m_out(QStringLiteral("address=%1 fourth=%2 data=%3")
                      .arg(addressToText(r.address), hexByte(r.fourthByte))
                      .arg(r.data));
    } else if (result == CommandExchange::Result::NoReply) {
        code = ExitNoReply;
        status = QStringLiteral("no-reply");
        QString text =
            QStringLiteral("blindsctl: no reply from %1 within %2 ms on %3.")
                .arg(m_args.action == CtlArguments::Action::Raw ? QStringLiteral("the bus")
                                                                : m_target)
                .arg(m_args.timeoutMs)
                .arg(portLabel());
        if (!exchange.received().isEmpty())
            text += QStringLiteral(" %1 byte(s) came, no whole reply: %2.")
                        .arg(exchange.received().size())
                        .arg(hexDump(exchange.received()));
        text += QStringLiteral("\nCheck that the controller has power, that the address and "
                               "channel are its own, the A/B wiring of the bus, or give a longer "
                               "--timeout.");
        m_err(text);
    } else {
        code = ExitBadChecksum;
        status = QStringLiteral("bad-checksum");
        QStringList groups;
        for (const QByteArray &g : exchange.rejected())
            groups << hexDump(g);
        m_err(QStringLiteral("blindsctl: the reply on %1 had a bad checksum (%2).\n"
                             "Noise on the line, or two controllers answering at once: check the "
                             "wiring and the termination, that no two controllers share an "
                             "address, and try again.")
                  .arg(portLabel(), groups.join(QStringLiteral("; "))));
    }

    if (m_args.json) {
        QJsonObject o{{QStringLiteral("command"), m_args.commandWord},
                      {QStringLiteral("port"), m_args.port},
                      {QStringLiteral("device"), m_port->deviceName()},
                      {QStringLiteral("sent"), hexDump(exchange.sent())},
                      {QStringLiteral("received"), hexDump(exchange.received())},
                      {QStringLiteral("status"), status},
                      {QStringLiteral("exitCode"), code}};
        if (result == CommandExchange::Result::Accepted) {
            const Reply r = exchange.reply();
            o.insert(QStringLiteral("reply"),
                     QJsonObject{{QStringLiteral("bytes"), hexDump(exchange.replyBytes())},
                                 {QStringLiteral("address"), addressToText(r.address)},
                                 {QStringLiteral("fourthByte"), r.fourthByte},
                                 {QStringLiteral("data"), r.data}});
        } else {
            o.insert(QStringLiteral("reply"), QJsonValue::Null);
        }
        m_out(compactJson(o));
    }
    finish(code);
}

void CtlRunner::runMonitor()
{
    auto *monitor = new BusMonitor(m_args.gapMs, this);
    connect(m_port.get(), &SerialPort::byteReceived, monitor, &BusMonitor::onByte);
    connect(monitor, &BusMonitor::group, this,
            [this](const QDateTime &when, qint64 since, const QByteArray &bytes) {
                for (const BusItem &item : decodeGroup(bytes)) {
                    if (m_args.json) {
                        QJsonObject o = item.json;
                        o.insert(QStringLiteral("time"), when.toString(Qt::ISODateWithMs));
                        if (since >= 0)
                            o.insert(QStringLiteral("sincePreviousMs"), since);
                        m_out(compactJson(o));
                    } else {
                        m_out(busLine(when, since, item));
                    }
                }
            });
    auto *watcher = new TerminationSignals(this);
    connect(watcher, &TerminationSignals::received, this, [this, monitor](int) {
        monitor->flush();
        finish(ExitAccepted);
    });
    connect(m_port.get(), &SerialPort::linkLost, this, [this, monitor] {
        monitor->flush();
        m_err(QStringLiteral("blindsctl: %1").arg(m_port->failureReason()));
        finish(ExitPortFailed);
    });
    m_err(QStringLiteral("Monitoring %1 at 9600 8N1; Ctrl+C ends.").arg(portLabel()));
}

void CtlRunner::listPortsNow()
{
    const QString dir =
        m_args.portsDirectory.isEmpty() ? defaultPortsDirectory() : m_args.portsDirectory;
    const QList<PortRow> rows = listPorts(systemPorts(), dir);
    if (m_args.json) {
        m_out(QString::fromUtf8(QJsonDocument(portsToJson(rows)).toJson(QJsonDocument::Compact)));
    } else {
        m_out(formatPortTable(rows) + QLatin1Char('\n') + describeNumbering(dir).chopped(1));
    }
    finish(ExitAccepted);
}

} // namespace blinds
