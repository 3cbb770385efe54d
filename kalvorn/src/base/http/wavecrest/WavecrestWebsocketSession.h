// The WebSocket session on the system's own WebSocket client, Wavecrest. Each
// opening makes a new socket (VTWCWebSocket) with the stream security policy,
// the extra headers (a "Sec-WebSocket-Protocol" value becomes an offered
// sub-protocol), the cookie store and the proxy the system names, unless the
// endpoint is on the dynamic proxy exception list; the delegate
// (VTWebsocketSessionWrapper) hears the socket and posts its events here.
// Sends carry a completion told on the core thread; a send while the socket is
// not open fails with "never connected" or, once the connection dropped,
// "disconnected". Resume empties the dynamic proxy exception list and opens
// again with the stored endpoint.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/ProxyInfo.h"
#include "base/http/WebsocketSession.h"
#include "base/security/CertificateValidationRequest.h"

namespace vantorkit {

class VTWebsocketSessionWrapper;

class CWavecrestWebsocketSession : public CWebsocketSession, public ICertificateRequester {
public:
    // voip marks the connection for the VoIP network service.
    CWavecrestWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities, bool voip);
    ~CWavecrestWebsocketSession() override;

    void Suspend() override;
    void Resume() override;
    // An unusable URL is reported to the observers as eINVALID_URL "Invalid URL: <url>".
    void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) override;
    void Close() override;
    // Up to the first zero byte; text that is not UTF-8 is refused through the completion.
    void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) override;
    void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) override;
    void OnClosed() override;
    // Stream errors 57 and 32 become eCHANNEL_NOT_CONNECTED "Lost connection to server".
    void OnError(const CChannelError& error) override;
    // The session asks for no validation of its own.
    void OnCertificateValidationResult(const CCertificateValidationRequest& request,
                                       const CCertificateValidationResult& result) override;

    bool IsVoIP() const { return m_bVoIP; }
    // The last opening request carried "Authorization".
    bool HasAuthorizationHeader() const { return m_bAuthorization.load(); }
    CEndpointInfo GetEndpoint() const;
    const std::shared_ptr<VTWebsocketSessionWrapper>& GetDelegate() const { return m_pDelegate; }

    // The error of a send the session cannot make, also told to the observers.
    CChannelError ReportCantSendData();
    void CancelCertificateValidation();
    // Core thread: a received message for the data observers.
    void DeliverTextMessage(const std::string& text);
    void DeliverDataMessage(const std::vector<std::uint8_t>& data);

    using CWebsocketSession::PostClosed;
    using CWebsocketSession::PostConnected;
    using CWebsocketSession::PostError;
    using CWebsocketSession::PostToEventLoop;

private:
    void ConnectWithProxy(const std::string& url, const HTTPHeaderMap& headers, const CProxyInfo& proxy);
    void SendMessage(bool text, std::vector<std::uint8_t> bytes, MessageSendCompleteFunction completion);

    const std::shared_ptr<VTWebsocketSessionWrapper> m_pDelegate;
    mutable std::mutex m_Mutex;
    CEndpointInfo m_Endpoint;  // under m_Mutex
    const bool m_bVoIP;
    std::atomic<bool> m_bAuthorization{false};
};

}  // namespace vantorkit
