// The requester of a URL session's server-trust challenge (HTTP or WebSocket):
// it describes the challenged server for the validation request, keeps itself
// and a background task alive until the certificate manager answers, logs the
// verdict and hands it to the challenge's completion.
//
// Use: create it, call KeepAlive, build the request from GetServerTrust,
// GetServiceName, GetPeerHostName and GetPeerPort, and hand it to
// ICertificateManager::ValidateCertificates. The completion runs once, on the
// core thread. A KeepAlive that comes after the answer does nothing, so the
// order of the last two steps cannot leave the requester holding itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/SyncLock.h"
#include "base/power/VTBackgroundTaskHandler.h"
#include "base/security/CertificateValidationRequest.h"
#include "platform/security/Trust.h"

namespace vantorkit {

class CCoreFoundationCertificateRequester : public ICertificateRequester,
                                            public std::enable_shared_from_this<CCoreFoundationCertificateRequester> {
public:
    // What the platform says of the challenged server.
    struct ProtectionSpace {
        std::optional<std::string> host;
        std::int32_t port = 0;
        std::string realm;
        platform::security::TrustRef serverTrust;
    };
    using Completion = std::function<void(const CCertificateValidationResult& result)>;

    static std::shared_ptr<CCoreFoundationCertificateRequester> Create(const ProtectionSpace& protectionSpace,
                                                                       Completion completion);
    ~CCoreFoundationCertificateRequester() override;
    CCoreFoundationCertificateRequester(const CCoreFoundationCertificateRequester&) = delete;
    CCoreFoundationCertificateRequester& operator=(const CCoreFoundationCertificateRequester&) = delete;

    // "" when the platform gives no host.
    std::string GetPeerHostName() const;
    std::string GetServiceName() const { return {}; }
    std::int32_t GetPeerPort() const { return m_ProtectionSpace.port; }
    platform::security::TrustRef GetServerTrust() const { return m_ProtectionSpace.serverTrust; }
    // Holds itself until the answer.
    void KeepAlive();

    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;

private:
    CCoreFoundationCertificateRequester(const ProtectionSpace& protectionSpace, Completion completion);

    const ProtectionSpace m_ProtectionSpace;
    std::shared_ptr<VTBackgroundTaskHandler> m_pBackgroundTaskHandler;
    Completion m_Completion;
    std::shared_ptr<CCoreFoundationCertificateRequester> m_pSelf;
    bool m_bAnswered = false;
    CSyncLock m_Lock;
};

}  // namespace vantorkit
