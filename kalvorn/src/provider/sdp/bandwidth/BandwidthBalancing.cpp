/*
 * Measures what each stream sends and lowers the main video limit for a while when a presentation
 * has much to send on a congested connection. Requests for content frames draw tokens from a
 * bucket and sent content bytes offer tokens to it; its duration and the unused content limit
 * decide whether a reallocation starts. Later requests and the timer let the reduction decay, and
 * ApplyMainVideoLimit passes the rate to the send manager. m_RateLock guards the byte series,
 * m_LimitsLock the limits and reallocation state. The timer has to keep running, as it feeds the
 * content average and ends reallocations.
 */
#include "provider/sdp/bandwidth/BandwidthBalancing.h"

#include <algorithm>
#include <iomanip>
#include <sstream>
#include <utility>

#include "base/Log.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"

namespace vantorkit {
namespace {

using media::BandwidthStreamIndex;

constexpr char kClassName[] = "CBandwidthBalancing";

// The surplus limit of zero keeps quiet periods from saving up tokens for later, while the deficit
// may reach 60000 ms, one minute.
media::TokenBucketConfig ContentBucketConfig()
{
    media::TokenBucketConfig config;
    config.TokenPortionAllowed = media::TokenBucketConfig::GetTokenPortionAll();
    config.MaxTokenFillRateKbps = 0;
    config.MinDeficitMSecs = -60000;
    config.MaxSurplusMSecs = 0;
    return config;
}

// Builds one series per stream index. The elements need a window length at construction, so the
// array cannot simply be default-filled; the pack expansion repeats the constructor call once per
// index.
template <std::size_t... I>
std::array<MeasurementsOverTimeIntegerTypes<std::int32_t>, sizeof...(I)> SentSeries(std::index_sequence<I...>)
{
    // The index only drives the repetition. Casting it to void discards its value, and the comma
    // expression yields the series.
    return {((void)I, MeasurementsOverTimeIntegerTypes<std::int32_t>(CBandwidthBalancing::kSentWindowMs))...};
}

// "CBandwidthBalancing::<method>() "
struct Method {
    // The text is not copied, so pass a string literal or something that outlives the log
    // statement.
    const char* name;
    friend std::ostream& operator<<(std::ostream& os, const Method& method)
    {
        return os << kClassName << "::" << method.name << "() ";
    }
};

// Bar characters for a rate: 60 per 1000 kbit/s. Rates beyond 10000 kbit/s
// (an unlimited stream among them) draw as 10000.
constexpr std::int64_t kBarMaxKbps = 10000;
// Integer division drops fractions: 16 kbit/s gives 0 characters, 17 gives 1 and 1500 gives 90.
// Only the upper end is capped here; a negative rate stays negative, so the callers clamp it.
std::int64_t BarLength(std::int64_t kbps) { return std::min(kbps, kBarMaxKbps) * 60 / 1000; }

// Draws at least one character, so a limit of 0 still shows up in the bar. The clamp also keeps a
// negative length from turning into a huge size in the cast.
void AppendRun(std::string& bar, char c, std::int64_t kbps)
{
    bar.append(static_cast<std::size_t>(std::max<std::int64_t>(BarLength(kbps), 1)), c);
}

}  // namespace

// The bucket is built from the lock created just before it. Members are initialised in the order
// the class declares them, so m_pContentBucketLock has to stay declared ahead of m_ContentBucket.
CBandwidthBalancing::CBandwidthBalancing()
    : m_SentBytes(SentSeries(std::make_index_sequence<media::kBandwidthStreamCount>())),
      m_ContentRates(kContentRateWindowMs),
      m_pContentBucketLock(std::make_shared<CSyncLock>()),
      m_ContentBucket(m_pContentBucketLock)
{
    m_StaticOrigin.fill(media::eNoLimit);
    m_DynamicOrigin.fill(media::eNoLimit);
    const std::int64_t now = BandwidthNow();
    // Three zero samples hold the average down until they leave the window, so the first real
    // reading does not set it alone. A lower average means more headroom in ConsiderReallocation.
    for (int i = 0; i < 3; ++i) {
        m_ContentRates.AddMeasurement(0, now);
    }
    m_ContentBucket.InsertTokenBucket(media::CTokenBucket::Create(media::eTOKEN_BUCKET_TYPE_BASE));
    m_ContentBucket.Configure(ContentBucketConfig(), media::eTOKEN_BUCKET_MODE_OFFERED);
    // A starting rate only; the first limit report for a content stream replaces it.
    m_ContentBucket.SetDynamicMaxRateKbps(kContentBucketRateKbps);
}

CBandwidthBalancing::~CBandwidthBalancing() = default;

// Both presentation types count as content and share one token bucket and one rate average, so the
// balancing does not depend on which of them carries the presentation.
bool CBandwidthBalancing::IsContent(std::int32_t streamType)
{
    return streamType == media::eBST_VIDEO_PRESENTATION || streamType == media::eBST_DATA_PRESENTATION;
}

// Disabling stops ApplyMainVideoLimit from passing on new rates, but the reallocation state is
// still kept up to date and its log lines carry the DISABLED prefix. After enabling again, the
// next call applies the current rate if it differs from the last one applied.
void CBandwidthBalancing::EnableShapingAndRegulating(bool enable)
{
    // Logged before the store, so the line shows the old setting and not the requested one.
    VT_LOG_INFO << "CBandwidthBalancing::EnableShapingAndRegulating() "
                << "m_bEnableShapingAndRegulating[" << (m_bEnableShapingAndRegulating.load() ? 1 : 0) << "]";
    m_bEnableShapingAndRegulating.store(enable);
    CAutoSyncLock held(m_LimitsLock);
    m_bBalancingEnabled = enable;
}

// Bytes times 8 over milliseconds is kbit/s: 125000 bytes in 1000 ms give 1000. Returns 0 when
// nothing was sent or no time has passed, which includes a lone first measurement, as its start
// and end coincide.
std::int32_t CBandwidthBalancing::GetRecentSendRateUsageKbps(std::int32_t streamType, bool longTerm)
{
    const std::int64_t now = BandwidthNow();
    std::int64_t bytes = 0;
    std::int64_t elapsed = 0;
    {
        CAutoSyncLock held(m_RateLock);
        const auto& series = m_SentBytes[BandwidthStreamIndex(streamType)];
        if (longTerm) {
            bytes = series.GetLongTermTotal();
            // A zero timestamp stands for unset, so the oldest measurement is used until a
            // long-term start exists.
            const std::int64_t start = series.GetLongTermStart() ? series.GetLongTermStart() : series.GetOldestTimestamp();
            elapsed = series.GetNewestTimestamp() - start;
        } else {
            // A series can still hold old entries when nothing new has been added, so a stream
            // whose newest measurement lies before the window counts as zero.
            bytes = series.GetNewestTimestamp() >= now - kSentWindowMs ? series.GetWindowedTotal() : 0;
            // The first bytes inside the window were sent after the measurement before it, so time
            // is counted from that expired one. With 1000 bytes every 100 ms, ten entries at 100
            // to 1000 and the expired one at 0, this gives 80000 bits over 1000 ms, or 80 kbit/s;
            // counting from the oldest entry would give 88.
            const std::int64_t start =
                series.GetLastExpiredTimestamp() ? series.GetLastExpiredTimestamp() : series.GetOldestTimestamp();
            const std::int64_t end = series.GetNewestTimestamp() ? series.GetNewestTimestamp() : now;
            elapsed = start ? end - start : 0;
        }
    }
    // Also guards the division below against a zero or negative time span.
    if (bytes < 1 || elapsed < 1) {
        return 0;
    }
    const auto rate = static_cast<std::int32_t>(bytes * 8 / elapsed);
    // High rates and long spans are only logged; the value returned is not clamped.
    if (rate >= 2001) {
        VT_LOG_DEBUG << Method{"GetRecentSendRateUsageKbps"} << "unexpectedly high send rate for: "
                     << media::GetBandwidthStreamTypeStr(streamType) << ", nBytes " << bytes << ", elapsedTime "
                     << elapsed << ", nSendRateRecentKbps " << rate << ".";
    }
    if (elapsed > (longTerm ? 30000 : 2000)) {
        VT_LOG_DEBUG << Method{"GetRecentSendRateUsageKbps"} << "unexpectedly long time period for: "
                     << media::GetBandwidthStreamTypeStr(streamType) << ", nBytes " << bytes << ", elapsedTime "
                     << elapsed << ", nSendRateRecentKbps " << rate << "]";
    }
    return rate;
}

// The data presentation counts only when the video presentation shows no rate; the two are not
// added together.
std::int32_t CBandwidthBalancing::GetContentRate(bool longTerm)
{
    const std::int32_t video = GetRecentSendRateUsageKbps(media::eBST_VIDEO_PRESENTATION, longTerm);
    return video != 0 ? video : GetRecentSendRateUsageKbps(media::eBST_DATA_PRESENTATION, longTerm);
}

// The rate lock covers only the series and is released before the bucket and the monitor are
// called, so neither of them runs under it.
void CBandwidthBalancing::FuncBytesSentReport(std::int32_t streamType, std::uint32_t bytes, std::uint32_t frameNumber)
{
    const std::int64_t now = BandwidthNow();
    {
        CAutoSyncLock held(m_RateLock);
        m_SentBytes[BandwidthStreamIndex(streamType)].AddMeasurement(static_cast<std::int32_t>(bytes), now);
    }
    if (IsContent(streamType)) {
        // The counterpart of RemoveTokens in OnContentSendRequest: a frame takes tokens when it
        // asks to be sent, and its bytes are offered here once they are reported as sent.
        m_ContentBucket.OfferTokens(static_cast<std::int32_t>(bytes), 1000, now);
    }
    m_Monitor.RecordSentBytes(streamType, bytes, frameNumber);
}

void CBandwidthBalancing::FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t messageLength,
                                                        std::uint32_t frameNumber)
{
    VT_LOG_INFO << "BwMgr_NetBackPressure "
                << "Stream[" << media::GetBandwidthStreamTypeStr(streamType) << "], MsgLength[" << messageLength
                << "], FrameNumber[" << frameNumber << "]";
    m_Monitor.FuncNetworkBackPressureReport(streamType, messageLength, frameNumber);
}

