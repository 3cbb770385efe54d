/*
 * Checks how telephony notifications are read, written and turned into log text. Receive starts
 * from a whole envelope and so covers the choice of contents by service, while Contents parses the
 * inner object directly and skips that choice. The message data inside is JSON held as a string,
 * so it is decoded a second time, by its media type, when GetMessageData is called. Failures of
 * that second step come back as error objects that the tests inspect, not as exceptions.
 */
#include "provider/http/protocol/HTTPTelephonyNotification.h"

#include <gtest/gtest.h>

#include "../../../support/CapturingLogSink.h"
#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;

// The cast gives null when the envelope unwraps to another kind of message, so tests that look
// further into the result assert it first.
std::shared_ptr<CHTTPNotificationNotification> Receive(const std::string& envelope)
{
    return std::dynamic_pointer_cast<CHTTPNotificationNotification>(UnwrapNotificationMessage(ParseJson(envelope)));
}

std::shared_ptr<CHTTPTelephonyNotification> Contents(const std::string& contents)
{
    auto pTelephony = CHTTPTelephonyNotification_v1::Create();
    pTelephony->FromJson(ParseJson(contents));
    return pTelephony;
}

TEST(HTTPTelephonyNotificationTest, EveryMessageTypeReadsBack)
{
    // Writes each code with one object and reads it with another, so a code without a text of its
    // own would come back changed.
    for (std::uint32_t code = 0; code <= 17; ++code) {
        CHTTPTelephonyNotification_v1 written;
        written.SetMessageType(static_cast<etTelephonyMessageType>(code));
        CHTTPTelephonyNotification_v1 read;
        Json::Value value;
        written.ToJson(value);
        read.FromJson(value);
        EXPECT_EQ(read.GetMessageType(), code);
    }
    // The loop would also pass if writing and reading shared the same wrong spelling, so one text
    // is pinned here. Message types are case-sensitive: "callringing" reads as none.
    EXPECT_EQ(TelephonyMessageTypeToString(eTELEPHONY_CREATE_MEDIA_RESPONSE), "createMediaResponse");
    EXPECT_EQ(Contents(R"({"messageType":"callringing"})")->GetMessageType(), eTELEPHONY_MESSAGE_NONE);
    EXPECT_EQ(Contents(R"({"messageType":"callRinging"})")->GetMessageType(), eTELEPHONY_CALL_RINGING);
}

TEST(HTTPTelephonyNotificationTest, ServiceAndStatusIgnoreCase)
{
    // Unlike the message type, these two are matched in any case, so "Calls" and "DEACTIVATED" are
    // both recognised.
    const auto pContents = Contents(R"({"service":"Calls","status":"DEACTIVATED"})");
    EXPECT_EQ(pContents->GetServiceType(), eTELEPHONY_SERVICE_CALLS);
    EXPECT_EQ(pContents->GetStatus(), eTELEPHONY_STATUS_DEACTIVATED);
    EXPECT_EQ(Contents(R"({"service":"other","status":"Activated"})")->GetStatus(), eTELEPHONY_STATUS_ACTIVATED);
    EXPECT_EQ(Contents(R"({"service":"other"})")->GetServiceType(), eTELEPHONY_SERVICE_OTHER);
}

TEST(HTTPTelephonyNotificationTest, MessageDataDecodesByMediaType)
{
    // Must exist before the decoding below, since the log line is counted at the end.
    test::CCapturingLogSink log;
    // An empty errorStart means that only the data type is checked. Without a media type the data
    // is refused as an unsupported version, and text cut off after "action": gives a notification
    // error. The array [1,2] is valid JSON though not an object, and still yields a call action,
    // so the media type alone decides there.
    const struct {
        const char* contents;
        IHTTPChannelData::etDataType type;
        const char* errorStart;
    } cases[] = {
        {R"({"messageDataType":"application/vnd.norvane.rmx.callaction.v1+json","messageData":"{\"action\":\"RINGING\"}"})",
         IHTTPChannelData::eDATA_CALL_ACTION, ""},
        {R"({"messageDataType":"application/vnd.norvane.rmx.error.v1+json","messageData":"{\"error\":[{\"errorCode\":5000023}]}"})",
         IHTTPChannelData::eDATA_ERROR, ""},
        {R"({"messageDataType":"application/vnd.norvane.rmx.call.v1+json","messageData":"{\"callId\":\"C1\"}"})",
         IHTTPChannelData::eDATA_CALL, ""},
        {R"({"messageData":"{\"action\":\"RINGING\"}"})", IHTTPChannelData::eDATA_ERROR, "Unsupported version: "},
        {R"({"messageDataType":"application/vnd.norvane.rmx.callaction.v1+json","messageData":"{\"action\":"})",
         IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "Invalid json: "},
        {R"({"messageDataType":"application/vnd.norvane.rmx.callaction.v1+json","messageData":"[1,2]"})",
         IHTTPChannelData::eDATA_CALL_ACTION, ""},
    };
    for (const auto& c : cases) {
        const auto pData = Contents(c.contents)->GetMessageData();
        ASSERT_TRUE(pData) << c.contents;
        EXPECT_EQ(pData->GetDataType(), c.type) << c.contents;
        if (*c.errorStart != '\0') {
            // Both error data types in the table must be CHTTPError objects, or the category and
            // message could not be read.
            const auto pError = std::dynamic_pointer_cast<CHTTPError>(pData);
            ASSERT_TRUE(pError);
            EXPECT_EQ(pError->GetCategory(), CHTTPError::INVALID_RESPONSE);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test; what follows the prefix is left open.
            EXPECT_EQ(pError->GetErrorMessage().rfind(c.errorStart, 0), 0u) << pError->GetErrorMessage();
        }
    }
    // Index 3 is the row without a media type, so rows must not be reordered. Nothing follows the
    // prefix because there is no type to name.
    EXPECT_EQ(std::dynamic_pointer_cast<CHTTPError>(Contents(cases[3].contents)->GetMessageData())->GetErrorMessage(),
              "Unsupported version: ");
    // The truncated row is decoded once and logs once; the other rows, and the repeated decoding
    // just above, must not add this text.
    EXPECT_EQ(log.Matching("CHTTPTelephonyNotification_v1::Deserialize(): Invalid json: ").size(), 1u);
    // Empty data gives null rather than an error, even though the media type is missing here too.
    EXPECT_FALSE(Contents(R"({"messageData":""})")->GetMessageData());
}

