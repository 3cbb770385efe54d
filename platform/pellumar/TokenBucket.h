// Token buckets meter what a send stream may send. A bucket's tokens are bits:
// in timed mode they flow in at the bucket's fill rate (the lowest of its
// static and dynamic maximum rates and its configured fill cap, or the
// expected rate when none is set); in offered mode they come only from
// OfferTokens. A sender may go while the balance is not negative and takes
// its bytes from it; below zero it waits until the fill has paid the debt.
//
// The balance is kept between the configured deficit and surplus, both given
// in milliseconds of the fill rate. Getters return bytes (the balance may be
// negative). A CTokenBucket is safe to use from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/pellumar/BandwidthTypes.h"

namespace vantorkit::media {

enum etTokenBucketType : std::int32_t {
    eTOKEN_BUCKET_TYPE_UNKNOWN = 0,
    eTOKEN_BUCKET_TYPE_NONE = 1,
    eTOKEN_BUCKET_TYPE_BASE = 2,
    eTOKEN_BUCKET_TYPE_WRAPPER = 3,
    eTOKEN_BUCKET_TYPE_VIDEO = 4,
    eTOKEN_BUCKET_TYPE_BORROWING = 5,
    eTOKEN_BUCKET_TYPE_PRESENTATION_DATA = 6,
    eTOKEN_BUCKET_TYPE_RESERVED1 = 7,
    eTOKEN_BUCKET_TYPE_RESERVED2 = 8,
    eTOKEN_BUCKET_TYPE_RESERVED3 = 9,
};
// "eTOKEN_BUCKET_TYPE_BASE" ...; "invalid etTokenBucketType" for any other value.
const char* GetTokenBucketTypeStr(std::int32_t type);

enum etTokenBucketMode : std::int32_t {
    eTOKEN_BUCKET_MODE_OFFERED = 0,
    eTOKEN_BUCKET_MODE_TIMED = 1,
};

struct TokenBucketConfig {
    // Percent of the fill rate the bucket uses; GetTokenPortionAll() is all of it.
    std::int32_t TokenPortionAllowed = GetTokenPortionAll();
    // A cap on the fill rate in kbit/s; 0 for none.
    std::int32_t MaxTokenFillRateKbps = 0;
    // How far the balance may fall below zero (0 or negative) and rise above it.
    std::int64_t MinDeficitMSecs = 0;
    std::int64_t MaxSurplusMSecs = 0;

    static constexpr std::int32_t GetTokenPortionAll() { return 100; }
    bool operator==(const TokenBucketConfig& other) const = default;
};

// A bucket's counters; they wrap at 2^32.
struct TokenBucketStatistics {
    std::uint32_t m_unFramesShaped = 0;
    std::uint32_t m_unFramesDelayed = 0;
    std::uint32_t m_unPacketsChecked = 0;
    std::uint32_t m_unPacketsDelayed = 0;
    std::uint32_t m_unBytesRemoved = 0;
    std::uint32_t m_unBytesOffered = 0;
    // Bytes of the packets, frames and removals the bucket let through.
    std::uint32_t m_unBytesThrough = 0;
};

class ITokenBucket {
public:
    virtual ~ITokenBucket() = default;

