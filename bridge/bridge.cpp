#include "bridge/bridge.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace blinds {

namespace {

const QByteArray Online = QByteArrayLiteral("online");

// Replies go out after every command, just before the next may come in. At
// QoS 1 the broker's acknowledgement would be the last thing it sent us,
// and a broker with Nagle's algorithm on (mosquitto's default) holds the
// next command back until our side has acknowledged that: some 20 ms more
// for each command. A reply is superseded by the next one anyway.
constexpr int ReportQos = 0;
const QByteArray Offline = QByteArrayLiteral("offline");

// A pass of the sweep of old configs is over once the broker has sent none
// for this long.
constexpr int SweepQuietMs = 1000;

// The broker says offline for us when we vanish without a goodbye.
MqttClient::Settings withWill(MqttClient::Settings mqtt, const BridgeNames &names)
{
    mqtt.willTopic = names.availabilityTopic();
    mqtt.willPayload = Offline;
    return mqtt;
}

QString motorText(const Motor &motor)
{
    return QStringLiteral("%1 (%2 channel %3)")
        .arg(motor.name, addressToText(motor.address))
        .arg(motor.channel);
}

QString resultName(CommandExchange::Result result)
{
    switch (result) {
    case CommandExchange::Result::Accepted:
        return QStringLiteral("accepted");
    case CommandExchange::Result::NoReply:
        return QStringLiteral("no-reply");
    case CommandExchange::Result::BadChecksum:
        return QStringLiteral("bad-checksum");
    case CommandExchange::Result::SendFailed:
        return QStringLiteral("send-failed");
    default:
        return QStringLiteral("cancelled");
    }
}

} // namespace

Bridge::Bridge(const Settings &settings, QList<Motor> motors, QObject *parent)
    : QObject(parent), m_settings(settings), m_motors(std::move(motors)),
      m_mqtt(withWill(settings.mqtt, settings.names)), m_bus(settings.bus),
      m_queue(m_bus.port(), settings.queue)
{
    for (int i = 0; i < m_motors.size(); ++i) {
        m_motorByObject.insert(objectId(m_motors[i]), i);
        for (const MqttMessage &message : discoveryMessages(m_settings.names, m_motors[i]))
            m_ownConfigTopics.insert(message.topic);
    }

    connect(&m_mqtt, &MqttClient::logLine, this, &Bridge::logLine);
    connect(&m_mqtt, &MqttClient::connected, this, &Bridge::onConnected);
    connect(&m_mqtt, &MqttClient::messageReceived, this, &Bridge::onMessage);
    connect(&m_mqtt, &MqttClient::published, this, [this](int id) {
        if (m_shuttingDown && id == m_goodbyeId)
            finishShutdown();
    });

    connect(&m_bus, &BusLink::logLine, this, &Bridge::logLine);
    connect(&m_bus, &BusLink::opened, this, &Bridge::onBusOpened);
    connect(&m_bus, &BusLink::lost, this, &Bridge::onBusLost);
    connect(&m_bus, &BusLink::byteReceived, &m_queue, &CommandQueue::receiveByte);

    connect(&m_queue, &CommandQueue::logLine, this, &Bridge::logLine);
    connect(&m_queue, &CommandQueue::sent, this, &Bridge::onSent);
    connect(&m_queue, &CommandQueue::finished, this, &Bridge::onFinished);
    connect(&m_queue, &CommandQueue::dropped, this, &Bridge::onDropped);

    m_goodbyeTimer.setSingleShot(true);
    connect(&m_goodbyeTimer, &QTimer::timeout, this, &Bridge::finishShutdown);

    m_sweepTimer.setSingleShot(true);
    m_sweepTimer.setInterval(SweepQuietMs);
    connect(&m_sweepTimer, &QTimer::timeout, this, &Bridge::onSweepSettled);
}

bool Bridge::start(QString *error)
{
    emit logLine(QStringLiteral("bridge %1: %2 motor(s), topics under %3, discovery under %4/+/%5")
                     .arg(m_settings.names.nodeId)
                     .arg(m_motors.size())
                     .arg(m_settings.names.topicPrefix, m_settings.names.discoveryPrefix,
                          m_settings.names.discoveryNode()));
    if (!m_mqtt.start(error))
        return false;
    m_bus.start();
    return true;
}

void Bridge::onConnected()
{
    for (const QString &pattern : m_settings.names.subscriptions())
        m_mqtt.subscribe(pattern);
    m_sweepRemoved = 0;
    m_sweepTotal = 0;
    m_sweepPasses = 1;
    m_sweepTimer.start();
    publishDiscovery();
    publishAvailability();
}

