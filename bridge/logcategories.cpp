/*
 * Defines the bridge's four logging categories, each shown from information messages up by
 * default.
 */
#include "bridge/logcategories.h"

namespace blinds {

Q_LOGGING_CATEGORY(logBridge, "blinds.mqtt", QtInfoMsg)
Q_LOGGING_CATEGORY(logBroker, "blinds.mqtt.broker", QtInfoMsg)
Q_LOGGING_CATEGORY(logPort, "blinds.mqtt.port", QtInfoMsg)
Q_LOGGING_CATEGORY(logBus, "blinds.mqtt.bus", QtInfoMsg)

} // namespace blinds
