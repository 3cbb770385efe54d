// The engine of one URL session: a libcurl multi handle driven through its socket
// and timer callbacks from one run loop at a time, which takes commands from other
// threads through a locked queue (and a run-loop source), runs the transfers, follows
// redirections, times out idle transfers and those past their deadline, and calls the
// delegate. The run loop is the owner's (the thread that owns the session) whenever
// the owner names one; the session's own worker thread carries the I/O while there
// is none and while a transfer opens a TLS connection (whose trust decision the worker
// waits for, and which the owner's thread may be the one to answer). The engine
// moves back to the owner's run loop once no transfer runs. Internal to the URL session.
#pragma once

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include "platform/runloop/RunLoop.h"
#include "platform/system/Threads.h"
#include "platform/urlsession/UrlSession.h"

namespace platform::urlsession {

struct CTransfer;
struct CDecisionSlot;

class CUrlSessionEngine : public std::enable_shared_from_this<CUrlSessionEngine> {
public:
    using Clock = std::chrono::steady_clock;

    CUrlSessionEngine(const CUrlSessionConfiguration& configuration, std::shared_ptr<IUrlSessionDelegate> delegate);
    ~CUrlSessionEngine();
    CUrlSessionEngine(const CUrlSessionEngine&) = delete;
    CUrlSessionEngine& operator=(const CUrlSessionEngine&) = delete;

    bool Start();
    // Runs the command on the engine's thread, in posting order; dropped once the engine has stopped.
    // With runNow, on the owner's thread while the engine runs there outside a pass, the
    // pass runs at once (no wake-up of the loop).
    void Post(std::function<void()> command, bool runNow = false);
    // Starts the task as a command: on the owner's thread outside a pass, at once.
    void PostStart(UrlTaskPtr task);
    void Invalidate();
    // Invalidates and stops the engine, waiting for it, and joins the worker (on the
    // engine's own thread the stop ends the current pass, and the worker is joined later).
    void Shutdown();
    bool IsWorkerThread() const;
    // True while the engine's I/O runs on the owner's run loop (the engine's thread).
    bool OnOwnerLoop() const { return m_eRunning == eDriver::eOWNER; }
    // A transfer is to open its TLS connection on the worker: the engine moves there
    // after this pass. False when there is no worker to move to.
    bool NeedWorker()
    {
        m_bNeedWorker = !m_bWorkerFailed;
        return m_bNeedWorker;
    }

    // The engine's thread.
    void StartTask(const UrlTaskPtr& task);
    void CancelTask(const UrlTaskPtr& task);

