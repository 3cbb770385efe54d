// Digest algorithm numbers shared by the security policy, the hashes and the
// certificate utilities, with their two printed forms.
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

enum etDigestAlgorithm : std::int32_t {
    eDIGEST_UNSUPPORTED = -1,
    eDIGEST_MD5 = 0,
    eDIGEST_SHA1 = 1,
    eDIGEST_SHA224 = 2,
    eDIGEST_SHA256 = 3,
    eDIGEST_SHA384 = 4,
    eDIGEST_SHA512 = 5,
    eDIGEST_SHA3_224 = 6,
    eDIGEST_SHA3_256 = 7,
    eDIGEST_SHA3_384 = 8,
    eDIGEST_SHA3_512 = 9,
    eDIGEST_SHAKE128 = 10,
    eDIGEST_SHAKE256 = 11,
};

// Log name: "UNSUPPORTED", "MD5", "SHA1", ... "SHAKE256"; nothing outside -1..11.
std::ostream& HashAlgorithmToString(std::ostream& stream, etDigestAlgorithm algorithm);

// Name for messages: "MD5", "SHA-1", ... "SHAKE-256"; nothing outside 0..11.
std::ostream& StreamHashAlgorithmName(std::ostream& stream, etDigestAlgorithm algorithm);

}  // namespace vantorkit
