// The requester of a server-trust challenge of the URL-session and WebSocket-task
// bridges: it describes the challenged server for the validation request, keeps
// itself alive until the certificate manager answers (any thread) or the
// question is cancelled, logs the verdict and hands the result to the
// challenge's completion, once.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/power/VTBackgroundTaskHandler.h"
#include "base/security/CertificateValidationResult.h"
#include "base/security/CertificateValidationRequest.h"
#include "platform/urlsession/UrlAuthentication.h"

namespace vantorkit {

class ICertificateManager;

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
    // The manager asked and the id of the question, for Cancel.
    void SetQuestion(const std::shared_ptr<ICertificateManager>& manager, std::uint32_t requestId);
    // Withdraws the question from its manager, which answers it no more, and hands
    // eCERT_VALIDATION_ERR_REQUEST_CANCELED to the completion; nothing once answered.
    void Cancel();
    bool IsAnswered();

    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;

private:
    CCoreFoundationCertificateRequester(platform::urlsession::CProtectionSpace protectionSpace, Completion completion);
    void Answer(const CCertificateValidationResult& result);

    const platform::urlsession::CProtectionSpace m_ProtectionSpace;
    // One background task from construction until the result has been handed on.
    std::shared_ptr<VTBackgroundTaskHandler> m_pBackgroundTaskHandler;
    Completion m_Completion;
    std::shared_ptr<CCoreFoundationCertificateRequester> m_pSelf;
    std::weak_ptr<ICertificateManager> m_pManager;
    std::uint32_t m_unRequestId = 0;
    bool m_bAnswered = false;
    std::mutex m_Lock;
};

}  // namespace vantorkit
