// Time-stamped samples in a sliding window, the measurements of the bandwidth
// code: sums of integer samples, sums of samples that weigh less with age,
// and a one-shot linear decay. Timestamps are CurrentTimeMilliseconds values.
// No locks: every owner guards its series itself.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <list>
#include <type_traits>

#include "base/CurrentTime.h"
#include "base/Log.h"

namespace vantorkit {

inline std::int64_t BandwidthNow() { return static_cast<std::int64_t>(CurrentTimeMilliseconds()); }

template <class T>
class MeasurementsOverTime {
public:
    struct Sample {
        std::int64_t m_llTimestamp;
        T m_Value;
    };

    explicit MeasurementsOverTime(std::int64_t timePeriodMilliseconds) : m_llTimePeriodMilliseconds(timePeriodMilliseconds)
    {
        if (timePeriodMilliseconds == 0) {
            VT_LOG_WARNING << "MeasurementsOverTime"
                           << "Warning: timePeriodMilliseconds of zero results in data being expired immediately";
        }
    }
    virtual ~MeasurementsOverTime() = default;
    MeasurementsOverTime(const MeasurementsOverTime&) = default;
    MeasurementsOverTime& operator=(const MeasurementsOverTime&) = default;

    void AddMeasurement(T value, std::int64_t timestamp)
    {
        ExpireMeasurements(timestamp);
        m_llNewestTimestamp = timestamp;
        m_NewestValue = value;
        if (m_Samples.empty()) {
            m_llOldestTimestamp = timestamp;
            m_OldestValue = value;
        }
        const Sample sample{timestamp, value};
        ProcessAdd(sample);
        m_Samples.push_back(sample);
    }

    // Drops the samples at or before now - window (now 0: the current time).
    void ExpireMeasurements(std::int64_t now)
    {
        if (now == 0) {
            now = BandwidthNow();
        }
        const std::int64_t threshold = now - m_llTimePeriodMilliseconds;
        while (!m_Samples.empty()) {
            const Sample& oldest = m_Samples.front();
            m_OldestValue = oldest.m_Value;
            m_llOldestTimestamp = oldest.m_llTimestamp;
            if (oldest.m_llTimestamp > threshold) {
                return;
            }
            m_llLastExpiredTimestamp = oldest.m_llTimestamp;
            ProcessRemove(oldest);
            m_Samples.pop_front();
        }
        m_llLastExpiredTimestamp = 0;
        m_llOldestTimestamp = 0;
        m_llNewestTimestamp = 0;
        m_OldestValue = T();
        m_NewestValue = T();
    }

    std::int64_t GetTimePeriodMilliseconds() const { return m_llTimePeriodMilliseconds; }
    const std::list<Sample>& GetSamples() const { return m_Samples; }
    std::int64_t GetLastExpiredTimestamp() const { return m_llLastExpiredTimestamp; }
    std::int64_t GetOldestTimestamp() const { return m_llOldestTimestamp; }
    std::int64_t GetNewestTimestamp() const { return m_llNewestTimestamp; }
    T GetOldestValue() const { return m_OldestValue; }
    T GetNewestValue() const { return m_NewestValue; }

protected:
    virtual void ProcessAdd(const Sample&) {}
    virtual void ProcessRemove(const Sample&) {}

private:
    std::int64_t m_llTimePeriodMilliseconds;
    std::list<Sample> m_Samples;
    std::int64_t m_llLastExpiredTimestamp = 0;
    std::int64_t m_llOldestTimestamp = 0;
    std::int64_t m_llNewestTimestamp = 0;
    T m_OldestValue = T();
    T m_NewestValue = T();
};

// Integer samples with their sum in the window and their sum since the owner
// last reset it. Sums wrap instead of overflowing.
template <class T>
class MeasurementsOverTimeIntegerTypes : public MeasurementsOverTime<T> {
    static_assert(std::is_integral_v<T>);
    using Base = MeasurementsOverTime<T>;

public:
    using typename Base::Sample;
    using Base::Base;

