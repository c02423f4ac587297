#pragma once

#include <QLoggingCategory>

// The bridge's log, one category for each side it talks to, so that
// QT_LOGGING_RULES can widen or quiet one of them at a site:
//
//   blinds.mqtt          the bridge: start and stop, discovery, availability,
//                        the states read back, commands from MQTT it ignored
//   blinds.mqtt.broker   the connection to the broker
//   blinds.mqtt.port     the serial port or gateway: opened, lost, looked for
//   blinds.mqtt.bus      the frames: sent, answered, unanswered, dropped
//
// Each is on from information up, which is what the bridge has always
// written; debugging lines (every message in and out) take a rule such as
// QT_LOGGING_RULES="blinds.mqtt*.debug=true".
namespace blinds {

Q_DECLARE_LOGGING_CATEGORY(logBridge)
Q_DECLARE_LOGGING_CATEGORY(logBroker)
Q_DECLARE_LOGGING_CATEGORY(logPort)
Q_DECLARE_LOGGING_CATEGORY(logBus)

} // namespace blinds
