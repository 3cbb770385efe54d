// The connections of one HTTP identity: calls to the same service URL with the
// same token share one connection, counted by uses. The last graceful release
// shuts the connection down (it terminates the client session when it is
// connected); a rude one destroys it at once. The observer (the identity)
// hears when the last connection is gone. Core thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "base/Observable.h"
#include "provider/http/HTTPProvider.h"
#include "provider/http/connection/HTTPConnection.h"

namespace vantorkit {

class IHTTPConnectionManagerObserver {
public:
    virtual ~IHTTPConnectionManagerObserver() = default;
    virtual void ConnectionsShutdownComplete() = 0;
};

class CHTTPConnectionManager final : public IHTTPConnectionObserver,
                                     public CObservable<IHTTPConnectionManagerObserver> {
public:
    // User id, token and service URL, compared field by field: two different
    // triples never share a connection, whatever their texts hold.
    using Key = std::tuple<std::string, std::string, std::string>;

    CHTTPConnectionManager(std::shared_ptr<ICoreFacilities> coreFacilities, const CHTTPProviderSettings& settings,
                           std::shared_ptr<CDNSResolverFactory> dnsResolverFactory,
                           std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor);
    // Stops observing the connections still kept; destroys none.
    ~CHTTPConnectionManager() override;
    CHTTPConnectionManager(const CHTTPConnectionManager&) = delete;
    CHTTPConnectionManager& operator=(const CHTTPConnectionManager&) = delete;

    static Key KeyOf(const CHTTPConnection& connection);

    // The key's connection with one more use, or a new one when there is none or
    // the kept one is released.
    CHTTPConnection* CreateConnection(const std::string& sUserId, const std::string& sDiscoveryName,
                                      const std::string& sServiceURL, const std::string& sToken,
                                      const std::shared_ptr<ICredentialProviderInternal>& credentialProvider,
                                      std::uint32_t unMediaAddressMode);
    CHTTPConnection* GetConnection(const Key& key) const;
    // Gives one use back. The last one, when graceful, lets the connection's state machine end
    // it first (a CONNECTED one terminates its service session); the connection is then destroyed.
    void GracefulShutdown(CHTTPConnection* pConnection, bool graceful);
    // Destroys every connection left, those still terminating their service sessions
    // included: nothing waits for the service any more.
    void DestroyConnections();
    void Suspend();
    void Resume();
    std::size_t GetConnectionCount() const { return m_Connections.size(); }

    void OnConnectionInProgress(CHTTPConnection*) override {}
    void OnConnectionEstablished(CHTTPConnection*) override {}
    void OnConnectionFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>&) override {}
    void OnConnectionSuspended(CHTTPConnection*) override {}
    void OnConnectionResumed(CHTTPConnection*) override {}
    void OnConnectionSuspendFailed(CHTTPConnection*) override {}
    void OnConnectionResumeFailed(CHTTPConnection*, const std::shared_ptr<CHTTPError>&) override {}
    void OnConnectionDestroyed(CHTTPConnection* pConnection) override;
    void ReleaseConnection(CHTTPConnection* pConnection) override;

private:
    // Runs the action on each connection listed when it starts.
    void ForEachConnection(void (CHTTPConnection::*action)());

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const CHTTPProviderSettings m_Settings;
    std::shared_ptr<CDNSResolverFactory> m_pDNSResolverFactory;
    std::shared_ptr<INetworkConnectivityMonitor> m_pNetworkConnectivityMonitor;
    std::map<Key, CHTTPConnection*> m_Connections;
};

}  // namespace vantorkit
