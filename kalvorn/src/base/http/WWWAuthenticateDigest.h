// Digest authentication (RFC 7616, RFC 2617) for one challenge: keeps the
// challenge's nonce, opaque, algorithm and qop, an encrypted HA1 made from the
// host's credential, one client nonce, and counts its requests. Quoted values
// are escaped. qop, algorithm and nc go out as quoted strings, and nc and
// cnonce are sent also without a qop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/EncryptedString.h"
#include "base/http/WWWAuthenticateTool.h"

namespace vantorkit {
class DigestCalculator;
}

namespace vantorkit::internal {

class CWWWAuthenticateDigest : public CWWWAuthenticateTool {
public:
    // Gives the client nonce; empty for none.
    using CNonceSource = std::function<std::string()>;

    // parameters: the Digest challenge's parameters. With bUseStandaloneMD5
    // (or a secure target) MD5 is the stand-alone implementation.
    CWWWAuthenticateDigest(const WWWAuthParameters& parameters, bool bUseStandaloneMD5);
    // As above with the client nonce taken from the source.
    CWWWAuthenticateDigest(const WWWAuthParameters& parameters, bool bUseStandaloneMD5,
                           const CNonceSource& cnonceSource);

    // 32 lower-case hexadecimal characters from 16 secure random bytes; empty
    // (and an error line) when no random bytes can be had.
    static std::string GenerateCNonce();

    // sBodyHash: EntityBodyHash of the request's body (used for "auth-int").
    CSecureString NextAuthorizationHeader(const std::string& sMethod, const std::string& sURI,
                                          const std::string& sBodyHash) override;
    void SetCredentials(const std::shared_ptr<ICredential>& pCredential) override;
    // Unless FIPS mode is on.
    bool AcceptsHa1() override;
    bool AcceptsPortalUserToken() override { return false; }
    bool AcceptsNegotiateToken() override { return false; }
    bool AcceptsAuthToken() override { return false; }
    bool AcceptsPassword() override { return true; }
    bool IsStale() override { return m_bStale; }
    // The hexadecimal digest of the body under the challenge's algorithm when
    // the qop is "auth-int"; EmptyEntityBodyMD5 otherwise.
    std::string EntityBodyHash(const std::shared_ptr<IInputStream>& pBody) override;

private:
    bool MakeCalculator(DigestCalculator& calculator, const char* pMethod) const;

    CEncryptedString m_HA1;
    std::string m_sQop;
    std::string m_sNonce;
    std::string m_sOpaque;
    std::string m_sAlgorithm;
    std::string m_sCNonce;
    std::uint32_t m_unNonceCount = 0;
    bool m_bStale = false;
    bool m_bUseStandaloneMD5 = false;
};

}  // namespace vantorkit::internal
