// The host's view of one user of the call service, made by VTClient.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class IUser;
}

class VTUser : public platform::foundation::NSObject {
public:
    // Null for an empty native user.
    static std::shared_ptr<VTUser> initWithSharedPointer(const std::shared_ptr<vantorkit::IUser>& user,
                                                         void* nativeMediaEngine, bool cellularCallDetectionEnabled);
    // Refused: null.
    static std::shared_ptr<VTUser> init();

    std::shared_ptr<vantorkit::IUser> nativeUser() const { return m_pUser; }
    std::string userId() const;

    // "<VTUser: 0x...> " and the user id.
    std::string description() const override;

private:
    VTUser() = default;

    std::shared_ptr<vantorkit::IUser> m_pUser;
    void* m_pNativeMediaEngine = nullptr;
};
