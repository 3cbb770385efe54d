/*
 * Checks the documents that describe a call: preferences, capabilities, a single call and the
 * calls list. Values are set or read from JSON, then compared in two outputs: the JSON body, which
 * has to stay complete, and the log text from ToText(), where passcodes are masked. The SDP offer
 * is the exception, as it appears in neither output. The remaining tests fix what the getters
 * answer for absent, repeated or unrecognised values.
 */
#include "provider/http/protocol/HTTPCallPreferences.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallCapability.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;
using test::ToJsonValue;

// The offer can be read back through its getter but is kept apart from the JSON fields, so a key
// inside it reaches neither the body nor the log text.
TEST(HTTPCallPreferencesTest, SdpOfferNeverReachesTheBody)
{
    CHTTPCallPreferences_v1 preferences;
    EXPECT_FALSE(preferences.GetSdpOffer());
    // Setting an empty offer counts as having none.
    preferences.SetSdpOffer("");
    EXPECT_FALSE(preferences.GetSdpOffer());
    preferences.SetSdpOffer("v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY\r\n");
    preferences.SetSubject("hello");
    EXPECT_EQ(*preferences.GetSdpOffer(), "v=0\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SECRETKEY\r\n");
    EXPECT_EQ(JsonText(ToJsonValue(preferences)), JsonText(ParseJson(R"({"subject":"hello"})")));
    EXPECT_EQ(preferences.ToText(false).find("SECRETKEY"), std::string::npos);
}

TEST(HTTPCallPreferencesTest, ListsAppendInOrder)
{
    CHTTPCallPreferences_v1 preferences;
    // No list exists before the first AddParticipant(); the getter answers with an empty one.
    EXPECT_TRUE(preferences.GetParticipants().empty());
    auto pFirst = CHTTPParticipant_v1::Create();
    pFirst->SetRemoteAddress("1001");
    auto pSecond = CHTTPParticipant_v1::Create();
    pSecond->SetRemoteAddress("1002");
    preferences.AddParticipant(pFirst);
    preferences.AddParticipant(pSecond);
    const auto participants = preferences.GetParticipants();
    ASSERT_EQ(participants.size(), 2u);
    EXPECT_EQ(*participants[1]->GetRemoteAddress(), "1002");
    EXPECT_EQ(JsonText(ToJsonValue(preferences)),
              JsonText(ParseJson(R"({"participants":[{"remoteAddress":"1001"},{"remoteAddress":"1002"}]})")));
}

TEST(HTTPCallPreferencesTest, PasscodeMaskedInLogTextOnly)
{
    CHTTPCallPreferences_v1 preferences;
    auto pConference = CHTTPConferenceData_v1::Create();
    pConference->SetMeetingPasscode("987654");
    pConference->SetMeetingId("M1");
    preferences.SetConferenceData(pConference);
    // Masking has to work in both layouts. The meeting id must still be readable, which shows that
    // only the passcode is replaced.
    for (const bool styled : {true, false}) {
        const std::string text = preferences.ToText(styled);
        EXPECT_EQ(text.substr(0, 1), "\n");
        EXPECT_EQ(text.find("987654"), std::string::npos) << text;
        EXPECT_NE(text.find("*****"), std::string::npos);
        EXPECT_NE(text.find("M1"), std::string::npos);
    }
    // The mask belongs to the log text alone; the document itself still carries the real passcode
    // after ToText() has run.
    EXPECT_EQ(ToJsonValue(preferences)["conferenceData"]["meetingPasscode"].asString(), "987654");

    // A null passcode, or no conference data at all, is left as it is.
    const Json::Value nullPasscode = ParseJson(R"({"conferenceData":{"meetingPasscode":null}})");
    // This overload prints the JSON it is given, not the fields of the object: the passcode set
    // above plays no part in the result.
    EXPECT_EQ(preferences.ToText(nullPasscode, false), "\n" + JsonText(nullPasscode));
}

TEST(HTTPCallPreferencesTest, DenialReasons)
{
    const struct {
        const char* text;
        std::uint32_t reason;
    } cases[] = {{"CALL_ON_HOLD", 2}, {"call_on_hold", 0}, {"CALL_ON_HOLD ", 0}, {"NOT_DENIED", 1},
                 {"MEDIA_PRESERVED", 7}, {"", 0}};
    // Only the exact text counts: CALL_ON_HOLD gives 2, while lower case, a trailing space or an
    // empty text gives 0, the same as an absent field.
    for (const auto& c : cases) {
        CHTTPCallCapability_v1 capability;
        Json::Value body;
        body["denialReason"] = c.text;
        capability.FromJson(body);
        EXPECT_EQ(capability.GetDenialReason(), c.reason) << c.text;
    }
    EXPECT_EQ(CHTTPCallCapability_v1().GetDenialReason(), 0u);
}

TEST(HTTPCallTest, ReadingRules)
{
    CHTTPCall_v1 call;
    // Time stamps are read from text only: "42" gives 42, while the plain number 12345 is treated
    // as absent.
    call.FromJson(ParseJson(R"({"callHeldTimeStamp":"42","callEstablishedTimeStamp":12345})"));
    EXPECT_EQ(*call.GetCallHeldTimeStamp(), 42u);
    EXPECT_FALSE(call.GetCallEstablishedTimeStamp());
    // The document has no hold capability, yet the getter returns an object that can be used
    // without a null check and answers with defaults.
    EXPECT_FALSE(call.GetHoldCapability()->GetAllowed());
    EXPECT_EQ(call.GetHoldCapability()->GetDenialReason(), 0u);
    EXPECT_EQ(call.GetAlertType(), eALERT_TYPE_UNSPECIFIED);
}

TEST(HTTPCallsTest, CallIdsKeepOrderAndGaps)
{
    CHTTPCalls_v1 calls;
    EXPECT_TRUE(calls.GetCallIds().empty());
    calls.FromJson(ParseJson(R"({"calls":[]})"));
    EXPECT_TRUE(calls.GetCallIds().empty());
    calls.FromJson(ParseJson(R"({"calls":[{"callId":"C1"},{"state":"x"},{"callId":"C1"}]})"));
    // One id is returned per list element, so positions match the list: the element without a
    // callId gives an empty string in the middle, and the repeated C1 is not merged.
    EXPECT_EQ(calls.GetCallIds(), (std::vector<std::string>{"C1", "", "C1"}));
}

// Passcodes are masked in every logged document, the calls list included.
TEST(HTTPCallsTest, PasscodesOfListedCallsAreMasked)
{
    const Json::Value body = ParseJson(R"({"calls":[{"callId":"C1","conferenceData":{"meetingPasscode":"111222"}},
                                                    {"callId":"C2","conferenceData":{"meetingPasscode":"333444"}}]})");
    CHTTPCalls_v1 calls;
    calls.FromJson(body);
    const std::string text = calls.ToText(true);
    EXPECT_EQ(text.find("111222"), std::string::npos) << text;
    EXPECT_EQ(text.find("333444"), std::string::npos) << text;
    EXPECT_NE(text.find("C2"), std::string::npos);
    // Compared with the body that was read, to show that masking did not alter the stored list.
    EXPECT_EQ(JsonText(ToJsonValue(calls)), JsonText(body));

    CHTTPCall_v1 call;
    call.FromJson(body["calls"][0]);
    EXPECT_EQ(call.ToText(false).find("111222"), std::string::npos);
}

}  // namespace
}  // namespace vantorkit
