// A channel with two ways to one service: a WebSocket endpoint, tried first,
// and an HTTP endpoint (polling, possibly over server-sent events) used when
// the WebSocket cannot be opened. Only wss and https endpoints are tried unless
// insecure connections are allowed; a certificate error while connecting,
// with both endpoints on one host, is not retried over HTTP. Once connected
// the service never switches transports: a failure closes it. It relays the
// current channel's data and state to its own observers. Core thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/Log.h"
#include "base/Observable.h"
#include "base/SyncLock.h"
#include "base/http/AbstractChannel.h"
#include "base/http/HttpChannel.h"
#include "base/http/HttpCookieStore.h"
#include "base/http/WebsocketChannel.h"

namespace vantorkit {

class ICredentialProvider;

enum etConnectionType : std::int32_t {
    eCONNECTION_WEBSOCKET = 0,
    eCONNECTION_HTTP = 1,
    eCONNECTION_NONE = 2,
};

enum etConnectionServiceState : std::int32_t {
    eSERVICE_DISCONNECTED = 0,
    eSERVICE_CONNECTING = 1,
    eSERVICE_CONNECTED = 2,
};

template <class R, class S>
class IConnectionService {
public:
    virtual ~IConnectionService() = default;

    virtual etConnectionType GetConnectionType() const = 0;
    // The current channel; none before the first Open.
    virtual CAbstractChannel<R, S>* GetChannel() const = 0;
    virtual void AllowInsecureConnections(bool bAllowed) = 0;
    virtual void RegisterPollRequestFactory(const std::shared_ptr<IPollRequestFactory>& factory) = 0;
    virtual void RegisterWebsocketSendingDataConverter(
        const std::shared_ptr<IToWebsocketDataConverter<S>>& converter) = 0;
    virtual void RegisterHttpResponseTypeDetector(const std::shared_ptr<IResponseTypeDetector>& detector) = 0;
    virtual void RegisterHttpRequestConverter(const std::shared_ptr<IToHttpRequestConverter<S>>& converter) = 0;
    virtual void RegisterWebsocketTextConverter(const std::shared_ptr<IFromTextConverter<R>>& converter) = 0;
    virtual void RegisterWebsocketBinaryConverter(const std::shared_ptr<IFromBinaryConverter<R>>& converter) = 0;
    virtual void RegisterHttpTextResponseConvert(
        const std::shared_ptr<IFromHttpTextResponseConverter<R>>& textResponseConverter) = 0;
    virtual void RegisterHttpBinaryResponseConvert(
        const std::shared_ptr<IFromHttpBinaryResponseConverter<R>>& binaryResponseConverter) = 0;
    virtual void RegisterHttpServerSentEventConverter(
        const std::shared_ptr<IFromHttpServerSentEventConverter<R>>& converter) = 0;
    // Throws std::invalid_argument for a scheme other than ws or wss.
    virtual void RegisterWebsocketEndpoint(const CEndpointInfo& endpoint) = 0;
    virtual void UnregisterWebsocketEndpoint() = 0;
    // Throws std::invalid_argument for a scheme other than http or https.
    virtual void RegisterHttpEndpoint(const CEndpointInfo& endpoint) = 0;
    virtual void UnregisterHttpEndpoint() = 0;
    // The flags go to the WebSocket session's making (VoIP, Wavecrest client).
    virtual void Open(bool firstFlag, bool secondFlag) = 0;
    virtual void Close() = 0;
    virtual void Send(const S& item, ChannelCompletion completion) = 0;
    virtual void AddDataObserver(IChannelDataObserver<R>* observer) = 0;
    virtual void RemoveDataObserver(IChannelDataObserver<R>* observer) = 0;
    virtual void AddStateObserver(IChannelStateObserver* observer) = 0;
    virtual void RemoveStateObserver(IChannelStateObserver* observer) = 0;
};

// What RegisterWebsocketEndpoint and RegisterHttpEndpoint accept; endpoints that
// come from a server are checked with these first.
inline bool IsWebsocketEndpoint(const CEndpointInfo& endpoint)
{
    return endpoint.GetScheme() == CEndpointInfo::eWS || endpoint.GetScheme() == CEndpointInfo::eWSS;
}

inline bool IsHttpEndpoint(const CEndpointInfo& endpoint)
{
    return endpoint.GetScheme() == CEndpointInfo::eHTTP || endpoint.GetScheme() == CEndpointInfo::eHTTPS;
}

template <class R, class S, std::int32_t PollingModel>
class CConnectionService : public IConnectionService<R, S>,
                           public std::enable_shared_from_this<CConnectionService<R, S, PollingModel>>,
                           private CObservable<IChannelStateObserver>,
                           private CObservable<IChannelDataObserver<R>>,
                           public CAbstractEventSession,
                           public IChannelDataObserver<R>,
                           public IChannelStateObserver {
public:
    using Channel = CAbstractChannel<R, S>;
    using HttpChannel = CHTTPChannel<R, S, PollingModel>;
    using WebsocketChannel = CWebsocketChannel<R, S>;
    using StateObservers = CObservable<IChannelStateObserver>;
    using DataObservers = CObservable<IChannelDataObserver<R>>;

    CConnectionService(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                       const std::shared_ptr<ICredentialProvider>& credentialProvider,
                       const std::string& httpSessionName, const std::string& websocketSessionName,
                       const std::shared_ptr<media::CBandwidthSendStream>& sendThrottle, bool proxyFallback)
        : CAbstractEventSession(coreFacilities),
          m_sHttpSessionName(httpSessionName),
          m_sWebsocketSessionName(websocketSessionName),
          m_pCookieStore(CreateHTTPCookieStore(1)),
          m_pCredentialProvider(credentialProvider),
          m_pSendThrottle(sendThrottle),
          m_bProxyFallback(proxyFallback)
    {
        VT_LOG_DEBUG << "CConnectionService::CConnectionService[" << static_cast<const void*>(this) << "](): ";
    }
    ~CConnectionService() override
    {
        VT_LOG_DEBUG << "CConnectionService::~CConnectionService[" << static_cast<const void*>(this) << "](): ";
        DetachChannel();
    }
    CConnectionService(const CConnectionService&) = delete;
    CConnectionService& operator=(const CConnectionService&) = delete;

    etConnectionType GetConnectionType() const override { return m_eConnectionType; }
    etConnectionServiceState GetState() const { return m_eState; }
    Channel* GetChannel() const override { return m_pChannel.get(); }

    void SetCookieStore(const std::shared_ptr<IHTTPCookieStore>& store)
    {
        VT_LOG_DEBUG << Prefix("SetCookieStore") << "pCookieStore[" << static_cast<const void*>(store.get()) << "] ";
        m_pCookieStore = store;
        if (m_pChannel) {
            m_pChannel->SetCookieStore(store);
        }
    }
    void AllowInsecureConnections(bool bAllowed) override
    {
        VT_LOG_DEBUG << Prefix("AllowInsecureConnections") << "bAllowed[" << bAllowed << "] ";
        m_bSecureOnly = !bAllowed;
    }

    void RegisterPollRequestFactory(const std::shared_ptr<IPollRequestFactory>& factory) override
    {
        LogValue("RegisterPollRequestFactory", "factory", factory.get());
        m_pPollRequestFactory = factory;
        if (HttpChannel* channel = CurrentHttpChannel()) {
            channel->SetPollRequestFactory(factory);
            channel->StopPollingTimer();
            channel->Poll();
        }
    }
    void RegisterWebsocketSendingDataConverter(const std::shared_ptr<IToWebsocketDataConverter<S>>& converter) override
    {
        LogValue("RegisterWebsocketSendingDataConverter", "converter", converter.get());
        m_pWebsocketSendingDataConverter = converter;
    }
    void RegisterHttpResponseTypeDetector(const std::shared_ptr<IResponseTypeDetector>& detector) override
    {
        LogValue("RegisterHttpResponseTypeDetector", "detector", detector.get());
        m_pResponseTypeDetector = detector;
        if (HttpChannel* channel = CurrentHttpChannel()) {
            channel->SetResponseTypeDetector(detector);
        }
    }
    void RegisterHttpRequestConverter(const std::shared_ptr<IToHttpRequestConverter<S>>& converter) override
    {
        LogValue("RegisterHttpRequestConverter", "converter", converter.get());
        m_pHttpRequestConverter = converter;
    }
    void RegisterWebsocketTextConverter(const std::shared_ptr<IFromTextConverter<R>>& converter) override
    {
        LogValue("RegisterWebsocketTextConverter", "converter", converter.get());
        m_pWebsocketTextConverter = converter;
    }
    void RegisterWebsocketBinaryConverter(const std::shared_ptr<IFromBinaryConverter<R>>& converter) override
    {
        LogValue("RegisterWebsocketBinaryConverter", "converter", converter.get());
        m_pWebsocketBinaryConverter = converter;
    }
    void RegisterHttpTextResponseConvert(
        const std::shared_ptr<IFromHttpTextResponseConverter<R>>& textResponseConverter) override
    {
        LogValue("RegisterHttpTextResponseConvert", "textResponseConverter", textResponseConverter.get());
        m_pHttpTextResponseConverter = textResponseConverter;
    }
    void RegisterHttpBinaryResponseConvert(
        const std::shared_ptr<IFromHttpBinaryResponseConverter<R>>& binaryResponseConverter) override
    {
        LogValue("RegisterHttpBinaryResponseConvert", "binaryResponseConverter", binaryResponseConverter.get());
        m_pHttpBinaryResponseConverter = binaryResponseConverter;
    }
    void RegisterHttpServerSentEventConverter(
        const std::shared_ptr<IFromHttpServerSentEventConverter<R>>& converter) override
    {
        LogValue("RegisterHttpServerSentEventConverter", "converter", converter.get());
        m_pServerSentEventConverter = converter;
    }

    void RegisterWebsocketEndpoint(const CEndpointInfo& endpoint) override
    {
        VT_LOG_DEBUG << Prefix("RegisterWebsocketEndpoint") << "endpoint.GetURL()[" << endpoint.GetURL() << "] ";
        if (!IsWebsocketEndpoint(endpoint)) {
            throw std::invalid_argument("Supplied endpoint does not point to the websocket");
        }
        m_WebsocketEndpoint = endpoint;
    }
    void UnregisterWebsocketEndpoint() override
    {
        VT_LOG_DEBUG << Prefix("UnregisterWebsocketEndpoint") << "m_WebsocketEndpoint.GetURL()["
                     << m_WebsocketEndpoint.GetURL() << "] ";
        m_WebsocketEndpoint = CEndpointInfo();
    }
    void RegisterHttpEndpoint(const CEndpointInfo& endpoint) override
    {
        VT_LOG_DEBUG << Prefix("RegisterHttpEndpoint") << "endpoint.GetURL()[" << endpoint.GetURL() << "] ";
        if (!IsHttpEndpoint(endpoint)) {
            throw std::invalid_argument("Supplied endpoint does not point to the HTTP");
        }
        m_HttpEndpoint = endpoint;
        if (HttpChannel* channel = CurrentHttpChannel()) {
            channel->SetEndpoint(endpoint);
        }
    }
    void UnregisterHttpEndpoint() override
    {
        VT_LOG_DEBUG << Prefix("UnregisterHttpEndpoint") << "m_HttpEndpoint.GetURL()[" << m_HttpEndpoint.GetURL()
                     << "] ";
        m_HttpEndpoint = CEndpointInfo();
    }

    void Open(bool firstFlag, bool secondFlag) override
    {
        CAutoSyncLock lock(m_Lock);
        m_bSecondFlag = secondFlag;
        m_ConnectionTypesToTry.clear();
        const CEndpointInfo::eEndpointType websocketScheme = m_WebsocketEndpoint.GetScheme();
        VT_LOG_DEBUG << Prefix("Open") << " websocketEndpoint: connection type: " << websocketScheme;
        if (websocketScheme == CEndpointInfo::eWSS || (websocketScheme == CEndpointInfo::eWS && !m_bSecureOnly)) {
            m_ConnectionTypesToTry.push_back(eCONNECTION_WEBSOCKET);
        }
        const CEndpointInfo::eEndpointType httpScheme = m_HttpEndpoint.GetScheme();
        VT_LOG_DEBUG << Prefix("Open") << " httpEndpoint: connection type: " << httpScheme;
        if (httpScheme == CEndpointInfo::eHTTPS || (httpScheme == CEndpointInfo::eHTTP && !m_bSecureOnly)) {
            m_ConnectionTypesToTry.push_back(eCONNECTION_HTTP);
        }
        ConnectChannel(firstFlag, secondFlag);
    }

    void Close() override
    {
        CAutoSyncLock lock(m_Lock);
        VT_LOG_DEBUG << Prefix("Close");
        const etConnectionServiceState previous = m_eState;
        m_eConnectionType = eCONNECTION_NONE;
        m_eState = eSERVICE_DISCONNECTED;
        if (!m_pChannel) {
            VT_LOG_WARNING << Prefix("Close")
                           << "Connection service is not disconnected but m_Channel is not a valid pointer.";
            NotifyChannelClosed();
            return;
        }
        if (previous == eSERVICE_CONNECTING || previous == eSERVICE_CONNECTED) {
            m_pChannel->Close();
        }
    }

    // Not connected: the completion hears eCHANNEL_NOT_CONNECTED at once, the
    // state observers on a later loop turn.
    void Send(const S& item, ChannelCompletion completion) override
    {
        CAutoSyncLock lock(m_Lock);
        if (m_eState == eSERVICE_CONNECTED && m_pChannel) {
            m_pChannel->Send(item, std::move(completion));
            return;
        }
        const char* text =
            m_eState == eSERVICE_CONNECTED ? "There is no channel." : "Connection service is not connected.";
        VT_LOG_ERROR << Prefix("Send") << text;
        const CChannelError error(text, CChannelError::eCHANNEL_NOT_CONNECTED);
        PostChannelError(error);
        if (completion) {
            completion(error);
        }
    }

    void AddDataObserver(IChannelDataObserver<R>* observer) override
    {
        LogObserver("AddDataObserver", observer, DataObservers::m_Observers.size());
        DataObservers::AddObserver(observer);
    }
    void RemoveDataObserver(IChannelDataObserver<R>* observer) override
    {
        LogObserver("RemoveDataObserver", observer, DataObservers::m_Observers.size());
        DataObservers::RemoveObserver(observer);
    }
    void AddStateObserver(IChannelStateObserver* observer) override
    {
        LogObserver("AddStateObserver", observer, StateObservers::m_Observers.size());
        StateObservers::AddObserver(observer);
    }
    void RemoveStateObserver(IChannelStateObserver* observer) override
    {
        LogObserver("RemoveStateObserver", observer, StateObservers::m_Observers.size());
        StateObservers::RemoveObserver(observer);
    }

    // From the current channel.
    void OnChannelDataReceived(const R& item) override
    {
        const auto keepAlive = this->weak_from_this().lock();
        DataObservers::NotifyRegisteredObservers(
            [&item](IChannelDataObserver<R>& observer) { observer.OnChannelDataReceived(item); });
    }

    // From the current channel, or posted by the service itself.
    void OnChannelError(const CChannelError& error) override
    {
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelError") << "error[" << error << "] targetObservers.size()["
                     << StateObservers::m_Observers.size() << "] ";
        if (m_eState == eSERVICE_CONNECTING) {
            if (error.GetType() == CChannelError::eINVALID_CERTIFICATE &&
                m_WebsocketEndpoint.GetHost() == m_HttpEndpoint.GetHost()) {
                VT_LOG_WARNING << Prefix("OnChannelError")
                               << "Certificate error from Websocket endpoint. Will not try HTTP endpoint which is on "
                                  "the same host.";
                m_eState = eSERVICE_DISCONNECTED;
            } else {
                ConnectChannel(true, m_bSecondFlag);
                return;
            }
        }
        StateObservers::NotifyRegisteredObservers(
            [&error](IChannelStateObserver& observer) { observer.OnChannelError(error); });
        Close();
    }

    void OnChannelClosed() override
    {
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelClosed");
        if (m_eState == eSERVICE_CONNECTING) {
            // A channel that closes before it connected failed: the next type follows.
            OnChannelError(CChannelError("Connection service failed to connect",
                                         CChannelError::eCONNECTION_SERVICE_UNABLE_TO_CONNECT));
            return;
        }
        CAutoSyncLock lock(m_Lock);
        m_eConnectionType = eCONNECTION_NONE;
        m_eState = eSERVICE_DISCONNECTED;
        NotifyChannelClosed();
    }

    void OnChannelConnected() override
    {
        const auto keepAlive = this->weak_from_this().lock();
        VT_LOG_DEBUG << Prefix("OnChannelConnected") << "targetObservers.size()[" << StateObservers::m_Observers.size()
                     << "] ";
        m_eState = eSERVICE_CONNECTED;
        m_ConnectionTypesToTry.clear();
        StateObservers::NotifyRegisteredObservers(
            [](IChannelStateObserver& observer) { observer.OnChannelConnected(); });
    }

    // Reaches OnChannelError on a later loop turn, unless the service is gone by then.
    void PostChannelError(const CChannelError& error)
    {
        PostEventLoopMethod([alive = std::weak_ptr<const int>(m_pAlive), this, error] {
            if (alive.lock()) {
                OnChannelError(error);
            }
        });
    }

private:
    CChannelLogPrefix Prefix(const char* method) const { return {"CConnectionService", method, this}; }
    void LogValue(const char* method, const char* name, const void* value) const
    {
        VT_LOG_DEBUG << Prefix(method) << name << "[" << value << "] ";
    }
    void LogObserver(const char* method, const void* observer, std::size_t count) const
    {
        VT_LOG_DEBUG << Prefix(method) << "&observer[" << observer << "] nObserversCount[" << count << "] ";
    }

    HttpChannel* CurrentHttpChannel() const
    {
        return m_eConnectionType == eCONNECTION_HTTP ? dynamic_cast<HttpChannel*>(m_pChannel.get()) : nullptr;
    }

    void ConnectChannel(bool firstFlag, bool secondFlag)
    {
        if (m_ConnectionTypesToTry.empty()) {
            m_eConnectionType = eCONNECTION_NONE;
            m_eState = eSERVICE_DISCONNECTED;
            PostChannelError(CChannelError("Connection service failed to connect",
                                           CChannelError::eCONNECTION_SERVICE_UNABLE_TO_CONNECT));
            return;
        }
        const etConnectionType type = m_ConnectionTypesToTry.front();
        m_ConnectionTypesToTry.pop_front();
        DetachChannel();
        m_eState = eSERVICE_CONNECTING;
        CEndpointInfo endpoint;
        if (type == eCONNECTION_HTTP) {
            const char* missing = !m_pHttpBinaryResponseConverter ? "HTTP binary response converter not registered"
                                  : !m_pHttpTextResponseConverter ? "HTTP text response converter not registered"
                                  : !m_pHttpRequestConverter      ? "HTTP request converter not registered"
                                                                  : nullptr;
            if (missing) {
                PostChannelError(CChannelError(missing, CChannelError::eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_HTTP));
                return;
            }
            m_pChannel = std::make_shared<HttpChannel>(
                GetCoreFacilities(), m_pCredentialProvider, m_pHttpRequestConverter, m_pHttpTextResponseConverter,
                m_pHttpBinaryResponseConverter, m_sHttpSessionName, -1, m_bProxyFallback);
            m_eConnectionType = eCONNECTION_HTTP;
            endpoint = m_HttpEndpoint;
        } else {
            const char* missing = !m_pWebsocketBinaryConverter ? "Websocket binary converter not registered"
                                  : !m_pWebsocketTextConverter ? "Websocket text converter not registered"
                                  : !m_pWebsocketSendingDataConverter
                                      ? "Websocket sending data converter not configured not registered"
                                      : nullptr;
            if (missing) {
                PostChannelError(
                    CChannelError(missing, CChannelError::eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET));
                return;
            }
            const std::uint16_t flags = static_cast<std::uint16_t>((firstFlag ? 1u : 0u) | (secondFlag ? 0x100u : 0u));
            auto channel = std::make_shared<WebsocketChannel>(
                GetCoreFacilities(), m_pCredentialProvider, m_pWebsocketSendingDataConverter, m_pWebsocketTextConverter,
                m_pWebsocketBinaryConverter, m_sWebsocketSessionName, m_pSendThrottle, flags);
            m_pChannel = std::move(channel);
            m_eConnectionType = eCONNECTION_WEBSOCKET;
            endpoint = m_WebsocketEndpoint;
        }
        AttachChannel();
        m_pChannel->Open(endpoint);
    }

    void DetachChannel()
    {
        if (!m_pChannel) {
            return;
        }
        m_pChannel->RemoveDataObserver(this);
        m_pChannel->RemoveStateObserver(this);
        if (HttpChannel* channel = CurrentHttpChannel()) {
            channel->StopPollingTimer();
            channel->SetPollRequestFactory(nullptr);
            channel->SetResponseTypeDetector(nullptr);
            channel->SetServerSentEventConverter(nullptr);
        }
    }

    void AttachChannel()
    {
        if (!m_pChannel) {
            return;
        }
        m_pChannel->AddDataObserver(this);
        m_pChannel->AddStateObserver(this);
        if (m_pCookieStore) {
            m_pChannel->SetCookieStore(m_pCookieStore);
        }
        if (HttpChannel* channel = CurrentHttpChannel()) {
            channel->SetPollRequestFactory(m_pPollRequestFactory);
            channel->StopPollingTimer();
            channel->Poll();
            channel->SetResponseTypeDetector(m_pResponseTypeDetector);
            channel->SetServerSentEventConverter(m_pServerSentEventConverter);
        }
    }

    void NotifyChannelClosed()
    {
        VT_LOG_DEBUG << Prefix("NotifyChannelClosed") << "targetObservers.size()[" << StateObservers::m_Observers.size()
                     << "] ";
        StateObservers::NotifyRegisteredObservers([](IChannelStateObserver& observer) { observer.OnChannelClosed(); });
    }

    bool m_bSecureOnly = true;
    etConnectionType m_eConnectionType = eCONNECTION_NONE;
    etConnectionServiceState m_eState = eSERVICE_DISCONNECTED;
    CEndpointInfo m_HttpEndpoint;
    CEndpointInfo m_WebsocketEndpoint;
    std::shared_ptr<Channel> m_pChannel;
    std::deque<etConnectionType> m_ConnectionTypesToTry;
    CSyncLock m_Lock;
    const std::string m_sHttpSessionName;
    const std::string m_sWebsocketSessionName;
    std::shared_ptr<IHTTPCookieStore> m_pCookieStore;
    std::shared_ptr<IFromTextConverter<R>> m_pWebsocketTextConverter;
    std::shared_ptr<IFromBinaryConverter<R>> m_pWebsocketBinaryConverter;
    std::shared_ptr<IToWebsocketDataConverter<S>> m_pWebsocketSendingDataConverter;
    std::shared_ptr<IFromHttpTextResponseConverter<R>> m_pHttpTextResponseConverter;
    std::shared_ptr<IFromHttpBinaryResponseConverter<R>> m_pHttpBinaryResponseConverter;
    std::shared_ptr<IFromHttpServerSentEventConverter<R>> m_pServerSentEventConverter;
    std::shared_ptr<IToHttpRequestConverter<S>> m_pHttpRequestConverter;
    std::shared_ptr<IResponseTypeDetector> m_pResponseTypeDetector;
    std::shared_ptr<IPollRequestFactory> m_pPollRequestFactory;
    const std::shared_ptr<ICredentialProvider> m_pCredentialProvider;
    const std::shared_ptr<media::CBandwidthSendStream> m_pSendThrottle;
    const bool m_bProxyFallback;
    bool m_bSecondFlag = false;
    // Posted calls hold it weakly: the service may be held by value and go first.
    const std::shared_ptr<const int> m_pAlive = std::make_shared<const int>(0);
};

}  // namespace vantorkit
