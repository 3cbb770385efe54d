// The parameters of one SCEP enrollment.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

struct CSCEPConfiguration {
    std::string m_sURL;
    std::string m_sProxy;
    std::string m_sCN;
    std::string m_sDN;
    std::string m_sCAIdentifier;
    // The challenge password; never logged.
    std::string m_sPassword;
    std::int32_t m_nKeySize = 0;
    bool m_bWait = false;
};

}  // namespace vantorkit
