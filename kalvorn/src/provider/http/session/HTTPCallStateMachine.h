// The state machine of one HTTP call session: thirteen states, each a static
// object, and 26 events, each an operation of the state class; an event a state
// does not handle goes to the default handlers. Guards and actions are the
// session's own operations (IHTTPCallSessionActions). A guard runs before the
// current state's Exit, with the state still current; an action runs with no
// state current and must not fire an event (that is fatal: it posts the event
// instead); an entry action runs with the target current and may fire events.
#pragma once

#include <cstdint>

#include "base/statemap/StateMap.h"
#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/CallTypes.h"
#include "provider/interface/call/ProviderCall.h"
#include "provider/interface/call/ProviderCallListener.h"
#include "provider/interface/call/ProviderCallState.h"

namespace vantorkit {

class CHTTPCallSessionContext;
class CHTTPError;

// What SetMidCallOperation answers (also kept as the session's last result).
enum etMidCallOperationResult : std::uint32_t {
    // Nothing started; a hold, unhold or video failure is already reported.
    eMID_CALL_OPERATION_NOT_STARTED = 0,
    // The re-offer went to the connection.
    eMID_CALL_OPERATION_STARTED = 1,
    // The operation failed; the session's failure reason holds the code.
    eMID_CALL_OPERATION_FAILED = 2,
};

// Where a call goes on after a mid-call renegotiation ended.
enum etMidCallOutcome : std::uint32_t {
    eMID_CALL_OUTCOME_ESTABLISHED = 0,
    eMID_CALL_OUTCOME_HELD = 1,
    eMID_CALL_OUTCOME_FAILED = 2,
};

// The guards and actions the machine asks of its session.
class IHTTPCallSessionActions {
public:
    virtual ~IHTTPCallSessionActions() = default;

    // "Unexpected event <event> in state <last state entered>".
    virtual void UnexpectedStimulus(const char* sEvent) = 0;
    // Logs the entry of the state and remembers its name.
    virtual void LogState(const char* sState) = 0;

    // ---- Start, establishment and end ----
    // True when the create-call request was handed to the connection.
    virtual bool StartYBQCall() = 0;
    virtual void ReportCallInitiating() = 0;
    virtual void ReportCallStarted() = 0;
    virtual void ReportRemoteAlerting() = 0;
    virtual void ProcessInitialAnswer() = 0;
    // True when the call can become established.
    virtual bool ProcessCallEstablished() = 0;
    virtual void ReportCallEstablished() = 0;
    // True when an end-call request went to the service.
    virtual bool EndLocalYBQCall() = 0;
    virtual void EndRemoteYBQCall() = 0;

    // ---- Entry and exit actions ----
    virtual void OnEntryEstablished() = 0;
    // Runs the queued operation after an answer to a far-end offer was sent.
    virtual void StartQueuedOperationAfterAnswer() = 0;
    virtual void OnEntryFarEndRenegotiating() = 0;
    virtual void OnEntryEnded() = 0;
    virtual void ReportInternalOperationStarted() = 0;
    virtual void ReportInternalOperationCompleted() = 0;
    virtual void ReportVideoUpdates() = 0;
    virtual void ReportAudioUpdates() = 0;

    // ---- Failures ----
    virtual void SetFailureReason(etCallErrorCode eReason) = 0;
    // Stores and answers the failure code of the error's category.
    virtual etCallErrorCode SetFailureReasonFromError(const CHTTPError& error) = 0;
    virtual etCallErrorCode GetFailureReason() const = 0;
    // The whole failure: its code and the cause the service or the transport gave.
    virtual CallFailure GetFailure() const = 0;
    virtual void ReportCallFailure(CallFailure failure) = 0;
    virtual void ReportStateChanged(etProviderCallState eState) = 0;
    virtual void ReportHoldFailed(CallFailure failure) = 0;
    virtual void ReportUnholdFailed(CallFailure failure) = 0;

