// One operation on one call between the client and the call service (start,
// end, a media negotiation, a key-frame request). A transaction sends what the
// operation needs, receives the telephony events of its call, answers the
// service where the protocol asks for it, and reports every outcome to the
// call's listeners. It reaches its connection only through the connection's
// liveness token; once the connection has gone it does no bookkeeping and
// sends nothing, but still reports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Timer.h"
#include "provider/http/connection/HTTPCallListener.h"
#include "provider/http/connection/HTTPConnectionLock.h"

namespace vantorkit {

class CHTTPCall;
class CHTTPCallAction;
class CHTTPError;
class CHTTPResources;
class CHTTPTelephonyNotification;
class CHTTPTelephonyNotification_v1;
class IHTTPChannelData;

class CHTTPCallTransaction : public std::enable_shared_from_this<CHTTPCallTransaction> {
public:
    enum etKind : std::uint32_t {
        eKIND_START_CALL = 1,
        eKIND_END_CALL = 2,
        eKIND_MEDIA = 3,
        eKIND_SLOW_START = 4,
    };

    // Names of the notify messages the transactions send; they come back with the results.
    static const char kCreateMediaResponse[];
    static const char kProcessMediaRequest[];
    static const char kProcessMediaResponse[];
    static const char kKeyFrameRequest[];
    static const char kCreateMediaOfferResponse[];

    CHTTPCallTransaction(std::string sCallId, etKind eKind, HTTPConnectionLockWeakPtr connection,
                         HTTPCallListenersPtr pListeners, bool bClientInitiated);
    virtual ~CHTTPCallTransaction();
    CHTTPCallTransaction(const CHTTPCallTransaction&) = delete;
    CHTTPCallTransaction& operator=(const CHTTPCallTransaction&) = delete;

    etKind GetKind() const { return m_eKind; }
    virtual std::uint64_t GetPendingId() const { return 0; }
    bool IsClientInitiated() const { return m_bClientInitiated; }
    const std::string& GetCallId() const { return m_sCallId; }

    virtual void Start() {}
    virtual void OnIncomingNotification(const std::shared_ptr<CHTTPTelephonyNotification>&) {}
    virtual void OnSendNotificationSuccessful(const std::string&) {}
    virtual void OnSendNotificationFailed(const std::string&, const std::shared_ptr<CHTTPError>&) {}
    // The base releases the transaction.
    virtual void OnConnectionLost();

protected:
    void SetLogName(std::string sName) { m_sLogName = std::move(sName); }
    const std::string& GetLogName() const { return m_sLogName; }
    void SetCallId(std::string sCallId) { m_sCallId = std::move(sCallId); }
    const HTTPConnectionLockWeakPtr& GetConnectionLock() const { return m_Connection; }
    // The connection, or null once it has gone; pLock keeps the token while it is used.
    IHTTPConnectionOperations* LockConnection(HTTPConnectionLockPtr& pLock) const;
    // The "calls" href of the resources taken at construction; empty without them.
    std::string GetCallsURL() const;
    const std::shared_ptr<CHTTPResources>& GetResources() const { return m_pResources; }

    // Empty once the connection has gone.
    std::shared_ptr<CHTTPTelephonyNotification_v1> CreateTelephonyNotification() const;
    // The notification must be given (fatal otherwise); false when not sent.
    bool SendNotification(const std::string& sOperation,
                          const std::shared_ptr<CHTTPTelephonyNotification>& pNotification) const;
    // A telephony answer carrying the data document (none for a key-frame request);
    // false when it could not be built or sent.
    bool Reply(const std::string& sOperation, std::uint32_t unMessageType,
               const std::shared_ptr<IHTTPChannelData>& pData) const;

    // A one-shot response timer named as given, with the call response time-out,
    // calling OnResponseTimeout of this transaction; empty once the connection has gone.
    std::shared_ptr<CTimer> StartResponseTimer(const std::string& sName);
    virtual void OnResponseTimeout() {}

    // Reports: bookkeeping on the connection when it is there, then the listeners.
    void OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall);
    void OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError);
    void OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData);
    void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData);
    void OnSendMediaOfferSuccessful();
    void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError);
    void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer, bool bFinal);
    void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError);
    void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer);
    void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction);
    void OnSendMediaAnswerSuccessful(bool bFinal);
    void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& pError);
    void OnCallEnded();
    // Drops the call's current transaction at the connection.
    void ReleaseTransaction();

private:
    void LogReport(const char* sOperation, const std::shared_ptr<CHTTPError>& pError) const;

    std::string m_sLogName = "CHTTPCallTransaction";
    std::string m_sCallId;
    etKind m_eKind;
    HTTPConnectionLockWeakPtr m_Connection;
    bool m_bClientInitiated;
    std::shared_ptr<CHTTPResources> m_pResources;
    HTTPCallListenersPtr m_pListeners;
};

using HTTPCallTransactionPtr = std::shared_ptr<CHTTPCallTransaction>;

// Stops a running timer and lets it go.
void StopTimer(std::shared_ptr<CTimer>& pTimer);

// The call action a telephony notification carries, or null.
std::shared_ptr<CHTTPCallAction> CallActionOf(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification);
// The error of a callFailure: its error document's, else SERVER_ERROR with code 500.
std::shared_ptr<CHTTPError> CallFailureErrorOf(const std::shared_ptr<CHTTPTelephonyNotification>& pNotification);

}  // namespace vantorkit
