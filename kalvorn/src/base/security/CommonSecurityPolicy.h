// The two security policies over one common implementation: the default
// policy, and the stricter one made when the configuration asks for FIPS mode.
// Immutable after construction; read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "base/security/CipherSuites.h"
#include "base/security/SecurityPolicy.h"

namespace vantorkit {

class CCommonSecurityPolicy : public ISecurityPolicy {
public:
    using KeyLengths = std::map<std::int32_t, std::uint64_t>;

    CCommonSecurityPolicy(BitSet allowedTLSVersions, BitSet supportedDigests, const KeyLengths& keyLengths,
                          bool defaultPolicy, const std::set<std::string>& blockedCipherSuites);

    const CipherSuiteIds& GetCipherSuites() const override { return m_CipherSuites.GetIds(); }
    const CipherSuiteIds& GetTLS13CipherSuites() const override { return m_CipherSuites.GetTLS13Ids(); }
    const char* GetCipherList() const override { return m_CipherSuites.GetCipherList().c_str(); }
    const char* GetTLS13CipherList() const override { return m_CipherSuites.GetTLS13CipherList().c_str(); }
    const BitSet& GetAllowedTLSVersions() const override { return m_AllowedTLSVersions; }
    const BitSet& GetSupportedDigestAlgorithms() const override { return m_SupportedDigests; }
    const BitSet& GetSupportedKeyTypes() const override { return m_SupportedKeyTypes; }
    bool IsTLSVersionAllowed(std::int32_t bitPosition) const override;
    bool IsDigestAlgorithmSupported(etDigestAlgorithm algorithm) const override;
    bool IsKeyTypeSupported(etKeyType keyType) const override;
    std::uint64_t GetMinimumKeyLength(etKeyType keyType) const override;
    bool IsDefaultPolicy() const override { return m_bDefaultPolicy; }
    bool IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const override;

protected:
    // {RSA: configured or the default, DSA and DH: the default, EC: 256}.
    static KeyLengths MinimumKeyLengths(const char* className, std::int32_t configuredRSALength,
                                        std::uint64_t defaultLength);

private:
    BitSet m_AllowedTLSVersions;
    BitSet m_SupportedDigests;
    BitSet m_SupportedKeyTypes = 0;
    KeyLengths m_KeyLengths;
    bool m_bDefaultPolicy;
    CCipherSuites m_CipherSuites;
};

class CNorvaneSecurityPolicy : public CCommonSecurityPolicy {
public:
    // configuredRSALength -1: not configured.
    CNorvaneSecurityPolicy(BitSet allowedTLSVersions, const std::set<std::string>& blockedCipherSuites,
                           std::int32_t configuredRSALength);
    // The minimum is at least 1024 and the key at least the minimum.
    bool IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const override;
};

class CFIPSSecurityPolicy : public CCommonSecurityPolicy {
public:
    // Allows TLS 1.2 and 1.3 of what was asked for; without 1.3, TLS 1.2 alone.
    CFIPSSecurityPolicy(BitSet requestedTLSVersions, const std::set<std::string>& blockedCipherSuites,
                        std::int32_t configuredRSALength);
    // The key is at least 2048 bits and at least the minimum.
    bool IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const override;
};

}  // namespace vantorkit
