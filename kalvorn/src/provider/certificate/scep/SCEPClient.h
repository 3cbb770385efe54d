// The SCEP enrolment client: CA capabilities, CA certificates, then the
// certificate request, each step asked for by its listener (the certificate
// provider) and reported back to it on the core thread. A worker thread, "SCEP
// Thread", takes the queued requests one at a time and hands them to the message
// layer, so key generation and signing never run on the core thread. An
// enrolment ends with one NotifyEnrollmentCertificateStatus, after which the
// worker stops; a later start runs a whole new enrolment.
#pragma once

#include <openssl/evp.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "base/security/CertificateValidationResult.h"
#include "provider/certificate/scep/SCEPConfiguration.h"
#include "provider/certificate/scep/SimpleCertificateEnrollmentFacade.h"

namespace vantorkit {

class ICoreFacilities;

// Called on the core thread.
class ISCEPClientListener {
public:
    virtual ~ISCEPClientListener() = default;
    // The listener stores both texts in the client and calls Enroll.
    virtual void OnCACertificateReceived(const std::string& caCertificate,
                                         const std::string& encryptionCACertificate) = 0;
    // The listener calls GetCACertificate.
    virtual void OnSCEPCACapabilitiesReceived() = 0;
    // The listener calls GetCACapabilities.
    virtual void OnSCEPThreadStarted() = 0;
    // The end of an enrollment: the issued certificate and the new private key (PEM) on success.
    virtual void NotifyEnrollmentCertificateStatus(const std::vector<std::string>& certificateChain,
                                                   const std::string& privateKey,
                                                   const CCertificateEnrollmentResult& result) = 0;
};

// Digest and cipher codes of the CA capabilities.
enum etSCEPDigest : std::int32_t { eSCEP_DIGEST_MD5 = 0, eSCEP_DIGEST_SHA1 = 1, eSCEP_DIGEST_SHA256 = 2, eSCEP_DIGEST_SHA512 = 3 };
enum etSCEPCipher : std::int32_t { eSCEP_CIPHER_DES = 0, eSCEP_CIPHER_3DES = 1, eSCEP_CIPHER_BLOWFISH = 2, eSCEP_CIPHER_AES = 3 };

// What a GetCACaps reply names. The flags are recorded only: every request goes out
// with GET and the CA certificates always come from GetCACert.
struct SCEPCACapabilities {
    bool m_bPOSTPKIOperation = false;
    bool m_bGetNextCACert = false;
    bool m_bRenewal = false;
    std::vector<std::int32_t> m_SignatureAlgorithms;
    std::vector<std::int32_t> m_EncryptionAlgorithms;
};

// Requests handed to the worker.
class SCEPRequest {
public:
    virtual ~SCEPRequest() = default;
    std::string m_sServerURL;
};

class SCEPGetCACapabilitiesRequest : public SCEPRequest {};

class SCEPGetCARequest : public SCEPRequest {
public:
    std::string m_sCAIdentifier;
};

class SCEPEnrollmentRequest : public SCEPRequest {
public:
    std::string m_sCN;
    std::string m_sDN;
    std::string m_sEmail;
    std::string m_sSubject;
    std::shared_ptr<EVP_PKEY> m_pPrivateKey;
    std::string m_sCertificateRequest;
    std::string m_sChallengePassword;
    std::int32_t m_nSignatureAlgorithm = eSCEP_DIGEST_SHA1;
    std::int32_t m_nEncryptionAlgorithm = eSCEP_CIPHER_3DES;
    std::string m_sCACertificate;
    std::string m_sEncryptionCACertificate;
    std::string m_sSelfSignedCertificate;
    std::int32_t m_nKeyBits = 0;
};

class CSCEPClient : public ISimpleCertificateEnrollmentFacadeListener,
                    public std::enable_shared_from_this<CSCEPClient> {
public:
    // The bits of every key an enrolment makes.
    static constexpr std::int32_t kEnrollmentKeyBits = 2048;

    // The listener owns the client; the client holds it weakly. Starts nothing.
    static std::shared_ptr<CSCEPClient> Create(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                               const std::weak_ptr<ISCEPClientListener>& listener);
    ~CSCEPClient() override;
    CSCEPClient(const CSCEPClient&) = delete;
    CSCEPClient& operator=(const CSCEPClient&) = delete;

    // Core thread, except StopSCEPThread (any thread).
    void SetConfiguration(const CSCEPConfiguration& configuration);
    void StartSCEPClientThread();
    void StopSCEPThread();
    void GetCACapabilities();
    void GetCACertificate();
    void Enroll();
    void SetCACertificate(const std::string& certificate) { m_sCACertificate = certificate; }
    void SetEncryptionCACertificate(const std::string& certificate) { m_sEncryptionCACertificate = certificate; }

    // Lines split at line feeds, one trailing carriage return dropped, words compared without case.
    static SCEPCACapabilities ParseCACapabilities(const std::string& text);
    static std::int32_t GetSignatureAlgorithm(const SCEPCACapabilities* capabilities);
    static std::int32_t GetEncryptionAlgorithm(const SCEPCACapabilities* capabilities);
    static const char* DigestName(std::int32_t code);
    static const char* CipherName(std::int32_t code);
    // "/CN=cn/dn/", or empty when the CN is empty or CN and DN exceed 256 characters.
    static std::string CreateSubjectName(const std::string& cn, const std::string& dn);

    // From the message layer, on the core thread.
    void OnCACertificateResponseReceived(const s_DC_CERT* certificates) override;
    void OnCACapabilitiesReceived(const std::string& capabilities) override;
    void OnSCEPEnrollmentResponse(const std::string& certificate, const std::string& privateKey) override;
    void OnSCEPConnectionFailure(std::int32_t operation, const CChannelError& error) override;
    void OnEnrollmentCertificateFailure(std::int32_t operation, std::int32_t code) override;

private:
    struct CWorker;
    struct CWorkerStart;

    CSCEPClient(const std::weak_ptr<ICoreFacilities>& coreFacilities, const std::weak_ptr<ISCEPClientListener>& listener);

    static void* ProcessingLoop(void* argument);
    bool IsWorkerRunning();
    void ProcessRequest(const SCEPRequest& request);
    void ProcessGetCACapabilitiesRequest(const SCEPGetCACapabilitiesRequest& request);
    void ProcessGetCARequest(const SCEPGetCARequest& request);
    void ProcessEnrollmentRequest(const SCEPEnrollmentRequest& request);

    void GetCACapabilitiesRequest(const std::shared_ptr<SCEPRequest>& request);
    void GetCACertificateRequest(const std::shared_ptr<SCEPRequest>& request);
    void EnrollRequest(const std::shared_ptr<SCEPRequest>& request);
    void QueueRequest(const std::shared_ptr<SCEPRequest>& request, std::int32_t operation);
    void PostEnrollmentFailure(std::int32_t operation, std::int32_t code);
    void NotifyFailure(etCertificateEnrollmentResult result, const std::string& message);
    std::string FindCertificateWithKeyUsage(const s_DC_CERT& certificates, int bit);

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    // Core thread only: the configuration, the capabilities and the CA certificates.
    std::optional<CSCEPConfiguration> m_Configuration;
    std::optional<SCEPCACapabilities> m_CACapabilities;
    // Shared with the worker thread, which may outlive the client.
    std::shared_ptr<CWorker> m_pWorker;
    CThread m_Thread{false};
    std::weak_ptr<ISCEPClientListener> m_pListener;
    // Made before the worker first starts, then kept.
    std::shared_ptr<CSimpleCertificateEnrollmentFacade> m_pFacade;
    std::string m_sCACertificate;
    std::string m_sEncryptionCACertificate;
};

}  // namespace vantorkit
