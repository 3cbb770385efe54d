#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "support/CallImplEnvironment.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {

// Reaches the fields that no host operation sets yet.
struct CCallImplProbe {
    static void Set(CCallImpl& call, etCallState eState, etCallState ePrevious, etCallOperation eOperation)
    {
        CAutoSyncLock lock(call.m_Lock);
        call.m_Details.m_eState = eState;
        call.m_eStateBeforeRenegotiation = ePrevious;
        call.m_ePendingOperation = eOperation;
    }
    static etCallState Previous(CCallImpl& call) { return call.m_eStateBeforeRenegotiation; }
    static etCallOperation Operation(CCallImpl& call) { return call.m_ePendingOperation; }
    static BackgroundTaskId Task(CCallImpl& call) { return call.m_unBackgroundTaskLockID; }
    static PowerRequirementId Requirement(CCallImpl& call) { return call.m_unPowerRequirementID; }
    static bool HadVideoChannels(CCallImpl& call) { return call.m_bHadVideoChannels; }
};

namespace {

using Strings = std::vector<std::string>;
using Probe = CCallImplProbe;
using ProviderCall = std::shared_ptr<test::CFakeProviderCall>;

std::string Text(bool value) { return value ? "true" : "false"; }

// One log for both lists: "H <event>" heard by the host listener, "D <event>" by the
// direct one. The direct listener runs the host's queue first, so the log shows
// which events the host could have heard by then.
class CEventLog {
public:
    void Add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.push_back(std::move(line));
    }
    Strings Lines() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lines.clear();
    }

private:
    mutable std::mutex m_Mutex;
    Strings m_Lines;
};

class CListener : public IEmptyCallListener {
public:
    CListener(CEventLog& log, std::string prefix) : m_Log(log), m_sPrefix(std::move(prefix)) {}

    // Runs before each event is written.
    std::function<void(const std::string& event)> before;

    void OnCallStarted(const CallPtr&) override { Add("OnCallStarted"); }
    void OnCallRemoteAlerting(const CallPtr&, bool b) override { Add("OnCallRemoteAlerting " + Text(b)); }
    void OnCallRedirected(const CallPtr&) override { Add("OnCallRedirected"); }
    void OnCallQueued(const CallPtr&) override { Add("OnCallQueued"); }
    void OnCallIgnored(const CallPtr&) override { Add("OnCallIgnored"); }
    void OnCallEstablished(const CallPtr&) override { Add("OnCallEstablished"); }
    void OnCallRemoteAddressChanged(const CallPtr&, const std::string& a, const std::string& n) override
    {
        Add("OnCallRemoteAddressChanged " + a + "|" + n);
    }
    void OnCallHeld(const CallPtr&) override { Add("OnCallHeld"); }
    void OnCallUnheld(const CallPtr&) override { Add("OnCallUnheld"); }
    void OnCallHeldRemotely(const CallPtr&) override { Add("OnCallHeldRemotely"); }
    void OnCallUnheldRemotely(const CallPtr&) override { Add("OnCallUnheldRemotely"); }
    void OnCallJoined(const CallPtr&) override { Add("OnCallJoined"); }
    void OnCallJoinProgressUpdate(const CallPtr&, etJoinStatus s) override
    {
        Add("OnCallJoinProgressUpdate " + std::to_string(s));
    }
    void OnCallJoinFailed(const CallPtr&, CallFailure f) override { Add("OnCallJoinFailed" + Of(f)); }
    void OnCallHoldFailed(const CallPtr&, CallFailure f) override { Add("OnCallHoldFailed" + Of(f)); }
    void OnCallUnholdFailed(const CallPtr&, CallFailure f) override { Add("OnCallUnholdFailed" + Of(f)); }
    void OnCallAudioMuteStatusChanged(const CallPtr&, bool b) override
    {
        Add("OnCallAudioMuteStatusChanged " + Text(b));
    }
    void OnCallAudioMuteFailed(const CallPtr&, bool b, CallFailure f) override
    {
        Add("OnCallAudioMuteFailed " + Text(b) + Of(f));
    }
    void OnCallSpeakerSilenceStatusChanged(const CallPtr&, bool b) override
    {
        Add("OnCallSpeakerSilenceStatusChanged " + Text(b));
    }
    void OnCallSpeakerSilenceFailed(const CallPtr&, bool b, CallFailure f) override
    {
        Add("OnCallSpeakerSilenceFailed " + Text(b) + Of(f));
    }
    void OnCallReceiveVideoResolutionPreferencesSet(const CallPtr&, const VideoResolutionPreferences& p) override
    {
        Add("OnCallReceiveVideoResolutionPreferencesSet " + std::to_string(p.size()));
    }
    void OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr&, const VideoResolutionPreferences& p,
                                                          CallFailure f) override
    {
        Add("OnCallSetReceiveVideoResolutionPreferencesFailed " + std::to_string(p.size()) + Of(f));
    }
    void OnCallVideoResolutionPreferenceSet(const CallPtr&, const media::CVideoResolutionPreference& p) override
    {
        Add("OnCallVideoResolutionPreferenceSet " + std::to_string(static_cast<std::int32_t>(p)));
    }
    void OnCallSetVideoResolutionPreferenceFailed(const CallPtr&, const media::CVideoResolutionPreference& p,
                                                  CallFailure f) override
    {
        Add("OnCallSetVideoResolutionPreferenceFailed " + std::to_string(static_cast<std::int32_t>(p)) + Of(f));
    }
    void OnCallVideoModeSet(const CallPtr&, etVideoMode m) override { Add("OnCallVideoModeSet " + std::to_string(m)); }
    void OnCallSetVideoModeFailed(const CallPtr&, etVideoMode m, CallFailure f) override
    {
        Add("OnCallSetVideoModeFailed " + std::to_string(m) + Of(f));
    }
    void OnCallVideoChannelsUpdated(const CallPtr&, const std::vector<media::CVideoChannel>& c) override
    {
        Add("OnCallVideoChannelsUpdated " + std::to_string(c.size()));
    }
    void OnCallIncomingVideoAddRequestReceived(const CallPtr&) override { Add("OnCallIncomingVideoAddRequestReceived"); }
    void OnCallIncomingVideoAddRequestAccepted(const CallPtr&, const media::CVideoChannel&) override
    {
        Add("OnCallIncomingVideoAddRequestAccepted");
    }
    void OnCallIncomingVideoAddRequestDenied(const CallPtr&) override { Add("OnCallIncomingVideoAddRequestDenied"); }
    void OnCallIncomingVideoAddRequestTimedout(const CallPtr&) override { Add("OnCallIncomingVideoAddRequestTimedout"); }
    void OnCallAcceptVideoFailed(const CallPtr&, etVideoMode m, CallFailure f) override
    {
        Add("OnCallAcceptVideoFailed " + std::to_string(m) + Of(f));
    }
    void OnCallDenyVideoFailed(const CallPtr&, CallFailure f) override { Add("OnCallDenyVideoFailed" + Of(f)); }
    void OnCallRemoteControlAnswer(const CallPtr&) override { Add("OnCallRemoteControlAnswer"); }
    void OnCallEnded(const CallPtr&, etEndCallReason r) override { Add("OnCallEnded " + std::to_string(r)); }
    void OnCallFailed(const CallPtr&, CallFailure f) override { Add("OnCallFailed" + Of(f)); }
    void OnCallDenied(const CallPtr&) override { Add("OnCallDenied"); }
    void OnCallDenialFailed(const CallPtr&, CallFailure f) override { Add("OnCallDenialFailed" + Of(f)); }
    void OnCallTransferProgressUpdate(const CallPtr&, etTransferStatus s) override
    {
        Add("OnCallTransferProgressUpdate " + std::to_string(s));
    }
    void OnCallTransferSuccessful(const CallPtr&) override { Add("OnCallTransferSuccessful"); }
    void OnCallTransferFailed(const CallPtr&, CallFailure f) override { Add("OnCallTransferFailed" + Of(f)); }
    void OnCallAudioDetailsAvailable(const CallPtr&, media::CAudioDetails d, void* p) override
    {
        Add("OnCallAudioDetailsAvailable " + d.m_sCodecName + (p == &m_Log ? " context" : ""));
    }
    void OnCallVideoDetailsAvailable(const CallPtr&, std::vector<media::CVideoDetails> d, void* p) override
    {
        Add("OnCallVideoDetailsAvailable " + std::to_string(d.size()) + (p == &m_Log ? " context" : ""));
    }
    void OnCallConferenceStatusChanged(const CallPtr&, bool b) override
    {
        Add("OnCallConferenceStatusChanged " + Text(b));
    }
    void OnCallServiceAvailable(const CallPtr&) override { Add("OnCallServiceAvailable"); }
    void OnCallServiceUnavailable(const CallPtr&) override { Add("OnCallServiceUnavailable"); }
    void OnCallCapabilitiesChanged(const CallPtr&) override { Add("caps"); }
    void OnCallDigitCollectionPlayDialTone(const CallPtr&) override { Add("OnCallDigitCollectionPlayDialTone"); }
    void OnCallDigitCollectionCompleted(const CallPtr&) override { Add("OnCallDigitCollectionCompleted"); }
    void OnCallExtraPropertiesChanged(const CallPtr&, const std::map<std::string, std::string>& p) override
    {
        Add("OnCallExtraPropertiesChanged " + std::to_string(p.size()));
    }
    void OnCallAudioDirectionChanged(const CallPtr&, media::etMediaDirection d) override
    {
        Add("OnCallAudioDirectionChanged " + std::to_string(d));
    }
    void OnCallRecordingStateChanged(const CallPtr&, etCallRecordingState s) override
    {
        Add("OnCallRecordingStateChanged " + std::to_string(s));
    }

