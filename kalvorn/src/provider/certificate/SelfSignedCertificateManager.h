// A pool of ready-made self-signed certificates for tunnelled media sessions,
// shared by the users of a client and filled in the background.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantorkit {

// One certificate of the pool: the certificate (PEM), its SHA-256 thumbprint as
// colon-separated hex, and its private key (PEM).
struct CSelfSignedCertificate {
    std::string m_sCertificate;
    std::string m_sThumbprint;
    std::string m_sPrivateKey;
};

class CSelfSignedCertificateManager : public std::enable_shared_from_this<CSelfSignedCertificateManager> {
public:
    CSelfSignedCertificateManager() = default;
    virtual ~CSelfSignedCertificateManager() = default;
    CSelfSignedCertificateManager(const CSelfSignedCertificateManager&) = delete;
    CSelfSignedCertificateManager& operator=(const CSelfSignedCertificateManager&) = delete;

    // Starts filling the pool.
    virtual void Initialize();
    // Appends `count` certificates, waiting until the missing ones are made; false
    // when they cannot be made (the pool has no certificate maker yet).
    virtual bool GetCertificates(std::uint32_t count, std::vector<CSelfSignedCertificate>& certificates);
};

}  // namespace vantorkit
