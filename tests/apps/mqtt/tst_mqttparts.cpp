// The bridge's parts that need no broker: its command line, its topics, the
// discovery messages and what the payloads that come in ask for.

#include "apps/mqtt/mqttoptions.h"
#include "bridge/bridgetopics.h"
#include "bridge/mqttclient.h"
#include "tests/support/protocolcases.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

Q_DECLARE_METATYPE(std::optional<blinds::CommandCode>)
Q_DECLARE_METATYPE(blinds::Route::Kind)

class TestMqttParts : public QObject
{
    Q_OBJECT
private slots:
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
};

namespace {

const QStringList required{"blinds-mqtt", "--port", "COM3",      "--broker",
                           "mqtt://hub",  "--file", "motors.csv"};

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

BridgeNames hallNames()
{
    BridgeNames names;
    names.nodeId = QStringLiteral("hall");
    names.topicPrefix = QStringLiteral("blinds/hall");
    return names;
}

} // namespace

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

void TestMqttParts::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("portNumber");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("clientId");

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

    const MqttArguments parsed = parseMqttArguments(args);
    if (!error.isEmpty()) {
        QCOMPARE(parsed.action, MqttArguments::Action::UsageError);
        QVERIFY2(parsed.text.contains(error), qPrintable(parsed.text));
        return;
    }
    QCOMPARE(parsed.action, MqttArguments::Action::Run);
    QCOMPARE(parsed.settings.bus.device, device);
    if (device.isEmpty())
        QCOMPARE(parsed.settings.bus.portNumber, portNumber);
    QCOMPARE(parsed.settings.names.topicPrefix, prefix);
    QCOMPARE(parsed.settings.mqtt.clientId, clientId);
    QCOMPARE(parsed.settings.names.discoveryPrefix, "homeassistant");
    QCOMPARE(parsed.settings.queue.replyWindowMs, 500);
    QCOMPARE(parsed.settings.queue.maxAgeMs, 5000);
}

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
    QCOMPARE(readPasswordFile(file.fileName(), &error), std::optional<QString>(password));
    QVERIFY(!readPasswordFile(dir.filePath("missing"), &error));
    QVERIFY(error.contains("missing"));
}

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
    QTest::newRow("NUL inside") << QByteArray("open\0", 5) << none;
}

void TestMqttParts::setPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<CommandCode>, code);
    QCOMPARE(commandForSetPayload(payload), code);
}

void TestMqttParts::tiltPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<CommandCode>>("code");
    const std::optional<CommandCode> none;

    QTest::newRow("opened value") << QByteArray("100") << std::optional(CommandCode::AngleOpen);
    QTest::newRow("closed value") << QByteArray("0") << std::optional(CommandCode::AngleClose);
    QTest::newRow("by name") << QByteArray("angle-close") << std::optional(CommandCode::AngleClose);
    QTest::newRow("halfway") << QByteArray("50") << none;
    QTest::newRow("100.0") << QByteArray("100.0") << none;
    QTest::newRow("OPEN") << QByteArray("OPEN") << none;
    QTest::newRow("empty") << QByteArray() << none;
}

void TestMqttParts::tiltPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<CommandCode>, code);
    QCOMPARE(commandForTiltPayload(payload), code);
}

void TestMqttParts::rawPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused

    QTest::newRow("spaced") << QByteArray("03 02 01 00 01 01")
                            << QByteArray::fromHex("030201000101");
    QTest::newRow("run together") << QByteArray("030201000101")
                                  << QByteArray::fromHex("030201000101");
    QTest::newRow("0x and commas") << QByteArray("0x03,0x02") << QByteArray::fromHex("0302");
    QTest::newRow("one byte") << QByteArray("ff") << QByteArray::fromHex("ff");
    QTest::newRow("32 bytes") << QByteArray(32, 'a').toHex() << QByteArray(32, 'a');
    QTest::newRow("33 bytes") << QByteArray(33, 'a').toHex() << QByteArray();
    QTest::newRow("odd digits") << QByteArray("030") << QByteArray();
    QTest::newRow("not hex") << QByteArray("open") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("huge") << QByteArray(1 << 20, '0') << QByteArray();
}

