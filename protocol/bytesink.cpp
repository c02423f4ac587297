/*
 * Feeds the sink one byte at a time, counting those it accepted.
 */
#include "protocol/bytesink.h"

namespace blinds {

int sendBytes(ByteSink &sink, QByteArrayView bytes)
{
    int taken = 0;
    for (const char byte : bytes)
        taken += sink.sendByte(quint8(byte)) == 1;
    return taken;
}

} // namespace blinds