// Ignored frames leave the rates, the bucket and the monitor as they are.
void CBandwidthBalancing::FuncIgnoredReport(std::int32_t, std::int32_t) {}

// Each request gets the same default timing, as balancing acts through the main video limit and
// not by timing single frames. Content requests may start or update a reallocation, while a
// request from any stream can carry a changed limit to the send manager.
media::FrameSendTiming CBandwidthBalancing::FuncRequestFrameSendTiming(std::int32_t streamType,
                                                                       std::uint32_t frameNumber, std::uint32_t bytes,
                                                                       std::uint32_t)
{
    if (IsContent(streamType)) {
        // The lock ends with this block because ApplyMainVideoLimit takes it again itself.
        CAutoSyncLock held(m_LimitsLock);
        OnContentSendRequest(streamType, frameNumber, bytes);
    }
    ApplyMainVideoLimit();
    // Recorded last, so the congestion check made for this frame does not yet count its bytes.
    m_Monitor.RecordRequestedBytes(streamType, frameNumber, bytes);
    return media::FrameSendTiming();
}

media::FrameSendTiming CBandwidthBalancing::FuncRequestFrameShaping(std::int32_t streamType,
                                                                    std::uint32_t frameNumber, std::int32_t frameSize,
                                                                    std::uint32_t)
{
    // Has to be a variable, because a failed exchange writes the value it found back into it.
    std::int32_t dataPresentation = media::eBST_DATA_PRESENTATION;
    // Switches only from data to video presentation, and in one atomic step, so of several
    // concurrent requests just one makes the change and logs it. Nothing here switches back.
    if (streamType == media::eBST_VIDEO_PRESENTATION &&
        m_nActivePresentationType.compare_exchange_strong(dataPresentation, media::eBST_VIDEO_PRESENTATION)) {
        VT_LOG_INFO << "BwMgr_StreamType "
                    << "Frame Shaping Requested for eBST_VIDEO_PRESENTATION so switching "
                       "ActivePresentationStreamType to eBST_VIDEO_PRESENTATION";
    }
    m_Monitor.RecordRequestedBytes(streamType, frameNumber, static_cast<std::uint32_t>(frameSize));
    return media::FrameSendTiming();
}

