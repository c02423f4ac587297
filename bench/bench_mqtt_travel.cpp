// Rows 8 and 8r: how true the bridge's positions are, and how fast a room
// command reaches every motor.
//
// A mosquitto broker of its own, blinds-sim pacing its bytes at 9600 baud
// with a known travel time, and blinds-mqtt between them with the same
// travel time in its installation file. Home Assistant's side is
// mosquitto_sub and mosquitto_pub.
//
// Row 8: random moves on one motor (open or close to the end, open or close
// stopped at a random moment, moves to random positions); after each, once
// the published state is still, the simulator's true position (its answer
// to read-position) against the published one, in percent.
//
// Row 8r: a room of forty motors; the time from publishing OPEN on the
// room's cover to the simulator's stamp of the fortieth frame, against the
// 40 x (7 + 6) bytes that frames and replies take at 9600 baud.

#include "bench/benchsupport.h"
#include "tests/support/mosquittobroker.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace bench;

namespace {

// Succeeds only if every byte of contents was written; Truncate clears any older contents of the
// file first.
bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(contents) == contents.size();
}

// Asks the process to end, waits up to five seconds, then kills it and waits again. A process that
// is not running returns at once.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

// Keeps the event loop turning while waiting, so QProcess signals such as the simulator's output
// being appended to simLog keep being handled.
void pause(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The last payload of each topic under blinds/, as mosquitto_sub prints it.
class Watcher
{
public:
    // The -v flag makes mosquitto_sub print each message as "topic payload" on one line, which
    // read() splits at the first space.
    explicit Watcher(int port)
    {
        m_process.start("mosquitto_sub",
                        {"-h", "127.0.0.1", "-p", QString::number(port), "-v", "-t", "blinds/#"});
        m_process.waitForStarted(5000);
    }
    ~Watcher() { stopProcess(m_process); }
    // Reads any new output first; a topic never seen gives an empty QByteArray.
    QByteArray last(const QString &topic)
    {
        read();
        return m_last.value(topic);
    }
    // Gives 0 for a topic that has not been seen yet.
    int count(const QString &topic)
    {
        read();
        return m_counts.value(topic);
    }

private:
    // Polls without blocking. A line with no newline yet stays in m_buffer until the rest of it
    // arrives.
    void read()
    {
        m_process.waitForReadyRead(0);
        m_buffer += m_process.readAllStandardOutput();
        qsizetype end;
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            // The split is at the first space, so a payload may contain spaces but a topic may
            // not; lines without a space are skipped.
            const qsizetype space = line.indexOf(' ');
            if (space < 0)
                continue;
            const QString topic = QString::fromUtf8(line.left(space));
            m_last[topic] = line.mid(space + 1);
            ++m_counts[topic];
        }
    }
    QProcess m_process;
    QByteArray m_buffer;
    QHash<QString, QByteArray> m_last;
    QHash<QString, int> m_counts;
};

// Starts one mosquitto_pub process per message. It returns true only if that process ended within
// ten seconds with exit code 0.
bool publish(int port, const QString &topic, const QByteArray &payload)
{
    QProcess pub;
    pub.start("mosquitto_pub",
              {"-h", "127.0.0.1", "-p", QString::number(port), "-t", topic, "-m", payload});
    return pub.waitForFinished(10000) && pub.exitCode() == 0;
}

// dir is declared before broker, so dir.path() is already valid when the broker is built from it.
struct Site
{
    QTemporaryDir dir;
    MosquittoBroker broker{dir.path()};
    QProcess sim;
    QProcess bridge;
    QString simLog;

