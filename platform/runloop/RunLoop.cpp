#include "platform/runloop/RunLoop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/system/ExitTimeDestructor.h"

namespace platform::runloop {

namespace {
constexpr int kMaxEventsPerWait = 32;
// Rounds of sources signalled by sources of the same pass, before the rest waits for
// the next pass (a source that keeps signalling itself must not hold the loop).
constexpr int kMaxDeferredRounds = 8;
// The deadline timer's key in the epoll set: sources and descriptors have serials from 1.
constexpr std::uint32_t kDeadlineSerial = 0;
// Deadlines this close to the armed one keep it: a caller's limits for one expiry, taken
// at different times, round to whole milliseconds one apart.
constexpr std::int64_t kDeadlineSlackMs = 1;

// The run loop dispatching on this thread.
thread_local CRunLoop* t_pDispatching = nullptr;
// The thread's own run loop, once GetCurrent made it. Let go when the thread ends: threads come
// and go, and only the library's own make one.
KIT_EXIT_TIME_DESTRUCTOR_BEGIN
thread_local std::shared_ptr<CRunLoop> t_pCurrent;
KIT_EXIT_TIME_DESTRUCTOR_END

std::uint64_t MakeKey(std::uint32_t serial, int descriptor)
{
    return (static_cast<std::uint64_t>(serial) << 32) | static_cast<std::uint32_t>(descriptor);
}

std::uint32_t EpollEvents(std::uint16_t events, bool persistent)
{
    // A persistent watch without events is one-shot too: epoll reports an error or a
    // hang-up whatever was asked, and once is enough to drop it.
    std::uint32_t mask = persistent && events != 0 ? 0U : static_cast<std::uint32_t>(EPOLLONESHOT);
    if ((events & CRunLoop::eREAD) != 0) {
        mask |= EPOLLIN;
    }
    if ((events & CRunLoop::eWRITE) != 0) {
        mask |= EPOLLOUT;
    }
    return mask;
}
}  // namespace

CRunLoopSource::CRunLoopSource(Perform perform)
    : m_nEventDescriptor(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_Perform(std::move(perform))
{
}

CRunLoopSource::~CRunLoopSource()
{
    if (m_nEventDescriptor >= 0) {
        close(m_nEventDescriptor);
    }
}

void CRunLoopSource::Signal()
{
    // One eventfd write per pending signal. The run loop watches the eventfd
    // edge-triggered (every write is an edge, the count is never read) and
    // clears the flag before it performs, so a signal made after that writes
    // again and wakes it again.
    if (m_bSignalled.load(std::memory_order_acquire) || m_bSignalled.exchange(true, std::memory_order_acq_rel)) {
        return;
    }
    if (t_pDispatching != nullptr && t_pDispatching->DeferSignal(this)) {
        return;
    }
    WriteEvent();
}

void CRunLoopSource::WriteEvent()
{
    const std::uint64_t one = 1;
    while (write(m_nEventDescriptor, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
}

bool CRunLoopSource::TakeSignal()
{
    return m_bSignalled.exchange(false, std::memory_order_acq_rel);
}

void CRunLoopSource::RunPerform()
{
    if (m_Perform) {
        m_Perform();
    }
}

std::shared_ptr<CRunLoop> CRunLoop::GetCurrent()
{
    if (!t_pCurrent) {
        auto created = std::make_shared<CRunLoop>();
        if (!created->IsValid()) {
            return nullptr;
        }
        t_pCurrent = std::move(created);
    }
    return t_pCurrent;
}

bool CRunLoop::IsCurrent(const std::shared_ptr<CRunLoop>& loop)
{
    return loop && t_pCurrent == loop;
}

CRunLoop::CRunLoop() : m_nEpoll(epoll_create1(EPOLL_CLOEXEC))
{
    if (m_nEpoll < 0) {
        return;
    }
    // Without it, each wait takes its limit to the kernel itself.
    m_nDeadlineTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_nDeadlineTimer >= 0) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u64 = MakeKey(kDeadlineSerial, m_nDeadlineTimer);
        if (epoll_ctl(m_nEpoll, EPOLL_CTL_ADD, m_nDeadlineTimer, &event) != 0) {
            close(m_nDeadlineTimer);
            m_nDeadlineTimer = -1;
        }
    }
}

CRunLoop::~CRunLoop()
{
    if (m_nDeadlineTimer >= 0) {
        close(m_nDeadlineTimer);
    }
    if (m_nEpoll >= 0) {
        close(m_nEpoll);
    }
}

int CRunLoop::WaitLimit(int timeoutMs)
{
    if (timeoutMs == 0 || m_nDeadlineTimer < 0) {
        return timeoutMs;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    if (m_llDeadlineMs != 0 && nowNs >= m_llDeadlineMs * 1000000) {
        TakeDeadline();  // it has gone off, maybe unseen
    }
    if (timeoutMs < 0) {
        if (m_llDeadlineMs != 0) {
            const itimerspec never{};
            timerfd_settime(m_nDeadlineTimer, 0, &never, nullptr);
            m_llDeadlineMs = 0;
        }
        return -1;
    }
    // In whole milliseconds, never before the limit.
    const std::int64_t deadlineMs = (nowNs + 999999) / 1000000 + timeoutMs;
    if (m_llDeadlineMs == 0 || deadlineMs - m_llDeadlineMs > kDeadlineSlackMs ||
        m_llDeadlineMs - deadlineMs > kDeadlineSlackMs) {
        itimerspec at{};
        at.it_value.tv_sec = static_cast<time_t>(deadlineMs / 1000);
        at.it_value.tv_nsec = static_cast<long>(deadlineMs % 1000) * 1000000;
        if (timerfd_settime(m_nDeadlineTimer, TFD_TIMER_ABSTIME, &at, nullptr) != 0) {
            m_llDeadlineMs = 0;
            return timeoutMs;
        }
        m_llDeadlineMs = deadlineMs;
    }
    return -1;
}

void CRunLoop::TakeDeadline()
{
    std::uint64_t expirations = 0;
    while (read(m_nDeadlineTimer, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
    }
    m_llDeadlineMs = 0;
}

bool CRunLoop::Register(int descriptor, std::uint32_t events, bool add, std::uint32_t serial)
{
    epoll_event event{};
    event.events = events;
    event.data.u64 = MakeKey(serial, descriptor);
    return epoll_ctl(m_nEpoll, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, descriptor, &event) == 0;
}

bool CRunLoop::AddSource(const std::shared_ptr<CRunLoopSource>& source)
{
    if (!source || !source->IsValid()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const int descriptor = source->m_nEventDescriptor;
    if (m_Registrations.count(descriptor) != 0) {
        return m_Registrations[descriptor].source == source;
    }
    const std::uint32_t serial = m_unNextSerial++;
    if (!Register(descriptor, EPOLLIN | EPOLLET, true, serial)) {
        return false;
    }
    m_Registrations[descriptor] = Registration{serial, source, 0, false, nullptr};
    return true;
}

void CRunLoop::RemoveSource(const std::shared_ptr<CRunLoopSource>& source)
{
    if (!source) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(source->m_nEventDescriptor);
    if (found == m_Registrations.end() || found->second.source != source) {
        return;
    }
    epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, found->first, nullptr);
    m_Registrations.erase(found);
}

bool CRunLoop::ContainsSource(const std::shared_ptr<CRunLoopSource>& source) const
{
    if (!source) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(source->m_nEventDescriptor);
    return found != m_Registrations.end() && found->second.source == source;
}

bool CRunLoop::WatchDescriptor(int descriptor, std::uint16_t events, DescriptorCallback callback)
{
    return Watch(descriptor, events, std::move(callback), false);
}

bool CRunLoop::WatchDescriptorPersistently(int descriptor, std::uint16_t events, DescriptorCallback callback)
{
    return Watch(descriptor, events, std::move(callback), true);
}

bool CRunLoop::Watch(int descriptor, std::uint16_t events, DescriptorCallback callback, bool persistent)
{
    events &= eREAD | eWRITE;
    auto shared = std::make_shared<const DescriptorCallback>(std::move(callback));
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(descriptor);
    if (found != m_Registrations.end()) {
        Registration& entry = found->second;
        if (entry.source) {
            return false;
        }
        entry.callback = std::move(shared);
        if (events == 0) {
            const bool enabledLevel = entry.persistent && entry.enabled != 0;
            entry.persistent = persistent;
            // A one-shot watch keeps what it had enabled.
            if (!enabledLevel && (!persistent || entry.enabled == 0)) {
                return true;
            }
        }
        entry.enabled = events;
        entry.persistent = persistent;
        return Register(descriptor, EpollEvents(events, persistent), false, entry.serial);
    }
    const std::uint32_t serial = m_unNextSerial++;
    if (!Register(descriptor, EpollEvents(events, persistent), true, serial)) {
        return false;
    }
    m_Registrations[descriptor] = Registration{serial, nullptr, events, persistent, std::move(shared)};
    return true;
}

bool CRunLoop::SetDescriptorEvents(int descriptor, std::uint16_t events)
{
    events &= eREAD | eWRITE;
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(descriptor);
    if (found == m_Registrations.end() || found->second.source || !found->second.persistent) {
        return false;
    }
    Registration& entry = found->second;
    if (entry.enabled == events) {
        return true;
    }
    entry.enabled = events;
    return Register(descriptor, EpollEvents(events, true), false, entry.serial);
}

void CRunLoop::UnwatchDescriptor(int descriptor)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(descriptor);
    if (found == m_Registrations.end() || found->second.source) {
        return;
    }
    // The descriptor may already be closed, which took it out of the epoll set.
    epoll_ctl(m_nEpoll, EPOLL_CTL_DEL, descriptor, nullptr);
    m_Registrations.erase(found);
}

bool CRunLoop::IsWatching(int descriptor) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const auto found = m_Registrations.find(descriptor);
    return found != m_Registrations.end() && !found->second.source;
}

bool CRunLoop::SetWaiter(std::shared_ptr<IWaiter> waiter)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pWaiter || !waiter) {
        return false;
    }
    m_pWaiter = std::move(waiter);
    m_bHasWaiter.store(true, std::memory_order_release);
    return true;
}

