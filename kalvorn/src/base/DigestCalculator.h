// Values of HTTP Digest access authentication (RFC 7616, RFC 2617): HA1 and
// the response, in lower-case hexadecimal, for the algorithm tokens MD5,
// SHA-224/256/384/512, SHA3-224/256/384/512 and SHAKE-128/256, each with its
// "-sess" variant. Used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/CryptographicHash.h"
#include "base/MemoryIOStream.h"
#include "base/SecureString.h"

namespace vantorkit {

// An empty token is MD5 without "-sess"; otherwise the token's case-insensitive
// match. False for an unknown token (SHA-1 has none).
bool ParseDigestAlgorithmName(std::string_view token, etDigestAlgorithm& algorithm, bool& isSess);

class DigestCalculator {
public:
    DigestCalculator() = default;

    // True when the token is known and its hash could be made; with useOwnMD5
    // an MD5 token uses the stand-alone MD5 that works in FIPS mode.
    bool SetAlgorithm(std::string_view token, bool useOwnMD5);
    void SetHash(std::unique_ptr<ICryptographicHash> hash) { m_pHash = std::move(hash); }
    bool IsSess() const { return m_bIsSess; }

    // H(user ":" realm ":" password); for "-sess" H(that hex ":" nonce ":" cnonce).
    // Empty on failure.
    CSecureString CalculateHA1(std::string_view realm, std::string_view userName, const CSecureString& password,
                               std::string_view nonce, std::string_view cnonce);
    // For "-sess": H(ha1 ":" nonce ":" cnonce) of a hex HA1 made elsewhere;
    // otherwise the HA1 as it is. Empty on failure.
    CSecureString CalculateSessionHA1(std::string_view ha1, std::string_view nonce, std::string_view cnonce);
    // H(entity-body) for qop "auth-int": the whole stream from its start (none
    // for a null stream), which is rewound afterwards. Empty on failure.
    std::string CalculateEntityHash(IInputStream* pBody);

    // H(HA1 ":" nonce ":" nc ":" cnonce ":" qop ":" HA2), or H(HA1 ":" nonce ":"
    // HA2) without qop; HA2 = H(method ":" uri), with ":" entity appended for
    // qop "auth-int" (entity is the caller's hash of the body). Empty on failure.
    std::string CalculateResponse(std::string_view ha1, std::string_view nonce, std::string_view nonceCount,
                                  std::string_view cnonce, std::string_view qop, std::string_view method,
                                  std::string_view uri, std::string_view entity);

private:
    bool m_bIsSess = false;
    std::unique_ptr<ICryptographicHash> m_pHash;
};

}  // namespace vantorkit
