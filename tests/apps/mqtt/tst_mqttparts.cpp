// The bridge's parts that need no broker: its command line, its topics, the
// discovery messages and what the payloads that come in ask for.

#include "apps/mqtt/mqttoptions.h"
#include "bridge/bridgetopics.h"
#include "bridge/covermodel.h"
#include "bridge/mqttclient.h"
#include "tests/support/protocolcases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

// Registers these types with the meta-type system so that QTest data tables can hold them as
// columns. The tables hold optional results for set and tilt payloads and the route kind for
// topics.
Q_DECLARE_METATYPE(std::optional<blinds::CommandCode>)
Q_DECLARE_METATYPE(blinds::Route::Kind)
Q_DECLARE_METATYPE(std::optional<blinds::TiltRequest>)

class TestMqttParts : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs each slot once for every row that its _data twin adds. The twin fills the table
    // and the slot reads the row through QFETCH.
    void brokerAddresses_data();
    void brokerAddresses();
    void arguments_data();
    void arguments();
    void passwordFile_data();
    void passwordFile();
    void setPayloads_data();
    void setPayloads();
    void tiltPayloads_data();
    void tiltPayloads();
    void rawPayloads_data();
    void rawPayloads();
    void routes_data();
    void routes();
    void discoveryFollowsAddressAndChannel();
    void payloadsInTheLog_data();
    void payloadsInTheLog();
    void travelModel_data();
    void travelModel();
    void tiltModel_data();
    void tiltModel();
    void coverColumns_data();
    void coverColumns();
    void groupsByRoom();
};

namespace {

// The least command line that parses: the program name, then a port, a broker and a motor file.
// Most argument rows append one option to it. COM3 gives port number 3 and no device path.
const QStringList required{"blinds-mqtt", "--port", "COM3",      "--broker",
                           "mqtt://hub",  "--file", "motors.csv"};

// A motor at address 0x0A0B0C on channel 2. Topics and unique ids name it 0a0b0c_2: the address in
// lower-case hex, an underscore, then the channel.
Motor kitchen()
{
    Motor motor;
    motor.name = QStringLiteral("Kitchen left");
    motor.room = QStringLiteral("Kitchen");
    motor.address = 0x0A0B0C;
    motor.channel = 2;
    motor.count = 3;
    return motor;
}

// Names for a bridge with node id hall. Its own topics sit under blinds/hall and its discovery
// topics carry blinds_hall. The discovery prefix is left unset, yet routes still expects
// homeassistant/status and homeassistant/cover/... to match.
BridgeNames hallNames()
{
    BridgeNames names;
    names.nodeId = QStringLiteral("hall");
    names.topicPrefix = QStringLiteral("blinds/hall");
    return names;
}

} // namespace

// Plain mqtt defaults to port 1883 and mqtts to 8883 with TLS. The scheme is read in any case, and
// IPv6 brackets are dropped from the host. A trailing slash alone passes, while a path,
// credentials, a missing host, port 0 or a port above 65535 are refused.
void TestMqttParts::brokerAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("tls");

    QTest::newRow("default port") << "mqtt://hub.local" << true << "hub.local" << 1883 << false;
    QTest::newRow("port given") << "mqtt://10.0.0.2:1884" << true << "10.0.0.2" << 1884 << false;
    QTest::newRow("TLS default port") << "mqtts://hub" << true << "hub" << 8883 << true;
    QTest::newRow("scheme in capitals") << "MQTTS://hub:9000" << true << "hub" << 9000 << true;
    QTest::newRow("IPv6") << "mqtt://[::1]:1883" << true << "::1" << 1883 << false;
    QTest::newRow("trailing slash") << "mqtt://hub/" << true << "hub" << 1883 << false;
    QTest::newRow("no scheme") << "hub:1883" << false << "" << 0 << false;
    QTest::newRow("other scheme") << "tcp://hub" << false << "" << 0 << false;
    QTest::newRow("no host") << "mqtt://:1883" << false << "" << 0 << false;
    QTest::newRow("port 0") << "mqtt://hub:0" << false << "" << 0 << false;
    QTest::newRow("port too big") << "mqtt://hub:70000" << false << "" << 0 << false;
    QTest::newRow("credentials in it") << "mqtt://u:p@hub" << false << "" << 0 << false;
    QTest::newRow("a path") << "mqtt://hub/blinds" << false << "" << 0 << false;
}

// A refused address must come with a non-empty error. Host, port and TLS are compared only for
// rows that parse.
void TestMqttParts::brokerAddresses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, tls);
    QString error;
    const auto address = parseBrokerAddress(text, &error);
    QCOMPARE(address.has_value(), valid);
    if (!valid) {
        QVERIFY(!error.isEmpty());
        return;
    }
    QCOMPARE(address->host, host);
    QCOMPARE(address->port, port);
    QCOMPARE(address->tls, tls);
}

