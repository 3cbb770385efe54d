// The call's video operations: the video-mode capability's steps in order, the
// allowed direction, the multi-stream capability, the three video requests
// (refused to both listener lists, or handed to the provider call) and the video
// getters, which read the channels the core thread last gave the call.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "support/CallImplEnvironment.h"
#include "support/CallImplStateProbe.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;

// A provider call that records the video requests it is handed.
class CVideoProviderCall : public test::CFakeProviderCall {
public:
    // The number is the enumerator's value. The table rows below rely on 1 for
    // eVIDEO_MODE_SEND_RECEIVE and 2 for eVIDEO_MODE_RECEIVE_ONLY.
    void SetVideoMode(etVideoMode eMode) override { Record("SetVideoMode " + std::to_string(eMode)); }
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override
    {
        // Just the size of the list is recorded, so a row expecting "2" proves that two
        // preferences arrived, not which ones or in what order.
        Record("SetReceiveVideoResolutionPreferences " + std::to_string(preferences.size()));
    }
    void SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference) override
    {
        // Records the enumerator's value: a request for 720p appears as
        // "SetVideoResolutionPreference 2".
        Record("SetVideoResolutionPreference " + std::to_string(preference.m_eResolution));
    }
    void AcceptVideo(etVideoMode eMode) override { Record("AcceptVideo " + std::to_string(eMode)); }

    // Returns a copy made under the lock, so the caller can compare it while another thread goes
    // on recording.
    Strings Requests() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Requests;
    }

private:
    void Record(std::string request)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Requests.push_back(std::move(request));
    }

    mutable std::mutex m_Mutex;
    Strings m_Requests;
};

// The video events heard, as "<event> <code>", and "capabilities".
class CVideoEventRecorder : public IEmptyCallListener {
public:
    // Writes the mode first and the error second: "OnCallSetVideoModeFailed 1 22" is a
    // send-receive request that failed with error 22.
    void OnCallSetVideoModeFailed(const CallPtr&, etVideoMode eMode, CallFailure failure) override
    {
        Add("OnCallSetVideoModeFailed " + std::to_string(eMode) + " " + std::to_string(failure.m_eError));
    }
    void OnCallSetReceiveVideoResolutionPreferencesFailed(const CallPtr&, const VideoResolutionPreferences&,
                                                          CallFailure failure) override
    {
        Add("OnCallSetReceiveVideoResolutionPreferencesFailed " + std::to_string(failure.m_eError));
    }
    void OnCallSetVideoResolutionPreferenceFailed(const CallPtr&, const media::CVideoResolutionPreference&,
                                                  CallFailure failure) override
    {
        Add("OnCallSetVideoResolutionPreferenceFailed " + std::to_string(failure.m_eError));
    }
    void OnCallVideoModeSet(const CallPtr&, etVideoMode eMode) override
    {
        Add("OnCallVideoModeSet " + std::to_string(eMode));
    }
    // Kept as a bare word so that a test can erase it with one exact match when it cares just
    // about the outcome of a request.
    void OnCallCapabilitiesChanged(const CallPtr&) override { Add("capabilities"); }

    Strings Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

private:
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(std::move(event));
    }

    mutable std::mutex m_Mutex;
    Strings m_Events;
};

class CallImplVideoTest : public ::testing::Test, protected test::CCallImplEnvironment {
protected:
    CallImplVideoTest() { settings->m_nVideoPreference = 1; }
    // Delivers what is still queued while host exists. This body runs before the members are
    // destroyed, and the call was given host as a plain pointer.
    ~CallImplVideoTest() override { hub->ProcessAllCallbacks(); }

    // Builds a call with one listener in each list and then puts it straight into the wanted state
    // through the probe. The listeners are added first, and no request or provider report is
    // needed to reach the state.
    std::shared_ptr<CCallImpl> MakeCall(const CallState& state)
    {
        auto call = std::make_shared<CCallImpl>(parameters, true);
        call->AddListener(&host);
        call->AddInternalListener(direct);
        CCallImplStateProbe::Set(*call, state, providerCall);
        return call;
    }

    std::shared_ptr<CVideoProviderCall> providerCall = std::make_shared<CVideoProviderCall>();
    CVideoEventRecorder host;
    std::shared_ptr<CVideoEventRecorder> direct = std::make_shared<CVideoEventRecorder>();
};

