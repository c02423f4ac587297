/*
 * Drives a libmosquitto client from the Qt event loop without blocking. Socket notifiers and a
 * one-second timer call mosquitto_loop, and the library's callbacks are queued back to the loop
 * and surface as signals. An attempt sets Connecting and a successful CONNACK sets Connected. Any
 * failure sets WaitingToRetry with a growing, jittered delay, until stop() sets Stopped. A
 * generation counter, raised on each attempt, lets queued callbacks from an earlier socket be
 * dropped.
 */
#include "mqttclient.h"

#include "logtext.h"

#include <QFile>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QUrl>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <poll.h>

namespace blinds {

namespace {

void initLibrary()
{
    // A process-wide once flag, so any number of clients set the library up a single time.
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

QString libraryError(int rc)
{
    // This code means the cause sits in errno, so the system's text is used.
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(errno));
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

QString BrokerAddress::toString() const
{
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]").arg(host) : host;
    return QStringLiteral("%1://%2:%3")
        .arg(tls ? QStringLiteral("mqtts") : QStringLiteral("mqtt"), shownHost)
        .arg(port);
}

std::optional<BrokerAddress> parseBrokerAddress(const QString &text, QString *error)
{
    auto fail = [&](const QString &why) -> std::optional<BrokerAddress> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return fail(QStringLiteral("%1 is no broker address: give mqtt://HOST[:PORT] or "
                                   "mqtts://HOST[:PORT]")
                        .arg(text));
    if (url.host().isEmpty())
        return fail(QStringLiteral("%1 names no host").arg(text));
    if (!url.userInfo().isEmpty())
        return fail(QStringLiteral("%1: give the user with --username and the password with "
                                   "--password-file, not in the address")
                        .arg(text));
    if (!url.path().isEmpty() && url.path() != QLatin1String("/"))
        return fail(QStringLiteral("%1: a broker address has no path").arg(text));
    if (url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("%1: a broker address has no query or fragment").arg(text));
    BrokerAddress address;
    address.tls = scheme == QLatin1String("mqtts");
    address.host = url.host();
    // Without a port the standard one is taken: 1883 for mqtt, 8883 for mqtts.
    address.port = url.port(address.tls ? 8883 : 1883);
    if (address.port < 1 || address.port > 65535)
        return fail(QStringLiteral("%1: the port must be 1 to 65535").arg(text));
    return address;
}

MqttClient::MqttClient(const Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    initLibrary();
    // An empty client id passes null, leaving the library to choose one, which it allows only with
    // a clean session, as requested here; this becomes the userdata the callbacks receive.
    m_mosq = mosquitto_new(m_settings.clientId.isEmpty() ? nullptr
                                                         : m_settings.clientId.toUtf8().constData(),
                           true, this);
    // If the library made no client, m_mosq stays null and start() reports the failure.
    if (m_mosq) {
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Commands are small and wanted at once.
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
        mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
        mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublishCallback);
        mosquitto_message_callback_set(m_mosq, &MqttClient::onMessageCallback);
    }
    // Each second the housekeeping turn checks the connect time-out and runs the library's loop,
    // which also keeps the connection alive.
    m_housekeeping.setInterval(1000);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttClient::onHousekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttClient::attempt);
}

MqttClient::~MqttClient()
{
    unwatchSocket();
    if (m_mosq)
        mosquitto_destroy(m_mosq);
}

