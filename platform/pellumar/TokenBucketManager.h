// The token buckets of a send manager, one per stream type. A stream type's
// bucket is a real bucket the manager made, or the wrapper put in front of it;
// the manager's tick brings every timed bucket's fill up to date. Any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pellumar/TokenBucket.h"

namespace vantorkit::media {

class CTokenBucketManager {
public:
    // The configuration a stream type's bucket starts with.
    static TokenBucketConfig GetDefaultConfig(std::int32_t streamType);

    // A timed real bucket of the bucket type for the stream type; none for
    // eTOKEN_BUCKET_TYPE_NONE. Replaces what the stream type had.
    void InstallTokenBucket(std::int32_t streamType, std::int32_t bucketType, const TokenBucketConfig& config);
    // The wrapper gets the stream type's real bucket (when there is one) and
    // answers for the stream type from now on.
    void ReplaceTokenBucketWrapper(std::int32_t streamType, const std::shared_ptr<ITokenBucketWrapper>& wrapper);
    std::shared_ptr<ITokenBucket> GetTokenBucket(std::int32_t streamType) const;
    std::shared_ptr<CTokenBucket> GetRealTokenBucket(std::int32_t streamType) const;

    // The periodic work: every real bucket filled up to now.
    void TimerCallback();
    std::uint32_t GetTimerCallbackCount() const { return m_unTimerCallbacks.load(); }

private:
    struct CEntry {
        std::shared_ptr<CTokenBucket> m_pReal;
        std::shared_ptr<ITokenBucket> m_pInstalled;
    };

    mutable std::mutex m_Lock;
    std::array<CEntry, kBandwidthStreamCount> m_Entries;
    std::atomic<std::uint32_t> m_unTimerCallbacks{0};
};

}  // namespace vantorkit::media
