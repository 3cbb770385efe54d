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

// What a server presented in its TLS handshake: its chain as PEM texts, leaf
// first, and the host and port the connection was made to.
struct CServerTrust {
    std::vector<std::string> certificates;
    std::string host;
    std::uint16_t port = 0;
};

// The peer's chain of a handshake in progress (the store context of OpenSSL's
// verification), leaf first.
CServerTrust ServerTrustFromStoreContext(X509_STORE_CTX* context, std::string host, std::uint16_t port);

struct CProtectionSpace {
    eAuthenticationMethod method = eAuthenticationMethod::eDEFAULT;
    std::string host;
    std::uint16_t port = 0;
    std::string protocol;  // "http" or "https"
    std::string realm;
    bool isProxy = false;
    std::shared_ptr<const CServerTrust> serverTrust;  // server-trust challenges only
};

struct CAuthenticationChallenge {
    CProtectionSpace protectionSpace;
    // The 401 or 407 that asked, for HTTP demands.
    std::shared_ptr<const CHttpUrlResponse> failureResponse;
};

// A private key and its certificate, presented when a server asks.
struct CClientIdentity {
    std::shared_ptr<EVP_PKEY> privateKey;
    std::shared_ptr<X509> certificate;
};

struct CUrlCredential {
    // Accepts the server trust of the challenge.
    bool trustsServer = false;
    std::shared_ptr<const CClientIdentity> identity;
    // Sent after the identity's certificate.
    std::vector<std::shared_ptr<X509>> certificates;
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

}  // namespace platform::urlsession