// The settings and network around a row.
struct VideoSettings {
    // The rows use three values: 0 refuses video, 1 lets it pass on either network the rows need,
    // and 2 lets it pass on WiFi but not on cellular.
    std::int32_t preference = 1;
    // Decides the shared-control rows: without it shared control is refused with 4, with it the
    // capability is allowed.
    bool videoAllowed = false;
    etNetworkConnectivityType network = eCONNECTIVITY_WIFI;
};

// A row names just the members that differ from the defaults. Designated initializers must follow
// the declaration order, so .preference has to come before .network, or the row does not compile.
struct CapabilityRow {
    const char* name;
    CallState call;
    VideoSettings settings;
    CCapability expected;
};

// GoogleTest finds this overload by the argument's type and PrintToStringParamName builds the test
// name from it. Names must therefore be unique within the table and hold just letters, digits and
// underscores.
void PrintTo(const CapabilityRow& row, std::ostream* os) { *os << row.name; }

class VideoModeCapabilityTest : public CallImplVideoTest, public ::testing::WithParamInterface<CapabilityRow> {};

// Each row names the step that decides and sets what a later step would answer
// differently, so that the order of the steps is checked too.
TEST_P(VideoModeCapabilityTest, FirstStepThatAppliesDecides)
{
    const CapabilityRow& row = GetParam();
    // Overrides the preference set in the fixture's constructor. Settings and network are in place
    // before the call exists, so nothing the call asks can see the defaults.
    settings->m_nVideoPreference = row.settings.preference;
    settings->m_bVideoAllowed = row.settings.videoAllowed;
    network->type = row.settings.network;
    const auto call = MakeCall(row.call);
    EXPECT_EQ(call->GetUpdateVideoModeCapability(), row.expected);
    // The direction follows from the capability alone: 0 when allowed and 3 when refused, whatever
    // the reason. A row refused with 14 expects 3 here too, so this 3 is not the denial reason 3.
    EXPECT_EQ(call->GetAllowedVideoDirection(), row.expected.IsAllowed() ? 0 : 3);
}

// An allowed capability carries the reason 0, and the comparison with a row's expected value needs
// both parts to match.
const CCapability kAllowed(true, 0);
constexpr etCallOperation kVideo = eCALL_OPERATION_VIDEO_MODE;
constexpr etCallOperation kHold = eCALL_OPERATION_HOLD;
constexpr auto kCellular = eCONNECTIVITY_CELLULAR;

// The last braces hold the allowed flag and the denial reason. ServiceUnavailable also sets
// otherPhone, which alone answers 4; getting 3 shows that the service is checked first.
// WiFiOnlyWithoutWiFi also sets presentationOnly, and 14 instead of 4 puts the network check
// before that one. VideoModePending has preference 0, and 10 instead of 4 puts the pending
// operation before the preference. A new step needs a row that pairs it with a later one in the
// same way.
INSTANTIATE_TEST_SUITE_P(
    Steps, VideoModeCapabilityTest,
    ::testing::Values(
        CapabilityRow{"ServiceUnavailable", {.serviceAvailable = false, .otherPhone = true}, {}, {false, 3}},
        CapabilityRow{"OtherPhoneMode", {.sharedControl = true, .otherPhone = true}, {}, {false, 4}},
        CapabilityRow{"SharedControlWithoutVideo", {.pending = kVideo, .sharedControl = true}, {}, {false, 4}},
        CapabilityRow{"SharedControlWithVideo", {.sharedControl = true}, {.videoAllowed = true}, kAllowed},
        CapabilityRow{"VideoModePending", {.pending = kVideo}, {.preference = 0}, {false, 10}},
        CapabilityRow{"HoldPending", {.pending = kHold}, {.preference = 0}, {false, 11}},
        CapabilityRow{"PreferenceNoMedia", {}, {.preference = 0, .network = kCellular}, {false, 4}},
        CapabilityRow{"WiFiOnlyWithoutWiFi", {.presentationOnly = true}, {.preference = 2, .network = kCellular},
                      {false, 14}},
        CapabilityRow{"WiFiOnlyOnWiFi", {}, {.preference = 2}, kAllowed},
        CapabilityRow{"PresentationOnly", {.presentationOnly = true, .internalOperation = true}, {}, {false, 4}},
        CapabilityRow{"InternalOperation", {.internalOperation = true, .remote = true}, {}, {false, 11}},
        CapabilityRow{"RemoteBeforeHeldRemotely", {.remote = true, .heldRemotely = true}, {}, {false, 5}},
        CapabilityRow{"HeldRemotely", {.heldRemotely = true}, {}, {false, 4}},
        CapabilityRow{"Idle", {.state = eCALL_STATE_IDLE}, {}, kAllowed},
        CapabilityRow{"Alerting", {.state = eCALL_STATE_ALERTING}, {}, kAllowed},
        CapabilityRow{"Established", {}, {}, kAllowed},
        CapabilityRow{"Ignored", {.state = eCALL_STATE_IGNORED}, {}, kAllowed},
        CapabilityRow{"Initiating", {.state = eCALL_STATE_INITIATING}, {}, {false, 3}},
        CapabilityRow{"Holding", {.state = eCALL_STATE_HOLDING}, {}, {false, 3}},
        CapabilityRow{"Held", {.state = eCALL_STATE_HELD}, {}, {false, 3}},
        // Without a provider call the attached-call steps do not apply.
        CapabilityRow{"AttachmentAwaited", {.attached = false, .remote = true, .state = eCALL_STATE_HELD}, {},
                      kAllowed},
        CapabilityRow{"Detached", {.attached = false, .detached = true}, {}, {false, 3}}),
    ::testing::PrintToStringParamName());

