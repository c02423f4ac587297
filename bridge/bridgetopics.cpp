/*
 * Builds every MQTT topic name the bridge uses from its two prefixes and a motor's address and
 * channel, the Home Assistant discovery configs for each motor and for each room group plus an
 * "all" group, and the parsers that turn incoming topics and payloads into routes, commands,
 * positions and raw bytes. Per-object topics all have the shape topicPrefix/object/leaf and
 * configs the shape discoveryPrefix/component/discoveryNode/object/config, so routeTopic can split
 * an incoming topic back along those same shapes. Every parser returns std::nullopt for input it
 * does not accept, leaving the caller to ignore or log it.
 */
#include "bridge/bridgetopics.h"

#include "cli/textargs.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace blinds {

namespace {

// The payloads every config declares for the availability topic; whatever publishes that topic has
// to send exactly these strings for Home Assistant to read them.
const QString Online = QStringLiteral("online");
const QString Offline = QStringLiteral("offline");

// One line of JSON with no whitespace, the form every config is published in.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// With discoveryPrefix "homeassistant", nodeId "n1", component "cover" and object "o" this gives
// "homeassistant/cover/blinds_n1/o/config", the shape routeTopic later recognises as a
// DiscoveryConfig.
QString discoveryTopic(const BridgeNames &names, const QString &component, const QString &object)
{
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(names.discoveryPrefix, component, names.discoveryNode(), object);
}

// All entities of the bridge, motors and groups alike, point at the one availability topic, so
// they go unavailable together when "offline" arrives there.
QJsonArray availability(const BridgeNames &names)
{
    return QJsonArray{QJsonObject{{QStringLiteral("topic"), names.availabilityTopic()},
                                  {QStringLiteral("payload_available"), Online},
                                  {QStringLiteral("payload_not_available"), Offline}}};
}

// The device block shared by a motor's four entities; its one identifier is the motor's unique id,
// so Home Assistant lists all four under the same device.
QJsonObject device(const BridgeNames &names, const Motor &motor)
{
    QJsonObject block{
        {QStringLiteral("identifiers"), QJsonArray{uniqueId(names, motor)}},
        {QStringLiteral("name"), motor.name},
        {QStringLiteral("model"), QStringLiteral("RS-485 blind motor, address %1 channel %2")
                                      .arg(addressToText(motor.address))
                                      .arg(motor.channel)},
    };
    // A motor with no room leaves suggested_area out rather than suggesting an empty area.
    if (!motor.room.isEmpty())
        block.insert(QStringLiteral("suggested_area"), motor.room);
    return block;
}

// Who made the configs, as Home Assistant shows it under the device's
// information.
QJsonObject origin(const BridgeNames &names)
{
    // sw_version is added only when a version string is known, so an empty one never shows.
    QJsonObject block{{QStringLiteral("name"), QStringLiteral("blinds-mqtt")}};
    if (!names.softwareVersion.isEmpty())
        block.insert(QStringLiteral("sw_version"), names.softwareVersion);
    return block;
}

// Trims surrounding whitespace and lowercases, so " OPEN\n" and "open" are read as the same word.
QByteArray simplified(const QByteArray &payload)
{
    return payload.trimmed().toLower();
}

} // namespace

// With nodeId "n1" this gives "blinds_n1", which appears both in every discovery topic and at the
// front of every unique id.
QString BridgeNames::discoveryNode() const
{
    return QStringLiteral("blinds_") + nodeId;
}

QString BridgeNames::availabilityTopic() const
{
    return topicPrefix + QStringLiteral("/status");
}

QString BridgeNames::rawTopic() const
{
    return topicPrefix + QStringLiteral("/raw");
}

QString BridgeNames::rawResultTopic() const
{
    return topicPrefix + QStringLiteral("/raw/result");
}

// The per-motor topics all use objectId as their one middle level, which is what lets routeTopic
// find the object again as the single level between the prefix and the leaf.
QString BridgeNames::commandTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/set").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::tiltTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/tilt").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::replyTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/reply").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::setPositionTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/set_position").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::stateTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/state").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::positionTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/position").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::tiltStateTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/tilt_state").arg(topicPrefix, objectId(motor));
}

