#include "platform/system/Threads.h"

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
    CThreadHandle Start(const std::string& name, std::function<void()> body, eThreadRole role)
    {
        std::vector<std::thread> ended;
        CThreadHandle handle;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Threads that ended since the last start are joined now, outside the lock.
            ended = TakeEnded();
            const std::uint64_t serial = m_ulNext++;
            Entry& entry = m_Threads[serial];
            entry.role = role;
            entry.name = name;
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
        for (std::thread& thread : ended) {
            thread.join();
        }
        return handle;
    }

    // No limit: waits as long as the thread runs.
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
            const auto ended = [&] {
                const auto found = m_Threads.find(handle.serial);
                return found == m_Threads.end() || found->second.ended;
            };
            if (!limit) {
                m_Changed.wait(lock, ended);
            } else if (!m_Changed.wait_for(lock, *limit, ended)) {
                return false;
            }
            const auto found = m_Threads.find(handle.serial);
            if (found == m_Threads.end()) {
                return true;  // joined by JoinEnded meanwhile
            }
            thread = std::move(found->second.thread);
            m_Threads.erase(found);
        }
        thread.join();
        return true;
    }

    bool JoinEnded(std::chrono::milliseconds limit, bool sessionsOnly)
    {
        std::vector<std::thread> ended;
        bool allEnded = false;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            allEnded = m_Changed.wait_for(lock, limit, [&] { return RunningLocked(sessionsOnly) == 0; });
            ended = TakeEnded();
        }
        for (std::thread& thread : ended) {
            thread.join();
        }
        return allEnded;
    }

    std::size_t Running(bool sessionsOnly)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return RunningLocked(sessionsOnly);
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
        std::string name;
    };

    void Ended(std::uint64_t serial)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Threads[serial].ended = true;
        m_Changed.notify_all();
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

    // Under the lock: the threads that have ended (not the caller's own), out of the registry.
    std::vector<std::thread> TakeEnded()
    {
        std::vector<std::thread> ended;
        for (auto entry = m_Threads.begin(); entry != m_Threads.end();) {
            if (entry->second.ended && entry->first != t_ulSerial) {
                ended.push_back(std::move(entry->second.thread));
                entry = m_Threads.erase(entry);
            } else {
                ++entry;
            }
        }
        return ended;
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
    static const struct CReaper {
        ~CReaper()
        {
            // Session threads end by themselves once their sessions are let go; a loop
            // thread runs until its owner stops it, and one stopped may still be returning.
            threads->JoinEnded(kExitWait, false);
            if (const std::size_t running = threads->Running(false)) {
                std::fprintf(stderr, "kit: %zu thread(s) still running at the process's end: %s\n", running,
                             threads->RunningNames().c_str());
            }
        }
    } reaper;
    return *threads;
}

}  // namespace

CThreadHandle StartThread(const std::string& name, std::function<void()> body, eThreadRole role)
{
    return Shared().Start(name, std::move(body), role);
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

}  // namespace platform::system
