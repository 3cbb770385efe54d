#include "base/CryptographicHash.h"

#include "base/CryptographicHashImpl.h"
#include "base/MD5HashImpl.h"

namespace vantorkit {

std::unique_ptr<ICryptographicHash> CreateCryptographicHash(etDigestAlgorithm algorithm, bool useOwnMD5)
{
    std::unique_ptr<ICryptographicHash> hash;
    if (algorithm == eDIGEST_MD5 && useOwnMD5) {
        hash = std::make_unique<CMD5HashImpl>();
    } else {
        hash = std::make_unique<CCryptographicHashImpl>(algorithm);
    }
    if (!hash->Initialize()) {
        hash.reset();
    }
    return hash;
}

}  // namespace vantorkit
