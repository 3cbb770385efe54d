/*
 * Drives a call from its setup through renegotiations and hold to its end. An event method on the
 * context fires into the current state object, whose handler questions the owner, the session's
 * IHTTPCallSessionActions, and then stays or moves on according to the answer. Such questions run
 * while the state is still current; actions attached to a move run between the old state's Exit
 * and the new one's Entry, so an Entry can rely on what they stored. Requests that arrive while a
 * transaction runs can be queued in the owner and are taken up when Established or LocallyHeld is
 * entered after the answer. State objects hold no call data, so whatever differs between calls
 * lives in the context or the owner.
 */
#include "provider/http/session/HTTPCallStateMachine.h"

#include <utility>

#include "base/Assert.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {
namespace {

using Context = CHTTPCallSessionContext;
using MachineState = CHTTPCallSessionState;
using Preferences = VideoResolutionPreferences;
using Preference = media::CVideoResolutionPreference;
using statemap::FSMContext;
namespace SM = HTTPCallStateMachine;

// External transition; the guard, if any, already ran with the state current.
void Go(Context& c, const MachineState& target) { FSMContext::Transition<MachineState>(c, target); }

// External transition with actions between the Exit and the target's Entry.
template <typename Action>
void Go(Context& c, const MachineState& target, Action&& action)
{
    // The action must store whatever the target's Entry reads. FailFromError depends on this
    // order: Failed reports the failure on entry, so the reason has to be set by then.
    FSMContext::Transition<MachineState>(c, target, std::forward<Action>(action));
}

// For events that cause actions but name no target state. A Go to the same state is different,
// because it runs Exit and Entry again, which the SendMediaAnswerSuccessful handlers make use of.
template <typename Action>
void Stay(Context& c, Action&& action)
{
    FSMContext::Loopback(c, std::forward<Action>(action));
}

void Unexpected(Context& c, const char* sEvent)
{
    // The owner is told the event's name and the state does not change, so an event at the wrong
    // time does not end the call by itself.
    Stay(c, [&] { c.GetOwner().UnexpectedStimulus(sEvent); });
}

void FailFromError(Context& c, const CHTTPError& error)
{
    // The reason goes in before Failed is entered, because that state's Entry fetches it through
    // GetFailure.
    Go(c, SM::Failed(), [&] { c.GetOwner().SetFailureReasonFromError(error); });
}

// The state an ended mid-call renegotiation continues in.
const MachineState& OutcomeTarget(std::uint32_t unOutcome)
{
    // Two outcomes let the call go on, and any other value leads to Failed, so a new outcome needs
    // its own case here if the call is to survive it.
    switch (unOutcome) {
    case eMID_CALL_OUTCOME_ESTABLISHED:
        return SM::Established();
    case eMID_CALL_OUTCOME_HELD:
        return SM::LocallyHeld();
    default:
        return SM::Failed();
    }
}

// Callers pass the owner's result as the argument, so the owner finishes or cancels its operation
// while the old state is still current, and the transition comes after that.
void FollowOutcome(Context& c, std::uint32_t unOutcome) { Go(c, OutcomeTarget(unOutcome)); }

// Other results are not told apart here; HoldOrUnhold asks for the detailed result separately when
// it needs to know whether the operation failed.
bool Started(std::uint32_t unResult) { return unResult == eMID_CALL_OPERATION_STARTED; }

// Before the call starts the three video requests are applied and reported at once.
void ApplyVideoMode(Context& c, etVideoMode eMode)
{
    IHTTPCallSessionActions& owner = c.GetOwner();
    // The check is made once and outside the action, because it reports outcomes 0 and 2 itself.
    // For 1, no negotiation is needed yet: with no channels and SEND_RECEIVE allowed,
    // ProcessSetVideoMode creates a channel and ReportVideoModeSet then announces the mode and
    // that channel. The order matters, since the report sends the channels as they stand.
    if (owner.ProcessVideoModeRequest(eMode) == 1) {
        Stay(c, [&] {
            owner.ProcessSetVideoMode(eMode);
            owner.ReportVideoModeSet(eMode);
        });
    }
}

void ApplyReceivePreferences(Context& c, const Preferences& preferences)
{
    // Process stores the preferences as pending and the report makes them current, so no answer
    // from the far end is awaited.
    Stay(c, [&] {
        c.GetOwner().ProcessReceiveVideoResolutionPreferences(preferences);
        c.GetOwner().ReportReceiveVideoResolutionPreferencesSet(preferences);
    });
}

void ApplyResolutionPreference(Context& c, const Preference& preference)
{
    Stay(c, [&] {
        c.GetOwner().ProcessVideoResolutionPreference(preference);
        c.GetOwner().ReportVideoResolutionPreferenceSet(preference);
    });
}

// Stays with the operation queued for after the far end's negotiation.
void Queue(Context& c, etProviderCallOperation eOperation)
{
    // The owner is given the operation alone, which is enough for hold and unhold because they
    // carry no value.
    Stay(c, [&] { c.GetOwner().SetQueuedOperation(eOperation); });
}

void QueueReceivePreferences(Context& c, const Preferences& preferences)
{
    // The kind of operation and its values are stored separately. The preferences already become
    // pending here, so that the operation finds them when it is started later.
    Stay(c, [&] {
        c.GetOwner().SetQueuedOperation(ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES);
        c.GetOwner().ProcessMidCallReceiveVideoResolutionPreferences(preferences);
    });
}

void QueueResolutionPreference(Context& c, const Preference& preference)
{
    Stay(c, [&] {
        c.GetOwner().SetQueuedOperation(ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE);
        c.GetOwner().ProcessMidCallVideoResolutionPreference(preference);
    });
}

void QueueVideoMode(Context& c, etVideoMode eMode)
{
    // The mode is stored as requested, without going through ProcessVideoModeRequest, so nothing
    // is reported at this point. The requester hears about it when the queued operation is
    // handled.
    Stay(c, [&] {
        c.GetOwner().SetQueuedOperation(ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET);
        c.GetOwner().SetQueuedVideoMode(eMode);
    });
}

// Hold in Established and Unhold in LocallyHeld: queued behind a running
// transaction, else a re-offer; a failed one fails the call.
void HoldOrUnhold(Context& c, etProviderCallOperation eOperation)
{
    // Besides started and failed, the operation can have other results, for which the handler does
    // nothing and the state stays. That is why the failure is tested explicitly and not taken for
    // granted when nothing was started.
    IHTTPCallSessionActions& owner = c.GetOwner();
    if (owner.IsTransactionInProgress()) {
        Queue(c, eOperation);
    } else if (Started(owner.SetMidCallOperation(eOperation))) {
        Go(c, SM::LocallyRenegotiating());
    } else if (owner.GetMidCallOperationResult() == eMID_CALL_OPERATION_FAILED) {
        Go(c, SM::Failed());
    }
}

// ConnectionEstablished in Established and LocallyHeld: a refresh re-offer.
void Recover(Context& c, etProviderCallOperation eRefresh)
{
    IHTTPCallSessionActions& owner = c.GetOwner();
    // A true result means that the call cannot continue and leads to Failed. Otherwise a refresh
    // must start: where a Refresh event that starts nothing is merely noted as unexpected, here it
    // fails the call.
    if (owner.HandleConnectionRecovered()) {
        Go(c, SM::Failed());
    } else {
        Go(c, Started(owner.SetMidCallOperation(eRefresh)) ? SM::LocallyRenegotiating() : SM::Failed());
    }
}

// Gives each state its behaviour for events it does not override. User requests such as hold or a
// video mode are answered with an invalid-state failure, so the requester is not left waiting,
// while most protocol events are noted as unexpected. IncomingMediaOfferRequest and
// StartConnecting have no handler here and fall back to MachineState.
class HTTPCallStateMachine_Default : public MachineState {
public:
    using MachineState::MachineState;