void Bridge::onSweepSettled()
{
    if (m_shuttingDown || !m_mqtt.isConnected())
        return;
    if (m_sweepRemoved == 0) {
        if (m_sweepTotal > 0)
            emit logLine(QStringLiteral("%1 old discovery config(s) removed in %2 pass(es)")
                             .arg(m_sweepTotal)
                             .arg(m_sweepPasses));
        return;
    }
    // Subscribing again makes the broker send what is still retained.
    m_sweepRemoved = 0;
    ++m_sweepPasses;
    m_mqtt.subscribe(m_settings.names.discoveryConfigs());
    m_sweepTimer.start();
}

void Bridge::publishDiscovery()
{
    for (const Motor &motor : std::as_const(m_motors)) {
        for (const MqttMessage &message : discoveryMessages(m_settings.names, motor))
            m_mqtt.publish(message.topic, message.payload, true);
    }
    emit logLine(QStringLiteral("discovery published for %1 motor(s)").arg(m_motors.size()));
}

void Bridge::publishAvailability()
{
    if (m_shuttingDown || !m_mqtt.isConnected())
        return;
    const bool online = m_bus.isOpen();
    m_mqtt.publish(m_settings.names.availabilityTopic(), online ? Online : Offline, true);
    emit logLine(QStringLiteral("availability %1")
                     .arg(online ? QStringLiteral("online") : QStringLiteral("offline")));
}

void Bridge::onBusOpened()
{
    m_queue.setBusOpen(true);
    publishAvailability();
}

void Bridge::onBusLost()
{
    m_queue.setBusOpen(false);
    publishAvailability();
}

void Bridge::ignore(const QString &topic, const QByteArray &payload, const QString &why)
{
    emit logLine(QStringLiteral("ignored %1 on %2: %3").arg(payloadForLog(payload), topic, why));
}

void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    if (m_shuttingDown)
        return;
    const Route route = routeTopic(m_settings.names, topic);
    switch (route.kind) {
    case Route::Kind::DiscoveryConfig:
        // A config of ours that the installation no longer has: its entity
        // goes. Our own configs come back as they are published, not
        // retained, and are left alone.
        if (retained && !payload.isEmpty() && !m_ownConfigTopics.contains(topic)) {
            m_mqtt.publish(topic, {}, true);
            emit logLine(
                QStringLiteral("removed %1: no such motor in the installation file").arg(topic));
            ++m_sweepRemoved;
            ++m_sweepTotal;
            m_sweepTimer.start();
        }
        return;
    case Route::Kind::HomeAssistantStatus:
        if (!retained && payload.trimmed() == Online) {
            emit logLine(QStringLiteral("Home Assistant is back: publishing discovery again"));
            publishDiscovery();
            publishAvailability();
        }
        return;
    case Route::Kind::Unknown:
        ignore(topic, payload, QStringLiteral("not a topic of this bridge"));
        return;
    default:
        break;
    }

    if (retained) {
        ignore(topic, payload,
               QStringLiteral("a retained command; it would run again at every connection, so "
                              "publish commands without retain"));
        return;
    }
    if (route.kind == Route::Kind::Raw) {
        if (const auto bytes = rawBytesForPayload(payload))
            rawCommand(*bytes);
        else
            ignore(topic, payload,
                   QStringLiteral("give 1 to %1 bytes in hexadecimal, as in 03 02 01 01 01 01")
                       .arg(MaxRawBytes));
        return;
    }
    // Addresses are written in upper case everywhere else.
    const int motor = m_motorByObject.value(route.object.toLower(), -1);
    if (motor < 0) {
        ignore(topic, payload,
               QStringLiteral("no motor %1 in the installation file").arg(route.object));
        return;
    }
    if (route.kind == Route::Kind::Set) {
        if (const auto code = commandForSetPayload(payload))
            commandForMotor(motor, *code);
        else
            ignore(topic, payload,
                   QStringLiteral("give OPEN, CLOSE, STOP or a command: stop, angle-open, "
                                  "angle-close, read-position, pair, ..."));
    } else {
        if (const auto code = commandForTiltPayload(payload))
            commandForMotor(motor, *code);
        else
            ignore(topic, payload, QStringLiteral("give 100 (angle-open) or 0 (angle-close)"));
    }
}

void Bridge::commandForMotor(int index, CommandCode code)
{
    const Motor &motor = m_motors[index];
    BusRequest request;
    request.bytes = toByteArray(makeCommandFrame(motor.address, code, motor.channel, motor.count));
    request.what = QStringLiteral("%1 for %2").arg(commandName(quint8(code)), motorText(motor));
    request.motor = index;
    request.code = quint8(code);
    m_queue.enqueue(std::move(request));
}

