#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

class QSocketNotifier;
struct mosquitto;
struct mosquitto_message;

namespace blinds {

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT]; an IPv6 address goes in
// brackets. The port defaults to 1883, or 8883 with TLS.
struct BrokerAddress
{
    QString host;
    int port = 1883;
    bool tls = false;

    QString toString() const;
};
std::optional<BrokerAddress> parseBrokerAddress(const QString &text, QString *error = nullptr);

// A connection to an MQTT broker that keeps itself up: a lost or refused
// connection is tried again after a pause that doubles up to a limit, until
// stop().
//
// The client lives on the thread of its event loop, like everything else of
// the bridge: its socket is watched by socket notifiers and a timer keeps
// the connection alive. The library's callbacks run inside our own calls to
// it; they only note what happened, and the signals follow once the library
// has returned.
class MqttClient : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        BrokerAddress broker;
        QString clientId;
        QString username; // none when empty
        QString password;
        QString caFile; // with TLS: the authority to trust; the system's when empty
        // What the broker publishes (retained) when the connection breaks
        // without a goodbye; none when the topic is empty.
        QString willTopic;
        QByteArray willPayload;
        int keepAliveSeconds = 30;
        int firstRetryMs = 500;
        int maxRetryMs = 15000;
        // A broker that has not accepted the connection by then counts as
        // unreachable, and the next attempt follows.
        int connectTimeoutMs = 10000;
    };

    explicit MqttClient(const Settings &settings, QObject *parent = nullptr);
    ~MqttClient() override;

    // Starts connecting; connected() follows once the broker has accepted.
    // False, with the reason, when the settings cannot work at all (a CA
    // file the library refuses, say).
    bool start(QString *error = nullptr);
    bool isConnected() const { return m_state == State::Connected; }

    // Only while connected: whoever publishes state publishes it all again
    // on connected(). The message id, or -1 when not sent.
    int publish(const QString &topic, const QByteArray &payload, bool retain, int qos = 1);
    bool subscribe(const QString &pattern);

    // Says goodbye to the broker (so that it does not publish the will) and
    // stays disconnected. Messages published before are written out first.
    void stop();

signals:
    void connected();
    void disconnected(const QString &reason);
    // The broker has acknowledged the message with that id.
    void published(int messageId);
    void messageReceived(const QString &topic, const QByteArray &payload, bool retained);

private:
    enum class State
    {
        Idle,
        Connecting,
        Connected,
        WaitingToRetry,
        Stopped
    };

    static void onConnectCallback(mosquitto *, void *self, int code);
    static void onDisconnectCallback(mosquitto *, void *self, int code);
    static void onPublishCallback(mosquitto *, void *self, int messageId);
    static void onMessageCallback(mosquitto *, void *self, const mosquitto_message *message);

    // What a callback noted, in the order the library reported it.
    struct Event
    {
        enum class Kind
        {
            Connack,
            Disconnect,
            Published,
            Message
        };
        Kind kind;
        int code = 0; // CONNACK or disconnect code, message id
        QString topic;
        QByteArray payload;
        bool retained = false;
    };

    void attempt();
    void handleEvent(const Event &event);
    void handleConnack(int code);
    bool socketHungUp(QString *reason) const;
    // refused: the broker answered and would not have us.
    void connectionLost(const QString &reason, bool refused = false);
    void scheduleRetry();
    void afterLoopCall(int rc);
    void watchSocket();
    void unwatchSocket();
    void onReadable();
    void onWritable();
    void onHousekeeping();

    Settings m_settings;
    mosquitto *m_mosq = nullptr;
    State m_state = State::Idle;
    bool m_hostGiven = false;
    QList<Event> m_events;
    int m_retryMs = 0;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping; // keep-alive and connect time-out
    QTimer m_retry;
    QElapsedTimer m_attemptClock;
    QString m_lastFailure; // logged once until it changes
};

} // namespace blinds
