// The session's video: video-mode requests applied to the channels before the call
// starts, the gating of the three requests, duplicate channel reports, the media
// engine's video events (posted to the core thread), the key-frame request sent to
// the service, and the CPU-overload control.
#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::Steps;
using test::Strings;
constexpr auto Then = test::CScriptedLoop::Then;
using CallSessionVideoTest = test::CallSessionCallTest;

// "<id>:<enabled>:<requested>:<reason>:<status>" per channel.
std::string ChannelsText(const std::vector<media::CVideoChannel>& channels)
{
    std::ostringstream text;
    for (const media::CVideoChannel& channel : channels) {
        text << (text.tellp() > 0 ? " " : "") << channel.m_nChannelId << ":" << channel.m_bNegotiatedMediaStatus << ":"
             << channel.m_eRequestedMediaDirection << ":" << channel.m_eDisabledReason << ":" << channel.m_eStatus;
    }
    return text.str();
}

// Besides the video mode's outcome, the video events: "channels <list>",
// "source <channel> <csrc>", "remote video <channel> <started>", "preferences set",
// "preference set <r>", "preference failed <code>", with "@core" when heard on the
// test's (the loop's) thread.
class CVideoRecorder : public test::CCallEventRecorder {
public:
    void OnProviderCallVideoChannelsUpdated(const ProviderCallPtr&,
                                            const std::vector<media::CVideoChannel>& channels) override
    {
        Add("channels " + ChannelsText(channels));
    }
    void OnProviderCallVideoSourceChanged(const ProviderCallPtr&, const media::CVideoChannel& channel,
                                          std::uint32_t unSource) override
    {
        Add("source " + std::to_string(channel.m_nChannelId) + " " + std::to_string(unSource) + Where());
    }
    void OnProviderCallRemoteVideoChanged(const ProviderCallPtr&, const media::CVideoChannel& channel,
                                          bool bStarted) override
    {
        Add("remote video " + std::to_string(channel.m_nChannelId) + " " + std::to_string(bStarted) + Where());
    }
    void OnProviderCallReceiveVideoResolutionPreferencesSet(const ProviderCallPtr&,
                                                            const VideoResolutionPreferences&) override
    {
        Add("preferences set");
    }
    void OnProviderCallSetReceiveVideoResolutionPreferencesFailed(const ProviderCallPtr&,
                                                                  const VideoResolutionPreferences&,
                                                                  CallFailure failure) override
    {
        Add("preferences failed " + std::to_string(failure.m_eError));
    }
    void OnProviderCallVideoResolutionPreferenceSet(const ProviderCallPtr&,
                                                    const media::CVideoResolutionPreference& preference) override
    {
        Add("preference set " + std::to_string(preference.m_eResolution));
    }
    void OnProviderCallSetVideoResolutionPreferenceFailed(const ProviderCallPtr&,
                                                          const media::CVideoResolutionPreference&,
                                                          CallFailure failure) override
    {
        Add("preference failed " + std::to_string(failure.m_eError));
    }

    static std::shared_ptr<CVideoRecorder> On(const std::shared_ptr<CProviderCall>& call)
    {
        auto recorder = std::make_shared<CVideoRecorder>();
        call->AddListener(recorder);
        return recorder;
    }

private:
    std::string Where() const { return std::this_thread::get_id() == m_testThread ? " @core" : " @other"; }
    const std::thread::id m_testThread = std::this_thread::get_id();
};

media::VideoChangeInformation Request(std::uint32_t unSession, std::uint32_t unLevel, std::int32_t nCodec = 0)
{
    media::VideoChangeInformation request;
    request.m_unSessionId = unSession;
    request.m_nChannelId = 1;
    request.m_eCodecType = nCodec;
    request.m_eLevel = unLevel;
    return request;
}

