// One call over the HTTP call service: to the call layer a provider call, inside
// a state machine over the service connection it runs on. The session observes
// its connection (it makes an idle one connect), hears the call's events from the
// connection's transactions and tells its observers (its session manager) when
// it asks to start and when it has ended. Sessions are made only by the session
// manager. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Observable.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnection.h"
#include "provider/http/session/HTTPCallStateMachine.h"
#include "provider/interface/call/ProviderCall.h"

namespace vantorkit {

class CBackgroundTaskAutoLock;
class CHTTPCallSession;
class CPowerManagement;
class INetworkConnectivityUtils;
struct CHTTPIdentitySettings;
struct CProviderCallCreationInfo;

// What a session tells its observers, each with the session.
class IHTTPCallSessionObserver {
public:
    virtual ~IHTTPCallSessionObserver() = default;

    virtual void OnHTTPCallSessionCreated(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The service accepted the call and gave it its call id.
    virtual void OnHTTPCallSessionStarted(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPCallSessionEstablished(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPCallSessionEnded(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The session asks to be allowed to start.
    virtual void OnHTTPRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    // The session asks to tunnel its media; the observer refuses by setting its check state to 2.
    virtual void OnHTTPRequestToStartTunneling(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPSessionMediaStarted(const std::shared_ptr<CHTTPCallSession>& session) = 0;
    virtual void OnHTTPSessionWaitingForMediaResourceAvailablility(const std::shared_ptr<CHTTPCallSession>& session) = 0;
};

class CHTTPCallSession final : public CProviderCall,
                               public IHTTPConnectionObserver,
                               public CObservable<IHTTPCallSessionObserver>,
                               public IHTTPCallListener,
                               public std::enable_shared_from_this<CHTTPCallSession> {
public:
    // The media connectivity (STUN) check: awaited, media tunnelled, finished or not used.
    enum etStunCheckState : std::uint32_t {
        eSTUN_CHECK_AWAITED = 0,
        eSTUN_CHECK_TUNNELLED = 1,
        eSTUN_CHECK_DONE = 2,
    };

    // Leaves Idle at once when it has a connection: for Connected when the connection
    // is up, else for Connecting (an idle connection is asked to connect). The
    // configuration is the identity's and outlives the session.
    CHTTPCallSession(const CHTTPProviderSettings& connectionSetup,
                     std::shared_ptr<INetworkConnectivityUtils> networkConnectivityUtils,
                     std::shared_ptr<CPowerManagement> powerManagement, const CHTTPIdentitySettings* pConfiguration,
                     CHTTPConnection* pConnection, std::shared_ptr<ICoreFacilities> coreFacilities, bool bStartHeld,
                     bool bMediaResourceAvailable, void* pContext, const CProviderCallCreationInfo& info);
    ~CHTTPCallSession() override;

    // ---- Provider call ----
    // Tells the observers it wants to start (the identity may hold the user's other
    // calls or abort this start), then starts unless aborted.
    void Start() override;
    void End() override;
    // Refused (holding, then hold failure 1) while another operation runs or while an
    // established call still awaits its connectivity check.
    void Hold() override;
    etProviderCallState GetState() const override { return m_pCallState->GetState(); }
    etProviderCallState GetPreviousState() const override { return m_pCallState->GetSavedState(); }
    void SetMediaResourceAvailability(bool bAvailable) override;

    // Null once the connection has been destroyed while the session observed it. The
    // session manager gives back the session's use of it when the session has ended.
    CHTTPConnection* GetConnection() const { return m_pConnection; }
    std::uint32_t GetSessionId() const { return m_nSessionId; }
    // The id of the machine's current state, or -1 during a transition.
    int GetMachineStateId() const { return m_fsm.GetStateId(); }
    std::uint32_t GetStunCheckState() const { return m_eStunCheckState; }
    void SetStunCheckState(std::uint32_t unState) { m_eStunCheckState = unState; }
    // Before the identity holds this call for another: 0 lets a hold stop the media.
    void SetIdentityOption(std::uint32_t unValue) { m_bKeepMediaOnHold = static_cast<std::uint8_t>(unValue); }
    bool KeepsMediaOnHold() const { return m_bKeepMediaOnHold != 0; }
    etCallErrorCode GetFailureReason() const { return m_eFailureReason; }

    // Sets the call state; true when that changes the call's capabilities, which the
    // listeners then hear when asked to report.
    bool UpdateCallStateAndCapabilities(etProviderCallState eState, bool bReport);

    // ---- Connection events ----
    void OnConnectionInProgress(CHTTPConnection* pConnection) override;
    void OnConnectionEstablished(CHTTPConnection* pConnection) override;
    void OnConnectionFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) override;
    void OnConnectionSuspended(CHTTPConnection* pConnection) override;
    void OnConnectionResumed(CHTTPConnection* pConnection) override;
    void OnConnectionSuspendFailed(CHTTPConnection* pConnection) override;
    void OnConnectionResumeFailed(CHTTPConnection* pConnection, const std::shared_ptr<CHTTPError>& pError) override;
    void OnConnectionDestroyed(CHTTPConnection* pConnection) override;
    void ReleaseConnection(CHTTPConnection*) override {}

    // ---- The call's events from the service ----
    void OnCallStarted(const std::shared_ptr<CHTTPCall>& pCall) override;
    void OnCallRinging(const std::shared_ptr<CHTTPCallAction>& pData) override;
    void OnCallEstablished(const std::shared_ptr<CHTTPCallAction>& pData) override;
    void OnCallEnded() override;
    void OnCallStartFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnCallDetailsChanged(const std::shared_ptr<CHTTPCallAction>& pAction) override;
    void OnIncomingMediaOffer(const std::shared_ptr<CHTTPCallAction>& pOffer) override;
    void OnIncomingMediaAnswer(const std::shared_ptr<CHTTPCallAction>& pAnswer) override;
    void OnSendMediaOfferSuccessful() override;
    void OnSendMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnMediaOfferFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnSendMediaAnswerSuccessful() override;
    void OnSendMediaAnswerFailed(const std::shared_ptr<CHTTPError>& pError) override;
    void OnIncomingVideoKeyFrameRequest() override;
    void OnIncomingMediaOfferRequest(const std::shared_ptr<CHTTPCallAction>& pAction) override;

    // ---- State-machine guards and actions ----
    // "Unexpected event <event> in state <last state entered>".
    void UnexpectedStimulus(const char* sEvent);
    void LogState(const char* sState);
    void SetFailureReason(etCallErrorCode eReason) { m_eFailureReason = eReason; }
    // The failure code of the error's category.
    etCallErrorCode SetFailureReasonFromError(const CHTTPError& error);
    void ReportCallInitiating();
    // True when the create-call request went to the connection.
    bool StartYBQCall();
    // True when an end-call request went to the service.
    bool EndLocalYBQCall();
    void ReportStateChanged(etProviderCallState eState);
    void ReportHoldFailed(CallFailure failure);
    // The call is failed; an answered call is then ended (posted).
    void ReportCallFailure(CallFailure failure);
    // Stops observing the connection and reports the end.
    void OnEntryEnded();

    // The failure code of an error category: 15 for categories without their own.
    static etCallErrorCode FailureReasonOf(std::uint32_t unCategory);

private:
    // "Call[<session>]: CHTTPCallSession::<operation>(): "
    std::string Prefix(const char* sOperation) const;
    template <class Notify>
    void NotifyObservers(Notify&& notify);
    void ReportCallEnded();

    CHTTPCallSessionContext m_fsm;
    bool m_bEndedRemotely = false;
    etCallErrorCode m_eFailureReason = eCALL_ERROR_OPERATION_FAILED;
    CHTTPConnection* m_pConnection;
    // From construction until the session has ended or the connection is destroyed.
    bool m_bObservingConnection = false;
    const CHTTPProviderSettings m_connectionSetup;
    std::shared_ptr<INetworkConnectivityUtils> m_pNetworkConnectivityUtils;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    const CHTTPIdentitySettings* m_pConfiguration;
    const std::uint32_t m_nSessionId;
    std::uint8_t m_bKeepMediaOnHold = 1;
    std::unique_ptr<CProviderCallState> m_pCallState;
    std::uint32_t m_eStunCheckState;
    std::string m_sState;
    std::shared_ptr<CBackgroundTaskAutoLock> m_pCallEndedBackgroundTask;
};

}  // namespace vantorkit