    void AbortLocalNegotiation(Context& c) const override { Unexpected(c, "AbortLocalNegotiation"); }
    void CallEstablished(Context& c) const override { Unexpected(c, "CallEstablished"); }
    void CallRinging(Context& c) const override { Unexpected(c, "CallRinging"); }
    // A failed start ends the call in any state that does not override this. Failed does override
    // it, so that a late event does not enter that state a second time.
    void CallStartFailed(Context& c) const override { Go(c, SM::Failed()); }
    void CallStarted(Context& c) const override { Unexpected(c, "CallStarted"); }
    void ConnectionEstablished(Context& c) const override { Unexpected(c, "ConnectionEstablished"); }
    void ConnectionFailed(Context& c, const CHTTPError&) const override { Unexpected(c, "ConnectionFailed"); }
    // The owner's answer selects the path: true leads to Ending, where EndRemote completes the
    // call, and false leads straight to Ended because there is nothing to wait for. The owner is
    // asked before the transition begins.
    void EndLocal(Context& c) const override { Go(c, c.GetOwner().EndLocalYBQCall() ? SM::Ending() : SM::Ended()); }
    void EndRemote(Context& c) const override { Unexpected(c, "EndRemote"); }
    void Hold(Context& c) const override
    {
        // The transitional state is reported first and the failure second, so listeners see a hold
        // attempt that ends in a failure. Unhold below reports in the same way.
        Stay(c, [&] {
            c.GetOwner().ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
            c.GetOwner().ReportHoldFailed(CallFailure(eCALL_ERROR_INVALID_STATE));
        });
    }
    void IncomingMediaAnswer(Context& c) const override { Unexpected(c, "IncomingMediaAnswer"); }
    void IncomingMediaOffer(Context& c) const override { Unexpected(c, "IncomingMediaOffer"); }
    void ReceivedRequestPendingResponse(Context& c, std::uint32_t) const override
    {
        Unexpected(c, "ReceivedRequestPendingResponse");
    }
    void Refresh(Context& c) const override { Unexpected(c, "Refresh"); }
    void RetryAfterTimerExpired(Context& c) const override { Unexpected(c, "RetryAfterTimerExpired"); }
    void SendMediaAnswerSuccessful(Context& c) const override { Unexpected(c, "SendMediaAnswerSuccessful"); }
    void SendMediaOfferFailed(Context& c) const override { Unexpected(c, "SendMediaOfferFailed"); }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& preferences) const override
    {
        // The final true marks a rejection by the call's state; the session passes false when
        // another operation is in progress.
        Stay(c, [&] {
            c.GetOwner().ReportSetReceiveVideoResolutionPreferencesFailed(eCALL_ERROR_INVALID_STATE, preferences,
                                                                          true);
        });
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override
    {
        Stay(c, [&] { c.GetOwner().ReportSetVideoModeFailed(CallFailure(eCALL_ERROR_INVALID_STATE), eMode); });
    }
    void SetVideoResolutionPreference(Context& c, const Preference& preference) const override
    {
        Stay(c, [&] {
            c.GetOwner().ReportSetVideoResolutionPreferenceFailed(eCALL_ERROR_INVALID_STATE, preference, true);
        });
    }
    void Start(Context& c) const override { Unexpected(c, "Start"); }
    void StartConnected(Context& c) const override { Unexpected(c, "StartConnected"); }
    // This is the strictest reaction to a failed check. Started just remembers the failure, and
    // Established may try a tunnel first.
    void StunCheckFailed(Context& c) const override { Go(c, SM::Failed()); }
    void Unhold(Context& c) const override
    {
        Stay(c, [&] {
            c.GetOwner().ReportStateChanged(ePROVIDER_CALL_STATE_UNHOLDING);
            c.GetOwner().ReportUnholdFailed(CallFailure(eCALL_ERROR_INVALID_STATE));
        });
    }
};

// The starting state. It must be left through StartConnected or StartConnecting before the call
// can start; video requests made here are applied to the session at once.
class HTTPCallStateMachine_Idle final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Idle() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Idle", SM::eIDLE) {}
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override { ApplyVideoMode(c, eMode); }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
    void Start(Context& c) const override
    {
        // Start arrived before the connection state was set, so the call fails with an explicit
        // reason, stored in time for Failed to report it.
        Go(c, SM::Failed(), [&] { c.GetOwner().SetFailureReason(eCALL_ERROR_OPERATION_FAILED); });
    }
    void StartConnected(Context& c) const override { Go(c, SM::Connected()); }
    void StartConnecting(Context& c) const override { Go(c, SM::Connecting()); }
};

