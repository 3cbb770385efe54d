/*
 * Forwards token bucket calls to a real bucket that can be inserted, replaced or extracted while
 * calls are running. Each forwarded call first copies the bucket pointer through Real() under
 * m_RealLock, then works on that copy, in many methods under the optional shared lock m_pLock.
 * m_RealLock is released before the shared lock is taken, so forwarding never nests the two.
 * Without a real bucket the calls return a fallback: an error code, zero, a default object or the
 * caller's own argument.
 */
#include "provider/sdp/bandwidth/TokenBucketWrapperVTK.h"

#include "base/Log.h"
#include "base/SyncLock.h"
#include "provider/sdp/bandwidth/BandwidthLog.h"

namespace vantorkit {
namespace {

constexpr char kClassName[] = "CTokenBucketWrapperVTK";

// Holds the shared lock, when there is one, for a scope.
class CHeld {
public:
    // Keeps a raw pointer, so the shared_ptr passed in must outlive this guard; here it is the
    // wrapper's own member. A null lock makes the guard do nothing.
    explicit CHeld(const std::shared_ptr<CSyncLock>& lock) : m_pLock(lock.get())
    {
        if (m_pLock) {
            m_pLock->Lock();
        }
    }
    ~CHeld()
    {
        if (m_pLock) {
            m_pLock->Unlock();
        }
    }
    // A copy would unlock the same lock a second time.
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;

private:
    CSyncLock* m_pLock;
};

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

// Uses this, so it works only inside member functions.
#define VT_WRAPPER_PREFIX(method) CBandwidthLogPrefix{kClassName, this, method}

// The lock may be null, in which case the forwarded calls run without one. The wrapper starts with
// no bucket until InsertTokenBucket.
CTokenBucketWrapperVTK::CTokenBucketWrapperVTK(std::shared_ptr<CSyncLock> lock) : m_pLock(std::move(lock)) {}

CTokenBucketWrapperVTK::~CTokenBucketWrapperVTK()
{
    if (m_pRealBucket) {
        // The count includes the wrapper's own reference, so 1 means the bucket goes away together
        // with the wrapper.
        VT_LOG_DEBUG << VT_WRAPPER_PREFIX("~CTokenBucketWrapperVTK") << "TokenBucketType["
                     << media::GetTokenBucketTypeStr(m_pRealBucket->GetTokenBucketType()) << "], use_count["
                     << m_pRealBucket.use_count() << "]";
    }
}

// The returned copy holds its own reference, so a bucket replaced or extracted in the middle of a
// call stays alive until that call ends. Callers should fetch it once and keep it: a second fetch
// may give a different bucket.
std::shared_ptr<media::ITokenBucket> CTokenBucketWrapperVTK::Real() const
{
    std::lock_guard<std::mutex> guard(m_RealLock);
    return m_pRealBucket;
}

// Calls the getter through a member pointer, which still dispatches virtually to the real bucket's
// override. The shared lock is not taken here, unlike in GetDurationMSecs. A result of 0 can mean
// a missing bucket as well as a true zero.
std::int64_t CTokenBucketWrapperVTK::Get(std::int64_t (media::ITokenBucket::*getter)()) const
{
    const auto real = Real();
    return real ? (real.get()->*getter)() : 0;
}

// Reports the wrapper type only while empty; once a bucket is inserted, callers see that bucket's
// type instead.
std::int32_t CTokenBucketWrapperVTK::GetTokenBucketType()
{
    const auto real = Real();
    return real ? real->GetTokenBucketType() : std::int32_t(media::eTOKEN_BUCKET_TYPE_WRAPPER);
}

std::int32_t CTokenBucketWrapperVTK::Configure(const media::TokenBucketConfig& config, std::int32_t mode)
{
    std::int32_t result = media::eERROR_NOT_AVAILABLE;
    if (const auto real = Real()) {
        // Declared after real, so it is destroyed first: the lock is released before the
        // reference, and if that was the last one, the bucket is destroyed outside the lock.
        CHeld held(m_pLock);
        result = real->Configure(config, mode);
    } else {
        VT_LOG_ERROR << VT_WRAPPER_PREFIX("Configure") << "Missing Token Bucket, Configuration mode: " << mode;
    }
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("Configure") << "TokenPortionAllowed[" << config.TokenPortionAllowed
                 << "], MaxTokenFillRateKbps[" << config.MaxTokenFillRateKbps << "], MinDeficitMSecs["
                 << config.MinDeficitMSecs << "], MaxSurplusMSecs[" << config.MaxSurplusMSecs << "]"
                 << ", "
                 << "etErrorCode: " << result;
    return result;
}

std::int32_t CTokenBucketWrapperVTK::SetExpectedRateKbps(std::int32_t rateKbps)
{
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("SetExpectedRateKbps") << "ExpectedRateKbps(" << rateKbps << ")";
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        return real->SetExpectedRateKbps(rateKbps);
    }
    return media::eERROR_NOT_AVAILABLE;
}

// Returns the rate the real bucket settled on. Without a bucket the requested rate comes back
// unchanged, which looks the same as a rate accepted in full.
std::int32_t CTokenBucketWrapperVTK::SetStaticMaxRateKbps(std::int32_t rateKbps)
{
    std::int32_t result = rateKbps;
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        result = real->SetStaticMaxRateKbps(rateKbps);
    }
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("SetStaticMaxRateKbps") << "nNewStaticMaxRateKbps(" << rateKbps
                 << "), nModifiedStaticMaxRateKbps[" << result << "]";
    return result;
}

