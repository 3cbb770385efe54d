#include "platform/system/Threads.h"
#include "platform/system/ExitTimeDestructor.h"
#include "platform/system/ProcessEnd.h"

#include <openssl/crypto.h>

#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace platform::system {

namespace {

constexpr std::size_t kPlatformThreadNameLength = 15;
// What the process's end waits for threads still running before it gives up on them.
constexpr std::chrono::milliseconds kExitWait{2000};

thread_local std::uint64_t t_ulSerial = 0;

class CThreads {
public:
    CThreadHandle Start(const std::string& name, std::function<void()> body, eThreadRole role,
                        std::function<void()> abort)
    {
        Taken ended;
        CThreadHandle handle;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Threads that ended since the last start are joined now, outside the lock.
            ended = TakeEnded();
            const std::uint64_t serial = m_ulNext++;
            Entry& entry = m_Threads[serial];
            entry.role = role;
            entry.name = name;
            entry.abort = std::move(abort);
            try {
                entry.thread = std::thread([this, serial, name, body = std::move(body)]() mutable {
                    t_ulSerial = serial;
                    pthread_setname_np(pthread_self(), name.substr(0, kPlatformThreadNameLength).c_str());
                    body();
                    // What the body holds goes before the thread counts as ended, and so
                    // does what OpenSSL keeps for the thread (error queue, random
                    // generators): its key destructor could run after OpenSSL's own
                    // clean-up at the process's end.
                    body = nullptr;
                    OPENSSL_thread_stop();
                    Ended(serial);
                });
                handle = CThreadHandle{serial, entry.thread.native_handle()};
            } catch (const std::system_error&) {
                m_Threads.erase(serial);
            }
        }
        JoinTaken(ended);
        return handle;
    }

    // No limit: waits as long as the thread runs. True only once the thread is joined: by this
    // call, or by another that took it first.
    bool Join(const CThreadHandle& handle, std::optional<std::chrono::milliseconds> limit)
    {
        if (handle.serial == 0) {
            return true;
        }
        if (handle.serial == t_ulSerial) {
            return false;
        }
        std::thread thread;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            // Gone from the registry once joined; ended and not taken, this call joins it.
            const auto decided = [&] {
                const auto found = m_Threads.find(handle.serial);
                return found == m_Threads.end() || (found->second.ended && !found->second.taken);
            };
            if (!limit) {
                m_Changed.wait(lock, decided);
            } else if (!m_Changed.wait_for(lock, *limit, decided)) {
                return false;
            }
            const auto found = m_Threads.find(handle.serial);
            if (found == m_Threads.end()) {
                return true;
            }
            found->second.taken = true;
            thread = std::move(found->second.thread);
        }
        thread.join();
        Forget({handle.serial});
        return true;
    }

    bool JoinEnded(std::chrono::milliseconds limit, bool sessionsOnly)
    {
        Taken ended;
        bool allEnded = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            allEnded = m_Changed.wait_for(lock, limit, [&] { return RunningLocked(sessionsOnly) == 0; });
            ended = TakeEnded();
        }
        JoinTaken(ended);
        return allEnded;
    }

    std::size_t Running(bool sessionsOnly)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return RunningLocked(sessionsOnly);
    }

    void Abort()
    {
        std::vector<std::function<void()>> aborts;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const auto& [serial, entry] : m_Threads) {
                if (!entry.ended && entry.abort && entry.role == eThreadRole::eSESSION && serial != t_ulSerial) {
                    aborts.push_back(entry.abort);
                }
            }
        }
        for (const std::function<void()>& abort : aborts) {
            abort();
        }
    }

    // The names of the threads still running, comma-separated.
    std::string RunningNames()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::string names;
        for (const auto& [serial, entry] : m_Threads) {
            if (!entry.ended && serial != t_ulSerial) {
                names += (names.empty() ? "" : ", ") + entry.name;
            }
        }
        return names;
    }