void TestMqttParts::rawPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, bytes);
    const auto parsed = rawBytesForPayload(payload);
    QCOMPARE(parsed.value_or(QByteArray()), bytes);
}

void TestMqttParts::routes_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<Route::Kind>("kind");
    QTest::addColumn<QString>("object");

    QTest::newRow("set") << "blinds/hall/0a0b0c_2/set" << Route::Kind::Set << "0a0b0c_2";
    QTest::newRow("tilt") << "blinds/hall/0a0b0c_2/tilt" << Route::Kind::Tilt << "0a0b0c_2";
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
    const Route route = routeTopic(hallNames(), topic);
    QCOMPARE(route.kind, kind);
    QCOMPARE(route.object, object);
}

// The entities stay when a motor is renamed or moved to another room, and
// every topic they name is one the bridge listens to or publishes.
void TestMqttParts::discoveryFollowsAddressAndChannel()
{
    const BridgeNames names = hallNames();
    Motor renamed = kitchen();
    renamed.name = QStringLiteral("厨房");
    renamed.room.clear();
    const QList<MqttMessage> before = discoveryMessages(names, kitchen());
    const QList<MqttMessage> after = discoveryMessages(names, renamed);
    QCOMPARE(before.size(), 3);
    QCOMPARE(after.size(), 3);

    const QStringList topics{"homeassistant/cover/blinds_hall/0a0b0c_2/config",
                             "homeassistant/button/blinds_hall/0a0b0c_2_pair/config",
                             "homeassistant/sensor/blinds_hall/0a0b0c_2_reply/config"};
    const QStringList uniqueIds{"blinds_hall_0a0b0c_2", "blinds_hall_0a0b0c_2_pair",
                                "blinds_hall_0a0b0c_2_reply"};
    const QStringList subscribed = names.subscriptions();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(before[i].topic, topics[i]);
        QCOMPARE(after[i].topic, topics[i]);
        const QJsonObject a = QJsonDocument::fromJson(before[i].payload).object();
        const QJsonObject b = QJsonDocument::fromJson(after[i].payload).object();
        QCOMPARE(a.value("unique_id").toString(), uniqueIds[i]);
        QCOMPARE(b.value("unique_id").toString(), uniqueIds[i]);
        QCOMPARE(b.value("device").toObject().value("name").toString(), renamed.name);
        QVERIFY(!b.value("device").toObject().contains("suggested_area"));
        QCOMPARE(a.value("device").toObject().value("suggested_area").toString(), "Kitchen");
        QCOMPARE(a.value("availability").toArray().at(0).toObject().value("topic").toString(),
                 names.availabilityTopic());
        for (const char *key : {"command_topic", "tilt_command_topic"}) {
            if (a.contains(key))
                QCOMPARE(routeTopic(names, a.value(key).toString()).object, "0a0b0c_2");
        }
        QCOMPARE(routeTopic(names, topics[i]).kind, Route::Kind::DiscoveryConfig);
    }
    QCOMPARE(subscribed.size(), 5);
}

void TestMqttParts::payloadsInTheLog_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("shown");
    QTest::newRow("word") << QByteArray("FLY") << "\"FLY\"";
    QTest::newRow("empty") << QByteArray() << "an empty payload";
    QTest::newRow("control characters") << QByteArray("a\nb\x1b[2J") << "\"a?b?[2J\"";
    QTest::newRow("Chinese") << QByteArray("\xe5\xbc\x80") << QString::fromUtf8("\"开\"");
    QTest::newRow("long") << QByteArray(1000, 'x') << "\"" + QString(40, 'x') + "...\"";
    QTest::newRow("just short enough") << QByteArray(40, 'x') << "\"" + QString(40, 'x') + "\"";
}

void TestMqttParts::payloadsInTheLog()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, shown);
    QCOMPARE(payloadForLog(payload), shown);
}

QTEST_GUILESS_MAIN(TestMqttParts)
#include "tst_mqttparts.moc"
