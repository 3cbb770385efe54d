// Places an outgoing call: posts the create-call request, learns the call id,
// answers the service's createMediaRequest with the client's offer, hands the
// SDP answer to the call and acknowledges it, and waits for callEstablished at
// most the call response time-out after the create-call answer.
#pragma once

#include <cstdint>
#include <memory>

#include "provider/http/connection/transaction/HTTPCallTransaction.h"

namespace vantorkit {

class CHTTPCallPreferences_v1;
class CHTTPCreateCallRequest;

class CHTTPStartCallTransaction final : public CHTTPCallTransaction {
public:
    static constexpr char kTimerName[] = "HTTPStartCallTransaction Response Timeout Timer";

    CHTTPStartCallTransaction(std::uint64_t ullPendingId, HTTPConnectionLockWeakPtr connection,
                              HTTPCallListenersPtr pListeners, std::shared_ptr<CHTTPCallPreferences_v1> pPreferences);
    ~CHTTPStartCallTransaction() override;

    std::uint64_t GetPendingId() const override { return m_ullPendingId; }
    void Start() override;
    void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    void OnSendNotificationSuccessful(const std::string& sOperation) override;
    void OnSendNotificationFailed(const std::string& sOperation, const std::shared_ptr<CHTTPError>& pError) override;
    void OnConnectionLost() override;

    // From the create-call request.
    void OnCreateCallSuccessful(const std::shared_ptr<CHTTPCall>& pCall);
    void OnCreateCallFailed(const std::shared_ptr<CHTTPError>& pError);

private:
    void OnResponseTimeout() override;
    void AnswerCreateMediaRequest(const std::shared_ptr<CHTTPTelephonyNotification>& pRequest);
    void AcknowledgeAnswer();
    void DropRequest();

    std::uint64_t m_ullPendingId;
    std::shared_ptr<CHTTPCallPreferences_v1> m_pPreferences;
    std::shared_ptr<CTimer> m_pResponseTimer;
    std::shared_ptr<CHTTPCreateCallRequest> m_pRequest;
};

}  // namespace vantorkit
