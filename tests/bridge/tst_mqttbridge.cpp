// blinds-mqtt as a service runs: a real mosquitto broker started here on a
// loopback port of its own, blinds-sim as the bus, and Debian's mosquitto_sub
// and mosquitto_pub as the other clients (Home Assistant's side).

#include "serial/serialport.h"
#include "tests/support/gateway.h"
#include "tests/support/mosquittobroker.h"
#include "tests/support/simulatorprocess.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>

#include <csignal>

using namespace blinds;

namespace {

// Steps that wait for a reconnection after a back-off get longer.
constexpr int Patient = 20000;

struct Message
{
    bool retained = false;
    QString topic;
    QByteArray payload;
};

QJsonObject json(const QByteArray &payload)
{
    return QJsonDocument::fromJson(payload).object();
}

// How mosquitto_sub and mosquitto_pub reach the broker.
struct ClientOptions
{
    int port = 0;
    QString host = QStringLiteral("127.0.0.1");
    QStringList extra; // TLS, user and password

    QStringList args() const
    {
        return QStringList{"-h", host, "-p", QString::number(port)} + extra;
    }
};

// mosquitto_sub on the topics that the bridge publishes (never the command
// topics, whose test payloads need not be text).
class Subscriber
{
public:
    explicit Subscriber(const ClientOptions &options) : m_options(options)
    {
        m_process.start("mosquitto_sub", options.args() + QStringList{"-F", "%r %t %p",
                                                                      "-t", "homeassistant/#",
                                                                      "-t", "blinds/+/status",
                                                                      "-t", "blinds/+/+/reply",
                                                                      "-t", "blinds/+/raw/result",
                                                                      "-t", "probe/#",
                                                                      "-t", "blinds/+/+/state",
                                                                      "-t", "blinds/+/+/position",
                                                                      "-t", "blinds/+/+/tilt_state",
                                                                      "-t", "blinds/+/+/result"});
    }
    ~Subscriber()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    // Once a probe of its own has come back, it hears whatever follows.
    bool isListening()
    {
        const QString topic = QStringLiteral("probe/%1").arg(++m_probes);
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            publish(m_options, topic, "probe");
            for (int i = 0; i < 10; ++i) {
                if (last(topic))
                    return true;
                QTest::qWait(50);
            }
        }
        return false;
    }

    QList<Message> messages()
    {
        m_process.waitForReadyRead(0);
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            const qsizetype topicEnd = line.indexOf(' ', 2);
            if (line.size() < 3 || topicEnd < 0)
                continue;
            m_messages.append({line.startsWith('1'), QString::fromUtf8(line.mid(2, topicEnd - 2)),
                               line.mid(topicEnd + 1)});
        }
        return m_messages;
    }
    QList<Message> on(const QString &topic)
    {
        QList<Message> found;
        for (const Message &m : messages()) {
            if (m.topic == topic)
                found << m;
        }
        return found;
    }
    std::optional<Message> last(const QString &topic)
    {
        const QList<Message> found = on(topic);
        if (found.isEmpty())
            return std::nullopt;
        return found.last();
    }
    QByteArray lastPayload(const QString &topic)
    {
        const auto m = last(topic);
        return m ? m->payload : QByteArray("(none)");
    }

    static bool publish(const ClientOptions &options, const QString &topic,
                        const QByteArray &payload, bool retain = false)
    {
        QProcess pub;
        QStringList args = options.args() + QStringList{"-t", topic};
        if (retain)
            args << "-r";
        args << (payload.isEmpty() ? QStringList{"-n"} : QStringList{"-s"});
        pub.start("mosquitto_pub", args);
        if (!pub.waitForStarted(5000))
            return false;
        pub.write(payload);
        pub.closeWriteChannel();
        return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit &&
               pub.exitCode() == 0;
    }
    // Each line one message, from one client, as fast as the broker takes
    // them.
    static bool publishLines(const ClientOptions &options, const QString &topic,
                             const QByteArrayList &lines)
    {
        QProcess pub;
        pub.start("mosquitto_pub", options.args() + QStringList{"-t", topic, "-l"});
        if (!pub.waitForStarted(5000))
            return false;
        pub.write(lines.join('\n') + '\n');
        pub.closeWriteChannel();
        return pub.waitForFinished(10000) && pub.exitStatus() == QProcess::NormalExit &&
               pub.exitCode() == 0;
    }

private:
    ClientOptions m_options;
    int m_probes = 0;
    QProcess m_process;
    QByteArray m_buffer;
    QList<Message> m_messages;
};

// Two motors as an installation file holds them; the second without a room
// and with a send count of 3.
const QByteArray installationFile = "name,address,channel,count,room\r\n"
                                    "Kitchen left,010203,1,1,Kitchen\r\n"
                                    "\xe5\xae\xa2\xe5\x8e\x85 east,0A0B0C,2,3,\r\n";

// Everything a bridge runs with: the broker, the simulated bus linked where
// the bridge looks for its port, the bridge and a subscriber.
class Site
{
public:
    Site() : m_broker(m_dir.path()) { setInstallation(installationFile); }
    ~Site()
    {
        m_subscriber.reset();
        stopBridge();
        m_sim.reset();
    }

    MosquittoBroker &broker() { return m_broker; }
    Subscriber &subscriber() { return *m_subscriber; }
    SimulatorProcess &sim() { return *m_sim; }
    QProcess &bridge() { return m_bridge; }
    QString link() const { return m_dir.filePath("COM1"); }

    bool startBroker(int port = 0) { return m_broker.start(port); }
    bool startSubscriber()
    {
        m_subscriber = std::make_unique<Subscriber>(clientOptions());
        return m_subscriber->isListening();
    }
    bool startSim()
    {
        m_sim = std::make_unique<SimulatorProcess>(BLINDS_SIM,
                                                   m_simArgs + QStringList{"--link", link()});
        return !m_sim->device().isEmpty();
    }
    // The motors of the file, for the bridge and for the simulator alike
    // (which takes its own columns from it).
    bool setInstallation(const QByteArray &contents)
    {
        QFile file(m_dir.filePath("motors.csv"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(contents) == contents.size();
    }
    void setSimArgs(const QStringList &args) { m_simArgs = args; }
    // As a service manager starts the bridge (JOURNAL_STREAM), or with
    // logging rules.
    void setBridgeEnvironment(const QString &name, const QString &value)
    {
        m_bridgeEnvironment.insert(name, value);
    }
    QString motorsFile() const { return m_dir.filePath("motors.csv"); }
    void startBridge(const QStringList &extra = {})
    {
        m_bridge.setProcessChannelMode(QProcess::SeparateChannels);
        // As from a terminal: each line stamped with the time of day; the
        // logging rules the program has of itself, unless a test sets others.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"JOURNAL_STREAM", "QT_LOGGING_RULES", "QT_LOGGING_CONF"})
            environment.remove(name);
        environment.insert(m_bridgeEnvironment);
        m_bridge.setProcessEnvironment(environment);
        QObject::connect(&m_bridge, &QProcess::readyReadStandardError, &m_bridge,
                         [this] { m_log += QString::fromUtf8(m_bridge.readAllStandardError()); });
        m_bridge.start(BLINDS_MQTT,
                       QStringList{"--port", link(), "--broker", m_brokerUrl.arg(m_broker.port()),
                                   "--file", m_dir.filePath("motors.csv"), "--node-id", "test"} +
                           extra);
    }
    void stopBridge()
    {
        if (m_bridge.state() == QProcess::NotRunning)
            return;
        m_bridge.kill();
        m_bridge.waitForFinished(5000);
    }
    QString log()
    {
        m_bridge.waitForReadyRead(0);
        return m_log;
    }
    // Everything up and the bridge online, as after a normal start.
    bool startAll()
    {
        return startBroker() && startSubscriber() && startSim() && (startBridge(), true) &&
               waitForAvailability("online");
    }
    bool waitForAvailability(const QByteArray &state, int timeoutMs = Patient)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            if (m_subscriber && m_subscriber->lastPayload("blinds/test/status") == state)
                return true;
            QTest::qWait(20);
        }
        return false;
    }
    bool publish(const QString &topic, const QByteArray &payload, bool retain = false)
    {
        return Subscriber::publish(clientOptions(), topic, payload, retain);
    }
    bool publishLines(const QString &topic, const QByteArrayList &lines)
    {
        return Subscriber::publishLines(clientOptions(), topic, lines);
    }
    ClientOptions clientOptions() const
    {
        ClientOptions options = m_clientOptions;
        options.port = m_broker.port();
        return options;
    }
    // For a broker that wants more of its clients than to come.
    void setClientOptions(const ClientOptions &options) { m_clientOptions = options; }
    // The broker's address as the bridge is given it, %1 the port.
    void setBrokerUrl(const QString &pattern) { m_brokerUrl = pattern; }
    QTemporaryDir &dir() { return m_dir; }

private:
    QTemporaryDir m_dir;
    MosquittoBroker m_broker;
    std::unique_ptr<Subscriber> m_subscriber;
    std::unique_ptr<SimulatorProcess> m_sim;
    QProcess m_bridge;
    QProcessEnvironment m_bridgeEnvironment;
    QString m_log;
    ClientOptions m_clientOptions;
    QStringList m_simArgs{"--controller", "010203", "--controller", "0A0B0C", "--position", "40"};
    QString m_brokerUrl = QStringLiteral("mqtt://127.0.0.1:%1");
};

