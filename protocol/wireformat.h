#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <optional>

// The wire format, apart from any transport: a 7-byte command frame to the
// bus and the 6-byte reply frame of a controller, each closed by an additive
// checksum, with the table of commands. Every byte position of either frame
// is written down here and nowhere else.
namespace blinds {

// A controller's 24-bit address: six hexadecimal digits, most significant
// first, as text; least significant byte first on the wire.
using DeviceAddress = quint32;

enum class CommandCode : quint8
{
    ReadPosition = 0x00,
    Open = 0x01,
    Stop = 0x02,
    Close = 0x03,
    Proportional = 0x04,
    AngleOpen = 0x04, // the controllers know no 0x05: both buttons send 0x04
    AngleClose = 0x06,
    ReadAddress = 0x20,
    Pair = 0x80,
};

struct CommandInfo
{
    CommandCode code;
    const char *name; // as blindsctl takes it and the logs show it
    bool broadcast;   // goes to address 00 00 00, and every controller answers
    // Sending it again leaves the motor as sending it once does, so a
    // command whose reply went missing may be sent again: the reads, and
    // stop, open and close, which drive to a state. The angle commands step
    // the vanes each time they are heard, and pair changes what the
    // controller has learnt.
    bool repeatable;
};

// Every command by name. "angle-open" stands before "proportional", so the
// code they share reads as angle-open.
inline constexpr std::array<CommandInfo, 9> Commands = {{
    {CommandCode::Open, "open", false, true},
    {CommandCode::Stop, "stop", false, true},
    {CommandCode::Close, "close", false, true},
    {CommandCode::AngleOpen, "angle-open", false, false},
    {CommandCode::AngleClose, "angle-close", false, false},
    {CommandCode::Proportional, "proportional", false, false},
    {CommandCode::ReadPosition, "read-position", false, true},
    {CommandCode::ReadAddress, "read-address", true, true},
    {CommandCode::Pair, "pair", false, false},
}};

constexpr bool isBroadcast(CommandCode code)
{
    for (const CommandInfo &command : Commands) {
        if (command.code == code)
            return command.broadcast;
    }
    return false;
}

constexpr bool isRepeatable(CommandCode code)
{
    for (const CommandInfo &command : Commands) {
        if (command.code == code)
            return command.repeatable;
    }
    return false;
}

// Whether a controller knows the code: one of the table's.
bool isKnownCommand(quint8 code);
std::optional<CommandCode> commandFromName(QStringView name);
// The table's name of a code, or "0x05" for a code it does not hold.
QString commandName(quint8 code);

// The fields of a command frame by their position, in wire order.
namespace CommandField {
enum : int
{
    AddressLow,
    AddressMid,
    AddressHigh,
    Command,
    Channel,
    SendCount,
    Checksum
};
}
// The fields of a reply frame by their position, in wire order.
namespace ReplyField {
enum : int
{
    AddressLow,
    AddressMid,
    AddressHigh,
    FourthByte,
    Data,
    Checksum
};
}

constexpr int CommandFrameSize = CommandField::Checksum + 1;
constexpr int ReplyFrameSize = ReplyField::Checksum + 1;

// A frame as it travels, first byte first.
using CommandFrame = std::array<quint8, CommandFrameSize>;
using ReplyFrame = std::array<quint8, ReplyFrameSize>;

// A command frame's fields. The code is a byte, since a frame on the bus may
// carry one that no controller knows.
struct Command
{
    DeviceAddress address = 0;
    quint8 code = 0;
    quint8 channel = 0;
    quint8 sendCount = 0;

    friend bool operator==(const Command &, const Command &) = default;
};

// A reply frame's fields.
struct Reply
{
    DeviceAddress address = 0;
    quint8 fourthByte = 0; // counted in the checksum, otherwise not used
    quint8 data = 0;       // what the controller reports

    friend bool operator==(const Reply &, const Reply &) = default;
};

// The additive checksum of any bytes: their sum modulo 256.
quint8 byteSum(QByteArrayView bytes);
// What a frame's last byte must be: the sum of the bytes before it.
quint8 checksum(const CommandFrame &frame);
quint8 checksum(const ReplyFrame &frame);
bool checksumMatches(const CommandFrame &frame);
bool checksumMatches(const ReplyFrame &frame);

// Frames with their checksum; only the low 24 bits of the address travel.
CommandFrame makeCommandFrame(DeviceAddress address, CommandCode code, quint8 channel,
                              quint8 sendCount);
CommandFrame makeCommandFrame(const Command &command);
ReplyFrame makeReplyFrame(DeviceAddress address, quint8 fourthByte, quint8 data);
ReplyFrame makeReplyFrame(const Reply &reply);

// The fields as they stand, whatever the checksum says.
Command commandOf(const CommandFrame &frame);
Reply replyOf(const ReplyFrame &frame);
// The fields of a frame whose checksum matches; nothing otherwise.
std::optional<Command> decodeCommand(const CommandFrame &frame);
std::optional<Reply> decodeReply(const ReplyFrame &frame);

// The frame that starts at offset; nothing when too few bytes follow.
std::optional<CommandFrame> commandFrameAt(QByteArrayView bytes, qsizetype offset = 0);
std::optional<ReplyFrame> replyFrameAt(QByteArrayView bytes, qsizetype offset = 0);
QByteArray toByteArray(const CommandFrame &frame);
QByteArray toByteArray(const ReplyFrame &frame);

// Six upper-case hexadecimal digits, most significant first.
QString addressToText(DeviceAddress address);
// The address as the panel reads its field, a GBK text of six bytes or more:
// bytes 1-2 are the high byte, 3-4 the middle, 5-6 the low one; a byte that is
// no hexadecimal digit counts 0, and anything after the sixth is ignored.
DeviceAddress addressFromText(const QByteArray &sixOrMore);
// Exactly six hexadecimal digits, of either case; nothing for anything else.
std::optional<DeviceAddress> parseAddress(QStringView text);

// "open to 010203, channel 1, count 1"; a read-address to 000000 goes "to all".
QString describeCommand(const Command &command);

// Two upper-case hexadecimal digits.
QString hexByte(quint8 value);
// "03 02 01": upper-case pairs, one space between.
QString hexDump(QByteArrayView bytes);
// For messages, whatever a line may have carried: hexDump of at most the
// first maxBytes, then "… (N bytes in all)" when there were more. total is
// how many came, when bytes holds only the first of them.
constexpr qsizetype HexExcerptBytes = 64;
QString hexExcerpt(QByteArrayView bytes, qint64 total = -1, qsizetype maxBytes = HexExcerptBytes);

} // namespace blinds
