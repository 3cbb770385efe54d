#include "base/MD5HashImpl.h"

#include "base/CryptoLog.h"
#include "base/Log.h"

namespace vantorkit {

CMD5HashImpl::CMD5HashImpl() : CEvpHash("CMD5Hash", 0) {}

bool CMD5HashImpl::Initialize()
{
    if (!m_pDigest) {
        // "-fips" drops the FIPS default property from the query.
        m_pDigest.reset(EVP_MD_fetch(nullptr, "MD5", "provider=default,-fips"));
        if (!m_pDigest) {
            VT_LOG_ERROR << CCryptoLogPrefix{LogName(), "Initialize", this}
                         << "Failed to get algorithm implementation for MD5: " << TakeOpenSSLErrorReason();
            DropDigest();
            return false;
        }
    }
    return StartDigest(m_pDigest.get());
}

}  // namespace vantorkit
