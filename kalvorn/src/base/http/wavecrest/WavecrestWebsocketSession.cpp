#include "base/http/wavecrest/WavecrestWebsocketSession.h"

#include <sstream>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/DynamicProxyExceptionList.h"
#include "base/http/ProxyMode.h"
#include "base/http/platform/HttpPlatformConversion.h"
#include "base/http/platform/SystemProxies.h"
#include "base/http/platform/VTWavecrestCookieStore.h"
#include "base/http/wavecrest/VTWebsocketSDKSecurityPolicy.h"
#include "base/http/wavecrest/VTWebsocketSessionWrapper.h"
#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCWebSocket.h"
#include "base/security/CertificateManager.h"
#include "platform/dispatch/Queue.h"
#include "platform/httpmessage/Url.h"

namespace vantorkit {

namespace {

std::uint64_t SocketProxyType(CProxyInfo::eProxyType type)
{
    switch (type) {
    case CProxyInfo::eHTTP:
        return VTWCProxyTypeHTTP;
    case CProxyInfo::eHTTPS:
        return VTWCProxyTypeHTTPS;
    case CProxyInfo::eSOCKS:
        return VTWCProxyTypeSOCKS;
    default:
        return VTWCProxyTypeNone;
    }
}

}  // namespace

CWavecrestWebsocketSession::CWavecrestWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                       bool voip)
    : CWebsocketSession(coreFacilities), m_pDelegate(VTWebsocketSessionWrapper::create()), m_bVoIP(voip)
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
}

CWavecrestWebsocketSession::~CWavecrestWebsocketSession()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    CancelCertificateValidation();
    if (m_pDelegate->session()) {
        Close();
    }
}

CEndpointInfo CWavecrestWebsocketSession::GetEndpoint() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Endpoint;
}

// ---- Opening ----

void CWavecrestWebsocketSession::Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers)
{
    const std::shared_ptr<ICertificateManager> manager = GetCertificateManager();
    VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << TrustStoreStateLogItem{&manager};
    const std::string url = endpoint.GetURL();
    if (url.empty() || !platform::httpmessage::CUrl::Parse(url)) {
        const CChannelError error("Invalid URL: " + url, CChannelError::eINVALID_URL);
        VT_LOG_ERROR << VT_WEBSOCKET_SESSION_PREFIX << error;
        PostError(error);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Endpoint = endpoint;
    }
    m_pDelegate->cleanWavecrest();
    const std::string hostAndPort = endpoint.GetHostAndPort(true);
    if (!IsProxyEnabled()) {
        ConnectWithProxy(url, headers, CProxyInfo(CProxyInfo::eDIRECT, "", 0));
        return;
    }
    const auto exceptions = GetCoreFacilities()->GetDynamicProxyExceptionList();
    if (exceptions && exceptions->Contains(hostAndPort)) {
        std::ostringstream line;
        line << "Overwriting proxy setting from: ";
        ProxyModeToString(line, static_cast<ProxyMode>(GetCoreFacilities()->GetProxyMode()));
        line << " to: ";
        ProxyTypeToString(line, CProxyInfo::eDIRECT);
        line << "connection, because endpoint: " << hostAndPort << " was found on dynamic proxy exception list.";
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << line.str();
        ConnectWithProxy(url, headers, CProxyInfo(CProxyInfo::eDIRECT, "", 0));
        return;
    }
    const std::weak_ptr<CWebsocketSession> weak = SharedSession();
    GetSystemProxiesForURL(SystemProxyLookupURL(url), [weak, url, headers](const std::vector<CProxyInfo>& proxies) {
        const auto session = std::static_pointer_cast<CWavecrestWebsocketSession>(weak.lock());
        if (!session) {
            return;
        }
        std::ostringstream line;
        line << "[SECURITY] INFO Web socket connection to: " << url;
        WriteProxyChoice(line, proxies, " will not use proxy.");
        VT_LOG_INFO << line.str();
        session->ConnectWithProxy(url, headers,
                                  proxies.empty() ? CProxyInfo(CProxyInfo::eDIRECT, "", 0) : proxies.front());
    });
}

void CWavecrestWebsocketSession::ConnectWithProxy(const std::string& url, const HTTPHeaderMap& headers,
                                                  const CProxyInfo& proxy)
{
    const auto self = std::static_pointer_cast<CWavecrestWebsocketSession>(SharedSession());
    m_pDelegate->setCppThis(self);
    const auto core = GetCoreFacilities();
    m_pDelegate->setPSecurityPolicy(VTWebsocketSDKSecurityPolicy::initWithNativeSecurity(core->GetSecurityPolicy(), core));
    platform::urlsession::CUrlRequest request(url);
    std::vector<std::string> protocols;
    bool authorization = false;
    for (const auto& [name, value] : headers) {
        if (name.empty() || value.empty()) {
            continue;
        }
        if (name == "Sec-WebSocket-Protocol") {
            protocols.push_back(value);
            continue;
        }
        request.Headers().Set(name, value);
        authorization = authorization || name == "Authorization";
    }
    m_bAuthorization = authorization;
    AcquirePowerHandles();
    const auto socket =
        VTWCWebSocket::initWithURLRequest(request, protocols, m_pDelegate->pSecurityPolicy(),
                                          SocketProxyType(proxy.GetType()), proxy.GetHost(), proxy.GetPort());
    m_pDelegate->setSession(socket);
    if (const auto store = GetCookieStore()) {
        socket->setCookieStore(VTWavecrestCookieStore::cookieStoreWithCppCookieStore(store));
    }
    socket->setDelegateDispatchQueue(platform::dispatch::Queue::serial(""));
    socket->setDelegate(m_pDelegate);
    m_pDelegate->setUserWantsOpenedSession(true);
    m_pDelegate->setCppChallenge(CChallenge());
    m_pDelegate->setCppProxyChallenge(CChallenge());
    socket->open();
}