private:
    struct Entry {
        std::thread thread;
        eThreadRole role = eThreadRole::eSESSION;
        bool ended = false;
        bool taken = false;  // being joined; the entry goes once that is done
        std::string name;
        std::function<void()> abort;
    };

    void Ended(std::uint64_t serial)
    {
        std::function<void()> abort;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            Entry& entry = m_Threads[serial];
            entry.ended = true;
            abort = std::move(entry.abort);
            m_Changed.notify_all();
        }
        // What the abort holds goes outside the lock.
    }

    // Under the lock. The caller's own thread is not counted.
    std::size_t RunningLocked(bool sessionsOnly) const
    {
        std::size_t running = 0;
        for (const auto& [serial, entry] : m_Threads) {
            const bool counted = !sessionsOnly || entry.role == eThreadRole::eSESSION;
            running += counted && !entry.ended && serial != t_ulSerial ? 1 : 0;
        }
        return running;
    }

    // Threads taken for joining, by serial.
    using Taken = std::vector<std::pair<std::uint64_t, std::thread>>;

    // Under the lock: the threads that have ended and no one joins yet (not the caller's own),
    // taken for joining.
    Taken TakeEnded()
    {
        Taken ended;
        for (auto& [serial, entry] : m_Threads) {
            if (entry.ended && !entry.taken && serial != t_ulSerial) {
                entry.taken = true;
                ended.emplace_back(serial, std::move(entry.thread));
            }
        }
        return ended;
    }

    // Without the lock: joins the threads taken, then forgets them.
    void JoinTaken(Taken& taken)
    {
        std::vector<std::uint64_t> serials;
        for (auto& [serial, thread] : taken) {
            thread.join();
            serials.push_back(serial);
        }
        if (!serials.empty()) {
            Forget(serials);
        }
    }

    // The threads are joined: out of the registry, and their joiners told.
    void Forget(const std::vector<std::uint64_t>& serials)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const std::uint64_t serial : serials) {
            m_Threads.erase(serial);
        }
        m_Changed.notify_all();
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::map<std::uint64_t, Entry> m_Threads;
    std::uint64_t m_ulNext = 1;
};

// The registry lives for the whole process (a thread may end during the exit handlers);
// its reaper, a static object, joins at the process's end what has ended by then.
CThreads& Shared()
{
    static CThreads* const threads = new CThreads();
    // Kept: at the process's end it joins the threads that have ended and names those still running.
    KIT_EXIT_TIME_DESTRUCTOR_BEGIN
    static const struct CReaper {
        ~CReaper()
        {
            RunProcessEndWork();
            // Session threads end by themselves once their sessions are let go; a loop
            // thread runs until its owner stops it, and one stopped may still be returning.
            threads->JoinEnded(kExitWait, false);
            if (const std::size_t running = threads->Running(false)) {
                std::fprintf(stderr, "kit: %zu thread(s) still running at the process's end: %s\n", running,
                             threads->RunningNames().c_str());
            }
        }
    } reaper;
    KIT_EXIT_TIME_DESTRUCTOR_END
    return *threads;
}

}  // namespace

CThreadHandle StartThread(const std::string& name, std::function<void()> body, eThreadRole role,
                          std::function<void()> abort)
{
    return Shared().Start(name, std::move(body), role, std::move(abort));
}

void JoinThread(const CThreadHandle& handle)
{
    Shared().Join(handle, std::nullopt);
}

bool JoinThread(const CThreadHandle& handle, std::chrono::milliseconds limit)
{
    return Shared().Join(handle, limit);
}

bool JoinSessionThreads(std::chrono::milliseconds limit)
{
    return Shared().JoinEnded(limit, true);
}

std::size_t RunningSessionThreadCount()
{
    return Shared().Running(true);
}

void AbortSessionThreads()
{
    Shared().Abort();
}

}  // namespace platform::system