// The error column holds a fragment that the usage text must contain. COM<n> and a bare number
// give a port number and an empty device, while a path gives the device.
void TestMqttParts::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("clientId");

    // With no options the node is bus, which gives prefix blinds/bus and client id
    // blinds-mqtt-bus. The next row shows both follow --node-id: hall gives blinds/hall and
    // blinds-mqtt-hall.
    QTest::newRow("the least") << required << ""
                               << "" << 3 << "blinds/bus"
                               << "blinds-mqtt-bus";
    QTest::newRow("a device path, a node")
        << QStringList{"blinds-mqtt", "-p",    "/dev/ttyUSB0", "-b",  "mqtt://hub",
                       "-f",          "m.csv", "--node-id",    "hall"}
        << ""
        << "/dev/ttyUSB0" << 0 << "blinds/hall"
        << "blinds-mqtt-hall";
    QTest::newRow("prefix and client id given")
        << required + QStringList{"--topic-prefix", "site/west/blinds", "--client-id", "w1"} << ""
        << "" << 3 << "site/west/blinds"
        << "w1";
    QTest::newRow("bare number") << QStringList{"x",        "--port", "7", "--broker",
                                                "mqtt://h", "--file", "f"}
                                 << ""
                                 << "" << 7 << "blinds/bus"
                                 << "blinds-mqtt-bus";

    // The failing rows fill the other columns with empty values, because arguments returns before
    // reading them.
    const QString none;
    QTest::newRow("no port") << QStringList{"x", "--broker", "mqtt://h", "--file", "f"}
                             << "--port is required" << none << 0 << none << none;
    QTest::newRow("no file") << QStringList{"x", "--port", "1", "--broker", "mqtt://h"}
                             << "--file is required" << none << 0 << none << none;
    QTest::newRow("COM0") << QStringList{"x",        "--port", "COM0", "--broker",
                                         "mqtt://h", "--file", "f"}
                          << "COM numbers start at 1" << none << 0 << none << none;
    QTest::newRow("port word") << QStringList{"x",        "--port", "usb", "--broker",
                                              "mqtt://h", "--file", "f"}
                               << "give COM<n> or a device path" << none << 0 << none << none;
    // A slash in the node id, an MQTT wildcard in the topic prefix and an empty level in the
    // discovery prefix are each refused. The message names the option at fault.
    QTest::newRow("node id with a slash") << required + QStringList{"--node-id", "a/b"}
                                          << "--node-id a/b" << none << 0 << none << none;
    QTest::newRow("wildcard in the prefix") << required + QStringList{"--topic-prefix", "a/+/b"}
                                            << "--topic-prefix" << none << 0 << none << none;
    QTest::newRow("empty level") << required + QStringList{"--discovery-prefix", "ha//x"}
                                 << "--discovery-prefix" << none << 0 << none << none;
    QTest::newRow("password without user")
        << required + QStringList{"--password-file", "p"} << "--password-file goes with --username"
        << none << 0 << none << none;
    QTest::newRow("CA without TLS")
        << required + QStringList{"--cafile", "ca.pem"} << "--cafile goes with an mqtts://" << none
        << 0 << none << none;
    // A 5 ms reply window, a queue of 0 and a max age that is not a time are refused. Each message
    // quotes the option with its value.
    QTest::newRow("reply window too short") << required + QStringList{"--reply-window", "5ms"}
                                            << "--reply-window 5ms" << none << 0 << none << none;
    QTest::newRow("queue of none")
        << required + QStringList{"--queue", "0"} << "--queue 0" << none << 0 << none << none;
    QTest::newRow("age not a time") << required + QStringList{"--max-age", "soon"}
                                    << "--max-age soon" << none << 0 << none << none;
    QTest::newRow("stray word") << required + QStringList{"open"} << "unexpected argument 'open'"
                                << none << 0 << none << none;
}

void TestMqttParts::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QFETCH(QString, device);
    QFETCH(int, portNumber);
    QFETCH(QString, prefix);
    QFETCH(QString, clientId);

    // A row passes only if it ends in UsageError with the expected text, or in Run with the
    // expected settings.
    const MqttArguments parsed = parseMqttArguments(args);
    if (!error.isEmpty()) {
        QCOMPARE(parsed.action, MqttArguments::Action::UsageError);
        QVERIFY2(parsed.text.contains(error), qPrintable(parsed.text));
        return;
    }
    QCOMPARE(parsed.action, MqttArguments::Action::Run);
    QCOMPARE(parsed.settings.bus.device, device);
    // The port number is compared only for COM rows. For a device path it is not the means of
    // naming the port.
    if (device.isEmpty())
        QCOMPARE(parsed.settings.bus.portNumber, portNumber);
    QCOMPARE(parsed.settings.names.topicPrefix, prefix);
    QCOMPARE(parsed.settings.mqtt.clientId, clientId);
    // No accepted row sets these, so the defaults must come through: discovery prefix
    // homeassistant, reply window 500 ms and max age 5000 ms.
    QCOMPARE(parsed.settings.names.discoveryPrefix, "homeassistant");
    QCOMPARE(parsed.settings.queue.replyWindowMs, 500);
    QCOMPARE(parsed.settings.queue.maxAgeMs, 5000);
}

