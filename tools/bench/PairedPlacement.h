// Where a paired benchmark's process and its peer run (PairedRounds.h). "shared": the
// process (every thread of it) and the peer on one CPU; "apart": the process on one CPU
// and the peer on another; "free": both left to the scheduler. A wake-up that crosses
// CPUs costs a single-threaded client far more than its own work on a small message, so
// unpinned figures follow where the scheduler happens to put the two; pinned ones do not.
// The CPUs are taken from the set the process was allowed when it started, so that
// taskset around the benchmark still confines everything.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

enum class EPlacement { eShared, eApart, eFree };

inline const char* PlacementName(EPlacement placement)
{
    switch (placement) {
    case EPlacement::eShared:
        return "shared";
    case EPlacement::eApart:
        return "apart";
    case EPlacement::eFree:
        break;
    }
    return "free";
}

// A comma-separated list of placements, each named at most once, in the order given.
// False, with `error` saying why, for an empty list, an empty item, an unknown name or
// a repeated one; `placements` is then left as it was.
inline bool ParsePlacements(const std::string& value, std::vector<EPlacement>& placements, std::string& error)
{
    std::vector<EPlacement> parsed;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = value.find(',', start);
        const std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        EPlacement placement = EPlacement::eFree;
        if (name == "shared") {
            placement = EPlacement::eShared;
        } else if (name == "apart") {
            placement = EPlacement::eApart;
        } else if (name != "free") {
            error = name.empty() ? "--placements: an empty item in \"" + value + "\""
                                 : "--placements: unknown placement \"" + name + "\" (shared, apart, free)";
            return false;
        }
        for (const EPlacement seen : parsed) {
            if (seen == placement) {
                error = "--placements: \"" + name + "\" given twice";
                return false;
            }
        }
        parsed.push_back(placement);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    placements = parsed;
    return true;
}

// The CPUs of the pinned placements: the process's, and the peer's when apart (-1 when
// fewer than two CPUs are allowed). The highest allowed CPUs are taken, as the lowest
// take most of the machine's interrupts and housekeeping.
struct CPlacementCpus {
    int process = -1;
    int peer = -1;
};

inline CPlacementCpus ChoosePlacementCpus(const std::vector<int>& allowed)
{
    CPlacementCpus cpus;
    for (const int cpu : allowed) {
        if (cpu > cpus.process) {
            cpus.peer = cpus.process;
            cpus.process = cpu;
        } else if (cpu != cpus.process && cpu > cpus.peer) {
            cpus.peer = cpu;
        }
    }
    return cpus;
}

inline std::vector<int> CpusOf(const cpu_set_t& set)
{
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            cpus.push_back(cpu);
        }
    }
    return cpus;
}

inline cpu_set_t SetOf(const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus) {
        if (cpu >= 0 && cpu < CPU_SETSIZE) {
            CPU_SET(cpu, &set);
        }
    }
    return set;
}

// "0-5,7" for CPUs 0 to 5 and 7.
inline std::string CpuListText(const std::vector<int>& cpus)
{
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        std::size_t end = i;
        while (end + 1 < cpus.size() && cpus[end + 1] == cpus[end] + 1) {
            ++end;
        }
        text += (text.empty() ? "" : ",") + std::to_string(cpus[i]);
        if (end > i) {
            text += "-" + std::to_string(cpus[end]);
        }
        i = end + 1;
    }
    return text;
}

// Sets the affinity of every thread of the process (0: this one, or a child of it). A
// thread takes its affinity from the thread that starts it, so threads started
// afterwards follow. Empty on success, else what failed; a thread that ended meanwhile
// is no failure, a child that ended (a zombie takes any affinity) is.
inline std::string SetProcessAffinity(pid_t pid, const cpu_set_t& set)
{
    siginfo_t ended{};
    if (pid != 0 && waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        ended.si_pid == pid) {
        return "process " + std::to_string(pid) + " has ended";
    }
    const std::string tasks = pid == 0 ? "/proc/self/task" : "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) {
        return tasks + ": " + std::strerror(errno);
    }
    std::string error;
    while (const dirent* entry = readdir(directory)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (tid <= 0 || *end != '\0') {
            continue;
        }
        if (sched_setaffinity(static_cast<pid_t>(tid), sizeof(set), &set) != 0 && errno != ESRCH && error.empty()) {
            error = "sched_setaffinity(" + std::to_string(tid) + "): " + std::strerror(errno);
        }
    }
    closedir(directory);
    return error;
}

}  // namespace bench