// Waits for the connection. A Start that arrives now is remembered by moving to StartAfterConnect,
// where ConnectionEstablished then starts the call.
class HTTPCallStateMachine_Connecting final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Connecting()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::Connecting", SM::eCONNECTING)
    {
    }
    void Entry(Context& c) const override { c.GetOwner().LogState("Connecting"); }
    void ConnectionEstablished(Context& c) const override { Go(c, SM::Connected()); }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override { ApplyVideoMode(c, eMode); }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
    void Start(Context& c) const override
    {
        // Listeners are told that the call is initiating already here, before there is a
        // connection. StartAfterConnect therefore does not report it again.
        Go(c, SM::StartAfterConnect(), [&] { c.GetOwner().ReportCallInitiating(); });
    }
};

// The connection is up and the call has not been started. A lost connection is fatal here, unlike
// in Established, where the call waits for recovery.
class HTTPCallStateMachine_Connected final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Connected() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Connected", SM::eCONNECTED)
    {
    }
    void Entry(Context& c) const override { c.GetOwner().LogState("Connected"); }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override { ApplyVideoMode(c, eMode); }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
    void Start(Context& c) const override
    {
        // The start is attempted while Connected is still current, and the initiating report is
        // sent only if it worked. On failure the call goes to Failed without having been
        // announced.
        if (c.GetOwner().StartYBQCall()) {
            Go(c, SM::Starting(), [&] { c.GetOwner().ReportCallInitiating(); });
        } else {
            Go(c, SM::Failed());
        }
    }
};

