// What a call service asks a call provider to create: passed by value and copied
// field by field.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

namespace vantorkit {

class CIdentity;

// Call types: 0 a call of the default registered service, 1 a meeting over the HTTP
// call service, 2 an HTTP guest call with an authorization token.
struct CProviderCallCreationInfo {
    std::int32_t lineAppearanceId = 0;
    std::string lineAppearanceOwner;
    // The user identity the call belongs to; may be empty.
    std::shared_ptr<CIdentity> identity;
    // Carried, never dereferenced: the caller recognises its call by it.
    void* context = nullptr;
    bool pickupCall = false;
    bool teamButtonCall = false;
    std::string conferenceId;
    std::string conferencePasscode;
    std::string portalToken;
    // The call service's resource-discovery URL.
    std::string serviceGatewayURL;
    std::int32_t callType = 0;
    std::string meetmeUserName;
    std::string tdlpURL;
    std::string remoteAddress;
    bool presentationOnlyMode = false;
    bool offHookDialingEnabled = false;
    std::string portalURL;
    // The token the call's connection presents to the call service.
    std::string authorizationToken;
    std::string contextId;
    std::string sipUserString;
    std::set<std::string> emergencyNumbers;
    // Sent as the "name" query of the resource discovery when not empty.
    std::string discoveryName;
};

}  // namespace vantorkit
