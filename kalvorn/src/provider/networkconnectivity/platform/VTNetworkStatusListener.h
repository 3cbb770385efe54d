// The platform side of network connectivity: watches the reachability of the
// internet connection and the device's local addresses (the path monitor), keeps
// the last reported status and the last seen address table, and decides which
// report the connectivity handler gets: lost, gained or addresses changed.
// Reachability changes arrive on the run loop of the thread that called start;
// path updates on the path monitor's own thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/SyncLock.h"
#include "base/TransportAddress.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace platform::network {
class CNetworkReachability;
class CPathMonitor;
}  // namespace platform::network

namespace vantorkit {

class VTNetworkStatusListener : public std::enable_shared_from_this<VTNetworkStatusListener> {
public:
    // Interface name to the address texts of its interface; null when empty.
    using AddressTable = std::map<std::string, std::vector<std::string>>;
    using AddressTablePtr = std::shared_ptr<const AddressTable>;

    // Null when the handler is empty.
    static std::shared_ptr<VTNetworkStatusListener> initWithNetworkConnectivityHandler(
        const std::shared_ptr<INetworkConnectivityHandler>& handler);
    ~VTNetworkStatusListener();
    VTNetworkStatusListener(const VTNetworkStatusListener&) = delete;
    VTNetworkStatusListener& operator=(const VTNetworkStatusListener&) = delete;

    void start();
    void shutdown();
    void setNetworkConnectivityHandler(const std::shared_ptr<INetworkConnectivityHandler>& handler);
    int reachabilityStatus() const { return m_nCurrentNetworkStatus; }
    void enableCellularNetworkInterfaceMonitor(bool enable);
    void notifyIfReachabilityChanged();
    void reachabilityChanged();

    // A fresh table: interfaces that are up and not loopback, their IPv4 and IPv6
    // addresses without link-local and loopback IPv6 ones.
    static AddressTablePtr IPAddresses();
    std::vector<CTransportAddress> IPAddresses(etNetworkConnectivityType type);
    static std::vector<CTransportAddress> filterIPAddresses(const AddressTablePtr& table,
                                                            etNetworkConnectivityType withNetworkConnectivityType);
    // Every address of the table.
    static std::vector<CTransportAddress> addressList(const AddressTablePtr& table);
    static etNetworkConnectivityType convertToNetworkConnectivityType(const std::string& interfaceName);

    bool hasReachabilityChanged();
    bool hasLocalAddressListChanged();
    // The only place where reports are made.
    void setReachabilityStatus(int status);
    // From the last recorded table, without the lock.
    etNetworkConnectivityType getLocalAddressConnectivityType(const CTransportAddress& address);

    AddressTablePtr currentIPAddresses() const;

private:
    VTNetworkStatusListener() = default;
    void setCurrentIPAddresses(AddressTablePtr table);
    void pathUpdated(int pathStatus);

    std::weak_ptr<INetworkConnectivityHandler> _networkConnectivityHandler;  // under m_Lock
    std::atomic<bool> _bShouldMonitorCellularInterface{false};
    std::unique_ptr<platform::network::CPathMonitor> _networkPathMonitor;
    CSyncLock m_Lock;
    std::shared_ptr<platform::network::CNetworkReachability> _serverReachability;
    std::atomic<int> m_nCurrentNetworkStatus{0};
    mutable std::mutex m_TableMutex;
    AddressTablePtr _currentIPAddresses;
};

}  // namespace vantorkit
