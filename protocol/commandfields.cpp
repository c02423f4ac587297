/*
 * Turns the panel's field texts into a command frame. Numbers are parsed from text and reduced to
 * a byte, and an address text shorter than six GBK bytes is padded with leading '0' bytes before
 * it is read as an address.
 */
#include "protocol/commandfields.h"

#include "protocol/conversions.h"

namespace blinds {

namespace {

constexpr qsizetype AddressBytes = 6;

} // namespace

qint32 channelFromText(const QString &text)
{
    // Taken through toByte, huge and non-finite values stay defined, where a
    // cast to 32 bits would not be; the low byte is all that travels anyway.
    return static_cast<qint32>(static_cast<qint8>(toByte(textToNumber(text))));
}

quint8 sendCountFromText(const QString &text)
{
    return toByte(textToNumber(text));
}

QStringList addressFillSteps(const QString &text)
{
    QStringList steps;
    QByteArray gbk = toGbk(text);
    // Each pass records the text after one more zero, so a five-byte text gives one step and an
    // empty text six.
    while (gbk.size() < AddressBytes) {
        gbk.prepend('0');
        steps << fromGbk(gbk);
    }
    return steps;
}

DeviceAddress addressFromFieldText(const QString &text)
{
    QByteArray gbk = toGbk(text);
    if (gbk.size() < AddressBytes)
        gbk.prepend(QByteArray(AddressBytes - gbk.size(), '0'));
    return addressFromText(gbk);
}

CommandFrame buildCommandFrame(CommandCode code, qint32 channel, bool broadcast,
                               const QString &addressText, const QString &sendCountText)
{
    // A broadcast ignores the address text entirely.
    const DeviceAddress address = broadcast ? 0 : addressFromFieldText(addressText);
    // Masking restores the byte a negative channel came from: -56 gives 0xC8.
    return makeCommandFrame(address, code, quint8(channel & 0xFF),
                            sendCountFromText(sendCountText));
}

CommandFrame commandFrameFor(CommandCode code, const CommandTexts &texts)
{
    return buildCommandFrame(code, channelFromText(texts.channel), isBroadcast(code), texts.address,
                             texts.sendCount);
}

} // namespace blinds
