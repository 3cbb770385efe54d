// The server-trust decision of a TLS handshake, shared by the URL-session and
// WebSocket-task bridges: the platform stand-in raises a server-trust challenge
// from inside the handshake (ServerTrustFromStoreContext builds its trust from
// OpenSSL's store context) and waits; this asks the certificate manager about
// the chain through a CCoreFoundationCertificateRequester, and the completion
// answers the challenge.
#pragma once

#include <functional>
#include <memory>

#include "base/security/CertificateValidationResult.h"
#include "platform/urlsession/UrlAuthentication.h"

namespace vantorkit {

class ICertificateManager;

class CCoreFoundationCertificateRequester;

// The completion runs once, on the thread the manager answers on, with its
// verdict; only eCERT_VALIDATION_TRUSTED accepts the server. Returns the
// question, which its asker cancels should it go away unanswered.
std::shared_ptr<CCoreFoundationCertificateRequester> EvaluateServerTrust(const std::shared_ptr<ICertificateManager>& manager,
                         const platform::urlsession::CProtectionSpace& protectionSpace,
                         bool overridePrivateTrustStore,
                         std::function<void(const CCertificateValidationResult&)> completion);

}  // namespace vantorkit
