// A thread of this process seen from another: whether it sleeps in the kernel,
// and the processor time it has used since the probe was taken on it.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vantorkit::test {

class CThreadProbe {
public:
    // On the thread to probe.
    static CThreadProbe OfCallingThread()
    {
        CThreadProbe probe;
        probe.m_nTid = static_cast<pid_t>(syscall(SYS_gettid));
        pthread_getcpuclockid(pthread_self(), &probe.m_Clock);
        probe.m_StartCpu = probe.Cpu();
        return probe;
    }

    // From any thread while the probed one lives.
    std::chrono::nanoseconds CpuSinceProbe() const { return Cpu() - m_StartCpu; }

    // Asleep in the kernel: the state letter of /proc/self/task/<tid>/stat is S.
    bool Sleeping() const
    {
        std::ifstream in("/proc/self/task/" + std::to_string(m_nTid) + "/stat");
        std::string line;
        std::getline(in, line);
        const auto name = line.rfind(')');
        return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'S';
    }

    // Polls, in real time, until the thread sleeps; false when it did not within the limit.
    bool WaitUntilSleeping(std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!Sleeping()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

private:
    std::chrono::nanoseconds Cpu() const
    {
        timespec now{};
        clock_gettime(m_Clock, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    pid_t m_nTid = 0;
    clockid_t m_Clock{};
    std::chrono::nanoseconds m_StartCpu{};
};

}  // namespace vantorkit::test
