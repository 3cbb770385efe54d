#include "SignalWatch.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <kalvorn/Kalvorn.h>

namespace kalvorn_cli {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM};

// Lock-free, so the handler may use them.
std::atomic<int> g_caught{0};
std::atomic<int> g_wake{-1};
// Handlers between their look at g_wake and the end of their write: the pipe is closed only
// once none is.
std::atomic<int> g_writing{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Async-signal-safe calls only.
void OnSignal(int signal)
{
    const int saved = errno;
    int none = 0;
    if (!g_caught.compare_exchange_strong(none, signal)) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else {
        ++g_writing;
        if (const int wake = g_wake.load(); wake >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake, &byte, 1);
        }
        --g_writing;
    }
    errno = saved;
}

}  // namespace

bool CSignalWatch::Start()
{
    if (::pipe2(m_Pipe, O_CLOEXEC) != 0) {
        return false;
    }
    g_wake = m_Pipe[1];
    const int readEnd = m_Pipe[0];
    // Ends when the write end closes.
    m_Thread = std::thread([readEnd] {
        char byte = 0;
        for (;;) {
            const ssize_t got = ::read(readEnd, &byte, 1);
            if (got > 0) {
                platform::dispatch::Queue::main()->async([] {});
            } else if (got == 0 || errno != EINTR) {
                return;
            }
        }
    });
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) {
            return false;
        }
    }
    return true;
}

CSignalWatch::~CSignalWatch()
{
    for (const int signal : kSignals) {
        ::signal(signal, SIG_DFL);
    }
    // A handler that counted itself in after this store sees -1; one that counted itself in
    // before it is waited for.
    g_wake = -1;
    while (g_writing.load() != 0) {
        std::this_thread::yield();
    }
    if (m_Pipe[1] >= 0) {
        ::close(m_Pipe[1]);
    }
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
    if (m_Pipe[0] >= 0) {
        ::close(m_Pipe[0]);
    }
}

int CSignalWatch::Caught() { return g_caught.load(); }

}  // namespace kalvorn_cli