// Before the call starts a mode is applied and reported at once: the first one makes a
// channel of the engine (with the session as its key-frame listener), the same mode
// again is reported without a second channel report, mode 0 fails with 14, and disable
// takes the channel out as not wanted.
TEST_F(CallSessionVideoTest, ModesBeforeTheStartAreAppliedAndReportedAtOnce)
{
    Run({[&] {
        const auto call = CallSessionMediaTest::NewSession(Connection());
        const auto heard = CVideoRecorder::On(call);
        call->SetVideoMode(eVIDEO_MODE_NONE);
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        call->SetVideoMode(eVIDEO_MODE_DISABLE);
        EXPECT_EQ(heard->heard, (Strings{"video mode failed 0 14", "video mode 1", "channels 1:1:3:0:0", "video mode 1",
                                         "video mode 5", "channels 1:0:0:1:0"}));
        EXPECT_EQ(log.Matching("Invalid video mode.").size(), 1u);
        EXPECT_EQ(log.Matching("Requested video mode is the same as the current video mode.").size(), 1u);
        EXPECT_EQ(log.Matching("Not sending a video channels updated event.").size(), 1u);
        EXPECT_EQ(log.Matching("Channel id of the new video channel = 1").size(), 1u);
        const Strings record = engine->GetRecord();
        EXPECT_EQ(std::count(record.begin(), record.end(), "CreateVideoChannel 1"), 1);
        EXPECT_EQ(std::count(record.begin(), record.end(), "RegisterKeyFrameRequestListener 1"), 1);
        EXPECT_EQ(call->GetDetails().m_eVideoMode, eVIDEO_MODE_DISABLE);

        // Video back on: the channel is enabled again, no new one made.
        call->SetVideoMode(eVIDEO_MODE_RECEIVE_ONLY);
        EXPECT_EQ(heard->heard.back(), "channels 1:1:2:0:0");
        EXPECT_EQ(engine->GetVideoChannels(), (std::vector<std::int32_t>{1}));
    }});
}

// A failed channel creation still gives the call its channel, disabled as not negotiable; so
// does an engine without video, rather than stopping the process.
TEST_F(CallSessionVideoTest, ChannelTheEngineCannotCreateIsAddedDisabled)
{
    Run({[&] {
        for (const bool bWithoutVideo : {false, true}) {
            engine->FailOperation("CreateVideoChannel", !bWithoutVideo);
            engine->SetHasVideo(!bWithoutVideo);
            const auto call = CallSessionMediaTest::NewSession(Connection());
            const auto heard = CVideoRecorder::On(call);
            call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
            EXPECT_EQ(heard->heard, (Strings{"video mode 1", "channels -1:0:3:4:0"})) << bWithoutVideo;
        }
        EXPECT_EQ(log.Matching("Failed CreateVideoChannel").size(), 2u);
        EXPECT_EQ(log.Matching("pVideoEngine is NULL").size(), 1u);
    }});
}

// A mode's direction by each channel's direction type; one-way modes leave presentation channels alone.
TEST_F(CallSessionVideoTest, ModeDirectionFollowsEachChannelsDirectionType)
{
    struct Case {
        etVideoMode eMode;
        std::string expected;
    };
    // Channels: 1 main (type 0), 2 send stream (type 1), 3 receive stream (type 2), 4 presentation.
    const std::vector<Case> cases = {
        {eVIDEO_MODE_SEND_RECEIVE, "channels 1:1:3:0:0 2:1:1:0:0 3:1:2:0:0 4:1:3:0:0"},
        {eVIDEO_MODE_SEND_ONLY, "channels 1:1:1:0:0 2:1:1:0:0 3:1:4:0:0 4:0:0:2:0"},
        {eVIDEO_MODE_RECEIVE_ONLY, "channels 1:1:2:0:0 2:1:4:0:0 3:1:2:0:0 4:0:0:2:0"},
        {eVIDEO_MODE_INACTIVE, "channels 1:1:4:0:0 2:1:4:0:0 3:1:4:0:0 4:1:4:0:0"},
    };
    Run({[&] {
        for (const Case& c : cases) {
            const auto call = CallSessionMediaTest::NewSession(Connection());
            std::vector<media::CVideoChannel> channels(4);
            for (std::int32_t i = 0; i < 4; ++i) {
                channels[i].m_nChannelId = i + 1;
                channels[i].m_eRequestedMediaDirection = media::eMEDIA_DIRECTION_NONE;
            }
            channels[1].m_eDirectionType = 1;
            channels[2].m_eDirectionType = 2;
            channels[3].m_eType = media::CVideoChannel::kContentPresentation;
            channels[3].Disable(media::eCHANNEL_DISABLED_REMOTE);
            call->SetVideoChannels(channels);
            const auto heard = CVideoRecorder::On(call);
            call->SetVideoMode(c.eMode);
            EXPECT_EQ(heard->heard, (Strings{"video mode " + std::to_string(c.eMode), c.expected})) << c.eMode;
        }
    }});
}