const QStringList discoveryTopics{
    "homeassistant/cover/blinds_test/010203_1/config",
    "homeassistant/button/blinds_test/010203_1_pair/config",
    "homeassistant/sensor/blinds_test/010203_1_reply/config",
    "homeassistant/sensor/blinds_test/010203_1_result/config",
    "homeassistant/cover/blinds_test/0a0b0c_2/config",
    "homeassistant/button/blinds_test/0a0b0c_2_pair/config",
    "homeassistant/sensor/blinds_test/0a0b0c_2_reply/config",
    "homeassistant/sensor/blinds_test/0a0b0c_2_result/config",
    "homeassistant/cover/blinds_test/room_2f56c0ac/config", // Kitchen
    "homeassistant/cover/blinds_test/all/config",
};

// Every config there; retained ones only when asked, as a subscriber that
// came after them sees them (one that was there first hears them live).
bool hasDiscovery(Subscriber &subscriber, bool retainedOnly = false)
{
    for (const QString &topic : discoveryTopics) {
        const auto m = subscriber.last(topic);
        if (!m || (retainedOnly && !m->retained) || m->payload.isEmpty())
            return false;
    }
    return true;
}

bool hasRetainedDiscovery(Subscriber &subscriber)
{
    return hasDiscovery(subscriber, true);
}

// Whether a line of the log is the whole of what the pattern matches.
bool hasLine(const QString &log, const QString &pattern)
{
    const QRegularExpression whole(QRegularExpression::anchoredPattern(pattern));
    const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
    return std::any_of(lines.cbegin(), lines.cend(),
                       [&](const QString &line) { return whole.match(line).hasMatch(); });
}

bool run(const QString &program, const QStringList &args, const QString &folder)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    const bool ok = process.waitForFinished(30000) &&
                    process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!ok)
        qWarning().noquote() << program << args.join(' ') << process.readAll();
    return ok;
}

// A certificate authority of the test's own, and a broker certificate it
// signed for localhost.
bool makeCertificates(const QString &folder)
{
    QFile extensions(QDir(folder).filePath("server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    const QStringList ec{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    return run("openssl",
               QStringList{"req", "-x509"} + ec +
                   QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                               "/CN=blinds test authority"},
               folder) &&
           run("openssl",
               QStringList{"req"} + ec +
                   QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj",
                               "/CN=localhost"},
               folder) &&
           run("openssl",
               {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
               folder);
}

// Motors that run from closed to open in 2 s, vanes that turn in 4 steps;
// the simulator takes the same file, with its own columns (where each blind
// starts, the faults of a controller).
QByteArray travellingFile(const QByteArray &kitchenFault = {}, const QByteArray &hallFault = {})
{
    return "name,address,channel,count,room,travel_s,tilt_steps,sim-position,sim-fault\r\n"
           "Kitchen left,010203,1,1,Kitchen,2,4,40," +
           kitchenFault +
           "\r\n"
           "Hall,0A0B0C,2,1,Hall,2,4,40," +
           hallFault + "\r\n";
}

bool startTravelling(Site &site, const QByteArray &file, const QStringList &bridgeArgs = {})
{
    site.setInstallation(file);
    site.setSimArgs({"--file", site.motorsFile(), "--travel-seconds", "2"});
    if (!(site.startBroker() && site.startSubscriber() && site.startSim()))
        return false;
    site.startBridge(bridgeArgs);
    return site.waitForAvailability("online");
}

// The payloads on a topic from the index'th message on, each change once.
QStringList changes(Subscriber &sub, const QString &topic, qsizetype from = 0)
{
    QStringList seen;
    for (const Message &m : sub.on(topic).mid(from)) {
        const QString payload = QString::fromUtf8(m.payload);
        if (seen.isEmpty() || seen.last() != payload)
            seen << payload;
    }
    return seen;
}

int lastNumber(Subscriber &sub, const QString &topic)
{
    const auto m = sub.last(topic);
    bool ok = false;
    const int value = m ? m->payload.toInt(&ok) : -1;
    return ok ? value : -1;
}

// Where the simulated blind really is: its answer to read-position.
int truePosition(Site &site, const QString &object)
{
    Subscriber &sub = site.subscriber();
    const QString replies = "blinds/test/" + object + "/reply";
    const qsizetype before = sub.on(replies).size();
    if (!site.publish("blinds/test/" + object + "/set", "read-position"))
        return -1;
    QDeadlineTimer deadline(Patient);
    while (!deadline.hasExpired()) {
        for (const Message &m : sub.on(replies).mid(before)) {
            const QJsonObject reply = json(m.payload);
            if (reply.value("command").toString() == "read-position")
                return reply.value("data").toInt();
        }
        QTest::qWait(20);
    }
    return -1;
}

// The command codes of the frames the simulator heard from the index'th on.
QStringList codesHeard(SimulatorProcess &sim, qsizetype from)
{
    QStringList codes;
    for (const QString &frame : sim.framesIn().mid(from))
        codes << frame.section(' ', 3, 3);
    return codes;
}

} // namespace

class TestMqttBridge : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void discoveryForEachMotor_data();
    void discoveryForEachMotor();
    void commandsReachTheBus_data();
    void commandsReachTheBus();
    void malformedPayloadsChangeNothing_data();
    void malformedPayloadsChangeNothing();

    void homeAssistantRestartRepublishes();
    void aBurstWaitsItsTurn();

    void coverFollowsTheBlind_data();
    void coverFollowsTheBlind();
    void failedCommandKeepsTheState_data();
    void failedCommandKeepsTheState();
    void restartKeepsPositions();
    void tiltInAngleSteps();
    void roomMovesAsOne_data();
    void roomMovesAsOne();
    void motorThatTellsItsPosition();

    void availabilityFollowsTheBus();
    void availabilityFollowsTheGateway_data();
    void availabilityFollowsTheGateway();
    void brokerRestartRepublishes();
    void startsBeforeBrokerAndBus();
    void retainedLeftoversAtStart();
    void shrunkInstallationLeavesNoGhosts();
    void terminationPublishesOffline_data();
    void terminationPublishesOffline();
    void killedBridgeLeavesItsWill();
    void brokerSecurity_data();
    void brokerSecurity();
    void usageErrors_data();
    void usageErrors();

    void journalPriorities_data();
    void journalPriorities();
    void loggingRules_data();
    void loggingRules();
    void refusalsInTheJournal_data();
    void refusalsInTheJournal();

private:
    // One site for the tests that only look and send.
    std::unique_ptr<Site> m_site;
};

void TestMqttBridge::initTestCase()
{
    m_site = std::make_unique<Site>();
    QVERIFY2(m_site->startAll(), qPrintable(m_site->log()));
}

void TestMqttBridge::cleanupTestCase()
{
    m_site.reset();
}

void TestMqttBridge::discoveryForEachMotor_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("room");

    QTest::newRow("Kitchen left") << "010203_1"
                                  << "Kitchen left"
                                  << "Kitchen";
    QTest::newRow("a Chinese name, no room") << "0a0b0c_2" << QString::fromUtf8("客厅 east") << "";
}

