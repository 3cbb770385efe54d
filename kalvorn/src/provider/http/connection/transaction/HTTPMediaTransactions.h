// The mid-call negotiations, one at a time per call: the client's media change
// (outgoing offer), the service's offer (incoming offer), the service asking
// for an offer (slow start), and the client's video key-frame request.
#pragma once

#include <memory>
#include <string>

#include "provider/http/connection/transaction/HTTPCallTransaction.h"

namespace vantorkit {

class CHTTPCallAction;

// The client changes the media: announces the change, hands its offer over
// when the service asks, and waits for the service's answer.
class CHTTPOutgoingMediaTransaction final : public CHTTPCallTransaction {
public:
    static constexpr char kTimerName[] = "HTTPOutgoingMediaTransaction Server Response Timeout Timer";

    // The offer must be given (fatal otherwise).
    CHTTPOutgoingMediaTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                  HTTPCallListenersPtr pListeners, std::shared_ptr<CHTTPCallAction> pOffer);
    ~CHTTPOutgoingMediaTransaction() override;

    void Start() override;
    void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    void OnSendNotificationSuccessful(const std::string& sOperation) override;
    void OnSendNotificationFailed(const std::string& sOperation, const std::shared_ptr<CHTTPError>& pError) override;
    void OnConnectionLost() override;
    void OnResponseTimeout() override;

private:
    // OnMediaOfferFailed once the offer was confirmed, OnSendMediaOfferFailed before.
    void Fail(const std::shared_ptr<CHTTPError>& pError);

    std::shared_ptr<CHTTPCallAction> m_pOffer;
    bool m_bOfferSent = false;
    std::shared_ptr<CTimer> m_pResponseTimer;
};

// The service sends an offer; the call session answers it.
class CHTTPIncomingMediaTransaction final : public CHTTPCallTransaction {
public:
    // The offer must be given (fatal otherwise).
    CHTTPIncomingMediaTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                  HTTPCallListenersPtr pListeners, std::shared_ptr<CHTTPCallAction> pOffer);
    ~CHTTPIncomingMediaTransaction() override;

    void Start() override;
    void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    void OnSendNotificationSuccessful(const std::string& sOperation) override;
    void OnSendNotificationFailed(const std::string& sOperation, const std::shared_ptr<CHTTPError>& pError) override;
    void SendMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer);

private:
    std::shared_ptr<CHTTPCallAction> m_pOffer;
};

// The service asks the client for an offer, then sends its answer.
class CHTTPIncomingSlowStartTransaction final : public CHTTPCallTransaction {
public:
    // The action must be given (fatal otherwise).
    CHTTPIncomingSlowStartTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                      HTTPCallListenersPtr pListeners, std::shared_ptr<CHTTPCallAction> pAction);
    ~CHTTPIncomingSlowStartTransaction() override;

    void Start() override;
    void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) override;
    void OnSendNotificationSuccessful(const std::string& sOperation) override;
    void OnSendNotificationFailed(const std::string& sOperation, const std::shared_ptr<CHTTPError>& pError) override;
    void SendMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer);

private:
    std::shared_ptr<CHTTPCallAction> m_pAction;
};

// The client asks the far end for a video key frame; released on the send
// result or the time-out, never reported.
class CHTTPOutgoingKeyFrameRequestTransaction final : public CHTTPCallTransaction {
public:
    static constexpr char kTimerName[] = "HTTPOutgoingKeyFrameRequestTransaction Server Response Timeout Timer";

    CHTTPOutgoingKeyFrameRequestTransaction(std::string sCallId, HTTPConnectionLockWeakPtr connection,
                                            HTTPCallListenersPtr pListeners);
    ~CHTTPOutgoingKeyFrameRequestTransaction() override;

    void Start() override;
    void OnSendNotificationSuccessful(const std::string& sOperation) override;
    void OnSendNotificationFailed(const std::string& sOperation, const std::shared_ptr<CHTTPError>& pError) override;
    // Stops the timer and releases the transaction.
    void OnConnectionLost() override;
    void OnResponseTimeout() override;

private:
    void OnSendResult(const char* sOutcome, const std::string& sOperation);

    std::shared_ptr<CTimer> m_pResponseTimer;
};

// The log name of a media transaction: the class name and "[<action>]".
std::string MediaTransactionLogName(const char* sClassName, const std::shared_ptr<CHTTPCallAction>& pAction);

}  // namespace vantorkit
