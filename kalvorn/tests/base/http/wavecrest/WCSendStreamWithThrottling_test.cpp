/*
 * Drives WCSendStreamWithThrottling between a bandwidth manager that records its calls and a
 * wrapped output that answers as told. A write is cut to one chunk, put to the bandwidth manager,
 * passed to the wrapped stream, and then reported as sent or not sent. A refusal writes nothing
 * and arms a timer on the shared network run loop, which later tells the delegate that there is
 * space. Because events arrive on that thread, tests wait for them, then drain the run loop before
 * comparing the whole list, so that a surplus event would show.
 */
#include "base/http/wavecrest/WCSendStreamWithThrottling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pellumar/BandwidthSendStream.h"
#include "platform/streams/NetworkRunLoop.h"

namespace vantorkit {
namespace {

using platform::streams::CNetworkRunLoop;
using platform::streams::NSStreamEvent;
using ::testing::ElementsAre;

// The upper limit for one wait; a passing test goes on as soon as its event arrives.
constexpr auto kWait = std::chrono::seconds(10);

// Refuses while refuseMs is set (answering that delay) and records every call.
class CRecordingBandwidth : public media::CBandwidthSendStream {
public:
    void Configure(std::int32_t priority, bool pacing) override
    {
        calls.push_back("configure " + std::to_string(priority) + " " + std::to_string(pacing));
    }
    // Keeps the question in asked and not in calls, so that a test can compare the reports without
    // the questions between them. A delay of 0 means permission, any other value is both the
    // refusal and the time to wait.
    bool CanSendBytes(std::uint64_t bytes, std::int32_t, std::int64_t& delayMs) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        asked.push_back(bytes);
        delayMs = refuseMs;
        return refuseMs == 0;
    }
    void ReportBytesSent(std::uint64_t bytes, std::int32_t) override { calls.push_back("sent " + std::to_string(bytes)); }
    void ReportBytesNotSent(std::uint64_t bytes, std::int32_t) override
    {
        calls.push_back("not sent " + std::to_string(bytes));
    }
    bool ReserveFrameBandwidth(std::uint32_t frame, std::uint64_t size, std::int32_t reservation) override
    {
        calls.push_back("reserve " + std::to_string(frame) + " " + std::to_string(size) + " " +
                        std::to_string(reservation));
        return true;
    }

    std::mutex mutex;
    std::int64_t refuseMs = 0;
    std::vector<std::uint64_t> asked;
    std::vector<std::string> calls;
};

// A wrapped stream whose write answers what the test says.
class CFakeOutput : public platform::streams::NSOutputStream {
public:
    void open() override {}
    void close() override {}
    void scheduleInRunLoop(CNetworkRunLoop&) override {}
    void removeFromRunLoop(CNetworkRunLoop&) override {}
    platform::streams::StreamPropertyValue propertyForKey(const std::string&) const override { return {}; }
    bool setProperty(const platform::streams::StreamPropertyValue&, const std::string&) override { return true; }
    platform::streams::NSStreamStatus streamStatus() const override { return platform::streams::NSStreamStatusOpen; }
    platform::streams::ErrorRef streamError() const override { return nullptr; }
    // Answers the smaller of answer and maxLength, and passes a negative answer on as a failure.
    // With maxLength 2048, an answer of 1500 gives 1500, 1 << 20 gives 2048 and -1 gives -1. The
    // sign is tested first because a negative value cast to size_t would become huge and look like
    // a full write.
    std::int64_t write(const std::uint8_t*, std::size_t maxLength) override
    {
        lengths.push_back(maxLength);
        return answer < 0 || static_cast<std::size_t>(answer) < maxLength ? answer
                                                                           : static_cast<std::int64_t>(maxLength);
    }
    bool hasSpaceAvailable() const override { return true; }

    // Larger than any buffer the tests write, so by default each write is taken whole.
    std::int64_t answer = 1 << 20;
    std::vector<std::size_t> lengths;
};

// The events the throttled stream delivers, waited for.
class CEventRecorder : public platform::streams::NSStreamDelegate {
public:
    void streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>&, NSStreamEvent event) override
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Events.push_back(event);
        }
        // Told after the inner scope has released the mutex, so the woken test does not run
        // straight into a held lock.
        m_Changed.notify_all();
    }
    // Returns false when fewer than count events came in time. More than count also satisfies it,
    // which is why tests compare Events() afterwards.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_Events.size() >= count; });
    }
    // Copies the events as plain integers, so that a matcher can name them by value, such as 1, 4
    // and 16.
    std::vector<std::uint64_t> Events()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return {m_Events.begin(), m_Events.end()};
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<NSStreamEvent> m_Events;
};