// The suggestion is passed on to the monitor and returned unchanged. The return type is unsigned,
// so the limit has to be zero or more.
std::uint32_t CBandwidthBalancing::FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                                 std::int32_t sendRateLimitKbps,
                                                                                 std::int32_t rateDeltaKbps)
{
    VT_LOG_DEBUG << "BwMgr_CongCntrl "
                 << "Stream[" << media::GetBandwidthStreamTypeStr(streamType) << "], NewSendRate["
                 << sendRateLimitKbps << "]";
    m_Monitor.FuncCongestionControlSuggestedBandwidthReport(streamType, sendRateLimitKbps, rateDeltaKbps);
    return static_cast<std::uint32_t>(sendRateLimitKbps);
}

// Stores the new limits, which the headroom check, the size of a reduction and the reports all
// read. For main video it first checks whether another limiter has taken over from the balancing.
std::int32_t CBandwidthBalancing::FuncBandwidthLimitChangedReport(std::int32_t streamType, std::int32_t staticOrigin,
                                                                  std::int32_t staticLimitKbps,
                                                                  std::int32_t dynamicOrigin,
                                                                  std::int32_t dynamicLimitKbps)
{
    {
        CAutoSyncLock held(m_LimitsLock);
        const std::size_t index = BandwidthStreamIndex(streamType);
        if (streamType == media::eBST_VIDEO_MAIN) {
            // Needs the old origin and limit, so it has to run before the assignments at the end
            // of the block overwrite them.
            if (dynamicOrigin != media::eRegulatorActionLimit && m_DynamicOrigin[index] == media::eRegulatorActionLimit) {
                VT_LOG_INFO << "BwMgr_LimitChng "
                            << "Dynamic Bandwidth Limit Origin changed from ["
                            << media::GetMediaCapacityLimitOriginStr(m_DynamicOrigin[index]) << "] to ["
                            << media::GetMediaCapacityLimitOriginStr(dynamicOrigin) << "]";
                // A lower limit from another origin makes the reduction pointless. If the
                // balancing held main video at 600 and a report now says 400, the reallocation is
                // dropped; at 700 it would go on.
                if (m_bReallocationActive && m_DynamicLimit[index] > dynamicLimitKbps) {
                    VT_LOG_INFO << "BwMgr_LimitChng "
                                << "Dynamic Bandwidth Limit changed from [" << m_DynamicLimit[index] << "] to ["
                                << dynamicLimitKbps << "], Deactivating BandwidthReallocation of[" << m_nReduction
                                << "]";
                    m_bReallocationActive = false;
                    // Only noted here; the next ApplyMainVideoLimit call passes the lifted limit
                    // on.
                    m_nMainVideoRate = kNoLimit;
                    m_nReduction = 0;
                }
            }
        }
        m_StaticOrigin[index] = staticOrigin;
        m_StaticLimit[index] = staticLimitKbps;
        m_DynamicOrigin[index] = dynamicOrigin;
        m_DynamicLimit[index] = dynamicLimitKbps;
    }
    if (IsContent(streamType)) {
        VT_LOG_INFO << Method{"FuncBandwidthLimitChangedReport"} << "Presentation StaticLimit[" << staticLimitKbps
                    << "], DynamicLimit[" << dynamicLimitKbps << "]";
        // Done after m_LimitsLock is released; the bucket was given a lock of its own.
        m_ContentBucket.SetStaticMaxRateKbps(staticLimitKbps);
        m_ContentBucket.SetDynamicMaxRateKbps(dynamicLimitKbps);
    }
    return dynamicLimitKbps;
}

