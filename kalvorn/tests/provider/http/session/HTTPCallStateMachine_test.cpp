/*
 * Runs a CHTTPCallSessionContext through pairs of state and event and compares what it does with a
 * hand-written table. A Row holds a starting state, an event, the guard answers, the exact journal
 * of calls expected and the state reached; NamedRows gives the pairs that a state handles itself,
 * and DefaultRows supplies the rest. For a row, CMachine puts a fresh context into the starting
 * state, Fire turns the event number into a method call, and CRecordingSession answers the guards
 * while it logs. Journal order and the "-" mark together pin guards, exit, transition and entry
 * actions to their places. Further tests cover ids and names, and events fired from inside
 * actions.
 */
#include "provider/http/session/HTTPCallStateMachine.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "provider/http/protocol/HTTPError.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

namespace SM = HTTPCallStateMachine;
using Journal = std::vector<std::string>;
using Script = std::map<std::string, int>;

// The values index kEventNames and are looped over from 0 to kEventCount, so a new event goes
// before kEventCount, gets its name at the same position there and needs its own case in Fire.
enum Event {
    kAbortLocalNegotiation,
    kCallEstablished,
    kCallRinging,
    kCallStartFailed,
    kCallStarted,
    kConnectionEstablished,
    kConnectionFailed,
    kEndLocal,
    kEndRemote,
    kHold,
    kIncomingMediaAnswer,
    kIncomingMediaOffer,
    kIncomingMediaOfferRequest,
    kReceivedRequestPendingResponse,
    kRefresh,
    kRetryAfterTimerExpired,
    kSendMediaAnswerSuccessful,
    kSendMediaOfferFailed,
    kSetReceiveVideoResolutionPreferences,
    kSetVideoMode,
    kSetVideoResolutionPreference,
    kStart,
    kStartConnected,
    kStartConnecting,
    kStunCheckFailed,
    kUnhold,
    kEventCount,
};

// Must follow the order of Event. The text is also compared with GetTransition after an event, so
// it has to match the machine's own spelling. The array is sized by kEventCount: one name too many
// does not compile, but one too few leaves a null pointer at the end, which must not reach
// std::string.
const char* const kEventNames[kEventCount] = {
    "AbortLocalNegotiation", "CallEstablished", "CallRinging", "CallStartFailed", "CallStarted",
    "ConnectionEstablished", "ConnectionFailed", "EndLocal", "EndRemote", "Hold", "IncomingMediaAnswer",
    "IncomingMediaOffer", "IncomingMediaOfferRequest", "ReceivedRequestPendingResponse", "Refresh",
    "RetryAfterTimerExpired", "SendMediaAnswerSuccessful", "SendMediaOfferFailed",
    "SetReceiveVideoResolutionPreferences", "SetVideoMode", "SetVideoResolutionPreference", "Start", "StartConnected",
    "StartConnecting", "StunCheckFailed", "Unhold"};

// Indexed by state id, from Idle at 0 to Failed at 12. StatesAndTheirNames checks this order
// against GetId and GetName of the real states, and the expected LogState entries are built from
// the same names.
const char* const kStateNames[] = {"Idle",        "Connecting", "Connected",   "StartAfterConnect",    "Starting",
                                   "Started",     "Established", "Ending",   "LocallyHeld", "LocallyRenegotiating",
                                   "RemotelyRenegotiating", "Ended", "Failed"};
// Has to equal the number of entries in kStateNames, since the array takes its size from its
// initializer and nothing ties the two together.
constexpr int kStateCount = 13;

const CHTTPCallSessionState& StateOf(int id)
{
    // Failed is the default, so an id outside the table would also give Failed.
    // StatesAndTheirNames compares GetId with the id asked for, which shows up a state that lacks
    // its own case.
    switch (id) {
    case SM::eIDLE: return SM::Idle();
    case SM::eCONNECTING: return SM::Connecting();
    case SM::eCONNECTED: return SM::Connected();
    case SM::eSTART_AFTER_CONNECT: return SM::StartAfterConnect();
    case SM::eSTARTING: return SM::Starting();
    case SM::eSTARTED: return SM::Started();
    case SM::eESTABLISHED: return SM::Established();
    case SM::eENDING: return SM::Ending();
    case SM::eLOCALLY_HELD: return SM::LocallyHeld();
    case SM::eLOCALLY_RENEGOTIATING: return SM::LocallyRenegotiating();
    case SM::eREMOTELY_RENEGOTIATING: return SM::RemotelyRenegotiating();
    case SM::eENDED: return SM::Ended();
    default: return SM::Failed();
    }
}

// The event arguments every row uses.
const CHTTPError kServerError(CHTTPError::SERVER_ERROR, "");
// Appears in the journal as "StartRetryAfterTimer(3000)".
constexpr std::uint32_t kRetryAfterMs = 3000;
// Two entries, because the journal shows a list by its size: this is the 2 in
// "ProcessReceiveVideoResolutionPreferences(2)". Adding or removing an entry changes the expected
// rows.
const VideoResolutionPreferences kPreferences = {media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_180P};
constexpr etVideoMode kMode = eVIDEO_MODE_SEND_RECEIVE;
// Journalled as the value of its m_eResolution, the 2 in "ProcessVideoResolutionPreference(2)".
// That it equals the size of kPreferences is a coincidence; the two numbers come from different
// things.
const media::CVideoResolutionPreference kPreference = media::eVIDEO_RESOLUTION_720P;

void Fire(CHTTPCallSessionContext& c, int event)
{
    // Unhold is the default, so an event added to the enum without a case here would fire Unhold.
    // The table test would notice through GetTransition, which has to give the name of the event
    // fired.
    switch (event) {
    case kAbortLocalNegotiation: c.AbortLocalNegotiation(); break;
    case kCallEstablished: c.CallEstablished(); break;
    case kCallRinging: c.CallRinging(); break;
    case kCallStartFailed: c.CallStartFailed(); break;
    case kCallStarted: c.CallStarted(); break;
    case kConnectionEstablished: c.ConnectionEstablished(); break;
    case kConnectionFailed: c.ConnectionFailed(kServerError); break;
    case kEndLocal: c.EndLocal(); break;
    case kEndRemote: c.EndRemote(); break;
    case kHold: c.Hold(); break;
    case kIncomingMediaAnswer: c.IncomingMediaAnswer(); break;
    case kIncomingMediaOffer: c.IncomingMediaOffer(); break;
    case kIncomingMediaOfferRequest: c.IncomingMediaOfferRequest(); break;
    case kReceivedRequestPendingResponse: c.ReceivedRequestPendingResponse(kRetryAfterMs); break;
    case kRefresh: c.Refresh(); break;
    case kRetryAfterTimerExpired: c.RetryAfterTimerExpired(); break;
    case kSendMediaAnswerSuccessful: c.SendMediaAnswerSuccessful(); break;
    case kSendMediaOfferFailed: c.SendMediaOfferFailed(); break;
    case kSetReceiveVideoResolutionPreferences: c.SetReceiveVideoResolutionPreferences(kPreferences); break;
    case kSetVideoMode: c.SetVideoMode(kMode); break;
    case kSetVideoResolutionPreference: c.SetVideoResolutionPreference(kPreference); break;
    case kStart: c.Start(); break;
    case kStartConnected: c.StartConnected(); break;
    case kStartConnecting: c.StartConnecting(); break;
    case kStunCheckFailed: c.StunCheckFailed(); break;
    default: c.Unhold(); break;
    }
}

