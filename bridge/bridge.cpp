/*
 * Connects an MQTT broker to a serial bus of blind motors. Commands arriving on topics become
 * frames on one bus queue, and each finished or dropped request updates that motor's travel and
 * tilt models, whose estimates go back out as retained state. At every connection the bridge
 * subscribes and publishes discovery and availability. Only the first time, it first gathers the
 * states the broker kept and restores the models from them, and it sweeps away retained configs
 * the installation no longer has. A move to a middle position or a tilt is a chain of legs, each
 * sent only after the reply to the previous one. Shutdown publishes a retained offline, waits for
 * its acknowledgement or a timer, then stops the client and emits stopped.
 */
#include "bridge/bridge.h"

#include "bridge/logcategories.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace blinds {

namespace {

// Besides being the availability payload, this is what onMessage compares Home Assistant's trimmed
// status message against.
const QByteArray Online = QByteArrayLiteral("online");

// Replies go out after every command, just before the next may come in. At
// QoS 1 the broker's acknowledgement would be the last thing it sent us,
// and a broker with Nagle's algorithm on (mosquitto's default) holds the
// next command back until our side has acknowledged that: some 20 ms more
// for each command. A reply is superseded by the next one anyway.
constexpr int ReportQos = 0;
// Used three ways: as the broker's will, as the retained availability while the bus is closed, and
// as the goodbye published in shutdown.
const QByteArray Offline = QByteArrayLiteral("offline");

// A pass of the sweep of old configs is over once the broker has sent none
// for this long.
constexpr int SweepQuietMs = 1000;

// The broker says offline for us when we vanish without a goodbye.
MqttClient::Settings withWill(MqttClient::Settings mqtt, const BridgeNames &names)
{
    // The settings arrive by value, so only the client's copy gets the will. It goes to the same
    // topic that publishAvailability and shutdown write retained.
    mqtt.willTopic = names.availabilityTopic();
    mqtt.willPayload = Offline;
    return mqtt;
}

// The label used in request descriptions and log lines: the motor's name, then its address text
// and channel in parentheses.
QString motorText(const Motor &motor)
{
    return QStringLiteral("%1 (%2 channel %3)")
        .arg(motor.name, addressToText(motor.address))
        .arg(motor.channel);
}

// These texts are the "result" values in published results and raw results. Any result not named
// here, cancelled among them, reads as "cancelled".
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

// m_queue is built on m_bus.port(). Members are initialised in declaration order, so m_bus must be
// declared before m_queue in the class.
Bridge::Bridge(const Settings &settings, QList<Motor> motors, QObject *parent)
    : QObject(parent), m_settings(settings), m_motors(std::move(motors)),
      m_mqtt(withWill(settings.mqtt, settings.names)), m_bus(settings.bus),
      m_queue(m_bus.port(), settings.queue)
{
    // m_covers runs in step with m_motors. Every motor index used elsewhere (request.motor, a
    // group's motors, the stop timer lambdas) indexes both lists.
    m_covers.resize(m_motors.size());
    for (int i = 0; i < m_motors.size(); ++i) {
        // Lookups lower-case the object taken from the topic, so these keys are only ever hit in
        // lower case.
        m_motorByObject.insert(objectId(m_motors[i]), i);
        // Every config topic this installation publishes is recorded here. The sweep in onMessage
        // then clears only retained configs that are not among them.
        for (const MqttMessage &message : discoveryMessages(m_settings.names, m_motors[i]))
            m_ownConfigTopics.insert(message.topic);
        // The program refuses a file with values that cannot be used; here
        // they fall back to the site's.
        const CoverSettings own =
            coverSettings(m_motors[i], m_settings.cover, nullptr).value_or(m_settings.cover);
        // Each cover gets its own models from its settings, or from the site's when its own are
        // unusable.
        Cover &cover = m_covers[i];
        cover.travel = TravelModel(own.travelMs);
        cover.tilt = TiltModel(own.tiltSteps);
        cover.readsPercent = own.readsPercent;
        // QTimer cannot be moved, so the timer is held by pointer and Cover stays movable within
        // the vector.
        cover.stopTimer = std::make_unique<QTimer>();
        cover.stopTimer->setSingleShot(true);
        // The moment this timer fires decides where a move to a middle position ends. A coarse
        // timer may drift by a few percent of the interval.
        cover.stopTimer->setTimerType(Qt::PreciseTimer);
        // The target is cleared before Stop is queued, so advance sends no further leg. The stop
        // waits in the queue like any command, and the model halts only when its reply is
        // accepted.
        connect(cover.stopTimer.get(), &QTimer::timeout, this, [this, i] {
            m_covers[i].target.reset();
            commandForMotor(i, CommandCode::Stop);
        });
    }
    for (const CoverGroup &group : coverGroups(m_motors)) {
        m_groupByObject.insert(group.object, int(m_groups.size()));
        m_ownConfigTopics.insert(groupDiscoveryMessage(m_settings.names, group).topic);
        // A stored position of -1 means none published yet, so the first known mean is always
        // published.
        m_groups.append({group, {}, -1});
    }
    // A zero-interval single shot gathers the many scheduleGroups calls made in one pass of the
    // event loop into a single publishGroups.
    m_groupTimer.setSingleShot(true);
    m_groupTimer.setInterval(0);
    connect(&m_groupTimer, &QTimer::timeout, this, [this] { publishGroups(false); });
    // This tick runs only while some cover has a target or is moving; updateTicking starts and
    // stops it.
    m_tick.setInterval(m_settings.positionIntervalMs);
    connect(&m_tick, &QTimer::timeout, this, &Bridge::onTick);
    m_restoreTimer.setSingleShot(true);
    // This fires only if the echo of the restore message is late. finishRestore ignores the second
    // of the two calls.
    connect(&m_restoreTimer, &QTimer::timeout, this, [this] {
        qCWarning(logBridge).noquote()
            << QStringLiteral("the broker sent nothing more of the kept states within %1 ms")
                   .arg(m_settings.restoreWaitMs);
        finishRestore();
    });

    connect(&m_mqtt, &MqttClient::connected, this, &Bridge::onConnected);
    connect(&m_mqtt, &MqttClient::messageReceived, this, &Bridge::onMessage);
    // Only the acknowledgement of the goodbye, during shutdown, ends it; other acknowledgements
    // are ignored.
    connect(&m_mqtt, &MqttClient::published, this, [this](int id) {
        if (m_shuttingDown && id == m_goodbyeId)
            finishShutdown();
    });

    connect(&m_bus, &BusLink::opened, this, &Bridge::onBusOpened);
    connect(&m_bus, &BusLink::lost, this, &Bridge::onBusLost);
    // Bus bytes go straight to the queue, which matches them to the request in flight.
    connect(&m_bus, &BusLink::byteReceived, &m_queue, &CommandQueue::receiveByte);

    connect(&m_queue, &CommandQueue::sent, this, &Bridge::onSent);
    connect(&m_queue, &CommandQueue::finished, this, &Bridge::onFinished);
    connect(&m_queue, &CommandQueue::dropped, this, &Bridge::onDropped);

    m_goodbyeTimer.setSingleShot(true);
    // This bounds the wait for the goodbye's acknowledgement; without it, a broker that never
    // acknowledges would hold the stop.
    connect(&m_goodbyeTimer, &QTimer::timeout, this, &Bridge::finishShutdown);

    m_sweepTimer.setSingleShot(true);
    m_sweepTimer.setInterval(SweepQuietMs);
    // Every removed config restarts this timer, so a pass ends after SweepQuietMs with nothing
    // removed.
    connect(&m_sweepTimer, &QTimer::timeout, this, &Bridge::onSweepSettled);
}

bool Bridge::start(QString *error)
{
    qCInfo(logBridge).noquote()
        << QStringLiteral("bridge %1: %2 motor(s), topics under %3, discovery under %4/+/%5")
               .arg(m_settings.names.nodeId)
               .arg(m_motors.size())
               .arg(m_settings.names.topicPrefix, m_settings.names.discoveryPrefix,
                    m_settings.names.discoveryNode());
    // If the client cannot start, the error is returned and the bus is not started.
    if (!m_mqtt.start(error))
        return false;
    m_bus.start();
    return true;
}

// Runs at every connection, reconnections included. The sweep and the discovery and availability
// publishing repeat each time, but the restore happens only once.
void Bridge::onConnected()
{
    for (const QString &pattern : m_settings.names.subscriptions())
        m_mqtt.subscribe(pattern);
    m_sweepRemoved = 0;
    m_sweepTotal = 0;
    // The subscriptions just made count as the first pass, since the broker sends its retained
    // configs for them.
    m_sweepPasses = 1;
    m_sweepTimer.start();
    publishDiscovery();
    publishAvailability();
    // Once restored, the models are newer than anything the broker kept, so a reconnection only
    // republishes them, forced.
    if (m_restored) {
        publishCovers(true);
        return;
    }
    // The broker sends what it kept of our subscriptions before anything
    // published after them, so this one coming back means all has come. At
    // QoS 0, as the states went: a broker's queue of QoS 1 messages may be
    // full of retained configs and drop it.
    m_restoring = true;
    // From here until finishRestore, publishCover and publishGroups stay silent, so no estimate
    // overwrites a kept state before it has been read.
    m_mqtt.publish(m_settings.names.restoreTopic(), QByteArrayLiteral("restore"), false, 0);
    m_restoreTimer.start(m_settings.restoreWaitMs);
}

// A payload positionForPayload cannot read leaves the kept value unset. Any leaf other than
// position or tilt_state is taken as the state text.
void Bridge::restoreFrom(int motor, const QString &leaf, const QByteArray &payload)
{
    Cover &cover = m_covers[motor];
    if (leaf == QLatin1String("position"))
        cover.keptPosition = positionForPayload(payload);
    else if (leaf == QLatin1String("tilt_state"))
        cover.keptTilt = positionForPayload(payload);
    else
        cover.keptState = QString::fromUtf8(payload.trimmed());
}

void Bridge::finishRestore()
{
    // The restore echo and the timer both lead here; only the first call does anything.
    if (!m_restoring)
        return;
    m_restoring = false;
    m_restored = true;
    m_restoreTimer.stop();
    int restored = 0;
    for (Cover &cover : m_covers) {
        // touched is set by the first accepted reply, so a motor answered during the wait keeps
        // its live model over the kept one.
        if (cover.touched)
            continue;
        // A move that was under way when the bridge stopped is taken to
        // have ended where it was last published.
        std::optional<double> position = cover.keptPosition;
        // A kept position wins over the kept state. Without either, the position stays unknown,
        // and a move there starts with a run to an end.
        if (!position && cover.keptState == QLatin1String("open"))
            position = 100;
        if (!position && cover.keptState == QLatin1String("closed"))
            position = 0;
        if (position) {
            cover.travel.restore(*position);
            ++restored;
        }
        if (cover.keptTilt)
            cover.tilt.restore(*cover.keptTilt);
    }
    qCInfo(logBridge).noquote() << QStringLiteral(
                                       "positions read back from the broker for %1 of %2 motor(s)")
                                       .arg(restored)
                                       .arg(m_motors.size());
    // This forced pass is the first state published since connecting, because everything is
    // suppressed while restoring.
    publishCovers(true);
    for (int i = 0; i < int(m_covers.size()); ++i) {
        // Motors that can report their percentage are asked, so their own answer replaces the
        // restored value.
        if (m_covers[i].readsPercent)
            commandForMotor(i, CommandCode::ReadPosition);
    }
}

void Bridge::onSweepSettled()
{
    // A sweep cut short by a lost connection is not resumed here; the next onConnected starts a
    // new one.
    if (m_shuttingDown || !m_mqtt.isConnected())
        return;
    // A pass that removed nothing ends the sweep. The total is logged only when some pass removed
    // a config.
    if (m_sweepRemoved == 0) {
        if (m_sweepTotal > 0)
            qCInfo(logBridge).noquote()
                << QStringLiteral("%1 old discovery config(s) removed in %2 pass(es)")
                       .arg(m_sweepTotal)
                       .arg(m_sweepPasses);
        return;
    }
    // Subscribing again makes the broker send what is still retained.
    m_sweepRemoved = 0;
    ++m_sweepPasses;
    // Cleared configs are no longer retained and do not come back, so the passes end once one
    // finds nothing foreign.
    m_mqtt.subscribe(m_settings.names.discoveryConfigs());
    m_sweepTimer.start();
}

// Everything is retained. It is sent at every connection and again when Home Assistant announces
// it is back.
void Bridge::publishDiscovery()
{
    for (const Motor &motor : std::as_const(m_motors)) {
        for (const MqttMessage &message : discoveryMessages(m_settings.names, motor))
            m_mqtt.publish(message.topic, message.payload, true);
    }
    for (const Group &group : std::as_const(m_groups)) {
        const MqttMessage message = groupDiscoveryMessage(m_settings.names, group.group);
        m_mqtt.publish(message.topic, message.payload, true);
    }
    qCInfo(logBridge).noquote() << QStringLiteral(
                                       "discovery published for %1 motor(s) and %2 group(s)")
                                       .arg(m_motors.size())
                                       .arg(m_groups.size());
}

void Bridge::publishAvailability()
{
    // During shutdown this stays silent, so a bus event cannot overwrite the retained goodbye.
    if (m_shuttingDown || !m_mqtt.isConnected())
        return;
    // Availability follows the bus, not the broker: with the port closed the covers show as
    // unavailable.
    const bool online = m_bus.isOpen();
    m_mqtt.publish(m_settings.names.availabilityTopic(), online ? Online : Offline, true);
    qCInfo(logBridge).noquote() << QStringLiteral("availability %1")
                                       .arg(online ? QStringLiteral("online")
                                                   : QStringLiteral("offline"));
}

void Bridge::onBusOpened()
{
    // The queue learns of the bus state before it is announced.
    m_queue.setBusOpen(true);
    publishAvailability();
}

void Bridge::onBusLost()
{
    // The queue is told first, then the offline availability is published.
    m_queue.setBusOpen(false);
    publishAvailability();
}

// Logged only; nothing goes back to whoever published the message.
void Bridge::ignore(const QString &topic, const QByteArray &payload, const QString &why)
{
    qCWarning(logBridge).noquote()
        << QStringLiteral("ignored %1 on %2: %3").arg(payloadForLog(payload), topic, why);
}

// Topics of the bridge's own kinds are settled first. Then retained commands are refused, and the
// rest go, in order, to raw, then group, then motor handling.
void Bridge::onMessage(const QString &topic, const QByteArray &payload, bool retained)
{
    qCDebug(logBridge).noquote() << QStringLiteral("message on %1%2: %3")
                                        .arg(topic,
                                             retained ? QStringLiteral(" (retained)") : QString(),
                                             payloadForLog(payload));
    if (m_shuttingDown)
        return;
    const Route route = routeTopic(m_settings.names, topic);
    switch (route.kind) {
    case Route::Kind::DiscoveryConfig:
        // A config of ours that the installation no longer has: its entity
        // goes. Our own configs come back as they are published, not
        // retained, and are left alone.
        if (retained && !payload.isEmpty() && !m_ownConfigTopics.contains(topic)) {
            // An empty retained payload deletes the retained config at the broker. Empty payloads
            // are skipped above because they are deletions already, often our own.
            m_mqtt.publish(topic, {}, true);
            qCInfo(logBridge).noquote()
                << QStringLiteral("removed %1: no such motor in the installation file").arg(topic);
            ++m_sweepRemoved;
            ++m_sweepTotal;
            // Each removal keeps the current pass open for another SweepQuietMs.
            m_sweepTimer.start();
        }
        return;
    case Route::Kind::HomeAssistantStatus:
        // Only a live announcement counts, so a retained online does not trigger a republish at
        // every connection.
        if (!retained && payload.trimmed() == Online) {
            qCInfo(logBridge).noquote()
                << QStringLiteral("Home Assistant is back: publishing discovery again");
            publishDiscovery();
            publishAvailability();
            publishCovers(true);
        }
        return;
    case Route::Kind::Restore:
        // The live echo of the restore message ends the wait; onConnected publishes it without
        // retain.
        if (!retained)
            finishRestore();
        return;
    case Route::Kind::OwnState:
        // Our own, as published; only what the broker kept from before
        // counts, and only at the start.
        if (retained && m_restoring) {
            // Groups are not in m_motorByObject, so kept group states are skipped and recomputed
            // from the motors.
            const int motor = m_motorByObject.value(route.object.toLower(), -1);
            if (motor >= 0)
                restoreFrom(motor, route.leaf, payload);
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
        // A payload that is not 1 to MaxRawBytes hexadecimal bytes is ignored. The checksum byte
        // is added later in rawCommand.
        if (const auto bytes = rawBytesForPayload(payload))
            rawCommand(*bytes);
        else
            ignore(topic, payload,
                   QStringLiteral("give 1 to %1 bytes in hexadecimal, as in 03 02 01 01 01 01")
                       .arg(MaxRawBytes));
        return;
    }
    // Groups are looked up first, so an object present in both maps is handled as a group.
    if (const int group = m_groupByObject.value(route.object.toLower(), -1); group >= 0) {
        groupMessage(group, route, topic, payload);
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
            userCommand(motor, *code);
        else
            ignore(topic, payload,
                   QStringLiteral("give OPEN, CLOSE, STOP or a command: stop, angle-open, "
                                  "angle-close, read-position, pair, ..."));
    } else if (route.kind == Route::Kind::SetPosition) {
        if (const auto position = positionForPayload(payload))
            moveTo(motor, *position);
        else
            ignore(topic, payload, QStringLiteral("give a position from 0 (closed) to 100 (open)"));
    } else {
        // Any remaining kind is taken as a tilt command.
        const auto tilt = tiltForPayload(payload);
        if (!tilt)
            ignore(topic, payload,
                   QStringLiteral("give a tilt from 0 (closed) to 100 (open), STOP, angle-open "
                                  "or angle-close"));
        else if (tilt->kind == TiltRequest::Kind::Stop)
            userCommand(motor, CommandCode::Stop);
        else if (tilt->kind == TiltRequest::Kind::Step)
            userCommand(motor, tilt->step);
        else
            tiltTo(motor, tilt->position);
    }
}

// Each motor of the group in turn, through the one queue: the bus paces them.
void Bridge::groupMessage(int index, const Route &route, const QString &topic,
                          const QByteArray &payload)
{
    // A group accepts only a position, or OPEN, CLOSE or STOP on set. Its tilt topics end up
    // refused, because no code is read for a kind other than Set.
    const CoverGroup &group = m_groups[index].group;
    if (route.kind == Route::Kind::SetPosition) {
        const auto position = positionForPayload(payload);
        if (!position) {
            ignore(topic, payload, QStringLiteral("give a position from 0 (closed) to 100 (open)"));
            return;
        }
        qCInfo(logBridge).noquote() << QStringLiteral("%1: to %2 % for %3 motor(s)")
                                           .arg(group.name)
                                           .arg(*position)
                                           .arg(group.motors.size());
        // Each motor gets its own plan. A motor that fails drops only its own plan, not those of
        // the others.
        for (int motor : group.motors)
            moveTo(motor, *position);
        return;
    }
    const auto code = route.kind == Route::Kind::Set ? commandForSetPayload(payload)
                                                     : std::optional<CommandCode>();
    if (!code ||
        (*code != CommandCode::Open && *code != CommandCode::Close && *code != CommandCode::Stop)) {
        ignore(topic, payload, QStringLiteral("a group takes OPEN, CLOSE or STOP on set"));
        return;
    }
    qCInfo(logBridge).noquote() << QStringLiteral("%1: %2 for %3 motor(s)")
                                       .arg(group.name, commandName(quint8(*code)))
                                       .arg(group.motors.size());
    for (int motor : group.motors)
        userCommand(motor, *code);
}

void Bridge::scheduleGroups()
{
    // Starting the timer again while it is pending would only delay it; one pending run is enough.
    if (!m_groupTimer.isActive())
        m_groupTimer.start();
}

// A group's position is the mean of its motors' known positions; it opens
// or closes while any of them does.
void Bridge::publishGroups(bool force)
{
    // The same gates as publishCover apply, so no group state goes out during restore or shutdown.
    if (m_shuttingDown || m_restoring || !m_mqtt.isConnected())
        return;
    const qint64 now = m_queue.now();
    for (Group &group : m_groups) {
        double sum = 0;
        int known = 0;
        bool opening = false;
        bool closing = false;
        bool stopped = false;
        for (int motor : std::as_const(group.group.motors)) {
            const TravelModel &travel = m_covers[motor].travel;
            if (const auto position = travel.position(now)) {
                sum += *position;
                ++known;
            }
            const TravelModel::Motion motion = travel.motion(now);
            opening = opening || motion == TravelModel::Motion::Opening;
            closing = closing || motion == TravelModel::Motion::Closing;
            stopped = stopped || travel.state(now) == QLatin1String("stopped");
        }
        // Example: motors at 40 and 61, with a third unknown, give sum 101 over 2 known, a mean of
        // 50.5, and qRound gives 51. With no known position the value is -1, and no position is
        // published.
        const int position = known > 0 ? qRound(sum / known) : -1;
        QString state;
        // Order matters. Any motor opening beats closing. "open" needs every known position
        // exactly at 100. "closed" needs all at 0 and none stopped. With nothing known and nothing
        // stopped, the state stays empty and is not published.
        if (opening)
            state = QStringLiteral("opening");
        else if (closing)
            state = QStringLiteral("closing");
        else if (known > 0 && sum == 100.0 * known)
            state = QStringLiteral("open");
        else if (known > 0 && sum == 0 && !stopped)
            state = QStringLiteral("closed");
        else if (known > 0 || stopped)
            state = QStringLiteral("stopped");
        // Values are compared with the last ones published, so a steady group costs nothing per
        // tick unless forced.
        if (position >= 0 && (force || position != group.position)) {
            group.position = position;
            m_mqtt.publish(
                m_settings.names.objectTopic(group.group.object, QStringLiteral("position")),
                QByteArray::number(position), true, ReportQos);
        }
        if (!state.isEmpty() && (force || state != group.state)) {
            group.state = state;
            m_mqtt.publish(
                m_settings.names.objectTopic(group.group.object, QStringLiteral("state")),
                state.toUtf8(), true, ReportQos);
        }
    }
}

// legSent is left alone: a leg already on the bus still gets its reply, and onFinished or
// onDropped clears it.
void Bridge::dropPlans(int motor)
{
    Cover &cover = m_covers[motor];
    cover.target.reset();
    cover.stopTimer->stop();
    cover.tiltRuns.clear();
}

// An explicit command cancels any move or tilt plan before it is queued.
void Bridge::userCommand(int motor, CommandCode code)
{
    dropPlans(motor);
    commandForMotor(motor, code);
}

void Bridge::moveTo(int motor, int position)
{
    dropPlans(motor);
    Cover &cover = m_covers[motor];
    // The ends need no stop: the motor halts there of itself.
    if (position == 0 || position == 100) {
        commandForMotor(motor, position == 0 ? CommandCode::Close : CommandCode::Open);
        return;
    }
    cover.target = position;
    advance(motor);
    // advance clears the target when the model is already within 1 of it, and then nothing is
    // sent.
    if (!cover.target)
        publishCover(motor, true); // there already: Home Assistant's slider goes back
    updateTicking();
}

// One step of a move to a position: the run in the right direction, its
// stop at the moment the model gives, and from an unknown position a run to
// an end first.
void Bridge::advance(int motor)
{
    Cover &cover = m_covers[motor];
    // legSent keeps a second leg from being queued while one still waits for its reply.
    if (!cover.target || cover.legSent)
        return;
    const qint64 now = m_queue.now();
    const int target = *cover.target;
    const TravelModel::Motion motion = cover.travel.motion(now);
    const std::optional<double> position = cover.travel.position(now);
    // While running with an unknown position, nothing happens until the model knows where it is.
    if (motion != TravelModel::Motion::Idle) {
        if (!position)
            return; // the end comes first
        if ((motion == TravelModel::Motion::Opening) == (target > *position)) {
            // The stop is armed only once per run, for the model's time to the target. With no
            // estimate, value_or(0) stops at once. A run the wrong way falls through to a leg in
            // the other direction.
            if (!cover.stopTimer->isActive())
                cover.stopTimer->start(int(cover.travel.msTo(target, now).value_or(0)));
            return;
        }
    } else if (position && std::abs(*position - target) < 1.0) {
        cover.target.reset();
        return;
    }
    // From an unknown position, a target of 50 or more opens and anything lower closes. Example:
    // target 30 closes to the end, and once the model is idle at a known position a tick sends
    // Open with a timed stop.
    const bool up = position ? target > *position : target >= 50;
    cover.legSent = true;
    commandForMotor(motor, up ? CommandCode::Open : CommandCode::Close);
}

void Bridge::tiltTo(int motor, int position)
{
    dropPlans(motor);
    Cover &cover = m_covers[motor];
    // Each entry of stepsTo is a signed count of angle steps. An empty list means the tilt is
    // already there, and the forced publish resets Home Assistant's slider.
    cover.tiltRuns = cover.tilt.stepsTo(position);
    if (cover.tiltRuns.isEmpty()) {
        publishCover(motor, true);
        return;
    }
    nextTiltStep(motor);
}

// Example: runs {2}. The first call sends AngleOpen and leaves {1}; the next accepted reply sends
// another and removes the run. Negative runs count up to zero with AngleClose.
void Bridge::nextTiltStep(int motor)
{
    Cover &cover = m_covers[motor];
    if (cover.tiltRuns.isEmpty() || cover.legSent)
        return;
    int &run = cover.tiltRuns.first();
    const bool open = run > 0;
    run += open ? -1 : 1;
    if (run == 0)
        cover.tiltRuns.removeFirst();
    cover.legSent = true;
    commandForMotor(motor, open ? CommandCode::AngleOpen : CommandCode::AngleClose);
}

void Bridge::onTick()
{
    for (int i = 0; i < int(m_covers.size()); ++i) {
        // Order: the estimate is published first, then advance may arm a stop or send a leg, then
        // askWhenAtRest catches a run that just ended.
        publishCover(i);
        advance(i);
        askWhenAtRest(i);
    }
    updateTicking();
}

// A motor that can tell where it is is asked once a move has ended, so
// that what Home Assistant shows is its word rather than the estimate.
void Bridge::askWhenAtRest(int motor)
{
    // cover.moving holds the motion seen at the previous call, so the change from moving to idle
    // is caught once. A read is asked only when no plan is left.
    Cover &cover = m_covers[motor];
    const bool moving = cover.travel.motion(m_queue.now()) != TravelModel::Motion::Idle;
    const bool ended = cover.moving && !moving;
    cover.moving = moving;
    if (ended && cover.readsPercent && !cover.target && cover.tiltRuns.isEmpty())
        commandForMotor(motor, CommandCode::ReadPosition);
}

void Bridge::updateTicking()
{
    const qint64 now = m_queue.now();
    // A cover with a target keeps the tick running even while idle, so advance can still send its
    // next leg.
    const bool any = std::any_of(m_covers.cbegin(), m_covers.cend(), [now](const Cover &cover) {
        return cover.target || cover.travel.motion(now) != TravelModel::Motion::Idle;
    });
    if (any && !m_tick.isActive())
        m_tick.start();
    else if (!any)
        m_tick.stop();
}

void Bridge::publishCover(int motor, bool force)
{
    // Nothing is published until the restore has finished, or while shut down or disconnected.
    if (m_shuttingDown || m_restoring || !m_mqtt.isConnected())
        return;
    Cover &cover = m_covers[motor];
    const Motor &m = m_motors[motor];
    const qint64 now = m_queue.now();
    if (const auto position = cover.travel.position(now)) {
        const int rounded = qRound(*position);
        // Cached values stop repeats. The cache changes only when something is published, so a
        // skipped publish leaves it as it was.
        if (force || rounded != cover.position) {
            cover.position = rounded;
            m_mqtt.publish(m_settings.names.positionTopic(m), QByteArray::number(rounded), true,
                           ReportQos);
        }
    }
    if (const QString state = cover.travel.state(now);
        !state.isEmpty() && (force || state != cover.state)) {
        cover.state = state;
        m_mqtt.publish(m_settings.names.stateTopic(m), state.toUtf8(), true, ReportQos);
    }
    // An unknown tilt is never published.
    if (const auto tilt = cover.tilt.percent(); tilt && (force || *tilt != cover.tiltPercent)) {
        cover.tiltPercent = *tilt;
        m_mqtt.publish(m_settings.names.tiltStateTopic(m), QByteArray::number(*tilt), true,
                       ReportQos);
    }
    // Groups are recomputed after every cover publish, even one that sent nothing.
    scheduleGroups();
}

void Bridge::publishCovers(bool force)
{
    for (int i = 0; i < int(m_covers.size()); ++i)
        publishCover(i, force);
    publishGroups(force);
}

void Bridge::publishResult(int motor, const BusRequest &request, const QString &result,
                           const QString &reason)
{
    // The counters are cumulative since start. The payload is retained, so the latest result of
    // each motor stays at the broker.
    if (m_shuttingDown || !m_mqtt.isConnected())
        return;
    const Cover &cover = m_covers[motor];
    QJsonObject payload{
        {QStringLiteral("command"), commandName(request.code)},
        {QStringLiteral("result"), result},
        {QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
        {QStringLiteral("answered"), cover.answered},
        {QStringLiteral("no_reply"), cover.noReply},
        {QStringLiteral("bad_checksum"), cover.badChecksum},
        {QStringLiteral("other_address"), cover.otherAddress},
        {QStringLiteral("dropped"), cover.dropped},
    };
    if (!reason.isEmpty())
        payload.insert(QStringLiteral("reason"), reason);
    // response_ms appears only once an answered command has set a non-negative time.
    if (cover.lastResponseMs >= 0)
        payload.insert(QStringLiteral("response_ms"), cover.lastResponseMs);
    m_mqtt.publish(m_settings.names.resultTopic(m_motors[motor]),
                   QJsonDocument(payload).toJson(QJsonDocument::Compact), true, ReportQos);
}

void Bridge::commandForMotor(int index, CommandCode code)
{
    const Motor &motor = m_motors[index];
    BusRequest request;
    // The motor's address, channel and count go into every frame. request.motor ties the outcome
    // back to this cover in onFinished and onDropped.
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
    // The checksum is the byteSum of the given bytes, appended, so raw payloads leave it out.
    request.bytes.append(char(byteSum(bytes)));
    request.what = QStringLiteral("raw %1").arg(hexDump(request.bytes));
    // With a payload too short to have a command byte, the code is 0.
    request.code = bytes.size() > CommandField::Command ? quint8(bytes[CommandField::Command]) : 0;
    // Broadcast when the payload stops before the high address byte, or when every byte up to and
    // including it is zero.
    request.broadcast =
        bytes.size() <= CommandField::AddressHigh ||
        bytes.left(CommandField::AddressHigh + 1).count('\0') == CommandField::AddressHigh + 1;
    m_queue.enqueue(std::move(request));
}

void Bridge::onSent(const BusRequest &request)
{
    // One time serves all requests. onFinished reads it for the request that finishes next, both
    // as the start of a run and to time the response.
    m_sentAt = m_queue.now();
    qCInfo(logBus).noquote()
        << QStringLiteral("sent %1: %2").arg(request.what, hexDump(request.bytes));
}

void Bridge::onFinished(const BusRequest &request, const BusOutcome &outcome)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const CommandExchange::Result result = outcome.result;
    const Reply &reply = outcome.reply;
    // The echo is noted only once per run of the bridge.
    if (outcome.echoSkipped && !m_echoNoted) {
        m_echoNoted = true;
        qCInfo(logBus).noquote() << QStringLiteral(
                                        "the adapter echoes the frames it sends (%1): the echo is "
                                        "skipped")
                                        .arg(hexDump(request.bytes));
    }
    switch (result) {
    case CommandExchange::Result::Accepted:
        qCInfo(logBus).noquote() << QStringLiteral("reply to %1: address %2, data %3")
                                        .arg(request.what, addressToText(reply.address))
                                        .arg(reply.data);
        break;
    case CommandExchange::Result::NoReply:
        qCWarning(logBus).noquote()
            << QStringLiteral("no reply to %1 within %2 ms%3")
                   .arg(request.what)
                   .arg(m_settings.queue.replyWindowMs)
                   .arg(outcome.received.isEmpty() ? QString()
                                                   : QStringLiteral(" (%1 byte(s) came: %2)")
                                                         .arg(outcome.received.size())
                                                         .arg(hexExcerpt(outcome.received)));
        break;
    case CommandExchange::Result::BadChecksum: {
        QStringList groups;
        for (const QByteArray &group : outcome.rejected)
            groups << hexDump(group);
        qCWarning(logBus).noquote() << QStringLiteral("the reply to %1 failed its checksum: %2")
                                           .arg(request.what, groups.join(QStringLiteral("; ")));
        break;
    }
    default:
        break;
    }

    // A request with no motor index came from raw bytes. Its outcome goes to the raw result topic,
    // with the reply only if accepted.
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
    const int index = request.motor;
    const Motor &motor = m_motors[index];
    Cover &cover = m_covers[index];
    // Cleared first, so advance or nextTiltStep may send the next leg even when this one failed.
    cover.legSent = false;
    // Only what the motor answered moves the models: a command that went
    // unanswered leaves the cover as it was, and says so in its result.
    if (result != CommandExchange::Result::Accepted) {
        if (result == CommandExchange::Result::NoReply)
            ++cover.noReply;
        else if (result == CommandExchange::Result::BadChecksum)
            ++cover.badChecksum;
        // A failed leg ends the whole plan, so a move does not continue on an unanswered or
        // garbled exchange.
        dropPlans(index);
        publishResult(index, request, resultName(result));
        updateTicking();
        return;
    }
    // A reply from another address also cancels the plan and leaves the models untouched.
    if (reply.address != motor.address) {
        qCWarning(logBus).noquote()
            << QStringLiteral("the reply came from %1, not from %2: not published")
                   .arg(addressToText(reply.address), motorText(motor));
        ++cover.otherAddress;
        dropPlans(index);
        publishResult(index, request, QStringLiteral("other-address"));
        updateTicking();
        return;
    }
    ++cover.answered;
    cover.touched = true;
    // Example: sent at 1000 ms and finished at 1045 ms gives 45 ms.
    cover.lastResponseMs = m_queue.now() - m_sentAt;
    switch (CommandCode(request.code)) {
    case CommandCode::Open:
        // Runs start at the send time rather than at the reply, since the motor began moving when
        // the frame reached it.
        cover.travel.start(TravelModel::Motion::Opening, m_sentAt);
        break;
    case CommandCode::Close:
        cover.travel.start(TravelModel::Motion::Closing, m_sentAt);
        break;
    case CommandCode::Stop:
        cover.travel.stop(m_sentAt);
        break;
    case CommandCode::AngleOpen:
    case CommandCode::AngleClose:
        // An angle step halts a run, as the motor's own buttons do.
        cover.travel.stop(m_sentAt);
        cover.tilt.step(request.code == quint8(CommandCode::AngleOpen) ? 1 : -1);
        break;
    case CommandCode::ReadPosition:
        // A percentage is taken only in 0..100 and only while the model is idle, so a read that
        // crosses a new run cannot pull it back.
        if (cover.readsPercent && reply.data <= 100 &&
            cover.travel.motion(m_queue.now()) == TravelModel::Motion::Idle)
            cover.travel.restore(reply.data);
        break;
    default:
        break;
    }
    // The reply is retained, stamped with the UTC time taken when this handler began.
    m_mqtt.publish(m_settings.names.replyTopic(motor), replyPayload(reply, request.code, now), true,
                   ReportQos);
    publishResult(index, request, resultName(result));
    // The updated model is published before advance and nextTiltStep decide the next leg from it.
    publishCover(index);
    advance(index);
    nextTiltStep(index);
    askWhenAtRest(index);
    updateTicking();
}

// Whoever gave raw bytes or a motor's command hears what became of it also
// when it never reached the bus.
void Bridge::onDropped(const BusRequest &request, const QString &reason)
{
    if (request.motor < 0) {
        publishRawResult(request, {{QStringLiteral("result"), QStringLiteral("dropped")},
                                   {QStringLiteral("reason"), reason}});
        return;
    }
    Cover &cover = m_covers[request.motor];
    cover.legSent = false;
    ++cover.dropped;
    dropPlans(request.motor);
    publishResult(request.motor, request, QStringLiteral("dropped"), reason);
    updateTicking();
}

void Bridge::publishRawResult(const BusRequest &request, QJsonObject result)
{
    // Unlike per-motor results, raw results are not retained, and they are not gated on the
    // connection here.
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
    // A second call does nothing, so a signal and a timer may both request the stop.
    if (m_shuttingDown)
        return;
    qCInfo(logBridge).noquote() << QStringLiteral("stopping");
    if (m_mqtt.isConnected()) {
        // The goodbye is sent directly, because publishAvailability would report the bus state
        // instead.
        m_goodbyeId = m_mqtt.publish(m_settings.names.availabilityTopic(), Offline, true);
        if (m_goodbyeId >= 0)
            qCInfo(logBridge).noquote() << QStringLiteral("availability offline");
    }
    // Set after the goodbye; from here on, the publishing paths and onMessage stay silent.
    m_shuttingDown = true;
    m_queue.setBusOpen(false);
    m_bus.stop();
    qCInfo(logPort).noquote() << QStringLiteral("port %1: closed").arg(m_bus.label());
    // A negative id means no goodbye awaits acknowledgement, as when not connected, so shutdown
    // finishes at once.
    if (m_goodbyeId < 0) {
        finishShutdown();
        return;
    }
    m_goodbyeTimer.start(m_settings.shutdownWaitMs);
}

// Reached from the acknowledgement, from the timer, or directly. Setting -2 makes every later call
// return, so the client stops and stopped is emitted only once.
void Bridge::finishShutdown()
{
    m_goodbyeTimer.stop();
    if (!m_shuttingDown || m_goodbyeId == -2)
        return;
    m_goodbyeId = -2; // once
    m_mqtt.stop();
    qCInfo(logBroker).noquote()
        << QStringLiteral("broker %1: disconnected").arg(m_settings.mqtt.broker.toString());
    emit stopped();
}

} // namespace blinds