void CRunLoop::ClearWaiter(const std::shared_ptr<IWaiter>& waiter)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_pWaiter == waiter) {
        m_pWaiter.reset();
        m_bHasWaiter.store(false, std::memory_order_release);
    }
}

int CRunLoop::RunOnce(int timeoutMs) { return RunOnce(timeoutMs, {}); }

int CRunLoop::RunOnce(int timeoutMs, const std::function<int()>& waitAgain)
{
    // Sources that this pass's callbacks (or the waiter's work) signal are performed at its end.
    CRunLoop* const outer = t_pDispatching;
    t_pDispatching = this;
    int handled = 0;
    bool look = true;
    if (timeoutMs != 0 && m_bHasWaiter.load(std::memory_order_acquire)) {
        std::shared_ptr<IWaiter> waiter;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            waiter = m_pWaiter;
        }
        while (waiter) {
            const IWaiter::eWaited waited = waiter->Wait(WaitLimit(timeoutMs));
            if (waited == IWaiter::eWaited::eLOOP_READY) {
                look = true;
                timeoutMs = 0;
                break;
            }
            if (waited == IWaiter::eWaited::eNOT_WAITED) {
                // A waiter that left after work of its own: the caller comes back, to the one
                // that waits then, if any.
                look = handled == 0;
                break;
            }
            ++handled;
            look = false;
            if (!m_Deferred.empty()) {
                handled += PerformDeferred();
            }
            if (!waitAgain) {
                break;
            }
            timeoutMs = waitAgain();
            if (timeoutMs == 0) {
                break;
            }
        }
    }
    if (look) {
        epoll_event events[kMaxEventsPerWait];
        const int ready = epoll_wait(m_nEpoll, events, kMaxEventsPerWait, WaitLimit(timeoutMs < 0 ? -1 : timeoutMs));
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == MakeKey(kDeadlineSerial, m_nDeadlineTimer)) {
                TakeDeadline();
                continue;
            }
            Dispatch(events[i].data.u64, events[i].events);
            ++handled;
        }
    }
    if (!m_Deferred.empty()) {
        handled += PerformDeferred();
    }
    t_pDispatching = outer;
    return handled;
}

