// One demand for credentials, as the host's credential provider sees it: the
// realm and host that ask, which kinds of credential they accept, the realms per
// authorization method, how often the credentials given so far failed, and where
// to get a token. Immutable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

namespace vantorkit {
class CChallenge;
class CCredentialChallengeRequest;
}  // namespace vantorkit

enum VTAuthorizationMethod : std::int64_t {
    VTAuthorizationMethodBasic = 0,
    VTAuthorizationMethodDigest = 1,
    VTAuthorizationMethodNegotiate = 2,
    VTAuthorizationMethodPortalUserToken = 3,
    VTAuthorizationMethodBearer = 4,
};

class VTChallenge : public platform::foundation::NSObject {
public:
    using RealmMap = std::map<VTAuthorizationMethod, std::vector<std::string>>;

    // Null for a null challenge or request. Realms of methods outside 0 to 4 are not carried.
    static std::shared_ptr<VTChallenge> initWithNativeChallenge(const vantorkit::CChallenge* challenge);
    static std::shared_ptr<VTChallenge> initWithNativeChallenge(const vantorkit::CCredentialChallengeRequest* request);

    // The method's realms in the server's order; empty when it has none.
    std::vector<std::string> realmsForAuthMethod(VTAuthorizationMethod method) const;
    // The same methods, each with the same set of realms (order and repetition aside).
    bool compareRealms(const RealmMap& realms, const RealmMap& withRealms) const;

    // Everything but the failure count; realms compare as sets per method.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    // Alike for equal challenges: the realms of a method count as a set.
    std::size_t hash() const override;

    std::uint64_t requestId() const { return m_unRequestId; }
    const std::string& realm() const { return m_sRealm; }
    const std::string& host() const { return m_sHost; }
    bool hashCredentialSupported() const { return m_bHashCredentialSupported; }
    std::uint64_t failureCount() const { return m_unFailureCount; }
    bool portalUserTokenSupported() const { return m_bPortalUserTokenSupported; }
    bool isAuthTokenSupported() const { return m_bAuthTokenSupported; }
    bool isUsernamePasswordSupported() const { return m_bUsernamePasswordSupported; }
    // Nil when the server named none.
    const std::optional<std::string>& location() const { return m_sLocation; }

private:
    VTChallenge() = default;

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
