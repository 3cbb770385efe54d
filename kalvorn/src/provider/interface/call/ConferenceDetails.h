// What a provider call asks for when its call turns out to be a conference: made
// by the HTTP call session and passed, shared, with OnProviderCallConferenceRequested.
// The call manager reads the conferencing URL and the passcode; the rest is carried.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "provider/interface/call/CollabDetails.h"

namespace vantorkit {

class CConferenceDetails {
public:
    CConferenceDetails() = default;
    virtual ~CConferenceDetails() = default;
    CConferenceDetails(const CConferenceDetails&) = default;
    CConferenceDetails& operator=(const CConferenceDetails&) = default;

    std::string m_sCarriedText1;
    std::string m_sWebCollaborationURL;
    std::string m_sTdlpURL;
    std::string m_sCarriedText2;
    std::string m_sCarriedText3;
    std::string m_sCarriedText4;
    std::string m_sConferencePasscode;
    std::uint64_t m_ullCarried1 = 0;
    std::int32_t m_nCarried1 = 0;
    bool m_bVideo = true;
    bool m_bCarriedFlags[12] = {};
    std::int32_t m_nCarried2 = 1;
    std::vector<std::string> m_carriedList;
    bool m_bCarriedFlag1 = false;
    std::uint64_t m_ullCarried2 = 0;
    bool m_bCarriedFlag2 = false;
    CDateTime m_carriedDate;
    std::uint64_t m_ullCarried3 = 0;
    bool m_bCarriedFlag3 = false;
    bool m_bCarriedFlag4 = false;
    std::string m_sCarriedText5;
    bool m_bCarriedFlag5 = false;
    std::int32_t m_nCarried3 = 0;
    BaseCollabDetails m_collabDetails{0};
    std::string m_sCarriedText6;
    bool m_bCarriedFlag6 = false;
};

}  // namespace vantorkit
