// Whether the device has a cellular call, for the call service and its calls,
// which must not start VoIP calls while one exists.
#pragma once

#include <memory>

#include "base/Listenable.h"
#include "base/SyncLock.h"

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

// The platform's telephony watcher.
class ICellularCallMonitor {
public:
    virtual ~ICellularCallMonitor() = default;
    virtual bool HasCall() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
};

class ICellularCallStatusProvider : public CListenable<ICellularCallStatusProviderListener> {
public:
    // Any thread; false until the provider has learnt of a call.
    virtual bool HasCellularCall() = 0;
};

class CCellularCallStatusProvider : public ICellularCallStatusProvider,
                                    public std::enable_shared_from_this<CCellularCallStatusProvider> {
public:
    // The core facilities are required (fatal otherwise); the monitor may be empty.
    CCellularCallStatusProvider(std::shared_ptr<ICoreFacilities> coreFacilities,
                                std::shared_ptr<ICellularCallMonitor> monitor, bool detectionEnabled);
    ~CCellularCallStatusProvider() override;

    bool HasCellularCall() override;

private:
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<ICellularCallMonitor> m_pCellularCallMonitor;
    CSyncLock m_Lock;
    bool m_bRunning = false;
    bool m_bHasCall = false;
    [[maybe_unused]] bool m_bDetectionEnabled;  // read when detection starts
};

}  // namespace vantorkit