// The session as the machine sees it: it writes each guard and action it is asked
// for into a journal, marked "-" when no state is current, and answers the guards
// from a script (0 when the script says nothing). Events listed under an action's
// name in `nested` are fired from inside that action.
class CRecordingSession : public IHTTPCallSessionActions {
public:
    // Compared as a whole and in order, so an extra, missing or moved call fails a row just as a
    // wrong argument does.
    Journal journal;
    Script script;
    // Keyed by the bare action name, without arguments. The events fire again whenever the action
    // runs again, so an event that leads back to the same action would recurse without end.
    std::map<std::string, std::vector<int>> nested;
    // Has to be set before the first event, because Record asks it for the current state and fires
    // nested events on it. CMachine does this in its constructor.
    CHTTPCallSessionContext* context = nullptr;
    // The name UnexpectedStimulus adds to its entry. It follows LogState, but the expected entry
    // of Established has no LogState, so for a machine that starts there the name comes from
    // CMachine.
    std::string lastState;
    // The same default as the failure parameter of EntryOf, so a row that reaches Failed without a
    // reason being set, such as Connected + Start with StartYBQCall answering 0, expects this code
    // from ReportCallFailure.
    etCallErrorCode failureReason = eCALL_ERROR_OPERATION_FAILED;
    // Keeps the last answer of SetMidCallOperation, so that the machine can read the result again
    // through GetMidCallOperationResult without a second journal entry.
    std::uint32_t midCallResult = 0;

    // Looks an answer up without journalling it. The lookup uses find because the method is const
    // and operator[] would insert.
    int Guard(const std::string& name) const
    {
        const auto found = script.find(name);
        return found == script.end() ? 0 : found->second;
    }
    // The common path of the journalled calls. The entry is written first, then the nested events
    // fire, and then the script's answer is returned, so whatever a nested event does appears
    // after the action that fired it. `name` is the key for the script and the nested events when
    // the entry also carries arguments; left empty, the entry itself is the key.
    int Record(const std::string& entry, const std::string& name = {})
    {
        // The mark is taken before nested events run, so it tells whether a state was current when
        // the machine made this call. Guards, exit actions and entry actions appear without it,
        // and actions between leaving one state and entering the next appear with it.
        journal.push_back((context->GetState() == nullptr ? "-" : "") + entry);
        const std::string key = name.empty() ? entry : name;
        // operator[] adds an empty list for an action without nested events. Nested calls may add
        // further keys during this loop; a std::map keeps references to its elements valid on
        // insertion, so the list being walked stays in place.
        for (const int event : nested[key]) {
            Fire(*context, event);
        }
        return Guard(key);
    }
    template <typename T>
    int RecordWith(const std::string& name, const T& argument)
    {
        // For example RecordWith("SetMidCallOperation", 18) writes "SetMidCallOperation(18)" but
        // looks up "SetMidCallOperation", so scripts need not know the argument. A bool prints as
        // 0 or 1 and an unscoped enum as its number; a type that std::to_string does not take will
        // not compile.
        return Record(name + "(" + std::to_string(argument) + ")", name);
    }

