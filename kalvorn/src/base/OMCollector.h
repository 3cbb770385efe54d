// Operating measurements: components that keep measurements register here and
// write their blocks into the periodic report.
#pragma once

#include <ostream>
#include <set>

#include "base/SyncLock.h"

namespace vantorkit {

class IOperatingMeasurementsCollectorListener {
public:
    virtual ~IOperatingMeasurementsCollectorListener() = default;
    // Appends the listener's block and closes its measurement period.
    virtual void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) = 0;
};

class COperatingMeasurementsCollector {
public:
    COperatingMeasurementsCollector() = default;
    virtual ~COperatingMeasurementsCollector() = default;
    COperatingMeasurementsCollector(const COperatingMeasurementsCollector&) = delete;
    COperatingMeasurementsCollector& operator=(const COperatingMeasurementsCollector&) = delete;

    // From any thread; a listener is registered at most once.
    void RegisterOperatingMeasurementsCollectorListener(IOperatingMeasurementsCollectorListener* listener);
    void UnregisterOperatingMeasurementsCollectorListener(IOperatingMeasurementsCollectorListener* listener);

    // Every registered listener writes its block, in set order, with the
    // registry's lock held.
    void ProcessDataFromListeners(std::ostream& stream);

private:
    CSyncLock m_ListenersLock;
    std::set<IOperatingMeasurementsCollectorListener*> m_Listeners;
};

}  // namespace vantorkit
