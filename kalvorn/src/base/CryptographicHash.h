// The one interface for message digests, and the factory that makes an
// initialised hash: the crypto library's digests (subject to FIPS mode), or
// for MD5 on request the stand-alone MD5 that HTTP Digest uses in FIPS mode.
// A hash object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/DigestAlgorithm.h"

namespace vantorkit {

class ICryptographicHash {
public:
    virtual ~ICryptographicHash() = default;

    // Starts a new digest; false (and logged) when the algorithm is unavailable.
    virtual bool Initialize() = 0;
    // Adds bytes; data may be null only when length is 0.
    virtual bool Update(const void* pData, std::size_t length) = 0;
    // The digest of everything added since Initialize; the running digest goes on.
    virtual bool GetDigest(std::vector<std::uint8_t>& digest) = 0;
    virtual std::int32_t GetDigestSize() = 0;
    virtual etDigestAlgorithm GetAlgorithm() const = 0;
};

// An initialised hash, or null when it cannot be initialised (for example an
// algorithm the FIPS provider lacks while FIPS mode is on). With useOwnMD5 an
// MD5 hash is the stand-alone one.
std::unique_ptr<ICryptographicHash> CreateCryptographicHash(etDigestAlgorithm algorithm, bool useOwnMD5);

}  // namespace vantorkit