std::uint64_t CRunLoop::AddStopHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const std::uint64_t id = m_ulNextStopHandler++;
    m_StopHandlers.emplace(id, std::move(handler));
    return id;
}

void CRunLoop::RemoveStopHandler(std::uint64_t handler)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_StopHandlers.erase(handler);
}

void CRunLoop::NotifyStopping()
{
    std::vector<std::function<void()>> handlers;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& entry : m_StopHandlers) {
            handlers.push_back(entry.second);
        }
    }
    // Outside the lock: a handler may remove itself.
    for (const auto& handler : handlers) {
        handler();
    }
}

bool CRunLoop::DeferSignal(CRunLoopSource* source)
{
    std::shared_ptr<CRunLoopSource> held;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Registrations.find(source->m_nEventDescriptor);
        if (found == m_Registrations.end() || found->second.source.get() != source) {
            return false;
        }
        held = found->second.source;
    }
    m_Deferred.push_back(std::move(held));
    return true;
}

int CRunLoop::PerformDeferred()
{
    int performed = 0;
    for (int round = 0; round < kMaxDeferredRounds && !m_Deferred.empty(); ++round) {
        std::vector<std::shared_ptr<CRunLoopSource>> sources;
        sources.swap(m_Deferred);
        for (const std::shared_ptr<CRunLoopSource>& source : sources) {
            if (!ContainsSource(source)) {
                // Removed meanwhile: its signal waits in its descriptor, for a run loop it joins later.
                source->WriteEvent();
            } else if (source->TakeSignal()) {
                source->RunPerform();
                ++performed;
            }
        }
        if (m_Deferred.empty()) {
            // The next pass defers into the storage this one had.
            sources.clear();
            m_Deferred.swap(sources);
        }
    }
    // What is still signalled waits for the next pass, through its descriptor.
    std::vector<std::shared_ptr<CRunLoopSource>> rest;
    if (!m_Deferred.empty()) {
        rest.swap(m_Deferred);
    }
    for (const std::shared_ptr<CRunLoopSource>& source : rest) {
        source->WriteEvent();
    }
    return performed;
}

