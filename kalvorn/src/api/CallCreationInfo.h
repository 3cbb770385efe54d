// What the host asks of the call service when it creates a call: written by the
// host API, passed by reference and not kept. The call service copies what the
// call provider needs into its own creation record.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

// The identity a call needs: provider type 1 for type 0, 2 for types 1 and 2.
enum etCallType : std::int32_t {
    eCALL_TYPE_DEFAULT_REGISTERED_SERVICE = 0,
    eCALL_TYPE_HTTP_MEETME = 1,
    eCALL_TYPE_HTTP_GUEST_WITH_AUTHORIZATION_TOKEN = 2,
};

// "eCALL_TYPE_DEFAULT_REGISTERED_SERVICE" ...; "eCALL_TYPE_UNKNOWN" for any other value.
const char* GetCallTypeName(std::int32_t nCallType);

struct CCallCreationInfo {
    std::int32_t lineAppearanceId = 0;
    std::string lineAppearanceOwner;
    std::string remoteAddress;
    bool applyDialingRules = true;
    std::string conferenceId;
    std::string conferencePasscode;
    std::string portalToken;
    bool offHookDialingEnabled = false;
    // The call service's resource-discovery URL; an HTTP call needs one.
    std::string serviceGatewayURL;
    std::string portalURL;
    bool presentationOnlyMode = false;
    etCallType callType = eCALL_TYPE_DEFAULT_REGISTERED_SERVICE;
    std::string meetmeUserName;
    std::string tdlpURL;
    std::string authorizationToken;
    std::string contextId;
};

}  // namespace vantorkit