void Bridge::rawCommand(const QByteArray &bytes)
{
    BusRequest request;
    request.bytes = bytes;
    request.bytes.append(char(byteSum(bytes)));
    request.what = QStringLiteral("raw %1").arg(hexDump(request.bytes));
    request.code = bytes.size() > CommandField::Command ? quint8(bytes[CommandField::Command]) : 0;
    request.broadcast =
        bytes.size() <= CommandField::AddressHigh ||
        bytes.left(CommandField::AddressHigh + 1).count('\0') == CommandField::AddressHigh + 1;
    m_queue.enqueue(std::move(request));
}

void Bridge::onSent(const BusRequest &request)
{
    emit logLine(QStringLiteral("sent %1: %2").arg(request.what, hexDump(request.bytes)));
}

void Bridge::onFinished(const BusRequest &request, const BusOutcome &outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CommandExchange::Result result = outcome.result;
    const Reply &reply = outcome.reply;
    if (outcome.echoSkipped && !m_echoNoted) {
        m_echoNoted = true;
        emit logLine(QStringLiteral("the adapter echoes the frames it sends (%1): the echo is "
                                    "skipped")
                         .arg(hexDump(request.bytes)));
    }
    switch (result) {
    case CommandExchange::Result::Accepted:
        emit logLine(QStringLiteral("reply to %1: address %2, data %3")
                         .arg(request.what, addressToText(reply.address))
                         .arg(reply.data));
        break;
    case CommandExchange::Result::NoReply:
        emit logLine(QStringLiteral("no reply to %1 within %2 ms%3")
                         .arg(request.what)
                         .arg(m_settings.queue.replyWindowMs)
                         .arg(outcome.received.isEmpty() ? QString()
                                                         : QStringLiteral(" (%1 byte(s) came: %2)")
                                                               .arg(outcome.received.size())
                                                               .arg(hexExcerpt(outcome.received))));
        break;
    case CommandExchange::Result::BadChecksum: {
        QStringList groups;
        for (const QByteArray &group : outcome.rejected)
            groups << hexDump(group);
        emit logLine(QStringLiteral("the reply to %1 failed its checksum: %2")
                         .arg(request.what, groups.join(QStringLiteral("; "))));
        break;
    }
    default:
        break;
    }

    if (request.motor < 0) {
        QJsonObject raw{{QStringLiteral("result"), resultName(result)}};
        if (result == CommandExchange::Result::Accepted) {
            raw.insert(QStringLiteral("reply"), hexDump(outcome.replyBytes));
            raw.insert(QStringLiteral("address"), addressToText(reply.address));
            raw.insert(QStringLiteral("data"), reply.data);
        }
        publishRawResult(request, raw);
        return;
    }
    if (result != CommandExchange::Result::Accepted)
        return;
    const Motor &motor = m_motors[request.motor];
    if (reply.address != motor.address) {
        emit logLine(QStringLiteral("the reply came from %1, not from %2: not published")
                         .arg(addressToText(reply.address), motorText(motor)));
        return;
    }
    m_mqtt.publish(m_settings.names.replyTopic(motor), replyPayload(reply, request.code, now), true,
                   ReportQos);
}

// Whoever gave raw bytes hears what became of them also when they never
// reached the bus; a motor's command needs no answer, its cover being
// optimistic.
void Bridge::onDropped(const BusRequest &request, const QString &reason)
{
    if (request.motor < 0)
        publishRawResult(request, {{QStringLiteral("result"), QStringLiteral("dropped")},
                                   {QStringLiteral("reason"), reason}});
}

void Bridge::publishRawResult(const BusRequest &request, QJsonObject result)
{
    if (m_shuttingDown)
        return;
    result.insert(QStringLiteral("sent"), hexDump(request.bytes));
    result.insert(QStringLiteral("time"),
                  QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    m_mqtt.publish(m_settings.names.rawResultTopic(),
                   QJsonDocument(result).toJson(QJsonDocument::Compact), false, ReportQos);
}

void Bridge::shutdown()
{
    if (m_shuttingDown)
        return;
    emit logLine(QStringLiteral("stopping"));
    if (m_mqtt.isConnected()) {
        m_goodbyeId = m_mqtt.publish(m_settings.names.availabilityTopic(), Offline, true);
        if (m_goodbyeId >= 0)
            emit logLine(QStringLiteral("availability offline"));
    }
    m_shuttingDown = true;
    m_queue.setBusOpen(false);
    m_bus.stop();
    emit logLine(QStringLiteral("port %1: closed").arg(m_bus.label()));
    if (m_goodbyeId < 0) {
        finishShutdown();
        return;
    }
    m_goodbyeTimer.start(m_settings.shutdownWaitMs);
}

void Bridge::finishShutdown()
{
    m_goodbyeTimer.stop();
    if (!m_shuttingDown || m_goodbyeId == -2)
        return;
    m_goodbyeId = -2; // once
    m_mqtt.stop();
    emit logLine(QStringLiteral("broker %1: disconnected").arg(m_settings.mqtt.broker.toString()));
    emit stopped();
}

} // namespace blinds
