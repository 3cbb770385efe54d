/*
 * Sets up the send and receive managers the client's calls share and turns stream reports into
 * limits, rates and frame timing. Each send report goes to the balancing first; the manager then
 * answers it from the stream's token bucket or capacity limit mediator. A repeating timer drives
 * the token buckets on each tick and the balancing on a slower cadence. Ownership runs one way:
 * the caller holds the proxy, the proxy the timer, and the timer's callback the send manager,
 * which points back to the proxy only weakly. The receive side keeps limits in its mediators and
 * passes new ones to its streams.
 */
#include "provider/sdp/bandwidth/BandwidthManager.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/SyncLock.h"
#include "base/Timer.h"
#include "provider/sdp/bandwidth/BandwidthLog.h"

namespace vantorkit {
namespace {

constexpr char kManagerName[] = "CBandwidthManager";
constexpr char kSendManagerName[] = "CBandwidthSendManagerVTK";
constexpr char kReceiveManagerName[] = "CBandwidthReceiveManagerVTK";
constexpr char kProxyName[] = "CBandwidthSendManagerTimerProxy";

// The bucket type of each stream type's token bucket.
std::int32_t BucketTypeOf(std::int32_t streamType)
{
    // Types outside the four named here get no bucket type, so a new stream type has to be added
    // here before it is metered as base or video.
    switch (streamType) {
    case media::eBST_AUDIO:
    case media::eBST_DATA_PRESENTATION:
        return media::eTOKEN_BUCKET_TYPE_BASE;
    case media::eBST_VIDEO_MAIN:
    case media::eBST_VIDEO_PRESENTATION:
        return media::eTOKEN_BUCKET_TYPE_VIDEO;
    default:
        return media::eTOKEN_BUCKET_TYPE_NONE;
    }
}

// "(limit, origin)" of the mediator's limit in force; 0 and NoLimit when it reports nothing.
void DynamicLimit(const media::CMediaCapacityLimitMediator& mediator, std::int32_t& limit, std::int32_t& origin)
{
    // Both values are overwritten when the mediator reports nothing, whatever the caller had put
    // in them. A caller that preset the limit to a suggested 800 therefore goes on with 0, not
    // 800.
    if (!mediator.GetDynamicMediaCapacityLimit(limit, origin)) {
        limit = 0;
        origin = media::eNoLimit;
    }
}

}  // namespace

// The timer proxy.

CBandwidthSendManagerTimerProxy::CBandwidthSendManagerTimerProxy()
{
    VT_LOG_INFO << CBandwidthLogPrefix{kProxyName, this, "CBandwidthSendManagerTimerProxy"};
}

// Dropping the last reference to the proxy is what ends the ticks, so whoever needs the timer has
// to keep the pointer that StartTimer of the send manager returned.
CBandwidthSendManagerTimerProxy::~CBandwidthSendManagerTimerProxy()
{
    VT_LOG_INFO << CBandwidthLogPrefix{kProxyName, this, "~CBandwidthSendManagerTimerProxy"};
    StopTimer();
}

// A second call keeps the existing timer and only configures and starts it again, with the new
// send manager and interval. The core facilities are needed just to create the timer, so a null
// pointer matters only while there is none.
void CBandwidthSendManagerTimerProxy::StartTimer(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                                 const std::shared_ptr<CBandwidthSendManagerVTK>& sendManager,
                                                 std::uint64_t intervalMs)
{
    if (!m_pTimer) {
        if (!coreFacilities) {
            return;
        }
        m_pTimer = coreFacilities->CreateTimer(kTimerName);
        VT_LOG_INFO << CBandwidthLogPrefix{kProxyName, this, "StartTimer"}
                    << "Created the BandwidthSendManager periodic timer[0x" << std::hex
                    << reinterpret_cast<std::uintptr_t>(m_pTimer.get()) << std::dec << "]";
        // With no timer created the member stays empty, so a later call tries again. The caller
        // gets no error, only a proxy without a timer.
        if (!m_pTimer) {
            return;
        }
    }
    VT_LOG_INFO << CBandwidthLogPrefix{kProxyName, this, "StartTimer"}
                << "Configuring and starting the BandwidthSendManager periodic timer[0x" << std::hex
                << reinterpret_cast<std::uintptr_t>(m_pTimer.get()) << std::dec << "]";
    // Repetition, callback and timeout are all set before Start, so that the first tick already
    // finds the full configuration.
    m_pTimer->SetRepeating(true);
    // The capture is a shared pointer by value, which keeps the send manager alive for as long as
    // the timer holds the callback. A raw pointer would dangle if the last call let go of the
    // manager between two ticks.
    m_pTimer->SetCallback([sendManager] {
        if (sendManager) {
            sendManager->OnBandwidthTimer();
        }
    });
    m_pTimer->SetTimeout(intervalMs);
    m_pTimer->Start(kTimerName);
}

void CBandwidthSendManagerTimerProxy::StopTimer()
{
    // Repeated stops are harmless: after the first one the pointer is empty and the call ends
    // here.
    if (!m_pTimer) {
        return;
    }
    VT_LOG_INFO << CBandwidthLogPrefix{kProxyName, this, "StopTimer"}
                << "Stopping and deleting the BandwidthSendManager periodic timer[0x" << std::hex
                << reinterpret_cast<std::uintptr_t>(m_pTimer.get()) << std::dec << "]";
    m_pTimer->Stop();
    // Deleting the timer also gives up the callback's reference to the send manager. If that was
    // the last one, the manager's destructor may come back into this method through the proxy;
    // reset empties the pointer before it deletes, so the nested call returns at the null check
    // above.
    m_pTimer.reset();
}

// The send manager.

std::shared_ptr<CBandwidthSendManagerVTK> CBandwidthSendManagerVTK::Create(
    const std::shared_ptr<ICoreFacilities>& coreFacilities)
{
    VT_LOG_INFO << "CBandwidthSendManagerVTK::Create()";
    // The setup is done here and not in the constructor because the streams are given a shared
    // pointer to the manager, which exists only once make_shared has returned.
    auto manager = std::make_shared<CBandwidthSendManagerVTK>(coreFacilities);
    // A raw pointer is enough, since the balancing is a member of the manager and cannot outlive
    // it.
    manager->m_Balancing.SetBandwidthSendManager(manager.get());
    // Without a token bucket manager the send manager is still returned, but no stream objects are
    // installed by this method. Code that asks for a stream, bucket or mediator has to cope with
    // null.
    if (!manager->GetTokenBucketManager()) {
        return manager;
    }
    const std::shared_ptr<media::IBandwidthSendManagementFunctions> functions = manager;
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        // The install comes first because ReplaceTokenBucketWrapper gives the new wrapper only to
        // a stream that it can already find; in the other order the stream would miss it.
        manager->InstallObjectsByType(functions, type, BucketTypeOf(type));
        manager->ReplaceTokenBucketWrapper(type);
    }
    return manager;
}