class ThrottledStreamTest : public ::testing::Test {
protected:
    // The wrapped stream and the delegate are in place before the stream is scheduled, so no event
    // can come while there is nobody to hear it.
    void SetUp() override
    {
        stream = WCSendStreamWithThrottling::initWithBandwithManager(bandwidth);
        stream->setThrottledStream(wrapped);
        stream->setDelegate(events);
        stream->scheduleInRunLoop(CNetworkRunLoop::Shared());
    }
    void TearDown() override { stream->close(); }
    // Everything handed to the network thread so far has run.
    static void Drain() { CNetworkRunLoop::Shared().Sync([] {}); }

    std::shared_ptr<CRecordingBandwidth> bandwidth = std::make_shared<CRecordingBandwidth>();
    std::shared_ptr<CFakeOutput> wrapped = std::make_shared<CFakeOutput>();
    std::shared_ptr<CEventRecorder> events = std::make_shared<CEventRecorder>();
    std::shared_ptr<WCSendStreamWithThrottling> stream;
    // More than two chunks of 2048, so that writing all of it shows the cut to a single chunk.
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(5000, 'x');
};

// One row of the write table: what the wrapped stream answers, what the throttled write must
// return for it, and the reports the bandwidth manager must then have received, in order.
struct WriteCase {
    const char* name;
    std::int64_t wrappedAnswer;
    std::int64_t answer;
    std::vector<std::string> reports;
};

class ThrottledWriteTest : public ThrottledStreamTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ThrottledWriteTest, WritesOneChunkAndReportsWhatWentOut)
{
    const WriteCase& c = GetParam();
    wrapped->answer = c.wrappedAnswer;
    EXPECT_EQ(stream->write(bytes.data(), bytes.size()), c.answer);
    // Of the 5000 bytes offered, one chunk of 2048 is asked for and written; the caller has to
    // offer the rest again.
    EXPECT_THAT(wrapped->lengths, ElementsAre(2048u));
    EXPECT_THAT(bandwidth->asked, ElementsAre(2048u));
    // This call precedes any write: priority 0 with pacing on, left by the set-up.
    std::vector<std::string> expected{"configure 0 1"};
    expected.insert(expected.end(), c.reports.begin(), c.reports.end());
    EXPECT_EQ(bandwidth->calls, expected);
}

