// An event loop whose clocks the test moves. Waiting does not sleep: it moves
// the loop clock on by the wait limit (or by what the wait hook answers), so a
// loop run on the test thread goes through simulated time. A wait without
// limit and without a wake-up calls the idle hook, which by default stops the
// loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/CoreFacilities.h"
#include "base/EventLoop.h"

namespace vantorkit::test {

class CManualEventLoop : public CEventLoop {
public:
    explicit CManualEventLoop(const std::weak_ptr<IEventLoopListener>& listener = {}) : CEventLoop(listener) {}

    void WakeUp() override { m_bWoken = true; }
    void AddFileDescriptor(std::int32_t, FileDescriptorCallback, std::uint16_t) override {}
    void RemoveFileDescriptor(std::int32_t) override {}
    bool AddRunLoopSource(const RunLoopSourcePtr&) override { return false; }
    bool RemoveRunLoopSource(const RunLoopSourcePtr&) override { return false; }
    bool TriggerRunLoop(const RunLoopSourcePtr&) override { return false; }
    void AddSocket(CSocket*) override {}
    void UpdateSocket(CSocket*) override {}
    void RemoveSocket(CSocket*) override {}
    std::uint64_t GetCurrentTimeMs() override { return m_ullNowMs; }
    void RunOnce(std::uint64_t waitLimitMs) override;

    void AdvanceMs(std::uint64_t ms) { m_ullNowMs += ms; }
    void AdvanceNs(std::uint64_t ns) { m_ullNowNs += ns; }
    std::uint64_t NowNs() const { return m_ullNowNs; }

    // Answers how far a wait of the given limit moves the clock.
    std::function<std::uint64_t(std::uint64_t waitLimitMs)> waitHook;
    std::function<void()> idleHook;
    // The limits of the waits so far.
    std::vector<std::uint64_t> waits;

protected:
    std::uint64_t GetMeasurementTimeNs() override { return m_ullNowNs; }

private:
    std::atomic<std::uint64_t> m_ullNowMs{1000};
    std::atomic<std::uint64_t> m_ullNowNs{1000000000};
    std::atomic<bool> m_bWoken{false};
};

// Runs the loop on the calling thread and, each time it has nothing left to do
// (no call posted, no timer set), the next step; after the last step it stops.
// Timers fire in loop time, which moves on only while timers wait. A loop runs once.
inline void RunSteps(CManualEventLoop& loop, const std::vector<std::function<void()>>& steps)
{
    std::size_t next = 0;
    loop.idleHook = [&] {
        if (next < steps.size()) {
            steps[next++]();
        } else {
            loop.Stop();
        }
    };
    loop.Run();
    loop.idleHook = nullptr;
}

// Core facilities on a loop the test gives (and may replace), instead of the
// platform loop; nothing else differs.
class CLoopFacilities : public CCoreFacilities {
public:
    explicit CLoopFacilities(std::shared_ptr<CEventLoop> loop)
        : CCoreFacilities(false, 0, nullptr), m_pLoop(std::move(loop))
    {
    }
    std::shared_ptr<CEventLoop> GetEventLoop() override { return m_pLoop; }
    void SetEventLoop(std::shared_ptr<CEventLoop> loop) { m_pLoop = std::move(loop); }
    bool Initialize() override { return m_pLoop != nullptr; }

private:
    std::shared_ptr<CEventLoop> m_pLoop;
};

}  // namespace vantorkit::test
