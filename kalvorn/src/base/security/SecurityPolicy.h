// The security policy of secure connections: the
// configuration's enumerations with their printed names, and ISecurityPolicy,
// which answers which TLS versions, cipher suites, certificate digests and key
// types a connection accepts.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "base/DigestAlgorithm.h"

namespace vantorkit {

enum etSecurityPolicy : std::int32_t {
    eSECURITY_REQUIRED = 0,
    eSECURITY_BEST_EFFORT = 1,
    eSECURITY_DISABLED = 2,
};

// Bits: the allowed versions form a set of these.
enum eTLSProtocolVersion : std::int32_t {
    eTLS_VERSION_1_0 = 1,
    eTLS_VERSION_1_1 = 2,
    eTLS_VERSION_1_2 = 4,
    eTLS_VERSION_1_3 = 8,
    eTLS_VERSION_ALL = 15,
};

enum eTrustStoreMode : std::int32_t {
    eMODE_PRIVATE_ONLY = 0,
    eMODE_PRIVATE_AND_SYSTEM = 1,
};

enum etKeyType : std::int32_t {
    eKEY_TYPE_UNKNOWN = -1,
    eKEY_TYPE_RSA = 0,
    eKEY_TYPE_DSA = 1,
    eKEY_TYPE_DH = 2,
    eKEY_TYPE_EC = 3,
};

// The names ("eSECURITY_REQUIRED", ...); a value outside its enumeration is fatal.
std::ostream& operator<<(std::ostream& os, etSecurityPolicy policy);
std::ostream& operator<<(std::ostream& os, eTLSProtocolVersion version);
std::ostream& operator<<(std::ostream& os, eTrustStoreMode mode);

class ISecurityPolicy {
public:
    using CipherSuiteIds = std::vector<std::uint16_t>;
    // Bit n stands for value n of its enumeration.
    using BitSet = std::uint64_t;

    virtual ~ISecurityPolicy() = default;

    // Enabled suites for TLS 1.2 and earlier, in preference order, blocked ones removed.
    virtual const CipherSuiteIds& GetCipherSuites() const = 0;
    virtual const CipherSuiteIds& GetTLS13CipherSuites() const = 0;
    // OpenSSL names joined by ':'.
    virtual const char* GetCipherList() const = 0;
    virtual const char* GetTLS13CipherList() const = 0;
    // Bit 0 TLS 1.0 ... bit 3 TLS 1.3.
    virtual const BitSet& GetAllowedTLSVersions() const = 0;
    virtual const BitSet& GetSupportedDigestAlgorithms() const = 0;
    virtual const BitSet& GetSupportedKeyTypes() const = 0;
    // False for -1.
    virtual bool IsTLSVersionAllowed(std::int32_t bitPosition) const = 0;
    virtual bool IsDigestAlgorithmSupported(etDigestAlgorithm algorithm) const = 0;
    virtual bool IsKeyTypeSupported(etKeyType keyType) const = 0;
    // Bits; 0 for a type without a minimum.
    virtual std::uint64_t GetMinimumKeyLength(etKeyType keyType) const = 0;
    virtual bool IsDefaultPolicy() const = 0;
    virtual bool IsKeyLengthValid(const std::uint64_t& minimumLength, const std::uint64_t& keyLength) const = 0;
};

}  // namespace vantorkit