// The reports add up to the chunk that was asked for: 1500 sent and 548 not sent make 2048, and a
// failed write gives all 2048 back.
INSTANTIATE_TEST_SUITE_P(
    Table, ThrottledWriteTest,
    ::testing::Values(WriteCase{"Whole", 1 << 20, 2048, {"sent 2048"}},
                      WriteCase{"Partial", 1500, 1500, {"sent 1500", "not sent 548"}},
                      WriteCase{"Failed", -1, -1, {"not sent 2048"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ThrottledStreamTest, ARefusalWritesNothingAndWakesTheWriterOnceAfterTheDelay)
{
    bandwidth->refuseMs = 30;
    const auto before = std::chrono::steady_clock::now();
    // A refusal returns 0, not -1: the caller should wait for space, not treat the stream as
    // failed.
    EXPECT_EQ(stream->write(bytes.data(), 100), 0);
    EXPECT_FALSE(stream->hasSpaceAvailable());  // a second refusal arms nothing new
    EXPECT_TRUE(wrapped->lengths.empty());
    // Permission is given before waiting, since the event is expected only once bandwidth is
    // granted.
    bandwidth->refuseMs = 0;
    ASSERT_TRUE(events->WaitFor(1));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(30));
    // Lets anything still queued on the network thread run, so that a second wake-up would be in
    // the list compared next.
    Drain();
    EXPECT_THAT(events->Events(), ElementsAre(platform::streams::NSStreamEventHasSpaceAvailable));
    EXPECT_EQ(stream->write(bytes.data(), 100), 100);
}

TEST_F(ThrottledStreamTest, SpaceOfTheWrappedStreamWaitsForTheBandwidthAndComesFromTheTimer)
{
    bandwidth->refuseMs = 20;
    // The event is handed over on the network thread, and Sync returns after it has been handled.
    CNetworkRunLoop::Shared().Sync(
        [&] { stream->streamHandleEvent(wrapped, platform::streams::NSStreamEventHasSpaceAvailable); });
    Drain();
    EXPECT_TRUE(events->Events().empty());
    // No write is under way here, so no length is known; the stream asks for 1024 bytes, not for a
    // full chunk.
    EXPECT_THAT(bandwidth->asked, ElementsAre(1024u));
    bandwidth->refuseMs = 0;
    ASSERT_TRUE(events->WaitFor(1));
    EXPECT_THAT(events->Events(), ElementsAre(platform::streams::NSStreamEventHasSpaceAvailable));
}

TEST_F(ThrottledStreamTest, AfterCloseAPendingWakeUpTellsNothing)
{
    bandwidth->refuseMs = 10;
    EXPECT_EQ(stream->write(bytes.data(), 100), 0);
    stream->close();
    // A marker event after the wake-up's time: had the wake-up fired, it would come first.
    const auto marker = WCSendStreamWithThrottling::initWithBandwithManager(nullptr);
    const auto markerEvents = std::make_shared<CEventRecorder>();
    // This second stream has a null bandwidth manager, so nothing holds its event back.
    marker->setThrottledStream(std::make_shared<CFakeOutput>());
    marker->setDelegate(markerEvents);
    marker->scheduleInRunLoop(CNetworkRunLoop::Shared());
    // 50 ms is well past the 10 ms of the refused write, so the marker's event comes after the
    // time of the cancelled wake-up.
    CNetworkRunLoop::Shared().AsyncAfter(std::chrono::milliseconds(50), [&] {
        marker->streamHandleEvent(marker->throttledStream(), platform::streams::NSStreamEventEndEncountered);
    });
    ASSERT_TRUE(markerEvents->WaitFor(1));
    Drain();
    EXPECT_TRUE(events->Events().empty());
    marker->close();
}

TEST_F(ThrottledStreamTest, EventsComeLowestBitFirstAndOnceEach)
{
    // The block occupies the network thread until all events are in, so they gather before any is
    // delivered. They go in as 4, 1, 4, 16 and come out as 1, 4, 16: sorted by bit, with the
    // repeated 4 merged.
    CNetworkRunLoop::Shared().Sync([&] {
        for (const NSStreamEvent event :
             {platform::streams::NSStreamEventHasSpaceAvailable, platform::streams::NSStreamEventOpenCompleted,
              platform::streams::NSStreamEventHasSpaceAvailable, platform::streams::NSStreamEventEndEncountered}) {
            stream->streamHandleEvent(wrapped, event);
        }
        // Another stream's events are not the wrapped stream's.
        stream->streamHandleEvent(std::make_shared<CFakeOutput>(), platform::streams::NSStreamEventErrorOccurred);
    });
    ASSERT_TRUE(events->WaitFor(3));
    Drain();
    // The value 8 of the error event is absent, because it came from a stream that is not the
    // wrapped one.
    EXPECT_THAT(events->Events(), ElementsAre(1u, 4u, 16u));
}

TEST_F(ThrottledStreamTest, ChunkSizeZeroMeansTheDefaultAndReservationsPass400)
{
    stream->setMaximumChunkSize(100);
    // The smaller chunk size cuts the 5000 bytes to 100 in one write.
    EXPECT_EQ(stream->write(bytes.data(), bytes.size()), 100);
    stream->setMaximumChunkSize(0);
    EXPECT_EQ(stream->maximumChunkSize(), 2048u);
    // The size comes first here and the frame second, while the manager gets the frame first:
    // (5000, 7) is recorded as "reserve 7 5000 400".
    stream->bandwidthManagerNotification()->reserveBandwidthForSize(5000, 7);
    EXPECT_EQ(bandwidth->calls.back(), "reserve 7 5000 400");
    EXPECT_EQ(stream->underlyingOutput(), wrapped);
}

}  // namespace
}  // namespace vantorkit