// Asks just for the direction, yet expects the capability's log line as well: the direction is
// worked out through GetUpdateVideoModeCapability(), once per question. Both remote and
// heldRemotely are set, and the line must name the remote step, which comes first.
TEST_F(CallImplVideoTest, CapabilityLogsTheStepThatDecided)
{
    test::CCapturingLogSink log;
    const auto call = MakeCall({.remote = true, .heldRemotely = true});
    call->GetAllowedVideoDirection();
    EXPECT_EQ(log.Matching("CCallImpl_Tavel::GetUpdateVideoModeCapability(): Call is remote").size(), 1u);
    EXPECT_EQ(log.Matching("CCallImpl_Tavel::GetAllowedVideoDirection():3").size(), 1u);
}

TEST_F(CallImplVideoTest, MultiVideoChannelsOnlyForAMultiStreamConferenceWithResolutions)
{
    struct Row {
        const char* name;
        CallState call;
        // The row refused for lack of multi-stream support uses -1, while the conference rows that
        // turn on something else use 1.
        std::int32_t version;
        std::vector<media::etVideoResolution> resolutions;
        bool allowed;
    };
    const std::vector<media::etVideoResolution> some = {media::eVIDEO_RESOLUTION_180P, media::eVIDEO_RESOLUTION_720P};
    const std::vector<Row> rows = {
        {"Conference", {.conference = true}, 1, some, true},
        {"NoResolutions", {.conference = true}, 1, {}, false},
        {"NotMultiStream", {.conference = true}, -1, some, false},
        {"NotConference", {}, 0, some, false},
        {"OtherPhoneMode", {.otherPhone = true, .conference = true}, 1, some, false},
    };
    test::CCapturingLogSink log;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto call = MakeCall(row.call);
        // Writes the version and the resolutions directly into the call's own details, so the
        // answer depends on neither the provider call nor a report from it.
        CCallImplStateProbe::Edit(*call, [&](CCallDetails& details) {
            details.m_nMultiVideoStreamSupportVersion = row.version;
            details.m_maxSupportedVideoResolutions = row.resolutions;
        });
        const CMaxSupportedVideoResolutionsCapability capability = call->GetMultiVideoChannelsCapability();
        EXPECT_EQ(capability.m_bAllowed, row.allowed);
        // The denial reason 4 is the one that the log line checked below words as "Not supported".
        EXPECT_EQ(capability.m_unDenialReason, row.allowed ? 0u : 4u);
        // A refusal gives back no resolutions even when the details hold some: NotMultiStream
        // stores two and expects an empty list. The name is compared through std::string because
        // == on two char pointers would compare addresses instead of text.
        EXPECT_EQ(capability.m_resolutions, row.allowed || row.name == std::string("NoResolutions")
                                                ? row.resolutions
                                                : std::vector<media::etVideoResolution>());
    }
    // The sink outlives the loop and so gathers the lines of all five rows: one allowed and four
    // refused. Adding a row changes one of these two counts.
    EXPECT_EQ(log.Matching("GetMultiVideoChannelsCapability()allowed:1 [ 180p 720p ]").size(), 1u);
    EXPECT_EQ(log.Matching("GetMultiVideoChannelsCapability()allowed:0 denial reason:Not supported").size(), 4u);
}