// One lock is made for the whole manager and handed to the wrapper of each stream type, so that
// OnBandwidthTimer can hold off all of the buckets with a single lock.
CBandwidthSendManagerVTK::CBandwidthSendManagerVTK(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : m_pCoreFacilities(coreFacilities), m_pLockTokenBuckets(std::make_shared<CSyncLock>())
{
    VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "CBandwidthSendManagerVTK"};
}

CBandwidthSendManagerVTK::~CBandwidthSendManagerVTK()
{
    // While a timer holds its callback this destructor cannot run, as the callback owns a
    // reference. The call covers a proxy that is still held by someone after that reference has
    // gone.
    StopTimer();
    // The count is taken before and after the stream objects are released. The difference in the
    // log line shows how many references to the shared lock went with them, and a final count
    // above 1 that something else still holds it.
    const long before = m_pLockTokenBuckets.use_count();
    ReleaseStreamObjects();
    VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "~CBandwidthSendManagerVTK"}
                << "m_pLockTokenBuckets use_count[" << before << "], lUseCountFinal["
                << m_pLockTokenBuckets.use_count() << "]";
}

void CBandwidthSendManagerVTK::ReplaceTokenBucketWrapper(std::int32_t streamType)
{
    auto wrapper = std::make_shared<CTokenBucketWrapperVTK>(m_pLockTokenBuckets);
    const std::shared_ptr<media::CTokenBucketManager> tokenBuckets = GetTokenBucketManager();
    VT_LOG_DEBUG << CBandwidthLogPrefix{kSendManagerName, this, "ReplaceTokenBucketWrapper"} << "MediaType["
                 << media::GetBandwidthStreamTypeStr(streamType) << "], pVTKWrapper[" << wrapper.get() << "]"
                 << "], m_pTokenBucketManager[" << tokenBuckets.get() << "]";
    // The same wrapper goes to the token bucket manager here and to the send stream below, so that
    // both work on one bucket. Changing only one of the two would leave them with different ones.
    if (tokenBuckets) {
        tokenBuckets->ReplaceTokenBucketWrapper(streamType, wrapper);
    }
    if (streamType == media::eBST_VIDEO_PRESENTATION || streamType == media::eBST_DATA_PRESENTATION) {
        const media::TokenBucketConfig config = wrapper->GetTokenBucketConfig();
        VT_LOG_DEBUG << CBandwidthLogPrefix{kSendManagerName, this, "ReplaceTokenBucketWrapper"}
                     << "TokenBucketConfig: "
                     << "TokenPortionAllowed[" << config.TokenPortionAllowed << "], MaxTokenFillRateKbps["
                     << config.MaxTokenFillRateKbps << "], MinDeficitMSecs[" << config.MinDeficitMSecs
                     << "], MaxSurplusMSecs[" << config.MaxSurplusMSecs << "]";
    }
    if (const auto stream = GetBandwidthSendStreamPtr(streamType)) {
        stream->InstallTokenBucket(streamType, wrapper);
    }
}

