/*
 * Checks the step from a content type and a parsed JSON body to a typed document. DeserializeData
 * picks the document class by media type and fills it from the body; when no class is registered,
 * it returns false but still hands back a CHTTPChannelError. The table kRegistered drives the
 * round-trip test and also supplies, by position, the bodies for the getter test. The remaining
 * tests cover bodies that are not objects, the recognition of JSON content types and the accept
 * lists.
 */
#include "provider/http/protocol/HTTPJSONSerializer.h"

#include <gtest/gtest.h>

#include "../../../support/CapturingLogSink.h"
#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPCallPreferences.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPResources.h"
#include "provider/http/protocol/HTTPServices.h"

namespace vantorkit {
namespace {

using test::ParseJson;
using test::ToJsonValue;

// Ties a media type to the data type its document must report and to a body that exercises its
// members.
struct RegisteredCase {
    const char* mediaType;
    IHTTPChannelData::etDataType dataType;
    // Serves as input and as expected output, so it may hold only members that the document both
    // reads and writes; an unknown member would be lost on the way back and fail the comparison.
    const char* body;
};

// One sample body per registered media type; every document must read it and
// write back exactly the members it knows.
const RegisteredCase kRegistered[] = {
    {"application/vnd.norvane.rmx.error.v1+json", IHTTPChannelData::eDATA_ERROR,
     R"({"error":[{"errorCode":409,"errorMsg":"busy","displayMsg":"Busy"}],"additionalData":{"retryAfter":10}})"},
    {"application/vnd.norvane.rmx.resources.v1+json", IHTTPChannelData::eDATA_RESOURCES,
     R"({"resources":[{"name":"calls","serviceReference":{"href":"https://h/calls"}}],
         "notificationService":{"websocket":{"href":"wss://h/ws"},"sse":{"href":"https://h/sse"}},
         "sessionManagement":{"href":"https://h/s","timeout":120,"username":"u"},
         "clientManagement":{"refreshClient":{"href":"https://h/r","method":"GET"},
                             "terminateClient":{"href":"https://h/s","method":"DELETE"},"timeout":90}})"},
    {"application/vnd.norvane.rmx.services.v1+json", IHTTPChannelData::eDATA_SERVICES,
     R"({"action":"ACTIVATE","service":"CALLS","extendedData":{"mode":"COMPUTER","mediaServiceType":"STANDARD",
         "recoveryToken":"r","register":true}})"},
    {"application/vnd.norvane.rmx.callpreferences.v1+json", IHTTPChannelData::eDATA_CALL_PREFERENCES,
     R"({"subject":"s","audioChannel":{"channelId":"p-audio-1","direction":"SEND_RECEIVE","state":"ENABLE"},
         "videoChannels":[{"channelId":"p-video-1","direction":"SEND_ONLY","state":"DISABLE"}],
         "participants":[{"remoteAddress":"1234"}],"userToUserData":{"contextId":"c"},
         "conferenceData":{"meetingId":"m","video":true,"bandwidth":512},"desiredBandwidth":2000})"},
    {"application/vnd.norvane.rmx.call.v1+json", IHTTPChannelData::eDATA_CALL,
     R"({"callId":"C1","href":"https://h/calls/C1","state":"ALERTING","kxLineID":-5,"creationTime":8589934592,
         "callHeldTimeStamp":7,"incoming":false,"alertType":"ALERT_TYPE_NONE",
         "capabilities":{"holdCapability":{"allowed":true,"denialReason":"NOT_DENIED","href":"https://h/hold"}}})"},
    {"application/vnd.norvane.rmx.calls.v1+json", IHTTPChannelData::eDATA_CALLS,
     R"({"calls":[{"callId":"C1"},{"callId":"C2","state":"ACTIVE"}]})"},
    {"application/vnd.norvane.rmx.callaction.v1+json", IHTTPChannelData::eDATA_CALL_ACTION,
     R"({"action":"INITIAL_MEDIA","actionDetails":{"sdp":"v=0\r\n","sdpType":"OFFER","earlyMedia":true,
         "audioChannel":{"channelId":"a"},"videoChannels":[{"channelId":"v"}],"kxLineID":3}})"},
};