void TestMqttBridge::discoveryForEachMotor()
{
    QFETCH(QString, object);
    QFETCH(QString, name);
    QFETCH(QString, room);
    // As Home Assistant finds them when it starts after the bridge.
    Subscriber sub(m_site->clientOptions());
    QVERIFY(sub.isListening());
    const QString base = "blinds/test/" + object;
    const QString unique = "blinds_test_" + object;

    QVERIFY(sub.last("homeassistant/cover/blinds_test/" + object + "/config"));
    const Message coverMessage = *sub.last("homeassistant/cover/blinds_test/" + object + "/config");
    QVERIFY(coverMessage.retained);
    const QJsonObject cover = json(coverMessage.payload);
    QCOMPARE(cover.value("unique_id").toString(), unique);
    QVERIFY(cover.value("name").isNull());
    const QJsonObject device = cover.value("device").toObject();
    QCOMPARE(device.value("identifiers").toArray(), QJsonArray{unique});
    QCOMPARE(device.value("name").toString(), name);
    QCOMPARE(device.value("suggested_area").toString(), room);
    QCOMPARE(cover.value("command_topic").toString(), base + "/set");
    QCOMPARE(cover.value("payload_open").toString(), "OPEN");
    QCOMPARE(cover.value("payload_close").toString(), "CLOSE");
    QCOMPARE(cover.value("payload_stop").toString(), "STOP");
    QCOMPARE(cover.value("tilt_command_topic").toString(), base + "/tilt");
    QCOMPARE(cover.value("tilt_opened_value").toInt(), 100);
    QCOMPARE(cover.value("tilt_closed_value").toInt(), 0);
    // What the bridge's models say, not what Home Assistant last asked for.
    QCOMPARE(cover.value("optimistic").toBool(true), false);
    QCOMPARE(cover.value("tilt_optimistic").toBool(true), false);
    QCOMPARE(cover.value("state_topic").toString(), base + "/state");
    QCOMPARE(cover.value("position_topic").toString(), base + "/position");
    QCOMPARE(cover.value("set_position_topic").toString(), base + "/set_position");
    QCOMPARE(cover.value("tilt_status_topic").toString(), base + "/tilt_state");
    // Home Assistant's stop-tilt sends payload_stop where no other is named.
    QVERIFY(!cover.contains("payload_stop_tilt"));
    const QJsonObject availability = cover.value("availability").toArray().at(0).toObject();
    QCOMPARE(availability.value("topic").toString(), "blinds/test/status");

    const auto buttonMessage =
        sub.last("homeassistant/button/blinds_test/" + object + "_pair/config");
    QVERIFY(buttonMessage && buttonMessage->retained);
    const QJsonObject button = json(buttonMessage->payload);
    QCOMPARE(button.value("unique_id").toString(), unique + "_pair");
    QCOMPARE(button.value("command_topic").toString(), base + "/set");
    QCOMPARE(button.value("payload_press").toString(), "pair");
    QCOMPARE(button.value("device").toObject().value("identifiers").toArray(), QJsonArray{unique});

    const auto sensorMessage =
        sub.last("homeassistant/sensor/blinds_test/" + object + "_reply/config");
    QVERIFY(sensorMessage && sensorMessage->retained);
    QCOMPARE(json(sensorMessage->payload).value("state_topic").toString(), base + "/reply");

    const auto status = sub.last("blinds/test/status");
    QVERIFY(status && status->retained);
    QCOMPARE(status->payload, "online");
}

// The simulator starts at 40 %: open and close answer with the position
// they start from, the angle steps with the new one.
void TestMqttBridge::commandsReachTheBus_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("replyTopic");

    QTest::newRow("OPEN") << "010203_1/set" << QByteArray("OPEN") << "03 02 01 01 01 01 09"
                          << "blinds/test/010203_1/reply";
    QTest::newRow("STOP") << "010203_1/set" << QByteArray("STOP") << "03 02 01 02 01 01 0A"
                          << "blinds/test/010203_1/reply";
    QTest::newRow("CLOSE, count 3")
        << "0a0b0c_2/set" << QByteArray("CLOSE") << "0C 0B 0A 03 02 03 29"
        << "blinds/test/0a0b0c_2/reply";
    QTest::newRow("a name, any case")
        << "010203_1/set" << QByteArray(" Read-Position\n") << "03 02 01 00 01 01 08"
        << "blinds/test/010203_1/reply";
    QTest::newRow("pair, the button")
        << "0a0b0c_2/set" << QByteArray("pair") << "0C 0B 0A 80 02 03 A6"
        << "blinds/test/0a0b0c_2/reply";
    QTest::newRow("one tilt step open")
        << "010203_1/tilt" << QByteArray("angle-open") << "03 02 01 04 01 01 0C"
        << "blinds/test/010203_1/reply";
    QTest::newRow("one tilt step closed")
        << "010203_1/tilt" << QByteArray("ANGLE-CLOSE") << "03 02 01 06 01 01 0E"
        << "blinds/test/010203_1/reply";
    QTest::newRow("tilt stop") << "010203_1/tilt" << QByteArray("STOP") << "03 02 01 02 01 01 0A"
                               << "blinds/test/010203_1/reply";
    QTest::newRow("address in upper case")
        << "0A0B0C_2/set" << QByteArray("STOP") << "0C 0B 0A 02 02 03 28"
        << "blinds/test/0a0b0c_2/reply";
    QTest::newRow("raw, checksum appended")
        << "raw" << QByteArray("03 02 01 00 01 01") << "03 02 01 00 01 01 08"
        << "blinds/test/raw/result";
    QTest::newRow("raw run together")
        << "raw" << QByteArray("0c0b0a00ff01") << "0C 0B 0A 00 FF 01 21"
        << "blinds/test/raw/result";
}

void TestMqttBridge::commandsReachTheBus()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, frame);
    QFETCH(QString, replyTopic);
    SimulatorProcess &sim = m_site->sim();
    Subscriber &sub = m_site->subscriber();
    const qsizetype framesBefore = sim.framesIn().size();
    const qsizetype repliesBefore = sub.on(replyTopic).size();

    QVERIFY(m_site->publish("blinds/test/" + topic, payload));
    QTRY_COMPARE_WITH_TIMEOUT(sim.framesIn().mid(framesBefore), QStringList{frame}, Patient);

    // The reply goes out on its topic with the address that answered.
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on(replyTopic).size() > repliesBefore, qPrintable(m_site->log()),
                              Patient);
    const QJsonObject reply = json(sub.last(replyTopic)->payload);
    const QString address = frame.startsWith("03") ? "010203" : "0A0B0C";
    QCOMPARE(reply.value("address").toString(), address);
    QVERIFY(reply.contains("data"));
    QVERIFY(QDateTime::fromString(reply.value("time").toString(), Qt::ISODateWithMs).isValid());
    if (topic == "raw") {
        QCOMPARE(reply.value("sent").toString(), frame);
        QCOMPARE(reply.value("result").toString(), "accepted");
    }
}

// Each is ignored with a log line; the bus sees only the read-position that
// follows, and the bridge stays online.
void TestMqttBridge::malformedPayloadsChangeNothing_data()
{
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("logged");

    QTest::newRow("unknown word") << "010203_1/set" << QByteArray("FLY") << "ignored \"FLY\"";
    QTest::newRow("empty") << "010203_1/set" << QByteArray() << "ignored an empty payload";
    QTest::newRow("binary") << "010203_1/set" << QByteArray("\x00\xff\x01\n", 4) << "ignored \"";
    QTest::newRow("lines") << "010203_1/set" << QByteArray("OPEN\r\nCLOSE\n\nSTOP")
                           << "ignored \"OPEN??CLOSE??STOP\"";
    QTest::newRow("broadcast by name")
        << "010203_1/set" << QByteArray("read-address") << "ignored \"read-address\"";
    QTest::newRow("long") << "010203_1/set" << QByteArray(100000, 'x') << "x...\"";
    QTest::newRow("tilt over 100") << "010203_1/tilt" << QByteArray("150") << "ignored \"150\"";
    QTest::newRow("position as a word")
        << "010203_1/set_position" << QByteArray("OPEN") << "ignored \"OPEN\"";
    QTest::newRow("position below 0")
        << "010203_1/set_position" << QByteArray("-5") << "ignored \"-5\"";
    QTest::newRow("tilt as a word") << "010203_1/tilt" << QByteArray("OPEN") << "ignored \"OPEN\"";
    QTest::newRow("unknown motor") << "ffffff_9/set" << QByteArray("OPEN") << "no motor ffffff_9";
    QTest::newRow("raw not hex") << "raw" << QByteArray("zz") << "ignored \"zz\"";
    QTest::newRow("raw odd digits") << "raw" << QByteArray("03 02 0") << "ignored \"03 02 0\"";
    QTest::newRow("raw too long") << "raw" << QByteArray(QByteArray(33, 0x11).toHex())
                                  << "give 1 to 32 bytes";
}

