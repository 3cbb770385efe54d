// A pool of ready-made self-signed certificates for tunnelled media sessions,
// shared by the users of a client and filled in the background.
#pragma once

#include <memory>

namespace vantorkit {

class CSelfSignedCertificateManager : public std::enable_shared_from_this<CSelfSignedCertificateManager> {
public:
    CSelfSignedCertificateManager() = default;
    virtual ~CSelfSignedCertificateManager() = default;
    CSelfSignedCertificateManager(const CSelfSignedCertificateManager&) = delete;
    CSelfSignedCertificateManager& operator=(const CSelfSignedCertificateManager&) = delete;

    // Starts filling the pool.
    virtual void Initialize();
};

}  // namespace vantorkit
