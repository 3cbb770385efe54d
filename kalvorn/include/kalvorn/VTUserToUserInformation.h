// The user-to-user information a call carries from a contact centre: the call's
// universal id, the operator data, when and through which vector directory number
// it came, the whole information as received, the digits collected on the way,
// and whether it could be taken apart. Immutable.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTUserToUserInformation : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTUserToUserInformation() override;

    // Same class, the same six texts (by content) and the same parsed flag.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    // Alike for equal objects.
    std::size_t hash() const override;

    const std::string& ucid() const;
    const std::string& oxar() const;
    const std::string& inVdnTime() const;
    const std::string& vdnName() const;
    const std::string& fullUserToUserInformation() const;
    const std::string& collectedDigits() const;
    bool isParsedSuccessfully() const;

private:
    VTUserToUserInformation();

    std::unique_ptr<Impl> m_pImpl;
};
