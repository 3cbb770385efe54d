// What a VTChallenge keeps, and how it is made from the native challenge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTChallenge.h"

namespace vantorkit {
class CChallenge;
class CCredentialChallengeRequest;
}  // namespace vantorkit

struct VT_HIDDEN VTChallenge::Impl {
    // Null for a null challenge or request. Realms of methods outside 0 to 4 are not carried.
    static std::shared_ptr<VTChallenge> initWithNativeChallenge(const vantorkit::CChallenge* challenge);
    static std::shared_ptr<VTChallenge> initWithNativeChallenge(const vantorkit::CCredentialChallengeRequest* request);

    RealmMap m_Realms;
    bool m_bHashCredentialSupported = false;
    bool m_bPortalUserTokenSupported = false;
    bool m_bAuthTokenSupported = false;
    bool m_bUsernamePasswordSupported = false;
    std::uint64_t m_unRequestId = 0;
    std::string m_sRealm;
    std::string m_sHost;
    std::uint64_t m_unFailureCount = 0;
    std::optional<std::string> m_sLocation;
};
