// The reply receiver fed an arbitrary stream of events: received bytes,
// silence and flash ticks, commands and edits of the fields, some of them
// queued so that they run nested inside the handling of a reply, where the
// window lets pending events run.
//
// Checked after every event: the receive position is within 1..6 and where
// a plain count of the events puts it. Checked whenever the receiver reports
// six bytes: they are exactly the six bytes just received, reported as
// accepted when they pass their checksum and as rejected when they do not.

#include "bench/fuzz/fuzzsupport.h"

#include "protocol/replyreceiver.h"

#include <QObject>

#include <fuzzer/FuzzedDataProvider.h>

#include <deque>

using namespace blinds;

namespace {

enum class Field
{
    Channel,
    SendCount,
    Address
};

struct Event
{
    enum Kind
    {
        Byte,
        SilenceTick,
        FlashTick,
        Command,
        Edit
    } kind;
    quint8 value = 0;
    Field field = Field::Channel;
    QString text = {};
};

// The receiver with the window's part played on plain texts: a reply is
// written into the fields, then queued events run, twice; a flash tick runs
// them once more; a command restarts the count and sends the frame of the
// fields' texts.
class Harness
{
public:
    ReplyReceiver receiver;
    fuzz::RecordingPort port;
    CommandTexts texts;
    std::deque<Event> queued;

    Harness()
    {
        QObject::connect(&receiver, &ReplyReceiver::replyAccepted,
                         [this](const ReplyFrame &frame) { onReport(frame, true); });
        QObject::connect(&receiver, &ReplyReceiver::replyRejected,
                         [this](const ReplyFrame &frame) { onReport(frame, false); });
    }

    void dispatch(const Event &event)
    {
        switch (event.kind) {
        case Event::Byte:
            deliver(event.value);
            break;
        case Event::SilenceTick:
            if (++m_silenceTicks >= ReplyReceiver::SilenceTicksToReset)
                m_position = 1;
            receiver.onSilenceTick();
            break;
        case Event::FlashTick:
            processPendingEvents();
            break;
        case Event::Command: {
            const CommandCode code = fuzz::commandFrom(event.value);
            m_position = 1;
            port.bytes.clear();
            receiver.resetPosition();
            sendBytes(port, commandFrameFor(code, texts));
            fuzz::checkFrame(port.bytes, code);
            break;
        }
        case Event::Edit:
            (event.field == Field::Channel     ? texts.channel
             : event.field == Field::SendCount ? texts.sendCount
                                               : texts.address) = event.text;
            break;
        }
        FUZZ_CHECK(receiver.position() >= 1 && receiver.position() <= 6);
        FUZZ_CHECK(receiver.position() == m_position);
    }

    void processPendingEvents()
    {
        while (!queued.empty()) {
            const Event event = queued.front();
            queued.pop_front();
            dispatch(event);
        }
    }

private:
    void onReport(const ReplyFrame &frame, bool accepted)
    {
        // Only the six bytes just taken in are ever reported, and reported
        // for what their checksum says.
        FUZZ_CHECK(m_history.size() >= ReplyFrameSize);
        FUZZ_CHECK(toByteArray(frame) == m_history.right(ReplyFrameSize));
        FUZZ_CHECK(checksumMatches(frame) == accepted);
        if (!accepted) {
            ++m_rejected;
            return;
        }
        ++m_shown;
        const Reply reply = replyOf(frame);
        texts.sendCount = QString::number(reply.data);
        texts.address = addressToText(reply.address);
        processPendingEvents();
        processPendingEvents();
    }

    void deliver(quint8 value)
    {
        m_history.append(char(value));
        m_silenceTicks = 0;
        const bool complete = ++m_position > ReplyFrameSize;
        bool valid = false;
        if (complete) {
            m_position = 1;
            valid = checksumMatches(*replyFrameAt(m_history, m_history.size() - ReplyFrameSize));
        }
        const int shownBefore = m_shown;
        const int rejectedBefore = m_rejected;
        receiver.receiveByte(value);
        if (complete) {
            // Whatever ran nested inside it, the handler of a sixth byte ends
            // at position 1.
            m_position = 1;
            if (valid)
                FUZZ_CHECK(m_shown > shownBefore);
            else
                FUZZ_CHECK(m_shown == shownBefore && m_rejected > rejectedBefore);
        }
    }

    QByteArray m_history;
    int m_position = 1;
    quint8 m_silenceTicks = 0;
    int m_shown = 0;
    int m_rejected = 0;
};

Event makeEvent(FuzzedDataProvider &data)
{
    const int kind = data.ConsumeIntegralInRange(0, 15);
    if (kind < 10)
        return {Event::Byte, data.ConsumeIntegral<quint8>()};
    switch (kind) {
    case 10:
        return {Event::SilenceTick};
    case 11:
        return {Event::FlashTick};
    case 12:
        return {Event::Command, data.ConsumeIntegral<quint8>()};
    default: {
        static constexpr Field fields[] = {Field::Channel, Field::SendCount, Field::Address};
        const Field field = fields[data.ConsumeIntegralInRange(0, 2)];
        return {Event::Edit, 0, field,
                fromGbk(QByteArray::fromStdString(data.ConsumeRandomLengthString(12)))};
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzedDataProvider data(bytes, size);
    Harness harness;
    while (data.remaining_bytes() > 0) {
        const int step = data.ConsumeIntegralInRange(0, 7);
        if (step == 0) {
            // A few events wait in the queue; the next time the receiver lets
            // pending events run, they run inside it.
            for (int n = data.ConsumeIntegralInRange(1, 8); n > 0 && data.remaining_bytes(); --n)
                harness.queued.push_back(makeEvent(data));
        } else if (step == 1) {
            // A whole reply, valid or one off, to reach the display often.
            const auto address = data.ConsumeIntegral<quint32>() & 0xFFFFFF;
            const auto fourthByte = data.ConsumeIntegral<quint8>();
            const auto value = data.ConsumeIntegral<quint8>();
            ReplyFrame frame = makeReplyFrame(address, fourthByte, value);
            frame[ReplyField::Checksum] += data.ConsumeBool() ? 0 : 1;
            for (quint8 b : frame)
                harness.dispatch({Event::Byte, b});
        } else {
            harness.dispatch(makeEvent(data));
        }
    }
    harness.processPendingEvents();
    return 0;
}