QString BridgeNames::resultTopic(const Motor &motor) const
{
    return QStringLiteral("%1/%2/result").arg(topicPrefix, objectId(motor));
}

// A single level under the prefix, so routeTopic matches it exactly before trying the two-level
// object/leaf shape.
QString BridgeNames::restoreTopic() const
{
    return topicPrefix + QStringLiteral("/restore");
}

QString BridgeNames::objectTopic(const QString &object, const QString &leaf) const
{
    return QStringLiteral("%1/%2/%3").arg(topicPrefix, object, leaf);
}

// Home Assistant publishes its own online status on this topic, under the discovery prefix rather
// than the bridge's prefix.
QString BridgeNames::homeAssistantStatusTopic() const
{
    return discoveryPrefix + QStringLiteral("/status");
}

QStringList BridgeNames::subscriptions() const
{
    // The states kept from before come first: a broker queues only so many
    // of the retained configs that follow for a new subscriber.
    return {topicPrefix + QStringLiteral("/+/state"),
            topicPrefix + QStringLiteral("/+/position"),
            topicPrefix + QStringLiteral("/+/tilt_state"),
            restoreTopic(),
            topicPrefix + QStringLiteral("/+/set"),
            topicPrefix + QStringLiteral("/+/set_position"),
            topicPrefix + QStringLiteral("/+/tilt"),
            rawTopic(),
            homeAssistantStatusTopic(),
            discoveryConfigs()};
}

// The wildcards take any component and any object under this node, so the bridge hears every
// config kept for it, including configs for motors the installation no longer has.
QString BridgeNames::discoveryConfigs() const
{
    return QStringLiteral("%1/+/%2/+/config").arg(discoveryPrefix, discoveryNode());
}

// One to 64 ASCII letters, digits, underscores or hyphens: the id goes into topic levels and
// unique ids, and this keeps slashes, MQTT wildcards and spaces out of both.
bool isValidNodeId(const QString &id)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return valid.match(id).hasMatch();
}

// The address text lowercased, then the channel; an address whose text is "AB" on channel 3 gives
// "ab_3".
QString objectId(const Motor &motor)
{
    return QStringLiteral("%1_%2").arg(addressToText(motor.address).toLower()).arg(motor.channel);
}

// Prefixed with the discovery node, so two bridges with different node ids can report the same
// address and channel to one Home Assistant without their unique ids clashing.
QString uniqueId(const BridgeNames &names, const Motor &motor)
{
    return QStringLiteral("%1_%2").arg(names.discoveryNode(), objectId(motor));
}

