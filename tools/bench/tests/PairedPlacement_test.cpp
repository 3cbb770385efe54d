/*
 * Checks the parsing of a placement list, the choice of CPUs from an allowed set, and the pinning
 * of a whole process to them. The pinning tests read the process's own affinity first, choose CPUs
 * from it, set a mask, then ask the kernel through AffinityOf what the threads really have.
 * SetProcessAffinity answers with an empty string on success and a message otherwise. The affinity
 * is state of the whole test process, so the test that narrows it sets it back before it ends.
 */
#include "PairedPlacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bench {
namespace {

using P = EPlacement;

TEST(PairedPlacement, ParsesAListInItsOrder)
{
    const struct {
        const char* value;
        std::vector<EPlacement> placements;
    } cases[] = {
        {"shared,apart,free", {P::eShared, P::eApart, P::eFree}},
        {"free", {P::eFree}},
        {"apart,shared", {P::eApart, P::eShared}},
        {"free,shared,apart", {P::eFree, P::eShared, P::eApart}},
    };
    for (const auto& c : cases) {
        // Starts non-empty so that appending shows up: "free" must give {eFree}, not {eApart,
        // eFree}.
        std::vector<EPlacement> placements{P::eApart};
        std::string error;
        EXPECT_TRUE(ParsePlacements(c.value, placements, error)) << c.value << ": " << error;
        EXPECT_EQ(placements, c.placements) << c.value;
        EXPECT_EQ(error, "") << c.value;
    }
}

// A bad list is refused as a whole, with the word at fault in the message.
TEST(PairedPlacement, RefusesABadListSayingWhy)
{
    const struct {
        const char* value;
        const char* said;
    } cases[] = {
        {"", "empty item"},
        {"shared,", "empty item"},
        {",free", "empty item"},
        {"shared,,free", "empty item"},
        {"shared,nowhere", "unknown placement \"nowhere\""},
        {"Shared", "unknown placement \"Shared\""},
        {"shared apart", "unknown placement \"shared apart\""},
        {"free,apart,free", "\"free\" given twice"},
    };
    for (const auto& c : cases) {
        // Holds a full list beforehand, as a refusal must leave it untouched, even for
        // "free,apart,free", where the fault comes only after two good words.
        std::vector<EPlacement> placements{P::eShared, P::eApart, P::eFree};
        std::string error;
        EXPECT_FALSE(ParsePlacements(c.value, placements, error)) << c.value;
        EXPECT_NE(error.find(c.said), std::string::npos) << c.value << ": " << error;
        // rfind from position 0 can match only at the start, so this tests a prefix.
        EXPECT_EQ(error.rfind("--placements: ", 0), 0u) << error;
        EXPECT_EQ(placements, (std::vector<EPlacement>{P::eShared, P::eApart, P::eFree})) << c.value;
    }
}

// The two highest allowed CPUs, whatever the order and gaps of the set; no peer CPU
// when only one is allowed.
TEST(PairedPlacement, ChoosesTheHighestAllowedCpus)
{
    // -1 stands for no CPU. For {0, 2, 5} the process gets 5 and the peer 2, the next allowed one
    // down, not 4.
    const struct {
        std::vector<int> allowed;
        int process;
        int peer;
        const char* text;
    } cases[] = {
        {{0, 1, 2, 3, 4, 5, 6, 7}, 7, 6, "0-7"},
        {{0, 1, 2, 3, 4, 5}, 5, 4, "0-5"},
        {{3}, 3, -1, "3"},
        {{0}, 0, -1, "0"},
        {{0, 2, 5}, 5, 2, "0,2,5"},
        {{1, 2, 3, 7}, 7, 3, "1-3,7"},
        {{}, -1, -1, ""},
    };
    for (const auto& c : cases) {
        const std::string text = CpuListText(c.allowed);
        SCOPED_TRACE(text);
        EXPECT_EQ(text, c.text);
        const CPlacementCpus cpus = ChoosePlacementCpus(c.allowed);
        EXPECT_EQ(cpus.process, c.process);
        EXPECT_EQ(cpus.peer, c.peer);
        // {5, 2, 0} must still give 5 and 2: the choice goes by CPU number, not by position.
        std::vector<int> reversed(c.allowed.rbegin(), c.allowed.rend());
        const CPlacementCpus fromReversed = ChoosePlacementCpus(reversed);
        EXPECT_EQ(fromReversed.process, c.process);
        EXPECT_EQ(fromReversed.peer, c.peer);
        const cpu_set_t set = SetOf(c.allowed);
        EXPECT_EQ(CpusOf(set), c.allowed);
    }
}

// A tid of 0 means the calling thread. The set is cleared first, so a failed call records a test
// failure and yields an empty list instead of indeterminate bits.
std::vector<int> AffinityOf(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(tid, sizeof(set), &set), 0) << tid;
    return CpusOf(set);
}

