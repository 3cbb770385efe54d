// A clock the test moves, answering for CurrentTimeMilliseconds and for the
// media framework's bucket clock while it lives.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/CurrentTime.h"
#include "platform/pellumar/BandwidthTypes.h"

namespace vantorkit::test {

class CFakeBandwidthClock {
public:
    explicit CFakeBandwidthClock(std::int64_t startMs = 100000)
    {
        s_NowMs.store(startMs);
        SetCurrentTimeSource([]() -> std::uint64_t { return static_cast<std::uint64_t>(s_NowMs.load()); });
        media::SetMediaClockSource([]() -> std::int64_t { return s_NowMs.load(); });
    }
    ~CFakeBandwidthClock()
    {
        SetCurrentTimeSource(nullptr);
        media::SetMediaClockSource(nullptr);
    }
    CFakeBandwidthClock(const CFakeBandwidthClock&) = delete;
    CFakeBandwidthClock& operator=(const CFakeBandwidthClock&) = delete;

    std::int64_t Now() const { return s_NowMs.load(); }
    void Advance(std::int64_t ms) { s_NowMs.fetch_add(ms); }

private:
    static inline std::atomic<std::int64_t> s_NowMs{0};
};

}  // namespace vantorkit::test
