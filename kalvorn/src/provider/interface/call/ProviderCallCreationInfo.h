// What a call service asks a call provider to create: passed by value and copied
// field by field. Fields named "Carried" are copied along; nothing here reads them.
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
    bool carriedFlag1 = false;
    bool pickupCall = false;
    bool carriedFlag2 = false;
    bool teamButtonCall = false;
    bool carriedFlag3 = false;
    std::string conferenceId;
    std::string conferencePasscode;
    std::string portalToken;
    // The call service's resource-discovery URL.
    std::string serviceGatewayURL;
    std::int32_t callType = 0;
    // A meet-me call's meeting token.
    std::string carriedText1;
    std::string meetmeUserName;
    std::string tdlpURL;
    std::string remoteAddress;
    std::string carriedText2;
    std::string carriedText3;
    bool presentationOnlyMode = false;
    bool offHookDialingEnabled = false;
    // Set only for a SIP identity.
    bool carriedFlag4 = false;
    std::string portalURL;
    // The token the call's connection presents to the call service.
    std::string authorizationToken;
    // Sent as the "name" query of the resource discovery when not empty.
    std::string discoveryName;
    // A meet-me call copies it into its details.
    std::string carriedText4;
    std::string contextId;
    std::string sipUserString;
    bool carriedFlag5 = false;
    std::set<std::string> emergencyNumbers;
    std::int32_t carriedNumber = -1;
    std::string carriedText5;
    std::string carriedText6;
    bool carriedFlag6 = false;
};

}  // namespace vantorkit