struct RequestRow {
    const char* name;
    CallState call;
    VideoSettings settings;
    // Holds the request as a callable, so that one test body can drive SetVideoMode, both
    // preference setters and AcceptVideo.
    std::function<void(CCallImpl&)> request;
    // The failure both lists hear, or empty when the request is handed over.
    const char* refusal;
    // The single entry expected in the provider call's record, or empty when the request must not
    // reach it.
    const char* handedOver;
};

void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

class VideoRequestTest : public CallImplVideoTest, public ::testing::WithParamInterface<RequestRow> {};

// Runs one request and checks the three places where it can show: the direct listeners, the
// provider call and, after the queue is drained, the host's listeners. Both lists must hear the
// same refusal, and a request that is handed over must produce no failure in either.
TEST_P(VideoRequestTest, IsRefusedToBothListsOrHandedOver)
{
    const RequestRow& row = GetParam();
    // Of the row's settings just the preference and the network are applied here; a request row
    // that set videoAllowed would see no effect from it.
    settings->m_nVideoPreference = row.settings.preference;
    network->type = row.settings.network;
    const auto call = MakeCall(row.call);
    // Runs the request as a step on the loop, so that work the call posts there is done before the
    // provider call's record is read.
    test::RunSteps(*loop, {[&] { row.request(*call); }});
    // Tests the first character, because the rows mark "nothing expected" with an empty string and
    // not with a null pointer. A row must therefore fill in both texts.
    const Strings refusals = row.refusal[0] != 0 ? Strings{row.refusal} : Strings{};
    const Strings handed = row.handedOver[0] != 0 ? Strings{row.handedOver} : Strings{};
    Strings heard = direct->Events();
    // A video-mode request that is accepted also announces changed capabilities when it becomes
    // pending. That event is not part of the refusal, so it is removed before the exact
    // comparison.
    std::erase(heard, "capabilities");
    EXPECT_EQ(heard, refusals);
    EXPECT_EQ(providerCall->Requests(), handed);
    // The host's events wait in the hub's queue until this call; reading host.Events() earlier
    // would miss the refusal.
    hub->ProcessAllCallbacks();
    heard = host.Events();
    std::erase(heard, "capabilities");
    EXPECT_EQ(heard, refusals);
}

const auto setVideoMode = [](CCallImpl& call) { call.SetVideoMode(eVIDEO_MODE_SEND_RECEIVE); };
// Two resolutions are passed, which is where the 2 in the expected
// "SetReceiveVideoResolutionPreferences 2" comes from.
const auto setReceivePreferences = [](CCallImpl& call) {
    call.SetReceiveVideoResolutionPreferences({media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_180P});
};
const auto setSendPreference = [](CCallImpl& call) {
    call.SetVideoResolutionPreference(media::eVIDEO_RESOLUTION_720P);
};
constexpr const char* kModeFailed = "OnCallSetVideoModeFailed 1 ";
constexpr VideoSettings kNoMedia{.preference = 0};
// The same settings give three different results in the table: SetVideoMode fails with 30, the
// receive preferences fail with 22, and the send preference is handed over.
constexpr VideoSettings kWiFiOnlyOnCellular{.preference = 2, .network = eCONNECTIVITY_CELLULAR};