// The user has asked for the call while the connection is still being set up. Resolution
// preferences are still applied at once, but SetVideoMode is not overridden, so from here until
// Established a mode change is rejected as an invalid state.
class HTTPCallStateMachine_StartAfterConnect final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_StartAfterConnect()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::StartAfterConnect", SM::eSTART_AFTER_CONNECT)
    {
    }
    void Entry(Context& c) const override { c.GetOwner().LogState("StartAfterConnect"); }
    void ConnectionEstablished(Context& c) const override
    {
        // The transition follows the start attempt, so Starting is entered only for a call that
        // StartYBQCall accepted.
        Go(c, c.GetOwner().StartYBQCall() ? SM::Starting() : SM::Failed());
    }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
};

// The start request has been accepted and CallStarted is awaited. EndLocal takes the default path,
// so the owner decides whether an end must be confirmed.
class HTTPCallStateMachine_Starting final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Starting() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Starting", SM::eSTARTING) {}
    void Entry(Context& c) const override { c.GetOwner().LogState("Starting"); }
    void CallStarted(Context& c) const override
    {
        Go(c, SM::Started(), [&] { c.GetOwner().ReportCallStarted(); });
    }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void EndRemote(Context& c) const override
    {
        // The owner closes its side before Ended is entered, so that the work done by that Entry
        // comes after the call itself has been ended.
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
};

// The call exists at the service and the far end has yet to accept it. Ringing and the media
// answer may arrive here without a change of state; CallEstablished is what moves the call on.
class HTTPCallStateMachine_Started final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Started() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Started", SM::eSTARTED) {}
    void Entry(Context& c) const override { c.GetOwner().LogState("Started"); }
    void CallEstablished(Context& c) const override
    {
        // The owner may refuse, in which case the call fails. The established report is sent
        // between Exit and Entry, so it precedes the work of OnEntryEstablished.
        if (c.GetOwner().ProcessCallEstablished()) {
            Go(c, SM::Established(), [&] { c.GetOwner().ReportCallEstablished(); });
        } else {
            Go(c, SM::Failed());
        }
    }
    void CallRinging(Context& c) const override
    {
        Stay(c, [&] { c.GetOwner().ReportRemoteAlerting(); });
    }
    void CallStartFailed(Context& c) const override { Go(c, SM::Failed()); }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void EndRemote(Context& c) const override
    {
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    void IncomingMediaAnswer(Context& c) const override
    {
        // The answer is processed without leaving the state, because media being agreed and the
        // call being established are separate events.
        Stay(c, [&] { c.GetOwner().ProcessInitialAnswer(); });
    }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        ApplyReceivePreferences(c, p);
    }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        ApplyResolutionPreference(c, p);
    }
    void StunCheckFailed(Context& c) const override
    {
        // The failed check is recorded and not acted upon, since the call is not yet established
        // and the tunnel operation belongs to an established call.
        Stay(c, [&] { c.GetOwner().SetStunCheckFailedPriorToEstablished(); });
    }
};