// The three requests are refused with 1 while an established call awaits its
// connectivity check; once it is done they reach the machine.
TEST_F(CallSessionVideoTest, RequestsAreRefusedWhileTheConnectivityCheckIsAwaited)
{
    Run({[&] {
        const auto call = CallSessionMediaTest::NewSession(Connection());
        call->UpdateCallStateAndCapabilities(ePROVIDER_CALL_STATE_ESTABLISHED, false);
        call->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_AWAITED);
        const auto heard = CVideoRecorder::On(call);
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        call->SetReceiveVideoResolutionPreferences({media::eVIDEO_RESOLUTION_360P});
        call->SetVideoResolutionPreference(media::eVIDEO_RESOLUTION_720P);
        EXPECT_EQ(heard->heard, (Strings{"video mode failed 1 1", "preferences failed 1", "preference failed 1"}));
        EXPECT_EQ(log.Matching("Failed: There is another operation in progress.").size(), 3u);

        heard->heard.clear();
        call->SetStunCheckState(CHTTPCallSession::eSTUN_CHECK_DONE);
        call->SetVideoResolutionPreference(media::eVIDEO_RESOLUTION_720P);
        call->SetReceiveVideoResolutionPreferences({media::eVIDEO_RESOLUTION_360P});
        EXPECT_EQ(heard->heard, (Strings{"preference set 2", "preferences set"}));
        EXPECT_EQ(call->GetCurrentReceiveVideoPreferences(),
                  (VideoResolutionPreferences{media::eVIDEO_RESOLUTION_360P}));
    }});
}

// A contributing-source change is told only on a multi-stream call; remote start and
// stop always. Events for a channel the call does not have are dropped.
TEST_F(CallSessionVideoTest, SourceEventsReachTheListenersForKnownChannels)
{
    struct Case {
        std::int32_t nVersion;
        Strings expected;
    };
    const std::vector<Case> cases = {
        {-1, {"remote video 7 1 @core", "remote video 7 0 @core"}},
        {1, {"source 7 99 @core", "remote video 7 1 @core", "remote video 7 0 @core"}},
    };
    for (const Case& c : cases) {
        std::shared_ptr<CHTTPCallSession> call;
        std::shared_ptr<CVideoRecorder> heard;
        Run({[&] {
                 call = CallSessionMediaTest::NewSession(Connection());
                 call->SetVideoChannels({media::CVideoChannel(7)});
                 call->SetMultiVideoStreamSupportVersion(c.nVersion);
                 heard = CVideoRecorder::On(call);
                 call->OnVideoChannelSourceChanged(7, 99);
                 call->OnVideoChannelVideoStartedRemotely(7);
                 call->OnVideoChannelVideoStoppedRemotely(7);
                 call->OnVideoChannelVideoStartedRemotely(8);
                 EXPECT_TRUE(heard->heard.empty()) << "posted, not handled in the caller's turn";
             },
             [&] {
                 EXPECT_EQ(heard->heard, c.expected);
                 EXPECT_EQ(log.Matching("Unable to locate video channel with id = 8").size(), 1u);
                 log.Clear();
             }});
    }
}

// The answer to a video mode's re-offer is merged into the call's channels: a video line the
// service refuses (port 0) disables the channel as disabled by the far end.
TEST_F(CallSessionVideoTest, VideoTheServiceRefusesIsDisabledByTheFarEnd)
{
    configuration.m_unVideoEnabledPreference = 1;
    std::shared_ptr<CVideoRecorder> video;
    const Steps established = {
        [&] {
            video = CVideoRecorder::On(session);
            session->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        },
        [&] {
            ASSERT_EQ(LastSentType(), "processMediaRequest");
            ASSERT_EQ(LastSentAction()["action"].asString(), "ADD_VIDEO");
            service.Websocket().ReceiveText(
                test::service::Telephony("C1", "processMediaRequest", test::Action("ADD_VIDEO")));
        },
        [&] {
            const std::string reOffer = LastSentAction()["actionDetails"]["sdp"].asString();
            const std::size_t video = reOffer.find("m=video ");
            ASSERT_NE(video, std::string::npos) << reOffer;
            std::istringstream line(reOffer.substr(video, reOffer.find("\r\n", video) - video));
            std::string media, port, profile, format;
            line >> media >> port >> profile >> format;
            const std::string answer = std::string(test::kAnswer) + "m=video 0 " + profile + " " + format + "\r\n";
            service.Websocket().ReceiveText(test::service::Telephony(
                "C1", "processMediaResponse", test::Action("ADD_VIDEO", answer, "ANSWER")));
        },
        [&] {
            // The mode is reported with the answer, the merged channels on the way back into Established.
            EXPECT_EQ(video->heard, (Strings{"state 4", "video mode 1", "channels 1:1:3:0:0", "channels 1:0:3:2:0"}));
            EXPECT_EQ(log.Matching(". Disabled by remote user.").size(), 1u);
            EXPECT_EQ(session->GetMachineStateId(), HTTPCallStateMachine::eESTABLISHED);
        },
    };
    Run(Then(Connected(), Then(Established(), established)));
}