// Lists a process's threads from the numeric names under its /proc task directory, skipping "."
// and "..". A directory that can't be opened gives an empty list.
std::vector<pid_t> TasksOf(pid_t pid)
{
    std::vector<pid_t> tasks;
    DIR* directory = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (directory == nullptr) {
        return tasks;
    }
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            tasks.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
        }
    }
    closedir(directory);
    return tasks;
}

// A thread that waits until released.
class CWaitingThread {
public:
    // Returns only once the thread has stored its id, so Tid() can read it without the lock. The
    // kernel's id is kept because sched_getaffinity takes that, not a std::thread::id.
    CWaitingThread()
        : m_Thread([this] {
              std::unique_lock<std::mutex> lock(m_Mutex);
              m_nTid = gettid();
              m_Changed.notify_all();
              m_Changed.wait(lock, [this] { return m_bReleased; });
          })
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_nTid != 0; });
    }
    // The flag is set under the mutex, so the thread can't miss it between testing it and going to
    // sleep; without it join() would never return.
    ~CWaitingThread()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bReleased = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    pid_t Tid() const { return m_nTid; }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    pid_t m_nTid = 0;
    bool m_bReleased = false;
    // Declared last: members are built in this order, and the thread uses the others as soon as it
    // starts.
    std::thread m_Thread;
};

// Every thread of this process follows, not only the caller, and so does a thread
// started afterwards; the allowed set comes back as it was.
TEST(PairedPlacement, PinsEveryThreadOfTheProcessAndRestores)
{
    const std::vector<int> allowed = AffinityOf(0);
    const CPlacementCpus cpus = ChoosePlacementCpus(allowed);
    const cpu_set_t allowedSet = SetOf(allowed);
    {
        // Already running when the mask is set, so it follows only if its own mask is changed;
        // inheritance covers just threads created later, like the one below.
        CWaitingThread before;
        ASSERT_EQ(SetProcessAffinity(0, SetOf({cpus.process})), "");
        for (const pid_t task : TasksOf(getpid())) {
            EXPECT_EQ(AffinityOf(task), std::vector<int>{cpus.process}) << "thread " << task;
        }
        // Asked by its own id, so this check doesn't depend on the task listing.
        EXPECT_EQ(AffinityOf(before.Tid()), std::vector<int>{cpus.process});
        CWaitingThread after;
        EXPECT_EQ(AffinityOf(after.Tid()), std::vector<int>{cpus.process});

        ASSERT_EQ(SetProcessAffinity(0, allowedSet), "");
        for (const pid_t task : TasksOf(getpid())) {
            EXPECT_EQ(AffinityOf(task), allowed) << "thread " << task;
        }
    }
}

// Another process (a peer) is placed apart from this one, and leaving it no longer
// pins it; a peer that has ended, reaped or not yet, is a failure that says so.
TEST(PairedPlacement, PinsAnotherProcess)
{
    const std::vector<int> allowed = AffinityOf(0);
    const CPlacementCpus cpus = ChoosePlacementCpus(allowed);
    if (cpus.peer < 0) {
        GTEST_SKIP() << "one CPU allowed";
    }
    // The child lives until the write end closes, which lets the test decide when it ends.
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With its own copy of the write end open, the child would never see end of file and would
        // wait forever.
        close(toChild[1]);
        char byte;
        while (read(toChild[0], &byte, 1) > 0) {
        }
        // _exit skips the exit handlers and stream flushes copied from the test process.
        _exit(0);
    }
    close(toChild[0]);
    EXPECT_EQ(SetProcessAffinity(child, SetOf({cpus.peer})), "");
    EXPECT_EQ(AffinityOf(child), std::vector<int>{cpus.peer});
    // Pinning the child must not move the caller.
    EXPECT_EQ(AffinityOf(0), allowed);
    EXPECT_EQ(SetProcessAffinity(child, SetOf(allowed)), "");
    EXPECT_EQ(AffinityOf(child), allowed);
    close(toChild[1]);
    siginfo_t ended{};
    // WNOWAIT waits for the end but leaves the child unreaped, so its pid still exists for the
    // next call.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT), 0);
    const std::string zombie = SetProcessAffinity(child, SetOf(allowed));
    EXPECT_NE(zombie.find("process " + std::to_string(child) + " has ended"), std::string::npos) << zombie;
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    // Once reaped, the pid has no /proc entry, so the message names the task path instead of
    // saying the process has ended.
    const std::string reaped = SetProcessAffinity(child, SetOf(allowed));
    EXPECT_NE(reaped.find("/proc/" + std::to_string(child) + "/task"), std::string::npos) << reaped;
}

}  // namespace
}  // namespace bench
