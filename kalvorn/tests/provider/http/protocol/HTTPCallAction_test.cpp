/*
 * Checks how call actions and media channels translate between enum values and the texts in their
 * JSON. Each test either sets values and compares the written document, or reads a document and
 * asks the getters. Texts match exactly, including case, and an unrecognised text falls back to a
 * default value instead of failing. Fields that were not set stay out of the document, and reading
 * an absent field does not create it.
 */
#include "provider/http/protocol/HTTPCallAction.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;
using test::ToJsonValue;

// Runs past both ends of the named range. Values 2 to 19 must survive a round trip, which also
// proves that no two share a name; 0, 1, 20 and 21 are all written as UNKNOWN_ACTION and so read
// back as that one value.
TEST(HTTPCallActionTest, ActionNamesBothWays)
{
    for (std::uint32_t value = 0; value <= 21; ++value) {
        CHTTPCallAction_v1 action;
        action.SetAction(static_cast<etCallAction>(value));
        const std::string written = *action.GetStringField("action");
        if (value >= 2 && value <= 19) {
            EXPECT_NE(written, "UNKNOWN_ACTION") << value;
            EXPECT_EQ(action.GetAction(), value) << written;
        } else {
            EXPECT_EQ(written, "UNKNOWN_ACTION") << value;
            EXPECT_EQ(action.GetAction(), eCALL_ACTION_UNKNOWN_ACTION);
        }
    }
    CHTTPCallAction_v1 end;
    end.SetAction(eCALL_ACTION_END);
    EXPECT_EQ(JsonText(ToJsonValue(end)), JsonText(ParseJson(R"({"action":"END"})")));

    // A received text that matches no name gives UNDEFINED, which differs from the UNKNOWN_ACTION
    // value above. Lower case and a trailing space are enough to miss.
    for (const char* text : {"INCOMING_OFFER_REQUEST", "end", "", "END "}) {
        CHTTPCallAction_v1 received;
        Json::Value body;
        body["action"] = text;
        received.FromJson(body);
        EXPECT_EQ(received.GetAction(), eCALL_ACTION_UNDEFINED) << text;
    }
    EXPECT_EQ(CHTTPCallAction_v1().GetAction(), eCALL_ACTION_UNDEFINED);
}

TEST(HTTPCallActionTest, SdpAndAlertTypes)
{
    CHTTPCallAction_v1 action;
    // ALERT_TYPE_UNKNOWN is a text of its own with its own value; a text that is not recognised,
    // as further down, gives UNSPECIFIED instead.
    action.FromJson(ParseJson(R"({"actionDetails":{"sdpType":"offer","alertType":"ALERT_TYPE_UNKNOWN"}})"));
    EXPECT_EQ(action.GetSdpType(), eHTTP_SDP_NONE);
    EXPECT_EQ(action.GetAlertType(), eALERT_TYPE_UNKNOWN);
    action.FromJson(ParseJson(R"({"actionDetails":{"sdpType":"ANSWER","alertType":"ALERT_TYPE_TEST_REPETITIVE"}})"));
    EXPECT_EQ(action.GetSdpType(), eHTTP_SDP_ANSWER);
    EXPECT_EQ(action.GetAlertType(), 21u);
    action.FromJson(ParseJson(R"({"actionDetails":{"alertType":"ALERT_TYPE_SOMETHING"}})"));
    EXPECT_EQ(action.GetAlertType(), eALERT_TYPE_UNSPECIFIED);
    EXPECT_EQ(CHTTPCallAction_v1().GetAlertType(), eALERT_TYPE_UNSPECIFIED);

    CHTTPCallAction_v1 written;
    // Values without a text are written as empty strings, so the keys are still present. The line
    // id is signed and keeps -1.
    written.SetSdpType(eHTTP_SDP_NONE);
    written.SetAlertType(static_cast<etHTTPAlertType>(22));
    written.SetKxLineID(-1);
    EXPECT_EQ(JsonText(ToJsonValue(written)),
              JsonText(ParseJson(R"({"actionDetails":{"sdpType":"","alertType":"","kxLineID":-1}})")));
    EXPECT_EQ(*written.GetKxLineID(), -1);
}

