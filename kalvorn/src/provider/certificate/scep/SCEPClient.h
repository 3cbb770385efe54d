// The SCEP enrollment client: CA capabilities, CA certificate, then the
// certificate request, each step asked for by its listener (the certificate
// provider) and reported back to it on the core thread.
//
// The SCEP message layer is not part of this build yet: every exchange ends at
// once with a failed enrollment ("SCEP enrollment is not available."), reported
// through NotifyEnrollmentCertificateStatus on the calling (core) thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/security/CertificateValidationResult.h"
#include "provider/certificate/scep/SCEPConfiguration.h"

namespace vantorkit {

class ICoreFacilities;

class ISCEPClientListener {
public:
    virtual ~ISCEPClientListener() = default;
    virtual void OnCACertificateReceived(const std::string& caCertificate,
                                         const std::string& encryptionCACertificate) = 0;
    virtual void OnSCEPCACapabilitiesReceived() = 0;
    virtual void OnSCEPThreadStarted() = 0;
    // The end of an enrollment: the issued chain and the new private key (PEM) on success.
    virtual void NotifyEnrollmentCertificateStatus(const std::vector<std::string>& certificateChain,
                                                   const std::string& privateKey,
                                                   const CCertificateEnrollmentResult& result) = 0;
};

class CSCEPClient {
public:
    // The listener owns the client and outlives it.
    CSCEPClient(const std::weak_ptr<ICoreFacilities>& coreFacilities, ISCEPClientListener* listener);
    CSCEPClient(const CSCEPClient&) = delete;
    CSCEPClient& operator=(const CSCEPClient&) = delete;

    void SetConfiguration(const CSCEPConfiguration& configuration);
    // Core thread.
    void StartSCEPClientThread();
    // Any thread.
    void StopSCEPThread();
    void GetCACapabilities();
    void GetCACertificate();
    void Enroll();
    void SetCACertificate(const std::string& certificate) { m_sCACertificate = certificate; }
    void SetEncryptionCACertificate(const std::string& certificate) { m_sEncryptionCACertificate = certificate; }

private:
    void ReportUnavailable();

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    ISCEPClientListener* m_pListener;
    CSCEPConfiguration m_Configuration;
    std::string m_sCACertificate;
    std::string m_sEncryptionCACertificate;
};

}  // namespace vantorkit