private:
    static std::string Of(const CallFailure& f) { return " " + std::to_string(f.m_eError); }
    void Add(const std::string& event)
    {
        if (before) {
            before(event);
        }
        m_Log.Add(m_sPrefix + event);
    }

    CEventLog& m_Log;
    std::string m_sPrefix;
};

const CallFailure kFailure(eCALL_ERROR_INTERNAL);

class ProviderEventsTest : public ::testing::Test, protected test::CCallImplEnvironment {
protected:
    ProviderEventsTest() { direct->before = [this](const std::string&) { hub->ProcessAllCallbacks(); }; }
    ~ProviderEventsTest() override { hub->ProcessAllCallbacks(); }

    // A call with its provider call attached and both listeners registered; the log starts empty.
    void Attach(bool bRemote = false)
    {
        providerCall->Details().m_bRemote = bRemote;
        call = std::make_shared<CCallImpl>(parameters, true);
        call->AddListener(&host);
        call->AddInternalListener(direct);
        call->SetProviderCall(providerCall);
        hub->ProcessAllCallbacks();
        log.Clear();
    }
    // Every event as both lists hear it, in the order the test expects them.
    static Strings Heard(const Strings& events)
    {
        Strings lines;
        for (const std::string& event : events) {
            lines.push_back("H " + event);
            lines.push_back("D " + event);
        }
        return lines;
    }
    Strings Drained()
    {
        hub->ProcessAllCallbacks();
        return log.Lines();
    }
    std::vector<BackgroundTaskId> Ended() const { return power->EndedTasks(); }

    test::CCapturingLogSink logSink;
    CEventLog log;
    CListener host{log, "H "};
    std::shared_ptr<CListener> direct = std::make_shared<CListener>(log, "D ");
    ProviderCall providerCall = std::make_shared<test::CFakeProviderCall>();
    std::shared_ptr<CCallImpl> call;
};

// ---- Every handler ----

struct HandlerCase {
    const char* name;
    std::function<void(CCallImpl&, const ProviderCall&)> event;
    Strings heard;
    etCallState state = eCALL_STATE_ESTABLISHED;
    etCallState previous = eCALL_STATE_INITIATING;
    etCallOperation operation = eCALL_OPERATION_NONE;
    // Expected afterwards; "same" keeps the value from before.
    etCallState newState = eCALL_STATE_ESTABLISHED;
    etCallState newPrevious = eCALL_STATE_INITIATING;
    etCallOperation newOperation = eCALL_OPERATION_NONE;
    etProviderCallState providerState = ePROVIDER_CALL_STATE_ESTABLISHED;
    bool presentationOnly = false;
};

void PrintTo(const HandlerCase& row, std::ostream* os) { *os << row.name; }

class HandlerTest : public ProviderEventsTest, public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(HandlerTest, UpdatesTheCallAndTellsBothListsInOrder)
{
    const HandlerCase& row = GetParam();
    providerCall->state = row.providerState;
    providerCall->Details().m_bPresentationOnlyMode = row.presentationOnly;
    Attach();
    Probe::Set(*call, row.state, row.previous, row.operation);

    row.event(*call, providerCall);

    EXPECT_EQ(Drained(), Heard(row.heard));
    EXPECT_EQ(call->GetState(), row.newState);
    EXPECT_EQ(Probe::Previous(*call), row.newPrevious);
    EXPECT_EQ(Probe::Operation(*call), row.newOperation);
}