bool MqttClient::start(QString *error)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (!m_mosq)
        return fail(QStringLiteral("the MQTT library could not make a client"));
    if (!m_settings.username.isEmpty()) {
        // A null password is passed as null, while an empty but non-null one is sent as an empty
        // password.
        const int rc = mosquitto_username_pw_set(
            m_mosq, m_settings.username.toUtf8().constData(),
            m_settings.password.isNull() ? nullptr : m_settings.password.toUtf8().constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the user name: %1").arg(libraryError(rc)));
    }
    if (!m_settings.willTopic.isEmpty()) {
        const QByteArray topic = m_settings.willTopic.toUtf8();
        // The will is set before connecting so that it travels in the CONNECT packet; it goes with
        // QoS 1 and is retained.
        const int rc =
            mosquitto_will_set(m_mosq, topic.constData(), int(m_settings.willPayload.size()),
                               m_settings.willPayload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the last will: %1").arg(libraryError(rc)));
    }
    if (m_settings.broker.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        // A given CA file is used; otherwise the system's certificate store is trusted.
        if (!m_settings.caFile.isEmpty())
            rc = mosquitto_tls_set(m_mosq, QFile::encodeName(m_settings.caFile).constData(),
                                   nullptr, nullptr, nullptr, nullptr);
        else
            rc = mosquitto_int_option(m_mosq, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(m_settings.caFile.isEmpty()
                            ? QStringLiteral("TLS: %1").arg(libraryError(rc))
                            : QStringLiteral("the CA file %1: %2")
                                  .arg(m_settings.caFile, libraryError(rc)));
    }
    m_retryMs = m_settings.firstRetryMs;
    m_housekeeping.start();
    // Returns true even when this first attempt fails, since such failures are logged and retried.
    attempt();
    return true;
}

void MqttClient::attempt()
{
    // Does nothing once stop() has run.
    if (m_state == State::Stopped)
        return;
    unwatchSocket();
    m_state = State::Connecting;
    m_attemptClock.start();
    const QByteArray host = m_settings.broker.host.toUtf8();
    // Neither call waits for the broker: the socket connects in the
    // background and the CONNECT packet goes out once it is writable. Only
    // a host name is looked up on the spot.
    const bool first = m_socketGeneration == 0;
    // Raised before connecting, so callbacks from this attempt carry the new generation and those
    // still queued from the last one are dropped.
    ++m_socketGeneration;
    // Only the first attempt passes host, port and keep-alive; later ones reuse what the library
    // stored.
    const int rc = first ? mosquitto_connect_async(m_mosq, host.constData(), m_settings.broker.port,
                                                   m_settings.keepAliveSeconds)
                         : mosquitto_reconnect_async(m_mosq);
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionLost(libraryError(rc));
        return;
    }
    watchSocket();
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    // With no socket, no notifier is made; the next housekeeping turn sees the missing socket and
    // counts the connection as lost.
    if (fd < 0)
        return;
    m_socket = fd;
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::onWritable);
    // Writing is watched only while the library has output queued, since a connected socket is
    // nearly always writable.
    m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

void MqttClient::unwatchSocket()
{
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_socket = -1;
}

// Every turn of the library goes through mosquitto_loop() without waiting:
// it does what the socket is ready for, finishes a TLS handshake, and keeps
// the connection alive, in whichever way the library's version needs.
void MqttClient::onReadable()
{
    afterLoopCall(mosquitto_loop(m_mosq, 0, 1));
}

void MqttClient::onWritable()
{
    afterLoopCall(mosquitto_loop(m_mosq, 0, 1));
}

void MqttClient::onHousekeeping()
{
    // With connectTimeoutMs 10000 the message reads "no answer within 10 s".
    if (m_state == State::Connecting && m_attemptClock.hasExpired(m_settings.connectTimeoutMs)) {
        connectionLost(
            QStringLiteral("no answer within %1 s").arg(m_settings.connectTimeoutMs / 1000.0));
        return;
    }
    if (m_state == State::Connecting || m_state == State::Connected)
        afterLoopCall(mosquitto_loop(m_mosq, 0, 1));
}

void MqttClient::afterLoopCall(int rc)
{
    // Results arriving after the state has left Connecting or Connected are ignored.
    if (m_state != State::Connecting && m_state != State::Connected)
        return;
    // Success with no socket left means the library closed it.
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        connectionLost(rc == MOSQ_ERR_SUCCESS ? QStringLiteral("the connection was closed")
                                              : libraryError(rc));
        return;
    }
    // The library may have opened a new socket; the notifiers follow the new descriptor.
    if (mosquitto_socket(m_mosq) != m_socket) {
        unwatchSocket();
        watchSocket();
    } else if (m_writeNotifier) {
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
    }
}

void MqttClient::connectionLost(const QString &reason)
{
    const bool wasConnected = m_state == State::Connected;
    unwatchSocket();
    if (m_state == State::Stopped)
        return;
    m_state = State::WaitingToRetry;
    // Clearing the last failure after a real connection makes sure this loss is logged, even if
    // its text matches an earlier one.
    if (wasConnected) {
        emit disconnected(reason);
        m_lastFailure.clear();
    }
    // Repeated identical failures, such as a broker that stays down, are logged once until the
    // text changes or a connection succeeds; the delay shown is the one about to be used.
    if (reason != m_lastFailure) {
        emit logLine(QStringLiteral("broker %1: %2%3 %4")
                         .arg(m_settings.broker.toString(),
                              wasConnected ? QStringLiteral("connection lost. ") : QString(),
                              asSentence(reason), retryText(m_retryMs, m_settings.maxRetryMs)));
        m_lastFailure = reason;
    }
    scheduleRetry();
}

