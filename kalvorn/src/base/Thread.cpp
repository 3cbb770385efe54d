#include "base/Thread.h"

#include <openssl/crypto.h>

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

    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) {
        VT_LOG_ERROR << "Error creating attributes for thread " << name << ": " << std::strerror(error);
        return false;
    }
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (error != 0) {
        pthread_attr_destroy(&attributes);
        VT_LOG_ERROR << "Error setting detach state for thread " << name << ": " << std::strerror(error);
        return false;
    }
    // The new thread owns this copy of the context reference.
    auto* handoff = new std::shared_ptr<Context>(context);
    pthread_t thread{};
    error = pthread_create(&thread, &attributes, &CThread::EntryRoutine, handoff);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        delete handoff;
        VT_LOG_ERROR << "Error creating thread " << name << ": " << std::strerror(error);
        return false;
    }
    m_pContext = context;
    m_ThreadId = thread;
    m_bHasThread = true;
    context->released.Set();
    if (context->started.Wait(0) != CConditionEvent::eSIGNALLED) {
        VT_LOG_ERROR << Prefix{this, "Start"} << "wait on thread start failed";
        return false;
    }
    VT_LOG_DEBUG << Prefix{this, "Start"} << "Started";
    return true;
}

void* CThread::EntryRoutine(void* handoff)
{
    std::shared_ptr<Context> context = std::move(*static_cast<std::shared_ptr<Context>*>(handoff));
    delete static_cast<std::shared_ptr<Context>*>(handoff);

    context->started.Set();
    pthread_setname_np(pthread_self(), PlatformThreadName(context->name).c_str());
    VT_LOG_DEBUG << "Started thread " << AsPointer(pthread_self()) << " (" << context->name << ")";
    // The routine may ask whether it runs on this thread: wait until the id is known.
    context->released.Wait(0);
    context->routine(context->argument);
    VT_LOG_DEBUG << "Ending thread " << AsPointer(pthread_self()) << " (" << context->name << ")";
    // The thread is detached: what OpenSSL keeps for it (random generators) goes now,
    // not in a key destructor that may run after End has returned and the process left.
    OPENSSL_thread_stop();
    context->ended.Set();
    return nullptr;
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
        VT_LOG_DEBUG << Prefix{this, "End"} << "Thread finished.";
        m_bHasThread = false;
        m_ThreadId = ThreadId{};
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