// The engine's threads: a key-frame request of the local engine, told on another thread,
// reaches the service as the call's key-frame request from the core thread.
TEST_F(CallSessionVideoTest, KeyFrameRequestOfTheEngineIsSentForTheCallFromTheCoreThread)
{
    std::size_t sentBefore = 0;
    const Steps established = {
        [&] {
            sentBefore = service.Websocket().sent.size();
            std::thread engineThread([&] { session->OnKeyFrameRequested(5); });
            engineThread.join();
        },
        [&] {
            ASSERT_EQ(service.Websocket().sent.size(), sentBefore + 1);
            EXPECT_EQ(LastSentType(), "videoKeyFrameRequest");
            EXPECT_EQ(log.Matching("ProcessVideoKeyFrameRequestFromLocalMediaEngine():  ConnectionId = 5").size(), 1u);
        },
    };
    Run(Then(Connected(), Then(Established(), established)));
}

// An event the engine told a session that has gone before the core thread got to it is dropped.
TEST_F(CallSessionVideoTest, EventForASessionGoneMeanwhileIsDropped)
{
    std::weak_ptr<CHTTPCallSession> gone;
    Run({[&] {
             auto call = CallSessionMediaTest::NewSession(Connection());
             gone = call;
             std::thread engineThread([call] { call->OnVideoChannelVideoStartedRemotely(1); });
             engineThread.join();
             call.reset();
             manager->ClearCallSessions();
         },
         [&] {
             EXPECT_TRUE(gone.expired());
             EXPECT_TRUE(log.Matching("video channel id = 1").empty()) << "nothing ran for the gone session";
         }});
}

// The overload cycle through the engine's delegate, the session manager and the
// session: a restriction reports status 1 on main channels (not presentation) and
// renegotiates; a second one only renegotiates; a removal of another level reports
// nothing; the matching removal reports 0 and clears the record, so that the next
// restriction is reported again. Requests for another session change nothing.
TEST_F(CallSessionVideoTest, RestrictionCycleIsReportedEveryTime)
{
    std::shared_ptr<CHTTPCallSession> call;
    std::shared_ptr<CVideoRecorder> heard;
    std::uint32_t id = 0;
    const auto report = [&](media::CLoopbackMediaEngine::etOverloadRequest eRequest, std::uint32_t unSession,
                            std::uint32_t unLevel) {
        return [&, eRequest, unSession, unLevel] {
            heard->heard.clear();
            engine->ReportOverload(eRequest, Request(unSession == 0 ? id : unSession, unLevel));
        };
    };
    const auto expect = [&](Strings expected, std::size_t refreshes) {
        return [&, expected, refreshes] {
            EXPECT_EQ(heard->heard, expected);
            EXPECT_EQ(log.Matching("Unexpected event Refresh").size(), refreshes);
        };
    };
    using Engine = media::CLoopbackMediaEngine;
    constexpr auto kRestrict = Engine::eOVERLOAD_VIDEO_RESTRICTION_REQUESTED;
    constexpr auto kRemove = Engine::eOVERLOAD_VIDEO_RESTRICTION_REMOVED;
    Run({[&] {
             call = CallSessionMediaTest::NewSession(Connection());
             id = call->GetSessionId();
             std::vector<media::CVideoChannel> channels = {media::CVideoChannel(1),
                                                           media::CVideoChannel(2, true, 3, 1)};
             call->SetVideoChannels(channels);
             heard = CVideoRecorder::On(call);
             engine->ReportOverload(kRestrict, Request(id + 1, 3));
         },
         expect({}, 0), report(kRestrict, 0, 3), expect({"channels 1:1:3:0:1 2:1:3:0:0"}, 1),
         report(kRestrict, 0, 3), expect({}, 2), report(kRemove, 0, 4), expect({}, 3), report(kRemove, 0, 3),
         expect({"channels 1:1:3:0:0 2:1:3:0:0"}, 4), report(kRestrict, 0, 2),
         expect({"channels 1:1:3:0:1 2:1:3:0:0"}, 5), [&] {
             EXPECT_EQ(call->GetOverloadVideoRestriction().m_eLevel, 2u);
             EXPECT_EQ(ChannelsText(call->GetVideoChannels()), "1:1:3:0:0 2:1:3:0:0")
                 << "statuses go only into the reported copies";
         }});
}

