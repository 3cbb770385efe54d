// What the benchmarks that start peers and drive the core thread share: programs
// started without a shell, calls run on a hub's core thread, and the count of a run's
// echoes.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/ICoreFacilities.h"

extern char** environ;

namespace bench {

// The program started with its arguments, its output to /dev/null when quiet; 0 when it did not start.
inline pid_t SpawnProgram(const std::vector<std::string>& arguments, bool quiet)
{
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = 0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs the program quietly to its end; true when it exited with status 0.
inline bool RunProgram(const std::vector<std::string>& arguments)
{
    const pid_t pid = SpawnProgram(arguments, true);
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs the call on the hub's core thread and waits for it.
template <class Call>
void RunOnLoop(vantorkit::ICoreFacilities& hub, Call&& call)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
    hub.PostEventLoopMethod([&] {
        call();
        std::lock_guard<std::mutex> lock(mutex);
        ran = true;
        changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return ran; });
}

// A run's echoes, counted on the one thread that hears them (the count is that thread's
// during a run, set before the run's first send): only the run's last echo takes the lock,
// to wake the benchmark's thread, as a plain client's loop takes none per message.
class CEchoCount {
public:
    // The benchmark's thread, before the run's first send.
    void Arm(int count)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_nLeft.store(count, std::memory_order_relaxed);
        m_bDone = false;
    }
    // The thread that hears the echoes: true while the run has more to send.
    bool Heard()
    {
        const int left = m_nLeft.load(std::memory_order_relaxed) - 1;
        m_nLeft.store(left, std::memory_order_relaxed);
        if (left > 0) {
            return true;
        }
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bDone = true;
        m_Done.notify_all();
        return false;
    }
    // The benchmark's thread: false when the run's last echo did not come within `limit`.
    bool WaitUntilDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Done.wait_for(lock, limit, [&] { return m_bDone; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    std::atomic<int> m_nLeft{0};
    bool m_bDone = false;  // under m_Mutex
};

}  // namespace bench
