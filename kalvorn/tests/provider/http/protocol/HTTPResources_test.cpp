/*
 * Feeds small service documents to the resources type and checks which URLs, timeouts and refusal
 * reasons come out, then checks the JSON that the services type writes. The reading tests go
 * through Read, which makes a new object for each text, so no state passes from one document to
 * the next. RefusedResourceHref takes such an object and answers with a reason, which is empty
 * when the document is acceptable. The writing tests go the other way: setters first, then
 * ToJsonValue, with the result compared as compact text against a parsed expected document.
 */
#include "provider/http/protocol/HTTPResources.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"
#include "provider/http/protocol/HTTPServices.h"

namespace vantorkit {
namespace {

using test::JsonText;
using test::ParseJson;
using test::ToJsonValue;

// Text that is not valid JSON makes ParseJson throw, so a mistyped document fails the test instead
// of being read as an empty one.
std::shared_ptr<CHTTPResources_v1> Read(const std::string& text)
{
    auto pResources = CHTTPResources_v1::Create();
    pResources->FromJson(ParseJson(text));
    return pResources;
}

TEST(HTTPResourcesTest, FirstResourceOfTheNameDecides)
{
    // Names match exactly: "Calls" and "clients " with its blank are passed over, and so is the
    // entry without a name. The search for "calls" stops at the first entry of that name, the
    // fourth, although it has no reference. The href of the fifth is therefore not used and the
    // URL is empty.
    const auto pResources = Read(R"({"resources":[
        {"name":"Calls","serviceReference":{"href":"https://h/wrong-case"}},
        {"serviceReference":{"href":"https://h/no-name"}},
        {"name":"services","serviceReference":{"href":"https://h/services"}},
        {"name":"calls"},
        {"name":"calls","serviceReference":{"href":"https://h/calls"}},
        {"name":"users","serviceReference":{"href":"https://h/users"}},
        {"name":"lumotoken","serviceReference":{"href":"https://h/lt"}},
        {"name":"clients ","serviceReference":{"href":"https://h/trailing-blank"}}]})");
    EXPECT_EQ(pResources->GetCallsURL(), "");
    EXPECT_EQ(pResources->GetServicesURL(), "https://h/services");
    EXPECT_EQ(pResources->GetUsersURL(), "https://h/users");
    EXPECT_EQ(pResources->GetLumotokenURL(), "https://h/lt");
    EXPECT_EQ(pResources->GetClientsURL(), "");
}

TEST(HTTPResourcesTest, TimeoutsDefaultOnlyWhenAbsent)
{
    // A zero in the document is a value of its own and must not turn into the default of 180.
    const auto pZero = Read(R"({"sessionManagement":{"timeout":0},"clientManagement":{"timeout":0}})");
    EXPECT_EQ(pZero->GetSessionManagementTimeout(), 0u);
    EXPECT_EQ(pZero->GetClientManagementTimeout(), 0u);
    // Text that is no number counts as absent, the same as a missing member, so both give 180.
    const auto pAbsent = Read(R"({"sessionManagement":{"timeout":"soon"},"clientManagement":{}})");
    EXPECT_EQ(pAbsent->GetSessionManagementTimeout(), 180u);
    EXPECT_EQ(pAbsent->GetClientManagementTimeout(), 180u);
    // A number written as text is still taken: "90" reads as 90.
    const auto pDigits = Read(R"({"clientManagement":{"timeout":"90"}})");
    EXPECT_EQ(pDigits->GetClientManagementTimeout(), 90u);
}

TEST(HTTPResourcesTest, NotificationServiceAndManagementHrefs)
{
    const auto pResources = Read(R"({"notificationService":{"websocket":{"href":"wss://h/ws"},"sse":{"href":"https://h/sse"}},
        "sessionManagement":{"href":"https://h/s"},
        "clientManagement":{"refreshClient":{"href":"https://h/r"},"terminateClient":{"href":"https://h/t"}}})");
    EXPECT_EQ(pResources->GetWebSocketURL(), "wss://h/ws");
    EXPECT_EQ(pResources->GetSSEURL(), "https://h/sse");
    EXPECT_EQ(pResources->GetSessionManagementURL(), "https://h/s");
    EXPECT_EQ(pResources->GetRefreshClientURL(), "https://h/r");
    EXPECT_EQ(pResources->GetTerminateClientURL(), "https://h/t");
    // This document has no resources list and the next has no members at all; both lookups give an
    // empty URL instead of failing.
    EXPECT_EQ(pResources->GetCallsURL(), "");
    EXPECT_EQ(Read("{}")->GetWebSocketURL(), "");
}

