/*
 * Meters sending with a signed balance of bits. Rates are in kbit/s, which equals bits per
 * millisecond, so a rate times elapsed milliseconds is directly a number of bits. Methods that
 * change settings, spend or add tokens first call Fill to credit the time since the last fill,
 * then work on the balance under one mutex. A request passes while the balance is zero or more and
 * may push it below; later ones are told to wait until the debt is paid. The private helpers take
 * no lock themselves, and the getters answer as of the last fill.
 */
#include "platform/pellumar/TokenBucket.h"

#include <algorithm>
#include <limits>

#include "platform/pellumar/MediaCapacityLimitMediator.h"

namespace vantorkit::media {
namespace {

// A limit of 0 or less, or the "no limit" value, does not limit.
bool Limits(std::int64_t rate) { return rate > 0 && rate < CMediaCapacityLimitMediator::kNoLimit; }

// Drops a partial byte and clamps instead of wrapping, so a huge bit count comes back as the
// largest int32.
std::int32_t ToBytes(std::int64_t bits)
{
    const std::int64_t bytes = bits / 8;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(bytes, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

const char* GetTokenBucketTypeStr(std::int32_t type)
{
    // Indexed by the type number, so the order must match etTokenBucketType.
    static const char* const kNames[] = {
        "eTOKEN_BUCKET_TYPE_UNKNOWN",   "eTOKEN_BUCKET_TYPE_NONE",      "eTOKEN_BUCKET_TYPE_BASE",
        "eTOKEN_BUCKET_TYPE_WRAPPER",   "eTOKEN_BUCKET_TYPE_VIDEO",     "eTOKEN_BUCKET_TYPE_BORROWING",
        "eTOKEN_BUCKET_TYPE_PRESENTATION_DATA", "eTOKEN_BUCKET_TYPE_RESERVED1", "eTOKEN_BUCKET_TYPE_RESERVED2",
        "eTOKEN_BUCKET_TYPE_RESERVED3"};
    return type >= 0 && type <= eTOKEN_BUCKET_TYPE_RESERVED3 ? kNames[type] : "invalid etTokenBucketType";
}

std::shared_ptr<CTokenBucket> CTokenBucket::Create(std::int32_t type) { return std::make_shared<CTokenBucket>(type); }

// Starting the fill clock at creation keeps the first Fill from crediting all the time before the
// bucket existed.
CTokenBucket::CTokenBucket(std::int32_t type) : m_nType(type), m_llLastFill(MediaClockMilliseconds()) {}

std::int64_t CTokenBucket::FillRate() const
{
    std::int64_t rate = 0;
    for (const std::int64_t limit : {std::int64_t{m_nStaticMaxRateKbps}, std::int64_t{m_nDynamicMaxRateKbps},
                                     std::int64_t{m_Config.MaxTokenFillRateKbps}}) {
        // The lowest real limit wins; rate 0 means none found yet. Static 1000, dynamic 600 and no
        // cap give 600.
        if (Limits(limit) && (rate == 0 || limit < rate)) {
            rate = limit;
        }
    }
    // The expected rate counts only when none of the three limits is set; it never lowers one of
    // them.
    if (rate == 0 && Limits(m_nExpectedRateKbps)) {
        rate = m_nExpectedRateKbps;
    }
    const std::int64_t portion = m_Config.TokenPortionAllowed;
    if (portion > 0 && portion < TokenBucketConfig::GetTokenPortionAll()) {
        // Half of 600 is 300. A rate that would round down to 0 is raised to 1, because 0 means
        // unlimited to the callers.
        rate = std::max<std::int64_t>(rate * portion / TokenBucketConfig::GetTokenPortionAll(), rate ? 1 : 0);
    }
    return rate;
}

void CTokenBucket::Fill(std::int64_t now)
{
    const std::int64_t elapsed = now - m_llLastFill;
    // Callers may read the clock before they get the lock, so another thread can already have
    // filled to a later time; such a step back adds nothing and leaves the fill time alone.
    if (elapsed <= 0) {
        return;
    }
    // Moved on even when nothing is credited, so time spent in offered mode or without a rate is
    // not paid out later in one go.
    m_llLastFill = now;
    const std::int64_t rate = FillRate();
    if (m_nMode != eTOKEN_BUCKET_MODE_TIMED || rate == 0) {
        return;
    }
    // At 1000 kbit/s and 100 ms of surplus the ceiling is 100000 bits. With the default surplus of
    // 0 the fill pays debts but saves nothing up.
    const std::int64_t ceiling = rate * std::max<std::int64_t>(m_Config.MaxSurplusMSecs, 0);
    // A balance already above the ceiling, as after a rate cut, is kept and not trimmed; it just
    // stops growing.
    if (m_llBalanceBits < ceiling) {
        m_llBalanceBits = std::min(ceiling, m_llBalanceBits + rate * elapsed);
    }
}

std::int64_t CTokenBucket::WaitFor(std::int64_t deficitBits, std::int64_t rate) const
{
    // Rounds up so that the debt is really paid when the wait ends: 8000 bits at 300 kbit/s take
    // 27 ms. The rate must not be 0, as it is the divisor.
    return std::max<std::int64_t>((deficitBits + rate - 1) / rate, 1);
}

void CTokenBucket::Admit(std::int64_t bits, std::int64_t rate)
{
    if (rate != 0) {
        m_llBalanceBits -= bits;
    }
    // A request that passes clears the size remembered by an earlier refusal.
    m_llTokensWanted = 0;
    m_Statistics.m_unBytesThrough += static_cast<std::uint32_t>(bits / 8);
}

template <class Timing>
void CTokenBucket::Refuse(Timing& timing, std::int64_t bits, std::int64_t now, std::int64_t rate)
{
    // The wait covers only the existing debt, not the refused request, since a balance of zero is
    // enough to pass. The balance must be negative here.
    std::int64_t wait = WaitFor(-m_llBalanceBits, rate);
    // After a capped wait the debt may still be open, so the flag tells the caller that the time
    // was cut to 2000 ms.
    if (wait > kMaxWaitMs) {
        wait = kMaxWaitMs;
        timing.WaitTimeCapMax = true;
    }
    m_llTokensWanted = bits / 8;
    timing.bOKSendNow = false;
    timing.PktWaitMS = wait;
    timing.WhenToSendTS = now + wait;
}

std::int32_t CTokenBucket::LimitInForce(std::int32_t given) const
{
    const std::int64_t rate = FillRate();
    return rate ? static_cast<std::int32_t>(rate) : given;
}

std::int32_t CTokenBucket::Configure(const TokenBucketConfig& config, std::int32_t mode)
{
    // Checked before anything changes, so a refused configuration leaves the old one in force.
    if (config.TokenPortionAllowed <= 0 || config.MaxTokenFillRateKbps < 0 || config.MinDeficitMSecs > 0 ||
        config.MaxSurplusMSecs < 0 || (mode != eTOKEN_BUCKET_MODE_OFFERED && mode != eTOKEN_BUCKET_MODE_TIMED)) {
        return eERROR_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    // Time up to now is credited at the old rate and mode before the new ones apply; the rate
    // setters below do the same.
    Fill(MediaClockMilliseconds());
    m_Config = config;
    m_nMode = mode;
    return eERROR_NONE;
}

std::int32_t CTokenBucket::SetExpectedRateKbps(std::int32_t rateKbps)
{
    if (rateKbps < 0) {
        return eERROR_INVALID_ARGUMENT;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(MediaClockMilliseconds());
    m_nExpectedRateKbps = rateKbps;
    return eERROR_NONE;
}

std::int32_t CTokenBucket::SetStaticMaxRateKbps(std::int32_t rateKbps)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(MediaClockMilliseconds());
    // Not range-checked: 0 or less is stored and simply does not limit, which is how a limit is
    // lifted.
    m_nStaticMaxRateKbps = rateKbps;
    return LimitInForce(rateKbps);
}

std::int32_t CTokenBucket::SetDynamicMaxRateKbps(std::int32_t rateKbps)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(MediaClockMilliseconds());
    m_nDynamicMaxRateKbps = rateKbps;
    return LimitInForce(rateKbps);
}

FrameSendTiming CTokenBucket::RequestFrameShaping(std::uint32_t, std::int32_t frameSize,
                                                  std::uint32_t framesPerSecond)
{
    const std::int64_t now = MediaClockMilliseconds();
    const std::int64_t bits = std::int64_t{std::max(frameSize, 0)} * 8;
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(now);
    ++m_Statistics.m_unFramesShaped;
    FrameSendTiming timing;
    timing.WhenToSendTS = now;
    // Rate 0 covers both offered mode and a bucket without limits; such a frame goes at once and
    // the balance stays as it is.
    const std::int64_t rate = m_nMode == eTOKEN_BUCKET_MODE_TIMED ? FillRate() : 0;
    const std::int64_t interval = framesPerSecond ? 1000 / framesPerSecond : 0;
    if (rate == 0) {
        Admit(bits, rate);
        timing.NxtFrmDelayMS = interval;
        timing.NxtFrmWhenSendTS = now + interval;
        return timing;
    }
    // The time the frame itself takes at the fill rate: 5000 bytes are 40000 bits, or 40 ms at
    // 1000 kbit/s.
    timing.FrameSndTotalMS = bits ? WaitFor(bits, rate) : 0;
    if (m_llBalanceBits >= 0) {
        Admit(bits, rate);
        // The next frame waits for the frame interval or the new debt, whichever is longer. From a
        // balance of 0, that 40 ms frame at 30 frames per second (33 ms apart) puts the next one
        // 40 ms away.
        const std::int64_t payBack = m_llBalanceBits < 0 ? WaitFor(-m_llBalanceBits, rate) : 0;
        timing.NxtFrmDelayMS = std::max(interval, payBack);
    } else {
        ++m_Statistics.m_unFramesDelayed;
        Refuse(timing, bits, now, rate);
        // The refused frame has yet to be sent, so its own sending time is added to its wait.
        timing.NxtFrmDelayMS = std::max(interval, timing.PktWaitMS + timing.FrameSndTotalMS);
    }
    timing.NxtFrmWhenSendTS = now + timing.NxtFrmDelayMS;
    return timing;
}

PacketSendTiming CTokenBucket::IsBandwidthAvailable(std::int32_t packetSize, std::uint32_t)
{
    const std::int64_t now = MediaClockMilliseconds();
    const std::int64_t bits = std::int64_t{std::max(packetSize, 0)} * 8;
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(now);
    ++m_Statistics.m_unPacketsChecked;
    PacketSendTiming timing;
    timing.WhenToSendTS = now;
    const std::int64_t rate = m_nMode == eTOKEN_BUCKET_MODE_TIMED ? FillRate() : 0;
    // The packet's size is not compared with the balance: at exactly 0 a packet of any size
    // passes, and its debt delays the next one.
    if (rate == 0 || m_llBalanceBits >= 0) {
        Admit(bits, rate);
        return timing;
    }
    ++m_Statistics.m_unPacketsDelayed;
    Refuse(timing, bits, now, rate);
    return timing;
}

std::int32_t CTokenBucket::RemoveTokens(std::int32_t bytes, std::uint32_t, bool onlyRemoveSurplus)
{
    const std::int64_t bits = std::int64_t{std::max(bytes, 0)} * 8;
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(MediaClockMilliseconds());
    std::int64_t taken = bits;
    if (onlyRemoveSurplus) {
        // Takes no more than what lies above zero, so this way never creates or deepens a debt.
        taken = std::min(bits, std::max<std::int64_t>(m_llBalanceBits, 0));
    } else if (const std::int64_t rate = FillRate()) {
        const std::int64_t floor = rate * std::min<std::int64_t>(m_Config.MinDeficitMSecs, 0);
        // The balance may sink to the configured deficit. At 100 kbit/s and -50 ms the floor is
        // -5000 bits, so a balance of 1000 yields 6000; of 1000 bytes asked, 250 are returned as
        // not removed.
        taken = std::min(bits, std::max<std::int64_t>(m_llBalanceBits - floor, 0));
    }
    m_llBalanceBits -= taken;
    m_Statistics.m_unBytesRemoved += static_cast<std::uint32_t>(taken / 8);
    m_Statistics.m_unBytesThrough += static_cast<std::uint32_t>(taken / 8);
    return ToBytes(bits - taken);
}

std::int64_t CTokenBucket::GetDurationMSecs()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const std::int64_t rate = FillRate();
    // Unlike the wait in a refusal, this is not capped at kMaxWaitMs.
    return rate != 0 && m_llBalanceBits < 0 ? WaitFor(-m_llBalanceBits, rate) : 0;
}

std::int32_t CTokenBucket::OfferTokens(std::int32_t bytes, std::int64_t, std::int64_t nowTimestamp)
{
    const std::int64_t bits = std::int64_t{std::max(bytes, 0)} * 8;
    std::lock_guard<std::mutex> guard(m_Lock);
    // Uses the caller's time, so nowTimestamp must come from the same clock as
    // MediaClockMilliseconds; the delta argument is ignored.
    Fill(nowTimestamp);
    const std::int64_t ceiling = FillRate() * std::max<std::int64_t>(m_Config.MaxSurplusMSecs, 0);
    // Room is measured from the current balance, so a debt adds to it. Without a rate the ceiling
    // is 0, and tokens are accepted only to pay a debt.
    const std::int64_t accepted = std::min(bits, std::max<std::int64_t>(ceiling - m_llBalanceBits, 0));
    m_llBalanceBits += accepted;
    // Counts everything offered, including the part handed back.
    m_Statistics.m_unBytesOffered += static_cast<std::uint32_t>(bits / 8);
    return ToBytes(bits - accepted);
}

std::int64_t CTokenBucket::GetAuxiliaryValue1()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return FillRate();
}

std::int64_t CTokenBucket::GetAuxiliaryValue2()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nExpectedRateKbps;
}

std::int64_t CTokenBucket::GetTokenDeficit()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::max<std::int64_t>(-m_llBalanceBits, 0) / 8;
}

std::int64_t CTokenBucket::GetTokenSurplus()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return std::max<std::int64_t>(m_llBalanceBits, 0) / 8;
}

std::int64_t CTokenBucket::GetTokensWanted()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_llTokensWanted;
}

std::int64_t CTokenBucket::GetTokenBalance()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // Division rounds toward zero, so a debt under 8 bits reads as 0 although requests are still
    // refused.
    return m_llBalanceBits / 8;
}

std::int32_t CTokenBucket::GetExpectedRateKbps() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_nExpectedRateKbps;
}

TokenBucketConfig CTokenBucket::GetConfig() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Config;
}

TokenBucketStatistics CTokenBucket::GetStatistics() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Statistics;
}

void CTokenBucket::Refresh()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Fill(MediaClockMilliseconds());
}

}  // namespace vantorkit::media
