// Content sharing in the call session's offers and at establishment, the disabling of
// a video channel, and the conference details handed over when the call is established.
#include <gtest/gtest.h>

#include <algorithm>

#include "provider/http/session/CallSessionTestSupport.h"

namespace vantorkit {
namespace {

using test::Action;
using test::Steps;
using test::Strings;
using test::service::Telephony;
// Chains two lists of steps so that the second list follows the first. Nested calls therefore read
// outside in: connect, then prepare, then establish, then check.
constexpr auto Then = test::CScriptedLoop::Then;

// An answer with main and presentation video and a BFCP line, accepted or refused (port 0).
std::string VideoAnswer(bool bBFCP)
{
    // Attributes shared by the main and the presentation video. Payload type 97 has to match the
    // number that ends both video lines, and the closing line break lets further attributes be
    // appended.
    const std::string sVideo = "a=sendrecv\r\na=rtpmap:97 H264/90000\r\n"
                               "a=fmtp:97 profile-level-id=42c01f;packetization-mode=1\r\n";
    // An SDP attribute belongs to the media line before it, so the order of the pieces matters.
    // The two video lines differ by their content and label attributes, and the floor's mstrm:12
    // points at label:12, which makes the slides the stream that BFCP controls. Port 0 is how an
    // SDP answer rejects a media line while keeping its place.
    return "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n"
           "m=video 40002 RTP/AVP 97\r\n" +
           sVideo + "a=content:main\r\na=label:11\r\nm=video 40004 RTP/AVP 97\r\n" + sVideo +
           "a=content:slides\r\na=label:12\r\n" +
           (bBFCP ? "m=application 40006 UDP/BFCP *\r\na=floorctrl:s-only\r\na=confid:1\r\na=userid:2\r\n"
                    "a=floorid:1 mstrm:12\r\na=setup:passive\r\na=connection:new\r\n"
                  : "m=application 0 UDP/BFCP *\r\n");
}

// Gives the content tests a configuration in which BFCP and video are on, so that a test only has
// to add a main video channel to get content into its offer.
class CallSessionContentTest : public test::CallSessionCallTest {
protected:
    // Runs before the test body, so a test can still replace a value before it calls Run, as the
    // offer cases do with the BFCP flag.
    CallSessionContentTest()
    {
        configuration.m_unBFCPFlag = 1;
        configuration.m_unVideoEnabledPreference = 1;
        configuration.m_usLowestPort = 20000;
        configuration.m_usHighestPort = 20999;
    }
    // A main video channel of the engine, enabled.
    std::int32_t AddMainVideo()
    {
        // The id comes from the engine, so session and engine mean the same channel by it. The
        // session must exist by then, which is why callers do this in a step after Connected().
        // The id is returned because a later disabling finds the channel by it.
        const std::int32_t nId = engine->CreateVideoChannel();
        session->AddVideoChannel(media::CVideoChannel(nId));
        return nId;
    }
    std::size_t PresentationChannels() const
    {
        // Held in a local so that begin and end belong to one container. The count is cast because
        // count_if yields a signed number, while the tests compare with unsigned ones.
        const auto channels = session->GetVideoChannels();
        return static_cast<std::size_t>(std::count_if(channels.begin(), channels.end(), [](const auto& channel) {
            return channel.m_eType == media::CVideoChannel::kContentPresentation;
        }));
    }
};

// The first offer: a BFCP channel (id 3) and a presentation channel only with an active
// main video channel, or when every video channel is disabled by the far end.
struct OfferCase {
    // Becomes the end of the test's name, so it must be unique within the list and consist of
    // letters, digits and underscores.
    const char* name;
    std::uint32_t unBFCPFlag;
    // When false, the test adds no video channel and doesn't look at the disabled reason.
    bool bMainVideo;
    std::int32_t nMainDisabledReason;  // 0: enabled
    // When false, the test expects no presentation channel either and returns before it reads
    // bPresentationAdded.
    bool bBFCPOffered;
    // A new content channel reuses the first disabled video channel: the main one, when the
    // far end disabled it, so that no second channel is added.
    bool bPresentationAdded;
};

// GoogleTest finds this overload through the namespace of the type and prints the case's name in
// failure messages instead of the bytes of the struct.
void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class ContentInOfferTest : public CallSessionContentTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(ContentInOfferTest, CarriesBFCPOnlyWithActiveMainVideo)
{
    const OfferCase& c = GetParam();
    // Replaces the fixture's 1 before the loop runs, so the steps already work with the value of
    // the case.
    configuration.m_unBFCPFlag = c.unBFCPFlag;
    Run(Then(Connected(), {[&] {
                 // Stays -1 when the case has no main video. That case expects no BFCP and returns
                 // before the comparison with this id.
                 std::int32_t nMain = -1;
                 if (c.bMainVideo) {
                     nMain = AddMainVideo();
                     if (c.nMainDisabledReason != 0) {
                         // Only the id and the reason matter here: the id selects the session's
                         // channel and the reason says who disabled it. This must precede Start(),
                         // whose offer depends on it.
                         media::CVideoChannel disabled(nMain);
                         disabled.m_eDisabledReason = c.nMainDisabledReason;
                         session->DisableVideoChannel(disabled);
                     }
                 }
                 // The offer's channels are in place when Start() returns, so the checks follow in
                 // the same step.
                 session->Start();
                 const auto bfcp = session->GetBFCPChannels();
                 if (!c.bBFCPOffered) {
                     EXPECT_TRUE(bfcp.empty());
                     EXPECT_EQ(PresentationChannels(), 0u);
                     return;
                 }
                 // A failed ASSERT leaves only this lambda, which is enough to keep the lines
                 // below from indexing an empty list.
                 ASSERT_EQ(bfcp.size(), 1u);
                 EXPECT_EQ(bfcp[0].m_nChannelId, 3);
                 // Both flags are already set although the far end has answered nothing yet.
                 EXPECT_TRUE(bfcp[0].m_bRequestedMediaStatus && bfcp[0].m_bNegotiatedMediaStatus);
                 EXPECT_EQ(bfcp[0].m_eRequestedMediaDirection, media::eMEDIA_DIRECTION_SENDRECV);
                 // For the main channel disabled remotely, the list still has one entry, now
                 // marked as negotiated again. A size of 2 would mean that a new channel was added
                 // instead of reusing it.
                 if (!c.bPresentationAdded) {
                     EXPECT_EQ(session->GetVideoChannels().size(), 1u);
                     EXPECT_TRUE(session->GetVideoChannels().front().m_bNegotiatedMediaStatus);
                     return;
                 }
                 ASSERT_EQ(PresentationChannels(), 1u);
                 // The added channel is expected at the end of the list, behind the main one.
                 // Comparing its id with the main channel's rules out that the main channel was
                 // merely turned into the content channel.
                 const std::int32_t nContent = session->GetVideoChannels().back().m_nChannelId;
                 EXPECT_NE(nContent, nMain);
                 EXPECT_EQ(log.Matching("Added content channel with channel Id : " + std::to_string(nContent)).size(),
                           1u);
             }}));
}

// The two disabled cases differ only in the reason: REMOTE still offers BFCP and reuses the
// channel, NOT_WANTED offers neither BFCP nor content. In bfcp_off the main video is active, so
// the flag alone keeps BFCP out.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentInOfferTest,
    ::testing::Values(OfferCase{"audio_only", 1, false, 0, false, false},
                      OfferCase{"active_main", 1, true, 0, true, true},
                      OfferCase{"main_disabled_remotely", 1, true, media::eCHANNEL_DISABLED_REMOTE, true, false},
                      OfferCase{"main_disabled_locally", 1, true, media::eCHANNEL_DISABLED_NOT_WANTED, false, false},
                      OfferCase{"bfcp_off", 0, true, 0, false, false}),
    [](const ::testing::TestParamInfo<OfferCase>& info) { return std::string(info.param.name); });

// Established with BFCP negotiated by both parties: the content channel's sink and BFCP
// polling. The offer the service asks for next keeps the one presentation channel, or,
// once the main video channel is disabled, drops the BFCP channel.
class ContentAfterEstablishmentTest : public CallSessionContentTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ContentAfterEstablishmentTest, PollsBFCPAndLaterOffersFollowTheMainVideo)
{
    const bool bMainDisabled = GetParam();
    // Lives outside the steps because one step sets it and a later one reads it. The main video is
    // added before establishment so that the first offer already carries BFCP for the answer to
    // accept.
    std::int32_t nMain = -1;
    Run(Then(Connected(),
             Then({[&] { nMain = AddMainVideo(); }},
                  Then(Established(VideoAnswer(true)),
                       {
                           [&] {
                               // The media parameters are found valid twice during establishment,
                               // yet the polling itself may start only once, as the count for
                               // StartBFCPConnectionPolling below demands.
                               EXPECT_EQ(log.Matching("Valid media parameters exchanged to initiate BFCP connection "
                                                      "polling")
                                             .size(),
                                         2u);
                               EXPECT_EQ(log.Matching("SetContentChannelVideoSink(): ContentVideoChannelId = ").size(),
                                         1u);
                               EXPECT_EQ(log.Matching("::StartBFCPConnectionPolling(): ").size(), 1u);
                               media::CVideoChannel unknown(9999);
                               unknown.m_eDisabledReason = media::eCHANNEL_DISABLED_NOT_WANTED;
                               // A copy taken before the call. Comparing whole lists afterwards
                               // shows that an unknown id neither adds a channel nor changes one,
                               // though the request is still logged.
                               const auto before = session->GetVideoChannels();
                               session->DisableVideoChannel(unknown);
                               EXPECT_EQ(session->GetVideoChannels(), before) << "no channel with that id";
                               // The two spaces before 9999 are part of the logged text and have
                               // to stay in the search text.
                               EXPECT_EQ(log.Matching("DisableVideoChannel(): video channel id =  9999. Disabled "
                                                      "reason = ")
                                             .size(),
                                         1u);
                               // Has to happen before the service asks for the next offer, because
                               // that offer is built from the channels as they are then.
                               if (bMainDisabled) {
                                   media::CVideoChannel main(nMain);
                                   main.m_eDisabledReason = media::eCHANNEL_DISABLED_NOT_WANTED;
                                   session->DisableVideoChannel(main);
                               }
                               service.Websocket().ReceiveText(
                                   Telephony("C1", "createMediaOfferRequest", Action("UPDATE_VIDEO")));
                           },
                           [&] {
                               // Holds for both parameters: disabling the main video removes the
                               // BFCP channel but leaves the presentation channel in the session's
                               // list.
                               EXPECT_EQ(PresentationChannels(), 1u);
                               if (bMainDisabled) {
                                   EXPECT_EQ(log.Matching("Video channel seems to be removed or disabled. Removing "
                                                          "BFCP channel")
                                                 .size(),
                                             1u);
                                   EXPECT_EQ(log.Matching("BFCP Channel is not added. Content video will not be "
                                                          "added")
                                                 .size(),
                                             1u);
                                   EXPECT_TRUE(session->GetBFCPChannels().empty());
                               } else {
                                   // With the main video active, the second offer finds the
                                   // content channel from the first one and keeps it, so both the
                                   // presentation and the BFCP count stay at 1.
                                   EXPECT_EQ(log.Matching("Content video already added.").size(), 1u);
                                   EXPECT_EQ(session->GetBFCPChannels().size(), 1u);
                               }
                           },
                       }))));
}

