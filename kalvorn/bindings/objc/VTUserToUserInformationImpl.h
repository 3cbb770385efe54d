// What a VTUserToUserInformation keeps, and how it is made from the native record.
#pragma once

#include <memory>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTUserToUserInformation.h"

namespace vantorkit {
struct CUserToUserInformation;
}

struct VT_HIDDEN VTUserToUserInformation::Impl {
    // Null for an empty pointer: a call without the information has none.
    static std::shared_ptr<VTUserToUserInformation> initWithUserToUserInformation(
        const std::shared_ptr<vantorkit::CUserToUserInformation>& information);

    std::string m_sUcid;
    std::string m_sOxar;
    std::string m_sInVdnTime;
    std::string m_sVdnName;
    std::string m_sFullUserToUserInformation;
    std::string m_sCollectedDigits;
    bool m_bParsedSuccessfully = false;
};