void CRunLoop::Dispatch(std::uint64_t key, std::uint32_t events)
{
    const int descriptor = static_cast<int>(static_cast<std::uint32_t>(key));
    const auto serial = static_cast<std::uint32_t>(key >> 32);
    std::shared_ptr<CRunLoopSource> source;
    std::shared_ptr<const DescriptorCallback> callback;
    std::uint16_t types = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const auto found = m_Registrations.find(descriptor);
        // Removed, or removed and replaced, by an earlier callback of this wait.
        if (found == m_Registrations.end() || found->second.serial != serial) {
            return;
        }
        Registration& entry = found->second;
        if (entry.source) {
            source = entry.source;
        } else {
            if ((events & EPOLLIN) != 0) {
                types |= eREAD;
            }
            if ((events & EPOLLOUT) != 0) {
                types |= eWRITE;
            }
            if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
                // The owner learns of the error by reading or writing.
                types |= entry.enabled;
            }
            types &= entry.enabled;
            if (!entry.persistent || entry.enabled == 0) {
                // One-shot: epoll has disarmed the descriptor until the next enable.
                entry.enabled = 0;
            }
            if (types != 0) {
                callback = entry.callback;
            }
        }
    }
    if (source) {
        if (source->TakeSignal()) {
            source->RunPerform();
        }
    } else if (callback && *callback) {
        (*callback)(descriptor, types);
    }
}

}  // namespace platform::runloop
