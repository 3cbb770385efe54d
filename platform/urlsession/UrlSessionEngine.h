// The worker of one URL session: a libcurl multi handle driven by one thread,
// which takes commands from other threads through a locked queue (and an
// eventfd when it sleeps), runs the transfers, follows redirections, times out idle
// transfers and those past their deadline, and calls the delegate. Internal to the URL session.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/SleepUnlessPosted.h"
#include "platform/system/Threads.h"
#include "platform/urlsession/UrlSession.h"

namespace platform::urlsession {

struct CTransfer;

class CUrlSessionEngine : public std::enable_shared_from_this<CUrlSessionEngine> {
public:
    using Clock = std::chrono::steady_clock;

    CUrlSessionEngine(const CUrlSessionConfiguration& configuration, std::shared_ptr<IUrlSessionDelegate> delegate);
    ~CUrlSessionEngine();
    CUrlSessionEngine(const CUrlSessionEngine&) = delete;
    CUrlSessionEngine& operator=(const CUrlSessionEngine&) = delete;

    bool Start();
    // Runs the command on the worker thread, in posting order; dropped once the worker has stopped.
    void Post(std::function<void()> command);
    void Invalidate();
    // Invalidates, stops the worker and joins it (on the worker itself it is joined later).
    void Shutdown();
    bool IsWorkerThread() const;

    // Worker thread.
    void StartTask(const UrlTaskPtr& task);
    void CancelTask(const UrlTaskPtr& task);

    // Worker thread, for the transfers' callbacks.
    const CUrlSessionConfiguration& Configuration() const { return m_Configuration; }
    IUrlSessionDelegate* Delegate() const { return m_pDelegate.get(); }
    void ContinueTransfer(std::uint64_t taskId);
    // The delegate takes body bytes again.
    void ContinueReceiving(std::uint64_t taskId);
    // An easy handle with default options: a reset idle one when there is one.
    CURL* AcquireHandle();
    // Detaches the handle (when attached), resets it and keeps it for the next transfer.
    void ReleaseHandle(CURL* easy, bool attached);
    // The storage of a transfer: the last one's is kept for the next, so that
    // starting a request takes no allocator lock that the thread freeing the
    // last answer may hold. Worker thread, or after the worker has ended.
    void* TakeTransferStorage(std::size_t size);
    void KeepTransferStorage(void* block, std::size_t size);
    // The handshake decision the worker waits for, which invalidation abandons. Any thread.
    void SetWaitingAnswer(std::shared_ptr<CChallengeAnswer> answer);

private:
    void Run();
    void WakeWorker();
    bool TakeCommands(std::vector<std::function<void()>>& commands);
    void DoInvalidate();
    void AbandonWaits();
    // Drives the transfers and completes those that finished.
    void Perform();
    // Sleeps until a command, socket activity or the next time-out.
    void WaitForWork();
    // Ends the transfers past their deadline or idle for their time-out.
    void CheckTimeouts();
    int PollTimeoutMs();
    void OnTransferDone(CTransfer& transfer, CURLcode result);
    // Asks the delegate about the pending redirection, or delivers the answer.
    void Advance(CTransfer& transfer);
    void StartHop(const UrlTaskPtr& task, const CUrlRequest& request, std::uint32_t hops, Clock::time_point deadline);
    // The body is open: what was kept goes to the delegate, then the transfer reads on
    // (or completes, when it had ended meanwhile), unless the delegate waits.
    void ReadOn(CTransfer& transfer);
    void Complete(CTransfer& transfer, const std::optional<CUrlError>& error);
    void CompleteTask(const UrlTaskPtr& task, const CUrlError* error);
    CTransfer* Find(std::uint64_t taskId);

    const CUrlSessionConfiguration m_Configuration;
    std::shared_ptr<IUrlSessionDelegate> m_pDelegate;  // worker thread; released at invalidation
    CURLM* m_pMulti = nullptr;
    int m_nWakeDescriptor = -1;  // eventfd: a command for a sleeping worker
    platform::system::CThreadHandle m_Thread;

    std::mutex m_Mutex;  // the command queue and the stop flag
    std::vector<std::function<void()>> m_Commands;
    bool m_bStop = false;
    bool m_bStopped = false;
    std::atomic<bool> m_bCommandsPosted{false};  // written under the mutex
    // Under the mutex: the worker sleeps, so a command must wake it. An awake
    // worker looks for commands under the mutex before it sleeps.
    bool m_bSleeping = false;
    std::shared_ptr<CChallengeAnswer> m_pWaitingAnswer;
    bool m_bAbandonWaits = false;

    bool m_bInvalidated = false;                               // worker thread
    std::map<std::uint64_t, std::unique_ptr<CTransfer>> m_Transfers;  // worker thread, by task id
    static constexpr std::size_t kIdleHandleLimit = 4;
    std::vector<CURL*> m_IdleHandles;  // worker thread: reset handles ready for reuse
    void* m_pSpareTransfer = nullptr;  // worker thread: a finished transfer's storage
    std::size_t m_nSpareTransferSize = 0;
};

}  // namespace platform::urlsession