INSTANTIATE_TEST_SUITE_P(Cases, ContentAfterEstablishmentTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "MainDisabled" : "MainActive");
                         });

// BFCP refused by the far end: no polling, and the call's BFCP channel is dropped.
TEST_F(CallSessionContentTest, BFCPRefusedByTheFarEndIsRemovedAtEstablishment)
{
    // Without the main video the offer would have no BFCP line, and there would be nothing for the
    // far end to refuse. The answer still accepts both videos, so only BFCP is turned down.
    Run(Then(Connected(), Then({[&] { AddMainVideo(); }},
                               Then(Established(VideoAnswer(false)), {[&] {
                                        // The refusal concerns BFCP alone; the call must still
                                        // become established.
                                        EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                                        EXPECT_EQ(log.Matching("BFCP not supported by both parties. Cannot initiate "
                                                               "BFCP connection polling")
                                                      .size(),
                                                  1u);
                                        EXPECT_TRUE(session->GetBFCPChannels().empty());
                                        EXPECT_EQ(log.Matching("::StartBFCPConnectionPolling(): ").size(), 0u);
                                    }}))));
}

// The conference data of the callEstablished action: the video flag of the details handed
// over is the data's "video", true without one; no data, no details. The call is answered.
struct ConferenceCase {
    const char* name;
    const char* sConferenceData;  // JSON, or empty for none
    // The exact list of conference events expected, in order; an empty list means that none may
    // arrive.
    Strings requested;
};

