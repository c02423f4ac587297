#pragma once

#include "protocol/bytesink.h"
#include "protocol/echofilter.h"
#include "protocol/replyreceiver.h"
#include "protocol/wireformat.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QTimer>

#include <optional>

namespace blinds {

// One command and its reply, for programs that give commands one at a time:
// the bytes go to the sink, then the bytes that come back are counted into
// replies exactly as the panel counts them (a group of six with a bad
// checksum is dropped and counting starts again, so a good reply may still
// follow) until a reply is accepted or the time is up.
//
// One exchange object serves any number of commands in turn. Bytes that come
// while no command waits are not looked at.
class CommandExchange : public QObject
{
    Q_OBJECT
public:
    enum class Result
    {
        Idle,        // nothing sent yet, or cancelled
        Waiting,     // sent; the reply is awaited
        Accepted,    // a reply passed its checksum
        NoReply,     // time up without a reply
        BadChecksum, // time up, and groups of six came that failed their checksum
        SendFailed,  // the sink refused bytes; nothing was awaited
    };
    Q_ENUM(Result)

    // The silence timer's period, as the panel's: three ticks without a byte
    // give up a partial reply.
    static constexpr int SilenceTickMs = 500;

    explicit CommandExchange(ByteSink &sink, QObject *parent = nullptr);

    // Starts counting replies afresh, hands the bytes to the sink one by one
    // and waits up to timeoutMs for the reply. False when the sink refused
    // any of them: then nothing is awaited and finished() is not emitted.
    // Otherwise finished() follows, never from inside this call.
    bool send(QByteArrayView bytes, int timeoutMs);
    bool send(const CommandFrame &frame, int timeoutMs);
    // Every byte from the line; connect the port's byteReceived here.
    void receiveByte(quint8 value);
    // Stops waiting without a result.
    void cancel();
    // When set, only a good reply from this address ends the wait; one from
    // any other address (a controller answering an earlier command late) is
    // kept in otherReplies() and counting goes on. Unset, as in the panel,
    // any good reply does.
    void setExpectedAddress(std::optional<DeviceAddress> address) { m_expected = address; }
    // When set, a good reply whose fourth byte (the controllers put the
    // command's code there) is another code is kept in otherReplies() too,
    // and counting goes on. Unset, as in the panel, the byte is not looked at.
    void setExpectedCommand(std::optional<quint8> code) { m_expectedCommand = code; }
    // When on, the bytes sent coming back first, whole, are the adapter's
    // echo and are not counted (see EchoFilter); echoSkipped() says so. Off,
    // as in the panel, they are counted as reply bytes.
    void setSkipEcho(bool skip) { m_skipEcho = skip; }
    bool echoSkipped() const { return m_echo.echoSkipped(); }

    Result result() const { return m_result; }
    bool isWaiting() const { return m_result == Result::Waiting; }
    // The bytes of the last send that the sink took.
    QByteArray sent() const { return m_sent; }
    // The bytes that came while waiting, the first MaxKeptBytes of them: a
    // line flooded with bytes must not fill the memory.
    static constexpr qsizetype MaxKeptBytes = 64 * 1024;
    QByteArray received() const { return m_received; }
    // How many came while waiting, kept or not.
    qint64 receivedCount() const { return m_receivedCount; }
    // The accepted reply; empty bytes unless the result is Accepted.
    Reply reply() const { return m_reply; }
    QByteArray replyBytes() const { return m_replyBytes; }
    // The groups of six that failed their checksum while waiting, the first
    // MaxKeptGroups of them.
    static constexpr qsizetype MaxKeptGroups = 64;
    QList<QByteArray> rejected() const { return m_rejected; }
    qint64 rejectedCount() const { return m_rejectedCount; }
    // The good replies that were not the one awaited (another address, or
    // another command), the first MaxKeptGroups of them.
    QList<QByteArray> otherReplies() const { return m_others; }

signals:
    void finished(blinds::CommandExchange::Result result);

private:
    void finish(Result result);

    ByteSink &m_sink;
    ReplyReceiver m_receiver;
    QTimer m_timeout;
    QDeadlineTimer m_deadline;
    QTimer m_silence;
    Result m_result = Result::Idle;
    QByteArray m_sent;
    QByteArray m_received;
    qint64 m_receivedCount = 0;
    qint64 m_rejectedCount = 0;
    Reply m_reply;
    QByteArray m_replyBytes;
    QList<QByteArray> m_rejected;
    QList<QByteArray> m_others;
    std::optional<DeviceAddress> m_expected;
    std::optional<quint8> m_expectedCommand;
    bool m_skipEcho = false;
    EchoFilter m_echo;
};

} // namespace blinds
