// Frame building from arbitrary field texts: every command puts exactly seven
// bytes on the wire with a matching checksum, the channel and send count are
// the low bytes of the numbers the fields read as, and the address is that of
// the address field after it has been filled up to six characters (or 0 for
// the broadcast, which leaves the field alone). The window's way (fill the
// field, then build from its text) and blindsctl's (build from the texts
// given) make the same frame.

#include "bench/fuzz/fuzzsupport.h"

#include <fuzzer/FuzzedDataProvider.h>

using namespace blinds;

namespace {

// A field's text as the operator might leave it: GBK-decoded bytes, raw
// UTF-16 (lone surrogates included) or Latin-1.
QString fieldText(FuzzedDataProvider &data)
{
    const int form = data.ConsumeIntegralInRange(0, 2);
    const std::string bytes = data.ConsumeRandomLengthString(24);
    switch (form) {
    case 0:
        return fromGbk(QByteArray::fromStdString(bytes));
    case 1:
        return QString(reinterpret_cast<const QChar *>(bytes.data()), qsizetype(bytes.size() / 2));
    default:
        return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    fuzz::RecordingPort port;

    while (data.remaining_bytes() > 0) {
        CommandTexts texts;
        texts.channel = fieldText(data);
        texts.sendCount = fieldText(data);
        texts.address = fieldText(data);
        const CommandCode code = fuzz::commandFrom(data.ConsumeIntegral<quint8>());
        const QString addressBefore = texts.address;

        // The window: a short address is filled up in its field first.
        QString addressAfter = addressBefore;
        if (!isBroadcast(code)) {
            for (const QString &step : addressFillSteps(addressBefore)) {
                // One zero more each time.
                FUZZ_CHECK(toGbk(step) == '0' + toGbk(addressAfter));
                addressAfter = step;
            }
        }
        const CommandFrame frame = buildCommandFrame(
            code, channelFromText(texts.channel), isBroadcast(code), addressAfter, texts.sendCount);
        FUZZ_CHECK(frame == commandFrameFor(code, texts));

        port.bytes.clear();
        FUZZ_CHECK(sendBytes(port, frame) == CommandFrameSize);
        fuzz::checkFrame(port.bytes, code);
        FUZZ_CHECK(toByteArray(frame) == port.bytes);

        const Command fields = commandOf(frame);
        FUZZ_CHECK(fields.channel == toByte(textToNumber(texts.channel)));
        FUZZ_CHECK(fields.sendCount == toByte(textToNumber(texts.sendCount)));

        if (isBroadcast(code)) {
            FUZZ_CHECK(fields.address == 0);
            FUZZ_CHECK(addressAfter == addressBefore);
        } else {
            const QByteArray gbk = toGbk(addressAfter);
            FUZZ_CHECK(gbk.size() >= 6);
            FUZZ_CHECK(fields.address == addressFromText(gbk));
            // Only leading zeros are ever added, and only up to six bytes.
            const QByteArray gbkBefore = toGbk(addressBefore);
            if (gbkBefore.size() >= 6) {
                FUZZ_CHECK(addressAfter == addressBefore);
            } else {
                FUZZ_CHECK(gbk == QByteArray(6 - gbkBefore.size(), '0') + gbkBefore);
            }
        }
    }
    return 0;
}