// Four retained configs per motor, a cover, a pair button and two diagnostic sensors, each with
// its own unique id suffix and all sharing one device block.
QList<MqttMessage> discoveryMessages(const BridgeNames &names, const Motor &motor)
{
    const QString object = objectId(motor);
    const QString unique = uniqueId(names, motor);

    // The entity takes the device's name, the motor's name in the file.
    const QJsonObject cover{
        {QStringLiteral("name"), QJsonValue::Null},
        {QStringLiteral("unique_id"), unique},
        {QStringLiteral("device"), device(names, motor)},
        {QStringLiteral("device_class"), QStringLiteral("blind")},
        {QStringLiteral("availability"), availability(names)},
        {QStringLiteral("command_topic"), names.commandTopic(motor)},
        {QStringLiteral("payload_open"), QStringLiteral("OPEN")},
        {QStringLiteral("payload_close"), QStringLiteral("CLOSE")},
        {QStringLiteral("payload_stop"), QStringLiteral("STOP")},
        {QStringLiteral("state_topic"), names.stateTopic(motor)},
        {QStringLiteral("position_topic"), names.positionTopic(motor)},
        {QStringLiteral("set_position_topic"), names.setPositionTopic(motor)},
        {QStringLiteral("position_open"), 100},
        {QStringLiteral("position_closed"), 0},
        {QStringLiteral("optimistic"), false},
        {QStringLiteral("tilt_command_topic"), names.tiltTopic(motor)},
        {QStringLiteral("tilt_status_topic"), names.tiltStateTopic(motor)},
        {QStringLiteral("tilt_opened_value"), 100},
        {QStringLiteral("tilt_closed_value"), 0},
        {QStringLiteral("tilt_min"), 0},
        {QStringLiteral("tilt_max"), 100},
        {QStringLiteral("tilt_optimistic"), false},
        {QStringLiteral("origin"), origin(names)},
        {QStringLiteral("qos"), 1},
    };
    // Pressing the button publishes "pair" on the cover's own command topic, so it reaches the
    // bridge as a Set message like OPEN or CLOSE.
    const QJsonObject pair{
        {QStringLiteral("name"), QStringLiteral("Pair")},
        {QStringLiteral("unique_id"), unique + QStringLiteral("_pair")},
        {QStringLiteral("device"), device(names, motor)},
        {QStringLiteral("availability"), availability(names)},
        {QStringLiteral("command_topic"), names.commandTopic(motor)},
        {QStringLiteral("payload_press"), QStringLiteral("pair")},
        {QStringLiteral("entity_category"), QStringLiteral("config")},
        {QStringLiteral("qos"), 1},
    };
    // The sensor's state is the "data" field of the JSON that replyPayload builds, and the whole
    // object becomes its attributes; it starts disabled in Home Assistant.
    const QJsonObject reply{
        {QStringLiteral("name"), QStringLiteral("Last reply")},
        {QStringLiteral("unique_id"), unique + QStringLiteral("_reply")},
        {QStringLiteral("device"), device(names, motor)},
        {QStringLiteral("availability"), availability(names)},
        {QStringLiteral("state_topic"), names.replyTopic(motor)},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.data }}")},
        {QStringLiteral("json_attributes_topic"), names.replyTopic(motor)},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        {QStringLiteral("enabled_by_default"), false},
    };
    // Shows the "result" field of what the bridge publishes on the motor's result topic, with the
    // rest of that object as attributes.
    const QJsonObject result{
        {QStringLiteral("name"), QStringLiteral("Last command")},
        {QStringLiteral("unique_id"), unique + QStringLiteral("_result")},
        {QStringLiteral("device"), device(names, motor)},
        {QStringLiteral("availability"), availability(names)},
        {QStringLiteral("state_topic"), names.resultTopic(motor)},
        {QStringLiteral("value_template"), QStringLiteral("{{ value_json.result }}")},
        {QStringLiteral("json_attributes_topic"), names.resultTopic(motor)},
        {QStringLiteral("entity_category"), QStringLiteral("diagnostic")},
        {QStringLiteral("icon"), QStringLiteral("mdi:swap-horizontal")},
    };
    // The suffixes on the object part keep the four config topics apart, so no config overwrites
    // another under the same node.
    return {
        {discoveryTopic(names, QStringLiteral("cover"), object), compact(cover)},
        {discoveryTopic(names, QStringLiteral("button"), object + QStringLiteral("_pair")),
         compact(pair)},
        {discoveryTopic(names, QStringLiteral("sensor"), object + QStringLiteral("_reply")),
         compact(reply)},
        {discoveryTopic(names, QStringLiteral("sensor"), object + QStringLiteral("_result")),
         compact(result)},
    };
}

// Rooms are compared trimmed and case-folded, and the first spelling seen names the group; motors
// with no room belong only to "all". For rooms "Kitchen", " kitchen " and "Hall" on motors 0, 1
// and 2 this gives Kitchen {0,1}, Hall {2}, then all {0,1,2}. The "all" group is always appended
// last, so room groups keep indices from zero; an empty motor list yields just "all" with no
// motors.
QList<CoverGroup> coverGroups(const QList<Motor> &motors)
{
    QList<CoverGroup> groups;
    QHash<QString, int> byRoom; // folded name -> group
    // Its room is empty, so the group's config carries no suggested_area.
    CoverGroup bus{QStringLiteral("all"), QStringLiteral("All blinds"), {}, {}};
    for (int i = 0; i < motors.size(); ++i) {
        bus.motors << i;
        const QString room = motors[i].room.trimmed();
        if (room.isEmpty())
            continue;
        const QString key = room.toCaseFolded();
        auto it = byRoom.constFind(key);
        if (it == byRoom.cend()) {
            // The same id whatever the room's script or case; renaming a
            // room makes a new entity, as renaming it in Home Assistant
            // would not.
            const QByteArray digest =
                QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha1).left(4).toHex();
            groups.append({QStringLiteral("room_") + QString::fromLatin1(digest), room, room, {}});
            // The index just stored is that of the group appended on the line above.
            it = byRoom.insert(key, int(groups.size()) - 1);
        }
        groups[*it].motors << i;
    }
    groups.append(bus);
    return groups;
}