// The four requests do not share one set of checks. With a hold pending, SetVideoMode fails with 1
// even while alerting, whereas the receive preferences pass while alerting and fail once
// established. In shared control SetVideoMode skips the preference, so 0 is still handed over, but
// both resolution requests fail with 22. AcceptVideo goes through although the preference is 0 and
// the call is held remotely. Moving a check into common code would change some of these rows.
INSTANTIATE_TEST_SUITE_P(
    Table, VideoRequestTest,
    ::testing::Values(
        RequestRow{"VideoModeWhileHoldPending", {.pending = kHold, .state = eCALL_STATE_ALERTING}, {}, setVideoMode,
                   "OnCallSetVideoModeFailed 1 1", ""},
        RequestRow{"VideoModeNoMedia", {}, kNoMedia, setVideoMode, "OnCallSetVideoModeFailed 1 22", ""},
        RequestRow{"VideoModeNoMediaInSharedControl", {.sharedControl = true}, kNoMedia, setVideoMode, "",
                   "SetVideoMode 1"},
        RequestRow{"VideoModeWiFiOnlyOnCellular", {}, kWiFiOnlyOnCellular, setVideoMode,
                   "OnCallSetVideoModeFailed 1 30", ""},
        RequestRow{"VideoModePresentationOnly", {.presentationOnly = true}, {}, setVideoMode,
                   "OnCallSetVideoModeFailed 1 22", ""},
        RequestRow{"VideoMode", {}, {}, setVideoMode, "", "SetVideoMode 1"},
        RequestRow{"ReceivePreferencesHoldPendingWhileAlerting",
                   {.pending = kHold, .state = eCALL_STATE_ALERTING}, {}, setReceivePreferences, "",
                   "SetReceiveVideoResolutionPreferences 2"},
        RequestRow{"ReceivePreferencesHoldPendingWhileEstablished", {.pending = kHold}, {}, setReceivePreferences,
                   "OnCallSetReceiveVideoResolutionPreferencesFailed 1", ""},
        RequestRow{"ReceivePreferencesSharedControl", {.sharedControl = true}, kNoMedia, setReceivePreferences,
                   "OnCallSetReceiveVideoResolutionPreferencesFailed 22", ""},
        RequestRow{"ReceivePreferencesNoMedia", {}, kNoMedia, setReceivePreferences,
                   "OnCallSetReceiveVideoResolutionPreferencesFailed 22", ""},
        RequestRow{"ReceivePreferencesWiFiOnlyOnCellular", {}, kWiFiOnlyOnCellular, setReceivePreferences,
                   "OnCallSetReceiveVideoResolutionPreferencesFailed 22", ""},
        RequestRow{"SendPreferenceHoldPendingWhileEstablished", {.pending = kHold}, {}, setSendPreference,
                   "OnCallSetVideoResolutionPreferenceFailed 1", ""},
        RequestRow{"SendPreferenceSharedControl", {.sharedControl = true}, {}, setSendPreference,
                   "OnCallSetVideoResolutionPreferenceFailed 22", ""},
        RequestRow{"SendPreferenceWiFiOnlyOnCellular", {}, kWiFiOnlyOnCellular, setSendPreference, "",
                   "SetVideoResolutionPreference 2"},
        RequestRow{"AcceptVideo", {.heldRemotely = true}, kNoMedia,
                   [](CCallImpl& call) { call.AcceptVideo(eVIDEO_MODE_RECEIVE_ONLY); }, "", "AcceptVideo 2"}),
    ::testing::PrintToStringParamName());

// The request is made on the test thread without RunSteps, and the direct listener has heard the
// refusal by the time the call returns. The comparison is exact, so this refusal brings no
// "capabilities" event with it.
TEST_F(CallImplVideoTest, SharedControlRefusalOfAPreferenceIsLoggedAfterTheEvent)
{
    test::CCapturingLogSink log;
    const auto call = MakeCall({.sharedControl = true});
    call->SetVideoResolutionPreference(media::eVIDEO_RESOLUTION_720P);
    EXPECT_EQ(direct->Events(), (Strings{"OnCallSetVideoResolutionPreferenceFailed 22"}));
    EXPECT_EQ(log.Matching("CCallImpl_Tavel::SetVideoResolutionPreference(): Setting video channel preference "
                           "operation is not supported in shared control mode.")
                  .size(),
              1u);
}

// A video-mode change is pending from the request until its outcome: the capability
// answers "Operation in progress" and a second request fails with 1.
TEST_F(CallImplVideoTest, VideoModeIsPendingUntilItsOutcome)
{
    const auto call = MakeCall({});
    test::RunSteps(*loop, {
                              [&] {
                                  call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
                                  // Asked in the same step as the request: the operation counts as
                                  // pending as soon as SetVideoMode() returns, before any answer
                                  // from the provider call.
                                  EXPECT_EQ(call->GetUpdateVideoModeCapability(), CCapability(false, 10));
                                  // Uses another mode so that its failure,
                                  // "OnCallSetVideoModeFailed 2 1", can be told apart from the
                                  // first request.
                                  call->SetVideoMode(eVIDEO_MODE_RECEIVE_ONLY);
                              },
                              [&] { call->OnProviderCallVideoModeSet(providerCall, eVIDEO_MODE_SEND_RECEIVE); },
                          });
    // The refused second request must not reach the provider call.
    EXPECT_EQ(providerCall->Requests(), (Strings{"SetVideoMode 1"}));
    // The first "capabilities" belongs to the request becoming pending and the last to its end.
    // The refusal between them adds none, since it leaves the pending operation as it was.
    EXPECT_EQ(direct->Events(), (Strings{"capabilities", "OnCallSetVideoModeFailed 2 1", "OnCallVideoModeSet 1",
                                         "capabilities"}));
    EXPECT_EQ(call->GetUpdateVideoModeCapability(), kAllowed);
    // The mode is the one the provider call reported, 1, and not the 2 of the refused request.
    EXPECT_EQ(call->GetVideoMode(), eVIDEO_MODE_SEND_RECEIVE);
}