// Only the first line is the password, with its LF or CRLF removed. Spaces inside and at its ends
// stay, and UTF-8 is decoded. An empty file gives an empty password, not a refusal.
void TestMqttParts::passwordFile_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("password");
    QTest::newRow("line end") << QByteArray("s3cret\n") << "s3cret";
    QTest::newRow("CRLF, more lines") << QByteArray("s3cret\r\nignored\r\n") << "s3cret";
    QTest::newRow("no line end") << QByteArray("s3cret") << "s3cret";
    QTest::newRow("spaces kept") << QByteArray(" a b \n") << " a b ";
    QTest::newRow("UTF-8") << QByteArray("p\xc3\xa4ss\n") << QString::fromUtf8("päss");
    QTest::newRow("empty") << QByteArray() << "";
}

void TestMqttParts::passwordFile()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, password);
    QTemporaryDir dir;
    QFile file(dir.filePath("password"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
    file.close();
    QString error;
    // The written file must give exactly the row's password. A file that does not exist gives no
    // value, and its error must contain "missing", which is also that file's name.
    QCOMPARE(readPasswordFile(file.fileName(), &error), std::optional<QString>(password));
    QVERIFY(!readPasswordFile(dir.filePath("missing"), &error));
    QVERIFY(error.contains("missing"));
}

// Surrounding white space and letter case are ignored. Anything other than one known word gives no
// command: a number, two words, read-address, or a word followed by a NUL byte.
void TestMqttParts::setPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<CommandCode>>("code");
    const std::optional<CommandCode> none;

    QTest::newRow("OPEN") << QByteArray("OPEN") << std::optional(CommandCode::Open);
    QTest::newRow("CLOSE") << QByteArray("CLOSE") << std::optional(CommandCode::Close);
    QTest::newRow("STOP") << QByteArray("STOP") << std::optional(CommandCode::Stop);
    QTest::newRow("lower case, white space")
        << QByteArray(" stop\r\n") << std::optional(CommandCode::Stop);
    QTest::newRow("angle-open") << QByteArray("angle-open")
                                << std::optional(CommandCode::AngleOpen);
    QTest::newRow("angle-close") << QByteArray("Angle-Close")
                                 << std::optional(CommandCode::AngleClose);
    QTest::newRow("pair") << QByteArray("pair") << std::optional(CommandCode::Pair);
    QTest::newRow("read-position")
        << QByteArray("read-position") << std::optional(CommandCode::ReadPosition);
    QTest::newRow("read-address goes to all") << QByteArray("read-address") << none;
    QTest::newRow("unknown") << QByteArray("toggle") << none;
    QTest::newRow("empty") << QByteArray() << none;
    QTest::newRow("a code") << QByteArray("1") << none;
    QTest::newRow("two words") << QByteArray("open close") << none;
    // The length argument keeps the NUL as a fifth byte. The payload must be judged on all its
    // bytes and not cut at the NUL.
    QTest::newRow("NUL inside") << QByteArray("open\0", 5) << none;
}

void TestMqttParts::setPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<CommandCode>, code);
    QCOMPARE(commandForSetPayload(payload), code);
}

// A whole number from 0 to 100 is a tilt position, STOP stops the tilt, and angle-open or
// angle-close is one step with that code. 101, -1, 100.0 and OPEN are refused, even though OPEN is
// a valid set payload.
void TestMqttParts::tiltPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<TiltRequest>>("request");
    const std::optional<TiltRequest> none;
    // Builders for the expected requests. The fields a kind does not use are left at 0 or empty,
    // so they must compare equal too.
    auto at = [](int position) {
        return std::optional(TiltRequest{TiltRequest::Kind::Position, position, {}});
    };
    auto step = [](CommandCode code) {
        return std::optional(TiltRequest{TiltRequest::Kind::Step, 0, code});
    };

    QTest::newRow("opened value") << QByteArray("100") << at(100);
    QTest::newRow("closed value") << QByteArray("0") << at(0);
    QTest::newRow("halfway") << QByteArray("50") << at(50);
    QTest::newRow("white space") << QByteArray(" 7\n") << at(7);
    QTest::newRow("stop-tilt") << QByteArray("STOP")
                               << std::optional(TiltRequest{TiltRequest::Kind::Stop, 0, {}});
    QTest::newRow("one step by name") << QByteArray("angle-close") << step(CommandCode::AngleClose);
    QTest::newRow("angle-open") << QByteArray("Angle-Open") << step(CommandCode::AngleOpen);
    QTest::newRow("over 100") << QByteArray("101") << none;
    QTest::newRow("negative") << QByteArray("-1") << none;
    QTest::newRow("100.0") << QByteArray("100.0") << none;
    QTest::newRow("OPEN") << QByteArray("OPEN") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TestMqttParts::tiltPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<TiltRequest>, request);
    QCOMPARE(tiltForPayload(payload), request);
}

