#pragma once

// Shared by the fuzz targets: a port that records what it is given, and a
// check that stops the run with a message libFuzzer keeps beside the
// crashing input.

#include "protocol/bytesink.h"
#include "protocol/commandfields.h"
#include "protocol/conversions.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);     \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace fuzz {

class RecordingPort : public blinds::ByteSink
{
public:
    QByteArray bytes;
    int sendByte(quint8 byte) override
    {
        bytes.append(char(byte));
        return 1;
    }
};

// What every command frame must be: seven bytes whose last is the sum of the
// others, carrying the command code in its fourth.
inline void checkFrame(const QByteArray &sent, blinds::CommandCode code)
{
    FUZZ_CHECK(sent.size() == blinds::CommandFrameSize);
    const auto frame = blinds::commandFrameAt(sent);
    FUZZ_CHECK(blinds::checksumMatches(*frame));
    FUZZ_CHECK(blinds::byteSum(sent.first(blinds::CommandFrameSize - 1)) == quint8(sent.back()));
    FUZZ_CHECK(blinds::commandOf(*frame).code == quint8(code));
}

inline blinds::CommandCode commandFrom(quint8 choice)
{
    using blinds::CommandCode;
    static constexpr CommandCode codes[] = {
        CommandCode::ReadPosition, CommandCode::Open,         CommandCode::Stop,
        CommandCode::Close,        CommandCode::Proportional, CommandCode::AngleOpen,
        CommandCode::AngleClose,   CommandCode::ReadAddress,  CommandCode::Pair};
    return codes[choice % (sizeof codes / sizeof codes[0])];
}

} // namespace fuzz
