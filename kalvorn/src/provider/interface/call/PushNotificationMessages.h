// Push messages that announce an incoming call before its provider call exists.
// No class of this system makes them; a host or provider that delivers incoming
// calls supplies its own.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

class CBasePushNotificationMessage {
public:
    enum etType : std::uint32_t {
        eUNKNOWN = 0,
        eTELEPHONY_VOICE_MESSAGE_WAITING = 1,
        eTELEPHONY_INCOMING_CALL = 2,
        eTELEPHONY_INCOMING_BLA_CALL = 3,
        eTELEPHONY_INCOMING_TEAM_CALL = 4,
        eTELEPHONY_INCOMING_PICKUP_GROUP_CALL = 5,
        eGENERAL_PUSH_NOTIFICATION_SERVICE_STATE = 6,
        eCONTACT_LIST_CHANGED = 7,
        eMESSAGING_INCOMING_MESSAGE = 8,
        eMESSAGING_CONVERSATIONS_UPDATED = 9,
        eCONFIGURATION_UPDATED = 10,
    };

    virtual ~CBasePushNotificationMessage() = default;
    virtual std::uint32_t GetMessageType() const = 0;
};

// The type's name ("TELEPHONY_INCOMING_CALL", ...); nothing for a value of 11 or more.
void PrintPushNotificationMessageType(std::ostream& os, std::uint32_t unType);

// What every incoming-call message carries.
class CIncomingCallBasePushNotificationMessage : public CBasePushNotificationMessage {
public:
    // The carried string that goes with the call id.
    virtual std::string GetCarriedText() const = 0;
    virtual std::string GetRemoteAddress() const = 0;
    virtual std::string GetRemoteDisplayName() const = 0;
    virtual std::string GetReference() const = 0;
    virtual std::string GetCallId() const = 0;
    // 1 to 13; anything else is unknown.
    virtual std::uint32_t GetAlertType() const = 0;
    virtual std::int32_t GetLineAppearanceId() const = 0;
    virtual std::string GetLineAppearanceOwner() const = 0;
};

// An incoming call.
class IIncomingCallPushNotificationMessage : public CIncomingCallBasePushNotificationMessage {
public:
    virtual std::string GetGlobalSessionId() const = 0;
    virtual bool IsConference() const = 0;
    virtual bool IsVideoCapable() const = 0;
    virtual bool IsAutoAnswer() const = 0;
};

// An incoming call on a bridged line appearance.
class IIncomingBLACallPushNotificationMessage : public CIncomingCallBasePushNotificationMessage {};

}  // namespace vantorkit
