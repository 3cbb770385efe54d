// Named one-shot or repeating timer whose callback runs on the event-loop
// thread. Start, Restart, Stop and destroying a running timer belong on the
// loop thread once the loop runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vantorkit {

class CEventLoop;
class ICoreFacilities;

class CTimer {
public:
    using Callback = std::function<void()>;

    CTimer(const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& name);
    virtual ~CTimer();
    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    void Configure(Callback callback, std::uint64_t timeoutMs, bool repeating);
    void SetCallback(Callback callback) { m_Callback = std::move(callback); }
    // Takes effect the next time the timer is armed.
    void SetTimeout(std::uint64_t timeoutMs) { m_ullTimeoutMs = timeoutMs; }
    void SetRepeating(bool repeating) { m_bRepeating = repeating; }
    std::uint64_t GetTimeout() const { return m_ullTimeoutMs; }
    bool IsRepeating() const { return m_bRepeating; }
    virtual bool IsRunning() const { return m_bRunning; }

    std::uint32_t GetId() const { return m_unId; }
    const std::string& GetName() const { return m_sName; }

    // Ignored while running; a non-empty name renames the timer.
    virtual void Start(const std::string& name = std::string());
    virtual void Stop();
    // Re-arms one time-out from now, running or not.
    virtual void Restart();

    // Called by the loop when the timer is due.
    void Expire();

    // Loop clock time (ms) at which the timer is due; written only by the loop.
    std::uint64_t GetExpiry() const { return m_ullExpiryMs; }
    void SetExpiry(std::uint64_t expiryMs) { m_ullExpiryMs = expiryMs; }

private:
    std::shared_ptr<CEventLoop> GetEventLoop();

    static std::atomic<std::uint32_t> s_unNextId;

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    std::uint32_t m_unId;
    std::string m_sName;
    std::uint64_t m_ullTimeoutMs = 0;
    bool m_bRepeating = false;
    bool m_bRunning = false;
    Callback m_Callback;
    std::uint64_t m_ullExpiryMs = 0;
};

// Stops and lets go of the timer on the core thread: at once when called there,
// otherwise once a posted call runs (or, when the loop has stopped, where the
// dropped call goes, after the timer lost its callback).
void ReleaseTimerOnCoreThread(const std::shared_ptr<ICoreFacilities>& core, std::shared_ptr<CTimer> timer);

}  // namespace vantorkit