    // The engine's thread, for the transfers' callbacks.
    const CUrlSessionConfiguration& Configuration() const { return m_Configuration; }
    // The number of the call into libcurl that runs now; 0 outside one.
    std::uint64_t Drive() const { return m_ulDrive; }
    IUrlSessionDelegate* Delegate() const { return m_pDelegate.get(); }
    void ContinueTransfer(std::uint64_t taskId);
    // The delegate takes body bytes again.
    void ContinueReceiving(std::uint64_t taskId);
    struct CFreeHeaderList {
        void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    };
    using HeaderList = std::unique_ptr<curl_slist, CFreeHeaderList>;
    struct CFreeUrl {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    using UrlHandle = std::unique_ptr<CURLU, CFreeUrl>;
    // What a primed handle holds of its last request's options, so that the next request
    // sets only those that differ.
    struct CHeldOptions {
        bool known = false;  // false: nothing is known, every option is set
        const void* transfer = nullptr;  // what the callbacks' data points at
        std::string url;
        // The URL read once, which the handle points at once a request repeats the URL of
        // the one before: libcurl then no longer reads the text at every request. It goes
        // with the handle, as the header lists do.
        UrlHandle readUrl;
        bool urlRead = false;  // a reading was tried for this URL
        std::string proxy;
        long connectTimeoutMs = 0;
        // The header lists the handle points at (none: it points at none). They go with
        // the handle: freed only once it points elsewhere, is reset or is cleaned up.
        HeaderList headers;
        HeaderList proxyHeaders;
    };
    // An easy handle: an idle one when there is one. primed: it holds the session's fixed
    // options and, of its last request's, those of a plain GET (held tells which); otherwise
    // every option is at its default.
    CURL* AcquireHandle(bool& primed, CHeldOptions& held);
    // Detaches the handle (when attached) and keeps it for the next transfer: after a plain
    // GET (reusable) primed, with its header lists; otherwise reset. Its pointers to the
    // transfer are never used while it is idle: the next request sets them anew.
    void ReleaseHandle(CURL* easy, bool attached, bool reusable, CHeldOptions&& held);
    // The storage of a transfer: the last one's is kept for the next, so that
    // starting a request takes no allocator lock that the thread freeing the
    // last answer may hold. The engine's thread, or after it has stopped.
    void* TakeTransferStorage(std::size_t size);
    void KeepTransferStorage(void* block, std::size_t size);
    // A delegate decision's slot, and back when the transfer no longer needs it (kept for
    // the next one when no completion holds it any more).
    CDecisionSlot* TakeDecision(std::uint64_t taskId);
    // Ends the slot's generation and clears the pointer.
    void KeepDecision(CDecisionSlot*& slot);
    // A response to build, and back when its transfer ends (reused once nobody else holds it).
    std::shared_ptr<CHttpUrlResponse> TakeResponse();
    void KeepResponse(std::shared_ptr<CHttpUrlResponse>&& response);
    // The handshake decision the worker waits for, which invalidation abandons. Any thread.
    void SetWaitingAnswer(std::shared_ptr<CChallengeAnswer> answer);

private:
    // eCALLER: a thread that stops the engine after the owner's loop stopped running.
    enum class eDriver { eNONE, eWORKER, eOWNER, eCALLER };
    // What woke the engine's run loop.
    struct CEvent {
        curl_socket_t socket = CURL_SOCKET_TIMEOUT;  // none: the timer, or a command
        int mask = 0;
        bool timer = false;
        bool ownerStops = false;  // the owner's loop stops running: the engine goes to the worker
    };

    // A posted command: a task to start, or anything else.
    struct CCommand {
        std::function<void()> run;
        UrlTaskPtr start;
    };
    void Enqueue(CCommand&& command, bool runNow);
    void Execute(CCommand& command);
    bool StartWorker();
    // One pass on the driver's thread: commands, then libcurl, then finished transfers and
    // time-outs; at its end the engine may move to the other driver, or stop.
    void RunPass(eDriver driver, const CEvent& event);
    // Under the mutex: takes the commands and marks the pass begun; false when the
    // driver is not the active one, or the engine stopped.
    bool BeginPass(eDriver driver, std::vector<CCommand>& commands, bool& adopt);
    // The rest of a begun pass, outside the mutex.
    void RunBegunPass(eDriver driver, const CEvent& event, std::vector<CCommand>& commands, bool adopt);
    // Watches libcurl's sockets and the timer on the running driver's loop, or stops watching.
    void Adopt();
    void Unadopt();
    // What libcurl waits for on a socket (0: parked, a kept-alive connection's socket,
    // still in the loop while adopted, until libcurl asks for it again or closes it),
    // and what the loop has enabled for it (-1: not watched there).
    struct CSocketWatch {
        int what = 0;
        int inLoop = -1;
    };
    void WatchSocket(curl_socket_t socket, CSocketWatch& watch);
    void MoveTo(eDriver driver);
    void Stop();
    void DriveCurl(curl_socket_t socket, int mask);
    void ArmTimer();
    // libcurl's timer has run out.
    bool CurlDue() const;
    static int OnCurlSocket(CURL* easy, curl_socket_t socket, int what, void* engine, void* socketData);
    static int OnCurlTimer(CURLM* multi, long timeoutMs, void* engine);
    static int OnCurlCloseSocket(void* engine, curl_socket_t socket);
    std::shared_ptr<runloop::CRunLoop> OwnerLoop() const;
    // Puts the owner's source (and the stop handler) into the loop, out of the one before.
    bool JoinOwnerLoop(const std::shared_ptr<runloop::CRunLoop>& owner);
    void DoInvalidate();
    void AbandonWaits();
    // Completes the transfers libcurl finished and moves on those whose decisions came.
    void ProcessFinished();
    // Ends the transfers past their deadline or idle for their time-out.
    void CheckTimeouts();
    void OnTransferDone(CTransfer& transfer, CURLcode result);
    // Asks the delegate about the pending redirection, or delivers the answer.
    void Advance(CTransfer& transfer);
    // now: the time the hop starts at, for its idle time-out.
    void StartHop(const UrlTaskPtr& task, const CUrlRequest& request, std::uint32_t hops, Clock::time_point deadline,
                  Clock::time_point now);
    // The body is open: what was kept goes to the delegate, then the transfer reads on
    // (or completes, when it had ended meanwhile), unless the delegate waits.
    void ReadOn(CTransfer& transfer);
    void Complete(CTransfer& transfer, const std::optional<CUrlError>& error);
    void CompleteTask(const UrlTaskPtr& task, const CUrlError* error);
    // Into the process's pool of decision slots.
    static void ReturnDecision(CDecisionSlot* slot);
    CTransfer* Find(std::uint64_t taskId);
    // Where the task's transfer is, or would go.
    std::vector<std::unique_ptr<CTransfer>>::iterator TransferSlot(std::uint64_t taskId);

