// The platform network monitor as the connectivity provider sees it: one
// VTNetworkStatusListener behind INetworkConnectivityMonitor. Queries of a
// wrapper that is not started answer no connectivity.
#pragma once

#include <atomic>
#include <memory>

#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
class VTNetworkStatusListener;
}

namespace vantorkit::objc {

class VTNetworkStatusListenerWrapper : public INetworkConnectivityMonitor {
public:
    // An empty handler is fatal.
    static std::shared_ptr<VTNetworkStatusListenerWrapper> Create(
        const std::shared_ptr<INetworkConnectivityHandler>& pNetworkConnectivityHandler);
    explicit VTNetworkStatusListenerWrapper(const std::shared_ptr<INetworkConnectivityHandler>& handler);
    ~VTNetworkStatusListenerWrapper() override;

    // Start and Shutdown change the state only from the opposite one.
    void Start() override;
    void Shutdown() override;
    bool IsStarted() override { return m_bStarted; }

    bool HasNetworkConnectivity() override;
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override;
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType type) override;
    void UpdateNetworkConnectivityStatus() override;
    bool HasCellularAddress() override;
    etNetworkConnectivityType GetNetworkConnectivityType() override;
    // Also when not started: from the last recorded address table.
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress& address) override;
    void SetNetworkConnectivityHandler(const std::shared_ptr<INetworkConnectivityHandler>& handler) override;
    // Only eCONNECTIVITY_CELLULAR while started: watch the cellular addresses too.
    void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type) override;

private:
    std::atomic<bool> m_bStarted{false};
    std::shared_ptr<VTNetworkStatusListener> m_pImpl;
};

}  // namespace vantorkit::objc