media::CMediaCapacityLimitMediator* CBandwidthSendManagerVTK::GetCapacityLimitMediator(std::int32_t streamType)
{
    // The result can be null for a stream type without a mediator; the callers in this class check
    // for that.
    return GetRateLimitMediator(streamType);
}

// Only the limit that congestion reports have set is lifted. Limits of other origins stay, so the
// dynamic limit in force afterwards can still be a finite one.
void CBandwidthSendManagerVTK::ClearDynamicLimits()
{
    VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "ClearDynamicLimits"};
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        media::CMediaCapacityLimitMediator* mediator = GetCapacityLimitMediator(type);
        if (!mediator) {
            continue;
        }
        std::int32_t limitBefore = 0;
        std::int32_t originBefore = 0;
        DynamicLimit(*mediator, limitBefore, originBefore);
        mediator->SetMediaCapacityLimit(media::eCongestionReportLimit, media::CMediaCapacityLimitMediator::kNoLimit);
        std::int32_t limitAfter = 0;
        std::int32_t originAfter = 0;
        DynamicLimit(*mediator, limitAfter, originAfter);
        // Only a change in the value is logged. If the origin changes while the limit stays the
        // same, nothing is written.
        if (limitBefore != limitAfter) {
            VT_LOG_DEBUG << CBandwidthLogPrefix{kSendManagerName, this, "ClearDynamicLimits"}
                         << "Dynamic limit changed from [" << media::GetMediaCapacityLimitOriginStr(originBefore)
                         << ", " << limitBefore << "] "
                         << "to [" << media::GetMediaCapacityLimitOriginStr(originAfter) << ", " << limitAfter
                         << "] ";
        }
    }
}

