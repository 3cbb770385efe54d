#include "base/OMCollector.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/PowerManagement.h"
#include "base/Timer.h"
#include "platform/system/Battery.h"
#include "platform/system/TaskInfo.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "COperatingMeasurementsCollector";
constexpr char kCollectionTimerName[] = "OM Collection Timer";
constexpr double kNanosecondsPerSecond = 1e9;
constexpr std::uint64_t kBytesPerMebibyte = 1048576;
constexpr std::uint64_t kMillisecondsPerSecond = 1000;

float Seconds(std::uint64_t nanoseconds) { return static_cast<float>(nanoseconds / kNanosecondsPerSecond); }

float AverageSeconds(std::uint64_t sumNs, std::uint64_t count)
{
    return count == 0 ? 0.0f : static_cast<float>(static_cast<double>(sumNs) / count / kNanosecondsPerSecond);
}
}  // namespace

COMCallStatistics::Period COMCallStatistics::ClosePeriod()
{
    total.posted += current.posted;
    total.processed += current.processed;
    total.removed += current.removed;
    total.queueHighWater = std::max(total.queueHighWater, current.queueHighWater);
    total.queueTimeMaxNs = std::max(total.queueTimeMaxNs, current.queueTimeMaxNs);
    total.processTimeMaxNs = std::max(total.processTimeMaxNs, current.processTimeMaxNs);
    const Period closed = current;
    current = Period{};
    return closed;
}

void WriteCallStatistics(std::ostream& stream, const char* tag, const COMCallStatistics::Period& closed,
                         const COMCallStatistics::Period& total, std::uint64_t inQueue)
{
    stream << tag << "Callbacks posted    : Current: " << closed.posted << ", Total: " << total.posted << "\n"
           << tag << "Callbacks processed : Current: " << closed.processed << ", Total: " << total.processed << "\n"
           << tag << "Callbacks removed   : Current: " << closed.removed << ", Total: " << total.removed << "\n"
           << tag << "Callbacks in-queue  : Current: " << inQueue << ", HWM: " << total.queueHighWater << "\n"
           << tag << "QueueTime (sec)     : Avg: " << AverageSeconds(closed.queueTimeSumNs, closed.processed)
           << ", Max: " << Seconds(closed.queueTimeMaxNs) << ", HWM: " << Seconds(total.queueTimeMaxNs) << "\n"
           << tag << "ProcessTime (sec)   : Avg: " << AverageSeconds(closed.processTimeSumNs, closed.processed)
           << ", Max: " << Seconds(closed.processTimeMaxNs) << ", HWM: " << Seconds(total.processTimeMaxNs) << "\n";
}

COperatingMeasurementsCollector::COperatingMeasurementsCollector(
    const std::weak_ptr<ICoreFacilities>& coreFacilities, std::shared_ptr<ISystemEventsSource> systemEventsProvider,
    std::shared_ptr<CPowerManagement> powerManagement, std::string version)
    : m_pCoreFacilities(coreFacilities),
      m_sVersion(std::move(version)),
      m_pSystemEventsProvider(std::move(systemEventsProvider)),
      m_pPowerManagement(std::move(powerManagement))
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "COperatingMeasurementsCollector");
    const std::shared_ptr<ICoreFacilities> pCoreFacilities = m_pCoreFacilities.lock();
    VT_ASSERT_MSG(pCoreFacilities, "pCoreFacilities must not be null");
    const std::shared_ptr<ISystemEventsSource>& pSystemEventsProvider = m_pSystemEventsProvider;
    VT_ASSERT_MSG(pSystemEventsProvider, "pSystemEventsProvider must not be null");

    m_pCollectionTimer = pCoreFacilities->CreateTimer(kCollectionTimerName);
    if (m_pCollectionTimer) {
        m_pCollectionTimer->Configure([this] { LogOperatingMeasurementsStatistics(); }, PeriodForVisibility(), true);
    }
    VT_LOG_INFO << VT_STATIC_PREFIX(kClassName, "COperatingMeasurementsCollector")
                << " Initiate OperatingMeasurements for " << m_sVersion;
}

COperatingMeasurementsCollector::~COperatingMeasurementsCollector()
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "~COperatingMeasurementsCollector");
    m_pCollectionTimer.reset();
}

std::uint64_t COperatingMeasurementsCollector::PeriodForVisibility() const
{
    return m_pSystemEventsProvider->IsApplicationVisible() ? kForegroundPeriodMs : kBackgroundPeriodMs;
}

std::uint64_t COperatingMeasurementsCollector::GetCollectionPeriodMs() const
{
    return m_pCollectionTimer ? m_pCollectionTimer->GetTimeout() : 0;
}

void COperatingMeasurementsCollector::Start()
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "Start");
    if (m_pCollectionTimer) {
        m_pCollectionTimer->SetTimeout(PeriodForVisibility());
        m_pCollectionTimer->Start();
    }
    m_bRunning = true;
    m_pSystemEventsProvider->AddListener(std::weak_ptr<ISystemEventsListener>(weak_from_this()));
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "Start") << " Report OM Log at Start()";
    LogOperatingMeasurementsStatistics();
}