void TestMqttBridge::malformedPayloadsChangeNothing()
{
    QFETCH(QString, topic);
    QFETCH(QByteArray, payload);
    QFETCH(QString, logged);
    SimulatorProcess &sim = m_site->sim();
    const qsizetype framesBefore = sim.framesIn().size();
    const qsizetype logBefore = m_site->log().size();

    QVERIFY(m_site->publish("blinds/test/" + topic, payload));
    QVERIFY(m_site->publish("blinds/test/010203_1/set", "read-position"));
    QTRY_COMPARE_WITH_TIMEOUT(sim.framesIn().mid(framesBefore), QStringList{"03 02 01 00 01 01 08"},
                              Patient);
    QTRY_VERIFY(m_site->log().mid(logBefore).contains("reply to read-position"));
    const QString log = m_site->log().mid(logBefore);
    QVERIFY2(log.contains(logged), qPrintable(log));
    // One line an event, whatever the payload held: a service manager
    // takes each line for an entry.
    static const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\S");
    for (const QString &line : log.split('\n', Qt::SkipEmptyParts))
        QVERIFY2(stamped.match(line).hasMatch(), qPrintable(line));
    QCOMPARE(m_site->bridge().state(), QProcess::Running);
    QCOMPARE(m_site->subscriber().lastPayload("blinds/test/status"), "online");
}

// Home Assistant says "online" when it starts; it may have lost what the
// broker held for it, so everything goes out again.
void TestMqttBridge::homeAssistantRestartRepublishes()
{
    Subscriber &sub = m_site->subscriber();
    QTRY_VERIFY(hasDiscovery(sub));
    const qsizetype before = sub.messages().size();
    QVERIFY(m_site->publish("homeassistant/status", "online"));
    QTRY_VERIFY(m_site->log().contains("Home Assistant is back"));
    auto republished = [&] {
        const QList<Message> after = sub.messages().mid(before);
        for (const QString &topic : discoveryTopics + QStringList{"blinds/test/status"}) {
            if (std::none_of(after.begin(), after.end(),
                             [&](const Message &m) { return m.topic == topic; }))
                return false;
        }
        return true;
    };
    QTRY_VERIFY(republished());
}

// Eight raw frames at once to an address where nobody answers, with room
// for three to wait: each frame has the bus for its whole reply window, the
// four that found the queue full are dropped at once, and the one whose
// turn came too late is dropped then. Whoever sent them hears of each.
void TestMqttBridge::aBurstWaitsItsTurn()
{
    Site site;
    QVERIFY(site.startBroker());
    QVERIFY(site.startSubscriber());
    QVERIFY(site.startSim());
    const int windowMs = 500;
    site.startBridge({"--reply-window", QString::number(windowMs) + "ms", "--max-age", "1300ms",
                      "--queue", "3"});
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));

    QByteArrayList frames;
    for (int channel = 1; channel <= 8; ++channel)
        frames << QByteArray("0F 0F 0F 02 0") + QByteArray::number(channel) + " 01";
    QVERIFY(site.publishLines("blinds/test/raw", frames));
    Subscriber &sub = site.subscriber();
    QTRY_VERIFY2_WITH_TIMEOUT(sub.on("blinds/test/raw/result").size() >= 8, qPrintable(site.log()),
                              Patient);

    QHash<QString, QJsonObject> results; // by the frame sent
    for (const Message &m : sub.on("blinds/test/raw/result")) {
        const QJsonObject result = json(m.payload);
        results.insert(result.value("sent").toString(), result);
    }
    for (int channel = 1; channel <= 8; ++channel) {
        const QString sent = QStringLiteral("0F 0F 0F 02 %1 01 %2")
                                 .arg(channel, 2, 10, QChar('0'))
                                 .arg(0x30 + channel, 2, 16)
                                 .toUpper();
        const QJsonObject result = results.value(sent);
        const QString reason = result.value("reason").toString();
        if (channel <= 3) {
            QCOMPARE(result.value("result").toString(), "no-reply");
        } else if (channel == 4) {
            QCOMPARE(result.value("result").toString(), "dropped");
            QVERIFY2(reason.startsWith("it waited"), qPrintable(reason));
        } else {
            QCOMPARE(result.value("result").toString(), "dropped");
            QCOMPARE(reason, "3 commands are waiting already");
        }
    }
    QVERIFY2(site.log().count("dropped raw") == 5, qPrintable(site.log()));

    // On the wire: the three, in order, a window apart at least (less a
    // little for the pseudo-terminal's reader, whose stamps are taken late
    // or early).
    QCOMPARE(site.sim().framesIn(),
             (QStringList{"0F 0F 0F 02 01 01 31", "0F 0F 0F 02 02 01 32", "0F 0F 0F 02 03 01 33"}));
    static const QRegularExpression stamp("^(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) in ",
                                          QRegularExpression::MultilineOption);
    QList<QTime> times;
    for (auto it = stamp.globalMatch(site.sim().log()); it.hasNext();)
        times << QTime::fromString(it.next().captured(1), "HH:mm:ss.zzz");
    QCOMPARE(times.size(), 3);
    for (int i = 1; i < times.size(); ++i)
        QVERIFY2(times[i - 1].msecsTo(times[i]) >= windowMs - 50, qPrintable(site.sim().log()));
}

void TestMqttBridge::availabilityFollowsTheBus()
{
    Site site;
    QVERIFY2(site.startAll(), qPrintable(site.log()));

    // The adapter unplugged.
    site.sim().stop();
    QVERIFY2(site.waitForAvailability("offline"), qPrintable(site.log()));
    QVERIFY(site.subscriber().last("blinds/test/status")->retained == false);
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_VERIFY(site.log().contains("dropped open for Kitchen left (010203 channel 1): the port "
                                    "is not open"));

    // And plugged in again: a new terminal behind the same link.
    QVERIFY(site.startSim());
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn(), QStringList{"03 02 01 01 01 01 09"}, Patient);
    QCOMPARE(site.bridge().state(), QProcess::Running);
}

void TestMqttBridge::availabilityFollowsTheGateway_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("tcp") << false;
    QTest::newRow("rfc2217") << true;
}

// The bus behind a gateway that is stopped and started again: the covers go
// unavailable, then available, and commands reach the bus after that.
void TestMqttBridge::availabilityFollowsTheGateway()
{
    QFETCH(bool, rfc2217);
    if (Gateway::program().isEmpty())
        QSKIP("ser2net is not installed (apt-get install ser2net): no gateway to test with");
    Site site;
    QVERIFY(site.startBroker() && site.startSubscriber() && site.startSim());
    Gateway gateway(site.sim().device());
    QVERIFY2(gateway.start(), qPrintable(gateway.why()));
    QTRY_VERIFY_WITH_TIMEOUT(gateway.accepting(), Patient);
    const QString address = rfc2217 ? gateway.rfc2217() : gateway.raw();
    site.startBridge({"--port", address});
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));

    gateway.stop();
    QVERIFY2(site.waitForAvailability("offline"), qPrintable(site.log()));
    QVERIFY2(site.log().contains(QString("port %1: lost. %1 closed the connection.").arg(address)),
             qPrintable(site.log()));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_VERIFY(site.log().contains("dropped open for Kitchen left (010203 channel 1): the port "
                                    "is not open"));

    QVERIFY2(gateway.start(), qPrintable(gateway.why()));
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn(), QStringList{"03 02 01 01 01 01 09"}, Patient);
    QCOMPARE(site.bridge().state(), QProcess::Running);
}

void TestMqttBridge::brokerRestartRepublishes()
{
    Site site;
    QVERIFY2(site.startAll(), qPrintable(site.log()));
    QTRY_VERIFY(hasDiscovery(site.subscriber()));

    // The broker keeps nothing: whatever it holds afterwards came again.
    const int port = site.broker().port();
    site.broker().stop();
    QTRY_VERIFY(site.log().contains("connection lost"));
    QVERIFY(site.startBroker(port));
    QVERIFY(site.startSubscriber());
    QTRY_VERIFY_WITH_TIMEOUT(hasDiscovery(site.subscriber()), Patient);
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));

    // Commands are taken again.
    QVERIFY(site.publish("blinds/test/010203_1/set", "CLOSE"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn(), QStringList{"03 02 01 03 01 01 0B"}, Patient);

    // A newcomer finds the configs, the availability and the last reply.
    QTRY_VERIFY(site.subscriber().last("blinds/test/010203_1/reply"));
    QVERIFY(site.startSubscriber());
    QVERIFY(hasRetainedDiscovery(site.subscriber()));
    for (const QString topic : {"blinds/test/status", "blinds/test/010203_1/reply"}) {
        const auto message = site.subscriber().last(topic);
        QVERIFY2(message && message->retained, qPrintable(topic));
    }
    QCOMPARE(site.subscriber().lastPayload("blinds/test/status"), "online");
    QCOMPARE(json(site.subscriber().lastPayload("blinds/test/010203_1/reply"))
                 .value("command")
                 .toString(),
             "close");
}