void CWavecrestWebsocketSession::Close()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Endpoint = CEndpointInfo();
    }
    if (const auto socket = m_pDelegate->session()) {
        socket->close();
        m_pDelegate->setUserWantsOpenedSession(false);
    } else {
        OnClosed();
    }
}

void CWavecrestWebsocketSession::Suspend()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    m_pDelegate->setUserWantsOpenedSession(false);
    if (const auto socket = m_pDelegate->session()) {
        socket->close();
    }
}

void CWavecrestWebsocketSession::Resume()
{
    VT_LOG_INFO << VT_WEBSOCKET_SESSION_PREFIX;
    if (const auto exceptions = GetCoreFacilities()->GetDynamicProxyExceptionList()) {
        exceptions->Clear();
    }
    const CEndpointInfo endpoint = GetEndpoint();
    if (!endpoint.GetURL().empty()) {
        Open(endpoint, HTTPHeaderMap());
    }
}

// ---- Sending ----

void CWavecrestWebsocketSession::Send(const char* text, std::size_t length, MessageSendCompleteFunction completion)
{
    std::size_t end = 0;
    while (end < length && text[end] != '\0') {
        ++end;
    }
    std::vector<std::uint8_t> bytes(text, text + end);
    SendMessage(true, std::move(bytes), std::move(completion));
}

void CWavecrestWebsocketSession::Send(const std::uint8_t* data, std::size_t length,
                                      MessageSendCompleteFunction completion)
{
    SendMessage(false, std::vector<std::uint8_t>(data, data + length), std::move(completion));
}

void CWavecrestWebsocketSession::SendMessage(bool text, std::vector<std::uint8_t> bytes,
                                             MessageSendCompleteFunction completion)
{
    const auto socket = m_pDelegate->session();
    if (!socket || !m_pDelegate->canSendData()) {
        const CChannelError error = ReportCantSendData();
        if (completion) {
            completion(error);
        }
        return;
    }
    if (text && VTWCValidUTF8Prefix(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
        const CChannelError error(
            "Delivered text: \"" + std::string(bytes.begin(), bytes.end()) + "\" is not UTF-8 encoded!",
            CChannelError::eUNKNOWN);
        VT_LOG_ERROR << VT_WEBSOCKET_SESSION_PREFIX << error;
        if (completion) {
            completion(error);
        }
        return;
    }
    VTWCWebSocket::Completion done = [](const platform::streams::ErrorRef&) {};
    if (completion) {
        done = [core = GetCoreFacilities(), completion](const platform::streams::ErrorRef& error) {
            core->PostEventLoopMethod([completion, error] { completion(ChannelErrorFromNSError(error)); });
        };
    }
    if (text) {
        socket->sendString(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), std::move(done));
    } else {
        socket->sendDataNoCopy(std::move(bytes), std::move(done));
    }
}

CChannelError CWavecrestWebsocketSession::ReportCantSendData()
{
    const CChannelError error =
        m_pDelegate->userWantsOpenedSession()
            ? CChannelError("Can't send data! Websocket session was disconnected!", CChannelError::eCHANNEL_DISCONNECTED)
            : CChannelError("Can't send data! Websocket session was never connected!",
                            CChannelError::eCHANNEL_NOT_CONNECTED);
    VT_LOG_WARNING << "[SECURITY] WARN " << VT_WEBSOCKET_SESSION_PREFIX << error;
    PostError(error);
    return error;
}

// ---- Outcome ----

void CWavecrestWebsocketSession::OnClosed()
{
    VT_LOG_DEBUG << VT_WEBSOCKET_SESSION_PREFIX;
    m_pDelegate->cleanWavecrest();
    CWebsocketSession::OnClosed();
}

void CWavecrestWebsocketSession::OnError(const CChannelError& error)
{
    VT_LOG_DEBUG << VT_WEBSOCKET_SESSION_PREFIX << error;
    m_pDelegate->cleanWavecrest();
    const std::string& message = error.GetMessage();
    if (message.find("_kCFStreamErrorCodeKey=57") != std::string::npos ||
        message.find("_kCFStreamErrorCodeKey=32") != std::string::npos) {
        CWebsocketSession::OnError(CChannelError("Lost connection to server", CChannelError::eCHANNEL_NOT_CONNECTED));
        return;
    }
    CWebsocketSession::OnError(error);
}

void CWavecrestWebsocketSession::OnCertificateValidationResult(const CCertificateValidationRequest&,
                                                               const CCertificateValidationResult&)
{
}

void CWavecrestWebsocketSession::CancelCertificateValidation()
{
    if (const auto manager = GetCoreFacilities()->GetCertificateManager()) {
        manager->CancelCertificateValidations(this);
        VT_LOG_INFO << "[SECURITY] INFO " << VT_WEBSOCKET_SESSION_PREFIX << "Certificate validation cencelled.";
    }
}

// ---- Delivery ----

void CWavecrestWebsocketSession::DeliverTextMessage(const std::string& text) { NotifyTextReceived(text); }

void CWavecrestWebsocketSession::DeliverDataMessage(const std::vector<std::uint8_t>& data)
{
    NotifyDataReceived(data);
}

}  // namespace vantorkit
