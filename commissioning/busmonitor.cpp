/*
 * Turns raw bus bytes into decoded command, reply and stray items and formats each as a log line,
 * and cuts a live byte stream into groups at silences. BusMonitor restarts a single-shot gap timer
 * on every byte and emits a group when the timer fires or when MaxGroupBytes have gathered.
 * BusLines takes such a group, decodes it through decodeGroup and times it from the group before.
 * decodeGroup looks for checksum-valid frames at each offset, and groups of exactly one frame's
 * length are treated specially.
 */
#include "commissioning/busmonitor.h"

#include "cli/textargs.h"
#include "protocol/wireformat.h"

namespace blinds {

namespace {

QString verdict(bool ok, quint8 got, quint8 expected)
{
    if (ok)
        return QStringLiteral("checksum ok");
    return QStringLiteral("checksum %1 BAD, should be %2").arg(hexByte(got), hexByte(expected));
}

BusItem commandItem(const CommandFrame &frame)
{
    const Command c = commandOf(frame);
    BusItem item{BusItem::Kind::Command, toByteArray(frame), checksumMatches(frame), {}, {}};
    item.text = QStringLiteral("command %1, %2")
                    .arg(describeCommand(c),
                         verdict(item.checksumOk, frame[CommandField::Checksum], checksum(frame)));
    item.json = {{QStringLiteral("kind"), QStringLiteral("command")},
                 {QStringLiteral("command"), commandName(c.code)},
                 {QStringLiteral("address"), addressToText(c.address)},
                 {QStringLiteral("channel"), c.channel},
                 {QStringLiteral("count"), c.sendCount},
                 {QStringLiteral("checksumOk"), item.checksumOk}};
    return item;
}

BusItem replyItem(const ReplyFrame &frame)
{
    const Reply r = replyOf(frame);
    BusItem item{BusItem::Kind::Reply, toByteArray(frame), checksumMatches(frame), {}, {}};
    item.text = QStringLiteral("reply of %1, fourth byte %2 (%3), data %4, %5")
                    .arg(addressToText(r.address), hexByte(r.fourthByte), commandName(r.fourthByte))
                    .arg(r.data)
                    .arg(verdict(item.checksumOk, frame[ReplyField::Checksum], checksum(frame)));
    item.json = {{QStringLiteral("kind"), QStringLiteral("reply")},
                 {QStringLiteral("address"), addressToText(r.address)},
                 {QStringLiteral("fourthByte"), r.fourthByte},
                 {QStringLiteral("data"), r.data},
                 {QStringLiteral("checksumOk"), item.checksumOk}};
    return item;
}

// A frame counts as good only when one can be read at offset i and its checksum matches.
std::optional<CommandFrame> goodCommandAt(const QByteArray &group, qsizetype i)
{
    const auto frame = commandFrameAt(group, i);
    return frame && checksumMatches(*frame) ? frame : std::nullopt;
}

std::optional<ReplyFrame> goodReplyAt(const QByteArray &group, qsizetype i)
{
    const auto frame = replyFrameAt(group, i);
    return frame && checksumMatches(*frame) ? frame : std::nullopt;
}

} // namespace

static QList<BusItem> splitGroup(const QByteArray &group)
{
    QList<BusItem> items;
    // A group that is exactly one good frame is returned as it stands, without scanning.
    if (const auto command = goodCommandAt(group, 0); command && group.size() == CommandFrameSize)
        return {commandItem(*command)};
    if (const auto reply = goodReplyAt(group, 0); reply && group.size() == ReplyFrameSize)
        return {replyItem(*reply)};
    bool anyGood = false;
    QByteArray stray;
    auto flushStray = [&] {
        if (stray.isEmpty())
            return;
        BusItem item{BusItem::Kind::Stray, stray, false, {}, {}};
        item.text = QStringLiteral("%1 stray byte%2")
                        .arg(stray.size())
                        .arg(stray.size() == 1 ? QString() : QStringLiteral("s"));
        item.json = {{QStringLiteral("kind"), QStringLiteral("stray")}};
        items << item;
        stray.clear();
    };
    qsizetype i = 0;
    // At each offset a good command is tried first, then a good reply; a match skips that frame's
    // length, anything else becomes one stray byte. Runs of stray bytes merge into one item, so
    // two junk bytes before a good command give "2 stray bytes" and then the command.
    while (i < group.size()) {
        if (const auto command = goodCommandAt(group, i)) {
            flushStray();
            items << commandItem(*command);
            i += CommandFrameSize;
            anyGood = true;
        } else if (const auto reply = goodReplyAt(group, i)) {
            flushStray();
            items << replyItem(*reply);
            i += ReplyFrameSize;
            anyGood = true;
        } else {
            stray.append(group.at(i++));
        }
    }
    flushStray();
    // Nothing good inside: a group of a frame's length is that frame, spoilt.
    if (!anyGood && group.size() == CommandFrameSize)
        return {commandItem(*commandFrameAt(group))};
    if (!anyGood && group.size() == ReplyFrameSize)
        return {replyItem(*replyFrameAt(group))};
    return items;
}

QList<BusItem> decodeGroup(const QByteArray &group)
{
    QList<BusItem> items = splitGroup(group);
    for (BusItem &item : items)
        item.json.insert(QStringLiteral("bytes"), hexDump(item.bytes));
    return items;
}

QString busLine(const QDateTime &when, qint64 sinceMs, const BusItem &item)
{
    // No earlier group leaves the delta blank; padding it to eight columns keeps the bytes
    // aligned.
    const QString delta = sinceMs < 0 ? QString() : QStringLiteral("+%1ms").arg(sinceMs);
    // Stray bytes can come by the thousand; a frame is never cut short.
    const QString bytes =
        item.kind == BusItem::Kind::Stray ? hexExcerpt(item.bytes) : hexDump(item.bytes);
    return QStringLiteral("%1 %2 %3  %4")
        .arg(timeOfDay(when), delta.leftJustified(8), bytes, item.text);
}

QStringList BusLines::lines(const QDateTime &when, const QByteArray &bytes)
{
    // The first call has no earlier group and passes -1; each call's time becomes the next call's
    // reference.
    const qint64 since = m_previous.isValid() ? m_previous.msecsTo(when) : -1;
    m_previous = when;
    QStringList lines;
    for (const BusItem &item : decodeGroup(bytes))
        lines << busLine(when, since, item);
    return lines;
}

BusMonitor::BusMonitor(int gapMs, QObject *parent) : QObject(parent)
{
    m_gap.setSingleShot(true);
    m_gap.setInterval(gapMs);
    connect(&m_gap, &QTimer::timeout, this, &BusMonitor::flush);
}

void BusMonitor::onByte(int value)
{
    // The first byte of a group stamps its time; restart() returns the milliseconds since the
    // previous group's first byte and restarts the count, and the first group ever gets -1.
    if (m_bytes.isEmpty()) {
        m_firstByte = QDateTime::currentDateTime();
        m_since = m_sincePrevious.isValid() ? m_sincePrevious.restart() : -1;
        if (!m_sincePrevious.isValid())
            m_sincePrevious.start();
    }
    m_bytes.append(char(quint8(value)));
    // Each byte restarts the timer, so a group ends only after gapMs of silence, or at once when
    // it reaches MaxGroupBytes.
    if (m_bytes.size() >= MaxGroupBytes)
        flush();
    else
        m_gap.start();
}

void BusMonitor::flush()
{
    m_gap.stop();
    if (m_bytes.isEmpty())
        return;
    const QByteArray bytes = m_bytes;
    m_bytes.clear();
    emit group(m_firstByte, m_since, bytes);
}

} // namespace blinds