// The getters answer the channels of the provider call's last report, read on the core thread.
TEST_F(CallImplVideoTest, VideoActiveFollowsTheFirstReportedChannel)
{
    // Builds a channel with the two inputs that decide whether video is active: the enabled flag
    // and the negotiated direction. The id stays 1 throughout.
    const auto channel = [](bool bEnabled, std::int32_t nNegotiated) {
        media::CVideoChannel result(1, bEnabled);
        result.m_eNegotiatedMediaDirection = nNegotiated;
        return result;
    };
    struct Row {
        const char* name;
        std::vector<media::CVideoChannel> channels;
        bool active;
    };
    // Video is active when the first channel is enabled and negotiated to send-receive or
    // receive-only. SendReceive stays active beside a disabled second channel, and Inactive stays
    // inactive although its second channel is enabled, so a later channel must not sway the
    // answer.
    const std::vector<Row> rows = {
        {"NoChannels", {}, false},
        {"SendReceive", {channel(true, media::eMEDIA_DIRECTION_SENDRECV), channel(false, 0)}, true},
        {"ReceiveOnly", {channel(true, media::eMEDIA_DIRECTION_RECVONLY)}, true},
        {"Inactive", {channel(true, media::eMEDIA_DIRECTION_INACTIVE), channel(true, 3)}, false},
        {"NotNegotiated", {channel(true, media::eMEDIA_DIRECTION_NONE)}, false},
        {"Disabled", {channel(false, media::eMEDIA_DIRECTION_SENDRECV)}, false},
    };
    // One call serves all rows, so each report has to replace the channels of the one before
    // instead of adding to them.
    const auto call = MakeCall({});
    std::size_t reported = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        providerCall->SetVideoChannels(row.channels);
        // The provider call already has the new channels, but the call must still answer with the
        // last report. In the ReceiveOnly row the provider call holds one channel while the call
        // still gives the two of SendReceive.
        EXPECT_EQ(call->GetVideoChannels().size(), reported) << "not read from the provider call";
        call->OnProviderCallVideoChannelsUpdated(providerCall, row.channels);
        reported = row.channels.size();
        EXPECT_EQ(call->GetVideoChannels().size(), reported);
        EXPECT_EQ(call->GetVideoActive(), row.active);
    }
}

// The core thread changes the provider call's channels and reports them while host
// threads read the call's video: the host reads only the call's own copy.
TEST_F(CallImplVideoTest, VideoGettersStress)
{
    constexpr int kRounds = 2000;
    const auto call = MakeCall({});
    // The thread captures the locals by reference, so it has to be joined before they go out of
    // scope. Leaving the test early between here and the join would destroy a joinable
    // std::thread, which ends the process.
    std::thread core([&] {
        for (int round = 0; round < kRounds; ++round) {
            // The list cycles through 0, 1, 2 and 3 channels, so its storage keeps changing size
            // while the other thread copies it.
            std::vector<media::CVideoChannel> channels(static_cast<std::size_t>(round % 4),
                                                       media::CVideoChannel(round, round % 2 == 0));
            providerCall->SetVideoChannels(channels);
            call->OnProviderCallVideoChannelsUpdated(providerCall, channels);
        }
    });
    std::size_t answers = 0;
    for (int round = 0; round < kRounds; ++round) {
        // What each getter returns depends on timing, so single answers are not checked; summing
        // them keeps the calls in use. An unguarded read would show up as a crash or in a thread
        // sanitizer.
        answers += call->GetVideoChannels().size() + static_cast<std::size_t>(call->GetVideoActive()) +
                   static_cast<std::size_t>(call->GetUpdateVideoModeCapability().IsAllowed()) +
                   static_cast<std::size_t>(call->GetIncomingVideoStatus());
    }
    core.join();
    // Holds however the threads interleave: the capability of this established call is allowed and
    // alone adds one per round.
    EXPECT_GT(answers, 0u);
    // Read after the join, so the last report is in place. The last round is 1999, and 1999 % 4
    // gives 3 channels.
    EXPECT_EQ(call->GetVideoChannels().size(), static_cast<std::size_t>((kRounds - 1) % 4));
}

}  // namespace
}  // namespace vantorkit
