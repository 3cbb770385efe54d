// Ends one call. Asked for by the client: posts the end-call request and ends
// the call locally on the first of its answer, its error, callEnded or a lost
// connection. Started by the service: ends the call at once.
#pragma once

#include <memory>
#include <string>

#include "provider/http/connection/transaction/HTTPCallTransaction.h"

namespace vantorkit {

class CHTTPEndCallRequest;

class CHTTPEndCallTransaction final : public CHTTPCallTransaction {
public:
    CHTTPEndCallTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection, HTTPCallListenersPtr pListeners,
                            bool bClientInitiated);
    ~CHTTPEndCallTransaction() override;

    void Start() override;
    void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    void OnConnectionLost() override;

    // From the end-call request.
    void OnEndCallSuccessful();
    void OnEndCallFailed(const std::shared_ptr<CHTTPError>& pError);

private:
    void DropRequest();
    // The call ends once, whichever ending comes first.
    void End();

    std::shared_ptr<CHTTPEndCallRequest> m_pRequest;
    bool m_bEnded = false;
};

}  // namespace vantorkit