// Every href a client follows must be secure, and those it needs present; the reason names the href.
TEST(HTTPResourcesTest, HrefsThatAreMissingOrNotSecureAreRefused)
{
    // The accepted baseline, which the cases below change one href at a time, except for the last.
    // It has no users, clients or terminate client href, so their absence is no reason to refuse.
    const std::string secure = R"({"resources":[{"name":"calls","serviceReference":{"href":"https://h/calls"}},
        {"name":"services","serviceReference":{"href":"https://h/services"}}],
        "notificationService":{"websocket":{"href":"wss://h/ws"},"sse":{"href":"https://h/sse"}},
        "sessionManagement":{"href":"https://h/s"},"clientManagement":{"refreshClient":{"href":"https://h/r"}}})";
    EXPECT_EQ(RefusedResourceHref(*Read(secure)), "");
    // Works on a copy, so the baseline stays whole for the next case. The first occurrence is
    // replaced, and the searched text must exist: otherwise find gives npos and replace throws
    // std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = secure;
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        std::string document;
        const char* reason;
    } cases[] = {
        {replaced("https://h/services", "http://h/services"), "The service document's services href is not https: "
                                                              "http://h/services"},
        {replaced("https://h/calls", "HTTP://h/calls"),
         "The service document's calls href is not https: HTTP://h/calls"},
        {replaced("wss://h/ws", "ws://h/ws"),
         "The service document's notification WebSocket href is not wss: ws://h/ws"},
        {replaced("wss://h/ws", "https://h/ws"), "The service document's notification WebSocket href is not wss: "
                                                 "https://h/ws"},
        {replaced("https://h/sse", "http://h/sse"), "The service document's notification SSE href is not https: "
                                                    "http://h/sse"},
        {replaced("https://h/r", "ftp://h/r"), "The service document's refresh client href is not https: ftp://h/r"},
        {replaced("https://h/s\"", "http://h/s\""), "The service document's session management href is not https: "
                                                    "http://h/s"},
        {replaced("\"websocket\":{\"href\":\"wss://h/ws\"},", ""), "The service document has no notification "
                                                                     "WebSocket href."},
        {R"({"resources":[]})", "The service document has no services href."},
    };
    for (const auto& c : cases) {
        // The document is printed on failure because all cases share this one assertion.
        EXPECT_EQ(RefusedResourceHref(*Read(c.document)), c.reason) << c.document;
    }
}

TEST(HTTPServicesTest, ActivationBodyIsExactlyTheServiceDocument)
{
    const auto pServices = CHTTPServices_v1::Create();
    EXPECT_FALSE(pServices->IsSet());
    pServices->SetAction(eHTTP_SERVICE_ACTIVATE);
    pServices->SetService(eHTTP_SERVICE_CALLS);
    pServices->SetMode(eHTTP_SERVICE_MODE_COMPUTER);
    pServices->SetMediaServiceType(eHTTP_MEDIA_SERVICE_STANDARD);
    // Both sides go through the same writer, which orders members by name, so the order of the
    // setters does not matter. A member that was not set, such as register, would break the
    // equality if it were written.
    EXPECT_EQ(JsonText(ToJsonValue(*pServices)),
              JsonText(ParseJson(R"({"action":"ACTIVATE","service":"CALLS",
                                     "extendedData":{"mode":"COMPUTER","mediaServiceType":"STANDARD"}})")));
    EXPECT_EQ(pServices->GetDataType(), IHTTPChannelData::eDATA_SERVICES);
    EXPECT_EQ(pServices->GetMediaType(), "application/vnd.norvane.rmx.services.v1+json");
}

TEST(HTTPServicesTest, OutOfRangeValuesWriteEmptyTexts)
{
    const auto pServices = CHTTPServices_v1::Create();
    // The casts give numbers that have no text. A member set to such a number is still written, as
    // an empty text, rather than dropped or replaced by a neighbouring value.
    pServices->SetMode(static_cast<etHTTPServiceMode>(4));
    pServices->SetService(static_cast<etHTTPServiceName>(0));
    pServices->SetAction(static_cast<etHTTPServiceAction>(2));
    pServices->SetMediaServiceType(static_cast<etHTTPMediaServiceType>(7));
    EXPECT_EQ(JsonText(ToJsonValue(*pServices)),
              JsonText(ParseJson(R"({"action":"","service":"","extendedData":{"mode":"","mediaServiceType":""}})")));
    // A new object is needed because the values set above would be written too. Here action,
    // service, mode and mediaServiceType were not set and are left out altogether, unlike the
    // empty texts before.
    const auto pRegister = CHTTPServices_v1::Create();
    pRegister->SetRegister();
    pRegister->SetRecoveryToken("tok");
    EXPECT_EQ(JsonText(ToJsonValue(*pRegister)),
              JsonText(ParseJson(R"({"extendedData":{"register":true,"recoveryToken":"tok"}})")));
}

}  // namespace
}  // namespace vantorkit
