#include "base/OMCollector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/CallbackManager.h"
#include "base/Log.h"
#include "base/Timer.h"
#include "base/power/VTPowerManagement.h"
#include "support/CapturingLogSink.h"
#include "support/TextLines.h"
#include "support/FakeSystemEventsMonitor.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using test::Lines;

using test::CFakeSystemEventsMonitor;
using test::CLoopFacilities;
using test::CManualEventLoop;

struct Block : IOperatingMeasurementsCollectorListener {
    const char* text;
    int calls = 0;
    explicit Block(const char* t) : text(t) {}
    void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) override
    {
        ++calls;
        stream << text;
    }
};

std::uint32_t ProcThreads()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0) {
            return static_cast<std::uint32_t>(std::stoul(line.substr(8)));
        }
    }
    return 0;
}

class OMCollectorTest : public ::testing::Test {
public:
    test::CCapturingLogSink sink{3};
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> facilities = std::make_shared<CLoopFacilities>(loop);
    std::shared_ptr<CFakeSystemEventsMonitor> monitor = std::make_shared<CFakeSystemEventsMonitor>();
    std::shared_ptr<CSystemEventsProvider> provider = CSystemEventsProvider::Create(facilities, monitor, false);
    std::shared_ptr<CPowerManagement> power = CreatePowerManagement();
    std::shared_ptr<COperatingMeasurementsCollector> collector = NewCollector();

    std::shared_ptr<COperatingMeasurementsCollector> NewCollector()
    {
        return std::make_shared<COperatingMeasurementsCollector>(facilities, provider, power, "4.39.1 (test)");
    }
    std::vector<std::string> Reports() const { return sink.Matching("GR OM: \nGR OM: ----"); }

};

TEST_F(OMCollectorTest, ListenerRegisteredTwiceWritesOnce)
{
    Block block("A;");
    collector->RegisterOperatingMeasurementsCollectorListener(&block);
    collector->RegisterOperatingMeasurementsCollectorListener(&block);
    std::ostringstream report;
    collector->ProcessDataFromListeners(report);
    EXPECT_EQ(report.str(), "A;");
}

TEST_F(OMCollectorTest, UnregisteringAStrangerChangesNothing)
{
    Block registered("A;");
    Block stranger("B;");
    collector->RegisterOperatingMeasurementsCollectorListener(&registered);
    collector->UnregisterOperatingMeasurementsCollectorListener(&stranger);
    std::ostringstream report;
    collector->ProcessDataFromListeners(report);
    EXPECT_EQ(report.str(), "A;");
    EXPECT_EQ(sink.Matching("] COperatingMeasurementsCollector::RegisterOperatingMeasurementsCollectorListener() ")
                  .size(),
              1u);

    collector->UnregisterOperatingMeasurementsCollectorListener(&registered);
    std::ostringstream empty;
    collector->ProcessDataFromListeners(empty);
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(sink.Matching("COperatingMeasurementsCollector::ProcessDataFromListeners() No other components "
                            "registered to report OM.")
                  .size(),
              1u);
}

// The event loop and the callback queue register when given a collector, leave a
// collector they are given instead, and leave when destroyed.
template <class Component>
void CheckRegistration(OMCollectorTest& test, const char* blockStart)
{
    auto other = test.NewCollector();
    {
        Component component;
        component.SetOperatingMeasurementsCollector(other);
        component.SetOperatingMeasurementsCollector(test.collector);
        std::ostringstream report;
        test.collector->ProcessDataFromListeners(report);
        EXPECT_EQ(report.str().rfind(blockStart, 0), 0u) << report.str();
        std::ostringstream fromOther;
        other->ProcessDataFromListeners(fromOther);
        EXPECT_EQ(fromOther.str(), "");
    }
    std::ostringstream afterwards;
    test.collector->ProcessDataFromListeners(afterwards);
    EXPECT_EQ(afterwards.str(), "");
}

TEST_F(OMCollectorTest, ComponentsRegisterAndLeaveWithTheirDestruction)
{
    CheckRegistration<CManualEventLoop>(*this, "EL OM: Event Loop Operating Measurements (EL OM)\n");
    CheckRegistration<CCallbackManager>(*this, "CM OM: Callback Manager Operating Measurements (CM OM)\n");
}