// Call with m_LimitsLock held. The tokens are removed before the duration is read, so the duration
// already accounts for this frame. Without congestion there is no reason to take bandwidth from
// main video, and only the bookkeeping is done.
void CBandwidthBalancing::OnContentSendRequest(std::int32_t streamType, std::uint32_t frameNumber,
                                               std::uint32_t bytes)
{
    m_ContentBucket.RemoveTokens(static_cast<std::int32_t>(bytes), frameNumber, false);
    // Adds up the requested content bytes until LogTimerReport takes the sum and sets it back to
    // zero.
    m_unReservedBytes += bytes;
    m_llLastBucketDuration = m_ContentBucket.GetDurationMSecs();
    if (m_Monitor.IsCongested()) {
        if (m_bReallocationActive) {
            UpdateReallocation(BandwidthNow());
        } else {
            ConsiderReallocation(streamType);
        }
    }
}

// Headroom is the part of the content limit that is not being used: a limit of 1000 with an
// average of 300 leaves 700. Both enough headroom and a long enough bucket duration are needed, so
// small or short bursts leave main video alone.
void CBandwidthBalancing::ConsiderReallocation(std::int32_t streamType)
{
    // Widened before subtracting, because a limit can be as large as kNoLimit.
    const std::int64_t headroom =
        std::int64_t{m_DynamicLimit[BandwidthStreamIndex(streamType)]} - m_ContentRates.GetAverage();
    if (headroom < kMinHeadroomKbps || m_llLastBucketDuration < kMinBucketDurationMs) {
        return;
    }
    StartReallocation(headroom, m_llLastBucketDuration);
}

