#include "base/Timer.h"

#include "base/EventLoop.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"

namespace vantorkit {

std::atomic<std::uint32_t> CTimer::s_unNextId{1};

CTimer::CTimer(const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::string& name)
    : m_pCoreFacilities(coreFacilities),
      m_unId(s_unNextId.fetch_add(1, std::memory_order_relaxed)),
      m_sName(name)
{
}

CTimer::~CTimer()
{
    if (m_bRunning) {
        VT_LOG_ERROR << "~CTimer" << "[" << m_sName << "] " << "Timer still running in destructor";
        Stop();
    }
}

void CTimer::Configure(Callback callback, std::uint64_t timeoutMs, bool repeating)
{
    m_Callback = std::move(callback);
    m_ullTimeoutMs = timeoutMs;
    m_bRepeating = repeating;
}

void CTimer::Start(const std::string& name)
{
    if (m_bRunning) {
        return;
    }
    if (!name.empty()) {
        m_sName = name;
    }
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->AddUpdateTimer(this);
        m_bRunning = true;
    } else {
        VT_LOG_ERROR << "Start" << "Unable to access EventLoop to call AddUpdateTimer() to start timer " << m_sName;
    }
}

void CTimer::Restart()
{
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->AddUpdateTimer(this);
        m_bRunning = true;
    } else {
        VT_LOG_ERROR << "Restart" << "Unable to access EventLoop to call AddUpdateTimer() to restart timer "
                     << m_sName;
    }
}

void CTimer::Stop()
{
    if (const std::shared_ptr<CEventLoop> loop = GetEventLoop()) {
        loop->RemoveTimer(this);
        m_bRunning = false;
    } else {
        VT_LOG_ERROR << "Stop" << "Unable to access EventLoop to call RemoveTimer(" << m_sName << ")";
    }
}

void CTimer::Expire()
{
    if (!m_bRepeating) {
        m_bRunning = false;
    }
    if (m_Callback) {
        // A copy: the callback may reconfigure or destroy this timer.
        const Callback callback = m_Callback;
        callback();
    }
}

std::shared_ptr<CEventLoop> CTimer::GetEventLoop()
{
    if (const std::shared_ptr<ICoreFacilities> coreFacilities = m_pCoreFacilities.lock()) {
        return coreFacilities->GetEventLoop();
    }
    VT_LOG_ERROR << "GetEventLoop" << "Unable to access CoreFacilities to call GetEventLoop() for timer " << m_sName;
    return nullptr;
}

namespace {

// Holds a timer until it can be let go: on the core thread it is stopped and
// deleted; elsewhere only once the loop has stopped (a posted call that the loop
// drops goes where it was posted), when nothing can fire it any more.
struct CTimerRelease {
    std::shared_ptr<CTimer> timer;
    std::shared_ptr<ICoreFacilities> core;

    ~CTimerRelease()
    {
        if (core->IsEventLoopThread()) {
            timer->Stop();
            return;
        }
        timer->SetCallback(nullptr);
        if (timer->IsRunning()) {
            // Marks it stopped without the loop; a repeating one first becomes a one-shot.
            timer->Configure(nullptr, timer->GetTimeout(), false);
            timer->Expire();
        }
    }
};

}  // namespace

void ReleaseTimerOnCoreThread(const std::shared_ptr<ICoreFacilities>& core, std::shared_ptr<CTimer> timer)
{
    if (core->IsEventLoopThread()) {
        timer->Stop();
        return;
    }
    auto release = std::make_shared<CTimerRelease>(CTimerRelease{std::move(timer), core});
    // The posted call holds the only reference, so the timer goes on the core thread.
    core->PostEventLoopMethod([release = std::move(release)] {});
}

}  // namespace vantorkit