// The bytes column left empty means refused. rawPayloads turns no value into an empty array, so an
// accepted payload can never expect zero bytes.
void TestMqttParts::rawPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused

    // Hex digits are read with or without spaces, with commas and with 0x prefixes. A byte count
    // above 32, an odd number of digits or non-hex text is refused.
    QTest::newRow("spaced") << QByteArray("03 02 01 00 01 01")
                            << QByteArray::fromHex("030201000101");
    QTest::newRow("run together") << QByteArray("030201000101")
                                  << QByteArray::fromHex("030201000101");
    QTest::newRow("0x and commas") << QByteArray("0x03,0x02") << QByteArray::fromHex("0302");
    QTest::newRow("one byte") << QByteArray("ff") << QByteArray::fromHex("ff");
    // 32 bytes of 'a' become 64 hex digits, which decode back to those 32 bytes. The 33-byte row
    // is 66 digits, one byte past the limit.
    QTest::newRow("32 bytes") << QByteArray(32, 'a').toHex() << QByteArray(32, 'a');
    QTest::newRow("33 bytes") << QByteArray(33, 'a').toHex() << QByteArray();
    QTest::newRow("odd digits") << QByteArray("030") << QByteArray();
    QTest::newRow("not hex") << QByteArray("open") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // A mebibyte of '0' digits would be 524288 zero bytes, far above the limit, so it is refused
    // like the 33-byte row.
    QTest::newRow("huge") << QByteArray(1 << 20, '0') << QByteArray();
}

void TestMqttParts::rawPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, bytes);
    const auto parsed = rawBytesForPayload(payload);
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
}

// Under blinds/hall, set, tilt and set_position after an object are commands, and state and
// tilt_state are the bridge's own state. restore and raw sit directly under the prefix. Another
// node, another prefix, result, reply, raw/result and deeper paths are Unknown, with no object.
void TestMqttParts::routes_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<Route::Kind>("kind");
    QTest::addColumn<QString>("object");

    QTest::newRow("set") << "blinds/hall/0a0b0c_2/set" << Route::Kind::Set << "0a0b0c_2";
    QTest::newRow("tilt") << "blinds/hall/0a0b0c_2/tilt" << Route::Kind::Tilt << "0a0b0c_2";
    QTest::newRow("set_position") << "blinds/hall/0a0b0c_2/set_position" << Route::Kind::SetPosition
                                  << "0a0b0c_2";
    QTest::newRow("our state") << "blinds/hall/0a0b0c_2/state" << Route::Kind::OwnState
                               << "0a0b0c_2";
    QTest::newRow("our tilt state")
        << "blinds/hall/0a0b0c_2/tilt_state" << Route::Kind::OwnState << "0a0b0c_2";
    QTest::newRow("the restore marker") << "blinds/hall/restore" << Route::Kind::Restore << "";
    QTest::newRow("our result") << "blinds/hall/0a0b0c_2/result" << Route::Kind::Unknown << "";
    QTest::newRow("raw") << "blinds/hall/raw" << Route::Kind::Raw << "";
    QTest::newRow("Home Assistant's status")
        << "homeassistant/status" << Route::Kind::HomeAssistantStatus << "";
    QTest::newRow("our config") << "homeassistant/cover/blinds_hall/ffffff_1/config"
                                << Route::Kind::DiscoveryConfig << "";
    QTest::newRow("another node's config")
        << "homeassistant/cover/blinds_west/ffffff_1/config" << Route::Kind::Unknown << "";
    QTest::newRow("another bridge's set")
        << "blinds/west/0a0b0c_2/set" << Route::Kind::Unknown << "";
    QTest::newRow("our reply") << "blinds/hall/0a0b0c_2/reply" << Route::Kind::Unknown << "";
    QTest::newRow("raw result") << "blinds/hall/raw/result" << Route::Kind::Unknown << "";
    QTest::newRow("too deep") << "blinds/hall/a/b/set" << Route::Kind::Unknown << "";
}

