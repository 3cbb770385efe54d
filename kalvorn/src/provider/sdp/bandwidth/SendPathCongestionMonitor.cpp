/*
 * Turns congestion signals into timed events per stream type and answers whether their
 * age-weighted sum passes a threshold. Back-pressure and bandwidth reports go straight to
 * RecordEvent, while OnTimer combines the byte backlog with the throughput last stored by
 * UpdateBucketStatistics and may add an event of its own. IsCongested reads the same event series.
 * Events and byte counters have a lock each, and the two are never held together; the backlogged
 * rates and bucket statistics have none, so their callers must stay on one thread.
 */
#include "provider/sdp/bandwidth/SendPathCongestionMonitor.h"

#include <utility>

#include "base/Log.h"

namespace vantorkit {
namespace {

using media::BandwidthStreamIndex;

// Builds one Series per index, because a Series has no default constructor and std::array cannot
// pass arguments to its elements. The comma drops I, which only drives the pack expansion, so each
// element gets the same window and offset.
template <class Series, std::size_t... I>
std::array<Series, sizeof...(I)> MakeSeries(std::index_sequence<I...>, std::int64_t window, std::int64_t offset)
{
    return {((void)I, Series(window, offset))...};
}

template <class Series, std::size_t... I>
std::array<Series, sizeof...(I)> MakeSeries(std::index_sequence<I...>, std::int64_t window)
{
    return {((void)I, Series(window))...};
}

// Counters move for data presentation, and for other streams only with a frame number.
bool Counts(std::int32_t streamType, std::uint32_t frameNumber)
{
    return streamType == media::eBST_DATA_PRESENTATION || frameNumber != 0;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

// "SendPathCongestionMonitor::<method>() "
struct Method {
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const Method& method)
    {
        return os << "SendPathCongestionMonitor::" << method.name << "() ";
    }
};

}  // namespace

SendPathCongestionMonitor::SendPathCongestionMonitor()
    : m_Events(MakeSeries<MeasurementsOverTimeHyperbolicDecay<float>>(
          std::make_index_sequence<media::kBandwidthStreamCount>(), kEventWindowMs, kEventAgeOffsetMs)),
      m_BackloggedRates(MakeSeries<MeasurementsOverTimeIntegerTypes<std::int32_t>>(
          std::make_index_sequence<media::kBandwidthStreamCount>(), kBackloggedWindowMs))
{
}

void SendPathCongestionMonitor::RecordSentBytes(std::int32_t streamType, std::uint32_t bytes,
                                                std::uint32_t frameNumber)
{
    if (Counts(streamType, frameNumber)) {
        CAutoSyncLock held(m_CounterLock);
        m_SentBytes[BandwidthStreamIndex(streamType)] += bytes;
    }
}

// Takes the frame number before the bytes, the reverse of RecordSentBytes; both are 32-bit
// unsigned, so swapped arguments compile silently.
void SendPathCongestionMonitor::RecordRequestedBytes(std::int32_t streamType, std::uint32_t frameNumber,
                                                     std::uint32_t bytes)
{
    if (Counts(streamType, frameNumber)) {
        CAutoSyncLock held(m_CounterLock);
        m_RequestedBytes[BandwidthStreamIndex(streamType)] += bytes;
    }
}

std::uint32_t SendPathCongestionMonitor::GetPendingBytes(std::int32_t streamType)
{
    CAutoSyncLock held(m_CounterLock);
    const std::size_t index = BandwidthStreamIndex(streamType);
    // Unsigned subtraction keeps the backlog right when a counter wraps: requested at 100 after
    // wrapping and sent at 4294967196 give 200.
    return m_RequestedBytes[index] - m_SentBytes[index];
}

// A fresh event adds 100 / 10000 = 0.01 to the sum, and 10 seconds later the same event adds 100 /
// 20000 = 0.005. Add and sum share one hold of the lock, so the assessment cannot include an event
// another thread adds in between.
float SendPathCongestionMonitor::RecordEvent(std::int32_t streamType, bool& gotResult)
{
    CAutoSyncLock held(m_EventLock);
    auto& events = m_Events[BandwidthStreamIndex(streamType)];
    events.AddMeasurement(kEventWeight, BandwidthNow());
    float assessment = 0.0f;
    gotResult = events.GetDecayedSum(assessment);
    return assessment;
}

void SendPathCongestionMonitor::FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t, std::uint32_t)
{
    bool gotResult = false;
    const float assessment = RecordEvent(streamType, gotResult);
    VT_LOG_DEBUG << Method{"FuncNetworkBackPressureReport"} << "Recording Network Back-Pressure notification event, current assessment[" << assessment
                 << "], bGotResult[" << TrueFalse(gotResult) << "]";
}

