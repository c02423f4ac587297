#pragma once

#include "bridge/bridgetopics.h"
#include "bridge/buslink.h"
#include "bridge/commandqueue.h"
#include "bridge/mqttclient.h"
#include "installation/installation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

namespace blinds {

// The bus and the broker, joined: commands that come in on a motor's
// topics go to the bus one at a time, replies go out on its reply topic,
// and the availability topic says online exactly while the port is open and
// the broker connected. Every event is one log line.
class Bridge : public QObject
{
    Q_OBJECT
public:
    struct Settings
    {
        BridgeNames names;
        MqttClient::Settings mqtt; // its will is set from the names
        BusLink::Settings bus;
        CommandQueue::Settings queue;
        // How long the goodbye waits for the broker to take "offline".
        int shutdownWaitMs = 2000;
    };

    Bridge(const Settings &settings, QList<Motor> motors, QObject *parent = nullptr);

    // Opens the port and connects to the broker, each retrying on its own.
    bool start(QString *error);
    // Publishes offline, says goodbye to the broker and closes the port;
    // stopped() follows.
    void shutdown();

signals:
    void logLine(const QString &text);
    void stopped();

private:
    void onConnected();
    void onMessage(const QString &topic, const QByteArray &payload, bool retained);
    void onBusOpened();
    void onBusLost();
    void onSent(const BusRequest &request);
    void onFinished(const BusRequest &request, const BusOutcome &outcome);
    void onDropped(const BusRequest &request, const QString &reason);
    void publishRawResult(const BusRequest &request, QJsonObject result);
    void publishDiscovery();
    void publishAvailability();
    void commandForMotor(int motor, CommandCode code);
    void rawCommand(const QByteArray &bytes);
    void ignore(const QString &topic, const QByteArray &payload, const QString &why);
    void finishShutdown();
    void onSweepSettled();

    Settings m_settings;
    QList<Motor> m_motors;
    QHash<QString, int> m_motorByObject;
    QSet<QString> m_ownConfigTopics;
    MqttClient m_mqtt;
    BusLink m_bus;
    CommandQueue m_queue;
    bool m_shuttingDown = false;
    bool m_echoNoted = false; // said once that the adapter echoes its frames
    int m_goodbyeId = -1;
    QTimer m_goodbyeTimer;
    // Removing configs that the installation no longer has, pass by pass: a
    // broker hands a new subscriber only so many retained messages at once
    // (mosquitto about a thousand) and drops the rest, so a pass that
    // removed any is followed by another until one finds none.
    QTimer m_sweepTimer;
    int m_sweepRemoved = 0;
    int m_sweepTotal = 0;
    int m_sweepPasses = 0;
};

} // namespace blinds