std::shared_ptr<CBandwidthSendManagerTimerProxy> CBandwidthSendManagerVTK::StartTimer()
{
    // The manager's setting is handed to the balancing at each start, so a call that switched
    // shaping off before starting the timer has it take effect there too.
    m_Balancing.EnableShapingAndRegulating(IsShapingAndRegulatingEnabled());
    const std::shared_ptr<ICoreFacilities> coreFacilities = m_pCoreFacilities.lock();
    std::shared_ptr<CBandwidthSendManagerTimerProxy> proxy = m_pTimerProxy.lock();
    // This needs a manager owned by a shared pointer, as Create makes it; shared_from_this throws
    // for one on the stack.
    const auto self = std::static_pointer_cast<CBandwidthSendManagerVTK>(shared_from_this());
    if (!proxy) {
        VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "StartTimer"}
                    << "Creating new Timer Proxy, starting BandwidthSendManager periodic timer";
        proxy = std::make_shared<CBandwidthSendManagerTimerProxy>();
        // The proxy is kept as a weak pointer. A strong one would close a circle from manager to
        // proxy to timer to callback and back, and none of them would ever be freed. Later callers
        // share this proxy while anyone holds it, and the timer runs until the last holder lets
        // go.
        m_pTimerProxy = proxy;
    } else {
        VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "StartTimer"}
                    << "Using existing Timer Proxy, starting BandwidthSendManager periodic timer";
    }
    // If the core facilities are already gone and the proxy has no timer yet, nothing starts, but
    // the proxy is still returned.
    proxy->StartTimer(coreFacilities, self, kTimerIntervalMs);
    return proxy;
}

// This stops the timer for all holders of the proxy, not just for one. The proxy itself remains,
// and the next StartTimer gives it a new timer.
void CBandwidthSendManagerVTK::StopTimer()
{
    if (const auto proxy = m_pTimerProxy.lock()) {
        VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "StopTimer"}
                    << "Using existing Timer Proxy, stopping BandwidthSendManager periodic timer";
        proxy->StopTimer();
        return;
    }
    VT_LOG_INFO << CBandwidthLogPrefix{kSendManagerName, this, "StopTimer"}
                << "No Timer Proxy, no BandwidthSendManager periodic timer to stop";
}

void CBandwidthSendManagerVTK::OnBandwidthTimer()
{
    if (const auto tokenBuckets = GetTokenBucketManager()) {
        // The lock is the one the wrappers share, so the tick does not overlap with a media thread
        // using a bucket through its wrapper. It is released at the end of this block, before the
        // balancing takes locks of its own.
        CAutoSyncLock held(*m_pLockTokenBuckets);
        tokenBuckets->TimerCallback();
    }
    // The token buckets need each 500 ms tick, the balancing only one a second. After a run at 0
    // ms the flag is still set at 500 ms and the tick ends here; the next run comes at about 1000
    // ms, or one tick later if the flag has not quite expired.
    if (m_BalancingCadence.IsSet()) {
        return;
    }
    m_BalancingCadence.Set();
    // One time is used for all streams, so that their statistics belong to the same instant. They
    // are stored before OnTimer is called, which lets the balancing judge congestion on this
    // tick's figures and not on those of the last one.
    const std::int64_t now = BandwidthNow();
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        if (auto* wrapper = dynamic_cast<CTokenBucketWrapperVTK*>(GetTokenBucket(type).get())) {
            m_Balancing.GetCongestionMonitor().UpdateBucketStatistics(type, wrapper->GetStatisticsSnapshot(), now);
        }
    }
    m_Balancing.OnTimer();
}

// This report and the two that follow only inform the balancing; the manager changes no limit or
// rate because of them.
void CBandwidthSendManagerVTK::FuncBytesSentReport(std::int32_t streamType, std::uint32_t bytes,
                                                   std::uint32_t frameNumber)
{
    m_Balancing.FuncBytesSentReport(streamType, bytes, frameNumber);
}

void CBandwidthSendManagerVTK::FuncNetworkBackPressureReport(std::int32_t streamType, std::int32_t messageLength,
                                                             std::uint32_t frameNumber)
{
    m_Balancing.FuncNetworkBackPressureReport(streamType, messageLength, frameNumber);
}

