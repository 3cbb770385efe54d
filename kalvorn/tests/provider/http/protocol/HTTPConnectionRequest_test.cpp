/*
 * Drives each kind of connection request through the fake connection, with the test in the role of
 * the server. A request is made with the connection's liveness token, sent, and then given a
 * response or a channel error by hand; it judges the status, content type and body, and reports
 * one outcome to the connection. The tests read that outcome from the fake's journal, last error
 * and stored documents. Others cover the headers, the masking of the token in logs, and requests
 * that were dropped or have outlived their connection.
 */
#include "provider/http/protocol/HTTPConnectionRequest.h"

#include <gtest/gtest.h>

#include "../../../support/CapturingLogSink.h"
#include "FakeConnectionOperations.h"
#include "ProtocolTestSupport.h"

namespace vantorkit {
namespace {

using test::CFakeConnectionOperations;
using test::MakeResponse;

// These serve both as the expected Accept values and as response content types. A response type
// has to equal the expected one as a whole, so adding a charset makes it unsupported.
constexpr char kResources[] = "application/vnd.norvane.rmx.resources.v1+json";
constexpr char kServices[] = "application/vnd.norvane.rmx.services.v1+json";
constexpr char kCalls[] = "application/vnd.norvane.rmx.calls.v1+json";
constexpr char kError[] = "application/vnd.norvane.rmx.error.v1+json";

enum class Kind { Discover, Activate, GetCalls, Refresh };

// Passes on only the liveness token, not the connection itself, so the returned request may
// outlive the connection it was made for.
std::shared_ptr<CHTTPConnectionRequest> Make(Kind kind, CFakeConnectionOperations& connection)
{
    switch (kind) {
    case Kind::Discover:
        // Of the four kinds only this one is given a service token, and its URL has a query so
        // that the log test can check that the full address is printed.
        return std::make_shared<CHTTPDiscoverResourcesRequest>(connection.lock, "https://h/rmx?name=n", "s3cr3t-token");
    case Kind::Activate:
        return std::make_shared<CHTTPActivateCallsServiceRequest>(connection.lock, "https://h/services");
    case Kind::GetCalls:
        return std::make_shared<CHTTPGetCallsRequest>(connection.lock, "https://h/calls");
    case Kind::Refresh:
        return std::make_shared<CHTTPSessionRefreshRequest>(connection.lock, "https://h/refresh");
    }
    return nullptr;
}

// One response and the report it must cause. A category of 0 marks a success, for which no error
// is checked. messageStart is a prefix, but an empty one demands an empty message.
struct ResponseCase {
    Kind kind;
    std::uint16_t status;
    const char* contentType;
    const char* body;
    const char* event;  // what reached the connection
    std::uint32_t category;
    std::uint32_t protocolCode;
    const char* messageStart;
};

// The status is judged first. A success must carry the document type its kind expects; activation
// and refresh also accept none. For a failure the HTTP status sets category and code, and an error
// document adds only its text: 403 with an inner code of 5000023 stays INVALID_PARAM_ERROR with
// 403. An expected document or error document that cannot be parsed gives INVALID_RESPONSE with
// code 0, whatever the status.
TEST(HTTPConnectionRequestTest, ResponseTable)
{
    const ResponseCase cases[] = {
        {Kind::Discover, 200, kResources, R"({"resources":[]})", "OnResourceDiscoverySuccessful", 0, 0, ""},
        {Kind::Discover, 299, kResources, "{}", "OnResourceDiscoverySuccessful", 0, 0, ""},
        {Kind::Discover, 200, "application/json", "{}", "OnResourceDiscoveryFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
        {Kind::Discover, 200, "", "", "OnResourceDiscoveryFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
        {Kind::Discover, 200, "application/vnd.norvane.rmx.resources.v1+json; charset=utf-8", "{}",
         "OnResourceDiscoveryFailed", CHTTPError::INVALID_RESPONSE, 0, "Successful response with unsupported content"},
        {Kind::Discover, 200, kResources, "{\"resources\":", "OnResourceDiscoveryFailed", CHTTPError::INVALID_RESPONSE,
         0, "Invalid json: "},
        {Kind::Discover, 300, kResources, "{}", "OnResourceDiscoveryFailed", CHTTPError::SERVER_ERROR, 300, ""},
        {Kind::Discover, 401, "", "", "OnResourceDiscoveryFailed", CHTTPError::AUTHENTICATION_ERROR, 401, ""},
        {Kind::Discover, 407, "text/html", "<html/>", "OnResourceDiscoveryFailed",
         CHTTPError::PROXY_AUTHENTICATION_ERROR, 407, ""},
        {Kind::Discover, 403, kError, R"({"error":[{"errorCode":5000023,"errorMsg":"tech text"}]})",
         "OnResourceDiscoveryFailed", CHTTPError::INVALID_PARAM_ERROR, 403, "tech text"},
        {Kind::Discover, 500, kError, "not json", "OnResourceDiscoveryFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Invalid json: "},
        {Kind::Discover, 503, kResources, R"({"resources":[]})", "OnResourceDiscoveryFailed", CHTTPError::SERVER_ERROR,
         503, ""},
        {Kind::Activate, 200, "", "", "OnCallsServiceActivationSuccessful", 0, 0, ""},
        {Kind::Activate, 204, kServices, R"({"action":"ACTIVATE"})", "OnCallsServiceActivationSuccessful", 0, 0, ""},
        {Kind::Activate, 200, kServices, "{", "OnCallsServiceActivationFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Invalid json: "},
        {Kind::Activate, 200, kResources, "{}", "OnCallsServiceActivationFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
        {Kind::Activate, 500, "", "", "OnCallsServiceActivationFailed", CHTTPError::SERVER_ERROR, 500, ""},
        {Kind::GetCalls, 200, kCalls, R"({"calls":[{"callId":"C1"}]})", "OnGetCallsSuccessful", 0, 0, ""},
        {Kind::GetCalls, 200, "", "", "OnGetCallsFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
        {Kind::GetCalls, 404, kError, R"({"error":[{"errorCode":401,"errorMsg":"gone"}]})", "OnGetCallsFailed",
         CHTTPError::INVALID_PARAM_ERROR, 404, "gone"},
        {Kind::Refresh, 204, "", "", "OnSessionRefreshSuccessful", 0, 0, ""},
        {Kind::Refresh, 200, "", "ignored", "OnSessionRefreshSuccessful", 0, 0, ""},
        {Kind::Refresh, 200, kError, R"({"error":[]})", "OnSessionRefreshFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
        {Kind::Refresh, 200, "application/json", "{}", "OnSessionRefreshFailed", CHTTPError::INVALID_RESPONSE, 0,
         "Successful response with unsupported content"},
    };
    for (const auto& c : cases) {
        // A new fake for each row, since the journal and the last error would otherwise carry over
        // from the row before.
        CFakeConnectionOperations connection;
        const auto pRequest = Make(c.kind, connection);
        // A request that was sent returns itself; the result is null when the connection is gone,
        // as a later test shows.
        ASSERT_EQ(pRequest->Send(), pRequest);
        pRequest->OnResponse(MakeResponse(c.status, c.contentType, c.body));
        const std::string what = std::to_string(c.status) + " " + c.contentType + " " + c.body;
        ASSERT_FALSE(connection.events.empty()) << what;
        EXPECT_EQ(connection.events.back(), c.event) << what;
        if (c.category != 0) {
            ASSERT_TRUE(connection.lastError) << what;
            EXPECT_EQ(connection.lastError->GetCategory(), c.category) << what;
            EXPECT_EQ(connection.lastError->GetProtocolErrorCode(), c.protocolCode) << what;
            // Tests a prefix, because the text after "Invalid json: " comes from the parser and is
            // not fixed here.
            EXPECT_EQ(connection.lastError->GetErrorMessage().rfind(c.messageStart, 0), 0u)
                << what << ": " << connection.lastError->GetErrorMessage();
            // An empty string is a prefix of anything, so the check above proves nothing for these
            // rows and the message is compared in full.
            if (*c.messageStart == '\0') {
                EXPECT_EQ(connection.lastError->GetErrorMessage(), "") << what;
            }
        }
    }
}

// A redirection that reaches a request was not followed: the failure says where it led.
TEST(HTTPConnectionRequestTest, ARedirectionThatReachesTheRequestSaysWhereItLed)
{
    // Category and code follow from the 302 in both rows; only the wording depends on the target.
    // The step down from https to http is named as refused, other targets as not followed. A
    // redirection status without a Location leaves the message empty, as the 300 row of the table
    // shows.
    const struct {
        const char* location;
        const char* message;
    } cases[] = {
        {"http://h/rmx", "Redirection from https to http refused: http://h/rmx"},
        {"ftp://h/rmx", "Redirection not followed: ftp://h/rmx"},
    };
    for (const auto& c : cases) {
        CFakeConnectionOperations connection;
        const auto pRequest = Make(Kind::Discover, connection);
        pRequest->Send();
        CHTTPResponse response = MakeResponse(302, "", "");
        response.AddHeader("Location", c.location);
        pRequest->OnResponse(response);
        ASSERT_TRUE(connection.lastError) << c.location;
        EXPECT_EQ(connection.lastError->GetCategory(), CHTTPError::SERVER_ERROR);
        EXPECT_EQ(connection.lastError->GetProtocolErrorCode(), 302u);
        EXPECT_EQ(connection.lastError->GetErrorMessage(), c.message);
    }
}

TEST(HTTPConnectionRequestTest, SuccessfulDocumentsReachTheConnection)
{
    CFakeConnectionOperations connection;
    auto pCalls = Make(Kind::GetCalls, connection);
    pCalls->Send();
    auto response = MakeResponse(200, kCalls, R"({"calls":[{"callId":"C1"},{"callId":"C2"}]})");
    // Proxy data attached to the response has to reach the connection before the outcome does,
    // which the exact journal below checks.
    response.m_pProxyInfo = std::make_shared<CProxyInfo>(CProxyInfo::eHTTP, "proxy.example", 3128);
    pCalls->OnResponse(response);
    EXPECT_EQ(connection.events, (std::vector<std::string>{"SetProxyInfo proxy.example", "OnGetCallsSuccessful"}));
    ASSERT_TRUE(connection.calls);
    EXPECT_EQ(connection.calls->GetCallIds(), (std::vector<std::string>{"C1", "C2"}));

    auto pDiscover = Make(Kind::Discover, connection);
    pDiscover->Send();
    // The calls URL is looked up by resource name, so the entry has to be called "calls" and hold
    // its address in serviceReference.
    pDiscover->OnResponse(MakeResponse(200, kResources, R"({"resources":[{"name":"calls",
        "serviceReference":{"href":"https://h/calls"}}]})"));
    ASSERT_TRUE(connection.resources);
    EXPECT_EQ(connection.resources->GetCallsURL(), "https://h/calls");
}

TEST(HTTPConnectionRequestTest, HeadersOfEachRequest)
{
    CFakeConnectionOperations connection;
    const auto pDiscover = Make(Kind::Discover, connection);
    EXPECT_EQ(pDiscover->GetMethod(), CHTTPRequest::eGET);
    // The error type is listed after the request's own type, since a failure may come with an
    // error document. A refresh expects no document and lists the error type alone.
    EXPECT_EQ(pDiscover->GetAcceptHeader(), std::string(kResources) + "," + kError);
    EXPECT_EQ(pDiscover->GetToken(), "s3cr3t-token");
    EXPECT_FALSE(pDiscover->GetBody());
    EXPECT_EQ(pDiscover->GetContentType(), "");

    const auto pActivate = Make(Kind::Activate, connection);
    EXPECT_EQ(pActivate->GetMethod(), CHTTPRequest::ePOST);
    EXPECT_EQ(pActivate->GetAcceptHeader(), std::string(kServices) + "," + kError);
    EXPECT_EQ(pActivate->GetContentType(), kServices);
    EXPECT_EQ(pActivate->GetToken(), "");
    std::string body;
    ASSERT_TRUE(pActivate->GetBody());
    pActivate->GetBody()->Read(body, 0);
    // Both sides are parsed and printed the same way, so key order and spacing in the body do not
    // matter.
    EXPECT_EQ(test::JsonText(test::ParseJson(body)),
              test::JsonText(test::ParseJson(R"({"action":"ACTIVATE","service":"CALLS",
                  "extendedData":{"mode":"COMPUTER","mediaServiceType":"STANDARD"}})")));
    // Repeated calls must return the same stream, not build a new one each time.
    EXPECT_EQ(pActivate->GetBody(), pActivate->GetBody());

    EXPECT_EQ(Make(Kind::GetCalls, connection)->GetAcceptHeader(), std::string(kCalls) + "," + kError);
    EXPECT_EQ(Make(Kind::Refresh, connection)->GetAcceptHeader(), kError);
    EXPECT_EQ(Make(Kind::Refresh, connection)->GetToken(), "");
}

// The service token is a secret: no log line carries it.
TEST(HTTPConnectionRequestTest, TokenNeverLogged)
{
    // Created before the request, so that lines logged while it is made, sent and failed are all
    // captured.
    test::CCapturingLogSink log;
    CFakeConnectionOperations connection;
    const auto pDiscover = Make(Kind::Discover, connection);
    // The log text still shows that a token is present, but replaces its value with asterisks. A
    // request without a token has no Authorization line, as the last check shows.
    const std::string text = pDiscover->GetLogText(true);
    EXPECT_NE(text.find("\n   GET: https://h/rmx?name=n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n   Authorization: YBQToken ****"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t-token"), std::string::npos) << text;
    pDiscover->Send();
    pDiscover->OnResponse(MakeResponse(401, "", ""));
    // Goes beyond the request's own log text: the lines written on the way through a send and a
    // 401 are searched as well.
    for (const auto& line : log.Texts()) {
        EXPECT_EQ(line.find("s3cr3t-token"), std::string::npos) << line;
    }
    EXPECT_EQ(Make(Kind::Refresh, connection)->GetLogText(false).find("Authorization"), std::string::npos);
}

// After Drop() the request is silent for good: a late response, a channel error and a further
// Cancel() must neither reach the connection nor touch the task again.
TEST(HTTPConnectionRequestTest, DroppedRequestDeliversNothing)
{
    CFakeConnectionOperations connection;
    const auto pRequest = Make(Kind::Refresh, connection);
    pRequest->Send();
    // Held here so that the cancel count can be read whatever the request does with its own task.
    const auto pTask = connection.lastTask;
    pRequest->Drop();
    EXPECT_EQ(pTask->cancels, 1);
    pRequest->OnResponse(MakeResponse(204, "", ""));
    pRequest->OnChannelError(CChannelError("lost", CChannelError::eCONNECTION_LOST));
    pRequest->Cancel();
    EXPECT_TRUE(connection.events.empty());
    // Still 1: Drop() cancelled the task, and the Cancel() after it found nothing left to cancel.
    EXPECT_EQ(pTask->cancels, 1);
}

TEST(HTTPConnectionRequestTest, TransportErrorsAndReleasedConnections)
{
    CFakeConnectionOperations connection;
    const auto pRequest = Make(Kind::GetCalls, connection);
    pRequest->Send();
    // A transport error takes the same path as a failed response: the timeout becomes the TIMEOUT
    // category, with the channel's text as the message.
    pRequest->OnChannelError(CChannelError("timed out", CChannelError::eCONNECTION_TIMEOUT));
    ASSERT_EQ(connection.events.back(), "OnGetCallsFailed");
    EXPECT_EQ(connection.lastError->GetCategory(), CHTTPError::TIMEOUT);
    EXPECT_EQ(connection.lastError->GetErrorMessage(), "timed out");

    // Started only now, so that the counts below cover the orphaned request and not the one before
    // it.
    test::CCapturingLogSink log;
    std::shared_ptr<CHTTPConnectionRequest> pOrphan;
    {
        // The connection ends with this block while the request lives on, holding a token that
        // leads nowhere.
        CFakeConnectionOperations gone;
        pOrphan = Make(Kind::Discover, gone);
    }
    // Send() returns null and does not throw. It logs the failure and passes an internal error to
    // the request's own OnError(), which finds the connection gone too and ignores it. Each of the
    // three lines must appear exactly once.
    EXPECT_FALSE(pOrphan->Send());
    EXPECT_EQ(log.Matching("CHTTPDiscoverResourcesRequest::Send(): Failed to send request due to connection has been "
                           "released.")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching("CHTTPDiscoverResourcesRequest::OnError(): INTERNAL_ERROR, Error Msg: Connection released.")
                  .size(),
              1u);
    EXPECT_EQ(log.Matching("CHTTPDiscoverResourcesRequest::OnError(): Ignoring error due to connection has been "
                           "released.")
                  .size(),
              1u);
    // A token whose connection let go of it counts as released as well.
    CFakeConnectionOperations cleared;
    const auto pLate = Make(Kind::Refresh, cleared);
    pLate->Send();
    // Here the connection object still exists and only the token was cleared after sending. The
    // journal can therefore be read, and it must stay empty although the response was a success.
    cleared.lock->Clear();
    pLate->OnResponse(MakeResponse(204, "", ""));
    EXPECT_TRUE(cleared.events.empty());
}

}  // namespace
}  // namespace vantorkit