// The normal state of a running call and the point from which renegotiations start. A request is
// queued if a transaction is running, leads to LocallyRenegotiating if it needs an offer, and is
// otherwise settled on the spot.
class HTTPCallStateMachine_Established final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Established()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::Established", SM::eESTABLISHED)
    {
    }
    void Entry(Context& c) const override { c.GetOwner().OnEntryEstablished(); }
    void ConnectionEstablished(Context& c) const override
    {
        Recover(c, ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED);
    }
    void ConnectionFailed(Context& c, const CHTTPError&) const override
    {
        // Losing the connection does not end an established call. The state stays, and a later
        // ConnectionEstablished tries to revive the call with a refresh offer.
        Stay(c, [&] { c.GetOwner().HandleConnectionLost(); });
    }
    void EndRemote(Context& c) const override
    {
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    void Hold(Context& c) const override { HoldOrUnhold(c, ePROVIDER_CALL_OPERATION_HOLD); }
    // The session answers the offer, or fails the call itself; the state stays.
    void IncomingMediaOffer(Context& c) const override { c.GetOwner().RemoteOfferAccepted(); }
    void IncomingMediaOfferRequest(Context& c) const override
    {
        // The offer request is handled before RemotelyRenegotiating is entered, so the entry work
        // of that state follows it.
        Go(c, SM::RemotelyRenegotiating(), [&] { c.GetOwner().ProcessMediaOfferRequest(); });
    }
    void Refresh(Context& c) const override
    {
        // CPU-overload control reaches this handler when it wants changed video capabilities
        // negotiated. If no operation starts, the event counts as unexpected and the call carries
        // on.
        if (Started(c.GetOwner().SetMidCallOperation(ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED))) {
            Go(c, SM::LocallyRenegotiating());
        } else {
            HTTPCallStateMachine_Default::Refresh(c);
        }
    }
    // Exit and Entry run again: the entry starts the operation queued meanwhile.
    void SendMediaAnswerSuccessful(Context& c) const override
    {
        Go(c, SM::Established(), [&] { c.GetOwner().SetRunQueuedOperationOnEntry(); });
    }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        IHTTPCallSessionActions& owner = c.GetOwner();
        // The order of these tests matters. Without multi-stream video the preferences are applied
        // directly; the re-offer check would return false for such a call without storing them.
        // The transaction test must also come before that check, because the check stores the
        // preferences as pending when they differ.
        if (!owner.IsMultiVideoStreamCall()) {
            ApplyReceivePreferences(c, p);
        } else if (owner.IsTransactionInProgress()) {
            QueueReceivePreferences(c, p);
        } else if (owner.IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(p)) {
            if (Started(owner.SetMidCallOperation(ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES))) {
                Go(c, SM::LocallyRenegotiating());
            }
        } else {
            // The preferences are the same as before, so no offer is made, but they are still
            // reported as set so that the requester gets its answer.
            Stay(c, [&] { owner.ReportReceiveVideoResolutionPreferencesSet(p); });
        }
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override
    {
        IHTTPCallSessionActions& owner = c.GetOwner();
        if (owner.IsTransactionInProgress()) {
            QueueVideoMode(c, eMode);
        } else if (owner.ProcessVideoModeRequest(eMode) == 1 &&
                   Started(owner.SetMidCallOperation(ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET))) {
            Go(c, SM::LocallyRenegotiating());
        }
    }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        IHTTPCallSessionActions& owner = c.GetOwner();
        if (owner.IsTransactionInProgress()) {
            QueueResolutionPreference(c, p);
        } else if (owner.IsReOfferRequiredForSetVideoResolutionPreferenceRequest(p)) {
            if (Started(owner.SetMidCallOperation(ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE))) {
                Go(c, SM::LocallyRenegotiating());
            }
        } else {
            Stay(c, [&] { owner.ReportVideoResolutionPreferenceSet(p); });
        }
    }
    // Tunnelling answers a failed check when the configuration asks for the check
    // and nobody refused the tunnel.
    void StunCheckFailed(Context& c) const override
    {
        IHTTPCallSessionActions& owner = c.GetOwner();
        // The tunnel is an attempt to rescue the call: if its operation starts, the call
        // renegotiates, and if not, it fails. When the conditions do not hold, the failure is
        // given the reason that media did not start.
        if (owner.IsStunCheckEnabled() && owner.GetStunCheckState() == 0) {
            Go(c, Started(owner.SetMidCallOperation(ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL))
                      ? SM::LocallyRenegotiating()
                      : SM::Failed());
        } else {
            Go(c, SM::Failed(), [&] { owner.SetFailureReason(eCALL_ERROR_MEDIA_NOT_STARTED); });
        }
    }
};

// The local side has ended the call and waits for the far end. A second EndLocal is ignored, so
// the end is not requested twice, and EndRemote goes to Ended without another EndRemoteYBQCall.
class HTTPCallStateMachine_Ending final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Ending() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Ending", SM::eENDING) {}
    void Entry(Context& c) const override { c.GetOwner().LogState("Ending"); }
    void EndLocal(Context&) const override {}
    void EndRemote(Context& c) const override { Go(c, SM::Ended()); }
};

// The local user holds the call. It handles connection loss, refreshes and remote offers much like
// Established, but it does not override the video requests, which are therefore rejected as an
// invalid state until the call is resumed.
class HTTPCallStateMachine_LocallyHeld final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_LocallyHeld()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::LocallyHeld", SM::eLOCALLY_HELD)
    {
    }
    void Entry(Context& c) const override
    {
        IHTTPCallSessionActions& owner = c.GetOwner();
        owner.LogState("LocallyHeld");
        // The negotiated video and audio are reported before a queued operation is started,
        // because that operation may begin a new negotiation and the listeners should first learn
        // the result of the last one.
        owner.ReportVideoUpdates();
        owner.ReportAudioUpdates();
        owner.StartQueuedOperationAfterAnswer();
    }
    void ConnectionEstablished(Context& c) const override { Recover(c, ePROVIDER_CALL_OPERATION_REFRESH_HELD); }
    void ConnectionFailed(Context& c, const CHTTPError&) const override
    {
        Stay(c, [&] { c.GetOwner().HandleConnectionLost(); });
    }
    void EndRemote(Context& c) const override
    {
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    // The session answers the offer, or fails the call itself; the state stays.
    void IncomingMediaOffer(Context& c) const override { c.GetOwner().RemoteOfferAccepted(); }
    void IncomingMediaOfferRequest(Context& c) const override
    {
        Go(c, SM::RemotelyRenegotiating(), [&] { c.GetOwner().ProcessMediaOfferRequest(); });
    }
    void Refresh(Context& c) const override
    {
        // REFRESH_HELD is used in place of REFRESH_ESTABLISHED so that the owner can tell a
        // refresh of a held call from one of an active call.
        if (Started(c.GetOwner().SetMidCallOperation(ePROVIDER_CALL_OPERATION_REFRESH_HELD))) {
            Go(c, SM::LocallyRenegotiating());
        } else {
            HTTPCallStateMachine_Default::Refresh(c);
        }
    }
    void SendMediaAnswerSuccessful(Context& c) const override
    {
        // Leaves and enters the same state on purpose. The flag is set before Entry runs, and
        // Entry calls StartQueuedOperationAfterAnswer; a mere Stay would not get that far.
        Go(c, SM::LocallyHeld(), [&] { c.GetOwner().SetRunQueuedOperationOnEntry(); });
    }
    void Unhold(Context& c) const override { HoldOrUnhold(c, ePROVIDER_CALL_OPERATION_UNHOLD); }
};