TEST(HTTPJSONSerializerTest, EveryRegisteredMediaTypeMakesItsDocument)
{
    // Covers the way in and the way back: the body is read into a document, which is then written
    // out and compared with the same body. A member that is read but not written, or written under
    // another name, shows up as a difference.
    for (const auto& c : kRegistered) {
        std::shared_ptr<IHTTPChannelData> pData;
        const Json::Value body = ParseJson(c.body);
        ASSERT_TRUE(CHTTPJSONSerializer::DeserializeData(c.mediaType, body, pData)) << c.mediaType;
        // Stops here on a null pointer, since the checks below dereference it.
        ASSERT_TRUE(pData);
        EXPECT_EQ(pData->GetDataType(), c.dataType) << c.mediaType;
        EXPECT_EQ(pData->GetMediaType(), c.mediaType);
        EXPECT_EQ(test::JsonText(ToJsonValue(*pData)), test::JsonText(body)) << c.mediaType;
    }
}

// The round trip alone would not notice a value that is stored but handed out by the wrong getter,
// so this test reads the values one by one.
TEST(HTTPJSONSerializerTest, ReadFieldsReachTheGetters)
{
    std::shared_ptr<IHTTPChannelData> pData;
    // Index 4 is the call document and index 6 below is the call action. The positions are fixed
    // by the order of kRegistered, so an entry inserted before them makes the casts below fail.
    ASSERT_TRUE(CHTTPJSONSerializer::DeserializeData(kRegistered[4].mediaType, ParseJson(kRegistered[4].body), pData));
    const auto pCall = std::dynamic_pointer_cast<CHTTPCall>(pData);
    ASSERT_TRUE(pCall);
    EXPECT_EQ(*pCall->GetCallId(), "C1");
    EXPECT_EQ(*pCall->GetKxLineID(), -5);
    // This is 2 to the power of 33, which does not fit in 32 bits; cut to 32 bits it would read as
    // 0.
    EXPECT_EQ(*pCall->GetCreationTime(), 8589934592ull);
    EXPECT_EQ(*pCall->GetCallHeldTimeStamp(), 7u);
    // The dereference matters: it checks that the value is present and false, not that it is
    // missing.
    EXPECT_FALSE(*pCall->GetIncoming());
    EXPECT_EQ(pCall->GetAlertType(), 2u);
    EXPECT_TRUE(*pCall->GetHoldCapability()->GetAllowed());
    EXPECT_EQ(pCall->GetHoldCapability()->GetDenialReason(), eDENIAL_REASON_NOT_DENIED);
    // The body has only holdCapability, yet the getter of a capability that was not sent must
    // return something that can be dereferenced. There is no star before GetAllowed() here, so
    // this checks that the flag is unset, unlike the hold check above, which reads its value.
    EXPECT_FALSE(pCall->GetSendDtmfCapability()->GetAllowed());

    // Reuses pData for the second document; pCall holds its own reference to the first.
    ASSERT_TRUE(CHTTPJSONSerializer::DeserializeData(kRegistered[6].mediaType, ParseJson(kRegistered[6].body), pData));
    const auto pAction = std::dynamic_pointer_cast<CHTTPCallAction>(pData);
    ASSERT_TRUE(pAction);
    EXPECT_EQ(pAction->GetAction(), eCALL_ACTION_INITIAL_MEDIA);
    EXPECT_EQ(pAction->GetSdpType(), eHTTP_SDP_OFFER);
    // The raw string in the table holds backslash escapes, which the JSON parser turns into a real
    // carriage return and line feed.
    EXPECT_EQ(*pAction->GetSdp(), "v=0\r\n");
    EXPECT_EQ(*pAction->GetAudioChannel()->GetChannelId(), "a");
    ASSERT_EQ(pAction->GetVideoChannels().size(), 1u);
    EXPECT_EQ(*pAction->GetVideoChannels()[0]->GetChannelId(), "v");
}

