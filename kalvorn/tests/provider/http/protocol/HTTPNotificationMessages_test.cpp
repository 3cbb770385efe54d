/*
 * Checks the messages of the notification channel in both directions. Outgoing requests are built
 * from resources or notifications and put by WrapNotificationMessage into an envelope whose one
 * outer member names the kind of message. Incoming envelopes go through UnwrapNotificationMessage,
 * which picks a class by that name and the version and returns an error object, not null, for
 * those it refuses. Further tests cover the contents of discovery and result messages, the mapping
 * of error codes and the timeout of a request.
 */
#include "provider/http/protocol/HTTPNotificationMessages.h"

#include <gtest/gtest.h>

#include "../../../support/CapturingLogSink.h"
#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPCallAction.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"
#include "provider/http/protocol/HTTPTelephonyNotification.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;

// The expected JSON texts below spell this address out, so a change here must be repeated there.
constexpr char kCalls[] = "https://127.0.0.1:8443/rmx/s/S1/calls";

// The application name and the version are not passed in by the test; the classes add them. The
// resource is given by enum value and address, and the envelope shows the enum value as the text
// "telephony".
TEST(HTTPNotificationMessagesTest, SubscribeEnvelopeMatchesTheService)
{
    const auto pResource = std::make_shared<CHTTPNotificationResource_v1>(eNOTIFICATION_SERVICE_TELEPHONY, kCalls);
    const CHTTPNotificationSubscribe_v1 subscribe("subscribeTelephony1", {pResource});
    EXPECT_TRUE(subscribe.IsRequest());
    EXPECT_EQ(subscribe.GetRequestId(), "subscribeTelephony1");
    EXPECT_EQ(JsonText(WrapNotificationMessage(subscribe)),
              JsonText(ParseJson(R"({"subscribe":{"requestId":"subscribeTelephony1","resources":[
                  {"application":"RMX","resource":"https://127.0.0.1:8443/rmx/s/S1/calls","service":"telephony"}],
                  "version":"1"}})")));
    // A service value outside the enum must still give a usable text and not fail.
    EXPECT_EQ(CHTTPNotificationResource_v1(static_cast<etHTTPNotificationService>(7), "r").GetService(), "unknown");
}

// The action travels as a string that itself contains JSON, not as a nested object, so a receiver
// has to parse twice: first the envelope, then messageData.
TEST(HTTPNotificationMessagesTest, NotifyEnvelopeCarriesTheActionAsText)
{
    auto pAction = CHTTPCallAction_v1::Create();
    pAction->SetAction(eCALL_ACTION_INITIAL_MEDIA);
    pAction->SetSdpType(eHTTP_SDP_OFFER);
    pAction->SetSdp("v=0\r\n");
    auto pContents = CHTTPTelephonyNotification_v1::Create();
    pContents->SetCallId("C1");
    pContents->SetMessageType(eTELEPHONY_CREATE_MEDIA_RESPONSE);
    // Taken from the action itself, so the declared type cannot drift from the data it describes.
    pContents->SetMessageDataType(pAction->GetMediaType());
    pContents->SetMessageData(pAction);
    auto pNotification = std::make_shared<CHTTPNotificationNotification_v1>(eNOTIFICATION_SERVICE_TELEPHONY, kCalls);
    pNotification->SetContents(pContents);
    const CHTTPNotificationNotify_v1 notify("notifyTelephony1/createMediaResponse/C1", {pNotification});

    Json::Value envelope = WrapNotificationMessage(notify);
    const std::string data = envelope["notify"]["notifications"][0]["contents"]["messageData"].asString();
    // Members that were not set, such as the audio channel, must be absent from the text and not
    // appear as null.
    EXPECT_EQ(JsonText(ParseJson(data)),
              JsonText(ParseJson(R"({"action":"INITIAL_MEDIA","actionDetails":{"sdp":"v=0\r\n","sdpType":"OFFER"}})")));
    // The embedded text was checked above on its own. A fixed placeholder lets the rest of the
    // envelope be compared as a whole, without depending on how the inner document is laid out.
    envelope["notify"]["notifications"][0]["contents"]["messageData"] = "<data>";
    EXPECT_EQ(JsonText(envelope), JsonText(ParseJson(R"({"notify":{"notifications":[{"application":"RMX",
        "contents":{"callId":"C1","messageData":"<data>",
                    "messageDataType":"application/vnd.norvane.rmx.callaction.v1+json",
                    "messageType":"createMediaResponse"},
        "resource":"https://127.0.0.1:8443/rmx/s/S1/calls","service":"telephony"}],
        "requestId":"notifyTelephony1/createMediaResponse/C1","version":"1"}})")));
}

