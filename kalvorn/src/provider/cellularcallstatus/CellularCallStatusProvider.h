// Whether the device has a cellular call, for the call service and its calls,
// which must not start VoIP calls while one exists, and the cellular call
// events. The platform monitor (the telephony call center when cellular call
// detection is on, otherwise one that never sees a call) reports on its own
// thread; the listeners hear on the core thread.
#pragma once

#include <memory>

#include "base/Listenable.h"
#include "base/SyncLock.h"
#include "provider/interface/common/Provider.h"

namespace vantorkit {

class ICoreFacilities;

// Called on the core thread.
class ICellularCallStatusProviderListener {
public:
    virtual ~ICellularCallStatusProviderListener() = default;
    virtual void OnCellularCallStatusChange(bool hasCall) = 0;
    virtual void OnIncomingCellularCall() = 0;
    virtual void OnActiveCellularCall() = 0;
    virtual void OnDisconnectedCellularCall() = 0;
};

// What the platform monitor reports; any thread.
class ICellularCallEventListener {
public:
    virtual ~ICellularCallEventListener() = default;
    virtual void OnIncomingCall() = 0;
    virtual void OnActiveCall() = 0;
    virtual void OnDisconnectedCall() = 0;
};

// The platform's telephony watcher.
class ICellularCallMonitor {
public:
    virtual ~ICellularCallMonitor() = default;
    virtual bool HasCall() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

// Used while cellular call detection is off: never sees a call.
class CDefaultCellularCallMonitor : public ICellularCallMonitor {
public:
    bool HasCall() override { return false; }
    void Start() override {}
    void Stop() override {}
};

// The telephony call center's monitor reporting to the listener when detection
// is enabled, otherwise a CDefaultCellularCallMonitor.
std::shared_ptr<ICellularCallMonitor> CreateCellularCallMonitor(const std::weak_ptr<ICellularCallEventListener>& listener,
                                                                bool detectionEnabled);

class ICellularCallStatusProvider : public CListenable<ICellularCallStatusProviderListener>,
                                    public IProvider,
                                    public ICellularCallEventListener {
public:
    // Any thread; false until the provider has learnt of a call.
    virtual bool HasCellularCall() = 0;
};

class CCellularCallStatusProvider : public ICellularCallStatusProvider,
                                    public std::enable_shared_from_this<CCellularCallStatusProvider> {
public:
    // The core facilities are required (fatal otherwise); without a monitor the
    // first Start makes one (CreateCellularCallMonitor with the detection flag).
    CCellularCallStatusProvider(std::shared_ptr<ICoreFacilities> coreFacilities,
                                std::shared_ptr<ICellularCallMonitor> monitor, bool detectionEnabled);
    ~CCellularCallStatusProvider() override;

    // Refreshed from the monitor while running; the last known state otherwise.
    bool HasCellularCall() override;

    void Start() override;
    // Stops the monitor and drops it; the known state is kept.
    void Shutdown() override;
    bool IsStarted() override;
    void Suspend() override {}
    // Refreshes the state from the monitor while running.
    void Resume() override;

    // The monitor's reports, any thread.
    void OnIncomingCall() override;
    void OnActiveCall() override;
    void OnDisconnectedCall() override;

private:
    using ListenerCall = void (*)(ICellularCallStatusProviderListener&);

    // Under m_Lock: stores a changed state and posts its notification.
    void SetHasCellularCall(bool hasCall);
    void RefreshFromMonitor();
    void PostToListeners(const char* internalName, ListenerCall call);

    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ICellularCallMonitor> m_pCellularCallMonitor;  // under m_Lock
    CSyncLock m_Lock;
    bool m_bRunning = false;
    bool m_bHasCall = false;
    bool m_bDetectionEnabled;
};

}  // namespace vantorkit
