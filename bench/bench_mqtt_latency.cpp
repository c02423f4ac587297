// Row 6: from an MQTT publish to the seventh byte of the frame at the bus.
//
// A mosquitto broker of its own on a free loopback port, blinds-mqtt on one
// end of a pseudo-terminal, this program on the other end as the bus (it
// answers every frame at once, as a controller would) and as the MQTT client
// that gives the commands, one at a time with a pause between them, as a
// person or an automation does. The time runs from the call that publishes
// OPEN to the moment the bus end has read the seventh byte. A
// pseudo-terminal has no baud rate: the 7.29 ms the frame takes at 9600
// baud come on top.

#include "bench/benchsupport.h"
#include "tests/support/mosquittobroker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <mosquitto.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

using namespace blinds;
using namespace bench;

namespace {

bool writeFile(const QString &path, const QByteArray &contents)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(5000))
        process.kill();
    process.waitForFinished(5000);
}

struct Client
{
    std::atomic<bool> online{false};
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int commands = argc > 1 ? std::atoi(argv[1]) : 300;
    // The broker as mosquitto comes, or with "nodelay" as its sockets send at
    // once (set_tcp_nodelay true).
    const bool noDelay = argc > 2 && std::strcmp(argv[2], "nodelay") == 0;
    const int warmUp = 20;
    const int pauseMs = 20;

    QTemporaryDir dir;
    if (!writeFile(dir.filePath("motors.csv"), "name,address,channel\nBench,010203,1\n")) {
        std::fprintf(stderr, "cannot write into %s\n", qPrintable(dir.path()));
        return 1;
    }
    MosquittoBroker broker(dir.path());
    broker.setListenerConfig(QStringLiteral("allow_anonymous true\n") +
                             (noDelay ? QStringLiteral("set_tcp_nodelay true\n") : QString()));
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start (make bench installs it)\n");
        return 1;
    }
    const int port = broker.port();

    Pty pty;
    QProcess bridge;
    bridge.setStandardErrorFile(dir.filePath("bridge.log"));
    bridge.start(QStringLiteral(BLINDS_MQTT),
                 {QStringLiteral("--port"), pty.slaveName(), QStringLiteral("--broker"),
                  QStringLiteral("mqtt://127.0.0.1:%1").arg(port), QStringLiteral("--file"),
                  dir.filePath("motors.csv"), QStringLiteral("--node-id"),
                  QStringLiteral("bench")});

    mosquitto_lib_init();
    Client client;
    mosquitto *mosq = mosquitto_new("bench", true, &client);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_message_callback_set(mosq, [](mosquitto *, void *self, const mosquitto_message *m) {
        if (m->payloadlen == 6 && std::memcmp(m->payload, "online", 6) == 0)
            static_cast<Client *>(self)->online = true;
    });
    QDeadlineTimer ready(15000);
    while (mosquitto_connect(mosq, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS &&
           !ready.hasExpired())
        QThread::msleep(50);
    mosquitto_subscribe(mosq, nullptr, "blinds/bench/status", 1);
    while (!client.online && !ready.hasExpired())
        mosquitto_loop(mosq, 50, 1);
    if (!client.online) {
        std::fprintf(stderr, "the bridge did not come online; its log is in %s\n",
                     qPrintable(dir.filePath("bridge.log")));
        dir.setAutoRemove(false);
        return 1;
    }

    // The bus end answers every frame at once and stamps the seventh byte.
    const QByteArray expected = toByteArray(makeCommandFrame(0x010203, CommandCode::Open, 1, 1));
    const QByteArray reply = toByteArray(makeReplyFrame(0x010203, 0x01, 40));
    std::atomic<int> framesSeen{0};
    std::atomic<bool> wrongBytes{false};
    std::atomic<bool> stop{false};
    Clock::time_point seventhByteAt;
    std::thread peer([&] {
        QByteArray frame;
        while (!stop) {
            if (!waitFor(pty.masterFd(), POLLIN, 100))
                continue;
            char buffer[64];
            const ssize_t n = ::read(pty.masterFd(), buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            if (n <= 0)
                continue;
            frame.append(buffer, n);
            while (frame.size() >= CommandFrameSize) {
                if (frame.left(CommandFrameSize) != expected)
                    wrongBytes = true;
                frame.remove(0, CommandFrameSize);
                seventhByteAt = now;
                if (::write(pty.masterFd(), reply.constData(), size_t(reply.size())) < 0)
                    wrongBytes = true;
                framesSeen.fetch_add(1, std::memory_order_release);
            }
        }
    });

    std::vector<double> total;
    bool lost = false;
    for (int i = 0; i < warmUp + commands && !lost; ++i) {
        const Clock::time_point start = Clock::now();
        mosquitto_publish(mosq, nullptr, "blinds/bench/010203_1/set", 4, "OPEN", 1, false);
        QDeadlineTimer deadline(5000);
        while (framesSeen.load(std::memory_order_acquire) <= i && !deadline.hasExpired())
            mosquitto_loop(mosq, 1, 1);
        if (framesSeen.load(std::memory_order_acquire) <= i) {
            std::fprintf(stderr, "command %d did not reach the bus\n", i);
            lost = true;
            break;
        }
        if (i >= warmUp)
            total.push_back(microsecondsBetween(start, seventhByteAt));
        const QDeadlineTimer pause(pauseMs);
        while (!pause.hasExpired())
            mosquitto_loop(mosq, 1, 1);
    }
    stop = true;
    peer.join();
    mosquitto_disconnect(mosq);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    stopProcess(bridge);
    broker.stop();
    if (lost)
        return 1;
    if (wrongBytes) {
        std::fprintf(stderr, "the bus end saw bytes other than the expected frame\n");
        return 1;
    }

    std::printf("commands: %d (after %d to warm up), %d ms apart, QoS 1, broker on loopback%s\n",
                commands, warmUp, pauseMs, noDelay ? " with set_tcp_nodelay true" : " as it comes");
    std::printf("publish to 7th byte at the bus: median %.0f us, p90 %.0f us, p99 %.0f us, "
                "max %.0f us\n",
                median(total), percentile(total, 90), percentile(total, 99),
                percentile(total, 100));
    std::printf("at 9600 baud the frame itself takes 7290 us on the wire; the figures above "
                "come on top of it\n");
    if (!noDelay)
        printRow("6",
                 "MQTT command latency: publish to 7th byte at the bus, via mosquitto and "
                 "blinds-mqtt (on top of 7.29 ms wire)",
                 figure(median(total) / 1000, 3, "ms"),
                 figure(percentile(total, 99) / 1000, 3, "ms"), "< 10 ms",
                 percentile(total, 99) < 10000);
    else // no goal: what the broker's setting changes
        std::printf("ROW\t6n\tMQTT command latency, the broker with set_tcp_nodelay true\t%s\t%s"
                    "\t\t\n",
                    figure(median(total) / 1000, 3, "ms").constData(),
                    figure(percentile(total, 99) / 1000, 3, "ms").constData());
    return 0;
}
