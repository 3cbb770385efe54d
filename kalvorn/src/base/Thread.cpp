#include "base/Thread.h"

#include <cstring>

#include "base/Log.h"

namespace vantorkit {

namespace {
constexpr std::uint32_t kDestructionWaitMs = 2000;
constexpr std::size_t kPlatformThreadNameLength = 15;

const void* AsPointer(pthread_t id) { return reinterpret_cast<const void*>(id); }
}  // namespace

// "CThread::Method() this[0x..] m_sName[name] m_ThreadId[0x..] : "
struct CThread::Prefix {
    const CThread* thread;
    const char* method;
    friend std::ostream& operator<<(std::ostream& os, const Prefix& p)
    {
        return os << "CThread::" << p.method << "() this[" << static_cast<const void*>(p.thread) << "] m_sName["
                  << p.thread->GetName() << "] m_ThreadId[" << AsPointer(p.thread->GetThreadId()) << "] : ";
    }
};

CThread::CThread(bool endOnDestruction) : m_bEndOnDestruction(endOnDestruction) {}

CThread::~CThread()
{
    VT_LOG_DEBUG << Prefix{this, "~CThread"};
    if (m_bEndOnDestruction) {
        // Not the virtual End: a subclass's part is already gone here.
        CThread::End(kDestructionWaitMs);
    }
}

std::string CThread::PlatformThreadName(const std::string& name)
{
    return name.substr(0, kPlatformThreadNameLength);
}

bool CThread::Start(const std::string& name, ThreadRoutine routine, void* argument)
{
    if (routine == nullptr) {
        VT_LOG_ERROR << "Attempted to create thread " << name << " without a thread routine";
        return false;
    }
    m_sName = name;
    VT_LOG_DEBUG << Prefix{this, "Start"} << "Starting thread.";
    if (m_bHasThread) {
        End(kDestructionWaitMs);
    }

    CAutoSyncLock lock(m_Lock);
    auto context = std::make_shared<Context>();
    context->routine = routine;
    context->argument = argument;
    context->name = name;

    // Kept by the kit's thread registry: the thread is joined once it has ended.
    const platform::system::CThreadHandle handle = platform::system::StartThread(
        name, [context] { EntryRoutine(context); }, platform::system::eThreadRole::eLOOP);
    if (handle.serial == 0) {
        VT_LOG_ERROR << "Error creating thread " << name;
        return false;
    }
    m_pContext = context;
    m_Handle = handle;
    m_ThreadId = handle.thread;
    m_bHasThread = true;
    context->released.Set();
    if (context->started.Wait(0) != CConditionEvent::eSIGNALLED) {
        VT_LOG_ERROR << Prefix{this, "Start"} << "wait on thread start failed";
        return false;
    }
    VT_LOG_DEBUG << Prefix{this, "Start"} << "Started";
    return true;
}

void CThread::EntryRoutine(const std::shared_ptr<Context>& context)
{
    context->started.Set();
    VT_LOG_DEBUG << "Started thread " << AsPointer(pthread_self()) << " (" << context->name << ")";
    // The routine may ask whether it runs on this thread: wait until the id is known.
    context->released.Wait(0);
    context->routine(context->argument);
    VT_LOG_DEBUG << "Ending thread " << AsPointer(pthread_self()) << " (" << context->name << ")";
    context->ended.Set();
}

bool CThread::WaitForEnd(std::chrono::milliseconds limit)
{
    platform::system::CThreadHandle handle;
    {
        CAutoSyncLock lock(m_Lock);
        if (!m_bHasThread) {
            return true;
        }
        handle = m_Handle;
    }
    // Not under the lock: the thread may end itself meanwhile (End on itself takes it).
    return platform::system::JoinThread(handle, limit);
}

int CThread::End(std::uint32_t waitTimeMs)
{
    VT_LOG_DEBUG << Prefix{this, "End"};
    CAutoSyncLock lock(m_Lock);
    if (!m_bHasThread) {
        return eENDED;
    }
    if (pthread_equal(GetThreadId(), pthread_self())) {
        VT_LOG_ERROR << Prefix{this, "End"} << "called End() on itself, ignoring.";
        return eFAILED;
    }
    VT_LOG_DEBUG << Prefix{this, "End"} << "Waiting for the thread to finish. nWaitTime[" << waitTimeMs << "] ";
    switch (m_pContext->ended.Wait(waitTimeMs)) {
    case CConditionEvent::eSIGNALLED:
        // Its routine has returned: what is left is the thread's own end.
        platform::system::JoinThread(m_Handle);
        VT_LOG_DEBUG << Prefix{this, "End"} << "Thread finished.";
        m_bHasThread = false;
        m_ThreadId = ThreadId{};
        m_Handle = {};
        m_pContext.reset();
        return eENDED;
    case CConditionEvent::eTIMEOUT:
        VT_LOG_ERROR << Prefix{this, "End"} << "Wait on thread timed out.";
        return eTIMEOUT;
    default:
        VT_LOG_ERROR << Prefix{this, "End"} << "Wait on thread failed.";
        return eFAILED;
    }
}

void CThread::LetGoOnItself()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_bHasThread || !pthread_equal(GetThreadId(), pthread_self())) {
        return;
    }
    VT_LOG_DEBUG << Prefix{this, "LetGoOnItself"} << "The thread ends on its own.";
    m_bHasThread = false;
    m_ThreadId = ThreadId{};
    m_Handle = {};
    m_pContext.reset();
}

bool CThread::IsRunning()
{
    if (m_bHasThread && pthread_equal(GetThreadId(), pthread_self())) {
        return true;
    }
    CAutoSyncLock lock(m_Lock);
    return m_bHasThread && !m_pContext->ended.IsSet();
}

CWatchDogThread::CWatchDogThread() : CThread(true) {}

CWatchDogThread::~CWatchDogThread()
{
    VT_LOG_INFO << CLogThreadId{} << "CWatchDogThread::~CWatchDogThread() ";
    CWatchDogThread::End(kDestructionWaitMs);
    m_pWatched.reset();
}

int CWatchDogThread::End(std::uint32_t waitTimeMs)
{
    VT_LOG_DEBUG << CLogThreadId{} << "CWatchDogThread::End() WatchDogThreadId[" << AsPointer(GetThreadId()) << "]";
    if (pthread_equal(GetThreadId(), pthread_self())) {
        return eFAILED;
    }
    return CThread::End(waitTimeMs);
}

}  // namespace vantorkit
