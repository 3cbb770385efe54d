// The client's end of the call service's notification channel: a WebSocket to
// the service, or the fallback of a server-sent-event poll with commands posted
// to the fallback's command URL. It times the arrival of the discovery, the
// liveness of the fallback and each request, matches responses to requests,
// counts the fallback's errors in a row, and tells its listeners. Of the
// discovery messages of one opening (one poll on the fallback) only the first
// counts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "base/Observable.h"
#include "base/Timer.h"
#include "base/http/ConnectionService.h"
#include "provider/http/connection/HTTPNotificationChannelConverters.h"
#include "provider/http/protocol/HTTPNotificationMessages.h"

namespace vantorkit {

class ICoreFacilities;
class ICredentialProviderInternal;
class IHTTPCookieStore;

class IHTTPNotificationChannelListener {
public:
    virtual ~IHTTPNotificationChannelListener() = default;

    // Dispatches by kind to the five typed operations; other kinds are ignored.
    virtual void OnNotificationChannelDataReceived(const HTTPNotificationItem& pData);
    virtual void OnNotificationChannelConnected() = 0;
    virtual void OnNotificationChannelClosed() = 0;
    // A fresh discovery arrived on a fallback that was connected already.
    virtual void OnNotificationChannelReconnected() = 0;
    virtual void OnNotificationChannelError(const CChannelError& error) = 0;
    virtual void OnNotificationChannelDiscoveryReceived(const std::shared_ptr<CHTTPNotificationDiscovery>& p) = 0;
    virtual void OnNotificationChannelNotificationReceived(const std::shared_ptr<CHTTPNotificationNotification>& p) = 0;
    virtual void OnNotificationChannelNotifiedReceived(const std::shared_ptr<CHTTPNotificationNotified>& p) = 0;
    virtual void OnNotificationChannelSubscribedReceived(const std::shared_ptr<CHTTPNotificationSubscribed>& p) = 0;
    virtual void OnNotificationChannelErrorReceived(const std::shared_ptr<CHTTPNotificationError>& p) = 0;
};

class CHTTPNotificationChannel final : public CObservable<IHTTPNotificationChannelListener>,
                                       public IChannelDataObserver<HTTPNotificationItem>,
                                       public IChannelStateObserver,
                                       public std::enable_shared_from_this<CHTTPNotificationChannel> {
public:
    using ConnectionService = CConnectionService<HTTPNotificationItem, HTTPNotificationItem, 1>;

    enum etState : std::int32_t {
        eDISCONNECTED = 0,
        eCONNECTING = 1,
        eCONNECTED = 2,
        eFALLBACK_RECONNECTING = 3,
    };

    static constexpr std::uint32_t kDefaultRequestTimeoutMs = 30000;
    static constexpr std::uint32_t kDefaultPingTimeoutSeconds = 90;
    static constexpr std::uint16_t kMaxFallbackErrorsInARow = 3;

    // A request time-out of 0 stands for 30000 ms; it is also the discovery time-out.
    CHTTPNotificationChannel(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                             const std::shared_ptr<ICredentialProviderInternal>& credentialProvider,
                             const std::string& httpSessionName, const std::string& websocketSessionName,
                             const std::shared_ptr<IHTTPCookieStore>& cookieStore, std::uint32_t unRequestTimeoutMs);
    ~CHTTPNotificationChannel() override;
    CHTTPNotificationChannel(const CHTTPNotificationChannel&) = delete;
    CHTTPNotificationChannel& operator=(const CHTTPNotificationChannel&) = delete;

    // Refused (false, logged) for an endpoint of another scheme.
    bool SetWebsocketEndpoint(const CEndpointInfo& endpoint);
    bool SetHttpEndpoint(const CEndpointInfo& endpoint);
    void Open();
    void Close();
    bool IsConnected() const { return m_eState == eCONNECTED || m_eState == eFALLBACK_RECONNECTING; }
    // True when handed over while CONNECTED; requests get a time-out timer.
    bool Send(const HTTPNotificationItem& pMessage);

    etState GetState() const { return m_eState; }
    std::uint32_t GetPingTimeoutSeconds() const { return m_unPingTimeoutSeconds; }
    std::uint16_t GetFallbackErrorsInARow() const { return m_usFallbackErrors; }
    std::size_t GetPendingRequestCount() const { return m_PendingRequests.size(); }
    ConnectionService& GetConnectionService() { return *m_pService; }

    // IChannelStateObserver, IChannelDataObserver: from the connection service.
    void OnChannelError(const CChannelError& error) override;
    void OnChannelClosed() override;
    void OnChannelConnected() override;
    void OnChannelDataReceived(const HTTPNotificationItem& pData) override;

private:
    static const char* StateName(etState eState);
    void Log(std::int32_t level, const char* sOperation, const std::string& sText) const;
    bool IsFallback() const;
    void NotifyData(const HTTPNotificationItem& pData);
    template <typename Notify>
    void NotifyListeners(Notify&& notify);

    std::shared_ptr<CTimer> MakeTimer(const char* sName, std::uint64_t ullTimeoutMs, void (CHTTPNotificationChannel::*callback)());
    void StartDiscoveryTimeoutTimer();
    void StopDiscoveryTimeoutTimer();
    void StartSsePingTimer();
    void StopSsePingTimer();
    void ClearPendingRequests();
    void OnDiscoveryTimeout();
    void OnSsePingTimeout();
    // A fallback error; true when it was the last one allowed and the service is being closed.
    bool CountFallbackError();
    void TakeFallbackDiscovery(const CHTTPNotificationDiscovery& discovery);

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ConnectionService> m_pService;
    etState m_eState = eDISCONNECTED;
    std::uint16_t m_usFallbackErrors = 0;
    // The discovery of the current opening (of the current poll on the fallback).
    enum etDiscovery { eDISCOVERY_AWAITED, eDISCOVERY_TAKEN, eDISCOVERY_REPEATED };
    etDiscovery m_eDiscovery = eDISCOVERY_AWAITED;
    std::uint32_t m_unRequestTimeoutMs;
    std::uint32_t m_unPingTimeoutSeconds = kDefaultPingTimeoutSeconds;
    std::shared_ptr<CTimer> m_pDiscoveryTimer;
    std::shared_ptr<CTimer> m_pPingTimer;
    std::unordered_map<std::string, std::shared_ptr<CHTTPNotificationChannelRequest>> m_PendingRequests;
    std::unordered_map<std::string, std::shared_ptr<CTimer>> m_RequestTimers;
};

}  // namespace vantorkit