    void UnexpectedStimulus(const char* sEvent) override
    {
        // The state name is the one last logged, not one asked from the context, which has no
        // current state at this point. In Idle nothing has been logged yet and the text ends in
        // "in state " with nothing after it.
        Record(std::string("Unexpected event ") + sEvent + " in state " + lastState);
    }
    void LogState(const char* sState) override
    {
        // Set before recording, so that an event nested under "LogState" would already see the new
        // name.
        lastState = sState;
        Record(std::string("LogState(") + sState + ")", "LogState");
    }
    // A bool method turns any nonzero script answer into true, while a void one drops the answer.
    // Nested events fire from both kinds.
    bool StartYBQCall() override { return Record("StartYBQCall") != 0; }
    void ReportCallInitiating() override { Record("ReportCallInitiating"); }
    void ReportCallStarted() override { Record("ReportCallStarted"); }
    void ReportRemoteAlerting() override { Record("ReportRemoteAlerting"); }
    void ProcessInitialAnswer() override { Record("ProcessInitialAnswer"); }
    bool ProcessCallEstablished() override { return Record("ProcessCallEstablished") != 0; }
    void ReportCallEstablished() override { Record("ReportCallEstablished"); }
    bool EndLocalYBQCall() override { return Record("EndLocalYBQCall") != 0; }
    void EndRemoteYBQCall() override { Record("EndRemoteYBQCall"); }
    void OnEntryEstablished() override { Record("OnEntryEstablished"); }
    void StartQueuedOperationAfterAnswer() override { Record("StartQueuedOperationAfterAnswer"); }
    void OnEntryFarEndRenegotiating() override { Record("OnEntryFarEndRenegotiating"); }
    void OnEntryEnded() override { Record("OnEntryEnded"); }
    void ReportInternalOperationStarted() override { Record("ReportInternalOperationStarted"); }
    void ReportInternalOperationCompleted() override { Record("ReportInternalOperationCompleted"); }
    void ReportVideoUpdates() override { Record("ReportVideoUpdates"); }
    void ReportAudioUpdates() override { Record("ReportAudioUpdates"); }
    void SetFailureReason(etCallErrorCode eReason) override
    {
        // Stored before recording, so the reason is already in place when Failed is entered and
        // asks for it.
        failureReason = eReason;
        RecordWith("SetFailureReason", eReason);
    }
    // As the session maps a server error.
    etCallErrorCode SetFailureReasonFromError(const CHTTPError& error) override
    {
        // Takes the same reason whatever the error is, which is why FailsFromError expects
        // eCALL_ERROR_REJECTED on entry to Failed. The journal shows the category of the error
        // itself.
        failureReason = eCALL_ERROR_REJECTED;
        RecordWith("SetFailureReasonFromError", error.GetCategory());
        return failureReason;
    }
    // Reading the reason leaves no journal entry, so the expected rows don't depend on how often
    // the machine asks for it.
    etCallErrorCode GetFailureReason() const override { return failureReason; }
    CallFailure GetFailure() const override { return CallFailure(failureReason); }
    void ReportCallFailure(CallFailure failure) override { RecordWith("ReportCallFailure", failure.m_eError); }
    void ReportStateChanged(etProviderCallState eState) override { RecordWith("ReportStateChanged", eState); }
    void ReportHoldFailed(CallFailure failure) override { RecordWith("ReportHoldFailed", failure.m_eError); }
    void ReportUnholdFailed(CallFailure failure) override { RecordWith("ReportUnholdFailed", failure.m_eError); }
    bool IsTransactionInProgress() override { return Record("IsTransactionInProgress") != 0; }
    std::uint32_t SetMidCallOperation(etProviderCallOperation eOperation) override
    {
        // The number passes through unchanged, because callers tell 0, 1 and 2 apart: in
        // LocallyHeld an Unhold goes on to LocallyRenegotiating on 1, to Failed on 2, and stays
        // where it is on 0.
        midCallResult = static_cast<std::uint32_t>(RecordWith("SetMidCallOperation", eOperation));
        return midCallResult;
    }
    std::uint32_t GetMidCallOperationResult() const override { return midCallResult; }
    void SetQueuedOperation(etProviderCallOperation eOperation) override
    {
        RecordWith("SetQueuedOperation", eOperation);
    }
    void SetRunQueuedOperationOnEntry() override { Record("SetRunQueuedOperationOnEntry"); }
    bool RemoteOfferAccepted() override { return Record("RemoteOfferAccepted") != 0; }
    void ProcessMediaOfferRequest() override { Record("ProcessMediaOfferRequest"); }
    // Returns the script's number rather than a bool, since the outcome picks one of three states;
    // OutcomeState has the mapping.
    std::uint32_t ReanswerAccepted() override { return Record("ReanswerAccepted"); }
    void HandleConnectionLost() override { Record("HandleConnectionLost"); }
    bool HandleConnectionRecovered() override { return Record("HandleConnectionRecovered") != 0; }
    std::uint32_t FailMidCallOperation(bool bReport) override { return RecordWith("FailMidCallOperation", bReport); }
    std::uint32_t CancelActiveMidCallOperation() override { return Record("CancelActiveMidCallOperation"); }
    bool StartRetryAfterTimer(std::uint32_t unDelayMs) override
    {
        return RecordWith("StartRetryAfterTimer", unDelayMs) != 0;
    }
    bool ResendLastMediaOffer() override { return Record("ResendLastMediaOffer") != 0; }
    void StopRetryAfterTimer() override { Record("StopRetryAfterTimer"); }
    // Const guards can't append to the journal, so this one, GetStunCheckState and
    // IsMultiVideoStreamCall answer silently. A row may script them, but its expected journal must
    // not mention them.
    bool IsStunCheckEnabled() const override { return Guard("IsStunCheckEnabled") != 0; }
    std::uint32_t GetStunCheckState() const override { return Guard("GetStunCheckState"); }
    void SetStunCheckFailedPriorToEstablished() override { Record("SetStunCheckFailedPriorToEstablished"); }
    bool IsMultiVideoStreamCall() const override { return Guard("IsMultiVideoStreamCall") != 0; }
    std::uint32_t ProcessVideoModeRequest(etVideoMode eMode) override
    {
        return RecordWith("ProcessVideoModeRequest", eMode);
    }
    void ProcessSetVideoMode(etVideoMode eMode) override { RecordWith("ProcessSetVideoMode", eMode); }
    void ReportVideoModeSet(etVideoMode eMode) override { RecordWith("ReportVideoModeSet", eMode); }
    void SetQueuedVideoMode(etVideoMode eMode) override { RecordWith("SetQueuedVideoMode", eMode); }
    void ReportSetVideoModeFailed(CallFailure failure, etVideoMode eMode) override
    {
        // Two arguments don't fit RecordWith, so the entry is put together here and the bare name
        // is passed along as the key. A failure of 13 for kMode reads
        // "ReportSetVideoModeFailed(13,1)".
        Record("ReportSetVideoModeFailed(" + std::to_string(failure.m_eError) + "," + std::to_string(eMode) + ")",
               "ReportSetVideoModeFailed");
    }
    // Preference lists are written as their sizes.
    void ProcessReceiveVideoResolutionPreferences(const VideoResolutionPreferences& p) override
    {
        RecordWith("ProcessReceiveVideoResolutionPreferences", p.size());
    }
    void ReportReceiveVideoResolutionPreferencesSet(const VideoResolutionPreferences& p) override
    {
        RecordWith("ReportReceiveVideoResolutionPreferencesSet", p.size());
    }
    bool IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(const VideoResolutionPreferences& p) override
    {
        return RecordWith("IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest", p.size()) != 0;
    }
    void ProcessMidCallReceiveVideoResolutionPreferences(const VideoResolutionPreferences& p) override
    {
        RecordWith("ProcessMidCallReceiveVideoResolutionPreferences", p.size());
    }
    void ReportSetReceiveVideoResolutionPreferencesFailed(etCallErrorCode eCode, const VideoResolutionPreferences& p,
                                                          bool bRestore) override
    {
        // The entry ends in ",restore" only when bRestore is set. Code 13 with the two entries of
        // kPreferences and bRestore true gives "(13,2,restore)" after the name; with bRestore
        // false it would be "(13,2)".
        Record("ReportSetReceiveVideoResolutionPreferencesFailed(" + std::to_string(eCode) + "," +
                   std::to_string(p.size()) + (bRestore ? ",restore)" : ")"),
               "ReportSetReceiveVideoResolutionPreferencesFailed");
    }
    void ProcessVideoResolutionPreference(const media::CVideoResolutionPreference& p) override
    {
        RecordWith("ProcessVideoResolutionPreference", p.m_eResolution);
    }
    void ReportVideoResolutionPreferenceSet(const media::CVideoResolutionPreference& p) override
    {
        RecordWith("ReportVideoResolutionPreferenceSet", p.m_eResolution);
    }
    bool IsReOfferRequiredForSetVideoResolutionPreferenceRequest(const media::CVideoResolutionPreference& p) override
    {
        return RecordWith("IsReOfferRequiredForSetVideoResolutionPreferenceRequest", p.m_eResolution) != 0;
    }
    void ProcessMidCallVideoResolutionPreference(const media::CVideoResolutionPreference& p) override
    {
        RecordWith("ProcessMidCallVideoResolutionPreference", p.m_eResolution);
    }
    void ReportSetVideoResolutionPreferenceFailed(etCallErrorCode eCode, const media::CVideoResolutionPreference& p,
                                                  bool bRestore) override
    {
        // Same layout as for the receive preferences, but the second number is the resolution's
        // value and not a count.
        Record("ReportSetVideoResolutionPreferenceFailed(" + std::to_string(eCode) + "," +
                   std::to_string(p.m_eResolution) + (bRestore ? ",restore)" : ")"),
               "ReportSetVideoResolutionPreferenceFailed");
    }
};