void COperatingMeasurementsCollector::Stop()
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "Stop");
    if (m_pCollectionTimer) {
        m_pCollectionTimer->Stop();
    }
    m_bRunning = false;
    m_pSystemEventsProvider->RemoveListener(std::weak_ptr<ISystemEventsListener>(weak_from_this()));
}

void COperatingMeasurementsCollector::OnApplicationVisibleNotificationReceived()
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "OnApplicationVisibleNotificationReceived");
    AdjustCollectionTimer(true);
}

void COperatingMeasurementsCollector::OnApplicationNotVisibleNotificationReceived()
{
    VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "OnApplicationNotVisibleNotificationReceived");
    AdjustCollectionTimer(false);
}

void COperatingMeasurementsCollector::AdjustCollectionTimer(bool visible)
{
    const char* method =
        visible ? "OnApplicationVisibleNotificationReceived" : "OnApplicationNotVisibleNotificationReceived";
    if (!m_bRunning) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, method) << " OMCollector is not running. No changes required.";
        return;
    }
    if (!m_pCollectionTimer) {
        VT_LOG_ERROR << VT_STATIC_PREFIX(kClassName, method)
                     << " There is no Collection Timer present to be adjusted.";
        return;
    }
    const std::uint64_t periodMs = visible ? kForegroundPeriodMs : kBackgroundPeriodMs;
    VT_LOG_INFO << VT_STATIC_PREFIX(kClassName, method) << " OM: Collection Timer has been adjusted to "
                << (visible ? "foreground mode : " : "backgound mode : ") << periodMs / kMillisecondsPerSecond
                << " (s)";
    m_pCollectionTimer->Stop();
    m_pCollectionTimer->SetTimeout(periodMs);
    m_pCollectionTimer->Start();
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

void COperatingMeasurementsCollector::LogOperatingMeasurementsStatistics()
{
    if (!m_pCoreFacilities.lock()) {
        VT_LOG_ERROR << VT_STATIC_PREFIX(kClassName, "LogOperatingMeasurementsStatistics")
                     << " CoreFacilities is gone - Do not log statistics.";
        return;
    }
    std::ostringstream report;
    report << std::fixed << std::setprecision(3);
    report << "GR OM: ----------------------------------\n" << "GR OM: " << "Version: " << m_sVersion << "\n";
    {
        // Also serialises the high-water marks of reports from several threads.
        CAutoSyncLock lock(m_ListenersLock);
        GetSystemResourcesData(report);
        ProcessDataFromListeners(report);
    }
    VT_LOG_INFO << "GR OM: " << "\n" << report.str();
}

void COperatingMeasurementsCollector::GetSystemResourcesData(std::ostream& stream)
{
    platform::system::TaskMemoryInfo memory;
    std::uint32_t threads = 0;
    if (!platform::system::GetTaskMemoryInfo(memory)) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "GetSystemResourcesData") << " Cannot get basic task info.";
        memory = platform::system::TaskMemoryInfo{};
    } else if (!platform::system::GetTaskThreadCount(threads)) {
        VT_LOG_DEBUG << VT_STATIC_PREFIX(kClassName, "GetSystemResourcesData") << " Cannot get thread info.";
        threads = 0;
    }
    m_unThreadCountHighWater = std::max(m_unThreadCountHighWater, threads);
    m_ullVirtualMemoryHighWater = std::max(m_ullVirtualMemoryHighWater, memory.virtualBytes);
    m_ullPhysicalMemoryHighWater = std::max(m_ullPhysicalMemoryHighWater, memory.residentBytes);

    CBackgroundTaskUsageData tasks;
    if (m_pPowerManagement) {
        tasks = m_pPowerManagement->GetAndResetBackgroundTaskUsageData();
    }
    const float batteryLevel = platform::system::GetBatteryLevel();

    stream << "GR OM: ----------------------------------\n"
           << "GR OM: General Resources Operating Measurements (GR OM)" << "\n"
           << "GR OM: " << "Number of threads      : Current: " << threads << ", HWM: " << m_unThreadCountHighWater
           << "\n"
           << "GR OM: " << "Physical Memory (MB)   : Current: " << memory.residentBytes / kBytesPerMebibyte
           << ", HWM: " << m_ullPhysicalMemoryHighWater / kBytesPerMebibyte << "\n"
           << "GR OM: " << "Virtual Memory (MB)    : Current: " << memory.virtualBytes / kBytesPerMebibyte
           << ", HWM: " << m_ullVirtualMemoryHighWater / kBytesPerMebibyte << "\n"
           << "GR OM: " << "Battery Level (%)      : Current: " << batteryLevel << "\n"
           << "GR OM: " << "Background Task Counts : Active: " << tasks.m_unActive
           << ", Started: " << tasks.m_unStarted << ", Ended: " << tasks.m_unEnded << "\n"
           << "GR OM: ----------------------------------\n";
}

}  // namespace vantorkit