    // ---- Mid-call operations ----
    // A transaction of this call runs on the connection.
    virtual bool IsTransactionInProgress() = 0;
    // An etMidCallOperationResult.
    virtual std::uint32_t SetMidCallOperation(etProviderCallOperation eOperation) = 0;
    // What the last SetMidCallOperation answered.
    virtual std::uint32_t GetMidCallOperationResult() const = 0;
    // The provider call's one queued operation.
    virtual void SetQueuedOperation(etProviderCallOperation eOperation) = 0;
    // The next entry of Established or LocallyHeld starts the queued operation.
    virtual void SetRunQueuedOperationOnEntry() = 0;
    // Answers the far end's offer or fails the call itself; false keeps the state.
    virtual bool RemoteOfferAccepted() = 0;
    virtual void ProcessMediaOfferRequest() = 0;
    // The etMidCallOutcome of the answer to a re-offer.
    virtual std::uint32_t ReanswerAccepted() = 0;
    virtual void HandleConnectionLost() = 0;
    // True when the recovery failed.
    virtual bool HandleConnectionRecovered() = 0;
    // Both answer an etMidCallOutcome.
    virtual std::uint32_t FailMidCallOperation(bool bReport) = 0;
    virtual std::uint32_t CancelActiveMidCallOperation() = 0;
    // True when the timer was started.
    virtual bool StartRetryAfterTimer(std::uint32_t unDelayMs) = 0;
    // True when the offer was sent again.
    virtual bool ResendLastMediaOffer() = 0;
    virtual void StopRetryAfterTimer() = 0;

    // ---- The media connectivity (STUN) check ----
    // The identity's configuration asks for the check.
    virtual bool IsStunCheckEnabled() const = 0;
    // 0 awaited, 1 media tunnelled, 2 finished or not used.
    virtual std::uint32_t GetStunCheckState() const = 0;
    virtual void SetStunCheckFailedPriorToEstablished() = 0;

    // ---- Video ----
    virtual bool IsMultiVideoStreamCall() const = 0;
    // 0 finished and reported, 1 the mode must be applied, 2 failed and reported.
    virtual std::uint32_t ProcessVideoModeRequest(etVideoMode eMode) = 0;
    virtual void ProcessSetVideoMode(etVideoMode eMode) = 0;
    virtual void ReportVideoModeSet(etVideoMode eMode) = 0;
    virtual void SetQueuedVideoMode(etVideoMode eMode) = 0;
    virtual void ReportSetVideoModeFailed(CallFailure failure, etVideoMode eMode) = 0;
    virtual void ProcessReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) = 0;
    virtual void ReportReceiveVideoResolutionPreferencesSet(const VideoResolutionPreferences& preferences) = 0;
    virtual bool IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(
        const VideoResolutionPreferences& preferences) = 0;
    virtual void ProcessMidCallReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) = 0;
    virtual void ReportSetReceiveVideoResolutionPreferencesFailed(etCallErrorCode eCode,
                                                                  const VideoResolutionPreferences& preferences,
                                                                  bool bRestore) = 0;
    virtual void ProcessVideoResolutionPreference(const media::CVideoResolutionPreference& preference) = 0;
    virtual void ReportVideoResolutionPreferenceSet(const media::CVideoResolutionPreference& preference) = 0;
    virtual bool IsReOfferRequiredForSetVideoResolutionPreferenceRequest(
        const media::CVideoResolutionPreference& preference) = 0;
    virtual void ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference& preference) = 0;
    virtual void ReportSetVideoResolutionPreferenceFailed(etCallErrorCode eCode,
                                                          const media::CVideoResolutionPreference& preference,
                                                          bool bRestore) = 0;
};

class CHTTPCallSessionState : public statemap::State {
public:
    using statemap::State::State;