void MqttClient::scheduleRetry()
{
    // A little jitter, so that the bridges of a site do not all come back to
    // a restarted broker in the same instant.
    const int jitter = int(QRandomGenerator::global()->bounded(m_retryMs / 5 + 1));
    m_retry.start(m_retryMs + jitter);
    m_retryMs = qMin(m_retryMs * 2, m_settings.maxRetryMs);
}

void MqttClient::handleConnack(int code)
{
    // A CONNACK arriving after a time-out or stop is ignored.
    if (m_state != State::Connecting)
        return;
    if (code != 0) {
        // The broker answered but refused: wrong credentials, or no leave to
        // connect. Worth trying again later, a configuration may be fixed
        // without restarting us, but not hammering.
        connectionLost(
            QStringLiteral("refused: %1").arg(QString::fromUtf8(mosquitto_connack_string(code))));
        return;
    }
    m_state = State::Connected;
    // Backoff starts over after every successful connection.
    m_retryMs = m_settings.firstRetryMs;
    m_lastFailure.clear();
    emit logLine(QStringLiteral("broker %1: connected").arg(m_settings.broker.toString()));
    emit connected();
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain)
{
    // Returns -1 when not connected or when queuing fails, else the message id that published()
    // will later carry; messages go with QoS 1.
    if (m_state != State::Connected)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), 1, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        emit logLine(QStringLiteral("broker %1: could not publish %2: %3")
                         .arg(m_settings.broker.toString(), topic, libraryError(rc)));
        return -1;
    }
    // Lets the queued packet go out on the next writable signal rather than waiting for the next
    // housekeeping turn.
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
    return mid;
}

bool MqttClient::subscribe(const QString &pattern)
{
    if (m_state != State::Connected)
        return false;
    const int rc = mosquitto_subscribe(m_mosq, nullptr, pattern.toUtf8().constData(), 1);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
    // True only means the request was queued, not that the broker granted it.
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::stop()
{
    const bool wasConnected = m_state == State::Connected;
    // Set first, so that connectionLost and queued callbacks do nothing from here on.
    m_state = State::Stopped;
    m_retry.stop();
    m_housekeeping.stop();
    if (wasConnected && mosquitto_disconnect(m_mosq) == MOSQ_ERR_SUCCESS) {
        // Whatever is still queued, the goodbye last, goes out before we
        // leave; a broker that takes nothing for a second is not waited for.
        const int fd = mosquitto_socket(m_mosq);
        // At most 100 waits of 10 ms, about a second, while the library still has output.
        for (int i = 0; i < 100 && fd >= 0 && mosquitto_want_write(m_mosq); ++i) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0 && mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    unwatchSocket();
}

// The library calls these from inside our own calls to it; what they report
// is handed to the event loop, so that no handler runs inside the library.

void MqttClient::onConnectCallback(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttClient *>(self);
    // Read inside our own call into the library, so it names the attempt this answer belongs to.
    const int generation = client->m_socketGeneration;
    QMetaObject::invokeMethod(
        client,
        [client, generation, code] {
            if (generation == client->m_socketGeneration)
                client->handleConnack(code);
        },
        Qt::QueuedConnection);
}

void MqttClient::onDisconnectCallback(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttClient *>(self);
    const int generation = client->m_socketGeneration;
    const QString reason = code == 0 ? QStringLiteral("disconnected") : libraryError(code);
    QMetaObject::invokeMethod(
        client,
        [client, generation, reason] {
            // Ignored when the loss was already handled or the client was stopped.
            if (generation == client->m_socketGeneration &&
                (client->m_state == State::Connected || client->m_state == State::Connecting))
                client->connectionLost(reason);
        },
        Qt::QueuedConnection);
}

void MqttClient::onPublishCallback(mosquitto *, void *self, int messageId)
{
    auto *client = static_cast<MqttClient *>(self);
    QMetaObject::invokeMethod(
        client, [client, messageId] { emit client->published(messageId); }, Qt::QueuedConnection);
}

void MqttClient::onMessageCallback(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttClient *>(self);
    const QString topic = QString::fromUtf8(message->topic);
    // Topic and payload are copied because the library frees the message once the callback
    // returns.
    const QByteArray payload(static_cast<const char *>(message->payload), message->payloadlen);
    const bool retained = message->retain;
    QMetaObject::invokeMethod(
        client,
        [client, topic, payload, retained] {
            // Messages queued before a loss or stop are dropped.
            if (client->m_state == State::Connected)
                emit client->messageReceived(topic, payload, retained);
        },
        Qt::QueuedConnection);
}

} // namespace blinds