    T GetWindowedTotal() const { return m_nIntegerTotal; }
    T GetLongTermTotal() const { return m_nLongTermTotal; }
    std::uint64_t GetSampleCount() const { return m_ullSampleCount; }
    std::int64_t GetLongTermStart() const { return m_llLongTermStart; }
    // Windowed total / sample count; 0 without samples.
    T GetAverage() const { return m_ullSampleCount ? static_cast<T>(m_nIntegerTotal / static_cast<T>(m_ullSampleCount)) : T(); }
    void ResetLongTerm()
    {
        m_nLongTermTotal = T();
        m_llLongTermStart = 0;
    }

protected:
    void ProcessAdd(const Sample& sample) override
    {
        ++m_ullSampleCount;
        m_nIntegerTotal = Wrap(m_nIntegerTotal, sample.m_Value, true);
        m_nLongTermTotal = Wrap(m_nLongTermTotal, sample.m_Value, true);
    }

    void ProcessRemove(const Sample& sample) override
    {
        --m_ullSampleCount;
        m_nIntegerTotal = Wrap(m_nIntegerTotal, sample.m_Value, false);
        if (m_llLongTermStart == 0) {
            m_llLongTermStart = sample.m_llTimestamp;
        }
        if (m_ullSampleCount == 0 && m_nIntegerTotal != 0) {
            VT_LOG_ERROR << "ProcessRemove"
                         << "m_nIntegerTotal[" << m_nIntegerTotal << "] should be zero";
        }
    }

private:
    static T Wrap(T total, T value, bool add)
    {
        using U = std::make_unsigned_t<T>;
        return static_cast<T>(add ? static_cast<U>(total) + static_cast<U>(value)
                                  : static_cast<U>(total) - static_cast<U>(value));
    }

    T m_nIntegerTotal = T();
    T m_nLongTermTotal = T();
    std::uint64_t m_ullSampleCount = 0;
    std::int64_t m_llLongTermStart = 0;
};

// Samples that count value / age, the age offset by a fixed number of milliseconds.
template <class T>
class MeasurementsOverTimeHyperbolicDecay : public MeasurementsOverTime<T> {
    using Base = MeasurementsOverTime<T>;

public:
    using typename Base::Sample;

    MeasurementsOverTimeHyperbolicDecay(std::int64_t timePeriodMilliseconds, std::int64_t ageOffsetMilliseconds)
        : Base(timePeriodMilliseconds), m_llAgeOffsetMilliseconds(ageOffsetMilliseconds)
    {
    }

    // 0 (logged) for a sample that would be younger than the offset allows.
    T GetDecayedValueByAge(const Sample& sample, std::int64_t now) const
    {
        if (now == 0) {
            now = BandwidthNow();
        }
        const std::int64_t age = now - sample.m_llTimestamp + m_llAgeOffsetMilliseconds;
        if (age < 1) {
            VT_LOG_ERROR << "GetDecayedValueByAge"
                         << "age[" << age << "] of measurement can not really be negative";
            return T();
        }
        // Taken as a 32-bit count, held at its largest: a cut to 32 bits could give 0.
        const auto divisor = static_cast<std::int32_t>(std::min<std::int64_t>(age, INT32_MAX));
        return sample.m_Value / static_cast<T>(divisor);
    }

    // False, leaving the sum alone, when no sample is in the window.
    bool GetDecayedSum(T& sum)
    {
        this->ExpireMeasurements(0);
        if (this->GetSamples().empty()) {
            return false;
        }
        const std::int64_t now = BandwidthNow();
        T total = T();
        for (const Sample& sample : this->GetSamples()) {
            total += GetDecayedValueByAge(sample, now);
        }
        sum = total;
        return true;
    }

private:
    std::int64_t m_llAgeOffsetMilliseconds;
};

// A value that holds at its initial value until the decay start, falls in a
// straight line to its final value over the decay duration, and stays there.
// The owner arms it by setting the members.
template <class T>
class OneShotLinearDecay {
public:
    virtual ~OneShotLinearDecay() = default;

    T GetValue() const
    {
        if (!m_bActive) {
            return m_FinalValue;
        }
        const std::int64_t now = BandwidthNow();
        if (now < m_llDecayStart) {
            return m_InitialValue;
        }
        if (m_llDecayDuration >= 1 && now < m_llDecayStart + m_llDecayDuration) {
            return static_cast<T>(m_FinalValue +
                                  ((m_llDecayStart + m_llDecayDuration - now) *
                                   (static_cast<std::int64_t>(m_InitialValue) - m_FinalValue)) /
                                      m_llDecayDuration);
        }
        return m_FinalValue;
    }

    T m_InitialValue = T();
    T m_FinalValue = T();
    std::int64_t m_llDecayDuration = 0;
    bool m_bActive = false;
    std::int64_t m_llDecayStart = 0;
};

}  // namespace vantorkit
