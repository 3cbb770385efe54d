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

    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTChallenge() override;

    // The method's realms in the server's order; empty when it has none.
    std::vector<std::string> realmsForAuthMethod(VTAuthorizationMethod method) const;
    // The same methods, each with the same set of realms (order and repetition aside).
    bool compareRealms(const RealmMap& realms, const RealmMap& withRealms) const;

    // Everything but the failure count; realms compare as sets per method.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    // Alike for equal challenges: the realms of a method count as a set.
    std::size_t hash() const override;

    std::uint64_t requestId() const;
    const std::string& realm() const;
    const std::string& host() const;
    bool hashCredentialSupported() const;
    std::uint64_t failureCount() const;
    bool portalUserTokenSupported() const;
    bool isAuthTokenSupported() const;
    bool isUsernamePasswordSupported() const;
    // Nil when the server named none.
    const std::optional<std::string>& location() const;

private:
    VTChallenge();

    std::unique_ptr<Impl> m_pImpl;
};