TEST(HTTPTelephonyNotificationTest, WrittenDataIsTheHeldDocument)
{
    auto pContents = Contents(R"({"callId":"C1","messageData":"old text"})");
    auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eCALL_ACTION_END);
    // Replaces the text that was read: "old text" must not survive in the output. The new document
    // is written as a string holding JSON, not as a nested object.
    pContents->SetMessageData(pAction);
    Json::Value value;
    pContents->ToJson(value);
    EXPECT_EQ(value["messageData"].asString(), R"({"action":"END"})");
}

TEST(HTTPTelephonyNotificationTest, NotificationPicksContentsByServiceAndVersion)
{
    const auto pTelephony = Receive(R"({"notification":{"version":"1","application":"RMX","service":"telephony",
        "resource":"r","contents":{"callId":"C1","messageType":"callEnded"}}})");
    ASSERT_TRUE(pTelephony);
    const auto pContents = std::dynamic_pointer_cast<CHTTPTelephonyNotification>(pTelephony->GetContents());
    ASSERT_TRUE(pContents);
    EXPECT_EQ(pContents->GetCallId(), "C1");
    EXPECT_EQ(pContents->GetMessageType(), eTELEPHONY_CALL_ENDED);

    // The presence service is recognised, yet its contents are not handed out although the
    // document has some. Callers must expect null from GetContents on a valid notification.
    const auto pPresence = Receive(R"({"notification":{"version":"1","service":"presence","contents":{"a":1}}})");
    ASSERT_TRUE(pPresence);
    EXPECT_EQ(pPresence->GetServiceType(), eNOTIFICATION_SERVICE_PRESENCE);
    EXPECT_FALSE(pPresence->GetContents());
    // Telephony contents without any member are not handed out either.
    EXPECT_FALSE(Receive(R"({"notification":{"version":"1","service":"telephony","contents":[]}})")->GetContents());
    EXPECT_FALSE(Receive(R"({"notification":{"version":"1","service":"telephony"}})")->GetContents());
}

TEST(HTTPTelephonyNotificationTest, NotificationLogTextMasksEmbeddedSecrets)
{
    // The secrets sit inside the messageData string, so masking by member name works only if that
    // string is decoded as well. The line break after the key is escaped twice for the same
    // reason: once for the envelope and once for the embedded document.
    const Json::Value envelope = ParseJson(R"({"notification":{"version":"1","service":"telephony","contents":{
        "callId":"C1","messageType":"processMediaRequest",
        "messageDataType":"application/vnd.norvane.rmx.callaction.v1+json",
        "messageData":"{\"action\":\"INCOMING_HOLD\",\"actionDetails\":{\"conferenceData\":{\"meetingPasscode\":\"424242\"},\"sdp\":\"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:SRTPKEYSRTPKEY\\r\\n\",\"sdpType\":\"OFFER\"}}"}}})");
    const auto pMessage = UnwrapNotificationMessage(envelope);
    const std::string text = pMessage->ToText(envelope, true);
    EXPECT_EQ(text.find("424242"), std::string::npos) << text;
    EXPECT_EQ(text.find("SRTPKEYSRTPKEY"), std::string::npos) << text;
    // The action must remain readable, so leaving out the whole message data would not pass.
    EXPECT_NE(text.find("INCOMING_HOLD"), std::string::npos);
    // Not JSON: shown as it came, keys still hidden.
    const Json::Value plain = ParseJson(R"({"notification":{"contents":{"messageData":"not json"}}})");
    // The message was unwrapped from the earlier envelope, but the text comes from the value
    // passed in. With nothing to hide, the result is a line break and then the unchanged document.
    EXPECT_EQ(pMessage->ToText(plain, false), "\n" + JsonText(plain));
}

}  // namespace
}  // namespace vantorkit