// The media type must match exactly: a charset parameter, a capital first letter, an unregistered
// name, plain application/json and an empty type are all refused, although the body would be a
// valid call.
TEST(HTTPJSONSerializerTest, UnregisteredOrParameterisedTypeGivesInvalidResponse)
{
    test::CCapturingLogSink log;
    for (const std::string type : {"application/vnd.norvane.rmx.call.v1+json; charset=utf-8",
                                   "application/vnd.norvane.rmx.user.v1+json",
                                   "Application/vnd.norvane.rmx.call.v1+json", "application/json", ""}) {
        std::shared_ptr<IHTTPChannelData> pData;
        // False does not mean that pData is empty: the caller finds the error in it.
        EXPECT_FALSE(CHTTPJSONSerializer::DeserializeData(type, ParseJson(R"({"callId":"C1"})"), pData)) << type;
        const auto pError = std::dynamic_pointer_cast<CHTTPChannelError>(pData);
        ASSERT_TRUE(pError) << type;
        EXPECT_EQ(pError->GetDataType(), IHTTPChannelData::eDATA_ERROR);
        EXPECT_EQ(pError->GetMediaType(), "");
        EXPECT_EQ(pError->GetCategory(), CHTTPError::INVALID_RESPONSE);
        EXPECT_EQ(pError->GetProtocolErrorCode(), 0u);
        // The refused type is appended as it came, so the empty type leaves just the prefix with
        // its trailing blank.
        EXPECT_EQ(pError->GetErrorMessage(), "Unsupported version: " + type);
    }
    // Only one of the five types has this name, so the single match shows that a refusal is logged
    // once.
    EXPECT_EQ(log.Matching("CHTTPJSONSerializer::DeserializeData(): Unsupported version: "
                           "application/vnd.norvane.rmx.user.v1+json")
                  .size(),
              1u);
}

// An array, a string, a number, a boolean and null all parse as JSON but have no members. Reading
// them succeeds and gives a document with nothing set, so a caller has to look at IsSet() and not
// just at the return value.
TEST(HTTPJSONSerializerTest, BodyOfAnotherJsonKindReadsAsEmpty)
{
    for (const char* text : {"[1,2]", "\"text\"", "12", "true", "null"}) {
        std::shared_ptr<IHTTPChannelData> pData;
        EXPECT_TRUE(CHTTPJSONSerializer::DeserializeData("application/vnd.norvane.rmx.resources.v1+json",
                                                         ParseJson(text), pData));
        const auto pResources = std::dynamic_pointer_cast<CHTTPResources>(pData);
        ASSERT_TRUE(pResources);
        EXPECT_FALSE(pResources->IsSet()) << text;
        // With no timeout in the body the getter answers with its default of 180.
        EXPECT_EQ(pResources->GetClientManagementTimeout(), 180u);
    }
}

// Two rules with different treatment of case. The plain type application/json matches in any case
// shown here, while the +json suffix must be lower case and needs at least one character before
// it: "x+json" passes, "+json" does not. A parameter after the type makes the match fail.
TEST(HTTPJSONSerializerTest, JsonContentTypes)
{
    const struct {
        const char* type;
        bool json;
    } cases[] = {
        {"application/vnd.norvane.rmx.calls.v1+json", true},
        {"APPLICATION/JSON", true},
        {"application/json", true},
        {"application/json; charset=utf-8", false},
        {"+json", false},
        {"x+json", true},
        {"application/vnd.norvane.rmx.calls.v1+JSON", false},
        {"text/event-stream", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CHTTPJSONSerializer::IsJSONContentType(c.type), c.json) << c.type;
    }
}

// The types are spelled as in kRegistered, so a reply of an accepted type is one that
// DeserializeData can read. Changing a version in one place means changing it in the other.
TEST(HTTPJSONSerializerTest, AcceptListsHoldOneTypeEach)
{
    using S = CHTTPJSONSerializer;
    EXPECT_EQ(S::GetResourcesAcceptTypes(), S::AcceptTypes{"application/vnd.norvane.rmx.resources.v1+json"});
    EXPECT_EQ(S::GetErrorAcceptTypes(), S::AcceptTypes{"application/vnd.norvane.rmx.error.v1+json"});
    EXPECT_EQ(S::GetCallAcceptTypes(), S::AcceptTypes{"application/vnd.norvane.rmx.call.v1+json"});
    EXPECT_EQ(S::GetCallsAcceptTypes(), S::AcceptTypes{"application/vnd.norvane.rmx.calls.v1+json"});
    EXPECT_EQ(S::GetServicesAcceptTypes(), S::AcceptTypes{"application/vnd.norvane.rmx.services.v1+json"});
}

}  // namespace
}  // namespace vantorkit