// A service started at boot may come before the broker and the adapter: it
// waits for both.
void TestMqttBridge::startsBeforeBrokerAndBus()
{
    Site site;
    QVERIFY(site.startBroker());
    const int port = site.broker().port();
    site.broker().stop();
    site.startBridge();
    QTRY_VERIFY(site.log().contains("does not exist"));
    QTRY_VERIFY(site.log().contains("Connection refused"));
    QCOMPARE(site.bridge().state(), QProcess::Running);

    QVERIFY(site.startBroker(port));
    QVERIFY(site.startSubscriber());
    QTRY_VERIFY_WITH_TIMEOUT(hasDiscovery(site.subscriber()), Patient);
    QVERIFY2(site.waitForAvailability("offline"), qPrintable(site.log()));

    QVERIFY(site.startSim());
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
}

// What the broker holds from before: a command someone published retained
// is not run, a config of ours for a motor no longer in the file is
// removed, and another bridge's config is left alone.
void TestMqttBridge::retainedLeftoversAtStart()
{
    Site site;
    QVERIFY(site.startBroker());
    QVERIFY(site.startSubscriber());
    QVERIFY(site.startSim());
    const QString stale = "homeassistant/cover/blinds_test/ffffff_1/config";
    const QString other = "homeassistant/cover/blinds_other/ffffff_1/config";
    QVERIFY(site.publish(stale, R"({"unique_id":"blinds_test_ffffff_1"})", true));
    QVERIFY(site.publish(other, R"({"unique_id":"blinds_other_ffffff_1"})", true));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN", true));

    site.startBridge();
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QTRY_VERIFY(site.log().contains("a retained command"));
    QTRY_COMPARE(site.subscriber().lastPayload(stale), QByteArray());

    // What a newcomer finds on the broker.
    QVERIFY(site.startSubscriber());
    QVERIFY(!site.subscriber().last(stale));
    QTRY_VERIFY(site.subscriber().last(other));
    QVERIFY(hasRetainedDiscovery(site.subscriber()));
    QVERIFY(site.sim().framesIn().isEmpty());
}

// A site that had 500 motors and now has the two of the file: more old
// configs than the broker hands a subscriber at once, so one pass of
// removals is not enough.
void TestMqttBridge::shrunkInstallationLeavesNoGhosts()
{
    Site site;
    QByteArray big = "name,address,channel\n";
    for (int i = 0; i < 500; ++i)
        big += QStringLiteral("m%1,%2,1\n").arg(i).arg(0x100000 + i, 6, 16, QChar('0')).toUtf8();
    const QByteArray small = installationFile;
    auto writeFile = [&](const QByteArray &content) {
        QFile file(site.dir().filePath("motors.csv"));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    };
    QVERIFY(writeFile(big));
    QVERIFY2(site.startAll(), qPrintable(site.log()));
    QTRY_VERIFY_WITH_TIMEOUT(site.log().contains("discovery published for 500 motor(s)"), Patient);
    site.stopBridge();

    QVERIFY(writeFile(small));
    site.startBridge();
    QTRY_VERIFY_WITH_TIMEOUT(site.log().contains("old discovery config(s) removed"), Patient);
    QVERIFY2(site.log().contains("2000 old discovery config(s) removed"),
             qPrintable(site.log().right(400)));

    // What Home Assistant finds when it comes: the two motors, nothing else.
    QVERIFY(site.startSubscriber());
    QStringList left;
    for (const Message &m : site.subscriber().messages()) {
        if (m.retained && !m.payload.isEmpty() && m.topic.startsWith("homeassistant/"))
            left << m.topic;
    }
    left.sort();
    QStringList expected = discoveryTopics;
    expected.sort();
    QCOMPARE(left, expected);
}

void TestMqttBridge::terminationPublishesOffline_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestMqttBridge::terminationPublishesOffline()
{
    QFETCH(int, signalNumber);
    Site site;
    QVERIFY2(site.startAll(), qPrintable(site.log()));

    ::kill(pid_t(site.bridge().processId()), signalNumber);
    QVERIFY(site.bridge().waitForFinished(10000));
    QCOMPARE(site.bridge().exitStatus(), QProcess::NormalExit);
    QCOMPARE(site.bridge().exitCode(), 0);
    QVERIFY(site.waitForAvailability("offline"));
    QVERIFY2(site.log().contains("closed"), qPrintable(site.log()));

    // Offline stays on the broker for whoever comes later, and the port is
    // free for another program.
    QVERIFY(site.startSubscriber());
    QTRY_VERIFY(site.subscriber().last("blinds/test/status"));
    QVERIFY(site.subscriber().last("blinds/test/status")->retained);
    QCOMPARE(site.subscriber().lastPayload("blinds/test/status"), "offline");
    SerialPort port;
    port.setDevice(site.link());
    QCOMPARE(port.start(), 1);
}

// Gone without a goodbye: the broker publishes the last will.
void TestMqttBridge::killedBridgeLeavesItsWill()
{
    Site site;
    QVERIFY2(site.startAll(), qPrintable(site.log()));
    site.stopBridge();
    QVERIFY2(site.waitForAvailability("offline"), "the broker did not publish the will");
}

void TestMqttBridge::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QTest::newRow("no broker") << QStringList{"--port", "COM1", "--file", "m.csv"} << 64
                               << "--broker is required";
    QTest::newRow("http") << QStringList{"--port", "COM1",     "--file",
                                         "m.csv",  "--broker", "http://localhost"}
                          << 64 << "no broker address";
    QTest::newRow("missing file") << QStringList{"--port",      "COM1",     "--file",
                                                 "nowhere.csv", "--broker", "mqtt://localhost"}
                                  << 1 << "nowhere.csv";
    QTest::newRow("bad installation file")
        << QStringList{"--port", "COM1", "--file", "bad.csv", "--broker", "mqtt://localhost"} << 1
        << "line 2: ";
    QTest::newRow("a travel time that cannot be")
        << QStringList{"--port", "COM1", "--file", "slow.csv", "--broker", "mqtt://localhost"} << 1
        << "slow.csv: line 3: travel_s \"0\" is not a number of seconds";
    QTest::newRow("travel seconds out of range")
        << QStringList{"--port",           "COM1",
                       "--file",           "m.csv",
                       "--broker",         "mqtt://localhost",
                       "--travel-seconds", "0"}
        << 64 << "--travel-seconds";
    QTest::newRow("missing password file")
        << QStringList{"--port",           "COM1",       "--file", "m.csv",           "--broker",
                       "mqtt://localhost", "--username", "u",      "--password-file", "nowhere"}
        << 1 << "cannot read the password file";
    QTest::newRow("missing CA file")
        << QStringList{"--port",   "COM1",       "--file", "m.csv", "--broker", "mqtts://localhost",
                       "--cafile", "nowhere.pem"}
        << 1 << "nowhere.pem: no such file";
    // Taken for the broker's fault at every connection before, for ever.
    QTest::newRow("CA file without a certificate")
        << QStringList{"--port",   "COM1", "--file", "m.csv", "--broker", "mqtts://localhost",
                       "--cafile", "m.csv"}
        << 1 << "m.csv: no certificate in it";
}

void TestMqttBridge::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QFile good(dir.filePath("m.csv"));
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write(installationFile);
    good.close();
    QFile bad(dir.filePath("bad.csv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("name,address,channel\nx,01020G,1\n");
    bad.close();
    QFile slow(dir.filePath("slow.csv"));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.write("name,address,channel,travel_s\nx,010203,1,20\ny,010203,2,0\n");
    slow.close();

    QProcess bridge;
    bridge.setWorkingDirectory(dir.path());
    bridge.start(BLINDS_MQTT, args);
    QVERIFY(bridge.waitForFinished(10000));
    const QString err = QString::fromUtf8(bridge.readAllStandardError());
    QCOMPARE(bridge.exitCode(), exitCode);
    QVERIFY2(err.contains(message), qPrintable(err));
}

// TLS with the broker's authority given as --cafile, and a user name with a
// password file; a wrong password is refused, said so, and tried again.
void TestMqttBridge::brokerSecurity_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("password"); // the bridge's; empty: none given
    QTest::addColumn<bool>("accepted");

    QTest::newRow("TLS") << true << "" << true;
    QTest::newRow("user and password") << false << "right" << true;
    QTest::newRow("TLS, user and password") << true << "right" << true;
    QTest::newRow("wrong password") << false << "wrong" << false;
}

