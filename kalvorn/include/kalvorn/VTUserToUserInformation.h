// The user-to-user information a call carries from a contact centre: the call's
// universal id, the operator data, when and through which vector directory number
// it came, the whole information as received, the digits collected on the way,
// and whether it could be taken apart. Immutable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
struct CUserToUserInformation;
}

class VTUserToUserInformation : public platform::foundation::NSObject {
public:
    // Null for an empty pointer: a call without the information has none.
    static std::shared_ptr<VTUserToUserInformation> initWithUserToUserInformation(
        const std::shared_ptr<vantorkit::CUserToUserInformation>& information);

    // Same class, the same six texts (by content) and the same parsed flag.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    // Alike for equal objects.
    std::size_t hash() const override;

    const std::string& ucid() const { return m_sUcid; }
    const std::string& oxar() const { return m_sOxar; }
    const std::string& inVdnTime() const { return m_sInVdnTime; }
    const std::string& vdnName() const { return m_sVdnName; }
    const std::string& fullUserToUserInformation() const { return m_sFullUserToUserInformation; }
    const std::string& collectedDigits() const { return m_sCollectedDigits; }
    bool isParsedSuccessfully() const { return m_bParsedSuccessfully; }

private:
    VTUserToUserInformation() = default;

    std::string m_sUcid;
    std::string m_sOxar;
    std::string m_sInVdnTime;
    std::string m_sVdnName;
    std::string m_sFullUserToUserInformation;
    std::string m_sCollectedDigits;
    bool m_bParsedSuccessfully = false;
};