    virtual std::int32_t GetTokenBucketType() = 0;
    virtual std::int32_t Configure(const TokenBucketConfig& config, std::int32_t mode) = 0;
    virtual std::int32_t SetExpectedRateKbps(std::int32_t rateKbps) = 0;
    // Both answer the fill rate now in force, or the rate given when nothing limits the bucket.
    virtual std::int32_t SetStaticMaxRateKbps(std::int32_t rateKbps) = 0;
    virtual std::int32_t SetDynamicMaxRateKbps(std::int32_t rateKbps) = 0;
    virtual FrameSendTiming RequestFrameShaping(std::uint32_t frameNumber, std::int32_t frameSize,
                                                std::uint32_t framesPerSecond) = 0;
    virtual PacketSendTiming IsBandwidthAvailable(std::int32_t packetSize, std::uint32_t frameNumber) = 0;
    // The bytes that could not be removed.
    virtual std::int32_t RemoveTokens(std::int32_t bytes, std::uint32_t frameNumber, bool onlyRemoveSurplus) = 0;
    // How long the deficit takes to fill at the fill rate; 0 without one.
    virtual std::int64_t GetDurationMSecs() = 0;
    // The bytes the bucket had no room for.
    virtual std::int32_t OfferTokens(std::int32_t bytes, std::int64_t deltaTimeMSecs, std::int64_t nowTimestamp) = 0;
    virtual std::int64_t GetAuxiliaryValue1() = 0;  // the fill rate, kbit/s
    virtual std::int64_t GetAuxiliaryValue2() = 0;  // the expected rate, kbit/s
    virtual std::int64_t GetTokenDeficit() = 0;
    virtual std::int64_t GetTokenSurplus() = 0;
    virtual std::int64_t GetTokensWanted() = 0;  // bytes of the last request that had to wait
    virtual std::int64_t GetTokenBalance() = 0;
};

// Stands in front of a real bucket.
class ITokenBucketWrapper : public ITokenBucket {
public:
    virtual void InsertTokenBucket(const std::shared_ptr<ITokenBucket>& bucket) = 0;
    virtual std::shared_ptr<ITokenBucket> ExtractTokenBucket() = 0;
};

class CTokenBucket : public ITokenBucket {
public:
    // The longest wait a bucket answers.
    static constexpr std::int64_t kMaxWaitMs = 2000;

    static std::shared_ptr<CTokenBucket> Create(std::int32_t type);
    explicit CTokenBucket(std::int32_t type);

    std::int32_t GetTokenBucketType() override { return m_nType; }
    std::int32_t Configure(const TokenBucketConfig& config, std::int32_t mode) override;
    std::int32_t SetExpectedRateKbps(std::int32_t rateKbps) override;
    std::int32_t SetStaticMaxRateKbps(std::int32_t rateKbps) override;
    std::int32_t SetDynamicMaxRateKbps(std::int32_t rateKbps) override;
    FrameSendTiming RequestFrameShaping(std::uint32_t frameNumber, std::int32_t frameSize,
                                        std::uint32_t framesPerSecond) override;
    PacketSendTiming IsBandwidthAvailable(std::int32_t packetSize, std::uint32_t frameNumber) override;
    std::int32_t RemoveTokens(std::int32_t bytes, std::uint32_t frameNumber, bool onlyRemoveSurplus) override;
    std::int64_t GetDurationMSecs() override;
    std::int32_t OfferTokens(std::int32_t bytes, std::int64_t deltaTimeMSecs, std::int64_t nowTimestamp) override;
    std::int64_t GetAuxiliaryValue1() override;
    std::int64_t GetAuxiliaryValue2() override;
    std::int64_t GetTokenDeficit() override;
    std::int64_t GetTokenSurplus() override;
    std::int64_t GetTokensWanted() override;
    std::int64_t GetTokenBalance() override;

    std::int32_t GetExpectedRateKbps() const;
    TokenBucketConfig GetConfig() const;
    TokenBucketStatistics GetStatistics() const;
    // Brings a timed bucket's fill up to now; the token bucket manager's tick.
    void Refresh();

private:
    // kbit/s, 0 when nothing limits the bucket. Under the lock.
    std::int64_t FillRate() const;
    void Fill(std::int64_t now);
    // Milliseconds until a deficit of the given bits is paid; at least 1.
    std::int64_t WaitFor(std::int64_t deficitBits, std::int64_t rate) const;
    std::int32_t LimitInForce(std::int32_t given) const;
    // Lets a request of the given bits go; a bucket without a rate keeps no balance.
    void Admit(std::int64_t bits, std::int64_t rate);
    // Answers "wait until the debt is paid" for a request of the given bits.
    template <class Timing>
    void Refuse(Timing& timing, std::int64_t bits, std::int64_t now, std::int64_t rate);

    const std::int32_t m_nType;
    mutable std::mutex m_Lock;
    TokenBucketConfig m_Config;
    std::int32_t m_nMode = eTOKEN_BUCKET_MODE_TIMED;
    std::int32_t m_nExpectedRateKbps = 0;
    std::int32_t m_nStaticMaxRateKbps = 0;
    std::int32_t m_nDynamicMaxRateKbps = 0;
    std::int64_t m_llBalanceBits = 0;
    std::int64_t m_llLastFill = 0;
    std::int64_t m_llTokensWanted = 0;
    TokenBucketStatistics m_Statistics;
};

}  // namespace vantorkit::media