constexpr etCallState kEstablished = eCALL_STATE_ESTABLISHED;
constexpr etCallState kInitiating = eCALL_STATE_INITIATING;

using C = CCallImpl;
using P = const ProviderCall&;

const media::CVideoChannel kChannel(1);
int gContext = 0;

INSTANTIATE_TEST_SUITE_P(
    Table, HandlerTest,
    ::testing::Values(
        HandlerCase{"Started", [](C& c, P p) { c.OnProviderCallStarted(p); }, {"OnCallStarted"},
                    eCALL_STATE_IDLE, eCALL_STATE_IDLE, eCALL_OPERATION_NONE, kInitiating, eCALL_STATE_IDLE},
        HandlerCase{"RemoteAlerting", [](C& c, P p) { c.OnProviderCallRemoteAlerting(p, true); },
                    {"OnCallRemoteAlerting true"}, kInitiating, eCALL_STATE_IDLE, eCALL_OPERATION_NONE,
                    eCALL_STATE_REMOTE_ALERTING, kInitiating},
        HandlerCase{"Redirected", [](C& c, P p) { c.OnProviderCallRedirected(p); }, {"OnCallRedirected"}},
        HandlerCase{"Queued", [](C& c, P p) { c.OnProviderCallQueued(p); }, {"OnCallQueued"}},
        HandlerCase{"Ignored", [](C& c, P p) { c.OnProviderCallIgnored(p); }, {"OnCallIgnored"}},
        // The state is the provider call's; the previous state is not recorded.
        HandlerCase{"Established", [](C& c, P p) { c.OnProviderCallEstablished(p); }, {"OnCallEstablished"},
                    eCALL_STATE_REMOTE_ALERTING, kInitiating, eCALL_OPERATION_NONE, eCALL_STATE_HELD, kInitiating,
                    eCALL_OPERATION_NONE, ePROVIDER_CALL_STATE_HELD},
        HandlerCase{"AcceptedEndsAJoin", [](C& c, P p) { c.OnProviderCallAccepted(p); }, {}, kEstablished,
                    kInitiating, eCALL_OPERATION_JOIN, kEstablished, kInitiating, eCALL_OPERATION_NONE},
        HandlerCase{"AcceptedLeavesAHold", [](C& c, P p) { c.OnProviderCallAccepted(p); }, {}, kEstablished,
                    kInitiating, eCALL_OPERATION_HOLD, kEstablished, kInitiating, eCALL_OPERATION_HOLD},
        HandlerCase{"RemoteAddressChanged",
                    [](C& c, P p) { c.OnProviderCallRemoteAddressChanged(p, "sip:bob@example.com;a=b", "Bob", false); },
                    {"OnCallRemoteAddressChanged sip:bob@example.com;a=b|Bob"}},
        HandlerCase{"Held", [](C& c, P p) { c.OnProviderCallHeld(p); }, {"OnCallHeld"}, kEstablished, kInitiating,
                    eCALL_OPERATION_HOLD, eCALL_STATE_HELD, kEstablished},
        HandlerCase{"Unheld", [](C& c, P p) { c.OnProviderCallUnheld(p); }, {"OnCallUnheld"}, eCALL_STATE_HELD,
                    kEstablished, eCALL_OPERATION_UNHOLD, kEstablished, eCALL_STATE_HELD},
        HandlerCase{"HeldRemotely", [](C& c, P p) { c.OnProviderCallHeldRemotely(p); },
                    {"OnCallHeldRemotely", "caps"}},
        HandlerCase{"UnheldRemotely", [](C& c, P p) { c.OnProviderCallUnheldRemotely(p); },
                    {"OnCallUnheldRemotely", "caps"}},
        HandlerCase{"Joined", [](C& c, P p) { c.OnProviderCallJoined(p); }, {"OnCallJoined"}, kEstablished,
                    kInitiating, eCALL_OPERATION_JOIN},
        HandlerCase{"JoinProgressUpdate", [](C& c, P p) { c.OnProviderCallJoinProgressUpdate(p, 2); },
                    {"OnCallJoinProgressUpdate 2"}, kEstablished, kInitiating, eCALL_OPERATION_JOIN, kEstablished,
                    kInitiating, eCALL_OPERATION_JOIN},
        HandlerCase{"JoinFailed", [](C& c, P p) { c.OnProviderCallJoinFailed(p, kFailure); }, {"OnCallJoinFailed 18"},
                    kEstablished, kInitiating, eCALL_OPERATION_JOIN},
        // A failed hold or unhold goes back to the state from before the operation first.
        HandlerCase{"HoldFailed", [](C& c, P p) { c.OnProviderCallHoldFailed(p, kFailure); }, {"OnCallHoldFailed 18"},
                    eCALL_STATE_HOLDING, kEstablished, eCALL_OPERATION_HOLD, kEstablished, eCALL_STATE_HOLDING},
        HandlerCase{"HoldFailedPresentationOnly", [](C& c, P p) { c.OnProviderCallHoldFailed(p, kFailure); },
                    {"OnCallHoldFailed 18"}, eCALL_STATE_HOLDING, kEstablished, eCALL_OPERATION_HOLD,
                    eCALL_STATE_HOLDING, kEstablished, eCALL_OPERATION_NONE, ePROVIDER_CALL_STATE_ESTABLISHED, true},
        HandlerCase{"UnholdFailed", [](C& c, P p) { c.OnProviderCallUnholdFailed(p, kFailure); },
                    {"OnCallUnholdFailed 18"}, eCALL_STATE_UNHOLDING, eCALL_STATE_HELD, eCALL_OPERATION_UNHOLD,
                    eCALL_STATE_HELD, eCALL_STATE_UNHOLDING},
        HandlerCase{"UnholdFailedLeavesAJoin", [](C& c, P p) { c.OnProviderCallUnholdFailed(p, kFailure); },
                    {"OnCallUnholdFailed 18"}, eCALL_STATE_UNHOLDING, eCALL_STATE_HELD, eCALL_OPERATION_JOIN,
                    eCALL_STATE_HELD, eCALL_STATE_UNHOLDING, eCALL_OPERATION_JOIN},
        HandlerCase{"AudioMuteStatusChanged", [](C& c, P p) { c.OnProviderCallAudioMuteStatusChanged(p, true); },
                    {"OnCallAudioMuteStatusChanged true"}},
        HandlerCase{"AudioMuteFailed", [](C& c, P p) { c.OnProviderCallAudioMuteFailed(p, true, kFailure); },
                    {"OnCallAudioMuteFailed true 18"}},
        HandlerCase{"SpeakerSilenceStatusChanged",
                    [](C& c, P p) { c.OnProviderCallSpeakerSilenceStatusChanged(p, true); },
                    {"OnCallSpeakerSilenceStatusChanged true"}},
        HandlerCase{"SpeakerSilenceFailed",
                    [](C& c, P p) { c.OnProviderCallSpeakerSilenceFailed(p, false, kFailure); },
                    {"OnCallSpeakerSilenceFailed false 18"}},
        HandlerCase{"ReceiveVideoResolutionPreferencesSet",
                    [](C& c, P p) { c.OnProviderCallReceiveVideoResolutionPreferencesSet(p, {1, 2}); },
                    {"OnCallReceiveVideoResolutionPreferencesSet 2"}},
        HandlerCase{"SetReceiveVideoResolutionPreferencesFailed",
                    [](C& c, P p) { c.OnProviderCallSetReceiveVideoResolutionPreferencesFailed(p, {1}, kFailure); },
                    {"OnCallSetReceiveVideoResolutionPreferencesFailed 1 18"}},
        HandlerCase{"VideoResolutionPreferenceSet",
                    [](C& c, P p) { c.OnProviderCallVideoResolutionPreferenceSet(p, 3); },
                    {"OnCallVideoResolutionPreferenceSet 3"}},
        HandlerCase{"SetVideoResolutionPreferenceFailed",
                    [](C& c, P p) { c.OnProviderCallSetVideoResolutionPreferenceFailed(p, 3, kFailure); },
                    {"OnCallSetVideoResolutionPreferenceFailed 3 18"}},
        HandlerCase{"VideoModeSetEndsTheVideoOperation",
                    [](C& c, P p) { c.OnProviderCallVideoModeSet(p, eVIDEO_MODE_SEND_RECEIVE); },
                    {"OnCallVideoModeSet " + std::to_string(eVIDEO_MODE_SEND_RECEIVE), "caps"}, kEstablished,
                    kInitiating, eCALL_OPERATION_VIDEO_MODE},
        HandlerCase{"VideoModeSetWithoutTheVideoOperation",
                    [](C& c, P p) { c.OnProviderCallVideoModeSet(p, eVIDEO_MODE_SEND_RECEIVE); },
                    {"OnCallVideoModeSet " + std::to_string(eVIDEO_MODE_SEND_RECEIVE)}, kEstablished, kInitiating,
                    eCALL_OPERATION_HOLD, kEstablished, kInitiating, eCALL_OPERATION_HOLD},
        HandlerCase{"SetVideoModeFailed",
                    [](C& c, P p) { c.OnProviderCallSetVideoModeFailed(p, eVIDEO_MODE_NONE, kFailure); },
                    {"OnCallSetVideoModeFailed 0 18", "caps"}, kEstablished, kInitiating,
                    eCALL_OPERATION_VIDEO_MODE},
        HandlerCase{"VideoChannelsUpdated",
                    [](C& c, P p) { c.OnProviderCallVideoChannelsUpdated(p, {kChannel, kChannel}); },
                    {"OnCallVideoChannelsUpdated 2"}},
        HandlerCase{"IncomingVideoAddRequestReceived",
                    [](C& c, P p) { c.OnProviderCallIncomingVideoAddRequestReceived(p); },
                    {"OnCallIncomingVideoAddRequestReceived"}},
        HandlerCase{"Ended", [](C& c, P p) { c.OnProviderCallEnded(p, eEND_CALL_REASON_REMOTE, nullptr); },
                    {"OnCallEnded " + std::to_string(eEND_CALL_REASON_REMOTE)}, kEstablished, kInitiating,
                    eCALL_OPERATION_HOLD, eCALL_STATE_ENDED, kInitiating, eCALL_OPERATION_HOLD},
        HandlerCase{"IncomingVideoAddRequestAccepted",
                    [](C& c, P p) { c.OnProviderCallIncomingVideoAddRequestAccepted(p, kChannel); },
                    {"OnCallIncomingVideoAddRequestAccepted"}},
        HandlerCase{"IncomingVideoAddRequestDenied",
                    [](C& c, P p) { c.OnProviderCallIncomingVideoAddRequestDenied(p); },
                    {"OnCallIncomingVideoAddRequestDenied"}},
        HandlerCase{"IncomingVideoAddRequestTimedout",
                    [](C& c, P p) { c.OnProviderCallIncomingVideoAddRequestTimedout(p); },
                    {"OnCallIncomingVideoAddRequestTimedout"}},
        HandlerCase{"AcceptVideoFailed",
                    [](C& c, P p) { c.OnProviderCallAcceptVideoFailed(p, eVIDEO_MODE_SEND_RECEIVE, kFailure); },
                    {"OnCallAcceptVideoFailed " + std::to_string(eVIDEO_MODE_SEND_RECEIVE) + " 18"}},
        HandlerCase{"DenyVideoFailed", [](C& c, P p) { c.OnProviderCallDenyVideoFailed(p, kFailure); },
                    {"OnCallDenyVideoFailed 18"}},
        HandlerCase{"RemoteControlAnswer", [](C& c, P p) { c.OnProviderCallRemoteControlAnswer(p); },
                    {"OnCallRemoteControlAnswer"}},
        // The state is left to the provider call's own state report.
        HandlerCase{"Failed", [](C& c, P p) { c.OnProviderCallFailed(p, kFailure); }, {"OnCallFailed 18"}},
        HandlerCase{"Denied", [](C& c, P p) { c.OnProviderCallDenied(p); }, {"OnCallDenied"}},
        HandlerCase{"DenialFailed", [](C& c, P p) { c.OnProviderCallDenialFailed(p, kFailure); },
                    {"OnCallDenialFailed 18"}},
        HandlerCase{"TransferProgressUpdate", [](C& c, P p) { c.OnProviderCallTransferProgressUpdate(p, 3); },
                    {"OnCallTransferProgressUpdate 3"}, kEstablished, kInitiating, eCALL_OPERATION_TRANSFER,
                    kEstablished, kInitiating, eCALL_OPERATION_TRANSFER},
        HandlerCase{"TransferSuccessful", [](C& c, P p) { c.OnProviderCallTransferSuccessful(p); },
                    {"OnCallTransferSuccessful"}, kEstablished, kInitiating, eCALL_OPERATION_TRANSFER},
        HandlerCase{"TransferFailedLeavesAHold", [](C& c, P p) { c.OnProviderCallTransferFailed(p, kFailure); },
                    {"OnCallTransferFailed 18"}, kEstablished, kInitiating, eCALL_OPERATION_HOLD, kEstablished,
                    kInitiating, eCALL_OPERATION_HOLD},
        HandlerCase{"TransferFailed", [](C& c, P p) { c.OnProviderCallTransferFailed(p, kFailure); },
                    {"OnCallTransferFailed 18"}, kEstablished, kInitiating, eCALL_OPERATION_TRANSFER},
        HandlerCase{"AudioDetailsAvailable",
                    [](C& c, P p) {
                        media::CAudioDetails details;
                        details.m_sCodecName = "opus";
                        c.OnProviderCallAudioDetailsAvailable(p, details, &gContext);
                    },
                    {"OnCallAudioDetailsAvailable opus"}},
        HandlerCase{"VideoDetailsAvailable",
                    [](C& c, P p) { c.OnProviderCallVideoDetailsAvailable(p, std::vector<media::CVideoDetails>(2), nullptr); },
                    {"OnCallVideoDetailsAvailable 2"}},
        // Nobody is told: the events that go with a new state tell it.
        HandlerCase{"StateChanged",
                    [](C& c, P p) { c.OnProviderCallStateChanged(p, ePROVIDER_CALL_STATE_TRANSFERRING); }, {},
                    kEstablished, kInitiating, eCALL_OPERATION_NONE, eCALL_STATE_TRANSFERRING, kEstablished},
        HandlerCase{"ConferenceStatusChanged",
                    [](C& c, P p) { c.OnProviderCallConferenceStatusChanged(p, true, true); },
                    {"OnCallConferenceStatusChanged true"}},
        HandlerCase{"ServiceAvailable", [](C& c, P p) { c.OnProviderCallServiceAvailable(p); },
                    {"OnCallServiceAvailable", "caps"}},
        HandlerCase{"ServiceUnavailable", [](C& c, P p) { c.OnProviderCallServiceUnavailable(p); },
                    {"OnCallServiceUnavailable", "caps"}},
        HandlerCase{"CapabilitiesChanged", [](C& c, P p) { c.OnProviderCallCapabilitiesChanged(p); }, {"caps"}},
        HandlerCase{"DigitCollectionPlayDialTone", [](C& c, P p) { c.OnProviderCallDigitCollectionPlayDialTone(p); },
                    {"OnCallDigitCollectionPlayDialTone"}},
        HandlerCase{"DigitCollectionCompleted", [](C& c, P p) { c.OnProviderCallDigitCollectionCompleted(p); },
                    {"OnCallDigitCollectionCompleted"}},
        HandlerCase{"ExtraPropertiesChanged",
                    [](C& c, P p) { c.OnProviderCallExtraPropertiesChanged(p, {{"a", "1"}, {"b", "2"}}); },
                    {"OnCallExtraPropertiesChanged 2"}},
        HandlerCase{"InternalOperationStarted", [](C& c, P p) { c.OnProviderCallInternalOperationStarted(p); },
                    {"caps"}},
        HandlerCase{"InternalOperationCompleted", [](C& c, P p) { c.OnProviderCallInternalOperationCompleted(p); },
                    {"caps"}},
        HandlerCase{"AudioDirectionChanged",
                    [](C& c, P p) { c.OnProviderCallAudioDirectionChanged(p, media::eMEDIA_DIRECTION_RECVONLY); },
                    {"OnCallAudioDirectionChanged 2"}},
        HandlerCase{"RecordingStateChanged",
                    [](C& c, P p) { c.OnProviderCallRecordingStateChanged(p, eCALL_RECORDING_PAUSED); },
                    {"OnCallRecordingStateChanged 2"}},
        HandlerCase{"CellularCallStatusChange", [](C& c, P) { c.OnCellularCallStatusChange(true); }, {"caps"}},
        HandlerCase{"ApplicationVisibilityChanged", [](C& c, P) { c.OnApplicationVisibilityChanged(false); }, {}},
        // Failed at once, without recording the state it leaves.
        HandlerCase{"ReportCallFailure", [](C& c, P) { c.ReportCallFailure(kFailure); }, {"OnCallFailed 18"},
                    kEstablished, kInitiating, eCALL_OPERATION_NONE, eCALL_STATE_FAILED, kInitiating}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

// ---- Fields the handlers keep ----

TEST_F(ProviderEventsTest, HandlersKeepTheReportedValuesInTheCallsDetails)
{
    providerCall->Details().m_nLineAppearanceId = 7;
    providerCall->Details().m_sLineAppearanceOwnerAddress = "owner@example.com";
    Attach();
    call->OnProviderCallStarted(providerCall);
    call->OnProviderCallRemoteAlerting(providerCall, true);
    call->OnProviderCallAudioMuteStatusChanged(providerCall, true);
    call->OnProviderCallSpeakerSilenceStatusChanged(providerCall, true);
    call->OnProviderCallExtraPropertiesChanged(providerCall, {{"k", "v"}});
    call->OnProviderCallRecordingStateChanged(providerCall, eCALL_RECORDING_PAUSED);
    call->OnProviderCallServiceUnavailable(providerCall);
    call->OnProviderCallVideoModeSet(providerCall, eVIDEO_MODE_SEND_RECEIVE);
    call->OnProviderCallRemoteAddressChanged(providerCall, "sip:bob@example.com;user=phone", "Bob", false);
    CCallDetails details = call->GetDetails();
    EXPECT_EQ(details.m_nLineAppearanceId, 7);
    EXPECT_EQ(details.m_sLineAppearanceOwnerAddress, "owner@example.com");
    // The provider call has no start date: the call's is the current time.
    EXPECT_TRUE(details.m_startTime.IsValid());
    EXPECT_TRUE(details.m_bEarlyMedia);
    EXPECT_TRUE(call->IsAudioMuted());
    EXPECT_TRUE(call->IsSpeakerSilenced());
    EXPECT_EQ(call->GetExtraProperties(), (std::map<std::string, std::string>{{"k", "v"}}));
    EXPECT_EQ(details.m_eRecordingState, eCALL_RECORDING_PAUSED);
    EXPECT_FALSE(call->IsServiceAvailable());
    EXPECT_EQ(call->GetVideoMode(), eVIDEO_MODE_SEND_RECEIVE);
    EXPECT_EQ(details.m_sRemoteUserAndHost, "bob@example.com");
    EXPECT_EQ(providerCall->GetDetails().m_sRemoteUserAndHost, "bob@example.com");

    // An empty address empties the call's, keeps the derived one and leaves the provider call alone.
    call->OnProviderCallRemoteAddressChanged(providerCall, "", "", false);
    details = call->GetDetails();
    EXPECT_EQ(details.m_sRemoteAddress, "");
    EXPECT_EQ(details.m_sRemoteUserAndHost, "bob@example.com");
    EXPECT_EQ(Drained().back(), "D OnCallRemoteAddressChanged |");

    // The details refreshed from the provider call keep what only the call's events tell.
    call->OnProviderCallCapabilitiesChanged(providerCall);
    EXPECT_EQ(call->GetDetails().m_eRecordingState, eCALL_RECORDING_PAUSED);
    EXPECT_EQ(call->GetState(), eCALL_STATE_REMOTE_ALERTING);
}

TEST_F(ProviderEventsTest, AnsweredOnceWithTheFirstEstablishedDateAndNeverForARemoteCall)
{
    providerCall->state = ePROVIDER_CALL_STATE_ESTABLISHED;
    Attach();
    call->OnProviderCallIgnored(providerCall);
    EXPECT_TRUE(call->IsIgnored());
    call->OnProviderCallEstablished(providerCall);
    EXPECT_FALSE(call->IsIgnored());
    EXPECT_TRUE(call->IsAnswered());
    // A second establishment keeps the first date.
    const CDateTime first = call->GetEstablishedDate();
    ASSERT_TRUE(first.IsValid());
    call->OnProviderCallEstablished(providerCall);
    EXPECT_EQ(call->GetEstablishedDate().GetTime(), first.GetTime());

    auto remote = std::make_shared<test::CFakeProviderCall>();
    remote->Details().m_bRemote = true;
    remote->state = ePROVIDER_CALL_STATE_ESTABLISHED;
    providerCall = remote;
    Attach(true);
    call->OnProviderCallIgnored(providerCall);
    EXPECT_TRUE(call->GetDetails().m_bIgnoredWhileRemote);
    call->OnProviderCallEstablished(providerCall);
    EXPECT_FALSE(call->IsAnswered());
    EXPECT_FALSE(call->GetEstablishedDate().IsValid());

    // Joined: no longer remote, answered, and a power requirement since it held none.
    call->OnProviderCallJoined(providerCall);
    EXPECT_FALSE(call->IsRemote());
    EXPECT_TRUE(call->IsAnswered());
    EXPECT_EQ(power->Requirements(), (Strings{"CCallImpl::SetProviderCall", "CCallImpl::OnProviderCallJoined"}));
    call->OnProviderCallJoined(providerCall);
    EXPECT_EQ(power->Requirements().size(), 2U);
}

struct HeldDateCase {
    const char* name;
    etCallState previous;
    bool remote;
    bool dated;
};

void PrintTo(const HeldDateCase& row, std::ostream* os) { *os << row.name; }

class HeldDateTest : public ProviderEventsTest, public ::testing::WithParamInterface<HeldDateCase> {};

// The check reads the previous state before the event records its own.
TEST_P(HeldDateTest, HeldDatesOnlyAHoldNotComingFromHeld)
{
    const HeldDateCase& row = GetParam();
    providerCall->Details().m_bRemote = row.remote;
    Attach(row.remote);
    Probe::Set(*call, eCALL_STATE_HELD, row.previous, eCALL_OPERATION_NONE);
    call->OnProviderCallHeld(providerCall);
    EXPECT_EQ(call->GetHeldDate().IsValid(), row.dated);
    EXPECT_EQ(Probe::Previous(*call), eCALL_STATE_HELD);
}

INSTANTIATE_TEST_SUITE_P(Table, HeldDateTest,
                         ::testing::Values(HeldDateCase{"FromEstablished", eCALL_STATE_ESTABLISHED, false, true},
                                           HeldDateCase{"FromHeld", eCALL_STATE_HELD, false, false},
                                           HeldDateCase{"RemoteCall", eCALL_STATE_ESTABLISHED, true, false}),
                         [](const ::testing::TestParamInfo<HeldDateCase>& info) { return std::string(info.param.name); });

// The base provider call reports some events without a reference to itself.
TEST_F(ProviderEventsTest, AReportThatNamesNoProviderCallReadsTheAttachedOne)
{
    providerCall->state = ePROVIDER_CALL_STATE_ESTABLISHED;
    providerCall->Details().m_nLineAppearanceId = 3;
    Attach();
    call->OnProviderCallStarted(nullptr);
    EXPECT_EQ(call->GetLineAppearanceId(), 3);
    call->OnProviderCallEstablished(nullptr);
    call->OnProviderCallHoldFailed(nullptr, kFailure);
    call->OnProviderCallServiceUnavailable(nullptr);
    call->OnProviderCallCapabilitiesChanged(nullptr);
    call->OnProviderCallVideoChannelsUpdated(nullptr, {});
    call->OnProviderCallEnded(nullptr, eEND_CALL_REASON_LOCAL, nullptr);
    EXPECT_EQ(Drained(), Heard({"OnCallStarted", "OnCallEstablished", "OnCallHoldFailed 18", "OnCallServiceUnavailable",
                                "caps", "caps", "OnCallVideoChannelsUpdated 0", "OnCallEnded 0"}));
    EXPECT_EQ(call->GetState(), eCALL_STATE_ENDED);
}

// ---- Background task, power requirement and registrations ----

TEST_F(ProviderEventsTest, ALocalAndARemoteHoldShareOneBackgroundTaskUntilNeitherRemains)
{
    Attach();
    call->OnProviderCallHeld(providerCall);
    const BackgroundTaskId task = Probe::Task(*call);
    ASSERT_NE(task, kInvalidBackgroundTaskId);
    call->OnProviderCallHeldRemotely(providerCall);
    EXPECT_EQ(Probe::Task(*call), task);
    EXPECT_EQ(power->Tasks(), (Strings{"CCallImpl::OnProviderCallHeld()"}));

    // Unheld locally while still held remotely: the task stays.
    call->OnProviderCallUnheld(providerCall);
    EXPECT_TRUE(Ended().empty());
    // Unheld remotely while the provider call is held again: it still stays.
    providerCall->state = ePROVIDER_CALL_STATE_HELD;
    call->OnProviderCallUnheldRemotely(providerCall);
    EXPECT_TRUE(Ended().empty());
    // Held remotely again, then unheld remotely with the provider call no longer held: neither hold remains.
    call->OnProviderCallHeldRemotely(providerCall);
    providerCall->state = ePROVIDER_CALL_STATE_ESTABLISHED;
    call->OnProviderCallUnheldRemotely(providerCall);
    EXPECT_EQ(Ended(), (std::vector<BackgroundTaskId>{task}));
    EXPECT_EQ(Probe::Task(*call), kInvalidBackgroundTaskId);

    // A task still held when the call ends ends with it, and so does the power requirement.
    call->OnProviderCallHeldRemotely(providerCall);
    const BackgroundTaskId second = Probe::Task(*call);
    EXPECT_EQ(power->Tasks().back(), "CCallImpl::OnProviderCallHeldRemotely()");
    const PowerRequirementId requirement = Probe::Requirement(*call);
    ASSERT_NE(requirement, kInvalidPowerRequirementId);
    call->OnProviderCallEnded(providerCall, eEND_CALL_REASON_LOCAL, nullptr);
    EXPECT_EQ(Ended(), (std::vector<BackgroundTaskId>{task, second}));
    EXPECT_EQ(power->RemovedRequirements(), (std::vector<PowerRequirementId>{requirement}));
}

TEST_F(ProviderEventsTest, ARemoteCallNeverBeginsABackgroundTask)
{
    Attach(true);
    call->OnProviderCallHeld(providerCall);
    call->OnProviderCallHeldRemotely(providerCall);
    EXPECT_TRUE(power->Tasks().empty());
}

TEST_F(ProviderEventsTest, TheEndKeepsTheProvidersBackgroundTaskUntilTheHostHasHeardIt)
{
    Attach();
    std::shared_ptr<CBackgroundTaskAutoLock> taskLock = power->CreateBackgroundTaskLock("provider call end");
    ASSERT_TRUE(taskLock);
    const BackgroundTaskId task = taskLock->GetTaskId();
    bool bHeldWhileHostHeard = false;
    host.before = [&](const std::string& event) {
        if (event.starts_with("OnCallEnded")) {
            const std::vector<BackgroundTaskId> ended = Ended();
            bHeldWhileHostHeard = std::find(ended.begin(), ended.end(), task) == ended.end();
        }
    };
    direct->before = nullptr;
    call->OnProviderCallEnded(providerCall, eEND_CALL_REASON_REMOTE, taskLock);
    taskLock.reset();
    EXPECT_TRUE(Ended().empty());
    hub->ProcessAllCallbacks();
    EXPECT_TRUE(bHeldWhileHostHeard);
    EXPECT_EQ(Ended(), (std::vector<BackgroundTaskId>{task}));
    EXPECT_EQ(call->GetState(), eCALL_STATE_ENDED);
    EXPECT_TRUE(call->GetDetails().m_endTime.IsValid());
}

TEST_F(ProviderEventsTest, AnEndedCallHearsNeitherItsProviderCallNorCellularCalls)
{
    Attach();
    call->OnProviderCallEstablished(providerCall);
    cellular->ReportStatus(true);
    EXPECT_EQ(Drained(), Heard({"OnCallEstablished", "caps"}));
    log.Clear();

    // The end of another provider call ends this call but keeps it listening to its own.
    auto other = std::make_shared<test::CFakeProviderCall>();
    call->OnProviderCallEnded(other, eEND_CALL_REASON_REMOTE, nullptr);
    cellular->ReportStatus(false);
    providerCall->NotifyCallStarted(providerCall);
    EXPECT_EQ(Drained(), Heard({"OnCallEnded 1", "OnCallStarted"}));
    log.Clear();

    call->OnProviderCallEnded(providerCall, eEND_CALL_REASON_REMOTE, nullptr);
    providerCall->NotifyCallStarted(providerCall);
    EXPECT_EQ(Drained(), Heard({"OnCallEnded 1"}));
}

TEST_F(ProviderEventsTest, AFailedCallNoLongerHearsCellularCalls)
{
    Attach();
    call->OnProviderCallHeld(providerCall);
    call->OnProviderCallFailed(providerCall, kFailure);
    cellular->ReportStatus(true);
    EXPECT_EQ(Drained(), Heard({"OnCallHeld", "OnCallFailed 18"}));
    EXPECT_EQ(call->GetState(), eCALL_STATE_HELD);
}

TEST_F(ProviderEventsTest, AnEndWithoutARemoteNumberShowsTheSecondaryNumber)
{
    providerCall->Details().m_sSecondaryRemoteNumber = "+4930555";
    Attach();
    call->OnProviderCallEnded(providerCall, eEND_CALL_REASON_REMOTE, nullptr);
    EXPECT_EQ(call->GetRemoteAddress(), "+4930555");
}

// ---- Conference, state, internal operation ----

TEST_F(ProviderEventsTest, TheConferenceFlagIsStoredAfterBothListsWereTold)
{
    Attach();
    bool bDirectSaw = true;
    bool bHostSaw = false;
    direct->before = [&](const std::string&) { bDirectSaw = call->IsConference(); };
    host.before = [&](const std::string&) { bHostSaw = call->IsConference(); };
    call->OnProviderCallConferenceStatusChanged(providerCall, true, false);
    hub->ProcessAllCallbacks();
    EXPECT_FALSE(bDirectSaw);
    EXPECT_TRUE(bHostSaw);
    EXPECT_TRUE(call->GetDetails().m_bConference);
}

TEST_F(ProviderEventsTest, OnlyAnAlertingCallThatEndsOrFailsIsMissed)
{
    Attach();
    Probe::Set(*call, eCALL_STATE_REMOTE_ALERTING, eCALL_STATE_IDLE, eCALL_OPERATION_NONE);
    call->OnProviderCallStateChanged(providerCall, ePROVIDER_CALL_STATE_ENDED);
    EXPECT_FALSE(call->IsMissed());
    Probe::Set(*call, eCALL_STATE_ALERTING, eCALL_STATE_IDLE, eCALL_OPERATION_NONE);
    call->OnProviderCallStateChanged(providerCall, ePROVIDER_CALL_STATE_FAILED);
    EXPECT_TRUE(call->IsMissed());
    EXPECT_EQ(call->GetState(), eCALL_STATE_FAILED);
    EXPECT_EQ(Probe::Previous(*call), eCALL_STATE_ALERTING);
    // States without a name of their own are written "UNKNOWN".
    call->OnProviderCallStateChanged(providerCall, ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING);
    EXPECT_EQ(logSink.Matching("Current state = FAILED, New state = UNKNOWN").size(), 1U);
}

TEST_F(ProviderEventsTest, AStateChangeNotesVideoChannelsOfTheProviderCall)
{
    Attach();
    call->OnProviderCallStateChanged(providerCall, ePROVIDER_CALL_STATE_ESTABLISHED);
    EXPECT_FALSE(Probe::HadVideoChannels(*call));
    providerCall->SetVideoChannels({kChannel});
    call->OnProviderCallStateChanged(providerCall, ePROVIDER_CALL_STATE_ESTABLISHED);
    EXPECT_TRUE(Probe::HadVideoChannels(*call));
}

TEST_F(ProviderEventsTest, AnInternalOperationDeniesHoldAndUnholdUntilItCompletes)
{
    Attach();
    call->OnProviderCallInternalOperationStarted(providerCall);
    EXPECT_EQ(call->GetHoldCapability(), CCapability(false, eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS));
    EXPECT_EQ(call->GetUnholdCapability(), CCapability(false, eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS));
    EXPECT_EQ(call->GetUpdateVideoModeCapability(), CCapability(false, eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS));
    call->OnProviderCallInternalOperationCompleted(providerCall);
    // Back to the answer of the call's state: an idle call cannot be held.
    EXPECT_EQ(call->GetHoldCapability(), CCapability(false, eDENIAL_REASON_INVALID_STATE));
}

// Host threads read the call, register listeners and run the host's queue while the core
// thread reports events; the host listener hears the end last.
TEST_F(ProviderEventsTest, StressHostThreadsUseTheCallWhileItsProviderCallReports)
{
    Attach();
    direct->before = nullptr;
    std::atomic<bool> bDone{false};
    std::vector<std::thread> hosts;
    for (int n = 0; n < 2; ++n) {
        // One thread runs the host's queue, as the host's delegate queue does.
        const bool bDrains = n == 0;
        hosts.emplace_back([&, bDrains] {
            CListener extra(log, "X ");
            while (!bDone) {
                call->AddListener(&extra);
                (void)call->GetState();
                (void)call->IsConference();
                (void)call->GetDetails();
                (void)call->GetHoldCapability();
                if (bDrains) {
                    hub->ProcessAllCallbacks();
                }
                call->RemoveListener(&extra);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        call->OnProviderCallHeld(providerCall);
        call->OnProviderCallHeldRemotely(providerCall);
        call->OnProviderCallUnheld(providerCall);
        call->OnProviderCallUnheldRemotely(providerCall);
        call->OnProviderCallConferenceStatusChanged(providerCall, i % 2 == 0, false);
        call->OnProviderCallInternalOperationStarted(providerCall);
        call->OnProviderCallCapabilitiesChanged(providerCall);
        call->OnProviderCallInternalOperationCompleted(providerCall);
    }
    call->OnProviderCallEnded(providerCall, eEND_CALL_REASON_LOCAL, nullptr);
    bDone = true;
    for (std::thread& host : hosts) {
        host.join();
    }
    hub->ProcessAllCallbacks();
    Strings heardByHost;
    for (const std::string& line : log.Lines()) {
        if (line.starts_with("H ")) {
            heardByHost.push_back(line);
        }
    }
    ASSERT_FALSE(heardByHost.empty());
    EXPECT_EQ(heardByHost.back(), "H OnCallEnded 0");
    EXPECT_EQ(power->Tasks().size(), Ended().size());
}

// ---- Service unavailable, in every state ----

class ServiceUnavailableTest : public ProviderEventsTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServiceUnavailableTest, EndsTheCallUnlessItsMediaIsPreserved)
{
    const auto eState = static_cast<etCallState>(GetParam());
    const bool bKept = eState == eCALL_STATE_ESTABLISHED || eState == eCALL_STATE_HOLDING ||
                       eState == eCALL_STATE_HELD || eState == eCALL_STATE_UNHOLDING ||
                       eState == eCALL_STATE_FAR_END_RENEGOTIATING;
    test::RunSteps(*loop, {
                              [&] {
                                  Attach();
                                  Probe::Set(*call, eState, eCALL_STATE_IDLE, eCALL_OPERATION_NONE);
                                  call->OnProviderCallServiceUnavailable(providerCall);
                                  EXPECT_EQ(Drained(), Heard({"OnCallServiceUnavailable", "caps"}));
                              },
                              [] {},
                          });
    const Strings operations = providerCall->Operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "End"), bKept ? 0 : 1);
    EXPECT_EQ(logSink.Matching(bKept ? "Call would be media preserved in State = " : "Ending the call in State = ")
                  .size(),
              1U);
    EXPECT_EQ(call->GetState(), eState);
}

INSTANTIATE_TEST_SUITE_P(EveryState, ServiceUnavailableTest, ::testing::Range(0, 17));

// ---- Incoming video by the user's preference ----

struct VideoPreferenceCase {
    const char* name;
    std::int32_t preference;
    etNetworkConnectivityType network;
    bool denied;
};

void PrintTo(const VideoPreferenceCase& row, std::ostream* os) { *os << row.name; }

class VideoPreferenceTest : public ProviderEventsTest, public ::testing::WithParamInterface<VideoPreferenceCase> {};

TEST_P(VideoPreferenceTest, AForbiddenRequestIsDeniedAndNobodyHearsOfIt)
{
    const VideoPreferenceCase& row = GetParam();
    settings->m_nVideoPreference = row.preference;
    network->type = row.network;
    test::RunSteps(*loop, {
                              [&] {
                                  Attach();
                                  call->OnProviderCallIncomingVideoAddRequestReceived(providerCall);
                              },
                              [] {},
                          });
    const Strings operations = providerCall->Operations();
    EXPECT_EQ(std::count(operations.begin(), operations.end(), "DenyVideo"), row.denied ? 1 : 0);
    EXPECT_EQ(Drained(), row.denied ? Strings{} : Heard({"OnCallIncomingVideoAddRequestReceived"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, VideoPreferenceTest,
    ::testing::Values(VideoPreferenceCase{"NoMedia", 0, eCONNECTIVITY_WIFI, true},
                      VideoPreferenceCase{"WiFiOnlyOnCellular", 2, eCONNECTIVITY_CELLULAR, true},
                      VideoPreferenceCase{"WiFiOnlyWithoutNetwork", 2, eCONNECTIVITY_NONE, true},
                      VideoPreferenceCase{"WiFiOnlyOnWiFi", 2, eCONNECTIVITY_WIFI, false},
                      VideoPreferenceCase{"AnyOnCellular", 1, eCONNECTIVITY_CELLULAR, false},
                      VideoPreferenceCase{"AnyWithoutNetwork", 3, eCONNECTIVITY_NONE, false}),
    [](const ::testing::TestParamInfo<VideoPreferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