    const CUrlSessionConfiguration m_Configuration;
    std::shared_ptr<IUrlSessionDelegate> m_pDelegate;  // the engine's thread; released at invalidation
    CURLM* m_pMulti = nullptr;
    CURLSH* m_pShare = nullptr;  // the DNS cache; used on the engine's thread only, so unlocked
    int m_nTimer = -1;  // timerfd: libcurl's timer and the transfers' time-outs
    platform::system::CThreadHandle m_Thread;
    std::shared_ptr<runloop::CRunLoop> m_pWorkerLoop;
    std::shared_ptr<runloop::CRunLoopSource> m_pWorkerSource;
    std::shared_ptr<runloop::CRunLoopSource> m_pOwnerSource;
    std::atomic<bool> m_bWorkerExit{false};

    mutable std::mutex m_Mutex;  // the command queue, the driver and the stop flags
    std::condition_variable m_Stopped;
    std::vector<CCommand> m_Commands;
    std::vector<CCommand> m_SpareCommands;  // empty: the storage of the last pass's commands
    eDriver m_eActive = eDriver::eNONE;
    bool m_bAdopted = false;  // the active driver's loop watches the sockets and the timer
    bool m_bInPass = false;  // a pass runs (on whichever thread)
    std::shared_ptr<runloop::CRunLoop> m_pOwnerLoop;  // the loop the owner's source sits in
    std::uint64_t m_ulOwnerStopHandler = 0;         // in that loop
    bool m_bWorkerStarted = false;
    std::atomic<bool> m_bStop{false};
    bool m_bStopped = false;
    std::shared_ptr<CChallengeAnswer> m_pWaitingAnswer;
    bool m_bAbandonWaits = false;

    // The engine's thread (the active driver's), handed over under the mutex.
    eDriver m_eRunning = eDriver::eNONE;  // the driver of the current pass
    std::shared_ptr<runloop::CRunLoop> m_pLoop;  // its loop, while adopted
    bool m_bNeedWorker = false;
    bool m_bWorkerFailed = false;
    bool m_bShut = false;
    std::map<curl_socket_t, CSocketWatch> m_Sockets;
    std::uint64_t m_ulDrives = 0;
    std::uint64_t m_ulDrive = 0;
    Clock::time_point m_CurlDue = Clock::time_point::max();
    Clock::time_point m_TimerArmed = Clock::time_point::max();
    bool m_bInvalidated = false;
    std::vector<std::unique_ptr<CTransfer>> m_Transfers;  // in the order of their task ids
    std::vector<std::pair<std::uint64_t, CURLcode>> m_SpareFinished;  // the storage of the last finished ones
    static constexpr std::size_t kIdleHandleLimit = 4;
    struct CIdleHandle {
        CURL* easy = nullptr;
        bool primed = false;
        CHeldOptions held;
    };
    std::vector<CIdleHandle> m_IdleHandles;  // handles ready for reuse
    void* m_pSpareTransfer = nullptr;  // a finished transfer's storage
    CDecisionSlot* m_pSpareDecision = nullptr;
    // Responses kept for reuse: the last tasks' references to them may still be held.
    std::array<std::shared_ptr<CHttpUrlResponse>, 4> m_SpareResponses;
    std::size_t m_nSpareTransferSize = 0;
};

}  // namespace platform::urlsession
