#include "base/EventLoopThread.h"

#include "base/EventLoop.h"
#include "base/Log.h"

namespace vantorkit {

namespace {
constexpr char kClassName[] = "CEventLoopThread";
constexpr std::uint32_t kEndWaitMs = 2000;

const void* AsPointer(pthread_t id) { return reinterpret_cast<const void*>(id); }
}  // namespace

CEventLoopThread::CEventLoopThread() : CThread(true) {}

CEventLoopThread::~CEventLoopThread()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "~CEventLoopThread");
    CEventLoopThread::End(kEndWaitMs);
    // The owner let go on the loop thread itself (its last reference dropped there): the
    // thread cannot wait for itself; its routine holds the loop until it returns.
    LetGoOnItself();
    m_pEventLoop.reset();
}

bool CEventLoopThread::Start(const std::string& name, const std::shared_ptr<CEventLoop>& loop)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "Start");
    if (IsRunning()) {
        VT_LOG_INFO << VT_PREFIX(kClassName, "Start") << "EventLoopThread already started";
        return true;
    }
    if (!loop) {
        return false;
    }
    m_pEventLoop = loop;
    // The routine owns its own reference to the loop.
    auto* handoff = new std::shared_ptr<CEventLoop>(loop);
    const ThreadId previous = GetThreadId();
    if (!CThread::Start(name, &CEventLoopThread::ProcessingLoop, handoff)) {
        // A thread that was created took the handoff with it.
        if (pthread_equal(previous, GetThreadId())) {
            delete handoff;
        }
        return false;
    }
    return true;
}

void* CEventLoopThread::ProcessingLoop(void* argument)
{
    std::shared_ptr<CEventLoop> loop = std::move(*static_cast<std::shared_ptr<CEventLoop>*>(argument));
    delete static_cast<std::shared_ptr<CEventLoop>*>(argument);
    if (loop && !loop->IsStopped()) {
        VT_LOG_INFO << CLogPrefix{kClassName, loop.get(), "ProcessingLoop"} << "Event loop thread running";
        loop->Run();
    }
    VT_LOG_INFO << CLogPrefix{kClassName, loop.get(), "ProcessingLoop"} << "Event loop thread ended";
    loop.reset();
    return nullptr;
}

bool CEventLoopThread::Stop()
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "Stop") << "Stopping event loop thread, EventLoopThreadId["
                << AsPointer(GetThreadId()) << "]";
    if (m_pEventLoop) {
        m_pEventLoop->Stop();
    }
    End(kEndWaitMs);
    m_pEventLoop.reset();
    return true;
}

int CEventLoopThread::End(std::uint32_t waitTimeMs)
{
    VT_LOG_INFO << VT_PREFIX(kClassName, "End") << "EventLoopThreadId[" << AsPointer(GetThreadId()) << "]";
    if (pthread_equal(GetThreadId(), pthread_self())) {
        return eFAILED;
    }
    return CThread::End(waitTimeMs);
}

}  // namespace vantorkit
