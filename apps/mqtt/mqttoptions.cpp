/*
 * Turns the bridge program's command line into MqttArguments: the bus port, broker, topic names,
 * queue limits and cover defaults, plus the installation and password file names. Options are
 * checked one after another, and the first bad one returns a usage error that carries its message.
 * Only a line that passes every check gets action Run. The password file is not read here; main
 * reads it with readPasswordFile once parsing has succeeded.
 */
#include "apps/mqtt/mqttoptions.h"

#include "cli/commandline.h"
#include "cli/textargs.h"

#include <QFile>

namespace blinds {

namespace {

// A topic of our own: levels without wildcards, none of them empty.
bool isTopicPrefix(const QString &text)
{
    // Splitting on slashes turns a leading, trailing or doubled slash into an empty level, so
    // "blinds//bus" gives "blinds", "", "bus" and is refused.
    if (text.isEmpty() || text.size() > 200)
        return false;
    // In MQTT, + and # are wildcards and NUL is not allowed in a topic name, so a prefix holding
    // any of them could not be published under.
    for (const QString &level : text.split(QLatin1Char('/'))) {
        if (level.isEmpty() || level.contains(QLatin1Char('+')) ||
            level.contains(QLatin1Char('#')) || level.contains(QChar(0)))
            return false;
    }
    return true;
}

} // namespace

MqttArguments parseMqttArguments(const QStringList &args)
{
    // result keeps the struct's default action, UsageError, until the very end; every early return
    // hands it to cli.answered or cli.usageError.
    MqttArguments result;
    CommandLine cli(QStringLiteral(
        "Joins the blind controllers on an RS-485 bus to an MQTT broker, with Home Assistant\n"
        "discovery: one cover for each motor of the installation file, commands given one\n"
        "at a time. Runs until SIGTERM or Ctrl+C; logs one line per event on stderr.\n\n"
        "Topics, under blinds/<node-id> unless --topic-prefix says otherwise:\n"
        "  status                online while the port is open, else offline (retained)\n"
        "  <address>_<channel>/set     OPEN, CLOSE, STOP or a command name (pair, ...)\n"
        "  <address>_<channel>/set_position  0 (closed) to 100 (open)\n"
        "  <address>_<channel>/tilt    0 to 100 in angle steps, STOP, angle-open, angle-close\n"
        "  <address>_<channel>/state, position, tilt_state   as the models have them "
        "(retained)\n"
        "  <address>_<channel>/reply   the last reply: address, data byte, time (retained)\n"
        "  <address>_<channel>/result  the last command's result and the bus's health "
        "(retained)\n"
        "  room_<id>/... and all/...   a room's motors and the whole bus as one cover:\n"
        "                        set, set_position, state, position\n"
        "  raw                   hexadecimal bytes for the bus; a checksum is appended\n"
        "  raw/result            what became of them\n\n"
        "Optional columns of the installation file: travel_s, the seconds of a full run\n"
        "from closed to open (default --travel-seconds); tilt_steps, the angle steps\n"
        "from closed vanes to open ones (default --tilt-steps); and reads_percent, yes\n"
        "where a controller's read-position reply is its position in percent.\n\n"
        "Exit status: 0 after SIGTERM or SIGINT, 1 a file that cannot be used, 64 a usage "
        "error.\n\n"
        "Example:\n"
        "  blinds-mqtt --port /dev/ttyUSB0 --broker mqtt://localhost --file motors.csv"));
    // --port has no default: it is required below and parsePortArgument splits it into a port
    // number or a device.
    const QCommandLineOption port(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("COM3, 3, a device path such as /dev/ttyUSB0, or a "
                       "gateway: tcp://HOST:PORT, rfc2217://HOST:PORT."),
        QStringLiteral("PORT"));
    const QCommandLineOption portsDir(QStringLiteral("ports-dir"),
                                      QStringLiteral("Folder of COM<n> links (default: the "
                                                     "panel's, shown by 'blindsctl ports')."),
                                      QStringLiteral("DIR"));
    const QCommandLineOption broker({QStringLiteral("b"), QStringLiteral("broker")},
                                    QStringLiteral("mqtt://HOST[:PORT] or, with TLS, "
                                                   "mqtts://HOST[:PORT]."),
                                    QStringLiteral("URL"));
    const QCommandLineOption file({QStringLiteral("f"), QStringLiteral("file")},
                                  QStringLiteral("The installation file (CSV: name, address, "
                                                 "channel, count, room)."),
                                  QStringLiteral("CSV"));
    const QCommandLineOption username({QStringLiteral("u"), QStringLiteral("username")},
                                      QStringLiteral("User name at the broker."),
                                      QStringLiteral("USER"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"),
                                          QStringLiteral("File whose first line is the "
                                                         "password."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption caFile(QStringLiteral("cafile"),
                                    QStringLiteral("mqtts: the certificate authority that signed "
                                                   "the broker's certificate (default: the "
                                                   "system's)."),
                                    QStringLiteral("PEM"));
    // Options with a default value, like this one, always have a value; only port, broker, file
    // and the optional names can come back empty.
    const QCommandLineOption nodeId(QStringLiteral("node-id"),
                                    QStringLiteral("This bus's name among the bridges on the "
                                                   "broker: letters, digits, - and _ (default "
                                                   "bus)."),
                                    QStringLiteral("ID"), QStringLiteral("bus"));
    // Has no default because whether it was set decides between the given topic and one built from
    // the node id.
    const QCommandLineOption topicPrefix(QStringLiteral("topic-prefix"),
                                         QStringLiteral("Where this bridge's topics live "
                                                        "(default blinds/<node-id>)."),
                                         QStringLiteral("TOPIC"));
    const QCommandLineOption discoveryPrefix(QStringLiteral("discovery-prefix"),
                                             QStringLiteral("Home Assistant's discovery prefix "
                                                            "(default homeassistant)."),
                                             QStringLiteral("TOPIC"),
                                             QStringLiteral("homeassistant"));
    const QCommandLineOption clientId(QStringLiteral("client-id"),
                                      QStringLiteral("MQTT client id (default "
                                                     "blinds-mqtt-<node-id>)."),
                                      QStringLiteral("ID"));
    const QCommandLineOption replyWindow(QStringLiteral("reply-window"),
                                         QStringLiteral("How long a frame waits for its reply "
                                                        "before the next goes (default 500ms)."),
                                         QStringLiteral("TIME"), QStringLiteral("500ms"));
    const QCommandLineOption maxAge(QStringLiteral("max-age"),
                                    QStringLiteral("A command that has waited longer is dropped "
                                                   "(default 5s)."),
                                    QStringLiteral("TIME"), QStringLiteral("5s"));
    const QCommandLineOption queue(
        QStringLiteral("queue"), QStringLiteral("Commands that may wait, at most (default 1000)."),
        QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption travel(QStringLiteral("travel-seconds"),
                                    QStringLiteral("A full run from closed to open, for motors "
                                                   "whose row has no travel_s (default 30)."),
                                    QStringLiteral("S"), QStringLiteral("30"));
    const QCommandLineOption tiltSteps(QStringLiteral("tilt-steps"),
                                       QStringLiteral("Angle steps from closed vanes to open ones, "
                                                      "for motors whose row has no tilt_steps "
                                                      "(default 10)."),
                                       QStringLiteral("N"), QStringLiteral("10"));
    // An option left out of this list is not known to the parser.
    cli.addOptions({port, portsDir, broker, file, username, passwordFile, caFile, nodeId,
                    topicPrefix, discoveryPrefix, clientId, replyWindow, maxAge, queue, travel,
                    tiltSteps});

    // Any request other than Run is answered at once, and cli.answered fills result for it.
    if (const CommandLineRequest request = cli.parse(args); request != CommandLineRequest::Run)
        return cli.answered(result, request);
    const QCommandLineParser &parser = cli.parser();
    // The bridge takes no positional arguments; only the first one found is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return cli.usageError(
            result,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    // A set option with an empty value, such as --port "", counts as missing. The message uses the
    // last of the option's names: {"p", "port"} gives --port.
    for (const QCommandLineOption *required : {&port, &broker, &file}) {
        if (!parser.isSet(*required) || parser.value(*required).isEmpty())
            return cli.usageError(
                result, QStringLiteral("--%1 is required").arg(required->names().constLast()));
    }

    Bridge::Settings &s = result.settings;
    QString why;
    const auto portArgument = parsePortArgument(parser.value(port), &why);
    if (!portArgument)
        return cli.usageError(result, QStringLiteral("--port %1: %2").arg(parser.value(port), why));
    s.bus.portNumber = portArgument->number;
    s.bus.device = portArgument->device;
    // May be empty, since --ports-dir has no default.
    s.bus.portsDirectory = parser.value(portsDir);

    const auto address = parseBrokerAddress(parser.value(broker), &why);
    if (!address)
        return cli.usageError(result, QStringLiteral("--broker %1").arg(why));
    s.mqtt.broker = *address;
    s.mqtt.caFile = parser.value(caFile);
    if (!s.mqtt.caFile.isEmpty() && !address->tls)
        return cli.usageError(result, QStringLiteral("--cafile goes with an mqtts:// broker"));
    s.mqtt.username = parser.value(username);
    result.passwordFile = parser.value(passwordFile);
    // A password without a user name is refused here, before main reads the password file.
    if (!result.passwordFile.isEmpty() && s.mqtt.username.isEmpty())
        return cli.usageError(result, QStringLiteral("--password-file goes with --username"));
    result.installationFile = parser.value(file);

    s.names.nodeId = parser.value(nodeId);
    // The node id is checked first because the default topic prefix and client id are built from
    // it; the default "bus" gives blinds/bus and blinds-mqtt-bus.
    if (!isValidNodeId(s.names.nodeId))
        return cli.usageError(
            result,
            QStringLiteral("--node-id %1: give letters, digits, - and _ only").arg(s.names.nodeId));
    s.names.topicPrefix = parser.isSet(topicPrefix) ? parser.value(topicPrefix)
                                                    : QStringLiteral("blinds/") + s.names.nodeId;
    // Both a given prefix and the built one are checked, so a --node-id of "bus" still yields the
    // valid blinds/bus.
    if (!isTopicPrefix(s.names.topicPrefix))
        return cli.usageError(
            result, QStringLiteral("--topic-prefix %1: give topic levels joined by /, without "
                                   "+, # or empty levels")
                        .arg(s.names.topicPrefix));
    // Always has a value, because of its homeassistant default, and is checked with the same rule
    // as the topic prefix.
    s.names.discoveryPrefix = parser.value(discoveryPrefix);
    if (!isTopicPrefix(s.names.discoveryPrefix))
        return cli.usageError(
            result, QStringLiteral("--discovery-prefix %1: give topic levels joined by /, "
                                   "without +, # or empty levels")
                        .arg(s.names.discoveryPrefix));
    s.mqtt.clientId = parser.isSet(clientId) ? parser.value(clientId)
                                             : QStringLiteral("blinds-mqtt-") + s.names.nodeId;
    // MQTT sends the client id as a UTF-8 string with a two-byte length, so more than 65535 bytes
    // cannot be sent. Bytes are counted, not characters, since non-ASCII letters take several.
    // Only an explicit --client-id "" can be empty.
    if (s.mqtt.clientId.isEmpty() || s.mqtt.clientId.toUtf8().size() > 65535)
        return cli.usageError(result, QStringLiteral("--client-id: give a name"));

    // The range is in milliseconds: 500ms passes, while 5ms or 61s fail.
    const auto window = cli.duration(
        replyWindow, QStringLiteral("give a time from 10ms to 60s, such as 500ms"), 10, 60000);
    if (!window)
        return cli.usageError(result);
    s.queue.replyWindowMs = *window;
    // Unlike the reply window, max-age is given no range here.
    const auto age = cli.duration(maxAge, QStringLiteral("give a time such as 5s"));
    if (!age)
        return cli.usageError(result);
    s.queue.maxAgeMs = *age;
    // The range 1 to 10000 fits an int, so the narrowing cast below cannot overflow.
    const auto capacity =
        cli.integer(queue, 1, 10000, QStringLiteral("give a number from 1 to 10000"));
    if (!capacity)
        return cli.usageError(result);
    s.queue.capacity = int(*capacity);
    // Fractions are allowed: 2.5 becomes qRound64(2500.0) = 2500 ms, and the default 30 becomes
    // 30000 ms.
    const auto seconds =
        cli.number(travel, 1, 600, QStringLiteral("give a number of seconds from 1 to 600"));
    if (!seconds)
        return cli.usageError(result);
    s.cover.travelMs = qRound64(*seconds * 1000);
    const auto steps =
        cli.integer(tiltSteps, 1, 100, QStringLiteral("give a number from 1 to 100"));
    if (!steps)
        return cli.usageError(result);
    // A motor whose row has no tilt_steps uses this count.
    s.cover.tiltSteps = int(*steps);

    // Reached only when every option above has passed its check.
    result.action = MqttArguments::Action::Run;
    return result;
}

// Only the first line counts, and at most 64 KiB of it is read. An empty file gives an empty
// password, not nullopt.
std::optional<QString> readPasswordFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // The reason is written only when the caller passed somewhere to put it; the result is
        // nullopt either way.
        if (error)
            *error = QStringLiteral("cannot read the password file %1: %2")
                         .arg(path, file.errorString());
        return std::nullopt;
    }
    QByteArray line = file.readLine(64 * 1024);
    // Every trailing CR and LF is removed, so a line ending in "\r\n" leaves only the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

} // namespace blinds