void TestMqttParts::routes()
{
    QFETCH(QString, topic);
    QFETCH(Route::Kind, kind);
    QFETCH(QString, object);
    // Every row is routed as the hall bridge would route it, so the topics of other nodes must
    // come out Unknown.
    const Route route = routeTopic(hallNames(), topic);
    QCOMPARE(route.kind, kind);
    QCOMPARE(route.object, object);
}

// The entities stay when a motor is renamed or moved to another room, and
// every topic they name is one the bridge listens to or publishes.
void TestMqttParts::discoveryFollowsAddressAndChannel()
{
    // The renamed motor has a non-Latin name and no room. Its topics and unique ids must still
    // match the original's, since they are built from node, address and channel.
    const BridgeNames names = hallNames();
    Motor renamed = kitchen();
    renamed.name = QStringLiteral("厨房");
    renamed.room.clear();
    const QList<MqttMessage> before = discoveryMessages(names, kitchen());
    const QList<MqttMessage> after = discoveryMessages(names, renamed);
    // Each motor gives four messages in this order: the cover, a pair button, a reply sensor and a
    // result sensor.
    QCOMPARE(before.size(), 4);
    QCOMPARE(after.size(), 4);

    const QStringList topics{"homeassistant/cover/blinds_hall/0a0b0c_2/config",
                             "homeassistant/button/blinds_hall/0a0b0c_2_pair/config",
                             "homeassistant/sensor/blinds_hall/0a0b0c_2_reply/config",
                             "homeassistant/sensor/blinds_hall/0a0b0c_2_result/config"};
    const QStringList uniqueIds{"blinds_hall_0a0b0c_2", "blinds_hall_0a0b0c_2_pair",
                                "blinds_hall_0a0b0c_2_reply", "blinds_hall_0a0b0c_2_result"};
    // The subscription list depends on the names alone, not the motor. It is taken once and its
    // size of 10 is checked after the loop.
    const QStringList subscribed = names.subscriptions();
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(before[i].topic, topics[i]);
        QCOMPARE(after[i].topic, topics[i]);
        const QJsonObject a = QJsonDocument::fromJson(before[i].payload).object();
        const QJsonObject b = QJsonDocument::fromJson(after[i].payload).object();
        QCOMPARE(a.value("unique_id").toString(), uniqueIds[i]);
        QCOMPARE(b.value("unique_id").toString(), uniqueIds[i]);
        // Only the device name and suggested_area follow the motor's name and room. With the room
        // cleared the key is left out entirely.
        QCOMPARE(b.value("device").toObject().value("name").toString(), renamed.name);
        QVERIFY(!b.value("device").toObject().contains("suggested_area"));
        QCOMPARE(a.value("device").toObject().value("suggested_area").toString(), "Kitchen");
        QCOMPARE(a.value("availability").toArray().at(0).toObject().value("topic").toString(),
                 names.availabilityTopic());
        // Each command or state topic in a config must route back to the motor's object. The reply
        // and result topics are skipped, since the bridge only publishes them and routeTopic
        // reports them Unknown.
        for (const char *key : {"command_topic", "tilt_command_topic", "set_position_topic",
                                "state_topic", "position_topic", "tilt_status_topic"}) {
            if (a.contains(key) && !a.value(key).toString().endsWith("/reply") &&
                !a.value(key).toString().endsWith("/result"))
                QCOMPARE(routeTopic(names, a.value(key).toString()).object, "0a0b0c_2");
        }
        // The bridge must recognise each of its own config topics when it reads them back.
        QCOMPARE(routeTopic(names, topics[i]).kind, Route::Kind::DiscoveryConfig);
    }
    QCOMPARE(subscribed.size(), 10);

    // The cover claims what the models give, and Home Assistant trusts it.
    const QJsonObject cover = QJsonDocument::fromJson(before[0].payload).object();
    // The default of true means a missing key would fail. Both flags must be present and false,
    // because the travel and tilt models report the state.
    QCOMPARE(cover.value("optimistic").toBool(true), false);
    QCOMPARE(cover.value("tilt_optimistic").toBool(true), false);
    QCOMPARE(cover.value("origin").toObject().value("name").toString(), "blinds-mqtt");
    // The result sensor is marked diagnostic. It must carry no enabled_by_default key, so that the
    // receiving side applies its own default.
    const QJsonObject result = QJsonDocument::fromJson(before[3].payload).object();
    QCOMPARE(result.value("entity_category").toString(), "diagnostic");
    QVERIFY(!result.contains("enabled_by_default"));
}

