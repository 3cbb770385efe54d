/*
 * Writes the name of a push message type to a stream, looked up by number in a fixed table.
 */
#include "provider/interface/call/PushNotificationMessages.h"

#include <array>

namespace vantorkit {

void PrintPushNotificationMessageType(std::ostream& os, std::uint32_t unType)
{
    // The index equals the etType value, so 2 gives TELEPHONY_INCOMING_CALL; keep both in the same
    // order.
    static constexpr std::array<const char*, 11> kNames = {
        "UNKNOWN",
        "TELEPHONY_VOICE_MESSAGE_WAITING",
        "TELEPHONY_INCOMING_CALL",
        "TELEPHONY_INCOMING_BLA_CALL",
        "TELEPHONY_INCOMING_TEAM_CALL",
        "TELEPHONY_INCOMING_PICKUP_GROUP_CALL",
        "GENERAL_PUSH_NOTIFICATION_SERVICE_STATE",
        "CONTACT_LIST_CHANGED",
        "MESSAGING_INCOMING_MESSAGE",
        "MESSAGING_CONVERSATIONS_UPDATED",
        "CONFIGURATION_UPDATED",
    };
    if (unType < kNames.size()) {
        os << kNames[unType];
    }
}

}  // namespace vantorkit
