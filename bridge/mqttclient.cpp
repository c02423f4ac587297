#include "bridge/mqttclient.h"

#include "bridge/bridgetopics.h"
#include "bridge/logcategories.h"
#include "bridge/logtext.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QUrl>

#include <mosquitto.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace blinds {

namespace {

// Whether a file holds at least one certificate in PEM, as an authority
// given to TLS must; why not in *why.
bool holdsPemCertificate(const QString &path, QString *why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = file.exists() ? file.errorString() : QStringLiteral("no such file");
        return false;
    }
    // An authority's file is a few kilobytes; a system bundle some hundred.
    const QByteArray content = file.read(16 * 1024 * 1024);
    if (content.contains("-----BEGIN CERTIFICATE-----") ||
        content.contains("-----BEGIN TRUSTED CERTIFICATE-----"))
        return true;
    *why = QStringLiteral("no certificate in it (a PEM file, as -----BEGIN CERTIFICATE-----)");
    return false;
}

void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// Where Debian keeps the authorities the system trusts (ca-certificates).
constexpr const char *SystemCertificates = "/etc/ssl/certs";

QString libraryError(int rc)
{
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
    address.port = url.port(address.tls ? 8883 : 1883);
    if (address.port < 1 || address.port > 65535)
        return fail(QStringLiteral("%1: the port must be 1 to 65535").arg(text));
    return address;
}

MqttClient::MqttClient(const Settings &settings, QObject *parent)
    : QObject(parent), m_settings(settings)
{
    initLibrary();
    m_mosq = mosquitto_new(m_settings.clientId.isEmpty() ? nullptr
                                                         : m_settings.clientId.toUtf8().constData(),
                           true, this);
    if (m_mosq) {
        mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Commands are small and wanted at once.
        mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(m_mosq, &MqttClient::onConnectCallback);
        mosquitto_disconnect_callback_set(m_mosq, &MqttClient::onDisconnectCallback);
        mosquitto_publish_callback_set(m_mosq, &MqttClient::onPublishCallback);
        mosquitto_message_callback_set(m_mosq, &MqttClient::onMessageCallback);
    }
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
        const int rc = mosquitto_username_pw_set(
            m_mosq, m_settings.username.toUtf8().constData(),
            m_settings.password.isNull() ? nullptr : m_settings.password.toUtf8().constData());
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the user name: %1").arg(libraryError(rc)));
    }
    if (!m_settings.willTopic.isEmpty()) {
        const QByteArray topic = m_settings.willTopic.toUtf8();
        const int rc =
            mosquitto_will_set(m_mosq, topic.constData(), int(m_settings.willPayload.size()),
                               m_settings.willPayload.constData(), 1, true);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(QStringLiteral("the last will: %1").arg(libraryError(rc)));
    }
    if (m_settings.broker.tls) {
        int rc = MOSQ_ERR_SUCCESS;
        // Without a CA file, the system's authorities as a folder: the
        // library's own option for them (2.0.11) refuses every connection
        // after the first.
        const QByteArray caFile = QFile::encodeName(m_settings.caFile);
        // The library takes any path here and fails only at each connection,
        // with a TLS error that points at the broker; a file that cannot be
        // an authority is said to be that, once, before anything starts.
        if (!caFile.isEmpty()) {
            QString why;
            if (!holdsPemCertificate(m_settings.caFile, &why))
                return fail(QStringLiteral("the CA file %1: %2").arg(m_settings.caFile, why));
        }
        rc =
            caFile.isEmpty()
                ? mosquitto_tls_set(m_mosq, nullptr, SystemCertificates, nullptr, nullptr, nullptr)
                : mosquitto_tls_set(m_mosq, caFile.constData(), nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return fail(m_settings.caFile.isEmpty()
                            ? QStringLiteral("TLS: %1").arg(libraryError(rc))
                            : QStringLiteral("the CA file %1: %2")
                                  .arg(m_settings.caFile, libraryError(rc)));
    }
    m_retryMs = m_settings.firstRetryMs;
    m_housekeeping.start();
    attempt();
    return true;
}

void MqttClient::attempt()
{
    if (m_state == State::Stopped)
        return;
    unwatchSocket();
    m_state = State::Connecting;
    m_attemptClock.start();
    const QByteArray host = m_settings.broker.host.toUtf8();
    // Neither call waits for the broker: the socket connects in the
    // background and the CONNECT packet goes out once it is writable. Only
    // a host name is looked up on the spot.
    const int rc = m_hostGiven
                       ? mosquitto_reconnect_async(m_mosq)
                       : mosquitto_connect_async(m_mosq, host.constData(), m_settings.broker.port,
                                                 m_settings.keepAliveSeconds);
    m_hostGiven = true;
    m_events.clear();
    if (rc != MOSQ_ERR_SUCCESS) {
        connectionLost(libraryError(rc));
        return;
    }
    watchSocket();
    if (m_socket < 0)
        connectionLost(QStringLiteral("no connection"));
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0)
        return;
    m_socket = fd;
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &MqttClient::onWritable);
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
    const QList<Event> events = std::exchange(m_events, {});
    for (const Event &event : events) {
        if (m_state != State::Connecting && m_state != State::Connected)
            return;
        handleEvent(event);
    }
    if (m_state != State::Connecting && m_state != State::Connected)
        return;
    QString reason;
    if (rc == MOSQ_ERR_TLS) {
        connectionLost(
            QStringLiteral("TLS failed: is the broker's certificate for %1, and signed "
                           "by %2?")
                .arg(m_settings.broker.host,
                     m_settings.caFile.isEmpty()
                         ? QStringLiteral("an authority the system trusts")
                         : QStringLiteral("the authority in %1").arg(m_settings.caFile)));
    } else if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(m_mosq) < 0) {
        connectionLost(rc == MOSQ_ERR_SUCCESS ? QStringLiteral("the connection was closed")
                                              : libraryError(rc));
    } else if (socketHungUp(&reason)) {
        connectionLost(reason);
    } else if (mosquitto_socket(m_mosq) != m_socket) {
        unwatchSocket();
        watchSocket();
    } else if (m_writeNotifier) {
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
    }
}