std::int32_t CTokenBucketWrapperVTK::SetDynamicMaxRateKbps(std::int32_t rateKbps)
{
    // A negative rate is only logged; it is still passed on to the real bucket and, without one,
    // returned as it is.
    if (rateKbps < 0) {
        VT_LOG_DEBUG << "Negative value for nNewDynamicMaxRateKbps " << rateKbps;
    }
    std::int32_t result = rateKbps;
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        result = real->SetDynamicMaxRateKbps(rateKbps);
    }
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("SetDynamicMaxRateKbps") << "nNewDynamicMaxRateKbps(" << rateKbps
                 << "), nModifiedStaticMaxRateKbps[" << result << "]";
    return result;
}

media::FrameSendTiming CTokenBucketWrapperVTK::RequestFrameShaping(std::uint32_t unFrameNumber, std::int32_t nFrameSize,
                                                                   std::uint32_t unFramesPerSecond)
{
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        return real->RequestFrameShaping(unFrameNumber, nFrameSize, unFramesPerSecond);
    }
    return media::FrameSendTiming();
}

media::PacketSendTiming CTokenBucketWrapperVTK::IsBandwidthAvailable(std::int32_t lPacketSize,
                                                                     std::uint32_t unFrameNumber)
{
    const auto real = Real();
    if (!real) {
        return media::PacketSendTiming();
    }
    media::PacketSendTiming timing;
    {
        // The inner block ends the shared lock before the long-wait check, so the log message is
        // built without holding it.
        CHeld held(m_pLock);
        timing = real->IsBandwidthAvailable(lPacketSize, unFrameNumber);
    }
    if (!timing.bOKSendNow && timing.PktWaitMS > kLongWaitMs) {
        // GetExpectedRateKbps is called on the concrete CTokenBucket, so a long wait from another
        // kind of bucket is not logged. The getters below go through real, not the wrapper, so
        // that the figures come from the bucket that gave this timing even if it has been replaced
        // since.
        if (const auto* bucket = dynamic_cast<const media::CTokenBucket*>(real.get())) {
            VT_LOG_INFO << VT_WRAPPER_PREFIX("IsBandwidthAvailable") << "Unexpectedly long (> " << kLongWaitMs
                        << ") wait-to-send time[" << timing.PktWaitMS << "], packetSendTiming: "
                        << "bOKSendNow[" << TrueFalse(timing.bOKSendNow) << "], PktWaitMS[" << timing.PktWaitMS
                        << "], WaitTimeCapMax[" << TrueFalse(timing.WaitTimeCapMax) << "], WhenToSendTS["
                        << timing.WhenToSendTS << "]"
                        << "], expectedRateKbps[" << bucket->GetExpectedRateKbps() << "], tokenDeficit["
                        << real->GetTokenDeficit() << "], tokenSurplus[" << real->GetTokenSurplus()
                        << "], tokensWanted[" << real->GetTokensWanted();
        }
    }
    return timing;
}

// The caller's last argument is ignored and the real bucket gets false. Without a bucket the full
// requested count is returned, so only the error log tells the two cases apart.
std::int32_t CTokenBucketWrapperVTK::RemoveTokens(std::int32_t lTokenBytesToRemove, std::uint32_t frameNumber, bool)
{
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        return real->RemoveTokens(lTokenBytesToRemove, frameNumber, false);
    }
    VT_LOG_ERROR << VT_WRAPPER_PREFIX("RemoveTokens") << "Missing Token Bucket";
    return lTokenBytesToRemove;
}

std::int64_t CTokenBucketWrapperVTK::GetDurationMSecs()
{
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        return real->GetDurationMSecs();
    }
    return 0;
}