const char* CBandwidthBalancing::BalanceLinePrefix() const
{
    return m_bBalancingEnabled ? "" : "(Balancing functionality DISABLED) ";
}

// Takes the headroom, up to a maximum, from main video but leaves it a minimum rate. With a main
// limit of 1000 and 300 taken, and neither bound reached, the rate becomes 700 and the reduction
// 300.
void CBandwidthBalancing::StartReallocation(std::int64_t headroom, std::int64_t duration)
{
    const std::int64_t mainLimit = m_DynamicLimit[BandwidthStreamIndex(media::eBST_VIDEO_MAIN)];
    const std::int64_t taken = std::min<std::int64_t>(headroom, kMaxReallocationKbps);
    const std::int64_t rate = std::max<std::int64_t>(mainLimit - taken, kMinMainVideoRateKbps);
    m_nMainVideoRate = static_cast<std::int32_t>(rate);
    // Worked out from the final rate and not from the amount taken, so rate plus reduction equals
    // the main limit even when the minimum rate applied. AdjustReallocation relies on that sum.
    m_nReduction = static_cast<std::int32_t>(mainLimit - rate);
    m_bReallocationActive = true;
    const std::int64_t now = BandwidthNow();
    m_llLastUpdateTime = now;
    VT_LOG_INFO << BalanceLinePrefix() << "BwMgr_Balance Start reduced by[" << -m_nReduction << "], new MainVidRate["
                << m_nMainVideoRate << "], IntendedDurationMSecs[" << duration << "]";
    m_Decay.m_InitialValue = m_nReduction;
    m_Decay.m_FinalValue = 0;
    // The full reduction is meant to last for the bucket's duration and then to fade over twice
    // that time. With a duration of 500 ms, the decay starts at now + 500 and ends at now + 1500.
    m_Decay.m_llDecayStart = now + duration;
    m_Decay.m_llDecayDuration = 2 * duration;
    m_Decay.m_bActive = true;
}

// Call with m_LimitsLock held. It does nothing without an active reallocation, so leftover decay
// values of a dropped one have no effect.
void CBandwidthBalancing::UpdateReallocation(std::int64_t now)
{
    if (m_bReallocationActive && IsReallocationUpdateDue(now)) {
        AdjustReallocation(now);
    }
}

// Limits how often main video gets a new rate. From a reduction of 300, a decayed value of 265 is
// a step of 35 and waits, while 259 is a step of 41 and is due. Reaching zero is due at once, and
// after more than 2000 ms any step is.
bool CBandwidthBalancing::IsReallocationUpdateDue(std::int64_t now) const
{
    const std::int32_t value = m_Decay.GetValue();
    return value == 0 || m_nReduction - value > 40 || (m_llLastUpdateTime != 0 && now - m_llLastUpdateTime > 2000);
}

void CBandwidthBalancing::AdjustReallocation(std::int64_t now)
{
    const std::int32_t value = m_Decay.GetValue();
    const std::int32_t before = m_nReduction;
    // Gives back what has decayed, and has to use the old reduction before the next line replaces
    // it. A rate of 700 with a reduction falling from 300 to 250 becomes 750 and 250, so the sum
    // stays 1000.
    m_nMainVideoRate += m_nReduction - value;
    m_nReduction = value;
    m_llLastUpdateTime = now;
    if (value == 0) {
        m_bReallocationActive = false;
        // Replaces the sum worked out above: once the reduction is gone, the balancing sets no
        // limit of its own and leaves main video to the other limiters.
        m_nMainVideoRate = kNoLimit;
        m_nReduction = 0;
        VT_LOG_INFO << BalanceLinePrefix() << "BwMgr_Balance Reallocation to MainVideo Removed";
        return;
    }
    VT_LOG_INFO << BalanceLinePrefix() << "BwMgr_Balance adjust by[" << before - value << "] to [" << value
                << "], new MainVidRate[" << m_nMainVideoRate << "]";
}

