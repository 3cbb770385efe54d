// Operating measurements: a periodic report in the log (every minute while the
// application is visible, every 30 minutes while it is not) of the process's
// resources ("GR OM") followed by the blocks of the registered components, such
// as the event loop ("EL OM") and the application callback queue ("CM OM").
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>

#include "base/SyncLock.h"
#include "base/SystemEventsListener.h"

namespace vantorkit {

class CPowerManagement;
class CTimer;
class ICoreFacilities;

class IOperatingMeasurementsCollectorListener {
public:
    virtual ~IOperatingMeasurementsCollectorListener() = default;
    // Appends the listener's block and closes its measurement period.
    virtual void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) = 0;
};

// Measurements of a queue of posted calls: the current period and the all-time values.
struct COMCallStatistics {
    struct Period {
        std::uint64_t posted = 0;
        std::uint64_t processed = 0;
        std::uint64_t removed = 0;
        std::uint64_t queueHighWater = 0;
        std::uint64_t queueTimeSumNs = 0;
        std::uint64_t queueTimeMaxNs = 0;
        std::uint64_t processTimeSumNs = 0;
        std::uint64_t processTimeMaxNs = 0;
    };

    // Adds the current period to the totals (sums for counts, maxima for the rest),
    // answers it and starts a new one.
    Period ClosePeriod();

    Period current;
    Period total;
};

// The lines from "Callbacks posted" to "ProcessTime (sec)" of a closed period, each
// starting with the tag ("EL OM: "); times in seconds in the stream's float format.
void WriteCallStatistics(std::ostream& stream, const char* tag, const COMCallStatistics::Period& closed,
                         const COMCallStatistics::Period& total, std::uint64_t inQueue);

class COperatingMeasurementsCollector : public std::enable_shared_from_this<COperatingMeasurementsCollector>,
                                        public IEmptySystemEventsListener {
public:
    static constexpr std::uint64_t kForegroundPeriodMs = 60000;
    static constexpr std::uint64_t kBackgroundPeriodMs = 1800000;

    // The core facilities must be alive and the system events provider set (fatal otherwise).
    COperatingMeasurementsCollector(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                    std::shared_ptr<ISystemEventsSource> systemEventsProvider,
                                    std::shared_ptr<CPowerManagement> powerManagement, std::string version);
    ~COperatingMeasurementsCollector() override;
    COperatingMeasurementsCollector(const COperatingMeasurementsCollector&) = delete;
    COperatingMeasurementsCollector& operator=(const COperatingMeasurementsCollector&) = delete;

    // Loop thread. Start reports at once and then every period; the object must be
    // owned by a shared pointer.
    void Start();
    void Stop();

    // From any thread; a listener is registered at most once.
    void RegisterOperatingMeasurementsCollectorListener(IOperatingMeasurementsCollectorListener* listener);
    void UnregisterOperatingMeasurementsCollectorListener(IOperatingMeasurementsCollectorListener* listener);

    // Writes one report now; every listener closes its period, whatever the log level.
    void LogOperatingMeasurementsStatistics();

    // Every registered listener writes its block, in set order, with the
    // registry's lock held.
    void ProcessDataFromListeners(std::ostream& stream);

    void OnApplicationVisibleNotificationReceived() override;
    void OnApplicationNotVisibleNotificationReceived() override;

    std::uint64_t GetCollectionPeriodMs() const;

private:
    void GetSystemResourcesData(std::ostream& stream);
    void AdjustCollectionTimer(bool visible);
    std::uint64_t PeriodForVisibility() const;

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    CSyncLock m_ListenersLock;
    std::set<IOperatingMeasurementsCollectorListener*> m_Listeners;
    std::unique_ptr<CTimer> m_pCollectionTimer;
    std::uint32_t m_unThreadCountHighWater = 0;
    std::uint64_t m_ullVirtualMemoryHighWater = 0;
    std::uint64_t m_ullPhysicalMemoryHighWater = 0;
    std::string m_sVersion;
    std::shared_ptr<ISystemEventsSource> m_pSystemEventsProvider;
    std::shared_ptr<CPowerManagement> m_pPowerManagement;
    bool m_bRunning = false;
};

}  // namespace vantorkit