TEST(HTTPCallActionTest, EmptyActionWritesNothingAndReadsAbsent)
{
    CHTTPCallAction_v1 action;
    // With nothing set the document is JSON null, not an empty object.
    EXPECT_TRUE(ToJsonValue(action).isNull());
    action.FromJson(ParseJson(R"({"action":"HOLD"})"));
    EXPECT_FALSE(action.GetSdp());
    EXPECT_FALSE(action.GetEarlyMedia());
    EXPECT_TRUE(action.GetVideoChannels().empty());
    EXPECT_TRUE(action.GetParticipants().empty());
    // The getters called above must not have added an empty actionDetails to the document.
    EXPECT_EQ(JsonText(ToJsonValue(action)), JsonText(ParseJson(R"({"action":"HOLD"})")));
}

TEST(HTTPCallActionTest, InitialMediaAnswerCarriesOfferAndChannels)
{
    CHTTPCallAction_v1 action;
    action.SetAction(eCALL_ACTION_INITIAL_MEDIA);
    action.SetSdpType(eHTTP_SDP_OFFER);
    action.SetSdp("v=0\r\n");
    auto pAudio = std::make_shared<CHTTPMediaChannel_v1>(true, 3);
    pAudio->SetChannelId("p-audio-1");
    action.SetAudioChannel(pAudio);
    // The constructor's number is not the direction enum: here 1 gives SEND_ONLY, 2 RECEIVE_ONLY
    // and 3 SEND_RECEIVE, while the enum has RECEIVE_ONLY as 1 and SEND_ONLY as 2. Another number,
    // such as 9, gives INACTIVE.
    action.AddVideoChannel(std::make_shared<CHTTPMediaChannel_v1>(false, 2));
    action.AddVideoChannel(std::make_shared<CHTTPMediaChannel_v1>(true, 9));
    EXPECT_EQ(JsonText(ToJsonValue(action)), JsonText(ParseJson(R"({"action":"INITIAL_MEDIA","actionDetails":{
        "sdp":"v=0\r\n","sdpType":"OFFER",
        "audioChannel":{"channelId":"p-audio-1","direction":"SEND_RECEIVE","state":"ENABLE"},
        "videoChannels":[{"direction":"RECEIVE_ONLY","state":"DISABLE"},{"direction":"INACTIVE","state":"ENABLE"}]}})")));
}

TEST(HTTPMediaChannelTest, DirectionAndStateTexts)
{
    CHTTPMediaChannel_v1 channel;
    // One channel is reused for all rows, so the last one shows that an unmatched text resets the
    // direction to 0 and does not keep the 3 read just before.
    for (const auto& [text, direction] : std::vector<std::pair<const char*, std::uint32_t>>{
             {"INACTIVE", 0}, {"RECEIVE_ONLY", 1}, {"SEND_ONLY", 2}, {"SEND_RECEIVE", 3}, {"send_only", 0}}) {
        Json::Value body;
        body["direction"] = text;
        channel.FromJson(body);
        EXPECT_EQ(channel.GetDirection(), direction) << text;
    }
    EXPECT_EQ(CHTTPMediaChannel_v1().GetDirection(), eHTTP_MEDIA_INACTIVE);
    channel.FromJson(ParseJson(R"({"state":"enable"})"));
    EXPECT_EQ(channel.GetState(), eHTTP_MEDIA_CHANNEL_DISABLE);
    channel.SetDirection(static_cast<etHTTPMediaDirection>(4));
    channel.SetState(static_cast<etHTTPMediaChannelState>(2));
    EXPECT_EQ(*channel.GetStringField("direction"), "");
    EXPECT_EQ(*channel.GetStringField("state"), "");
    EXPECT_EQ(*CHTTPMediaChannel_v1(true, 1).GetStringField("direction"), "SEND_ONLY");
    EXPECT_FALSE(CHTTPMediaChannel_v1(true, 1).GetChannelId());
}

}  // namespace
}  // namespace vantorkit