// Takes m_LimitsLock itself, so its callers here release it first. An unchanged rate is not sent
// again, which matters because this runs for every frame request and every timer tick.
void CBandwidthBalancing::ApplyMainVideoLimit()
{
    CAutoSyncLock held(m_LimitsLock);
    CBandwidthSendManagerVTK* sendManager = m_pSendManager.load();
    if (m_nMainVideoRate == m_nLastAppliedMainVideoLimit || !sendManager || !m_bEnableShapingAndRegulating.load()) {
        return;
    }
    if (media::CMediaCapacityLimitMediator* mediator = sendManager->GetCapacityLimitMediator(media::eBST_VIDEO_MAIN)) {
        mediator->SetMediaCapacityLimit(media::eRegulatorActionLimit, m_nMainVideoRate);
        // Remembered only after a mediator received the rate. Without a send manager or mediator,
        // the difference remains and the next call tries again.
        m_nLastAppliedMainVideoLimit = m_nMainVideoRate;
    }
}

// Lets a reallocation decay and end even when no more content frames are requested. The limit is
// applied before the report, so the report shows the state after the adjustment.
void CBandwidthBalancing::OnTimer()
{
    m_Monitor.OnTimer();
    {
        CAutoSyncLock held(m_LimitsLock);
        UpdateReallocation(BandwidthNow());
    }
    ApplyMainVideoLimit();
    LogTimerReport();
    // While the cadence is still set, the long-term period is running and only the short report is
    // written.
    if (m_LongTermCadence.IsSet()) {
        return;
    }
    m_LongTermCadence.Set();
    // Has to come before the reset, which clears the totals this report reads.
    LogLongTermReport();
    ResetLongTermMeasurements();
}

// Draws limits as runs of letters and marks the usage in them. With a main limit of 500, a
// reduction of 100 and a content limit of 300, it draws 30 p, 6 # and 12 c; rates of 400 for main
// video and 200 for content put M at position 24 and C at 36.
std::string CBandwidthBalancing::UsageBar(std::int64_t mainLimit, std::int64_t reduction, std::int64_t contentLimit,
                                          std::int64_t contentRate, std::int64_t mainRate)
{
    std::string bar;
    AppendRun(bar, 'p', mainLimit);
    if (reduction >= 1) {
        AppendRun(bar, '#', reduction);
    }
    // The reduction is already drawn as #, so only the rest of the content limit follows as c.
    if (contentLimit - reduction >= 1) {
        AppendRun(bar, 'c', contentLimit - reduction);
    }
    // Positive only when both streams together send more than both limits allow; the surplus is
    // then drawn as dashes.
    const std::int64_t excess = (contentRate + mainRate) - (contentLimit + mainLimit);
    if (excess >= 1) {
        AppendRun(bar, '-', excess);
    }
    // The closing blank gives the markers a last position: a rate beyond the bar is placed just
    // before it.
    bar += ' ';
    const auto length = static_cast<std::int64_t>(bar.size());
    const auto position = [length](std::int64_t kbps) {
        const std::int64_t at = std::max<std::int64_t>(BarLength(kbps), 0);
        return static_cast<std::size_t>(at >= length ? length - 1 : at);
    };
    // The total goes in first. Main video alone is never the larger of the two, so inserting M
    // afterwards puts it before C and only shifts C by one place.
    bar.insert(position(contentRate + mainRate), 1, 'C');
    bar.insert(position(mainRate), 1, 'M');
    return bar;
}

