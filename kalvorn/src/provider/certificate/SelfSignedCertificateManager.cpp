#include "provider/certificate/SelfSignedCertificateManager.h"

#include "base/Log.h"

namespace vantorkit {

// The pool has no certificate maker yet, so there is nothing to start.
void CSelfSignedCertificateManager::Initialize() { VT_LOG_DEBUG << "CSelfSignedCertificateManager::Initialize()"; }

}  // namespace vantorkit