// The suggested rate and its delta are ignored: a report counts as one full event whatever
// bandwidth it names.
void SendPathCongestionMonitor::FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType, std::int32_t,
                                                                              std::int32_t)
{
    bool gotResult = false;
    const float assessment = RecordEvent(streamType, gotResult);
    VT_LOG_DEBUG << Method{"FuncCongestionControlSuggestedBandwidthReport"} << "Recording congestion report event [" << media::GetBandwidthStreamTypeStr(streamType)
                 << "] current assessment[" << assessment << "], bGotResult[" << TrueFalse(gotResult) << "]";
}

bool SendPathCongestionMonitor::IsCongested()
{
    for (const std::int32_t type :
         {media::eBST_VIDEO_MAIN, media::eBST_DATA_PRESENTATION, media::eBST_VIDEO_PRESENTATION}) {
        // GetDecayedSum leaves sum untouched when the window is empty, so it has to start at 0 for
        // each stream.
        float sum = 0.0f;
        {
            CAutoSyncLock held(m_EventLock);
            m_Events[BandwidthStreamIndex(type)].GetDecayedSum(sum);
        }
        // Streams are judged one by one, not added up: four fresh events on one stream (about
        // 0.04) pass, two on each of two streams (0.02 each) do not.
        if (sum > kCongestionThreshold) {
            return true;
        }
    }
    return false;
}

// Not a pure query: each true answer also adds an event to the stream's series, which raises what
// IsCongested sees.
bool SendPathCongestionMonitor::IsUnderSendingWhenBacklogged(std::int32_t streamType)
{
    if (m_BackloggedRates[BandwidthStreamIndex(streamType)].GetAverage() < kUnderSendingKbps) {
        return false;
    }
    bool gotResult = false;
    const float assessment = RecordEvent(streamType, gotResult);
    VT_LOG_DEBUG << Method{"IsUnderSendingWhenBacklogged"} << "Recording UnderSendingWhileBacklogged event, current assessment[" << assessment
                 << "], bGotResult[" << TrueFalse(gotResult) << "]";
    return true;
}

void SendPathCongestionMonitor::UpdateBucketStatistics(std::int32_t streamType,
                                                       const media::TokenBucketStatistics& snapshot, std::int64_t now)
{
    CBucketStatistics& statistics = m_BucketStatistics[BandwidthStreamIndex(streamType)];
    // Elapsed time and byte difference must be taken before the stored time and snapshot are
    // overwritten, or both would come out as 0.
    statistics.m_llElapsed = now - statistics.m_llTime;
    statistics.m_llTime = now;
    statistics.m_unByteDifference = snapshot.m_unBytesThrough - statistics.m_Snapshot.m_unBytesThrough;
    statistics.m_Snapshot = snapshot;
}

void SendPathCongestionMonitor::OnTimer()
{
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        if (type != media::eBST_DATA_PRESENTATION && type != media::eBST_VIDEO_PRESENTATION) {
            continue;
        }
        const CBucketStatistics& statistics = m_BucketStatistics[BandwidthStreamIndex(type)];
        // Bytes per millisecond in 32 bits, times 8: kbit/s. The elapsed time cut to
        // 32 bits may be 0 (the first snapshot's time is measured from 0).
        std::int32_t rate = 0;
        const auto elapsed = static_cast<std::int32_t>(statistics.m_llElapsed);
        if (statistics.m_llElapsed >= 1 && elapsed != 0) {
            // 12000 bytes in 1000 ms give 12, then 96 kbit/s. The division drops the fraction, so
            // rates move in steps of 8: 8999 bytes in 1000 ms give 64.
            const std::int64_t perMs = std::int64_t{static_cast<std::int32_t>(statistics.m_unByteDifference)} / elapsed;
            rate = static_cast<std::int32_t>(perMs * 8);
        }
        // Below the backlog limit a 0 is added rather than nothing, so quiet ticks pull the 3.5
        // second average down.
        m_BackloggedRates[BandwidthStreamIndex(type)].AddMeasurement(GetPendingBytes(type) >= kBacklogBytes ? rate : 0,
                                                                      BandwidthNow());
        // Called for the event it may record; the answer is not needed. The rate must be added
        // first so that the average covers this tick.
        IsUnderSendingWhenBacklogged(type);
    }
}

}  // namespace vantorkit