// A socket whose connection failed or was closed, with nothing left to read
// on it. The library notices that by itself, except while a TLS handshake
// waits for the first bytes: then it reports success at every turn, and the
// socket, readable for ever, would keep us spinning.
bool MqttClient::socketHungUp(QString *reason) const
{
    pollfd p{m_socket, POLLIN, 0};
    if (m_socket < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false;
    int waiting = 0;
    if (::ioctl(m_socket, FIONREAD, &waiting) == 0 && waiting > 0)
        return false; // the library reads it first: a refusal says why
    int error = 0;
    socklen_t size = sizeof error;
    ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &size);
    if (error)
        *reason = QString::fromLocal8Bit(std::strerror(error));
    else if (m_state == State::Connecting)
        *reason = QStringLiteral("no connection: refused, or closed before the broker answered");
    else
        *reason = QStringLiteral("the broker closed the connection");
    return true;
}

void MqttClient::handleEvent(const Event &event)
{
    switch (event.kind) {
    case Event::Kind::Connack:
        handleConnack(event.code);
        break;
    case Event::Kind::Disconnect:
        connectionLost(event.code == 0 ? QStringLiteral("disconnected") : libraryError(event.code));
        break;
    case Event::Kind::Published:
        emit published(event.code);
        break;
    case Event::Kind::Message:
        if (m_state == State::Connected)
            emit messageReceived(event.topic, event.payload, event.retained);
        break;
    }
}

void MqttClient::connectionLost(const QString &reason, bool refused)
{
    const bool wasConnected = m_state == State::Connected;
    unwatchSocket();
    if (m_state == State::Stopped)
        return;
    m_state = State::WaitingToRetry;
    if (wasConnected) {
        emit disconnected(reason);
        m_lastFailure.clear();
    }
    if (reason != m_lastFailure) {
        const QString line =
            QStringLiteral("broker %1: %2%3 %4")
                .arg(m_settings.broker.toString(),
                     wasConnected ? QStringLiteral("connection lost. ") : QString(),
                     asSentence(reason), retryText(m_retryMs, m_settings.maxRetryMs));
        // A broker that is away comes back by itself; one that refused us
        // waits for someone to change its settings or ours.
        if (refused)
            qCCritical(logBroker).noquote() << line;
        else
            qCWarning(logBroker).noquote() << line;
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
    if (m_state != State::Connecting)
        return;
    if (code != 0) {
        // The broker answered but refused: wrong credentials, or no leave to
        // connect. Worth trying again later, a configuration may be fixed
        // without restarting us, but not hammering.
        connectionLost(
            QStringLiteral("refused: %1").arg(QString::fromUtf8(mosquitto_connack_string(code))),
            true);
        return;
    }
    m_state = State::Connected;
    m_retryMs = m_settings.firstRetryMs;
    m_lastFailure.clear();
    qCInfo(logBroker).noquote()
        << QStringLiteral("broker %1: connected").arg(m_settings.broker.toString());
    emit connected();
}

int MqttClient::publish(const QString &topic, const QByteArray &payload, bool retain, int qos)
{
    if (m_state != State::Connected)
        return -1;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, topic.toUtf8().constData(), int(payload.size()),
                                     payload.constData(), qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        qCWarning(logBroker).noquote()
            << QStringLiteral("broker %1: could not publish %2: %3")
                   .arg(m_settings.broker.toString(), topic, libraryError(rc));
        return -1;
    }
    qCDebug(logBroker).noquote() << QStringLiteral("published %1%2: %3")
                                        .arg(topic,
                                             retain ? QStringLiteral(" (retained)") : QString(),
                                             payloadForLog(payload));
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
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttClient::stop()
{
    const bool wasConnected = m_state == State::Connected;
    m_state = State::Stopped;
    m_retry.stop();
    m_housekeeping.stop();
    if (wasConnected && mosquitto_disconnect(m_mosq) == MOSQ_ERR_SUCCESS) {
        // Whatever is still queued, the goodbye last, goes out before we
        // leave; a broker that takes nothing for a second is not waited for.
        const int fd = mosquitto_socket(m_mosq);
        for (int i = 0; i < 100 && fd >= 0 && mosquitto_want_write(m_mosq); ++i) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 10) > 0 && mosquitto_loop_write(m_mosq, 1) != MOSQ_ERR_SUCCESS)
                break;
        }
    }
    unwatchSocket();
}

// The library calls these from inside our own calls to it; they only take
// note, and afterLoopCall() acts once the library has returned.

void MqttClient::onConnectCallback(mosquitto *, void *self, int code)
{
    static_cast<MqttClient *>(self)->m_events.append({Event::Kind::Connack, code, {}, {}, false});
}

void MqttClient::onDisconnectCallback(mosquitto *, void *self, int code)
{
    static_cast<MqttClient *>(self)->m_events.append(
        {Event::Kind::Disconnect, code, {}, {}, false});
}

void MqttClient::onPublishCallback(mosquitto *, void *self, int messageId)
{
    static_cast<MqttClient *>(self)->m_events.append(
        {Event::Kind::Published, messageId, {}, {}, false});
}

void MqttClient::onMessageCallback(mosquitto *, void *self, const mosquitto_message *message)
{
    static_cast<MqttClient *>(self)->m_events.append(
        {Event::Kind::Message, 0, QString::fromUtf8(message->topic),
         QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
         message->retain});
}

} // namespace blinds