void CBandwidthSendManagerVTK::FuncIgnoredReport(std::int32_t streamType, std::int32_t value)
{
    m_Balancing.FuncIgnoredReport(streamType, value);
}

media::FrameSendTiming CBandwidthSendManagerVTK::FuncRequestFrameSendTiming(std::int32_t streamType,
                                                                            std::uint32_t frameNumber,
                                                                            std::uint32_t bytes,
                                                                            std::uint32_t rateValue)
{
    // The balancing is called so that it sees the request, and its answer is dropped. The timing
    // returned comes from the stream's own bucket.
    m_Balancing.FuncRequestFrameSendTiming(streamType, frameNumber, bytes, rateValue);
    // A rate value whose product wraps to 0 counts as none.
    const std::uint32_t divisor = rateValue * 125000u;
    // The division is in whole numbers: rateValue 2 gives a divisor of 250000, so 500000 bytes
    // yield 2, while a rateValue of 0 falls back to 400000. The product also wraps to 0 for
    // multiples of 536870912 (2^29), as 125000 is 8 times an odd number; without the check those
    // would divide by zero.
    const std::uint32_t framesPerSecond = bytes / (divisor != 0 ? divisor : 400000u);
    const auto bucket = GetTokenBucket(streamType);
    return bucket ? bucket->RequestFrameShaping(frameNumber, static_cast<std::int32_t>(bytes), framesPerSecond)
                  : media::FrameSendTiming();
}

media::FrameSendTiming CBandwidthSendManagerVTK::FuncRequestFrameShaping(std::int32_t streamType,
                                                                         std::uint32_t frameNumber,
                                                                         std::int32_t frameSize,
                                                                         std::uint32_t framesPerSecond)
{
    m_Balancing.FuncRequestFrameShaping(streamType, frameNumber, frameSize, framesPerSecond);
    const auto bucket = GetTokenBucket(streamType);
    // A stream type without a bucket gets a default FrameSendTiming, the same as in
    // FuncRequestFrameSendTiming.
    return bucket ? bucket->RequestFrameShaping(frameNumber, frameSize, framesPerSecond) : media::FrameSendTiming();
}

std::uint32_t CBandwidthSendManagerVTK::FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                                      std::int32_t sendRateLimitKbps,
                                                                                      std::int32_t rateDeltaKbps)
{
    m_Balancing.FuncCongestionControlSuggestedBandwidthReport(streamType, sendRateLimitKbps, rateDeltaKbps);
    // Without a mediator the suggestion itself is returned, with no origin in the log.
    std::int32_t rate = sendRateLimitKbps;
    std::int32_t origin = media::eNoLimit;
    if (media::CMediaCapacityLimitMediator* mediator = GetCapacityLimitMediator(streamType)) {
        mediator->SetMediaCapacityLimit(media::eCongestionReportLimit, sendRateLimitKbps);
        // The limit is read back after it is stored because another origin may be the one in
        // force. If 800 is suggested and the mediator then reports 500, the caller is told 500.
        DynamicLimit(*mediator, rate, origin);
    }
    VT_LOG_DEBUG << CBandwidthLogPrefix{kSendManagerName, this, "FuncCongestionControlSuggestedBandwidthReport"}
                 << "MediaType[" << media::GetBandwidthStreamTypeStr(streamType)
                 << "] CongestionControlSendRateLimitKbps[" << sendRateLimitKbps << "] SendRateDeltaKbps["
                 << rateDeltaKbps << "] Mediator DynamicSendRate[" << rate << "] Mediator eMediaCapacityLimitOrigin["
                 << media::GetMediaCapacityLimitOriginStr(origin) << "]";
    return static_cast<std::uint32_t>(rate);
}