// A local offer is out and its answer is awaited. The owner's outcome values decide where the call
// continues, so a refresh of a held call can lead back to LocallyHeld. Hold, Unhold and the video
// requests are not overridden, so they are rejected here and not queued.
class HTTPCallStateMachine_LocallyRenegotiating final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_LocallyRenegotiating()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::LocallyRenegotiating", SM::eLOCALLY_RENEGOTIATING)
    {
    }
    void Entry(Context& c) const override
    {
        c.GetOwner().ReportInternalOperationStarted();
        c.GetOwner().LogState("LocallyRenegotiating");
    }
    void Exit(Context& c) const override
    {
        // Runs on every way out, whether by answer, failure or end. It closes what Entry announced
        // and stops the retry timer, which could otherwise fire in a state that does not expect
        // it.
        c.GetOwner().ReportInternalOperationCompleted();
        c.GetOwner().StopRetryAfterTimer();
    }
    void AbortLocalNegotiation(Context& c) const override
    {
        // The owner cancels first and then names the state in which the call goes on; an outcome
        // that is neither established nor held fails the call.
        FollowOutcome(c, c.GetOwner().CancelActiveMidCallOperation());
    }
    // A call that goes on hears of the lost connection between Exit and Entry.
    void ConnectionFailed(Context& c, const CHTTPError&) const override
    {
        // FailMidCallOperation changes the owner's state, so it is called once and its result kept
        // for both the test and the target.
        const std::uint32_t unOutcome = c.GetOwner().FailMidCallOperation(true);
        if (unOutcome == eMID_CALL_OUTCOME_ESTABLISHED || unOutcome == eMID_CALL_OUTCOME_HELD) {
            Go(c, OutcomeTarget(unOutcome), [&] { c.GetOwner().HandleConnectionLost(); });
        } else {
            Go(c, SM::Failed());
        }
    }
    void EndRemote(Context& c) const override
    {
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    void IncomingMediaAnswer(Context& c) const override { FollowOutcome(c, c.GetOwner().ReanswerAccepted()); }
    void ReceivedRequestPendingResponse(Context& c, std::uint32_t unRetryAfterMs) const override
    {
        // If the timer starts, the state stays and the offer remains open. With 2000 ms, for
        // example, RetryAfterTimerExpired follows two seconds later and sends the last offer
        // again. If the timer cannot be started, the operation fails at once, since nothing else
        // would resume it.
        if (!c.GetOwner().StartRetryAfterTimer(unRetryAfterMs)) {
            FollowOutcome(c, c.GetOwner().FailMidCallOperation(true));
        }
    }
    void RetryAfterTimerExpired(Context& c) const override
    {
        // After a successful resend the state stays and waits for the answer as before. If the
        // resend fails, the operation fails, and its outcome decides whether the call itself
        // survives.
        if (!c.GetOwner().ResendLastMediaOffer()) {
            FollowOutcome(c, c.GetOwner().FailMidCallOperation(true));
        }
    }
    void SendMediaOfferFailed(Context& c) const override { FollowOutcome(c, c.GetOwner().FailMidCallOperation(true)); }
};

