#include "provider/certificate/SelfSignedCertificateManager.h"

#include "base/Log.h"

namespace vantorkit {

// The pool has no certificate maker yet, so there is nothing to start.
void CSelfSignedCertificateManager::Initialize() { VT_LOG_DEBUG << "CSelfSignedCertificateManager::Initialize()"; }

bool CSelfSignedCertificateManager::GetCertificates(std::uint32_t count, std::vector<CSelfSignedCertificate>&)
{
    VT_LOG_ERROR << "CSelfSignedCertificateManager::GetCertificates(): Unable to make " << count << " certificates";
    return false;
}

}  // namespace vantorkit
