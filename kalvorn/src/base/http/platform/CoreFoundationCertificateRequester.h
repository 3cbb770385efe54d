// The requester of a server-trust challenge of the URL-session and WebSocket-task
// bridges: it describes the challenged server for the validation request, keeps
// itself alive until the certificate manager answers (any thread), logs the
// verdict and hands the result to the challenge's completion, once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/power/VTBackgroundTaskHandler.h"
#include "base/security/CertificateValidationRequest.h"
#include "platform/urlsession/UrlAuthentication.h"

namespace vantorkit {

class CCoreFoundationCertificateRequester : public ICertificateRequester,
                                            public std::enable_shared_from_this<CCoreFoundationCertificateRequester> {
public:
    using Completion = std::function<void(const CCertificateValidationResult&)>;

    // Made through a shared pointer only.
    static std::shared_ptr<CCoreFoundationCertificateRequester> Create(
        const platform::urlsession::CProtectionSpace& protectionSpace, Completion completion);

    std::string GetPeerHostName() const;
    std::string GetServiceName() const { return {}; }
    std::int32_t GetPeerPort() const { return m_ProtectionSpace.port; }
    platform::security::TrustRef GetServerTrust() const { return m_ProtectionSpace.serverTrust; }
    // The requester holds itself until the result arrives; after the result it does nothing.
    void KeepAlive();

    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;

private:
    CCoreFoundationCertificateRequester(platform::urlsession::CProtectionSpace protectionSpace, Completion completion);

    const platform::urlsession::CProtectionSpace m_ProtectionSpace;
    // One background task from construction until the result has been handed on.
    std::shared_ptr<VTBackgroundTaskHandler> m_pBackgroundTaskHandler;
    Completion m_Completion;
    std::shared_ptr<CCoreFoundationCertificateRequester> m_pSelf;
    bool m_bAnswered = false;
    std::mutex m_Lock;
};

}  // namespace vantorkit
