// What a scripted call service answers in the connection tests: the resources
// document, the channel's discovery, subscription and notify results, and
// telephony events.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"

namespace vantorkit::test::service {

inline constexpr char kServerURL[] = "https://127.0.0.1:8443/rmx";
inline constexpr char kResourcesType[] = "application/vnd.norvane.rmx.resources.v1+json";
inline constexpr char kCallType[] = "application/vnd.norvane.rmx.call.v1+json";
inline constexpr char kCallsType[] = "application/vnd.norvane.rmx.calls.v1+json";
// Same address as the href that Resources() gives for "calls", so the two have to change together.
inline constexpr char kCallsURL[] = "https://127.0.0.1:8443/rmx/s/S1/calls";

// The time-out is spliced in as a bare JSON number after the raw text: Resources(30) ends in
// "timeout":30}}, where the two braces close clientManagement and the document. The session's own
// time-out stays at 180 whatever is passed.
inline std::string Resources(std::uint32_t clientTimeout = 90)
{
    return R"({"resources":[{"name":"calls","serviceReference":{"href":"https://127.0.0.1:8443/rmx/s/S1/calls"}},
        {"name":"services","serviceReference":{"href":"https://127.0.0.1:8443/rmx/s/S1/services"}}],
      "notificationService":{"websocket":{"href":"wss://127.0.0.1:8443/notify/ws"},
                             "sse":{"href":"https://127.0.0.1:8443/notify/sse"}},
      "sessionManagement":{"href":"https://127.0.0.1:8443/rmx/s/S1","timeout":180},
      "clientManagement":{"refreshClient":{"href":"https://127.0.0.1:8443/rmx/s/S1/refresh"},"timeout":)" +
           std::to_string(clientTimeout) + "}}";
}

inline constexpr char kDiscovery[] = R"({"discovery":{"version":"1.0.0","applications":[{"name":"RMX","services":[
    {"name":"telephony","version":"1","capabilities":["subscribe","notify"]}]}]}})";

// The id goes into the text unescaped, so it must hold no quote or backslash. It has to be the id
// of the request being answered, such as subscribeTelephony1 in ConnectSteps().
inline std::string Subscribed(const std::string& id)
{
    return R"({"subscribed":{"version":"1","requestId":")" + id +
           R"(","results":{"successful":[{"application":"RMX","service":"telephony","resource":"x"}]}}})";
}

// A discovery whose telephony service cannot be subscribed to.
inline constexpr char kDiscoveryWithoutTelephony[] = R"({"discovery":{"version":"1.0.0","applications":[{"name":"RMX",
    "services":[{"name":"presence","version":"1","capabilities":["subscribe","notify"]}]}]}})";

// The outer member is still "subscribed"; the refusal shows in the results alone, where the
// service stands under "failed" with an error instead of under "successful".
inline std::string SubscribeRefused(const std::string& id)
{
    return R"({"subscribed":{"version":"1","requestId":")" + id +
           R"(","results":{"failed":[{"application":"RMX","service":"telephony","resource":"x",
               "error":{"errorCode":403000,"errorMsg":"Refused"}}]}}})";
}

// Differs from Subscribed() in the outer member alone, which is what tells the two results apart.
inline std::string Notified(const std::string& id)
{
    return R"({"notified":{"version":"1","requestId":")" + id +
           R"(","results":{"successful":[{"application":"RMX","service":"telephony","resource":"x"}]}}})";
}

// The action is JSON text stored as a string value, so the writer escapes it and it travels as
// JSON inside JSON. With an empty action both data members are left out rather than sent empty.
inline std::string Telephony(const std::string& callId, const std::string& type, const std::string& action = "")
{
    Json::Value contents;
    contents["callId"] = callId;
    contents["messageType"] = type;
    if (!action.empty()) {
        contents["messageDataType"] = "application/vnd.norvane.rmx.callaction.v1+json";
        contents["messageData"] = action;
    }
    Json::Value envelope;
    envelope["notification"]["version"] = "1";
    envelope["notification"]["application"] = "RMX";
    envelope["notification"]["service"] = "telephony";
    envelope["notification"]["contents"] = contents;
    return WriteCompactJson(envelope);
}

}  // namespace vantorkit::test::service
