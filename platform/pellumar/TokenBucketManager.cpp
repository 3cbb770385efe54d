/*
 * Keeps two pointers per stream type under one lock: the real bucket, which the timer refreshes,
 * and the installed one, which GetTokenBucket hands out. InstallTokenBucket points both at the
 * same object, while ReplaceTokenBucketWrapper changes only the installed one, so the timer keeps
 * filling the real bucket behind a wrapper. Calls into buckets and wrappers are made with the lock
 * released.
 */
#include "platform/pellumar/TokenBucketManager.h"

#include <vector>

namespace vantorkit::media {

TokenBucketConfig CTokenBucketManager::GetDefaultConfig(std::int32_t streamType)
{
    TokenBucketConfig config;
    // Audio may run ahead a little and owe little; video frames are bursts that
    // the bucket lets out at once and pays back over up to two seconds.
    const bool video = streamType == eBST_VIDEO_MAIN || streamType == eBST_VIDEO_PRESENTATION;
    config.MinDeficitMSecs = video ? -2000 : -500;
    config.MaxSurplusMSecs = video ? 200 : 100;
    return config;
}

void CTokenBucketManager::InstallTokenBucket(std::int32_t streamType, std::int32_t bucketType,
                                             const TokenBucketConfig& config)
{
    std::shared_ptr<CTokenBucket> real;
    // For eTOKEN_BUCKET_TYPE_NONE the pointer stays null, and storing it below clears both of the
    // stream type's pointers.
    if (bucketType != eTOKEN_BUCKET_TYPE_NONE) {
        real = CTokenBucket::Create(bucketType);
        real->Configure(config, eTOKEN_BUCKET_MODE_TIMED);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    CEntry& entry = m_Entries[BandwidthStreamIndex(streamType)];
    entry.m_pReal = real;
    entry.m_pInstalled = real;
}

void CTokenBucketManager::ReplaceTokenBucketWrapper(std::int32_t streamType,
                                                    const std::shared_ptr<ITokenBucketWrapper>& wrapper)
{
    std::shared_ptr<CTokenBucket> real;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        real = m_Entries[BandwidthStreamIndex(streamType)].m_pReal;
    }
    if (wrapper && real) {
        wrapper->InsertTokenBucket(real);
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // A null wrapper is stored as well: GetTokenBucket then returns null, while the real bucket
    // stays in place and is still refreshed.
    m_Entries[BandwidthStreamIndex(streamType)].m_pInstalled = wrapper;
}

std::shared_ptr<ITokenBucket> CTokenBucketManager::GetTokenBucket(std::int32_t streamType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Entries[BandwidthStreamIndex(streamType)].m_pInstalled;
}

std::shared_ptr<CTokenBucket> CTokenBucketManager::GetRealTokenBucket(std::int32_t streamType) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Entries[BandwidthStreamIndex(streamType)].m_pReal;
}

void CTokenBucketManager::TimerCallback()
{
    // The copied shared pointers let Refresh run without the lock and keep a bucket alive if
    // another thread replaces it meanwhile.
    std::vector<std::shared_ptr<CTokenBucket>> buckets;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        for (const CEntry& entry : m_Entries) {
            if (entry.m_pReal) {
                buckets.push_back(entry.m_pReal);
            }
        }
    }
    for (const auto& bucket : buckets) {
        bucket->Refresh();
    }
    m_unTimerCallbacks.fetch_add(1);
}

}  // namespace vantorkit::media
