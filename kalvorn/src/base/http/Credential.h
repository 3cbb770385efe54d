// What a credential provider answers to a challenge: a user name with a
// password or a precomputed Digest HA1, or a token for the Negotiate, portal
// or Bearer scheme. Implemented on the host side; held by shared pointers, a
// null pointer meaning no credential. Secrets stay encrypted until a scheme
// needs them.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "base/EncryptedString.h"

namespace vantorkit {

class ICredential {
public:
    virtual ~ICredential() = default;

    virtual std::string GetUserName() const = 0;
    // Holds a password when its length is not 0.
    virtual CEncryptedString GetPassword() const = 0;
    virtual CEncryptedString GetHa1() const = 0;
    virtual std::string GetDomain() const = 0;
    virtual std::string GetNegotiateToken() const = 0;
    virtual std::string GetPortalUserToken() const = 0;
    virtual std::string GetAccessToken() const = 0;
    // Seconds since 1970; 0 or less for none.
    virtual const std::int64_t& GetAccessTokenExpiry() const = 0;
    virtual std::string GetIdToken() const = 0;
};

// The first that applies: "BasicOrDigest" (a password or an HA1), "Negotiate",
// "Bearer" (an access token), "MGToken" (a portal user token), "Unknown".
const char* GetCredentialKind(const ICredential& credential);

// "ICredential[0xaddr] Username: u, AuthenticationMethod: kind": never a secret
// or token. A null pointer writes "ICredential[none]".
std::ostream& operator<<(std::ostream& os, const ICredential& credential);
std::ostream& operator<<(std::ostream& os, const std::shared_ptr<ICredential>& credential);

}  // namespace vantorkit