    // Starts the broker, then the simulator with --log and a link named COM1 in the folder. It
    // waits up to ten seconds for the simulator's first output line, then starts the bridge on
    // that link. It fails if the simulator printed no line or the bridge did not start.
    bool start(const QByteArray &file, double travelSeconds)
    {
        if (!writeFile(dir.filePath("motors.csv"), file) || !broker.start())
            return false;
        // Connected before start so no output is lost. simLog keeps every log line, and
        // roomCommand later reads the frame time stamps from it.
        QObject::connect(&sim, &QProcess::readyReadStandardOutput,
                         [this] { simLog += QString::fromUtf8(sim.readAllStandardOutput()); });
        sim.start(BLINDS_SIM,
                  {"--file", dir.filePath("motors.csv"), "--travel-seconds",
                   QString::number(travelSeconds), "--log", "--link", dir.filePath("COM1")});
        QDeadlineTimer deadline(10000);
        while (!simLog.contains('\n') && !deadline.hasExpired())
            sim.waitForReadyRead(100);
        bridge.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        bridge.start(BLINDS_MQTT, {"--port", dir.filePath("COM1"), "--broker",
                                   QStringLiteral("mqtt://127.0.0.1:%1").arg(broker.port()),
                                   "--file", dir.filePath("motors.csv"), "--node-id", "bench"});
        return bridge.waitForStarted(5000) && simLog.contains('\n');
    }
    ~Site()
    {
        stopProcess(bridge);
        stopProcess(sim);
    }
};

// Checks done before the first pause and then about every 10 ms while events are handled; it
// returns false once timeoutMs has passed.
bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        pause(10);
    }
    return false;
}

// Only these three states count as at rest; any other published state keeps the wait going.
bool still(const QByteArray &state)
{
    return state == "open" || state == "closed" || state == "stopped";
}

// Returns 1 if a process did not start or no move gave a sample, and 0 otherwise; the travel_s
// column gives the bridge the same travel time as the simulator.
int positionError(int moves, double travelSeconds)
{
    Site site;
    if (!site.start("name,address,channel,travel_s\nBench,010203,1," +
                        QByteArray::number(travelSeconds) + "\n",
                    travelSeconds)) {
        std::fprintf(stderr, "the broker, the simulator or the bridge did not start\n");
        return 1;
    }
    const int port = site.broker.port();
    Watcher ha(port);
    const QString base = QStringLiteral("blinds/bench/010203_1/");
    waitUntil([&] { return ha.last("blinds/bench/status") == "online"; }, 20000);
    // The model knows nothing until a run has reached an end.
    publish(port, base + "set", "CLOSE");
    // Allows twice the travel time plus five seconds; a travel of 4 s gives 13000 ms.
    waitUntil([&] { return ha.last(base + "state") == "closed"; },
              int(travelSeconds * 2000) + 5000);

    // A fixed seed of 7 gives the same sequence of moves on every run.
    QRandomGenerator random(7);
    const int travelMs = int(travelSeconds * 1000);
    std::vector<double> errors;
    for (int move = 0; move < moves; ++move) {
        // bounded(4) gives 0 to 3, and both 2 and 3 take the default branch, so about half the
        // moves are runs stopped part way.
        switch (random.bounded(4)) {
        case 0: // to a random position
            // bounded(5, 96) excludes its upper bound, so targets range from 5 to 95.
            publish(port, base + "set_position", QByteArray::number(random.bounded(5, 96)));
            break;
        case 1: // a run to an end
            publish(port, base + "set", random.bounded(2) ? "OPEN" : "CLOSE");
            break;
        default: // a run stopped at a random moment
            publish(port, base + "set", random.bounded(2) ? "OPEN" : "CLOSE");
            // The stop comes between 100 ms and just under one full travel time after the run
            // begins.
            pause(random.bounded(100, travelMs));
            publish(port, base + "set", "STOP");
            break;
        }
        // Without this pause the rest state left by the previous move could satisfy the wait below
        // at once.
        pause(300);
        if (!waitUntil([&] { return still(ha.last(base + "state")); }, travelMs + 5000)) {
            std::fprintf(stderr, "move %d: the cover did not come to rest\n", move);
            continue;
        }
        const int published = ha.last(base + "position").toInt();
        // The reply count is taken before asking, so the new answer is recognised by the count
        // rising even if its payload repeats an earlier one.
        const int replies = ha.count(base + "reply");
        publish(port, base + "set", "read-position");
        if (!waitUntil([&] { return ha.count(base + "reply") > replies; }, 5000))
            continue;
        const QJsonObject reply = QJsonDocument::fromJson(ha.last(base + "reply")).object();
        // A reply to some other command is not used as the true position.
        if (reply.value("command").toString() != QLatin1String("read-position"))
            continue;
        const int truth = reply.value("data").toInt();
        // The error is the absolute difference in percentage points; published 48 against true 50
        // gives 2.
        errors.push_back(std::abs(published - truth));
        std::printf("move %d: published %d, true %d\n", move, published, truth);
    }
    if (errors.empty())
        return 1;
    const double worst = *std::max_element(errors.begin(), errors.end());
    const QByteArray what =
        QStringLiteral("position error after %1 random moves, travel %2 s, 9600 "
                       "baud: median; worst in the p99 column")
            .arg(errors.size())
            .arg(travelSeconds)
            .toUtf8();
    // Passes when the median error is at most 2 %; the worst error is shown in the p99 column.
    printRow("8", what.constData(), figure(median(errors), 1, "%"), figure(worst, 1, "%"), "<= 2 %",
             median(errors) <= 2.0);
    return 0;
}