// A group's cover has open, close, stop and position but no tilt topics; its topics use
// group.object in the object level, so routeTopic hands its messages back with route.object set to
// that object.
MqttMessage groupDiscoveryMessage(const BridgeNames &names, const CoverGroup &group)
{
    const QString unique = QStringLiteral("%1_%2").arg(names.discoveryNode(), group.object);
    QJsonObject device{
        {QStringLiteral("identifiers"), QJsonArray{unique}},
        {QStringLiteral("name"), group.name},
        {QStringLiteral("model"),
         QStringLiteral("%1 RS-485 blind motor(s) as one").arg(group.motors.size())},
    };
    if (!group.room.isEmpty())
        device.insert(QStringLiteral("suggested_area"), group.room);
    const QJsonObject cover{
        {QStringLiteral("name"), QJsonValue::Null},
        {QStringLiteral("unique_id"), unique},
        {QStringLiteral("device"), device},
        {QStringLiteral("device_class"), QStringLiteral("blind")},
        {QStringLiteral("availability"), availability(names)},
        {QStringLiteral("command_topic"), names.objectTopic(group.object, QStringLiteral("set"))},
        {QStringLiteral("payload_open"), QStringLiteral("OPEN")},
        {QStringLiteral("payload_close"), QStringLiteral("CLOSE")},
        {QStringLiteral("payload_stop"), QStringLiteral("STOP")},
        {QStringLiteral("state_topic"), names.objectTopic(group.object, QStringLiteral("state"))},
        {QStringLiteral("position_topic"),
         names.objectTopic(group.object, QStringLiteral("position"))},
        {QStringLiteral("set_position_topic"),
         names.objectTopic(group.object, QStringLiteral("set_position"))},
        {QStringLiteral("optimistic"), false},
        {QStringLiteral("origin"), origin(names)},
        {QStringLiteral("qos"), 1},
    };
    return {discoveryTopic(names, QStringLiteral("cover"), group.object), compact(cover)};
}

// Only names that commandFromName accepts and that isBroadcast rejects get through, so a single
// motor's set topic can never carry a broadcast command.
std::optional<CommandCode> commandForSetPayload(const QByteArray &payload)
{
    const QString text = QString::fromUtf8(simplified(payload));
    const auto code = commandFromName(text);
    if (!code || isBroadcast(*code))
        return std::nullopt;
    return code;
}

// Checked in order: "stop", then the two step words, then a number from 0 to 100; for the number
// the request keeps its default kind and carries the position.
std::optional<TiltRequest> tiltForPayload(const QByteArray &payload)
{
    const QByteArray text = simplified(payload);
    TiltRequest request;
    if (text == "stop") {
        request.kind = TiltRequest::Kind::Stop;
        return request;
    }
    if (text == "angle-open" || text == "angle-close") {
        request.kind = TiltRequest::Kind::Step;
        request.step = text == "angle-open" ? CommandCode::AngleOpen : CommandCode::AngleClose;
        return request;
    }
    // The untrimmed payload is passed on because positionForPayload trims it itself.
    const auto position = positionForPayload(payload);
    if (!position)
        return std::nullopt;
    request.position = *position;
    return request;
}

// One to three ASCII digits after trimming, at most 100: "7", "007" and "100" are taken; "101",
// "-5", "50.5" and an empty payload are not.
std::optional<int> positionForPayload(const QByteArray &payload)
{
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}$"));
    const QString text = QString::fromUtf8(payload.trimmed());
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const int value = text.toInt();
    if (value > 100)
        return std::nullopt;
    return value;
}

std::optional<QByteArray> rawBytesForPayload(const QByteArray &payload)
{
    // Too long a payload is turned away before any parsing, at eight characters per byte the
    // result may hold; what parses is then held to MaxRawBytes bytes.
    if (payload.size() > 8 * MaxRawBytes)
        return std::nullopt;
    const auto bytes = parseHexBytes({QString::fromUtf8(payload)});
    if (!bytes || bytes->size() > MaxRawBytes)
        return std::nullopt;
    return bytes;
}