// The service asked for an offer: local requests wait in the queue.
class HTTPCallStateMachine_RemotelyRenegotiating final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_RemotelyRenegotiating()
        : HTTPCallStateMachine_Default("HTTPCallStateMachine::RemotelyRenegotiating", SM::eREMOTELY_RENEGOTIATING)
    {
    }
    void Entry(Context& c) const override
    {
        c.GetOwner().LogState("RemotelyRenegotiating");
        // Comes after the log entry and once the action of the incoming transition,
        // ProcessMediaOfferRequest, is done.
        c.GetOwner().OnEntryFarEndRenegotiating();
    }
    void ConnectionFailed(Context& c, const CHTTPError&) const override
    {
        Go(c, SM::Established(), [&] { c.GetOwner().HandleConnectionLost(); });
    }
    void EndRemote(Context& c) const override
    {
        Go(c, SM::Ended(), [&] { c.GetOwner().EndRemoteYBQCall(); });
    }
    void Hold(Context& c) const override { Queue(c, ePROVIDER_CALL_OPERATION_HOLD); }
    // The owner's outcome selects Established, LocallyHeld or Failed, in the same way as for an
    // answer to a local offer.
    void IncomingMediaAnswer(Context& c) const override { FollowOutcome(c, c.GetOwner().ReanswerAccepted()); }
    void SetReceiveVideoResolutionPreferences(Context& c, const Preferences& p) const override
    {
        // Stores the new values at once, even though the operation itself waits until the
        // negotiation is over.
        QueueReceivePreferences(c, p);
    }
    void SetVideoMode(Context& c, etVideoMode eMode) const override { QueueVideoMode(c, eMode); }
    void SetVideoResolutionPreference(Context& c, const Preference& p) const override
    {
        QueueResolutionPreference(c, p);
    }
    void Unhold(Context& c) const override { Queue(c, ePROVIDER_CALL_OPERATION_UNHOLD); }
};

// The end of the call. Cleanup is left to OnEntryEnded, and a further EndLocal is ignored because
// there is nothing left to end.
class HTTPCallStateMachine_Ended final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Ended() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Ended", SM::eENDED) {}
    void Entry(Context& c) const override
    {
        c.GetOwner().LogState("Ended");
        c.GetOwner().OnEntryEnded();
    }
    void EndLocal(Context&) const override {}
};

// Reports the failure once, on entry. EndLocal takes the default handler, so the
// EndLocal that the failure report posts for an answered call ends it.
class HTTPCallStateMachine_Failed final : public HTTPCallStateMachine_Default {
public:
    HTTPCallStateMachine_Failed() : HTTPCallStateMachine_Default("HTTPCallStateMachine::Failed", SM::eFAILED) {}
    void Entry(Context& c) const override
    {
        c.GetOwner().LogState("Failed");
        // The failure is fetched here, so whoever moves the call to Failed must have the reason
        // stored in the owner beforehand.
        c.GetOwner().ReportCallFailure(c.GetOwner().GetFailure());
    }
    // Late events from the failed call are swallowed. The default CallStartFailed would enter this
    // state again and so repeat the failure report, and the default handlers of the others would
    // note them as unexpected.
    void CallStartFailed(Context&) const override {}
    void CallStarted(Context&) const override {}
    void ConnectionFailed(Context&, const CHTTPError&) const override {}
    void EndRemote(Context&) const override {}
};

}  // namespace

namespace HTTPCallStateMachine {

// Built at first use, so that no state is used before it exists, and never destroyed.
#define VT_CALL_STATE(Name)                                                                   \
    const CHTTPCallSessionState& Name()                                                       \
    {                                                                                         \
        static const HTTPCallStateMachine_##Name& state = *new HTTPCallStateMachine_##Name(); \
        return state;                                                                         \
    }

// Each accessor returns the same object on every call, and all contexts share it. That is possible
// because the handlers are const and work through the context they are given; a data member added
// to a state would be shared by all calls.
VT_CALL_STATE(Idle)
VT_CALL_STATE(Connecting)
VT_CALL_STATE(Connected)
VT_CALL_STATE(StartAfterConnect)
VT_CALL_STATE(Starting)
VT_CALL_STATE(Started)
VT_CALL_STATE(Established)
VT_CALL_STATE(Ending)
VT_CALL_STATE(LocallyHeld)
VT_CALL_STATE(LocallyRenegotiating)
VT_CALL_STATE(RemotelyRenegotiating)
VT_CALL_STATE(Ended)
VT_CALL_STATE(Failed)

#undef VT_CALL_STATE

}  // namespace HTTPCallStateMachine

// Starts in Idle. The policy passed for events raised during an action is eFATAL, so the owner's
// actions must not fire an event back into the machine directly; it has to be posted, as is done
// with the EndLocal after a failure. The owner is held by reference and must outlive the context.
CHTTPCallSessionContext::CHTTPCallSessionContext(IHTTPCallSessionActions& owner)
    : statemap::FSMContext(HTTPCallStateMachine::Idle(), etEventDuringAction::eFATAL), m_Owner(owner)
{
}