    virtual void Entry(CHTTPCallSessionContext&) const {}
    virtual void Exit(CHTTPCallSessionContext&) const {}
    // The events, in slot order; each goes to Default unless a state handles it.
    virtual void AbortLocalNegotiation(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void CallEstablished(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void CallRinging(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void CallStartFailed(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void CallStarted(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void ConnectionEstablished(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void ConnectionFailed(CHTTPCallSessionContext& context, const CHTTPError&) const { Default(context); }
    virtual void EndLocal(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void EndRemote(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Hold(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void IncomingMediaAnswer(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void IncomingMediaOffer(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void IncomingMediaOfferRequest(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void ReceivedRequestPendingResponse(CHTTPCallSessionContext& context, std::uint32_t) const
    {
        Default(context);
    }
    virtual void Refresh(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void RetryAfterTimerExpired(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void SendMediaAnswerSuccessful(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void SendMediaOfferFailed(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void SetReceiveVideoResolutionPreferences(CHTTPCallSessionContext& context,
                                                      const VideoResolutionPreferences&) const
    {
        Default(context);
    }
    virtual void SetVideoMode(CHTTPCallSessionContext& context, etVideoMode) const { Default(context); }
    virtual void SetVideoResolutionPreference(CHTTPCallSessionContext& context,
                                              const media::CVideoResolutionPreference&) const
    {
        Default(context);
    }
    virtual void Start(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void StartConnected(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void StartConnecting(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void StunCheckFailed(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Unhold(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Default(CHTTPCallSessionContext&) const {}
};

namespace HTTPCallStateMachine {

enum etStateId : int {
    eIDLE = 0,
    eCONNECTING = 1,
    eCONNECTED = 2,
    eSTART_AFTER_CONNECT = 3,
    eSTARTING = 4,
    eSTARTED = 5,
    eESTABLISHED = 6,
    eENDING = 7,
    eLOCALLY_HELD = 8,
    eLOCALLY_RENEGOTIATING = 9,
    eREMOTELY_RENEGOTIATING = 10,
    eENDED = 11,
    eFAILED = 12,
};

// The state objects, one per process; their names are "HTTPCallStateMachine::<State>".
const CHTTPCallSessionState& Idle();
const CHTTPCallSessionState& Connecting();
const CHTTPCallSessionState& Connected();
const CHTTPCallSessionState& StartAfterConnect();
const CHTTPCallSessionState& Starting();
const CHTTPCallSessionState& Started();
const CHTTPCallSessionState& Established();
const CHTTPCallSessionState& Ending();
const CHTTPCallSessionState& LocallyHeld();
const CHTTPCallSessionState& LocallyRenegotiating();
const CHTTPCallSessionState& RemotelyRenegotiating();
const CHTTPCallSessionState& Ended();
const CHTTPCallSessionState& Failed();

}  // namespace HTTPCallStateMachine

class CHTTPCallSessionContext : public statemap::FSMContext {
public:
    // Starts in Idle, which has no entry action. Firing an event while an action
    // runs is fatal.
    explicit CHTTPCallSessionContext(IHTTPCallSessionActions& owner);

    IHTTPCallSessionActions& GetOwner() const { return m_Owner; }
    // The current state; fatal while a transition's action runs.
    const CHTTPCallSessionState& GetCurrentState() const;
    // The current state's id, or -1 while a transition's action runs.
    int GetStateId() const;

    // Each names the transition after itself and hands the event to the current state.
    void AbortLocalNegotiation();
    void CallEstablished();
    void CallRinging();
    void CallStartFailed();
    void CallStarted();
    void ConnectionEstablished();
    void ConnectionFailed(const CHTTPError& error);
    void EndLocal();
    void EndRemote();
    void Hold();
    void IncomingMediaAnswer();
    void IncomingMediaOffer();
    void IncomingMediaOfferRequest();
    void ReceivedRequestPendingResponse(std::uint32_t unRetryAfterMs);
    void Refresh();
    void RetryAfterTimerExpired();
    void SendMediaAnswerSuccessful();
    void SendMediaOfferFailed();
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences);
    void SetVideoMode(etVideoMode eMode);
    void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference);
    void Start();
    void StartConnected();
    void StartConnecting();
    void StunCheckFailed();
    void Unhold();

private:
    IHTTPCallSessionActions& m_Owner;
};

}  // namespace vantorkit
