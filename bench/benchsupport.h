#pragma once

// What the wire benchmarks share: a pseudo-terminal peer linked in as COM1, a
// panel stand-in that behaves like the window where it matters for timing
// (nested event processing, the two period timers), clocks, percentiles and
// the one-line result format that bench/run.sh turns into its table.

#include "tests/support/pseudoterminal.h"

#include "panel/periodtimer.h"
#include "protocol/bytesink.h"
#include "protocol/commandfields.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"
#include "serial/serialport.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <poll.h>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double microsecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Nearest-rank percentile; p in 0..100.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline double median(const std::vector<double> &values)
{
    return percentile(values, 50);
}

// Resident memory of this process in KiB.
inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// A figure with its unit, e.g. "0.067 ms".
inline QByteArray figure(double value, int decimals, const char *unit)
{
    return QByteArray::number(value, 'f', decimals) + ' ' + unit;
}

// One table row for bench/run.sh, tab separated:
// ROW  id  what  median  p99  goal  verdict
inline void printRow(const char *id, const char *what, const QByteArray &median,
                     const QByteArray &p99, const char *goal, bool met)
{
    std::printf("ROW\t%s\t%s\t%s\t%s\t%s\t%s\n", id, what, median.constData(), p99.constData(),
                goal, met ? "met" : "MISSED");
    std::fflush(stdout);
}

// Blocks until the master has something to read (or room to write) or the
// timeout passes; the master is non-blocking.
inline bool waitFor(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs) > 0 && (p.revents & events);
}

// The pseudo-terminal's slave opened as COM1 through a ports/ link, as a
// user would give the panel an adapter.
struct LinkedPort
{
    Pty pty;
    QTemporaryDir dir;
    blinds::SerialPort port;

    LinkedPort()
    {
        QFile::link(pty.slaveName(), dir.filePath(QStringLiteral("COM1")));
        port.setPortsDirectory(dir.path());
        port.setPortNumber(1);
    }
};

// The panel's core on a pseudo-terminal COM1, wired as the window wires it,
// with the window's part done on plain texts: a reply is written into the
// three fields, then queued events run (a nested
// QCoreApplication::processEvents(), as in the window), the flash timer is
// set, the colours, and queued events run again; the silence and flash
// timers are the real period timers.
struct BenchPanel
{
    LinkedPort link;
    blinds::ReplyReceiver receiver;
    blinds::PeriodTimer silence;
    blinds::PeriodTimer flash;
    blinds::CommandTexts texts;
    QString foundAddress;
    QMap<int, quint32> colours;
    // Every field write of a reply: 0 the send count, 1 the address, 2 the
    // found address.
    std::function<void(int field, const QString &)> onFieldText;

    BenchPanel()
    {
        QObject::connect(&link.port, &blinds::SerialPort::byteReceived,
                         [this](int value) { receiver.receiveByte(quint8(value)); });
        QObject::connect(&receiver, &blinds::ReplyReceiver::replyAccepted,
                         [this](const blinds::ReplyFrame &frame) { showReply(frame); });
        QObject::connect(&silence, &blinds::PeriodTimer::tick, &receiver,
                         &blinds::ReplyReceiver::onSilenceTick);
        QObject::connect(&flash, &blinds::PeriodTimer::tick, [this] {
            flash.setPeriod(0);
            setColours(0xFF000000);
            QCoreApplication::processEvents();
        });
        silence.setPeriod(500);
    }

    bool open()
    {
        if (link.pty.isValid() && link.port.start() == 1)
            return true;
        std::fprintf(stderr, "cannot open the pseudo-terminal as COM1\n");
        return false;
    }

    // What a command button does (the address is always six digits here).
    void issueCommand(blinds::CommandCode code)
    {
        receiver.resetPosition();
        blinds::sendBytes(link.port, blinds::commandFrameFor(code, texts));
    }

private:
    void setText(int field, QString &target, const QString &text)
    {
        target = text;
        if (onFieldText)
            onFieldText(field, text);
    }
    void setColours(quint32 bgr)
    {
        for (int field = 0; field < 3; ++field)
            colours[field] = bgr;
    }
    void showReply(const blinds::ReplyFrame &frame)
    {
        const blinds::Reply reply = blinds::replyOf(frame);
        setText(0, texts.sendCount, QString::number(reply.data));
        setText(1, texts.address, blinds::addressToText(reply.address));
        setText(2, foundAddress, texts.address);
        QCoreApplication::processEvents();
        flash.setPeriod(500);
        setColours(0x0000FF00);
        QCoreApplication::processEvents();
    }
};

} // namespace bench
