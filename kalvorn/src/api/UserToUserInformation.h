// The user-to-user information a call can carry from a contact centre: the call's
// universal id, the operator data, when and through which vector directory number
// it came, the whole information as received, the digits collected on the way,
// and whether it could be taken apart.
#pragma once

#include <string>

namespace vantorkit {

struct CUserToUserInformation {
    std::string m_sUCID;
    std::string m_sOXAR;
    std::string m_sInVDNTime;
    std::string m_sVDNName;
    std::string m_sFullUserToUserInformation;
    std::string m_sCollectedDigits;
    bool m_bParsedSuccessfully = false;
};

}  // namespace vantorkit
