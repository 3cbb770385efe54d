/*
 * Hands out connections shared by user id, token and service URL, and ends each one when its last
 * use is given back. The map holds raw pointers and the use count lives in the connection, so
 * callers with equal keys get the same pointer and each owes one release. A connection reports its
 * end through OnConnectionDestroyed, which drops the map entry and, once the map is empty, tells
 * the observers.
 */
#include "provider/http/connection/HTTPConnectionManager.h"

#include <vector>

#include "base/Log.h"

namespace vantorkit {

CHTTPConnectionManager::CHTTPConnectionManager(std::shared_ptr<ICoreFacilities> coreFacilities,
                                               const CHTTPProviderSettings& settings,
                                               std::shared_ptr<CDNSResolverFactory> dnsResolverFactory,
                                               std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor)
    : m_pCoreFacilities(std::move(coreFacilities)),
      m_Settings(settings),
      m_pDNSResolverFactory(std::move(dnsResolverFactory)),
      m_pNetworkConnectivityMonitor(std::move(networkConnectivityMonitor))
{
}

CHTTPConnectionManager::~CHTTPConnectionManager()
{
    // The connections outlive this object and hold its address as an observer, so leaving it
    // registered would let a later event call into freed memory.
    for (const auto& [key, pConnection] : m_Connections) {
        pConnection->RemoveObserver(this);
    }
}

CHTTPConnectionManager::Key CHTTPConnectionManager::KeyOf(const CHTTPConnection& connection)
{
    // The field order must match the key built in CreateConnection, or OnConnectionDestroyed would
    // not find the entry.
    return Key(connection.GetUserId(), connection.GetToken(), connection.GetServerURL());
}

CHTTPConnection* CHTTPConnectionManager::GetConnection(const Key& key) const
{
    const auto found = m_Connections.find(key);
    return found == m_Connections.end() ? nullptr : found->second;
}

// Discovery name, credential provider and media address mode are not part of the key: when a kept
// connection is returned, the values passed here are ignored.
CHTTPConnection* CHTTPConnectionManager::CreateConnection(
    const std::string& sUserId, const std::string& sDiscoveryName, const std::string& sServiceURL,
    const std::string& sToken, const std::shared_ptr<ICredentialProviderInternal>& credentialProvider,
    std::uint32_t unMediaAddressMode)
{
    const Key key(sUserId, sToken, sServiceURL);
    if (CHTTPConnection* pKept = GetConnection(key); pKept != nullptr && !pKept->IsReleased()) {
        pKept->SetUseCount(pKept->GetUseCount() + 1);
        return pKept;
    }
    auto* pConnection = new CHTTPConnection(m_pCoreFacilities, credentialProvider, m_pDNSResolverFactory,
                                            m_pNetworkConnectivityMonitor, sServiceURL, sUserId, sDiscoveryName, sToken,
                                            m_Settings.m_unFastResponseTimeout, m_Settings.m_unResponseTimeout,
                                            unMediaAddressMode);
    // Assignment replaces a released connection still listed under this key, where an insert would
    // keep the old pointer.
    m_Connections[key] = pConnection;
    pConnection->AddObserver(this);
    return pConnection;
}

void CHTTPConnectionManager::GracefulShutdown(CHTTPConnection* pConnection, bool graceful)
{
    if (pConnection == nullptr) {
        return;
    }
    std::uint32_t unCount = pConnection->GetUseCount();
    if (unCount == 1 && graceful) {
        // The extra use keeps the connection alive during the call. If the state machine gives one
        // back, 2 becomes 1 and the code below destroys the connection. From CONNECTED the machine
        // gives none back, so 2 is lowered to 1 and the connection lives on while its session is
        // terminated.
        pConnection->SetUseCount(2);
        pConnection->GracefulShutdown();
        unCount = pConnection->GetUseCount();
    }
    // A count of 0 here means the state machine destroyed the connection already.
    if (unCount == 0) {
        return;
    }
    // The count drops before Destroy, so a release arriving during destruction finds 0 and
    // returns.
    pConnection->SetUseCount(unCount - 1);
    if (unCount == 1) {
        pConnection->Destroy();
    }
}

void CHTTPConnectionManager::ForEachConnection(void (CHTTPConnection::*action)())
{
    // The action may make a connection tell this manager, which then forgets it.
    std::vector<CHTTPConnection*> connections;
    for (const auto& [key, pConnection] : m_Connections) {
        connections.push_back(pConnection);
    }
    for (CHTTPConnection* pConnection : connections) {
        (pConnection->*action)();
    }
}

void CHTTPConnectionManager::DestroyConnections() { ForEachConnection(&CHTTPConnection::Destroy); }

void CHTTPConnectionManager::ReleaseConnection(CHTTPConnection* pConnection)
{
    const std::uint32_t unCount = pConnection->GetUseCount();
    // The count is unsigned, so lowering 0 would wrap round to 4294967295.
    if (unCount == 0) {
        return;
    }
    pConnection->SetUseCount(unCount - 1);
    if (unCount == 1) {
        pConnection->Destroy();
    }
}

void CHTTPConnectionManager::OnConnectionDestroyed(CHTTPConnection* pConnection)
{
    if (pConnection == nullptr) {
        return;
    }
    const auto found = m_Connections.find(KeyOf(*pConnection));
    // After a replacement the key may belong to a newer connection; comparing pointers keeps that
    // entry when the old one reports its end.
    if (found != m_Connections.end() && found->second == pConnection) {
        m_Connections.erase(found);
        pConnection->RemoveObserver(this);
    }
    if (m_Connections.empty()) {
        NotifyRegisteredObservers([](IHTTPConnectionManagerObserver& observer) { observer.ConnectionsShutdownComplete(); });
    }
}

void CHTTPConnectionManager::Suspend() { ForEachConnection(&CHTTPConnection::Suspend); }

void CHTTPConnectionManager::Resume()
{
    for (const auto& [key, pConnection] : m_Connections) {
        pConnection->Resume();
    }
}

}  // namespace vantorkit