TEST_F(OMCollectorTest, ReportWithoutListenersHoldsVersionAndGeneralResources)
{
    const BackgroundTaskId first = power->StartBackgroundTask("first");
    power->StartBackgroundTask("second");
    power->EndBackgroundTask(first);

    const std::uint32_t threads = ProcThreads();
    collector->LogOperatingMeasurementsStatistics();
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    const std::vector<std::string> lines = Lines(reports[0]);
    ASSERT_EQ(lines.size(), 11u) << reports[0];
    EXPECT_EQ(lines[2], "GR OM: Version: 4.39.1 (test)");
    EXPECT_EQ(lines[3], "GR OM: ----------------------------------");
    EXPECT_EQ(lines[4], "GR OM: General Resources Operating Measurements (GR OM)");
    std::ostringstream threadLine;
    threadLine << "GR OM: Number of threads      : Current: " << threads << ", HWM: " << threads;
    EXPECT_EQ(lines[5], threadLine.str());
    EXPECT_EQ(lines[6].rfind("GR OM: Physical Memory (MB)   : Current: ", 0), 0u);
    EXPECT_EQ(lines[7].rfind("GR OM: Virtual Memory (MB)    : Current: ", 0), 0u);
    EXPECT_EQ(lines[8].rfind("GR OM: Battery Level (%)      : Current: ", 0), 0u);
    EXPECT_NE(lines[8].find('.'), std::string::npos) << "three decimals";
    EXPECT_EQ(lines[9], "GR OM: Background Task Counts : Active: 1, Started: 2, Ended: 1");
    EXPECT_EQ(lines[10], "GR OM: ----------------------------------");
    EXPECT_EQ(sink.Matching("ProcessDataFromListeners() No other components registered to report OM.").size(), 1u);
}

TEST_F(OMCollectorTest, QuietReportStillClosesPeriodsAndReadsTaskCounts)
{
    Block block("A;");
    collector->RegisterOperatingMeasurementsCollectorListener(&block);
    power->StartBackgroundTask("task");
    SetLogLevel(1);
    collector->LogOperatingMeasurementsStatistics();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(block.calls, 1);

    SetLogLevel(2);
    collector->LogOperatingMeasurementsStatistics();
    const auto reports = Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Background Task Counts : Active: 1, Started: 0, Ended: 0\n"), std::string::npos);
    EXPECT_NE(reports[0].find("GR OM: ----------------------------------\nA;"), std::string::npos);
}

TEST_F(OMCollectorTest, StartReportsAtOnceThenEveryMinuteAndEveryHalfHourInTheBackground)
{
    collector->Start();
    EXPECT_EQ(Reports().size(), 1u);
    EXPECT_EQ(sink.Matching("COperatingMeasurementsCollector::Start()  Report OM Log at Start()").size(), 1u);

    // Steps at fixed loop times: reports are due at 60 s, 120 s, then 1800 s after the move.
    std::vector<std::size_t> reportsSeen;
    auto at = [this](std::uint64_t ms, std::function<void()> step) {
        auto timer = std::make_unique<CTimer>(facilities, "Step");
        timer->Configure(std::move(step), ms, false);
        timer->Start();
        return timer;
    };
    auto toBackground = at(150000, [&] {
        reportsSeen.push_back(Reports().size());
        monitor->visible = false;
        monitor->Notifier()->NotifyApplicationNotVisible();
    });
    auto beforeDue = at(150000 + 1800000 - 1, [&] { reportsSeen.push_back(Reports().size()); });
    auto afterDue = at(150000 + 1800000 + 1, [&] {
        reportsSeen.push_back(Reports().size());
        collector->Stop();
        monitor->Notifier()->NotifyApplicationVisible();
    });
    auto end = at(150000 + 1800000 + 2, [this] { loop->Stop(); });
    loop->Run();

    EXPECT_EQ(reportsSeen, (std::vector<std::size_t>{3, 3, 4}));
    EXPECT_EQ(sink.Matching("OnApplicationNotVisibleNotificationReceived()  OM: Collection Timer has been adjusted to "
                            "backgound mode : 1800 (s)")
                  .size(),
              1u);
    EXPECT_EQ(sink.Matching("foreground mode").size(), 0u) << "a stopped collector is no longer a listener";
    EXPECT_EQ(collector->GetCollectionPeriodMs(), COperatingMeasurementsCollector::kBackgroundPeriodMs);
}

TEST_F(OMCollectorTest, VisibilityChangeBeforeStartOnlyLogsNotRunning)
{
    collector->OnApplicationNotVisibleNotificationReceived();
    EXPECT_EQ(sink.Matching("COperatingMeasurementsCollector::OnApplicationNotVisibleNotificationReceived()  "
                            "OMCollector is not running. No changes required.")
                  .size(),
              1u);
    EXPECT_EQ(collector->GetCollectionPeriodMs(), COperatingMeasurementsCollector::kForegroundPeriodMs);
}

TEST_F(OMCollectorTest, CollectorMadeInTheBackgroundReportsEveryHalfHour)
{
    monitor->visible = false;
    EXPECT_EQ(NewCollector()->GetCollectionPeriodMs(), COperatingMeasurementsCollector::kBackgroundPeriodMs);
}

TEST_F(OMCollectorTest, ReportIsSkippedOnceTheCoreFacilitiesAreGone)
{
    auto own = std::make_shared<CLoopFacilities>(loop);
    auto orphan = std::make_shared<COperatingMeasurementsCollector>(own, provider, power, "v");
    own.reset();
    orphan->LogOperatingMeasurementsStatistics();
    EXPECT_TRUE(Reports().empty());
    EXPECT_EQ(sink.Matching("COperatingMeasurementsCollector::LogOperatingMeasurementsStatistics()  CoreFacilities "
                            "is gone - Do not log statistics.")
                  .size(),
              1u);
}

}  // namespace
}  // namespace vantorkit