std::int32_t CBandwidthSendManagerVTK::FuncBandwidthLimitChangedReport(std::int32_t streamType,
                                                                       std::int32_t staticOrigin,
                                                                       std::int32_t staticLimitKbps,
                                                                       std::int32_t dynamicOrigin,
                                                                       std::int32_t dynamicLimitKbps)
{
    VT_LOG_DEBUG << CBandwidthLogPrefix{kSendManagerName, this, "FuncBandwidthLimitChangedReport"}
                 << "eBandwidthStreamType[" << media::GetBandwidthStreamTypeStr(streamType) << "], eStaticLimitOrigin["
                 << media::GetMediaCapacityLimitOriginStr(staticOrigin) << "], nStaticLimit[" << staticLimitKbps
                 << "], eDynamicLimitOrigin[" << media::GetMediaCapacityLimitOriginStr(dynamicOrigin)
                 << "], nDynamicLimit[" << dynamicLimitKbps << "]";
    // The balancing hears of the new limits before they are applied to the stream. Its return
    // value is dropped; the caller gets the result of setting the dynamic rate.
    m_Balancing.FuncBandwidthLimitChangedReport(streamType, staticOrigin, staticLimitKbps, dynamicOrigin,
                                                dynamicLimitKbps);
    // The report passes each origin before its limit, while these setters take the limit first.
    // Both are plain 32-bit integers, so a swapped pair would compile without a warning.
    SetStaticMaxSendRateKbps(streamType, staticLimitKbps, staticOrigin);
    return SetDynamicMaxSendRateKbps(streamType, dynamicLimitKbps, dynamicOrigin);
}

// The receive manager.

std::shared_ptr<CBandwidthReceiveManagerVTK> CBandwidthReceiveManagerVTK::Create(
    const std::shared_ptr<ICoreFacilities>&)
{
    VT_LOG_INFO << "CBandwidthReceiveManagerVTK::Create()";
    // The core facilities go unused, as the receive side runs no timer. Each stream type gets a
    // receive stream of its own, with the manager connected as the receiver of its reports.
    auto manager = std::make_shared<CBandwidthReceiveManagerVTK>();
    const std::shared_ptr<media::IBandwidthReceiveManagementFunctions> functions = manager;
    for (const std::int32_t type : media::kBandwidthStreamTypes) {
        manager->ConnectBandwidthReceiveManagementFunctions(functions, type,
                                                            std::make_shared<media::CBandwidthReceiveStream>(type));
    }
    return manager;
}

void CBandwidthReceiveManagerVTK::FuncBytesReceivedReport(std::int32_t, std::uint32_t) {}

// Receiving counts as enabled for any stream type, whatever the send side's shaping setting is.
bool CBandwidthReceiveManagerVTK::FuncIsEnabled(std::int32_t) { return true; }

void CBandwidthReceiveManagerVTK::FuncIgnoredReport(std::int32_t, std::int32_t) {}

std::int32_t CBandwidthReceiveManagerVTK::FuncCongestionControlSuggestedBandwidthReport(std::int32_t streamType,
                                                                                     std::int32_t receiveRateKbps,
                                                                                     std::int32_t rateDeltaKbps)
{
    std::int32_t limit = receiveRateKbps;
    if (media::CMediaCapacityLimitMediator* mediator = GetRateLimitMediator(streamType)) {
        // As on the send side, the suggestion is stored as the congestion limit and the limit in
        // force is returned, which another origin may have set. There is no balancing to inform
        // here, and the log line shows the suggestion, not the returned limit.
        mediator->SetMediaCapacityLimit(media::eCongestionReportLimit, receiveRateKbps);
        std::int32_t origin = media::eNoLimit;
        DynamicLimit(*mediator, limit, origin);
    }
    VT_LOG_DEBUG << CBandwidthLogPrefix{kReceiveManagerName, this, "FuncCongestionControlSuggestedBandwidthReport"}
                 << "MediaType[" << media::GetBandwidthStreamTypeStr(streamType) << "] nNewReceiveRateKbps["
                 << receiveRateKbps << "] nReceiveRateDeltaKbps[" << rateDeltaKbps << "]";
    return limit;
}