// Payloads are shown in quotes, and an empty one is spelled out in words. Control characters such
// as newline and ESC each become one '?'. UTF-8 is decoded, and a payload longer than 40
// characters is cut to 40 with "..." inside the quotes.
void TestMqttParts::payloadsInTheLog_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("word") << QByteArray("FLY") << "\"FLY\"";
    QTest::newRow("empty") << QByteArray() << "an empty payload";
    QTest::newRow("control characters") << QByteArray("a\nb\x1b[2J") << "\"a?b?[2J\"";
    QTest::newRow("Chinese") << QByteArray("\xe5\xbc\x80") << QString::fromUtf8("\"开\"");
    QTest::newRow("long") << QByteArray(1000, 'x') << "\"" + QString(40, 'x') + "...\"";
    // Exactly 40 characters are shown whole. The cut applies only above 40.
    QTest::newRow("just short enough") << QByteArray(40, 'x') << "\"" + QString(40, 'x') + "\"";
}

void TestMqttParts::payloadsInTheLog()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QCOMPARE(payloadForLog(payload), shown);
}

// A full run takes 2 s. Events are "restore P" and "open T", "close T",
// "stop T" at T ms; the model is then read at a moment, with how long a
// move from there to 30 % would take.
void TestMqttParts::travelModel_data()
{
    // A full run of 2000 ms makes 1 % equal 20 ms. From closed, 30 % is 30 × 20 = 600 ms; from
    // open it is 70 × 20 = 1400 ms. Opening from 0 at 1000 ms and read at 2000 ms gives 50 %, so
    // 20 % or 400 ms is left to reach 30.
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<int>("position"); // -1: unknown
    QTest::addColumn<QString>("state");
    QTest::addColumn<qint64>("msTo30"); // -1: unknown

    QTest::newRow("never seen") << QStringList{} << qint64(0) << -1 << "" << qint64(-1);
    QTest::newRow("restored closed")
        << QStringList{"restore 0"} << qint64(0) << 0 << "closed" << qint64(600);
    QTest::newRow("restored open")
        << QStringList{"restore 100"} << qint64(0) << 100 << "open" << qint64(1400);
    QTest::newRow("opening halfway")
        << QStringList{"restore 0", "open 1000"} << qint64(2000) << 50 << "opening" << qint64(400);
    QTest::newRow("clamped at the open end")
        << QStringList{"restore 0", "open 0"} << qint64(60000) << 100 << "open" << qint64(1400);
    // Opening from 0 and stopping at 500 ms freezes the position at 25 %, however late it is read,
    // with 100 ms to 30. Reversing at 50 % and closing for 500 ms also gives 25 %.
    QTest::newRow("stop freezes it") << QStringList{"restore 0", "open 0", "stop 500"}
                                     << qint64(9000) << 25 << "stopped" << qint64(100);
    QTest::newRow("closing from 40 reaches the end")
        << QStringList{"restore 40", "close 0"} << qint64(800) << 0 << "closed" << qint64(600);
    QTest::newRow("reversed mid-way") << QStringList{"restore 0", "open 0", "close 1000"}
                                      << qint64(1500) << 25 << "closing" << qint64(100);
    QTest::newRow("a stop at an end")
        << QStringList{"restore 100", "stop 10"} << qint64(20) << 100 << "open" << qint64(1400);
    // With no restored position a run proves nothing until it lasts the full 2000 ms. At 1999 ms
    // it is still unknown, and a close read at 2000 ms is at 0. A stop keeps it unknown, and the
    // later open starts the 2000 ms again.
    QTest::newRow("unknown while the run may not have reached its end")
        << QStringList{"open 0"} << qint64(1999) << -1 << "opening" << qint64(-1);
    QTest::newRow("a full run finds the end")
        << QStringList{"close 0"} << qint64(2000) << 0 << "closed" << qint64(600);
    QTest::newRow("stopped somewhere unknown")
        << QStringList{"open 0", "stop 500"} << qint64(5000) << -1 << "stopped" << qint64(-1);
    QTest::newRow("a stop restarts the search") << QStringList{"open 0", "stop 1500", "open 1600"}
                                                << qint64(3000) << -1 << "opening" << qint64(-1);
    // A restored 140 is clamped to 100, and a stop read while at an end reports open rather than
    // stopped.
    QTest::newRow("restored beyond the end")
        << QStringList{"restore 140"} << qint64(0) << 100 << "open" << qint64(1400);
}

// Each event is a verb and a number. restore takes it as a percent, open and close as the start
// time in ms, and any other verb is a stop at that time. The position is rounded before comparing.
void TestMqttParts::travelModel()
{
    QFETCH(QStringList, events);
    QFETCH(qint64, at);
    QFETCH(int, position);
    QFETCH(QString, state);
    QFETCH(qint64, msTo30);
    TravelModel model(2000);
    for (const QString &event : events) {
        const QString verb = event.section(' ', 0, 0);
        const qint64 value = event.section(' ', 1, 1).toLongLong();
        if (verb == "restore")
            model.restore(double(value));
        else if (verb == "open")
            model.start(TravelModel::Motion::Opening, value);
        else if (verb == "close")
            model.start(TravelModel::Motion::Closing, value);
        else
            model.stop(value);
    }
    const auto p = model.position(at);
    QCOMPARE(p ? qRound(*p) : -1, position);
    QCOMPARE(model.state(at), state);
    QCOMPARE(model.msTo(30, at).value_or(-1), msTo30);
}