// Motor i gets the address 0x100001 + i as six zero-padded lowercase hex digits, so 40 motors run
// from 100001 to 100028, all on channel 1 in the room Hall.
int roomCommand(int motors)
{
    QByteArray file = "name,address,channel,room\n";
    for (int i = 0; i < motors; ++i)
        file +=
            QStringLiteral("m%1,%2,1,Hall\n").arg(i).arg(0x100001 + i, 6, 16, QChar('0')).toUtf8();
    Site site;
    if (!site.start(file, 10)) {
        std::fprintf(stderr, "the broker, the simulator or the bridge did not start\n");
        return 1;
    }
    const int port = site.broker.port();
    Watcher ha(port);
    waitUntil([&] { return ha.last("blinds/bench/status") == "online"; }, 20000);
    pause(1000);
    // With MultilineOption, ^ matches at the start of every log line; only lines whose time stamp
    // is followed by " in " are counted.
    static const QRegularExpression stamp("^(\\d\\d:\\d\\d:\\d\\d\\.\\d{3}) in ",
                                          QRegularExpression::MultilineOption);
    // Taken before mosquitto_pub starts, so that process's start-up time is part of the measured
    // time.
    const QTime sentAt = QTime::currentTime();
    publish(port, QStringLiteral("blinds/bench/all/set"), "OPEN");
    // Parses the whole simulator log again on each call.
    auto frames = [&] {
        QList<QTime> times;
        for (auto it = stamp.globalMatch(site.simLog); it.hasNext();)
            times << QTime::fromString(it.next().captured(1), "HH:mm:ss.zzz");
        return times;
    };
    waitUntil(
        [&] {
            // A zero-wait poll, so new simulator output reaches simLog through the readyRead
            // handler.
            site.sim.waitForReadyRead(0);
            return frames().size() >= motors;
        },
        60000);
    const QList<QTime> times = frames();
    if (times.size() < motors) {
        std::fprintf(stderr, "%lld of %d frames came\n", qsizetype(times.size()), motors);
        return 1;
    }
    // Measured from the publish to the simulator's stamp of the last frame counted, to the
    // millisecond.
    const double took = sentAt.msecsTo(times.last());
    // Each motor costs 13 bytes of 10 bits at 9600 baud; 40 motors give 40 × 130 × 1000 / 9600 ≈
    // 542 ms.
    const double wire = motors * 13 * 10 * 1000.0 / 9600;
    const QByteArray what =
        QStringLiteral("room of %1: OPEN published to the last frame at the bus (wire alone %2 ms)")
            .arg(motors)
            .arg(wire, 0, 'f', 0)
            .toUtf8();
    printRow("8r", what.constData(), figure(took, 0, "ms"), figure(took / wire, 2, "x wire"),
             "< 2 x wire", took < 2 * wire);
    return 0;
}

} // namespace

// bench_mqtt_travel [MOVES] [TRAVEL_SECONDS] [ROOM_MOTORS]
int main(int argc, char **argv)
{
    // Defaults are 100 moves, a 4 s travel and a room of 40 motors.
    QCoreApplication app(argc, argv);
    const int moves = argc > 1 ? std::atoi(argv[1]) : 100;
    const double travel = argc > 2 ? std::atof(argv[2]) : 4;
    const int roomMotors = argc > 3 ? std::atoi(argv[3]) : 40;
    const int first = positionError(moves, travel);
    const int second = roomCommand(roomMotors);
    // Both measurements always run; the result is 1 if either of them failed.
    return first || second;
}
