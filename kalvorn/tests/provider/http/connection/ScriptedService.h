// The call service's side of a test over facilities whose sessions record what
// they send: it answers the recorded REST requests and speaks on the WebSocket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ScriptedLoop.h"
#include "ServiceScript.h"
#include "support/ChannelTestSupport.h"

namespace vantorkit::test {

class CScriptedService {
public:
    explicit CScriptedService(std::shared_ptr<CChannelFacilities> facilities) : m_pFacilities(std::move(facilities)) {}

    // The REST session of the connection made last.
    std::shared_ptr<CRecordingHttpSession> Rest() const { return m_pFacilities->HttpSession("HTTPUASession"); }
    CScriptedWebsocketSession& Websocket() const { return *m_pFacilities->websocketSessions.back(); }

    // Answers the index-th request of the REST session (the last by default).
    void Answer(std::uint16_t status, const std::string& contentType, const std::string& body,
                std::size_t index = SIZE_MAX) const
    {
        CHTTPResponse response(CHTTPMessage::eVERSION_1_1,
                               body.empty() ? nullptr : std::make_shared<CMemoryIOStream>(body), status, {});
        if (!contentType.empty()) {
            response.AddHeader(kHTTPHeaderContentType, contentType);
        }
        Rest()->At(index).onResponse(response);
    }

    // Once the connection has asked for the discovery: resources, WebSocket, channel
    // discovery, subscription and activation, which leave it CONNECTED.
    Steps ConnectSteps() const
    {
        return {
            [this] { Answer(200, service::kResourcesType, service::Resources()); },
            [this] { Websocket().OnConnected(); },
            [this] { Websocket().ReceiveText(service::kDiscovery); },
            [this] { Websocket().ReceiveText(service::Subscribed("subscribeTelephony1")); },
            [this] { Answer(200, "", ""); },
        };
    }

    // How many requests of that method all REST sessions sent.
    std::size_t Requests(CHTTPRequest::Method method) const
    {
        std::size_t count = 0;
        for (const auto& session : m_pFacilities->httpSessions) {
            for (const CRecordedSend& send : session->sends) {
                count += send.request.m_eType == method ? 1 : 0;
            }
        }
        return count;
    }

private:
    std::shared_ptr<CChannelFacilities> m_pFacilities;
};

}  // namespace vantorkit::test
