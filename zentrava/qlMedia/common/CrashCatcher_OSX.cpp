#include "qlMedia/common/CrashCatcher_OSX.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace Quellin {

namespace {

#ifdef KIT_SANITIZED
// The sanitizers report faults through handlers of their own.
constexpr bool kAvailable = false;
#else
constexpr bool kAvailable = true;
#endif

// The fault signals; Linux has no SIGEMT.
constexpr int kSignals[] = {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS};
constexpr std::size_t kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

pthread_key_t CreateKey()
{
    pthread_key_t key{};
    pthread_key_create(&key, nullptr);
    return key;
}

// Each thread's current guard.
const pthread_key_t s_key = CreateKey();

pthread_mutex_t s_mutex = PTHREAD_MUTEX_INITIALIZER;
int s_refcount = 0;  // live guards; under s_mutex
// Set once by Disable; read by the signal handler, so atomic rather than under s_mutex.
std::atomic<bool> s_disabled{false};
struct sigaction s_sigactions[kSignalCount];
std::atomic<bool> s_installed[kSignalCount];

// The thread's alternate signal stack, made by its first guard when the thread has none, and
// taken down when the thread ends.
class AlternateStack {
public:
    AlternateStack() = default;
    AlternateStack(const AlternateStack&) = delete;
    AlternateStack& operator=(const AlternateStack&) = delete;

    ~AlternateStack()
    {
        if (m_pMemory != nullptr) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            sigaltstack(&off, nullptr);
            std::free(m_pMemory);
        }
    }

    void Ensure()
    {
        if (m_pMemory != nullptr) {
            return;
        }
        stack_t current{};
        if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
            return;  // the thread has a stack of its own
        }
        std::size_t size = 64 * 1024;
#ifdef _SC_SIGSTKSZ
        size = std::max<std::size_t>(size, static_cast<std::size_t>(std::max(0L, sysconf(_SC_SIGSTKSZ))));
#endif
        m_pMemory = std::malloc(size);
        if (m_pMemory == nullptr) {
            return;
        }
        stack_t stack{};
        stack.ss_sp = m_pMemory;
        stack.ss_size = size;
        if (sigaltstack(&stack, nullptr) != 0) {
            std::free(m_pMemory);
            m_pMemory = nullptr;
        }
    }

private:
    void* m_pMemory = nullptr;
};

thread_local AlternateStack t_alternateStack;

}  // namespace

bool CrashCatcher_OSX::IsAvailable()
{
    return kAvailable;
}

CrashCatcher_OSX::CrashCatcher_OSX() : m_jmpBuf{}, m_pPrevious(nullptr)
{
    if (!kAvailable) {
        return;
    }
    t_alternateStack.Ensure();
    m_pPrevious = static_cast<CrashCatcher_OSX*>(pthread_getspecific(s_key));
    pthread_setspecific(s_key, this);
    pthread_mutex_lock(&s_mutex);
    if (++s_refcount == 1 && !s_disabled.load()) {
        SetSignalHandlers();
    }
    pthread_mutex_unlock(&s_mutex);
}

CrashCatcher_OSX::~CrashCatcher_OSX()
{
    if (!kAvailable) {
        return;
    }
    pthread_setspecific(s_key, m_pPrevious);
    pthread_mutex_lock(&s_mutex);
    if (--s_refcount == 0) {
        RestoreSignalHandlers();
    }
    pthread_mutex_unlock(&s_mutex);
}

void CrashCatcher_OSX::catch_crash(int signal, siginfo_t*, void*)
{
    auto* guard = static_cast<CrashCatcher_OSX*>(pthread_getspecific(s_key));
    if (guard != nullptr) {
        siglongjmp(guard->m_jmpBuf, 1);
    }
    // Not ours: the signal stays blocked until this handler returns, and then meets the
    // handling that was in force before.
    Disable();
    raise(signal);
}

void CrashCatcher_OSX::Disable()
{
    // No lock here: this runs inside the signal handler, possibly on a thread that holds s_mutex.
    s_disabled.store(true);
    RestoreSignalHandlers();
}

void CrashCatcher_OSX::SetSignalHandlers()
{
    struct sigaction action {};
    action.sa_sigaction = &CrashCatcher_OSX::catch_crash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (sigaction(kSignals[i], &action, &s_sigactions[i]) == 0) {
            s_installed[i].store(true);
        }
    }
    // A Disable that ran while the handlers went in must not be undone.
    if (s_disabled.load()) {
        RestoreSignalHandlers();
    }
}

void CrashCatcher_OSX::RestoreSignalHandlers()
{
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (s_installed[i].exchange(false)) {
            sigaction(kSignals[i], &s_sigactions[i], nullptr);
        }
    }
}

}  // namespace Quellin