void TestMqttBridge::brokerSecurity()
{
    QFETCH(bool, tls);
    QFETCH(QString, password);
    QFETCH(bool, accepted);
    Site site;
    const QDir folder(site.dir().path());
    QString listener;
    ClientOptions client;
    QStringList bridgeArgs;
    if (tls) {
        QVERIFY(makeCertificates(folder.path()));
        listener += QStringLiteral("cafile %1\ncertfile %2\nkeyfile %3\n")
                        .arg(folder.filePath("ca.pem"), folder.filePath("server.pem"),
                             folder.filePath("server.key"));
        // By address, as the certificate names it too: where "localhost"
        // resolves to ::1 first, it would miss a broker on 127.0.0.1.
        client.extra << "--cafile" << folder.filePath("ca.pem");
        site.setBrokerUrl("mqtts://127.0.0.1:%1");
        bridgeArgs << "--cafile" << folder.filePath("ca.pem");
    }
    if (!password.isEmpty()) {
        QVERIFY(
            run("mosquitto_passwd", {"-b", "-c", "passwords", "blinds", "right"}, folder.path()));
        listener += QStringLiteral("allow_anonymous false\npassword_file %1\n")
                        .arg(folder.filePath("passwords"));
        client.extra << "-u"
                     << "blinds"
                     << "-P"
                     << "right";
        QFile file(folder.filePath("password"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(password.toUtf8() + "\n");
        file.close();
        bridgeArgs << "--username"
                   << "blinds"
                   << "--password-file" << file.fileName();
    } else {
        listener += "allow_anonymous true\n";
    }
    site.broker().setListenerConfig(listener);
    site.setClientOptions(client);
    QVERIFY(site.startBroker());
    QVERIFY(site.startSubscriber());
    QVERIFY(site.startSim());
    site.startBridge(bridgeArgs);

    if (!accepted) {
        QTRY_VERIFY_WITH_TIMEOUT(site.log().contains("refused"), Patient);
        QVERIFY2(site.log().contains("not authorised"), qPrintable(site.log()));
        QCOMPARE(site.bridge().state(), QProcess::Running);
        QVERIFY(!site.subscriber().last("blinds/test/status"));
        return;
    }
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn(), QStringList{"03 02 01 01 01 01 09"}, Patient);
}

// What Home Assistant shows of a blind, step by step, against where the
// simulated blind really is. Each starts from an end the model found
// (prepare), or from nowhere known.
void TestMqttBridge::coverFollowsTheBlind_data()
{
    QTest::addColumn<QByteArray>("prepare");
    QTest::addColumn<QString>("leaf");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("stopAbove"); // -1: no STOP
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("position"); // -1: wherever the STOP left it

    QTest::newRow("open") << QByteArray("CLOSE") << "set" << QByteArray("OPEN") << -1
                          << QStringList{"opening", "open"} << 100;
    QTest::newRow("close") << QByteArray("OPEN") << "set" << QByteArray("CLOSE") << -1
                           << QStringList{"closing", "closed"} << 0;
    QTest::newRow("stopped mid-way") << QByteArray("CLOSE") << "set" << QByteArray("OPEN") << 40
                                     << QStringList{"opening", "stopped"} << -1;
    QTest::newRow("to 30 %") << QByteArray("CLOSE") << "set_position" << QByteArray("30") << -1
                             << QStringList{"opening", "stopped"} << 30;
    QTest::newRow("to 70 % from open") << QByteArray("OPEN") << "set_position" << QByteArray("70")
                                       << -1 << QStringList{"closing", "stopped"} << 70;
    QTest::newRow("to the open end") << QByteArray("CLOSE") << "set_position" << QByteArray("100")
                                     << -1 << QStringList{"opening", "open"} << 100;
    QTest::newRow("to 30 % from nowhere known")
        << QByteArray() << "set_position" << QByteArray("30") << -1
        << QStringList{"closing", "closed", "opening", "stopped"} << 30;
}

void TestMqttBridge::coverFollowsTheBlind()
{
    QFETCH(QByteArray, prepare);
    QFETCH(QString, leaf);
    QFETCH(QByteArray, payload);
    QFETCH(int, stopAbove);
    QFETCH(QStringList, states);
    QFETCH(int, position);
    Site site;
    QVERIFY2(startTravelling(site, travellingFile()), qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const QString base = "blinds/test/010203_1/";

    if (!prepare.isEmpty()) {
        QVERIFY(site.publish(base + "set", prepare));
        const QByteArray end = prepare == "OPEN" ? "open" : "closed";
        QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "state"), end, Patient);
    } else {
        QVERIFY(!sub.last(base + "state"));
    }
    const qsizetype before = sub.on(base + "state").size();
    QVERIFY(site.publish(base + leaf, payload));
    if (stopAbove >= 0) {
        QTRY_VERIFY_WITH_TIMEOUT(lastNumber(sub, base + "position") >= stopAbove, Patient);
        QVERIFY(site.publish(base + "set", "STOP"));
    }
    QTRY_COMPARE_WITH_TIMEOUT(changes(sub, base + "state", before), states, Patient);

    const int published = lastNumber(sub, base + "position");
    if (position >= 0)
        QVERIFY2(qAbs(published - position) <= 3, qPrintable(QString::number(published)));
    else
        QVERIFY2(published > stopAbove && published < 100, qPrintable(QString::number(published)));
    const int truth = truePosition(site, "010203_1");
    QVERIFY2(
        qAbs(truth - published) <= 8,
        qPrintable(QStringLiteral("published %1, the blind is at %2").arg(published).arg(truth)));
    // And the result of the last command shows on its entity.
    QTRY_COMPARE(json(sub.lastPayload(base + "result")).value("result").toString(), "accepted");

    // Whoever comes later finds the same, retained.
    QVERIFY(site.startSubscriber());
    for (const QString topic : {"state", "position"}) {
        const auto kept = site.subscriber().last(base + topic);
        QVERIFY2(kept && kept->retained, qPrintable(topic));
    }
    QCOMPARE(site.subscriber().lastPayload(base + "state"), states.last().toUtf8());
    QCOMPARE(lastNumber(site.subscriber(), base + "position"), published);
}

// A blind that was at 40 % (as the broker kept it) and whose command came
// to nothing stays at 40 %, and the command's result says why.
void TestMqttBridge::failedCommandKeepsTheState_data()
{
    QTest::addColumn<QByteArray>("fault"); // the kitchen controller's
    QTest::addColumn<bool>("blocked");     // a command for the silent hall blind goes first
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("counter");

    QTest::newRow("no reply") << QByteArray("no-reply") << false << "no-reply"
                              << "no_reply";
    QTest::newRow("bad checksum") << QByteArray("bad-checksum") << false << "bad-checksum"
                                  << "bad_checksum";
    QTest::newRow("waited too long") << QByteArray() << true << "dropped"
                                     << "dropped";
}