// Acceptance depends on the name and the version together. Discovery needs "1.0.0" and refuses
// "1", while subscribed, notified and notification take the string "1"; the number 1 is refused.
// An error is the reverse: it is read without a version or with a numeric one, but refused with
// the string "1". The kinds subscribe and notify are requests this side sends, so they are refused
// on arrival.
TEST(HTTPNotificationMessagesTest, AcceptedTypesAndVersions)
{
    // Has to exist before the messages are read, as their log lines are looked up in it at the
    // end.
    test::CCapturingLogSink log;
    const struct {
        const char* envelope;
        IHTTPChannelData::etDataType type;
        const char* message;  // of the error made instead, when the pair is refused
    } cases[] = {
        {R"({"discovery":{"version":"1.0.0"}})", IHTTPChannelData::eDATA_NOTIFICATION_DISCOVERY, ""},
        {R"({"discovery":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"({"subscribed":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_SUBSCRIBED, ""},
        {R"({"notified":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_NOTIFIED, ""},
        {R"({"notification":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_NOTIFICATION, ""},
        {R"({"notification":{"version":1}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"({"error":{"errorCode":500}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "<service>"},
        {R"({"error":{"version":2,"errorCode":500}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "<service>"},
        {R"({"error":{"version":"1","errorCode":500}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"({"subscribe":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"({"notify":{"version":"1"}})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"({"notified":null})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "Nothing to deserialize"},
        {R"({})", IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "Unsupported notification data type/version"},
        {R"([{"discovery":{"version":"1.0.0"}}])", IHTTPChannelData::eDATA_NOTIFICATION_ERROR,
         "Unsupported notification data type/version"},
        {R"("discovery")", IHTTPChannelData::eDATA_NOTIFICATION_ERROR, "Unsupported notification data type/version"},
    };
    for (const auto& c : cases) {
        const auto pMessage = UnwrapNotificationMessage(ParseJson(c.envelope));
        ASSERT_TRUE(pMessage) << c.envelope;
        EXPECT_EQ(pMessage->GetDataType(), c.type) << c.envelope;
        const auto pError = std::dynamic_pointer_cast<CHTTPNotificationError>(pMessage);
        // The message column has three meanings: empty means that a normal message is expected,
        // "<service>" marks an error sent by the service, and other text is the message of an
        // error made locally.
        if (std::string(c.message).empty()) {
            EXPECT_FALSE(pError) << c.envelope;
        } else if (std::string(c.message) == "<service>") {
            ASSERT_TRUE(std::dynamic_pointer_cast<CHTTPNotificationError_v1>(pMessage)) << c.envelope;
            // Follows from the errorCode 500 in the envelope. Errors made locally have
            // INTERNAL_ERROR, which lets a caller tell the two apart.
            EXPECT_EQ(pError->GetCategory(), CHTTPError::SERVER_ERROR);
        } else {
            ASSERT_TRUE(pError) << c.envelope;
            EXPECT_EQ(pError->GetCategory(), CHTTPError::INTERNAL_ERROR) << c.envelope;
            EXPECT_EQ(pError->GetErrorMessage(), c.message) << c.envelope;
        }
    }
    EXPECT_FALSE(log.Matching("CHTTPJSONSerializer::DeserializeNotificationChannelData():  Nothing to deserialize").empty());
    // Comes from the second row, discovery with version "1"; the line names both the kind and the
    // version that were refused.
    EXPECT_FALSE(log.Matching("Unsupported NotificationChannel data type/version: discovery v.1").empty());
}

// The application name is matched with its case: the services of "rmx" are ignored and only those
// of "RMX" count. Of the five capabilities three remain, in their order: "NOTIFY" is dropped for
// its case and 7 because it is not a string, while the repeated "notify" is kept twice.
TEST(HTTPNotificationMessagesTest, DiscoveryServicesOfTheAdapter)
{
    const auto pMessage = UnwrapNotificationMessage(ParseJson(R"({"discovery":{"version":"1.0.0",
        "applications":[{"name":"rmx","services":[{"name":"presence"}]},
                        {"name":"RMX","services":[{"name":"telephony","version":"1",
                            "capabilities":["notify","NOTIFY","subscribe","notify",7]}]}],
        "commandURL":"https://127.0.0.1/cmd","pingDelay":20}})"));
    const auto pDiscovery = std::dynamic_pointer_cast<CHTTPNotificationDiscovery>(pMessage);
    ASSERT_TRUE(pDiscovery);
    EXPECT_EQ(pDiscovery->GetCommandURL(), "https://127.0.0.1/cmd");
    EXPECT_EQ(*pDiscovery->GetPingDelay(), 20u);
    const auto services = pDiscovery->GetServices();
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0]->GetServiceType(), eNOTIFICATION_SERVICE_TELEPHONY);
    EXPECT_EQ(services[0]->GetCapabilities(),
              (std::vector<etHTTPNotificationCapability>{eNOTIFICATION_CAPABILITY_NOTIFY,
                                                         eNOTIFICATION_CAPABILITY_SUBSCRIBE,
                                                         eNOTIFICATION_CAPABILITY_NOTIFY}));
    EXPECT_TRUE(services[0]->HasCapability(eNOTIFICATION_CAPABILITY_SUBSCRIBE));
    EXPECT_FALSE(services[0]->HasCapability(eNOTIFICATION_CAPABILITY_GET_STATE));

    // With no "RMX" application at all the message is still a valid discovery, just with an empty
    // service list.
    const auto pOnlyLower = std::dynamic_pointer_cast<CHTTPNotificationDiscovery>(UnwrapNotificationMessage(
        ParseJson(R"({"discovery":{"version":"1.0.0","applications":[{"name":"rmx","services":[{"name":"x"}]}]}})")));
    ASSERT_TRUE(pOnlyLower);
    EXPECT_TRUE(pOnlyLower->GetServices().empty());
}

// Codes may be longer than an HTTP status, with further digits after the first three. 403 alone
// gives INVALID_PARAM_ERROR, but 403000 and 4030000 give AUTHENTICATION_ERROR, so the long form
// cannot simply be cut to three digits and mapped like the short one. 4220072 and 400000 count as
// parameter errors, 5000000 as a server error.
TEST(HTTPNotificationMessagesTest, ChannelErrorCodes)
{
    const struct {
        std::uint32_t code;
        std::uint32_t category;
    } cases[] = {{403, CHTTPError::INVALID_PARAM_ERROR},   {401, CHTTPError::AUTHENTICATION_ERROR},
                 {403000, CHTTPError::AUTHENTICATION_ERROR}, {4030000, CHTTPError::AUTHENTICATION_ERROR},
                 {409, CHTTPError::CONFLICT},               {400000, CHTTPError::INVALID_PARAM_ERROR},
                 {4000000, CHTTPError::INVALID_PARAM_ERROR}, {500, CHTTPError::SERVER_ERROR},
                 {5000000, CHTTPError::SERVER_ERROR},       {4220072, CHTTPError::INVALID_PARAM_ERROR}};
    for (const auto& c : cases) {
        // A new object for each row, so no value can be left over from the row before.
        CHTTPNotificationError_v1 error;
        Json::Value body;
        body["errorCode"] = c.code;
        body["errorMsg"] = "m";
        body["displayMsg"] = "d";
        error.FromJson(body);
        EXPECT_EQ(error.GetCategory(), c.category) << c.code;
        EXPECT_EQ(error.GetErrorCode(), c.code);
        EXPECT_EQ(error.GetErrorMessage(), "m");
        EXPECT_EQ(error.GetDisplayMessage(), "d");
        // The code from the body is available through GetErrorCode() only; the protocol code stays
        // 0.
        EXPECT_EQ(error.GetProtocolErrorCode(), 0u);
    }
    CHTTPNotificationError_v1 noCode;
    noCode.FromJson(ParseJson(R"({"errorMsg":"x"})"));
    // Without an errorCode no mapping takes place and the category is 0, even though a message was
    // given.
    EXPECT_EQ(noCode.GetCategory(), 0u);
}

// A single reply can hold both outcomes, so a caller has to look at the two lists and not expect
// one overall result. Each failed entry brings its own error, which goes through the same code
// mapping as above: 403000 becomes AUTHENTICATION_ERROR.
TEST(HTTPNotificationMessagesTest, ResultsOfSubscribed)
{
    const auto pSubscribed = std::dynamic_pointer_cast<CHTTPNotificationSubscribed>(UnwrapNotificationMessage(
        ParseJson(R"({"subscribed":{"version":"1","requestId":"subscribeTelephony1","results":{
            "successful":[{"application":"RMX","service":"presence","resource":"r1"}],
            "failed":[{"application":"RMX","service":"telephony","resource":"r2",
                       "error":{"errorCode":403000,"errorMsg":"no"}}]}}})")));
    ASSERT_TRUE(pSubscribed);
    EXPECT_TRUE(pSubscribed->IsResponse());
    EXPECT_EQ(pSubscribed->GetRequestId(), "subscribeTelephony1");
    ASSERT_EQ(pSubscribed->GetSuccessful().size(), 1u);
    EXPECT_EQ(pSubscribed->GetSuccessful()[0]->GetServiceType(), eNOTIFICATION_SERVICE_PRESENCE);
    const auto failed = pSubscribed->GetFailed();
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->GetResource(), "r2");
    EXPECT_EQ(failed[0]->GetError()->GetCategory(), CHTTPError::AUTHENTICATION_ERROR);
    EXPECT_EQ(failed[0]->GetError()->GetErrorMessage(), "no");

    // A reply without results and requestId is still accepted; it yields empty lists and an empty
    // id, so callers can loop over the lists without a check.
    const auto pEmpty = std::dynamic_pointer_cast<CHTTPNotificationNotified>(
        UnwrapNotificationMessage(ParseJson(R"({"notified":{"version":"1"}})")));
    ASSERT_TRUE(pEmpty);
    EXPECT_TRUE(pEmpty->GetSuccessful().empty());
    EXPECT_TRUE(pEmpty->GetFailed().empty());
    EXPECT_EQ(pEmpty->GetRequestId(), "");
}

TEST(HTTPNotificationMessagesTest, RequestTimeoutReportsOnce)
{
    test::CCapturingLogSink log;
    CHTTPNotificationSubscribe_v1 subscribe("subscribeTelephony3", {});
    subscribe.OnRequestTimeout();  // no handler: only the log line
    std::vector<std::pair<std::string, std::shared_ptr<CHTTPNotificationError>>> reports;
    // The handler refers to the local vector, so it may run only while that vector exists.
    subscribe.SetTimeoutHandler([&reports](const std::string& id, const std::shared_ptr<CHTTPNotificationError>& error) {
        reports.emplace_back(id, error);
    });
    // The earlier timeout without a handler is not made up for later: setting the handler reports
    // nothing by itself, and this call adds exactly one report.
    subscribe.OnRequestTimeout();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "subscribeTelephony3");
    EXPECT_EQ(reports[0].second->GetCategory(), CHTTPError::TIMEOUT);
    EXPECT_EQ(reports[0].second->GetErrorMessage(), "Notification request timed out.");
    // One line for each of the two calls, so the timeout is logged whether or not a handler is
    // set.
    EXPECT_EQ(log.Matching("CHTTPNotificationChannelRequest::OnRequestTimeout(): Request Id: subscribeTelephony3").size(),
              2u);
}

}  // namespace
}  // namespace vantorkit
