#pragma once

#include "installation/installation.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The bridge's side of MQTT: its topics, the Home Assistant discovery
// messages for each motor, and what the payloads that come in ask for.
//
// A bridge has a node id, one per bus ("hall"). Its topics live under a
// prefix, blinds/<node> unless given:
//
//   blinds/hall/status                 online / offline (retained; the last will)
//   blinds/hall/010203_1/set           OPEN, CLOSE, STOP, or a command by name
//   blinds/hall/010203_1/set_position  0 (closed) to 100 (open)
//   blinds/hall/010203_1/tilt          0 to 100 in angle steps, STOP, or one step by name
//   blinds/hall/010203_1/state         opening, closing, open, closed, stopped (retained)
//   blinds/hall/010203_1/position      0 to 100, as the travel model has it (retained)
//   blinds/hall/010203_1/tilt_state    0 to 100, as the tilt model has it (retained)
//   blinds/hall/010203_1/reply         the last reply, as JSON (retained)
//   blinds/hall/010203_1/result        the last command's outcome and the bus's health (retained)
//   blinds/hall/restore                the bridge's own marker: what was retained has come
//   blinds/hall/raw                    hexadecimal bytes; a checksum is appended
//   blinds/hall/raw/result             what became of them, as JSON
//
// A motor's object id is its address and channel (010203_1), so that its
// entities stay the same when it is renamed in the installation file.
namespace blinds {

struct BridgeNames
{
    QString nodeId = QStringLiteral("bus");
    QString topicPrefix = QStringLiteral("blinds/bus");
    QString discoveryPrefix = QStringLiteral("homeassistant");
    // The program's version, for the discovery's origin block.
    QString softwareVersion;

    // The node part of the discovery topics, blinds_<node>: every config
    // under it is this bridge's own, so that it may remove what it no
    // longer has.
    QString discoveryNode() const;
    QString availabilityTopic() const;
    QString rawTopic() const;
    QString rawResultTopic() const;
    QString commandTopic(const Motor &motor) const;
    QString tiltTopic(const Motor &motor) const;
    QString replyTopic(const Motor &motor) const;
    QString setPositionTopic(const Motor &motor) const;
    QString stateTopic(const Motor &motor) const;
    QString positionTopic(const Motor &motor) const;
    QString tiltStateTopic(const Motor &motor) const;
    QString resultTopic(const Motor &motor) const;
    QString restoreTopic() const;
    // A topic of a motor's or a group's object id: "<prefix>/<object>/<leaf>".
    QString objectTopic(const QString &object, const QString &leaf) const;
    // What the bridge subscribes to.
    QStringList subscriptions() const;
    // Every discovery config of this node, ours or left from another run.
    QString discoveryConfigs() const;
    // Home Assistant's own status: "online" when it has (re)started.
    QString homeAssistantStatusTopic() const;
};

// A node id: letters, digits, '-' and '_', as discovery topics allow.
bool isValidNodeId(const QString &id);

// "010203_1"
QString objectId(const Motor &motor);
// "blinds_hall_010203_1"
QString uniqueId(const BridgeNames &names, const Motor &motor);

struct MqttMessage
{
    QString topic;
    QByteArray payload;
};

// Retained configs for a motor: a cover (open, close, stop and a position;
// the angle commands as tilt; state, position and tilt as the bridge's
// models have them), a button for pairing, a sensor of the last reply's data
// byte (off unless enabled: what the byte means depends on the controller)
// and a diagnostic sensor of the last command's result.
QList<MqttMessage> discoveryMessages(const BridgeNames &names, const Motor &motor);

// A cover for several motors: a room of the installation file, or the whole
// bus. Its commands go to each motor in turn, in file order.
struct CoverGroup
{
    QString object;    // "room_" and a digest of the room's name, or "all"
    QString name;      // the room's name, or "All blinds"
    QString room;      // its area; empty for the bus
    QList<int> motors; // the installation's motors, in file order
};
// One group a room that has motors, then the bus.
QList<CoverGroup> coverGroups(const QList<Motor> &motors);
// The retained config of a group's cover: open, close, stop and a position,
// with its state and position (the mean of its motors') as the bridge has
// them.
MqttMessage groupDiscoveryMessage(const BridgeNames &names, const CoverGroup &group);

// What a message on a motor's set topic asks for: OPEN, CLOSE and STOP as
// Home Assistant sends them, or a command by its name (regardless of case);
// nothing for anything else, broadcasts included.
std::optional<CommandCode> commandForSetPayload(const QByteArray &payload);
// On the tilt topic: a tilt from 0 (closed) to 100 (open), STOP (Home
// Assistant's stop-tilt), or angle-open / angle-close for one step.
struct TiltRequest
{
    enum class Kind
    {
        Position,
        Stop,
        Step,
    };
    Kind kind = Kind::Position;
    int position = 0;      // Position
    CommandCode step = {}; // Step
    friend bool operator==(const TiltRequest &, const TiltRequest &) = default;
};
std::optional<TiltRequest> tiltForPayload(const QByteArray &payload);
// On the set_position topic: a whole number from 0 to 100.
std::optional<int> positionForPayload(const QByteArray &payload);
// Raw bytes: hexadecimal, with or without spaces, 1 to MaxRawBytes of them
// before the checksum.
constexpr int MaxRawBytes = 32;
std::optional<QByteArray> rawBytesForPayload(const QByteArray &payload);

// Where a message came in.
struct Route
{
    enum class Kind
    {
        Unknown,
        Set,
        SetPosition,
        Tilt,
        OwnState, // state, position or tilt_state: what the bridge published
        Restore,
        Raw,
        HomeAssistantStatus,
        DiscoveryConfig, // a config under our discovery node
    };
    Kind kind = Kind::Unknown;
    QString object; // the object id of Set, SetPosition, Tilt and OwnState
    QString leaf;   // OwnState: "state", "position" or "tilt_state"
};
Route routeTopic(const BridgeNames &names, const QString &topic);

// The last reply as its state topic carries it.
QByteArray replyPayload(const Reply &reply, quint8 commandCode, const QDateTime &when);

// A payload as a log line shows it: printable, and cut short when long.
QString payloadForLog(const QByteArray &payload);

} // namespace blinds
