/*
 * Builds and takes apart command and reply frames, looks commands up in the Commands table, and
 * turns addresses and bytes to and from text. Frames are fixed-size byte arrays whose fields are
 * set or read by position through shared address helpers, and each frame's last byte is the sum of
 * the bytes before it.
 */
#include "protocol/wireformat.h"

#include "protocol/conversions.h"

#include <algorithm>

namespace blinds {

namespace {

// Both frames open with the address, least significant byte first.
static_assert(int(CommandField::AddressLow) == int(ReplyField::AddressLow) &&
              int(CommandField::AddressMid) == int(ReplyField::AddressMid) &&
              int(CommandField::AddressHigh) == int(ReplyField::AddressHigh));

// Writes the low 24 bits only, so 0x010203 goes on the wire as 03 02 01. The command field indices
// serve reply frames too, as the assertion above holds.
template <typename Frame> void putAddress(Frame &frame, DeviceAddress address)
{
    frame[CommandField::AddressLow] = quint8(address);
    frame[CommandField::AddressMid] = quint8(address >> 8);
    frame[CommandField::AddressHigh] = quint8(address >> 16);
}

// The inverse of putAddress: the three bytes put back together, so the result never exceeds
// 0xFFFFFF.
template <typename Frame> DeviceAddress addressOf(const Frame &frame)
{
    return DeviceAddress(frame[CommandField::AddressLow]) |
           DeviceAddress(frame[CommandField::AddressMid]) << 8 |
           DeviceAddress(frame[CommandField::AddressHigh]) << 16;
}

// The sum of every byte but the last, which carries it.
template <typename Frame> quint8 sumBeforeLast(const Frame &frame)
{
    // An open command to 010203 on channel 1 with count 1 sums 03+02+01+01+01+01, giving a
    // checksum of 09.
    return byteSum(QByteArrayView(frame).first(qsizetype(frame.size()) - 1));
}

template <typename Frame> std::optional<Frame> frameAt(QByteArrayView bytes, qsizetype offset)
{
    // An offset past the end makes the remaining count negative, so it also gives nothing. With 10
    // bytes and offset 4, a command frame needs 7 bytes and gets none.
    if (offset < 0 || bytes.size() - offset < qsizetype(Frame().size()))
        return std::nullopt;
    Frame frame;
    std::copy_n(bytes.begin() + offset, frame.size(), frame.begin());
    return frame;
}

} // namespace

bool isKnownCommand(quint8 code)
{
    return std::any_of(Commands.begin(), Commands.end(),
                       [code](const CommandInfo &c) { return quint8(c.code) == code; });
}

std::optional<CommandCode> commandFromName(QStringView name)
{
    for (const CommandInfo &command : Commands) {
        // The match is exact and case-sensitive: "Open" finds nothing.
        if (name == QLatin1StringView(command.name))
            return command.code;
    }
    return std::nullopt;
}

QString commandName(quint8 code)
{
    for (const CommandInfo &command : Commands) {
        if (quint8(command.code) == code)
            return QLatin1StringView(command.name);
    }
    // A code outside the table is shown as two lower-case hex digits, so 0xab gives "0xab".
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

quint8 byteSum(QByteArrayView bytes)
{
    // The bytes are summed in a wide type and cut to eight bits at the end: FF plus 02 gives
    // 0x101, returned as 01.
    unsigned sum = 0;
    for (const char byte : bytes)
        sum += quint8(byte);
    return quint8(sum);
}

quint8 checksum(const CommandFrame &frame)
{
    return sumBeforeLast(frame);
}

quint8 checksum(const ReplyFrame &frame)
{
    return sumBeforeLast(frame);
}

bool checksumMatches(const CommandFrame &frame)
{
    return checksum(frame) == frame[CommandField::Checksum];
}

bool checksumMatches(const ReplyFrame &frame)
{
    return checksum(frame) == frame[ReplyField::Checksum];
}

CommandFrame makeCommandFrame(DeviceAddress address, CommandCode code, quint8 channel,
                              quint8 sendCount)
{
    return makeCommandFrame(Command{address, quint8(code), channel, sendCount});
}

CommandFrame makeCommandFrame(const Command &command)
{
    CommandFrame frame{};
    putAddress(frame, command.address);
    frame[CommandField::Command] = command.code;
    frame[CommandField::Channel] = command.channel;
    frame[CommandField::SendCount] = command.sendCount;
    // The checksum is taken only after every other field is set, since it sums them.
    frame[CommandField::Checksum] = checksum(frame);
    return frame;
}

ReplyFrame makeReplyFrame(DeviceAddress address, quint8 fourthByte, quint8 data)
{
    return makeReplyFrame(Reply{address, fourthByte, data});
}

ReplyFrame makeReplyFrame(const Reply &reply)
{
    ReplyFrame frame{};
    putAddress(frame, reply.address);
    frame[ReplyField::FourthByte] = reply.fourthByte;
    frame[ReplyField::Data] = reply.data;
    frame[ReplyField::Checksum] = checksum(frame);
    return frame;
}

Command commandOf(const CommandFrame &frame)
{
    return Command{addressOf(frame), frame[CommandField::Command], frame[CommandField::Channel],
                   frame[CommandField::SendCount]};
}

Reply replyOf(const ReplyFrame &frame)
{
    return Reply{addressOf(frame), frame[ReplyField::FourthByte], frame[ReplyField::Data]};
}

std::optional<Command> decodeCommand(const CommandFrame &frame)
{
    if (!checksumMatches(frame))
        return std::nullopt;
    return commandOf(frame);
}

std::optional<Reply> decodeReply(const ReplyFrame &frame)
{
    if (!checksumMatches(frame))
        return std::nullopt;
    return replyOf(frame);
}

std::optional<CommandFrame> commandFrameAt(QByteArrayView bytes, qsizetype offset)
{
    return frameAt<CommandFrame>(bytes, offset);
}

std::optional<ReplyFrame> replyFrameAt(QByteArrayView bytes, qsizetype offset)
{
    return frameAt<ReplyFrame>(bytes, offset);
}

QByteArray toByteArray(const CommandFrame &frame)
{
    return QByteArrayView(frame).toByteArray();
}

QByteArray toByteArray(const ReplyFrame &frame)
{
    return QByteArrayView(frame).toByteArray();
}

QString addressToText(DeviceAddress address)
{
    // Bits above 24 are masked off before formatting, so 0x1ABCDEF prints as ABCDEF.
    return QStringLiteral("%1").arg(address & 0xFFFFFF, 6, 16, QLatin1Char('0')).toUpper();
}

DeviceAddress addressFromText(const QByteArray &sixOrMore)
{
    // mid past the end gives an empty text, which hexToNumber reads as 0, so "0102" yields
    // 0x010200.
    const DeviceAddress high = hexToNumber(sixOrMore.mid(0, 2));
    const DeviceAddress mid = hexToNumber(sixOrMore.mid(2, 2));
    const DeviceAddress low = hexToNumber(sixOrMore.mid(4, 2));
    return high << 16 | mid << 8 | low;
}

std::optional<DeviceAddress> parseAddress(QStringView text)
{
    const auto isHexDigit = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    };
    // Length and digits are checked here, so toUInt never meets a sign, a prefix or white space.
    if (text.size() != 6 || !std::all_of(text.begin(), text.end(), isHexDigit))
        return std::nullopt;
    return text.toUInt(nullptr, 16);
}

QString describeCommand(const Command &command)
{
    // A broadcast code sent to a nonzero address still shows that address, and an unknown code is
    // never a broadcast.
    const bool toAll = isBroadcast(CommandCode(command.code)) && command.address == 0;
    return QStringLiteral("%1 to %2, channel %3, count %4")
        .arg(commandName(command.code),
             toAll ? QStringLiteral("all") : addressToText(command.address))
        .arg(command.channel)
        .arg(command.sendCount);
}

QString hexByte(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString hexDump(QByteArrayView bytes)
{
    return QString::fromLatin1(bytes.toByteArray().toHex(' ').toUpper());
}

QString hexExcerpt(QByteArrayView bytes, qint64 total, qsizetype maxBytes)
{
    // The default total of -1 leaves the size of bytes as the count.
    const qint64 all = qMax<qint64>(total, bytes.size());
    // The plain dump is used only when all the bytes are present and there are no more than
    // maxBytes of them; 10 bytes out of a total of 20 still get the suffix.
    if (all <= maxBytes && all == bytes.size())
        return hexDump(bytes);
    // With 100 bytes and maxBytes 64, the first 64 are dumped, followed by "… (100 bytes in all)".
    return QStringLiteral("%1 \u2026 (%2 bytes in all)")
        .arg(hexDump(bytes.first(qMin(bytes.size(), maxBytes))))
        .arg(all);
}

} // namespace blinds