void PrintTo(const ConferenceCase& c, std::ostream* os) { *os << c.name; }

class ConferenceDetailsTest : public test::CallSessionCallTest,
                              public ::testing::WithParamInterface<ConferenceCase> {};

TEST_P(ConferenceDetailsTest, ReachTheListenersWhenTheCallIsEstablished)
{
    const ConferenceCase& c = GetParam();
    Run(Then(Connected(), Then(Answered(), {[&] {
                                                Json::Value action;
                                                action["action"] = "ESTABLISHED";
                                                // For an empty string the whole actionDetails member
                                                // stays out of the message, which is different from
                                                // sending an empty conferenceData object.
                                                if (*c.sConferenceData != '\0') {
                                                    action["actionDetails"]["conferenceData"] =
                                                        test::ParseJson(c.sConferenceData);
                                                }
                                                // Drops the events of connecting and answering. It
                                                // must come before the message is received, or the
                                                // events of this establishment would be lost as
                                                // well.
                                                heard->heard.clear();
                                                service.Websocket().ReceiveText(Telephony(
                                                    "C1", "callEstablished", WriteCompactJson(action)));
                                            },
                                            [&] {
                                                Strings requested;
                                                for (const std::string& event : heard->heard) {
                                                    // True only when the text stands at the very start
                                                    // of the event. State changes and other events are
                                                    // passed over, so the comparison below covers the
                                                    // conference events alone.
                                                    if (event.rfind("conference requested", 0) == 0) {
                                                        requested.push_back(event);
                                                    }
                                                }
                                                EXPECT_EQ(requested, c.requested);
                                                EXPECT_TRUE(session->GetDetails().m_bAnswered);
                                                EXPECT_EQ(session->GetState(), ePROVIDER_CALL_STATE_ESTABLISHED);
                                            }})));
}

// The digit after "conference requested" is the video flag: "video":false gives 0, and m1 without
// a video member gives 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConferenceDetailsTest,
    ::testing::Values(ConferenceCase{"video_false", R"({"meetingId":"m1","video":false})", {"conference requested 0"}},
                      ConferenceCase{"no_video", R"({"meetingId":"m1"})", {"conference requested 1"}},
                      ConferenceCase{"no_data", "", {}}),
    [](const ::testing::TestParamInfo<ConferenceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorkit
