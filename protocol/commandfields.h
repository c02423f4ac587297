#pragma once

#include "protocol/wireformat.h"

#include <QString>
#include <QStringList>

// What the panel's three input fields give a command: the channel from
// 通道号, the send count from 发送次数 and the address from 目标地址, each
// read from its text the way the panel reads it. blindsctl takes the same
// texts from its command line, so what it sends is byte for byte what the
// panel sends.
namespace blinds {

struct CommandTexts
{
    QString channel = QStringLiteral("1");
    QString sendCount = QStringLiteral("1");
    QString address = QStringLiteral("010203"); // up to six hexadecimal digits
};

// The channel of a text: its number truncated toward zero. Only its low byte
// travels.
qint32 channelFromText(const QString &text);
// The send count of a text: the low byte of its number.
quint8 sendCountFromText(const QString &text);

// The texts an address field shows while a short address is filled up with
// leading zeros, one at a time: "7" gives 07, 007, 0007, 00007 and 000007.
// None for a text of six bytes or more (GBK bytes: a Chinese character counts
// two).
QStringList addressFillSteps(const QString &text);
// The address of a field's text, filled up first if it is short.
DeviceAddress addressFromFieldText(const QString &text);

// The frame of a command: the address from the address text, or 00 00 00 for
// a broadcast; the channel's low byte; the send count from its text.
CommandFrame buildCommandFrame(CommandCode code, qint32 channel, bool broadcast,
                               const QString &addressText, const QString &sendCountText);
// The frame a command given with these field texts sends.
CommandFrame commandFrameFor(CommandCode code, const CommandTexts &texts);

} // namespace blinds