void TestMqttBridge::failedCommandKeepsTheState()
{
    QFETCH(QByteArray, fault);
    QFETCH(bool, blocked);
    QFETCH(QString, result);
    QFETCH(QString, counter);
    Site site;
    const QString base = "blinds/test/010203_1/";
    site.setInstallation(travellingFile(fault, "no-reply"));
    site.setSimArgs({"--file", site.motorsFile(), "--travel-seconds", "2"});
    QVERIFY(site.startBroker());
    QVERIFY(site.startSubscriber());
    QVERIFY(site.startSim());
    QVERIFY(site.publish(base + "position", "40", true));
    QVERIFY(site.publish(base + "state", "stopped", true));
    site.startBridge({"--max-age", "200ms"});
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QTRY_VERIFY2(site.log().contains("positions read back from the broker for 1 of 2"),
                 qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const qsizetype before = sub.on(base + "state").size();

    if (blocked)
        QVERIFY(site.publish("blinds/test/0a0b0c_2/set", "OPEN"));
    QVERIFY(site.publish(base + "set", "OPEN"));
    QTRY_VERIFY_WITH_TIMEOUT(sub.last(base + "result"), Patient);
    const QJsonObject shown = json(sub.lastPayload(base + "result"));
    QCOMPARE(shown.value("result").toString(), result);
    QCOMPARE(shown.value("command").toString(), "open");
    QCOMPARE(shown.value(counter).toInt(), 1);
    QCOMPARE(shown.value("answered").toInt(), 0);

    // Still where it was: no opening, whatever comes later.
    QVERIFY(site.publish("blinds/test/0a0b0c_2/set", "read-position"));
    QTRY_VERIFY(site.log().contains("read-position for Hall"));
    for (const QString &state : changes(sub, base + "state", before))
        QCOMPARE(state, "stopped");
    QCOMPARE(lastNumber(sub, base + "position"), 40);
    QVERIFY(site.startSubscriber());
    QCOMPARE(site.subscriber().lastPayload(base + "state"), "stopped");
    QCOMPARE(site.subscriber().lastPayload(base + "position"), "40");
    QVERIFY(site.subscriber().last(base + "result")->retained);
}

// Killed and started again, the bridge takes the positions back from what
// the broker kept, moves on from there, and tells Home Assistant again when
// it comes back.
void TestMqttBridge::restartKeepsPositions()
{
    Site site;
    QVERIFY2(startTravelling(site, travellingFile()), qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const QString base = "blinds/test/010203_1/";
    QVERIFY(site.publish(base + "set", "CLOSE"));
    QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "state"), "closed", Patient);
    QVERIFY(site.publish(base + "set_position", "30"));
    QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "state"), "stopped", Patient);
    const int kept = lastNumber(sub, base + "position");
    QVERIFY2(qAbs(kept - 30) <= 3, qPrintable(QString::number(kept)));

    site.stopBridge();
    QVERIFY(site.waitForAvailability("offline"));
    const qsizetype positionsBefore = sub.on(base + "position").size();
    const qsizetype framesBefore = site.sim().framesIn().size();
    site.startBridge();
    QVERIFY2(site.waitForAvailability("online"), qPrintable(site.log()));
    QTRY_VERIFY2(site.log().contains("positions read back from the broker for 1 of 2"),
                 qPrintable(site.log()));
    QTRY_VERIFY(sub.on(base + "position").size() > positionsBefore);
    QCOMPARE(changes(sub, base + "position", positionsBefore), QStringList{QString::number(kept)});
    QCOMPARE(sub.lastPayload(base + "state"), "stopped");

    // Home Assistant restarts: the state goes out again with the configs.
    const qsizetype statesBefore = sub.on(base + "state").size();
    QVERIFY(site.publish("homeassistant/status", "online"));
    QTRY_VERIFY(sub.on(base + "state").size() > statesBefore);

    // From 30 % to 60 % is one run up and a stop: no run to an end first.
    QVERIFY(site.publish(base + "set_position", "60"));
    QTRY_COMPARE_WITH_TIMEOUT(codesHeard(site.sim(), framesBefore), (QStringList{"01", "02"}),
                              Patient);
    QTRY_COMPARE(sub.lastPayload(base + "state"), "stopped");
    const int published = lastNumber(sub, base + "position");
    QVERIFY2(qAbs(published - 60) <= 3, qPrintable(QString::number(published)));
    const int truth = truePosition(site, "010203_1");
    QVERIFY2(
        qAbs(truth - published) <= 8,
        qPrintable(QStringLiteral("published %1, the blind is at %2").arg(published).arg(truth)));
}

// The vanes in 4 steps: a tilt is reached with the steps the model counts,
// and what Home Assistant shows is the model's.
void TestMqttBridge::tiltInAngleSteps()
{
    Site site;
    QVERIFY2(startTravelling(site, travellingFile()), qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const QString base = "blinds/test/010203_1/";
    struct Step
    {
        QByteArray payload;
        QStringList codes; // heard on the bus
        QByteArray tilt;   // shown afterwards
    };
    const Step steps[] = {
        // Unknown: a whole turn open first, then two steps back.
        {"50", {"04", "04", "04", "04", "06", "06"}, "50"},
        {"100", {"04", "04"}, "100"},
        {"STOP", {"02"}, "100"},
        // Between two steps: the nearer one, and Home Assistant is told.
        {"40", {"06", "06"}, "50"},
        {"50", {}, "50"},
        {"0", {"06", "06"}, "0"},
    };
    for (const Step &step : steps) {
        const qsizetype frames = site.sim().framesIn().size();
        const qsizetype shown = sub.on(base + "tilt_state").size();
        QVERIFY(site.publish(base + "tilt", step.payload));
        if (step.payload != "STOP")
            QTRY_VERIFY_WITH_TIMEOUT(sub.on(base + "tilt_state").size() > shown, Patient);
        QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "tilt_state"), step.tilt, Patient);
        QTRY_COMPARE_WITH_TIMEOUT(codesHeard(site.sim(), frames), step.codes, Patient);
    }
}

// A room's cover sends its command to every motor of the room, in file
// order and none lost, as fast as the bus takes them; the room shows the
// mean of its motors. The whole bus's cover likewise.
void TestMqttBridge::roomMovesAsOne_data()
{
    QTest::addColumn<int>("motors");
    QTest::addColumn<QString>("object");

    QTest::newRow("a room of 12") << 12 << "room_4b5fdc6e";
    QTest::newRow("a scene of 40, the whole bus") << 40 << "all";
}

void TestMqttBridge::roomMovesAsOne()
{
    QFETCH(int, motors);
    QFETCH(QString, object);
    Site site;
    QByteArray file = "name,address,channel,room,travel_s\n";
    QStringList frames;
    for (int i = 0; i < motors; ++i) {
        const quint32 address = 0x100001 + quint32(i);
        file += QStringLiteral("m%1,%2,1,Hall,2\n").arg(i).arg(address, 6, 16, QChar('0')).toUtf8();
        const quint8 low = address & 0xFF, mid = (address >> 8) & 0xFF, high = address >> 16;
        frames << QStringLiteral("%1 %2 %3 01 01 01 %4")
                      .arg(low, 2, 16, QChar('0'))
                      .arg(mid, 2, 16, QChar('0'))
                      .arg(high, 2, 16, QChar('0'))
                      .arg(quint8(low + mid + high + 3), 2, 16, QChar('0'))
                      .toUpper();
    }
    QVERIFY2(startTravelling(site, file), qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const QString base = "blinds/test/" + object + "/";
    QTRY_VERIFY(sub.last("homeassistant/cover/blinds_test/" + object + "/config"));
    const QJsonObject config =
        json(sub.lastPayload("homeassistant/cover/blinds_test/" + object + "/config"));
    QCOMPARE(config.value("command_topic").toString(), base + "set");
    QCOMPARE(config.value("position_topic").toString(), base + "position");

    QVERIFY(site.publish(base + "set", "OPEN"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn(), frames, Patient);
    QTRY_COMPARE_WITH_TIMEOUT(changes(sub, base + "state"), (QStringList{"opening", "open"}),
                              Patient);
    QCOMPARE(sub.lastPayload(base + "position"), "100");
    for (int i = 0; i < motors; ++i) {
        const QString motor =
            QStringLiteral("blinds/test/%1_1/").arg(0x100001 + i, 6, 16, QChar('0'));
        QCOMPARE(sub.lastPayload(motor + "state"), "open");
    }

    // Halfway down, as one: each motor its own run and stop.
    QVERIFY(site.publish(base + "set_position", "50"));
    QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "state"), "stopped", Patient);
    QVERIFY2(qAbs(lastNumber(sub, base + "position") - 50) <= 5,
             qPrintable(sub.lastPayload(base + "position")));
    QVERIFY2(!site.log().contains("dropped"), qPrintable(site.log()));
}