// The steps a tilt takes: from a known tilt the difference; from an unknown
// one a whole turn to the nearer end first, less what was answered already.
void TestMqttParts::tiltModel_data()
{
    // With 10 steps a turn each step is 10 %. Closed to 50 is +5 steps and open to 30 is -7;
    // positive runs toward open. From unknown, 50 takes a turn up then -5, 20 takes a turn down
    // then +2, and 0 is one turn down.
    QTest::addColumn<int>("stepsPerTurn");
    QTest::addColumn<int>("restored"); // -1: nothing
    QTest::addColumn<QList<int>>("answered");
    QTest::addColumn<int>("target");
    QTest::addColumn<QList<int>>("runs");
    QTest::addColumn<int>("percent"); // -1: unknown

    QTest::newRow("closed to half") << 10 << 0 << QList<int>{} << 50 << QList<int>{5} << 0;
    QTest::newRow("open to 30") << 10 << 100 << QList<int>{} << 30 << QList<int>{-7} << 100;
    QTest::newRow("there already") << 10 << 40 << QList<int>{} << 40 << QList<int>{} << 40;
    QTest::newRow("unknown to half") << 10 << -1 << QList<int>{} << 50 << QList<int>{10, -5} << -1;
    QTest::newRow("unknown to 20") << 10 << -1 << QList<int>{} << 20 << QList<int>{-10, 2} << -1;
    QTest::newRow("unknown to closed") << 10 << -1 << QList<int>{} << 0 << QList<int>{-10} << -1;
    // Answered steps in one direction shorten the turn: three up leave 7 to reach 100. A step back
    // down starts the count again, so reaching 0 takes 10 - 1 = 9 down.
    QTest::newRow("unknown, three steps up answered")
        << 10 << -1 << QList<int>{1, 1, 1} << 100 << QList<int>{7} << -1;
    QTest::newRow("a change of direction starts the count again")
        << 10 << -1 << QList<int>{1, 1, -1} << 0 << QList<int>{-9} << -1;
    // With 4 steps a turn, four answered steps down prove the tilt is closed. Its percent becomes
    // 0 and 50 % is 2 steps.
    QTest::newRow("a whole turn answered")
        << 4 << -1 << QList<int>{-1, -1, -1, -1} << 50 << QList<int>{2} << 0;
    QTest::newRow("held at the end") << 10 << 100 << QList<int>{1, 1} << 100 << QList<int>{} << 100;
    // With 20 steps a turn each step is 5 %. One answered step from 0 gives 5, and reaching 33
    // needs 28 / 5 = 5.6, rounded to 6 steps. With one step a turn, 60 % rounds to that one step.
    QTest::newRow("steps between percents") << 20 << 0 << QList<int>{1} << 33 << QList<int>{6} << 5;
    QTest::newRow("one step a turn") << 1 << 0 << QList<int>{} << 60 << QList<int>{1} << 0;
}

void TestMqttParts::tiltModel()
{
    QFETCH(int, stepsPerTurn);
    QFETCH(int, restored);
    QFETCH(QList<int>, answered);
    QFETCH(int, target);
    QFETCH(QList<int>, runs);
    QFETCH(int, percent);
    TiltModel model(stepsPerTurn);
    if (restored >= 0)
        model.restore(restored);
    for (int step : answered)
        model.step(step);
    // percent is read after stepsTo and still shows only restored and answered steps. Planning
    // runs does not move the model.
    QCOMPARE(model.stepsTo(target), runs);
    QCOMPARE(model.percent().value_or(-1), percent);
}

// Empty cells take the defaults of CoverSettings{}: 30000 ms travel, 10 tilt steps and
// readsPercent false. Travel is read in seconds with a point, and spaces around it are allowed. A
// comma, 0.5 s and non-numbers are refused, steps must be whole and above 0, and reads is yes or
// no in any case.
void TestMqttParts::coverColumns_data()
{
    QTest::addColumn<QString>("travel");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("reads");
    QTest::addColumn<qint64>("travelMs"); // -1: refused
    QTest::addColumn<int>("tiltSteps");
    QTest::addColumn<bool>("readsPercent");

    QTest::newRow("the site's") << ""
                                << ""
                                << "" << qint64(30000) << 10 << false;
    QTest::newRow("own values") << "2"
                                << "20"
                                << "yes" << qint64(2000) << 20 << true;
    QTest::newRow("fractions of a second") << " 12.5 "
                                           << ""
                                           << "No" << qint64(12500) << 10 << false;
    QTest::newRow("a comma") << "12,5"
                             << ""
                             << "" << qint64(-1) << 0 << false;
    QTest::newRow("too short") << "0.5"
                               << ""
                               << "" << qint64(-1) << 0 << false;
    QTest::newRow("not a number") << "slow"
                                  << ""
                                  << "" << qint64(-1) << 0 << false;
    QTest::newRow("no steps") << ""
                              << "0"
                              << "" << qint64(-1) << 0 << false;
    QTest::newRow("steps as a fraction") << ""
                                         << "2.5"
                                         << "" << qint64(-1) << 0 << false;
    QTest::newRow("reads, neither yes nor no") << ""
                                               << ""
                                               << "sometimes" << qint64(-1) << 0 << false;
}

