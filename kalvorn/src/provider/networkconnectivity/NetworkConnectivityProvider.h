// Decides from the device's network when connections are suspended and
// resumed. The platform network monitor reports to it from any thread; it moves
// each report to the core thread, suspends its suspendables at once when the
// network goes, resumes them 500 ms after it returns, suspends and resumes them
// 500 ms after the local addresses changed, and suspends them 1000 ms into a
// system sleep. It answers the core's connectivity questions through the
// monitor and tells its default-network listeners when the process is bound to
// the cellular interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/Listenable.h"
#include "base/SharedSlot.h"
#include "base/Startable.h"
#include "base/Suspendable.h"
#include "base/SystemEventsListener.h"
#include "base/TransportAddress.h"

namespace vantorkit {

class CSystemEventsProvider;
class CTimer;
class ICoreFacilities;

enum etNetworkConnectivityType : std::int32_t {
    eCONNECTIVITY_NONE = 0,
    eCONNECTIVITY_WIFI = 1,
    eCONNECTIVITY_CELLULAR = 2,
};

// What the platform monitor reports; any thread.
class INetworkConnectivityHandler {
public:
    virtual ~INetworkConnectivityHandler() = default;
    virtual void HandleNetworkConnectivityAddressChanged() = 0;
    virtual void HandleNetworkConnectivityGained() = 0;
    virtual void HandleNetworkConnectivityLost() = 0;
    virtual void HandleProcessBoundToCellular(bool bound) = 0;
};

class INetworkConnectivityUtils {
public:
    virtual ~INetworkConnectivityUtils() = default;
    virtual bool HasNetworkConnectivity() = 0;
    virtual std::vector<CTransportAddress> GetLocalNetworkAddresses() = 0;
    virtual std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType type) = 0;
    // Asks for a fresh check; changes are reported to the handler.
    virtual void UpdateNetworkConnectivityStatus() = 0;
    virtual bool HasIPv4Address() { return false; }
    virtual bool HasIPv6Address() { return false; }
    virtual bool HasCellularAddress() { return false; }
    virtual etNetworkConnectivityType GetNetworkConnectivityType() = 0;
    virtual etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress& address) = 0;
};

// The platform monitor; it holds its handler weakly.
class INetworkConnectivityMonitor : public INetworkConnectivityUtils, public IStartable {
public:
    virtual void SetNetworkConnectivityHandler(const std::shared_ptr<INetworkConnectivityHandler>& handler)
    {
        m_pNetworkConnectivityHandler = handler;
    }
    // Only eCONNECTIVITY_CELLULAR turns anything on: watching the cellular interface.
    virtual void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type) = 0;

protected:
    std::weak_ptr<INetworkConnectivityHandler> m_pNetworkConnectivityHandler;
};

// Called on the core thread.
class IDefaultNetworkListener {
public:
    virtual ~IDefaultNetworkListener() = default;
    virtual void OnProcessBoundToCellular(bool bound) = 0;
};

class CNetworkConnectivityProvider : public INetworkConnectivityHandler,
                                     public INetworkConnectivityMonitor,
                                     public ISuspendableController,
                                     public CListenable<IDefaultNetworkListener>,
                                     public std::enable_shared_from_this<CNetworkConnectivityProvider>,
                                     public IEmptySystemEventsListener {
public:
    static constexpr std::uint64_t kQuietPeriodMs = 500;
    static constexpr std::uint64_t kSuspendDelayMs = 1000;

    // The core facilities are required (fatal otherwise). A given monitor reports
    // to the provider; a given system events provider tells it of sleep and wake.
    static std::shared_ptr<CNetworkConnectivityProvider> Create(
        const std::shared_ptr<ICoreFacilities>& coreFacilities,
        const std::shared_ptr<INetworkConnectivityMonitor>& monitor,
        const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider);

    CNetworkConnectivityProvider(std::shared_ptr<ICoreFacilities> coreFacilities,
                                 std::shared_ptr<INetworkConnectivityMonitor> monitor);
    ~CNetworkConnectivityProvider() override;

    // Core thread. Without a monitor, Start makes the platform's (its handler is this
    // provider) and passes on a cellular-watching request made before it.
    void Start() override;
    void Shutdown() override;
    bool IsStarted() override;

    // Any thread: each posts its ...Internal counterpart to the core thread.
    void HandleNetworkConnectivityAddressChanged() override;
    void HandleNetworkConnectivityGained() override;
    void HandleNetworkConnectivityLost() override;
    void HandleProcessBoundToCellular(bool bound) override;

    // Any thread: the monitor's answers; without one no connectivity.
    bool HasNetworkConnectivity() override;
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override;
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType type) override;
    void UpdateNetworkConnectivityStatus() override;
    bool HasIPv4Address() override;
    bool HasIPv6Address() override;
    etNetworkConnectivityType GetNetworkConnectivityType() override;
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress& address) override;
    void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType type) override;

    // Core thread.
    void SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    void UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override;
    etSuspendState GetState() override;

    // Core thread, from the system events provider.
    void OnApplicationVisibleNotificationReceived() override;
    void OnSystemWakeNotificationReceived() override;
    void OnSystemSleepNotificationReceived() override;

private:
    struct SuspendableSet : CListenable<ISuspendable> {
        using CListenable::NotifyLiveListeners;
    };

    void PostInternal(void (CNetworkConnectivityProvider::*internal)());
    void HandleNetworkConnectivityAddressChangedInternal();
    void HandleNetworkConnectivityGainedInternal();
    void HandleNetworkConnectivityLostInternal();
    void HandleProcessBoundToCellularInternal(bool bound);
    void StartNetworkMonitorTimer(bool addressChanged);
    void StopNetworkMonitorTimer();
    void HandleNetworkMonitorTimerElapsed(bool addressChanged);
    void SuspendDelayTimerExpiry();
    void StopAndDestroySuspendDelayTimer();
    bool HasIPAddress(etNetworkType family, const char* method);
    void SetStateAndNotify(etSuspendState state, void (ISuspendable::*event)());
    std::shared_ptr<INetworkConnectivityMonitor> Monitor() const { return m_pNetworkConnectivityMonitor.Load(); }

    // Set by Start on the core thread, read from any thread.
    CSharedSlot<INetworkConnectivityMonitor> m_pNetworkConnectivityMonitor;
    std::atomic<bool> m_bCellularMonitorRequested{false};
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    etSuspendState m_eSuspendState = eSUSPENDED;
    std::unique_ptr<CTimer> m_pNetworkMonitorTimer;
    std::unique_ptr<CTimer> m_pSuspendDelayTimer;
    SuspendableSet m_Suspendables;
};

}  // namespace vantorkit