// A scalable-codec restriction while the platform's capabilities are unchanged (here:
// no media yet) neither renegotiates nor reports.
TEST_F(CallSessionVideoTest, ScalableCodecRestrictionWithUnchangedCapabilitiesDoesNothing)
{
    Run({[&] {
        const auto call = CallSessionMediaTest::NewSession(Connection());
        call->SetVideoChannels({media::CVideoChannel(1)});
        const auto heard = CVideoRecorder::On(call);
        call->OverloadVideoRestrictionRequested(Request(call->GetSessionId(), 3, media::eCODEC_TYPE_H264_SVC));
        call->OverloadVideoRestrictionRemoved(Request(call->GetSessionId(), 3, media::eCODEC_TYPE_H264_SVC));
        EXPECT_TRUE(heard->heard.empty());
        EXPECT_EQ(log.Matching(" SVC Platform capabilities unchanged").size(), 2u);
        EXPECT_TRUE(log.Matching("Unexpected event Refresh").empty());
        EXPECT_EQ(call->GetOverloadVideoRestriction().m_eLevel, 0xFFFFFFFFu);
    }});
}

// Deactivation reports once however often it comes and blocks video that would send or
// receive (2) but not inactive video; activation always reports and lifts the block.
TEST_F(CallSessionVideoTest, DeactivationBlocksActiveVideoUntilActivation)
{
    Run({[&] {
        const auto call = CallSessionMediaTest::NewSession(Connection());
        call->SetVideoChannels({media::CVideoChannel(1)});
        const auto heard = CVideoRecorder::On(call);
        const std::uint32_t id = call->GetSessionId();
        call->OverloadVideoDeactivationRequested(Request(id + 1, 0));
        EXPECT_TRUE(call->IsOverloadVideoActive()) << "another session's request";
        call->OverloadVideoDeactivationRequested(Request(id, 0));
        call->OverloadVideoDeactivationRequested(Request(id, 0));
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        call->SetVideoMode(eVIDEO_MODE_INACTIVE);
        call->OverloadVideoActivationAllowed(Request(id, 0));
        call->OverloadVideoActivationAllowed(Request(id, 0));
        call->SetVideoMode(eVIDEO_MODE_SEND_RECEIVE);
        EXPECT_EQ(heard->heard, (Strings{"channels 1:1:3:0:2", "video mode failed 1 2", "video mode 4",
                                         "channels 1:1:4:0:0", "channels 1:1:4:0:0", "channels 1:1:4:0:0",
                                         "video mode 1", "channels 1:1:3:0:0"}));
        EXPECT_EQ(log.Matching("Overload: video activation not allowed.").size(), 1u);
    }});
}

// Without media the statistics reads answer default details with the asker's context.
TEST_F(CallSessionVideoTest, DetailsReadsWithoutMediaAnswerDefaults)
{
    struct CDetailsRecorder : IEmptyProviderCallListener {
        void OnProviderCallAudioDetailsAvailable(const ProviderCallPtr& call, const media::CAudioDetails&,
                                                 void* pContext) override
        {
            heard.push_back(std::string("audio ") + (call ? "call " : "") + static_cast<const char*>(pContext));
        }
        void OnProviderCallVideoDetailsAvailable(const ProviderCallPtr& call,
                                                 const std::vector<media::CVideoDetails>& details,
                                                 void* pContext) override
        {
            heard.push_back("video " + std::to_string(details.size()) + (call ? " call " : " ") +
                            static_cast<const char*>(pContext));
        }
        Strings heard;
    };
    Run({[&] {
        const auto call = CallSessionMediaTest::NewSession(Connection());
        const auto heard = std::make_shared<CDetailsRecorder>();
        call->AddListener(heard);
        char audio[] = "a";
        char video[] = "v";
        call->ReadAudioDetails(audio);
        call->ReadVideoDetails(video);
        EXPECT_EQ(heard->heard, (Strings{"audio call a", "video 0 call v"}));
    }});
}

}  // namespace
}  // namespace vantorkit
