#include "base/security/CommonSecurityPolicy.h"

#include <bitset>

#include "base/Assert.h"
#include "base/Log.h"

namespace vantorkit {

namespace {

constexpr std::uint64_t kTLS12 = eTLS_VERSION_1_2;
constexpr std::uint64_t kTLS13 = eTLS_VERSION_1_3;
constexpr std::int32_t kBitCount = 64;

bool TestBit(std::uint64_t set, std::int32_t position)
{
    if (position == -1) {
        return false;
    }
    VT_ASSERT_MSG(position >= 0 && position < kBitCount, "Bit position out of range");
    return ((set >> position) & 1U) != 0;
}

// Digests 0 (or 1, without MD5) to 11.
std::uint64_t DigestBits(std::int32_t first)
{
    std::uint64_t bits = 0;
    for (std::int32_t digest = first; digest <= eDIGEST_SHAKE256; ++digest) {
        bits |= std::uint64_t{1} << digest;
    }
    return bits;
}

std::uint64_t FIPSTLSVersions(std::uint64_t requested)
{
    if ((requested & kTLS13) == 0) {
        return kTLS12;
    }
    return (requested & kTLS12) != 0 ? kTLS12 | kTLS13 : kTLS13;
}

}  // namespace

CCommonSecurityPolicy::CCommonSecurityPolicy(BitSet allowedTLSVersions, BitSet supportedDigests,
                                             const KeyLengths& keyLengths, bool defaultPolicy,
                                             const std::set<std::string>& blockedCipherSuites)
    : m_AllowedTLSVersions(allowedTLSVersions),
      m_SupportedDigests(supportedDigests),
      m_KeyLengths(keyLengths),
      m_bDefaultPolicy(defaultPolicy),
      m_CipherSuites(blockedCipherSuites, allowedTLSVersions)
{
    for (const auto& [keyType, length] : m_KeyLengths) {
        VT_ASSERT_MSG(keyType >= 0 && keyType < kBitCount, "Bit position out of range");
        m_SupportedKeyTypes |= std::uint64_t{1} << keyType;
    }
}

bool CCommonSecurityPolicy::IsTLSVersionAllowed(std::int32_t bitPosition) const
{
    return TestBit(m_AllowedTLSVersions, bitPosition);
}

bool CCommonSecurityPolicy::IsDigestAlgorithmSupported(etDigestAlgorithm algorithm) const
{
    if (IsLogLevelEnabled(eLOG_DEBUG)) {
        CLogLine line(eLOG_DEBUG);
        line.Stream() << "CCommonSecurityPolicy::IsDigestAlgorithmSupported(): Algorithm: ";
        HashAlgorithmToString(line.Stream(), algorithm)
            << ", DigestAlgorithms: " << std::bitset<kBitCount>(m_SupportedDigests);
    }
    return TestBit(m_SupportedDigests, algorithm);
}

bool CCommonSecurityPolicy::IsKeyTypeSupported(etKeyType keyType) const
{
    return TestBit(m_SupportedKeyTypes, keyType);
}

std::uint64_t CCommonSecurityPolicy::GetMinimumKeyLength(etKeyType keyType) const
{
    const auto entry = m_KeyLengths.find(keyType);
    return entry == m_KeyLengths.end() ? 0 : entry->second;
}

bool CCommonSecurityPolicy::IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const
{
    return keyLength >= minimumLength;
}

CCommonSecurityPolicy::KeyLengths CCommonSecurityPolicy::MinimumKeyLengths(const char* className,
                                                                           std::int32_t configuredRSALength,
                                                                           std::uint64_t defaultLength)
{
    std::uint64_t rsaLength = defaultLength;
    if (configuredRSALength == -1) {
        VT_LOG_DEBUG << className << "GetMinimumAsymmetricEncryptionKeySizes"
                     << " KeyLength not configured, using default value";
    } else {
        // Widened with its sign: a negative length is longer than any key.
        rsaLength = static_cast<std::uint64_t>(static_cast<std::int64_t>(configuredRSALength));
    }
    return {{eKEY_TYPE_RSA, rsaLength}, {eKEY_TYPE_DSA, defaultLength}, {eKEY_TYPE_DH, defaultLength},
            {eKEY_TYPE_EC, 256}};
}

CNorvaneSecurityPolicy::CNorvaneSecurityPolicy(BitSet allowedTLSVersions,
                                               const std::set<std::string>& blockedCipherSuites,
                                               std::int32_t configuredRSALength)
    : CCommonSecurityPolicy(allowedTLSVersions, DigestBits(eDIGEST_MD5),
                            MinimumKeyLengths("CNorvaneSecurityPolicy::", configuredRSALength, 1024), true,
                            blockedCipherSuites)
{
}

bool CNorvaneSecurityPolicy::IsKeyLengthValid(const std::uint64_t& minimumLength,
                                              const std::uint64_t& keyLength) const
{
    VT_LOG_DEBUG << "CNorvaneSecurityPolicy::IsKeyLengthValid Configured KeyLength: " << minimumLength
                 << " Public KeyLength: " << keyLength;
    return minimumLength > 1023 && keyLength >= minimumLength;
}

CFIPSSecurityPolicy::CFIPSSecurityPolicy(BitSet requestedTLSVersions,
                                         const std::set<std::string>& blockedCipherSuites,
                                         std::int32_t configuredRSALength)
    : CCommonSecurityPolicy(FIPSTLSVersions(requestedTLSVersions), DigestBits(eDIGEST_SHA1),
                            MinimumKeyLengths("CFIPSSecurityPolicy::", configuredRSALength, 2048), false,
                            blockedCipherSuites)
{
}

bool CFIPSSecurityPolicy::IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const
{
    VT_LOG_DEBUG << "CFIPSSecurityPolicy::IsKeyLengthValid Configured KeyLength: " << minimumLength
                 << " Public KeyLength: " << keyLength;
    return keyLength > 2047 && keyLength >= minimumLength;
}

}  // namespace vantorkit
