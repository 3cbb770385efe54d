#include "base/OMCollector.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

struct Block : IOperatingMeasurementsCollectorListener {
    const char* text;
    explicit Block(const char* t) : text(t) {}
    void OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream) override { stream << text; }
};

TEST(OMCollector, ListenerRegisteredTwiceWritesOnce)
{
    COperatingMeasurementsCollector collector;
    Block block("A;");
    collector.RegisterOperatingMeasurementsCollectorListener(&block);
    collector.RegisterOperatingMeasurementsCollectorListener(&block);
    std::ostringstream report;
    collector.ProcessDataFromListeners(report);
    EXPECT_EQ(report.str(), "A;");
}

TEST(OMCollector, UnregisteringAStrangerChangesNothing)
{
    test::CCapturingLogSink sink(3);
    COperatingMeasurementsCollector collector;
    Block registered("A;");
    Block stranger("B;");
    collector.RegisterOperatingMeasurementsCollectorListener(&registered);
    collector.UnregisterOperatingMeasurementsCollectorListener(&stranger);
    std::ostringstream report;
    collector.ProcessDataFromListeners(report);
    EXPECT_EQ(report.str(), "A;");
    EXPECT_EQ(sink.Matching("] COperatingMeasurementsCollector::RegisterOperatingMeasurementsCollectorListener() ")
                  .size(),
              1u);

    collector.UnregisterOperatingMeasurementsCollectorListener(&registered);
    std::ostringstream empty;
    collector.ProcessDataFromListeners(empty);
    EXPECT_EQ(empty.str(), "");
    EXPECT_EQ(sink.Matching("COperatingMeasurementsCollector::ProcessDataFromListeners() No other components "
                            "registered to report OM.")
                  .size(),
              1u);
}

TEST(OMCollector, EventLoopRegistersAndLeavesWithItsDestruction)
{
    auto collector = std::make_shared<COperatingMeasurementsCollector>();
    auto other = std::make_shared<COperatingMeasurementsCollector>();
    {
        auto loop = std::make_shared<test::CManualEventLoop>();
        loop->SetOperatingMeasurementsCollector(other);
        loop->SetOperatingMeasurementsCollector(collector);  // leaves the first one
        std::ostringstream report;
        collector->ProcessDataFromListeners(report);
        EXPECT_EQ(report.str().rfind("EL OM: Event Loop Operating Measurements (EL OM)\n", 0), 0u);
        std::ostringstream fromOther;
        other->ProcessDataFromListeners(fromOther);
        EXPECT_EQ(fromOther.str(), "");
    }
    std::ostringstream afterwards;
    collector->ProcessDataFromListeners(afterwards);
    EXPECT_EQ(afterwards.str(), "");
}

}  // namespace
}  // namespace vantorkit