void TestMqttParts::coverColumns()
{
    QFETCH(QString, travel);
    QFETCH(QString, steps);
    QFETCH(QString, reads);
    QFETCH(qint64, travelMs);
    QFETCH(int, tiltSteps);
    QFETCH(bool, readsPercent);
    // The travel cell is quoted so that "12,5" stays one field. The header uses Travel_S, so the
    // column must match in that mixed case.
    const InstallationResult file =
        parseInstallation(QStringLiteral("name,address,channel,Travel_S,tilt_steps,reads_percent\n"
                                         "A,010203,1,\"%1\",%2,%3\n")
                              .arg(travel, steps, reads)
                              .toUtf8());
    QVERIFY2(file.ok(), qPrintable(file.errorLines().join('\n')));
    QString error;
    const auto settings = coverSettings(file.motors().first(), CoverSettings{}, &error);
    QCOMPARE(settings.has_value(), travelMs >= 0);
    if (!settings) {
        // Each failing row sets just one column, and the error must quote that cell. For travel
        // this is the trimmed text.
        const QString bad = !travel.isEmpty() ? travel.trimmed() : !steps.isEmpty() ? steps : reads;
        QVERIFY2(error.contains(bad), qPrintable(error));
        return;
    }
    QCOMPARE(settings->travelMs, travelMs);
    QCOMPARE(settings->tiltSteps, tiltSteps);
    QCOMPARE(settings->readsPercent, readsPercent);
}

// One group a room, whatever the case of its name in each row, then the
// whole bus; ids that discovery takes, the same at every start.
void TestMqttParts::groupsByRoom()
{
    // Five copies of the kitchen motor on channels 0 to 4. Their rooms differ in case and spaces,
    // one is empty and one uses non-Latin script.
    QList<Motor> motors;
    for (const QString room : {"Kitchen", "Hall", " kitchen", "", "客厅"}) {
        Motor motor = kitchen();
        motor.room = room;
        // Giving each motor its own channel keeps them distinct, so group membership is by index.
        motor.channel = quint8(motors.size());
        motors << motor;
    }
    const QList<CoverGroup> groups = coverGroups(motors);
    // Kitchen and " kitchen" fall into one group named as first written, holding motors {0, 2}.
    // Hall holds {1} and 客厅 holds {4}. The empty room gets no group but is in the final all group,
    // which makes four groups.
    QCOMPARE(groups.size(), 4);
    QCOMPARE(groups[0].name, "Kitchen");
    QCOMPARE(groups[0].motors, (QList<int>{0, 2}));
    QCOMPARE(groups[1].motors, (QList<int>{1}));
    QCOMPARE(groups[2].room, QString::fromUtf8("客厅"));
    QCOMPARE(groups[3].object, "all");
    QCOMPARE(groups[3].motors, (QList<int>{0, 1, 2, 3, 4}));
    // A group's object must not change with who else is in the list. The Kitchen group made from
    // one motor gets the same id as from five.
    QCOMPARE(coverGroups(motors.mid(0, 1)).first().object, groups[0].object);
    for (const CoverGroup &group : groups) {
        // Each group id must be a valid node id, and its config must route as DiscoveryConfig. Its
        // command topic must route back to the group, and its suggested_area must be the group's
        // room.
        QVERIFY(isValidNodeId(group.object));
        const MqttMessage config = groupDiscoveryMessage(hallNames(), group);
        QCOMPARE(routeTopic(hallNames(), config.topic).kind, Route::Kind::DiscoveryConfig);
        const QJsonObject cover = QJsonDocument::fromJson(config.payload).object();
        QCOMPARE(routeTopic(hallNames(), cover.value("command_topic").toString()).object,
                 group.object);
        QCOMPARE(cover.value("device").toObject().value("suggested_area").toString(), group.room);
    }
}

// Runs every slot under a QCoreApplication with no GUI. The moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestMqttParts)
#include "tst_mqttparts.moc"
