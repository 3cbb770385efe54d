// Authentication challenges of the URL session: the server's trust during a
// TLS handshake, a server's request for a client certificate, and HTTP
// authentication demands; with the answers (dispositions and credentials).
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"
#include "platform/urlsession/UrlRequest.h"

namespace platform::urlsession {

enum class eAuthenticationMethod {
    eSERVER_TRUST,
    eCLIENT_CERTIFICATE,
    eHTTP_BASIC,
    eHTTP_DIGEST,
    eNEGOTIATE,
    eNTLM,
    eDEFAULT,  // an HTTP demand of another scheme
};

enum class eChallengeDisposition {
    eUSE_CREDENTIAL,  // also with no credential: the task goes on without one
    ePERFORM_DEFAULT_HANDLING,
    eCANCEL_CHALLENGE,  // the task fails as cancelled
    eREJECT_PROTECTION_SPACE,
};

// What a server presented in a TLS handshake in progress (the store context of
// OpenSSL's verification), as a trust over its chain, leaf first, with an SSL
// server policy for the host; null when the chain cannot be read.
platform::security::TrustRef ServerTrustFromStoreContext(X509_STORE_CTX* context, const std::string& host);

struct CProtectionSpace {
    eAuthenticationMethod method = eAuthenticationMethod::eDEFAULT;
    std::string host;
    std::uint16_t port = 0;
    std::string protocol;  // "http" or "https"
    std::string realm;
    bool isProxy = false;
    platform::security::TrustRef serverTrust;  // server-trust challenges only
};

struct CAuthenticationChallenge {
    CProtectionSpace protectionSpace;
    // The 401 or 407 that asked, for HTTP demands.
    std::shared_ptr<const CHttpUrlResponse> failureResponse;
};

struct CUrlCredential {
    // Accepts the server trust of the challenge.
    bool trustsServer = false;
    // A certificate and its private key, presented when a server asks.
    platform::security::IdentityRef identity;
    // Sent after the identity's certificate.
    std::vector<platform::security::CertificateRef> certificates;
};

// A decision that one thread waits for and another (or the same) makes, once.
class CChallengeAnswer {
public:
    struct Answer {
        eChallengeDisposition disposition = eChallengeDisposition::eCANCEL_CHALLENGE;
        std::shared_ptr<const CUrlCredential> credential;
    };

    // The first answer counts.
    void Set(eChallengeDisposition disposition, std::shared_ptr<const CUrlCredential> credential);
    // Ends the wait as if the challenge was cancelled.
    void Abandon();
    // The answer, or nothing when none came within the time.
    std::optional<Answer> Wait(std::chrono::milliseconds timeout);

private:
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    std::optional<Answer> m_Answer;
};

// How a server-trust challenge inside a TLS handshake ended.
enum class eServerTrustVerdict {
    eTRUSTED,
    eREJECTED,   // the answer refused the server, or the system's evaluation failed
    eCANCELLED,  // the answer cancelled the challenge
};

// The verification of the server in a TLS handshake (the store context of OpenSSL's verify
// callback) by the delegate's answer: a credential that trusts the server accepts it; default
// handling is the system's evaluation, against the default trusted roots (OpenSSL's default
// paths, which SSL_CERT_FILE and SSL_CERT_DIR replace) and the host name (or IP address);
// any other answer fails the verification. Sets the store's error when it is not trusted.
eServerTrustVerdict DecideServerTrust(X509_STORE_CTX* store, const std::string& host,
                                      const CChallengeAnswer::Answer& answer);

// The system's lowest TLS version as an OpenSSL version number (Debian's configuration
// raises it to TLS 1.2).
int SystemMinimumTlsVersion();

// Presents the answer's client certificate, key and chain on a handshake in progress (OpenSSL's
// client-certificate callback): 1 when the handshake goes on, with the certificate or, when the
// answer gives none, without one; 0 when the answered identity cannot be used.
int PresentClientIdentity(SSL* ssl, const CChallengeAnswer::Answer& answer);

}  // namespace platform::urlsession