std::int32_t CTokenBucketWrapperVTK::OfferTokens(std::int32_t lTokenBytesOffered, std::int64_t nDeltaTimeMSecs,
                                                 std::int64_t nNowTimestamp)
{
    if (const auto real = Real()) {
        CHeld held(m_pLock);
        return real->OfferTokens(lTokenBytesOffered, nDeltaTimeMSecs, nNowTimestamp);
    }
    // With no bucket the whole offer is returned unchanged, and nothing is kept for a bucket
    // inserted later.
    VT_LOG_ERROR << VT_WRAPPER_PREFIX("OfferTokens") << "Missing Token Bucket";
    return lTokenBytesOffered;
}

std::int64_t CTokenBucketWrapperVTK::GetAuxiliaryValue1() { return Get(&media::ITokenBucket::GetAuxiliaryValue1); }

std::int64_t CTokenBucketWrapperVTK::GetAuxiliaryValue2() { return Get(&media::ITokenBucket::GetAuxiliaryValue2); }

std::int64_t CTokenBucketWrapperVTK::GetTokenDeficit() { return Get(&media::ITokenBucket::GetTokenDeficit); }

std::int64_t CTokenBucketWrapperVTK::GetTokenSurplus() { return Get(&media::ITokenBucket::GetTokenSurplus); }

std::int64_t CTokenBucketWrapperVTK::GetTokensWanted() { return Get(&media::ITokenBucket::GetTokensWanted); }

std::int64_t CTokenBucketWrapperVTK::GetTokenBalance()
{
    const std::int64_t balance = Get(&media::ITokenBucket::GetTokenBalance);
    VT_LOG_DEBUG << VT_WRAPPER_PREFIX("GetTokenBalance") << "return nTokenBalance: " << balance;
    return balance;
}

// Replaces the bucket even when it is in use elsewhere; a null argument empties the wrapper.
// m_RealLock is a std::mutex and is held throughout, so nothing in here may call Real() or a
// method that does.
void CTokenBucketWrapperVTK::InsertTokenBucket(const std::shared_ptr<media::ITokenBucket>& bucket)
{
    std::lock_guard<std::mutex> guard(m_RealLock);
    // A count of 2 or more can come from a call still holding its copy from Real(), or from
    // inserting the bucket that is already here. Those holders carry on with the old bucket.
    if (m_pRealBucket && m_pRealBucket.use_count() >= 2) {
        VT_LOG_WARNING << VT_WRAPPER_PREFIX("InsertTokenBucket") << "use_count[" << m_pRealBucket.use_count()
                       << "] is greater than one so already accessed elsewhere, replacing existing TokenBucket";
    }
    m_pRealBucket = bucket;
}

std::shared_ptr<media::ITokenBucket> CTokenBucketWrapperVTK::ExtractTokenBucket()
{
    std::lock_guard<std::mutex> guard(m_RealLock);
    // The move leaves the member empty, so later calls take their no-bucket path; returning the
    // member without it would copy the pointer and keep the bucket in place. Calls already running
    // may still hold a reference, so the receiver is not necessarily the sole owner.
    return std::move(m_pRealBucket);
}

media::TokenBucketConfig CTokenBucketWrapperVTK::GetTokenBucketConfig()
{
    const auto real = Real();
    // dynamic_cast of a null pointer gives null, so this one test covers both a missing bucket and
    // one that is not a CTokenBucket.
    if (const auto* bucket = dynamic_cast<const media::CTokenBucket*>(real.get())) {
        return bucket->GetConfig();
    }
    VT_LOG_WARNING << VT_WRAPPER_PREFIX("GetTokenBucketConfig")
                   << "Unable to access Real Token Bucket to return TokenBucketConfig";
    // The fallback sets only the token portion, to the full share; the other fields keep their
    // defaults.
    media::TokenBucketConfig config;
    config.TokenPortionAllowed = media::TokenBucketConfig::GetTokenPortionAll();
    return config;
}

// Copies the statistics out under the shared lock, so the caller's snapshot no longer changes with
// the bucket. A missing or different kind of bucket gives default statistics without any log
// entry.
media::TokenBucketStatistics CTokenBucketWrapperVTK::GetStatisticsSnapshot()
{
    const auto real = Real();
    if (const auto* bucket = dynamic_cast<const media::CTokenBucket*>(real.get())) {
        CHeld held(m_pLock);
        return bucket->GetStatistics();
    }
    return media::TokenBucketStatistics();
}

#undef VT_WRAPPER_PREFIX

}  // namespace vantorkit