// A controller whose read-position reply is its position in percent (so the
// simulator's): the bridge asks it at the start and after each move, and
// shows its word.
void TestMqttBridge::motorThatTellsItsPosition()
{
    Site site;
    const QByteArray file = "name,address,channel,travel_s,reads_percent,sim-position\r\n"
                            "Kitchen left,010203,1,2,yes,40\r\n"
                            "Hall,0A0B0C,2,2,,40\r\n";
    QVERIFY2(startTravelling(site, file), qPrintable(site.log()));
    Subscriber &sub = site.subscriber();
    const QString base = "blinds/test/010203_1/";
    QTRY_COMPARE_WITH_TIMEOUT(sub.lastPayload(base + "position"), "40", Patient);
    QCOMPARE(sub.lastPayload(base + "state"), "stopped");
    QCOMPARE(codesHeard(site.sim(), 0), QStringList{"00"});
    QVERIFY(!sub.last("blinds/test/0a0b0c_2/position"));

    // Up to 70 %: a run, its stop, and the motor asked where it stopped.
    QVERIFY(site.publish(base + "set_position", "70"));
    QTRY_COMPARE_WITH_TIMEOUT(codesHeard(site.sim(), 1), (QStringList{"01", "02", "00"}), Patient);
    QTRY_COMPARE(json(sub.lastPayload(base + "reply")).value("command").toString(),
                 "read-position");
    const int told = json(sub.lastPayload(base + "reply")).value("data").toInt();
    QVERIFY2(qAbs(told - 70) <= 8, qPrintable(QString::number(told)));
    QTRY_COMPARE(lastNumber(sub, base + "position"), told);
    QCOMPARE(sub.lastPayload(base + "state"), "stopped");
}

// Under systemd each line carries its syslog priority, so that
// `journalctl -p warning` shows what needs someone: a broker or a bus that
// went away, a command that came to nothing, one that made no sense; a
// broker that refuses the bridge's login waits for a person. What goes as
// it should is information.
void TestMqttBridge::journalPriorities_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QStringList>("lines"); // patterns, each for some whole line

    const QString broker = "<%1>broker mqtt://127\\.0\\.0\\.1:\\d+: ";
    QTest::newRow("start") << "start"
                           << QStringList{"<6>bridge test: 2 motor\\(s\\), topics under "
                                          "blinds/test, .*",
                                          broker.arg(6) + "connected", "<6>port .*COM1: open",
                                          "<6>discovery published for 2 motor\\(s\\) .*",
                                          "<6>availability online"};
    QTest::newRow("command") << "command"
                             << QStringList{"<6>sent open for Kitchen left .*: 03 02 .*",
                                            "<6>reply to open for Kitchen left .*"};
    QTest::newRow("no reply") << "silent motor"
                              << QStringList{"<4>no reply to raw 09 09 09 .* within \\d+ ms"};
    QTest::newRow("ignored") << "unknown motor"
                             << QStringList{"<4>ignored \"OPEN\" on blinds/test/ffffff_9/set: "
                                            "no motor .*"};
    QTest::newRow("broker lost") << "broker lost"
                                 << QStringList{broker.arg(4) + "connection lost\\. .*"};
    QTest::newRow("port lost") << "port lost"
                               << QStringList{"<4>port .*COM1: lost\\. .*",
                                              "<6>availability offline",
                                              "<4>dropped open for Kitchen left .*: the port is "
                                              "not open"};
    QTest::newRow("refused") << "refused" << QStringList{broker.arg(3) + "refused: .*authori.*"};
    QTest::newRow("stop") << "stop"
                          << QStringList{"<6>signal 15", "<6>stopping", "<6>port .*COM1: closed",
                                         broker.arg(6) + "disconnected"};
}

void TestMqttBridge::journalPriorities()
{
    QFETCH(QString, event);
    QFETCH(QStringList, lines);
    Site site;
    site.setBridgeEnvironment("JOURNAL_STREAM", "8:12345");
    if (event == "refused") {
        site.broker().setListenerConfig("allow_anonymous false\n");
        QVERIFY(site.startBroker());
        QVERIFY(site.startSim());
        site.startBridge();
    } else {
        QVERIFY2(site.startAll(), qPrintable(site.log()));
    }

    if (event == "command") {
        QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    } else if (event == "silent motor") {
        QVERIFY(site.publish("blinds/test/raw", "09 09 09 01 01 01"));
    } else if (event == "unknown motor") {
        QVERIFY(site.publish("blinds/test/ffffff_9/set", "OPEN"));
    } else if (event == "broker lost") {
        site.broker().stop();
    } else if (event == "port lost") {
        site.sim().stop();
        QVERIFY2(site.waitForAvailability("offline"), qPrintable(site.log()));
        QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    } else if (event == "stop") {
        site.bridge().terminate();
        QVERIFY(site.bridge().waitForFinished(Patient));
    }

    for (const QString &line : std::as_const(lines))
        QTRY_VERIFY2_WITH_TIMEOUT(hasLine(site.log(), line), qPrintable(line + "\n" + site.log()),
                                  Patient);
}

// What is written by default is what the bridge has always written; a rule
// adds the debugging lines of one category or of all, or leaves only the
// problems.
void TestMqttBridge::loggingRules_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("present"); // patterns, each for some whole line
    QTest::addColumn<QStringList>("absent");

    const QString sent = "<6>sent open for Kitchen left .*";
    const QString ignored = "<4>ignored \"OPEN\" on blinds/test/ffffff_9/set: .*";
    const QString message = "<7>message on blinds/test/010203_1/set: \"OPEN\"";
    const QString queued = "<7>queued open for Kitchen left .*";
    const QString published = "<7>published blinds/test/status \\(retained\\): \"online\"";
    const QString anyDebug = "<7>.*";

    QTest::newRow("default") << QString() << QStringList{sent, ignored} << QStringList{anyDebug};
    QTest::newRow("all debugging")
        << "blinds.mqtt*.debug=true" << QStringList{sent, ignored, message, queued, published}
        << QStringList{};
    QTest::newRow("the bus's debugging")
        << "blinds.mqtt.bus.debug=true" << QStringList{sent, ignored, queued}
        << QStringList{message, published};
    QTest::newRow("problems only")
        << "blinds.mqtt*.info=false" << QStringList{ignored} << QStringList{"<6>.*", anyDebug};
}

void TestMqttBridge::loggingRules()
{
    QFETCH(QString, rules);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    Site site;
    site.setBridgeEnvironment("JOURNAL_STREAM", "8:12345");
    if (!rules.isEmpty())
        site.setBridgeEnvironment("QT_LOGGING_RULES", rules);
    QVERIFY2(site.startAll(), qPrintable(site.log()));
    QVERIFY(site.publish("blinds/test/010203_1/set", "OPEN"));
    QTRY_COMPARE_WITH_TIMEOUT(site.sim().framesIn().size(), 1, Patient);
    // Handled after the command, so everything of the command is written
    // once this line is.
    QVERIFY(site.publish("blinds/test/ffffff_9/set", "OPEN"));
    QTRY_VERIFY2_WITH_TIMEOUT(site.log().contains("ignored \"OPEN\" on blinds/test/ffffff_9"),
                              qPrintable(site.log()), Patient);

    const QString log = site.log();
    for (const QString &line : std::as_const(present))
        QVERIFY2(hasLine(log, line), qPrintable(line + "\n" + log));
    for (const QString &line : std::as_const(absent))
        QVERIFY2(!hasLine(log, line), qPrintable(line + "\n" + log));
}

// What keeps a service from starting is found among the journal's errors,
// every line of it.
void TestMqttBridge::refusalsInTheJournal_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("lines"); // patterns for the whole of standard error

    QTest::newRow("usage error") << QStringList{"--port", "COM1", "--file", "m.csv"} << 64
                                 << QStringList{"<3>blinds-mqtt: --broker is required",
                                                "<3>Try 'blinds-mqtt --help'\\."};
    QTest::newRow("unusable installation file")
        << QStringList{"--port", "COM1", "--file", "bad.csv", "--broker", "mqtt://localhost"} << 1
        << QStringList{"<3>blinds-mqtt: bad\\.csv: line 2: .*"};
}

void TestMqttBridge::refusalsInTheJournal()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QStringList, lines);
    QTemporaryDir dir;
    QFile bad(dir.filePath("bad.csv"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("name,address,channel\nx,01020G,1\n");
    bad.close();

    QProcess bridge;
    bridge.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("JOURNAL_STREAM", "8:12345");
    bridge.setProcessEnvironment(environment);
    bridge.start(BLINDS_MQTT, args);
    QVERIFY(bridge.waitForFinished(10000));
    QCOMPARE(bridge.exitCode(), exitCode);
    const QStringList written =
        QString::fromUtf8(bridge.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(written.size(), lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        const QRegularExpression pattern(QRegularExpression::anchoredPattern(lines[i]));
        QVERIFY2(pattern.match(written[i]).hasMatch(), qPrintable(written[i]));
    }
}

QTEST_GUILESS_MAIN(TestMqttBridge)
#include "tst_mqttbridge.moc"
