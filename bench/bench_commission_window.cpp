// Check all in the commissioning window over a building of many motors, a
// few of them absent, against blinds-sim pacing its bytes at 9600 baud: the
// time the run takes against what the wire and the waits cost at least, and
// the longest the window's event loop went without turning meanwhile.
//
//   bench_commission_window [MOTORS] [ABSENT]      (defaults: 200 5)
//
// The window runs on Qt's offscreen platform unless QT_QPA_PLATFORM says
// otherwise; the settings go to a folder of its own.
#include "commission/commissionwindow.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
    QApplication app(argc, argv);
    const int motors = argc > 1 ? QByteArray(argv[1]).toInt() : 200;
    const int absent = argc > 2 ? QByteArray(argv[2]).toInt() : 5;

    QByteArray csv = "name,address,channel,room,sim-fault\n";
    for (int i = 1; i <= motors; ++i) {
        // The absent ones spread over the building, not all at its end.
        const bool gone =
            absent > 0 && i % (motors / absent) == 0 && i / (motors / absent) <= absent;
        csv += QStringLiteral("Motor %1,%2,1,Floor %3,%4\n")
                   .arg(i)
                   .arg(QString::number(0x100000 + i, 16).toUpper())
                   .arg((i - 1) / 10 + 1)
                   .arg(gone ? QStringLiteral("no-reply") : QString())
                   .toUtf8();
    }
    const QString file = dir.filePath("building.csv");
    {
        QFile out(file);
        if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size())
            return 1;
    }

    QProcess sim;
    sim.start(QStringLiteral(BLINDS_SIM), {QStringLiteral("--file"), file});
    QString device;
    QDeadlineTimer started(10000);
    while (!device.contains(u'\n') && !started.hasExpired() &&
           sim.state() != QProcess::NotRunning) {
        sim.waitForReadyRead(100);
        device += QString::fromLocal8Bit(sim.readAllStandardOutput());
    }
    device = device.section(u'\n', 0, 0);
    if (device.isEmpty()) {
        std::fprintf(stderr, "blinds-sim did not start\n");
        return 1;
    }

    blinds::CommissionWindow window;
    window.show();
    if (!window.openFile(file))
        return 1;
    window.setPortText(device);
    auto *summary = window.findChild<QLabel *>(QStringLiteral("summary"));
    auto *checkAll = window.findChild<QAction *>(QStringLiteral("actionCheckAll"));
    const int timeoutMs = window.findChild<QSpinBox *>(QStringLiteral("timeoutBox"))->value();
    const int retries = window.findChild<QSpinBox *>(QStringLiteral("retriesBox"))->value();

    // A timer that wants to run every millisecond: the longest time between
    // two of its turns is the longest the window did not answer.
    QElapsedTimer sinceTick;
    qint64 longestStall = 0;
    qint64 stallEndedAt = 0; // into the run
    qint64 longestLater = 0; // after its first second
    QElapsedTimer clock;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 stall = sinceTick.restart();
        if (clock.elapsed() > 1000)
            longestLater = std::max(longestLater, stall);
        if (stall > longestStall) {
            longestStall = stall;
            stallEndedAt = clock.elapsed();
        }
    });

    qint64 startMs = 0; // the trigger itself: the port opened, the run set up
    // Once the window has been laid out and painted the first time.
    QTimer::singleShot(1000, [&] {
        summary->clear();
        clock.start();
        checkAll->trigger();
        startMs = clock.elapsed();
        sinceTick.start();
        probe.start();
    });
    QTimer poll;
    poll.setInterval(5);
    qint64 elapsed = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!summary->text().isEmpty()) {
            elapsed = clock.elapsed();
            app.quit();
        }
    });
    poll.start();
    app.exec();
    probe.stop();

    // At 9600 baud 8N1 a byte is ten bits: a 7-byte frame and a 6-byte reply.
    const double wireMs = 13 * 10 * 1000.0 / 9600.0;
    const int gapMs = 10;
    const double floorMs =
        (motors - absent) * (wireMs + gapMs) + absent * (1 + retries) * (timeoutMs + gapMs);
    std::printf("Check all in the commissioning window: %d motors (%d absent), blinds-sim at "
                "9600 baud\n",
                motors, absent);
    std::printf("  %s\n", qPrintable(summary->text()));
    std::printf("  taken            %8.2f s\n", elapsed / 1000.0);
    std::printf("  wire and waits   %8.2f s  (%d x (%.2f ms frame and reply + %d ms gap) + %d x "
                "%d x (%d ms time-out + %d ms gap))\n",
                floorMs / 1000.0, motors - absent, wireMs, gapMs, absent, 1 + retries, timeoutMs,
                gapMs);
    std::printf("  overhead         %8.1f %%  (%.1f ms a motor)\n",
                100.0 * (elapsed - floorMs) / floorMs, (elapsed - floorMs) / motors);
    std::printf("  starting         %8lld ms  (Check all's own handling: the port opened, the "
                "first frame queued)\n",
                static_cast<long long>(startMs));
    std::printf("  longest stall    %8lld ms of the event loop during the run (ending %.2f s "
                "into it)\n",
                static_cast<long long>(longestStall), stallEndedAt / 1000.0);
    std::printf("  after 1 s        %8lld ms at most\n", static_cast<long long>(longestLater));
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
