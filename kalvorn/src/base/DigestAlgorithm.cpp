#include "base/DigestAlgorithm.h"

#include <array>

namespace vantorkit {
namespace {

constexpr std::array<const char*, 13> kLogNames = {
    "UNSUPPORTED", "MD5",      "SHA1",     "SHA224",   "SHA256",   "SHA384",   "SHA512",
    "SHA3-224",    "SHA3-256", "SHA3-384", "SHA3-512", "SHAKE128", "SHAKE256",
};

constexpr std::array<const char*, 12> kMessageNames = {
    "MD5",      "SHA-1",    "SHA-224",  "SHA-256",  "SHA-384",   "SHA-512",
    "SHA3-224", "SHA3-256", "SHA3-384", "SHA3-512", "SHAKE-128", "SHAKE-256",
};

}  // namespace

std::ostream& HashAlgorithmToString(std::ostream& stream, etDigestAlgorithm algorithm)
{
    const std::int64_t index = static_cast<std::int64_t>(algorithm) + 1;
    if (index >= 0 && index < static_cast<std::int64_t>(kLogNames.size())) {
        stream << kLogNames[static_cast<std::size_t>(index)];
    }
    return stream;
}

std::ostream& StreamHashAlgorithmName(std::ostream& stream, etDigestAlgorithm algorithm)
{
    const std::int64_t index = algorithm;
    if (index >= 0 && index < static_cast<std::int64_t>(kMessageNames.size())) {
        stream << kMessageNames[static_cast<std::size_t>(index)];
    }
    return stream;
}

}  // namespace vantorkit