// The exact topics are tried first; the bridge's own raw/result topic also splits into two levels,
// but its leaf "result" matches no kind, so it falls through and ends as no match.
Route routeTopic(const BridgeNames &names, const QString &topic)
{
    Route route;
    if (topic == names.rawTopic()) {
        route.kind = Route::Kind::Raw;
        return route;
    }
    if (topic == names.homeAssistantStatusTopic()) {
        route.kind = Route::Kind::HomeAssistantStatus;
        return route;
    }
    if (topic == names.restoreTopic()) {
        route.kind = Route::Kind::Restore;
        return route;
    }
    const QString ownPrefix = names.topicPrefix + QLatin1Char('/');
    if (topic.startsWith(ownPrefix)) {
        const QStringList parts = topic.mid(ownPrefix.size()).split(QLatin1Char('/'));
        // Only exactly one object level and one leaf count; deeper or empty-object topics fall
        // through to the discovery check.
        if (parts.size() == 2 && !parts[0].isEmpty()) {
            route.object = parts[0];
            const QString &leaf = parts[1];
            if (leaf == QLatin1String("set"))
                route.kind = Route::Kind::Set;
            else if (leaf == QLatin1String("set_position"))
                route.kind = Route::Kind::SetPosition;
            else if (leaf == QLatin1String("tilt"))
                route.kind = Route::Kind::Tilt;
            else if (leaf == QLatin1String("state") || leaf == QLatin1String("position") ||
                     leaf == QLatin1String("tilt_state"))
                route.kind = Route::Kind::OwnState;
            // The leaf is kept only for own-state topics, where it tells state, position and
            // tilt_state apart when the kept values are read back.
            if (route.kind == Route::Kind::OwnState)
                route.leaf = leaf;
            if (route.kind != Route::Kind::Unknown)
                return route;
        }
    }
    const QStringList parts = topic.split(QLatin1Char('/'));
    const QStringList prefixParts = names.discoveryPrefix.split(QLatin1Char('/'));
    // A config topic has the prefix's levels plus four: component, node, object and "config". With
    // prefix "homeassistant" that is five levels, and a multi-level prefix is compared level by
    // level.
    if (parts.size() == prefixParts.size() + 4 && parts.mid(0, prefixParts.size()) == prefixParts &&
        parts[prefixParts.size() + 1] == names.discoveryNode() &&
        parts.last() == QLatin1String("config")) {
        route.kind = Route::Kind::DiscoveryConfig;
        return route;
    }
    // An empty Route, whose kind the check above treats as no match.
    return {};
}

// The reply as one JSON object: address text, data, fourth byte in hex, the command's name and the
// time in UTC with milliseconds; the reply sensor shows its "data" field.
QByteArray replyPayload(const Reply &reply, quint8 commandCode, const QDateTime &when)
{
    return compact(QJsonObject{
        {QStringLiteral("address"), addressToText(reply.address)},
        {QStringLiteral("data"), reply.data},
        {QStringLiteral("fourth"), hexByte(reply.fourthByte)},
        {QStringLiteral("command"), commandName(commandCode)},
        {QStringLiteral("time"), when.toUTC().toString(Qt::ISODateWithMs)},
    });
}

// Decodes at most 160 bytes, enough for 40 characters of up to four UTF-8 bytes each, keeps at
// most 40 and puts '?' in place of anything unprintable. Fifty 'a' bytes come out as forty a's
// followed by "...".
QString payloadForLog(const QByteArray &payload)
{
    constexpr int Shown = 40;
    QString text;
    for (const QChar c : QString::fromUtf8(payload.left(Shown * 4))) {
        if (text.size() >= Shown)
            break;
        text += c.isPrint() ? c : QChar(u'?');
    }
    if (payload.isEmpty())
        return QStringLiteral("an empty payload");
    // The ellipsis is added only when 40 characters were shown and the whole payload decodes to
    // more than that.
    const bool cut = text.size() >= Shown && QString::fromUtf8(payload).size() > Shown;
    return QStringLiteral("\"%1%2\"").arg(text, cut ? QStringLiteral("...") : QString());
}

} // namespace blinds
