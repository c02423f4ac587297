#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace blinds {

// Anything a frame can be written to, one byte per call: the serial port, or
// a recorder in a test.
class ByteSink
{
public:
    virtual ~ByteSink() = default;
    // 1 when the byte was written, 0 when it was not.
    virtual int sendByte(quint8 byte) = 0;
};

// Hands the bytes to the sink one per call, in order, and every one of them
// whatever the calls before reported: a frame is never handed over as a
// block, nor cut short. Gives the number of bytes the sink took.
int sendBytes(ByteSink &sink, QByteArrayView bytes);

} // namespace blinds
