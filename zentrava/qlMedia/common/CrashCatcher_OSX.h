// CrashCatcher_OSX: lets a decoding thread survive a hardware fault (bad memory access, illegal
// instruction, arithmetic fault) raised inside a guarded call.
//
// A guard is a local object. Arm it in the function that is to regain control:
//
//   CrashCatcher_OSX guard;
//   if (sigsetjmp(guard.getJmpBuf(), 1) != 0) { /* a fault was caught */ }
//
// While any guard is alive in the process, the fault signals are handled by the guard: a fault on
// a thread with a guard jumps back to where that thread's innermost guard was armed; a fault on
// any other thread puts the previous handling back for good and meets it. Handlers run on an
// alternate signal stack, so a stack overflow is caught too. Guards nest per thread.
//
// The jump skips every frame between the arming point and the fault: the code guarded must keep
// no objects with destructors and hold no locks that others wait for.
//
// Task exception ports have no Linux counterpart; the signals alone carry the guard. In sanitizer
// builds (KIT_SANITIZED) the guard is inert: it installs nothing and sigsetjmp only returns 0.
#pragma once

#include <csetjmp>
#include <csignal>

namespace Quellin {

class CrashCatcher_OSX {
public:
    CrashCatcher_OSX();
    virtual ~CrashCatcher_OSX();
    CrashCatcher_OSX(const CrashCatcher_OSX&) = delete;
    CrashCatcher_OSX& operator=(const CrashCatcher_OSX&) = delete;

    sigjmp_buf& getJmpBuf() { return m_jmpBuf; }

    // Puts the previous handling back and never installs the guard's again in this process.
    // Async-signal-safe.
    static void Disable();
    // False in sanitizer builds, where guards install nothing.
    static bool IsAvailable();

private:
    static void catch_crash(int signal, siginfo_t* info, void* context);
    static void SetSignalHandlers();
    static void RestoreSignalHandlers();

    sigjmp_buf m_jmpBuf;
    CrashCatcher_OSX* m_pPrevious;
};

}  // namespace Quellin