void CBandwidthReceiveManagerVTK::FuncNewReceiveBandwidthLimitsReport(std::int32_t streamType, std::int32_t a,
                                                                      std::int32_t b, std::int32_t c, std::int32_t d)
{
    if (const auto stream = GetBandwidthReceiveStream(streamType)) {
        // The values do not arrive in the order of the fields: the second is the minimum and the
        // third the target. A report of 500, 100, 800, 2000 becomes current 500, minimum 100,
        // target 800 and maximum 2000. Without a stream for the type the report is dropped.
        media::ReceiveRateInfo info;
        info.m_nCurrentKbps = a;
        info.m_nTargetKbps = c;
        info.m_nMinimumKbps = b;
        info.m_nMaximumKbps = d;
        stream->NotifyNewReceiveBandwidthLimits(info);
    }
}

// The client's manager.

CBandwidthManager::CBandwidthManager(const std::shared_ptr<ICoreFacilities>& coreFacilities)
    : m_pCoreFacilities(coreFacilities)
{
    VT_LOG_INFO << CBandwidthLogPrefix{kManagerName, this, "CBandwidthManager"};
}

CBandwidthManager::~CBandwidthManager()
{
    VT_LOG_INFO << CBandwidthLogPrefix{kManagerName, this, "~CBandwidthManager"};
}

std::shared_ptr<CBandwidthSendManagerVTK> CBandwidthManager::GetBandwidthSendManager()
{
    // The lock covers both the check and the creation, so two calls starting at once get the same
    // manager. It is not recursive and is shared with GetBandwidthReceiveManager, so nothing run
    // by Create may call either getter.
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pSendManager) {
        // If the core facilities are gone by now, a manager is still made without them and kept
        // for later callers; it then has nothing to create a timer with.
        m_pSendManager = CBandwidthSendManagerVTK::Create(m_pCoreFacilities.lock());
    }
    return m_pSendManager;
}

std::shared_ptr<CBandwidthReceiveManagerVTK> CBandwidthManager::GetBandwidthReceiveManager()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_pReceiveManager) {
        m_pReceiveManager = CBandwidthReceiveManagerVTK::Create(m_pCoreFacilities.lock());
    }
    return m_pReceiveManager;
}

void CBandwidthManager::SetupBandwidthSendReceiveManagers(ICoreFacilities& coreFacilities,
                                                          std::shared_ptr<CBandwidthSendManagerVTK>& sendManager,
                                                          bool bEnableBandwidthRegulation,
                                                          std::shared_ptr<CBandwidthReceiveManagerVTK>& receiveManager)
{
    // The out parameters are assigned only inside this block and are not cleared first. The caller
    // should pass them empty, or an old pointer would survive and hide the error logged below.
    if (const std::shared_ptr<CBandwidthManager> manager = coreFacilities.GetBandwidthManager()) {
        sendManager = manager->GetBandwidthSendManager();
        if (sendManager) {
            VT_LOG_INFO << "SetupBandwidthSendReceiveManagers() "
                        << "bEnableBandwidthRegulation[" << (bEnableBandwidthRegulation ? 1 : 0) << "]";
            // Only false has an effect; true leaves the setting as it is. The send manager is
            // shared, so switching shaping off for one call applies to the client's other calls as
            // well. It has to happen before StartTimer, which passes the setting to the balancing.
            if (!bEnableBandwidthRegulation) {
                sendManager->EnableShapingAndRegulating(false);
            }
        }
        receiveManager = manager->GetBandwidthReceiveManager();
    }
    // A missing manager is only logged, so the caller has to check both pointers before using
    // them.
    if (!sendManager) {
        VT_LOG_ERROR << "GetBandwidthSendAndReceiveManagers() Error: Unable to access BandwidthSendManager";
    }
    if (!receiveManager) {
        VT_LOG_ERROR << "GetBandwidthSendAndReceiveManagers() Error: Unable to access BandwidthSManager";
    }
}

}  // namespace vantorkit