// Does more than log: it restarts the count of reserved bytes and adds the content rate to the
// average that ConsiderReallocation uses. It therefore has to run on each tick, whatever the log
// level.
void CBandwidthBalancing::LogTimerReport()
{
    std::uint32_t reserved = 0;
    std::int64_t limitSum = 0;
    std::int32_t mainLimit = 0;
    std::int32_t contentLimit = 0;
    std::int32_t reduction = 0;
    const std::int32_t activeType = m_nActivePresentationType.load();
    {
        CAutoSyncLock held(m_LimitsLock);
        // Read and cleared in one step under the lock, so bytes requested meanwhile count towards
        // the next report.
        reserved = std::exchange(m_unReservedBytes, 0);
        for (const std::int32_t type : {media::eBST_AUDIO, media::eBST_VIDEO_MAIN, media::eBST_VIDEO_PRESENTATION,
                                        media::eBST_DATA_PRESENTATION}) {
            // Summed in 64 bits, as several streams at kNoLimit would overflow 32.
            limitSum += m_DynamicLimit[BandwidthStreamIndex(type)];
        }
        mainLimit = m_DynamicLimit[BandwidthStreamIndex(media::eBST_VIDEO_MAIN)];
        contentLimit = m_DynamicLimit[BandwidthStreamIndex(activeType)];
        reduction = m_nReduction;
    }
    std::int64_t totalRate = 0;
    // Each call takes the rate lock anew, so bytes reported in between may show in one figure and
    // not in another.
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        totalRate += GetRecentSendRateUsageKbps(type, false);
    }
    const std::int32_t mainRate = GetRecentSendRateUsageKbps(media::eBST_VIDEO_MAIN, false);
    const std::int32_t contentRate = GetContentRate(false);
    const std::uint32_t pending = m_Monitor.GetPendingBytes(activeType);
    const bool congested = m_Monitor.IsCongested();
    {
        CAutoSyncLock held(m_LimitsLock);
        m_ContentRates.AddMeasurement(contentRate, BandwidthNow());
    }
    // Comes after the state updates above on purpose; only the building of the bar and the text is
    // skipped.
    if (!IsLogLevelEnabled(eLOG_INFO)) {
        return;
    }
    const std::string bar = UsageBar(mainLimit, reduction, contentLimit, contentRate, mainRate);
    VT_LOG_INFO << "BwMgr_Timer CallRate[" << std::setw(4) << totalRate << "|" << std::setw(4) << limitSum
                << "], People[" << std::setw(4) << mainRate << "|" << std::setw(4) << mainLimit << "], Content["
                << std::setw(4) << contentRate << "|" << std::setw(4) << contentLimit << "], Rsrv[" << std::setw(6)
                << reserved << "], Pend[" << std::setw(6) << pending << "], Cong[" << (congested ? "X" : "_") << "]"
                << bar;
}

// Reads content from the active presentation type alone, without the fallback of GetContentRate,
// so that its rate and limit belong to the same stream.
void CBandwidthBalancing::LogLongTermReport()
{
    const std::int32_t activeType = m_nActivePresentationType.load();
    std::int32_t mainLimit = 0;
    std::int32_t contentLimit = 0;
    {
        CAutoSyncLock held(m_LimitsLock);
        mainLimit = m_DynamicLimit[BandwidthStreamIndex(media::eBST_VIDEO_MAIN)];
        contentLimit = m_DynamicLimit[BandwidthStreamIndex(activeType)];
    }
    const std::int32_t mainRate = GetRecentSendRateUsageKbps(media::eBST_VIDEO_MAIN, true);
    const std::int32_t contentRate = GetRecentSendRateUsageKbps(activeType, true);
    VT_LOG_INFO << "BwMgr_Timer Longterm (" << kLongTermReportMs / 1000 << " second) People[" << std::setw(4)
                << mainRate << "|" << std::setw(4) << mainLimit << "], Content[" << std::setw(4) << contentRate << "|"
                << std::setw(4) << contentLimit << "]";
}

void CBandwidthBalancing::ResetLongTermMeasurements()
{
    const std::int64_t now = BandwidthNow();
    CAutoSyncLock held(m_RateLock);
    for (auto& series : m_SentBytes) {
        // A time just past the window makes even a measurement taken now expire: with a window of
        // 1000 ms and now at 5000, the series is expired as of 6001. The short-term rate thus also
        // starts afresh after each long-term report.
        series.ExpireMeasurements(now + series.GetTimePeriodMilliseconds() + 1);
        series.ResetLongTerm();
    }
}

// Each of these getters locks on its own, so values from two calls can belong to different
// moments.
bool CBandwidthBalancing::IsReallocationActive()
{
    CAutoSyncLock held(m_LimitsLock);
    return m_bReallocationActive;
}

std::int32_t CBandwidthBalancing::GetReduction()
{
    CAutoSyncLock held(m_LimitsLock);
    return m_nReduction;
}

// Gives kNoLimit once a reallocation has ended, not the main video stream's current limit.
std::int32_t CBandwidthBalancing::GetMainVideoRate()
{
    CAutoSyncLock held(m_LimitsLock);
    return m_nMainVideoRate;
}

}  // namespace vantorkit
