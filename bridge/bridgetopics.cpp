#include "bridge/bridgetopics.h"

#include "cli/textargs.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace blinds {

namespace {

const QString Online = QStringLiteral("online");
const QString Offline = QStringLiteral("offline");

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString discoveryTopic(const BridgeNames &names, const QString &component, const QString &object)
{
    return QStringLiteral("%1/%2/%3/%4/config")
        .arg(names.discoveryPrefix, component, names.discoveryNode(), object);
}

QJsonArray availability(const BridgeNames &names)
{
    return QJsonArray{QJsonObject{{QStringLiteral("topic"), names.availabilityTopic()},
                                  {QStringLiteral("payload_available"), Online},
                                  {QStringLiteral("payload_not_available"), Offline}}};
}

QJsonObject device(const BridgeNames &names, const Motor &motor)
{
    QJsonObject block{
        {QStringLiteral("identifiers"), QJsonArray{uniqueId(names, motor)}},
        {QStringLiteral("name"), motor.name},
        {QStringLiteral("model"), QStringLiteral("RS-485 blind motor, address %1 channel %2")
                                      .arg(addressToText(motor.address))
                                      .arg(motor.channel)},
    };
    if (!motor.room.isEmpty())
        block.insert(QStringLiteral("suggested_area"), motor.room);
    return block;
}

QByteArray simplified(const QByteArray &payload)
{
    return payload.trimmed().toLower();
}

} // namespace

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

QString BridgeNames::homeAssistantStatusTopic() const
{
    return discoveryPrefix + QStringLiteral("/status");
}

QStringList BridgeNames::subscriptions() const
{
    return {topicPrefix + QStringLiteral("/+/set"), topicPrefix + QStringLiteral("/+/tilt"),
            rawTopic(), homeAssistantStatusTopic(), discoveryConfigs()};
}

QString BridgeNames::discoveryConfigs() const
{
    return QStringLiteral("%1/+/%2/+/config").arg(discoveryPrefix, discoveryNode());
}

bool isValidNodeId(const QString &id)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return valid.match(id).hasMatch();
}

QString objectId(const Motor &motor)
{
    return QStringLiteral("%1_%2").arg(addressToText(motor.address).toLower()).arg(motor.channel);
}

QString uniqueId(const BridgeNames &names, const Motor &motor)
{
    return QStringLiteral("%1_%2").arg(names.discoveryNode(), objectId(motor));
}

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
        {QStringLiteral("optimistic"), true},
        {QStringLiteral("tilt_command_topic"), names.tiltTopic(motor)},
        {QStringLiteral("tilt_opened_value"), 100},
        {QStringLiteral("tilt_closed_value"), 0},
        {QStringLiteral("tilt_optimistic"), true},
        {QStringLiteral("qos"), 1},
    };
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
    return {
        {discoveryTopic(names, QStringLiteral("cover"), object), compact(cover)},
        {discoveryTopic(names, QStringLiteral("button"), object + QStringLiteral("_pair")),
         compact(pair)},
        {discoveryTopic(names, QStringLiteral("sensor"), object + QStringLiteral("_reply")),
         compact(reply)},
    };
}

std::optional<CommandCode> commandForSetPayload(const QByteArray &payload)
{
    const QString text = QString::fromUtf8(simplified(payload));
    const auto code = commandFromName(text);
    if (!code || isBroadcast(*code))
        return std::nullopt;
    return code;
}

std::optional<CommandCode> commandForTiltPayload(const QByteArray &payload)
{
    const QByteArray text = simplified(payload);
    if (text == "100" || text == "angle-open")
        return CommandCode::AngleOpen;
    if (text == "0" || text == "angle-close")
        return CommandCode::AngleClose;
    return std::nullopt;
}

std::optional<QByteArray> rawBytesForPayload(const QByteArray &payload)
{
    if (payload.size() > 8 * MaxRawBytes)
        return std::nullopt;
    const auto bytes = parseHexBytes({QString::fromUtf8(payload)});
    if (!bytes || bytes->size() > MaxRawBytes)
        return std::nullopt;
    return bytes;
}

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
    const QString ownPrefix = names.topicPrefix + QLatin1Char('/');
    if (topic.startsWith(ownPrefix)) {
        const QStringList parts = topic.mid(ownPrefix.size()).split(QLatin1Char('/'));
        if (parts.size() == 2 && !parts[0].isEmpty()) {
            route.object = parts[0];
            if (parts[1] == QLatin1String("set"))
                route.kind = Route::Kind::Set;
            else if (parts[1] == QLatin1String("tilt"))
                route.kind = Route::Kind::Tilt;
            if (route.kind != Route::Kind::Unknown)
                return route;
        }
    }
    const QStringList parts = topic.split(QLatin1Char('/'));
    const QStringList prefixParts = names.discoveryPrefix.split(QLatin1Char('/'));
    if (parts.size() == prefixParts.size() + 4 && parts.mid(0, prefixParts.size()) == prefixParts &&
        parts[prefixParts.size() + 1] == names.discoveryNode() && parts.last() == "config") {
        route.kind = Route::Kind::DiscoveryConfig;
        return route;
    }
    return {};
}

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
    const bool cut = text.size() >= Shown && QString::fromUtf8(payload).size() > Shown;
    return QStringLiteral("\"%1%2\"").arg(text, cut ? QStringLiteral("...") : QString());
}

} // namespace blinds