// A machine put straight into a state, as if that state's entry had run.
struct CMachine {
    explicit CMachine(int state, Script script = {})
    {
        // The script and the context pointer are in place before the caller can fire an event,
        // which is when Record first needs them.
        owner.script = std::move(script);
        owner.context = &context;
        // SetState only makes the state current; its entry actions don't run. The journal
        // therefore starts empty and holds nothing but what the fired event causes.
        context.SetState(StateOf(state));
        // Stands in for the LogState call that the skipped entry would have made. Idle logs
        // nothing on entry, so its name stays empty.
        owner.lastState = state == SM::eIDLE ? "" : kStateNames[state];
    }
    // Declared before `context`, which is built from it: members are constructed in the order of
    // declaration and destroyed in reverse, so the owner outlives the context. owner.context
    // points into this same object, so a CMachine has to stay where it was built.
    CRecordingSession owner;
    CHTTPCallSessionContext context{owner};
};

// Lets expected journals be written as their phases in the order they run, usually guards, exit
// actions, transition actions and entry actions. An empty part, such as the exit of most states,
// adds nothing.
Journal Join(std::initializer_list<Journal> parts)
{
    Journal all;
    for (const Journal& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// Entry and exit actions of each state, from the table of entry and exit actions.
Journal EntryOf(int state, etCallErrorCode failure = eCALL_ERROR_OPERATION_FAILED)
{
    // The entries carry no "-", since a state is already current again when its entry runs.
    // `failure` matters for Failed alone. States without a case log their name and do nothing
    // else: eCONNECTING gives {"LogState(Connecting)"}.
    switch (state) {
    case SM::eIDLE: return {};
    case SM::eESTABLISHED: return {"OnEntryEstablished"};
    case SM::eLOCALLY_HELD:
        return {"LogState(LocallyHeld)", "ReportVideoUpdates", "ReportAudioUpdates", "StartQueuedOperationAfterAnswer"};
    // The start of the operation is reported before the state is logged, the reverse of the order
    // in RemotelyRenegotiating. The journals are compared in order, so the two must not be
    // swapped.
    case SM::eLOCALLY_RENEGOTIATING: return {"ReportInternalOperationStarted", "LogState(LocallyRenegotiating)"};
    case SM::eREMOTELY_RENEGOTIATING: return {"LogState(RemotelyRenegotiating)", "OnEntryFarEndRenegotiating"};
    case SM::eENDED: return {"LogState(Ended)", "OnEntryEnded"};
    case SM::eFAILED: return {"LogState(Failed)", "ReportCallFailure(" + std::to_string(failure) + ")"};
    default: return {std::string("LogState(") + kStateNames[state] + ")"};
    }
}

Journal ExitOf(int state)
{
    // LocallyRenegotiating is the one state with exit actions. They run while it is still current,
    // so they have no "-" and come ahead of the transition's own actions. Staying in the state, as
    // when StartRetryAfterTimer answers 1, doesn't run them.
    if (state == SM::eLOCALLY_RENEGOTIATING) {
        return {"ReportInternalOperationCompleted", "StopRetryAfterTimer"};
    }
    return {};
}

// Rows are written as brace lists, so the order of the fields is part of how the table reads; a
// new field belongs at the end.
struct Row {
    int state;
    int event;
    // Only the answers that matter to the row; a guard left out answers 0.
    Script script;
    Journal journal;
    // Equal to `state` both when the event leaves the state alone and when it re-enters it. The
    // journal tells these apart, since re-entry runs the entry actions again.
    int next;
};

// What every state does with an event it does not handle: the default handlers.
std::vector<Row> DefaultRows(int s, int event)
{
    // Idle has an empty name here, to agree with the lastState that CMachine sets.
    const std::string unexpected =
        std::string("-Unexpected event ") + kEventNames[event] + " in state " + (s == SM::eIDLE ? "" : kStateNames[s]);
    switch (event) {
    // Ignored without a trace: no call, no change of state.
    case kIncomingMediaOfferRequest:
    case kStartConnecting:
        return {{s, event, {}, {}, s}};
    // Fails the call from wherever it is. From LocallyRenegotiating the journal is the two exit
    // actions, then "LogState(Failed)" and the failure report. Failed itself names
    // CallStartFailed, because this default would enter it a second time.
    case kCallStartFailed:
    case kStunCheckFailed:
        return {{s, event, {}, Join({ExitOf(s), EntryOf(SM::eFAILED)}), SM::eFAILED}};
    // The guard decides between waiting in Ending and going straight to Ended. It runs before the
    // state is left, hence no "-" and its place ahead of the exit actions.
    case kEndLocal:
        return {
            {s, event, {{"EndLocalYBQCall", 1}}, Join({{"EndLocalYBQCall"}, ExitOf(s), EntryOf(SM::eENDING)}),
             SM::eENDING},
            {s, event, {{"EndLocalYBQCall", 0}}, Join({{"EndLocalYBQCall"}, ExitOf(s), EntryOf(SM::eENDED)}),
             SM::eENDED},
        };
    // A refused request is still answered: the state is reported first, then the failure. No state
    // is left or entered.
    case kHold:
        return {{s, event, {}, {"-ReportStateChanged(5)", "-ReportHoldFailed(13)"}, s}};
    case kUnhold:
        return {{s, event, {}, {"-ReportStateChanged(7)", "-ReportUnholdFailed(13)"}, s}};
    case kSetReceiveVideoResolutionPreferences:
        return {{s, event, {}, {"-ReportSetReceiveVideoResolutionPreferencesFailed(13,2,restore)"}, s}};
    case kSetVideoMode:
        return {{s, event, {}, {"-ReportSetVideoModeFailed(13,1)"}, s}};
    case kSetVideoResolutionPreference:
        return {{s, event, {}, {"-ReportSetVideoResolutionPreferenceFailed(13,2,restore)"}, s}};
    // Logged as unexpected and otherwise without effect. The "-" shows that even here the state is
    // set aside while the handler runs.
    default:
        return {{s, event, {}, {unexpected}, s}};
    }
}

// The three video requests applied and reported at once, as in Idle.
std::vector<Row> VideoAtOnce(int s, bool withMode)
{
    std::vector<Row> rows = {
        {s, kSetReceiveVideoResolutionPreferences, {},
         {"-ProcessReceiveVideoResolutionPreferences(2)", "-ReportReceiveVideoResolutionPreferencesSet(2)"}, s},
        {s, kSetVideoResolutionPreference, {},
         {"-ProcessVideoResolutionPreference(2)", "-ReportVideoResolutionPreferenceSet(2)"}, s},
    };
    // Without this, SetVideoMode has no named row for the state, and DefaultRows expects
    // "-ReportSetVideoModeFailed(13,1)" for it instead.
    if (withMode) {
        // Only the answer 1 applies and reports the mode. With 0 or 2 the guard is asked and
        // nothing follows, so those two rows have a journal of one entry.
        rows.push_back({s, kSetVideoMode, {{"ProcessVideoModeRequest", 1}},
                        {"ProcessVideoModeRequest(1)", "-ProcessSetVideoMode(1)", "-ReportVideoModeSet(1)"}, s});
        rows.push_back({s, kSetVideoMode, {{"ProcessVideoModeRequest", 0}}, {"ProcessVideoModeRequest(1)"}, s});
        rows.push_back({s, kSetVideoMode, {{"ProcessVideoModeRequest", 2}}, {"ProcessVideoModeRequest(1)"}, s});
    }
    return rows;
}

Row FailsFromError(int s)
{
    // Has no ExitOf, since the states it is used for, Connecting to Started, have no exit actions.
    // EntryOf gets eCALL_ERROR_REJECTED because CRecordingSession has stored that reason by the
    // time Failed is entered.
    return {s, kConnectionFailed, {},
            Join({{"-SetFailureReasonFromError(18)"}, EntryOf(SM::eFAILED, eCALL_ERROR_REJECTED)}), SM::eFAILED};
}

Row EndsRemotely(int s)
{
    // The exit actions belong here because LocallyRenegotiating uses this row too: there the
    // journal starts with "ReportInternalOperationCompleted" and "StopRetryAfterTimer". Ending has
    // a row of its own, as it goes to Ended without calling EndRemoteYBQCall again.
    return {s, kEndRemote, {}, Join({ExitOf(s), {"-EndRemoteYBQCall"}, EntryOf(SM::eENDED)}), SM::eENDED};
}

// An outcome of a mid-call renegotiation: 0 Established, 1 LocallyHeld, 2 Failed.
int OutcomeState(int outcome)
{
    // Anything other than 0 and 1 counts as Failed here; OutcomeRows passes 0 to 2.
    return outcome == 0 ? SM::eESTABLISHED : outcome == 1 ? SM::eLOCALLY_HELD : SM::eFAILED;
}

// Hold in Established, Unhold in LocallyHeld.
std::vector<Row> HoldRows(int s, int event, int operation)
{
    const std::string midCall = "SetMidCallOperation(" + std::to_string(operation) + ")";
    // The request is queued while a transaction runs, and otherwise tried at once. The last three
    // rows leave IsTransactionInProgress out of the script, so it answers 0 but still appears in
    // the journal. SetMidCallOperation then decides: 1 starts a renegotiation, 2 fails the call, 0
    // leaves the state as it was. No exit actions are listed because Established and LocallyHeld
    // have none.
    return {
        {s, event, {{"IsTransactionInProgress", 1}},
         {"IsTransactionInProgress", "-SetQueuedOperation(" + std::to_string(operation) + ")"}, s},
        {s, event, {{"SetMidCallOperation", 1}},
         Join({{"IsTransactionInProgress", midCall}, EntryOf(SM::eLOCALLY_RENEGOTIATING)}), SM::eLOCALLY_RENEGOTIATING},
        {s, event, {{"SetMidCallOperation", 2}}, Join({{"IsTransactionInProgress", midCall}, EntryOf(SM::eFAILED)}),
         SM::eFAILED},
        {s, event, {{"SetMidCallOperation", 0}}, {"IsTransactionInProgress", midCall}, s},
    };
}

// ConnectionEstablished and Refresh in Established (refresh 14) and LocallyHeld (15).
std::vector<Row> RefreshRows(int s, int refresh)
{
    const std::string midCall = "SetMidCallOperation(" + std::to_string(refresh) + ")";
    // A Refresh whose SetMidCallOperation answers 0 or 2 is passed on to the default handler, so
    // its journal holds the guard without "-" and then this entry with it.
    const std::string unexpected = std::string("-Unexpected event Refresh in state ") + kStateNames[s];
    // On ConnectionEstablished a nonzero HandleConnectionRecovered fails the call before any
    // operation is tried; otherwise SetMidCallOperation has to answer 1, and 0 and 2 both end in
    // Failed. Losing the connection, by contrast, keeps the state. SendMediaAnswerSuccessful
    // leaves the state and enters it again, which is why its entry actions appear although the
    // next state is the same.
    return {
        {s, kConnectionEstablished, {{"HandleConnectionRecovered", 1}},
         Join({{"HandleConnectionRecovered"}, EntryOf(SM::eFAILED)}), SM::eFAILED},
        {s, kConnectionEstablished, {{"SetMidCallOperation", 1}},
         Join({{"HandleConnectionRecovered", midCall}, EntryOf(SM::eLOCALLY_RENEGOTIATING)}),
         SM::eLOCALLY_RENEGOTIATING},
        {s, kConnectionEstablished, {{"SetMidCallOperation", 0}},
         Join({{"HandleConnectionRecovered", midCall}, EntryOf(SM::eFAILED)}), SM::eFAILED},
        {s, kConnectionEstablished, {{"SetMidCallOperation", 2}},
         Join({{"HandleConnectionRecovered", midCall}, EntryOf(SM::eFAILED)}), SM::eFAILED},
        {s, kRefresh, {{"SetMidCallOperation", 1}}, Join({{midCall}, EntryOf(SM::eLOCALLY_RENEGOTIATING)}),
         SM::eLOCALLY_RENEGOTIATING},
        {s, kRefresh, {{"SetMidCallOperation", 0}}, {midCall, unexpected}, s},
        {s, kRefresh, {{"SetMidCallOperation", 2}}, {midCall, unexpected}, s},
        {s, kConnectionFailed, {}, {"-HandleConnectionLost"}, s},
        {s, kIncomingMediaOffer, {{"RemoteOfferAccepted", 0}}, {"RemoteOfferAccepted"}, s},
        {s, kIncomingMediaOfferRequest, {},
         Join({{"-ProcessMediaOfferRequest"}, EntryOf(SM::eREMOTELY_RENEGOTIATING)}), SM::eREMOTELY_RENEGOTIATING},
        {s, kSendMediaAnswerSuccessful, {}, Join({{"-SetRunQueuedOperationOnEntry"}, EntryOf(s)}), s},
        EndsRemotely(s),
    };
}

// An event that ends in the state its outcome names, from the guard `guard`;
// `before` are the guards that ran first.
std::vector<Row> OutcomeRows(int s, int event, const std::string& guard, const std::string& entry, Journal before = {},
                             Script script = {})
{
    std::vector<Row> rows;
    // Outcome 1 for ReceivedRequestPendingResponse in LocallyRenegotiating gives
    // "StartRetryAfterTimer(3000)", "FailMidCallOperation(1)", the two exit actions and then the
    // four entry actions of LocallyHeld.
    for (int outcome = 0; outcome <= 2; ++outcome) {
        Script withOutcome = script;
        // `guard` is the script key and `entry` the text in the journal; they differ when the call
        // prints an argument. The guards in `before` get no answer from the script, so they give 0
        // and the machine moves on to this one.
        withOutcome[guard] = outcome;
        rows.push_back({s, event, withOutcome,
                        Join({before, {entry}, ExitOf(s), EntryOf(OutcomeState(outcome))}), OutcomeState(outcome)});
    }
    return rows;
}

// Every transition the states name, per state.
std::vector<Row> NamedRows()
{
    const int IDLE = SM::eIDLE, CONNECTING = SM::eCONNECTING, CONNECTED = SM::eCONNECTED,
              START_AFTER = SM::eSTART_AFTER_CONNECT, STARTING = SM::eSTARTING, STARTED = SM::eSTARTED,
              ESTABLISHED = SM::eESTABLISHED, ENDING = SM::eENDING, HELD = SM::eLOCALLY_HELD,
              LOCAL = SM::eLOCALLY_RENEGOTIATING, REMOTE = SM::eREMOTELY_RENEGOTIATING, ENDED = SM::eENDED,
              FAILED = SM::eFAILED;
    // The entry of Failed with the default reason. Rows where the machine sets another reason
    // first call EntryOf again with that reason.
    const Journal failed = EntryOf(FAILED);
    const Journal toLocal = EntryOf(LOCAL);
    // One named row for a state and event switches off DefaultRows for that pair, so the outcomes
    // to be checked must be listed here together. Silent guards show only by their effect: for
    // StunCheckFailed in Established with the check enabled, leaving GetStunCheckState at 0 lets
    // "SetMidCallOperation(18)" be tried, while 2 skips it and sets a failure reason. The numbers
    // in the entries are the printed enum values, so renumbering those enums changes these
    // strings.
    std::vector<Row> rows = {
        // Idle
        {IDLE, kStart, {}, Join({{"-SetFailureReason(2)"}, failed}), FAILED},
        {IDLE, kStartConnected, {}, EntryOf(CONNECTED), CONNECTED},
        {IDLE, kStartConnecting, {}, EntryOf(CONNECTING), CONNECTING},
        // Connecting
        {CONNECTING, kConnectionEstablished, {}, EntryOf(CONNECTED), CONNECTED},
        FailsFromError(CONNECTING),
        {CONNECTING, kStart, {}, Join({{"-ReportCallInitiating"}, EntryOf(START_AFTER)}), START_AFTER},
        // Connected
        FailsFromError(CONNECTED),
        {CONNECTED, kStart, {{"StartYBQCall", 1}}, Join({{"StartYBQCall", "-ReportCallInitiating"}, EntryOf(STARTING)}),
         STARTING},
        {CONNECTED, kStart, {{"StartYBQCall", 0}}, Join({{"StartYBQCall"}, failed}), FAILED},
        // StartAfterConnect
        {START_AFTER, kConnectionEstablished, {{"StartYBQCall", 1}}, Join({{"StartYBQCall"}, EntryOf(STARTING)}),
         STARTING},
        {START_AFTER, kConnectionEstablished, {{"StartYBQCall", 0}}, Join({{"StartYBQCall"}, failed}), FAILED},
        FailsFromError(START_AFTER),
        // Starting
        {STARTING, kCallStarted, {}, Join({{"-ReportCallStarted"}, EntryOf(STARTED)}), STARTED},
        FailsFromError(STARTING),
        EndsRemotely(STARTING),
        // Started
        {STARTED, kCallEstablished, {{"ProcessCallEstablished", 1}},
         Join({{"ProcessCallEstablished", "-ReportCallEstablished"}, EntryOf(ESTABLISHED)}), ESTABLISHED},
        {STARTED, kCallEstablished, {{"ProcessCallEstablished", 0}}, Join({{"ProcessCallEstablished"}, failed}),
         FAILED},
        {STARTED, kCallRinging, {}, {"-ReportRemoteAlerting"}, STARTED},
        {STARTED, kCallStartFailed, {}, failed, FAILED},
        FailsFromError(STARTED),
        EndsRemotely(STARTED),
        {STARTED, kIncomingMediaAnswer, {}, {"-ProcessInitialAnswer"}, STARTED},
        {STARTED, kStunCheckFailed, {}, {"-SetStunCheckFailedPriorToEstablished"}, STARTED},
        // Established: the video requests
        {ESTABLISHED, kSetReceiveVideoResolutionPreferences, {},
         {"-ProcessReceiveVideoResolutionPreferences(2)", "-ReportReceiveVideoResolutionPreferencesSet(2)"},
         ESTABLISHED},
        {ESTABLISHED, kSetReceiveVideoResolutionPreferences,
         {{"IsMultiVideoStreamCall", 1}, {"IsTransactionInProgress", 1}},
         {"IsTransactionInProgress", "-SetQueuedOperation(12)", "-ProcessMidCallReceiveVideoResolutionPreferences(2)"},
         ESTABLISHED},
        {ESTABLISHED, kSetReceiveVideoResolutionPreferences,
         {{"IsMultiVideoStreamCall", 1}, {"IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest", 1},
          {"SetMidCallOperation", 1}},
         Join({{"IsTransactionInProgress", "IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(2)",
                "SetMidCallOperation(12)"},
               toLocal}),
         LOCAL},
        {ESTABLISHED, kSetReceiveVideoResolutionPreferences,
         {{"IsMultiVideoStreamCall", 1}, {"IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest", 1},
          {"SetMidCallOperation", 0}},
         {"IsTransactionInProgress", "IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(2)",
          "SetMidCallOperation(12)"},
         ESTABLISHED},
        {ESTABLISHED, kSetReceiveVideoResolutionPreferences, {{"IsMultiVideoStreamCall", 1}},
         {"IsTransactionInProgress", "IsReOfferRequiredForSetReceiveVideoResolutionPreferencesRequest(2)",
          "-ReportReceiveVideoResolutionPreferencesSet(2)"},
         ESTABLISHED},
        {ESTABLISHED, kSetVideoMode, {{"IsTransactionInProgress", 1}},
         {"IsTransactionInProgress", "-SetQueuedOperation(11)", "-SetQueuedVideoMode(1)"}, ESTABLISHED},
        {ESTABLISHED, kSetVideoMode, {{"ProcessVideoModeRequest", 1}, {"SetMidCallOperation", 1}},
         Join({{"IsTransactionInProgress", "ProcessVideoModeRequest(1)", "SetMidCallOperation(11)"}, toLocal}), LOCAL},
        {ESTABLISHED, kSetVideoMode, {{"ProcessVideoModeRequest", 1}, {"SetMidCallOperation", 2}},
         {"IsTransactionInProgress", "ProcessVideoModeRequest(1)", "SetMidCallOperation(11)"}, ESTABLISHED},
        {ESTABLISHED, kSetVideoMode, {{"ProcessVideoModeRequest", 0}},
         {"IsTransactionInProgress", "ProcessVideoModeRequest(1)"}, ESTABLISHED},
        {ESTABLISHED, kSetVideoResolutionPreference, {{"IsTransactionInProgress", 1}},
         {"IsTransactionInProgress", "-SetQueuedOperation(13)", "-ProcessMidCallVideoResolutionPreference(2)"},
         ESTABLISHED},
        {ESTABLISHED, kSetVideoResolutionPreference,
         {{"IsReOfferRequiredForSetVideoResolutionPreferenceRequest", 1}, {"SetMidCallOperation", 1}},
         Join({{"IsTransactionInProgress", "IsReOfferRequiredForSetVideoResolutionPreferenceRequest(2)",
                "SetMidCallOperation(13)"},
               toLocal}),
         LOCAL},
        {ESTABLISHED, kSetVideoResolutionPreference,
         {{"IsReOfferRequiredForSetVideoResolutionPreferenceRequest", 1}, {"SetMidCallOperation", 2}},
         {"IsTransactionInProgress", "IsReOfferRequiredForSetVideoResolutionPreferenceRequest(2)",
          "SetMidCallOperation(13)"},
         ESTABLISHED},
        {ESTABLISHED, kSetVideoResolutionPreference, {},
         {"IsTransactionInProgress", "IsReOfferRequiredForSetVideoResolutionPreferenceRequest(2)",
          "-ReportVideoResolutionPreferenceSet(2)"},
         ESTABLISHED},
        // Established: a failed connectivity check
        {ESTABLISHED, kStunCheckFailed, {{"IsStunCheckEnabled", 1}, {"SetMidCallOperation", 1}},
         Join({{"SetMidCallOperation(18)"}, toLocal}), LOCAL},
        {ESTABLISHED, kStunCheckFailed, {{"IsStunCheckEnabled", 1}, {"SetMidCallOperation", 0}},
         Join({{"SetMidCallOperation(18)"}, failed}), FAILED},
        {ESTABLISHED, kStunCheckFailed, {{"IsStunCheckEnabled", 1}, {"GetStunCheckState", 2}},
         Join({{"-SetFailureReason(24)"}, EntryOf(FAILED, eCALL_ERROR_MEDIA_NOT_STARTED)}), FAILED},
        {ESTABLISHED, kStunCheckFailed, {},
         Join({{"-SetFailureReason(24)"}, EntryOf(FAILED, eCALL_ERROR_MEDIA_NOT_STARTED)}), FAILED},
        // Ending
        {ENDING, kEndLocal, {}, {}, ENDING},
        {ENDING, kEndRemote, {}, EntryOf(ENDED), ENDED},
        // LocallyRenegotiating
        {LOCAL, kReceivedRequestPendingResponse, {{"StartRetryAfterTimer", 1}}, {"StartRetryAfterTimer(3000)"}, LOCAL},
        {LOCAL, kRetryAfterTimerExpired, {{"ResendLastMediaOffer", 1}}, {"ResendLastMediaOffer"}, LOCAL},
        {LOCAL, kConnectionFailed, {{"FailMidCallOperation", 2}},
         Join({{"FailMidCallOperation(1)"}, ExitOf(LOCAL), failed}), FAILED},
        EndsRemotely(LOCAL),
        // RemotelyRenegotiating
        {REMOTE, kConnectionFailed, {}, Join({{"-HandleConnectionLost"}, EntryOf(ESTABLISHED)}), ESTABLISHED},
        EndsRemotely(REMOTE),
        {REMOTE, kHold, {}, {"-SetQueuedOperation(6)"}, REMOTE},
        {REMOTE, kUnhold, {}, {"-SetQueuedOperation(7)"}, REMOTE},
        {REMOTE, kSetReceiveVideoResolutionPreferences, {},
         {"-SetQueuedOperation(12)", "-ProcessMidCallReceiveVideoResolutionPreferences(2)"}, REMOTE},
        {REMOTE, kSetVideoMode, {}, {"-SetQueuedOperation(11)", "-SetQueuedVideoMode(1)"}, REMOTE},
        {REMOTE, kSetVideoResolutionPreference, {},
         {"-SetQueuedOperation(13)", "-ProcessMidCallVideoResolutionPreference(2)"}, REMOTE},
        // Ended and Failed
        {ENDED, kEndLocal, {}, {}, ENDED},
        {FAILED, kCallStartFailed, {}, {}, FAILED},
        {FAILED, kCallStarted, {}, {}, FAILED},
        {FAILED, kConnectionFailed, {}, {}, FAILED},
        {FAILED, kEndRemote, {}, {}, FAILED},
    };
    // Up to Connected, a video mode can be applied at once as well.
    for (const int s : {IDLE, CONNECTING, CONNECTED}) {
        const auto video = VideoAtOnce(s, true);
        rows.insert(rows.end(), video.begin(), video.end());
    }
    // From StartAfterConnect to Started the two preference requests still apply at once, but
    // SetVideoMode is left to the default handler, which refuses it.
    for (const int s : {START_AFTER, STARTING, STARTED}) {
        const auto video = VideoAtOnce(s, false);
        rows.insert(rows.end(), video.begin(), video.end());
    }
    // LocallyRenegotiating gets to FailMidCallOperation by three of these events.
    // SendMediaOfferFailed asks it directly, while the other two ask it only after the timer could
    // not be started or the offer could not be sent again; the rows where those first guards
    // answer 1 are in the list above.
    for (const auto& more :
         {HoldRows(ESTABLISHED, kHold, ePROVIDER_CALL_OPERATION_HOLD),
          HoldRows(HELD, kUnhold, ePROVIDER_CALL_OPERATION_UNHOLD),
          RefreshRows(ESTABLISHED, ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED),
          RefreshRows(HELD, ePROVIDER_CALL_OPERATION_REFRESH_HELD),
          OutcomeRows(LOCAL, kAbortLocalNegotiation, "CancelActiveMidCallOperation", "CancelActiveMidCallOperation"),
          OutcomeRows(LOCAL, kIncomingMediaAnswer, "ReanswerAccepted", "ReanswerAccepted"),
          OutcomeRows(LOCAL, kSendMediaOfferFailed, "FailMidCallOperation", "FailMidCallOperation(1)"),
          OutcomeRows(LOCAL, kReceivedRequestPendingResponse, "FailMidCallOperation", "FailMidCallOperation(1)",
                      {"StartRetryAfterTimer(3000)"}),
          OutcomeRows(LOCAL, kRetryAfterTimerExpired, "FailMidCallOperation", "FailMidCallOperation(1)",
                      {"ResendLastMediaOffer"}),
          OutcomeRows(REMOTE, kIncomingMediaAnswer, "ReanswerAccepted", "ReanswerAccepted")}) {
        rows.insert(rows.end(), more.begin(), more.end());
    }
    // A lost connection fails the renegotiation; a call that goes on hears of the loss
    // between LocallyRenegotiating's Exit and the Entry of where it goes on.
    for (const int outcome : {0, 1}) {
        // Outcome 2 stands in the list above without "-HandleConnectionLost", as a call that ends
        // in Failed isn't told of the loss. The 1 in the guard's entry is its bReport argument,
        // true, and not the outcome.
        rows.push_back({LOCAL, kConnectionFailed, {{"FailMidCallOperation", outcome}},
                        Join({{"FailMidCallOperation(1)"}, ExitOf(LOCAL), {"-HandleConnectionLost"},
                              EntryOf(OutcomeState(outcome))}),
                        OutcomeState(outcome)});
    }
    return rows;
}

std::string Describe(const Row& row)
{
    // Names the failing row, for instance "Connected + Start [StartYBQCall 1]", since many rows
    // share the same assertions.
    std::string text = std::string(kStateNames[row.state]) + " + " + kEventNames[row.event];
    for (const auto& [guard, result] : row.script) {
        text += " [" + guard + " " + std::to_string(result) + "]";
    }
    return text;
}

TEST(HTTPCallStateMachine, EveryStateAndEventAndGuardOutcome)
{
    // Built once and filtered for each pair below.
    const std::vector<Row> named = NamedRows();
    int checked = 0;
    for (int state = 0; state < kStateCount; ++state) {
        for (int event = 0; event < kEventCount; ++event) {
            std::vector<Row> rows;
            for (const Row& row : named) {
                if (row.state == state && row.event == event) {
                    rows.push_back(row);
                }
            }
            // Keeps the table complete: a pair without named rows is held to the default
            // behaviour, so a state that starts or stops handling an event fails until the table
            // says so.
            if (rows.empty()) {
                rows = DefaultRows(state, event);
            }
            for (const Row& row : rows) {
                // A new machine for each row, so that no journal, failure reason or state carries
                // over from the row before.
                CMachine machine(row.state, row.script);
                Fire(machine.context, row.event);
                EXPECT_EQ(machine.owner.journal, row.journal) << Describe(row);
                EXPECT_EQ(machine.context.GetStateId(), row.next) << Describe(row);
                // The name of the transition is set even when the event is ignored or unexpected,
                // and it is still there once the event is done.
                EXPECT_EQ(machine.context.GetTransition(), kEventNames[row.event]) << Describe(row);
                ++checked;
            }
        }
    }
    // 13 states by 26 events make 338 pairs, with at least one row apiece. This fails if the loops
    // or the filter come to skip pairs.
    EXPECT_GE(checked, kStateCount * kEventCount);
}

TEST(HTTPCallStateMachine, StatesAndTheirNames)
{
    for (int id = 0; id < kStateCount; ++id) {
        // Ties the constants of the machine to the positions in kStateNames and the cases of
        // StateOf, which the table test takes for granted.
        EXPECT_EQ(StateOf(id).GetId(), id);
        EXPECT_EQ(std::string(StateOf(id).GetName()), std::string("HTTPCallStateMachine::") + kStateNames[id]);
    }
    CRecordingSession owner;
    CHTTPCallSessionContext context(owner);
    EXPECT_EQ(context.GetStateId(), SM::eIDLE) << "starts in Idle, without an entry action";
    // Compares addresses, so the context has to hold the very object that SM::Idle() returns and
    // not an equal copy.
    EXPECT_EQ(&context.GetCurrentState(), &SM::Idle());
}

// The entry of Established acts on a check that failed before establishment, then
// starts the queued operation: both fire events, which run to completion in turn.
TEST(HTTPCallStateMachine, EventsFiredFromAnEntryActionRunInTheirOrder)
{
    // GetStunCheckState is left at 0, so the failed check leads to a re-offer and not to Failed;
    // the 1 for SetMidCallOperation then takes the machine into LocallyRenegotiating.
    CMachine machine(SM::eSTARTED,
                     {{"ProcessCallEstablished", 1}, {"IsStunCheckEnabled", 1}, {"SetMidCallOperation", 1}});
    machine.owner.nested["OnEntryEstablished"] = {kStunCheckFailed, kHold};
    machine.context.CallEstablished();
    // The first nested event finishes, entry of LocallyRenegotiating included, before Hold is
    // fired. Hold therefore meets a state that doesn't handle it and is refused with 5 and 13. Had
    // it run first, it would have met Established and asked IsTransactionInProgress.
    EXPECT_EQ(machine.owner.journal, (Journal{"ProcessCallEstablished", "-ReportCallEstablished", "OnEntryEstablished",
                                              "SetMidCallOperation(18)", "ReportInternalOperationStarted",
                                              "LogState(LocallyRenegotiating)", "-ReportStateChanged(5)",
                                              "-ReportHoldFailed(13)"}));
    EXPECT_EQ(machine.context.GetStateId(), SM::eLOCALLY_RENEGOTIATING);
    // The last event fired leaves its name, not the CallEstablished that started it all.
    EXPECT_EQ(machine.context.GetTransition(), "Hold");
}

// An answer sent to the far end's offer re-enters LocallyHeld, whose entry starts the
// queued Unhold: the re-offer leaves for LocallyRenegotiating.
TEST(HTTPCallStateMachine, QueuedOperationStartsFromTheEntryAfterAnAnswer)
{
    CMachine machine(SM::eLOCALLY_HELD, {{"SetMidCallOperation", 1}});
    // IsTransactionInProgress isn't scripted and answers 0, so the Unhold is carried out instead
    // of being queued again.
    machine.owner.nested["StartQueuedOperationAfterAnswer"] = {kUnhold};
    machine.context.SendMediaAnswerSuccessful();
    // The phases can simply be joined because StartQueuedOperationAfterAnswer is the last entry
    // action of LocallyHeld. An action placed after it would appear behind everything the nested
    // Unhold does.
    EXPECT_EQ(machine.owner.journal,
              Join({{"-SetRunQueuedOperationOnEntry"}, EntryOf(SM::eLOCALLY_HELD),
                    {"IsTransactionInProgress", "SetMidCallOperation(7)"}, EntryOf(SM::eLOCALLY_RENEGOTIATING)}));
    EXPECT_EQ(machine.context.GetStateId(), SM::eLOCALLY_RENEGOTIATING);
}

TEST(HTTPCallStateMachineDeathTest, AnEventFiredFromAnActionIsFatal)
{
    // In this style the child process runs the test again from its start, so the sink below is
    // built in the child as well. EXPECT_DEATH matches its pattern against what the child writes
    // to standard error.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink sink;
    // ReportCallInitiating runs between Connecting and StartAfterConnect, when no state is current
    // to take the event. Entry actions may fire events because their state is already set.
    EXPECT_DEATH(
        {
            CMachine machine(SM::eCONNECTING);
            machine.owner.nested["ReportCallInitiating"] = {kConnectionEstablished};
            machine.context.Start();
        },
        "Event ConnectionEstablished fired while transition Start is under way");
    // The same holds for a transition that stays where it is: ConnectionFailed keeps Established,
    // yet HandleConnectionLost runs with no state current, as its "-" in RefreshRows shows.
    EXPECT_DEATH(
        {
            CMachine machine(SM::eESTABLISHED);
            machine.owner.nested["HandleConnectionLost"] = {kEndRemote};
            machine.context.ConnectionFailed(kServerError);
        },
        "Event EndRemote fired while transition ConnectionFailed is under way");
}

}  // namespace
}  // namespace vantorkit
