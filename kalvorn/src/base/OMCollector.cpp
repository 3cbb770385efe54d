#include "base/OMCollector.h"

#include "base/Log.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "COperatingMeasurementsCollector";
}

void COperatingMeasurementsCollector::RegisterOperatingMeasurementsCollectorListener(
    IOperatingMeasurementsCollectorListener* listener)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "RegisterOperatingMeasurementsCollectorListener");
    CAutoSyncLock lock(m_ListenersLock);
    m_Listeners.insert(listener);
}

void COperatingMeasurementsCollector::UnregisterOperatingMeasurementsCollectorListener(
    IOperatingMeasurementsCollectorListener* listener)
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "UnregisterOperatingMeasurementsCollectorListener");
    CAutoSyncLock lock(m_ListenersLock);
    m_Listeners.erase(listener);
}

void COperatingMeasurementsCollector::ProcessDataFromListeners(std::ostream& stream)
{
    CAutoSyncLock lock(m_ListenersLock);
    if (m_Listeners.empty()) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "ProcessDataFromListeners")
                     << "No other components registered to report OM.";
        return;
    }
    for (IOperatingMeasurementsCollectorListener* listener : m_Listeners) {
        listener->OnOperatingMeasurementsCollectorGetMeasurements(stream);
    }
}

}  // namespace vantorkit