const CHTTPCallSessionState& CHTTPCallSessionContext::GetCurrentState() const
{
    // There is no current state while a transition runs, so this must not be called from an
    // action. The cast below is valid because the states used here all derive from
    // CHTTPCallSessionState.
    VT_ASSERT_MSG(GetState() != nullptr, "The HTTP call state machine has no current state.");
    return static_cast<const CHTTPCallSessionState&>(*GetState());
}

// Unlike GetCurrentState, this may be asked during a transition and then gives -1.
int CHTTPCallSessionContext::GetStateId() const { return GetState() != nullptr ? GetState()->GetId() : -1; }

// Turns an event into a call on the current state and passes its name as text. __VA_OPT__ adds the
// comma only if there are arguments: Hold becomes s.Hold(*this), and ConnectionFailed becomes
// s.ConnectionFailed(*this, error). The lambda captures by reference, so it has to run before the
// event method returns.
#define VT_CALL_EVENT(Name, ...)                                                    \
    Fire<CHTTPCallSessionState>(#Name, [&](const CHTTPCallSessionState& s) {        \
        s.Name(*this __VA_OPT__(, ) __VA_ARGS__);                                   \
    })

void CHTTPCallSessionContext::AbortLocalNegotiation() { VT_CALL_EVENT(AbortLocalNegotiation); }
void CHTTPCallSessionContext::CallEstablished() { VT_CALL_EVENT(CallEstablished); }
void CHTTPCallSessionContext::CallRinging() { VT_CALL_EVENT(CallRinging); }
void CHTTPCallSessionContext::CallStartFailed() { VT_CALL_EVENT(CallStartFailed); }
void CHTTPCallSessionContext::CallStarted() { VT_CALL_EVENT(CallStarted); }
void CHTTPCallSessionContext::ConnectionEstablished() { VT_CALL_EVENT(ConnectionEstablished); }
void CHTTPCallSessionContext::ConnectionFailed(const CHTTPError& error) { VT_CALL_EVENT(ConnectionFailed, error); }
void CHTTPCallSessionContext::EndLocal() { VT_CALL_EVENT(EndLocal); }
void CHTTPCallSessionContext::EndRemote() { VT_CALL_EVENT(EndRemote); }
void CHTTPCallSessionContext::Hold() { VT_CALL_EVENT(Hold); }
void CHTTPCallSessionContext::IncomingMediaAnswer() { VT_CALL_EVENT(IncomingMediaAnswer); }
// An offer is answered within the current state, whereas IncomingMediaOfferRequest below asks this
// side to make the offer and moves the call to RemotelyRenegotiating.
void CHTTPCallSessionContext::IncomingMediaOffer() { VT_CALL_EVENT(IncomingMediaOffer); }
void CHTTPCallSessionContext::IncomingMediaOfferRequest() { VT_CALL_EVENT(IncomingMediaOfferRequest); }
void CHTTPCallSessionContext::ReceivedRequestPendingResponse(std::uint32_t unRetryAfterMs)
{
    VT_CALL_EVENT(ReceivedRequestPendingResponse, unRetryAfterMs);
}
void CHTTPCallSessionContext::Refresh() { VT_CALL_EVENT(Refresh); }
void CHTTPCallSessionContext::RetryAfterTimerExpired() { VT_CALL_EVENT(RetryAfterTimerExpired); }
void CHTTPCallSessionContext::SendMediaAnswerSuccessful() { VT_CALL_EVENT(SendMediaAnswerSuccessful); }
void CHTTPCallSessionContext::SendMediaOfferFailed() { VT_CALL_EVENT(SendMediaOfferFailed); }
void CHTTPCallSessionContext::SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences)
{
    VT_CALL_EVENT(SetReceiveVideoResolutionPreferences, preferences);
}
// CHTTPCallSession::SetVideoMode fires this after finding no other operation in progress.
// Depending on the state, the mode is then applied, queued, negotiated or rejected.
void CHTTPCallSessionContext::SetVideoMode(etVideoMode eMode) { VT_CALL_EVENT(SetVideoMode, eMode); }
void CHTTPCallSessionContext::SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
{
    VT_CALL_EVENT(SetVideoResolutionPreference, preference);
}
void CHTTPCallSessionContext::Start() { VT_CALL_EVENT(Start); }
void CHTTPCallSessionContext::StartConnected() { VT_CALL_EVENT(StartConnected); }
void CHTTPCallSessionContext::StartConnecting() { VT_CALL_EVENT(StartConnecting); }
// The result depends on the state: Started records the failure, Established tries the tunnel if
// the configuration allows it, and states without their own handler go to Failed.
void CHTTPCallSessionContext::StunCheckFailed() { VT_CALL_EVENT(StunCheckFailed); }
void CHTTPCallSessionContext::Unhold() { VT_CALL_EVENT(Unhold); }

#undef VT_CALL_EVENT

}  // namespace vantorkit
