#pragma once

#include "bridge/bridgetopics.h"
#include "bridge/buslink.h"
#include "bridge/commandqueue.h"
#include "bridge/covermodel.h"
#include "bridge/mqttclient.h"
#include "installation/installation.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace blinds {

// The bus and the broker, joined: commands that come in on a motor's
// topics go to the bus one at a time, replies go out on its reply topic,
// and the availability topic says online exactly while the port is open and
// the broker connected. Every event is one log line, under the categories
// of logcategories.h.
//
// Each motor's state, position and tilt come from models of its travel and
// its vanes, fed only with the commands that the motor answered, and are
// kept retained on the broker: a bridge that starts reads them back before
// it publishes anything of its own.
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
        // A motor's travel time and steps per turn where its row gives none.
        CoverSettings cover;
        // How often a moving blind's position goes out.
        int positionIntervalMs = 250;
        // How long a start waits at most for what the broker kept.
        int restoreWaitMs = 3000;
    };

    Bridge(const Settings &settings, QList<Motor> motors, QObject *parent = nullptr);

    // Opens the port and connects to the broker, each retrying on its own.
    bool start(QString *error);
    // Publishes offline, says goodbye to the broker and closes the port;
    // stopped() follows.
    void shutdown();

signals:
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
    // A command from outside: whatever the bridge had planned for that
    // motor is given up.
    void userCommand(int motor, CommandCode code);
    void commandForMotor(int motor, CommandCode code);
    void moveTo(int motor, int position);
    void tiltTo(int motor, int position);
    void advance(int motor);
    void nextTiltStep(int motor);
    void dropPlans(int motor);
    void onTick();
    void updateTicking();
    void publishCover(int motor, bool force = false);
    void publishCovers(bool force);
    void publishResult(int motor, const BusRequest &request, const QString &result,
                       const QString &reason = {});
    void groupMessage(int group, const Route &route, const QString &topic,
                      const QByteArray &payload);
    void scheduleGroups();
    void askWhenAtRest(int motor);
    void publishGroups(bool force);
    void restoreFrom(int motor, const QString &leaf, const QByteArray &payload);
    void finishRestore();
    void rawCommand(const QByteArray &bytes);
    void ignore(const QString &topic, const QByteArray &payload, const QString &why);
    void finishShutdown();
    void onSweepSettled();

    // What the bridge knows and plans of one motor.
    struct Cover
    {
        TravelModel travel;
        TiltModel tilt;
        bool readsPercent = false; // its read-position reply is its position
        bool moving = false;       // as last looked at: a rest that follows asks it
        // A move to a position: where it ends, and the stop that ends it.
        std::optional<int> target;
        std::unique_ptr<QTimer> stopTimer;
        QList<int> tiltRuns;  // angle steps still to send, signed
        bool legSent = false; // a command of the plan is on its way
        bool touched = false; // answered since the start: what the broker kept is older
        // Read back at the start, applied once all has come.
        std::optional<double> keptPosition;
        QString keptState;
        std::optional<int> keptTilt;
        // As last published.
        QString state;
        int position = -1;
        int tiltPercent = -1;
        // The bus's health for this motor.
        int answered = 0;
        int noReply = 0;
        int badChecksum = 0;
        int otherAddress = 0;
        int dropped = 0;
        qint64 lastResponseMs = -1;
    };

    Settings m_settings;
    QList<Motor> m_motors;
    std::vector<Cover> m_covers;
    struct Group
    {
        CoverGroup group;
        QString state; // as last published
        int position = -1;
    };
    QList<Group> m_groups;
    QHash<QString, int> m_groupByObject;
    QTimer m_groupTimer; // one look at the groups after a burst of changes
    QTimer m_tick;
    qint64 m_sentAt = 0; // of the request on the bus
    bool m_restoring = false;
    bool m_restored = false;
    QTimer m_restoreTimer;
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
