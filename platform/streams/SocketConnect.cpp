/*
 * Connects a TCP socket with libcurl, directly or through a SOCKS5 proxy, and hands a duplicate of
 * the connected descriptor to the completion. Start queues the work on the network thread, where
 * BeginOnLoop sets up a multi and an easy handle. From then on libcurl asks for descriptor events
 * and timeouts through OnSocket and OnTimer, and their callbacks feed Act, which drives the
 * transfer and looks for its result. Finish reports the result after End has freed the libcurl
 * state. That state is touched only on the network thread; other threads just set the cancelled
 * flag and queue work.
 */
#include "platform/streams/SocketConnect.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>

#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/StreamError.h"

namespace platform::streams {

namespace {

using platform::runloop::CRunLoop;

// The error of a connection that libcurl ended with result.
ErrorRef ConnectError(CURL* easy, CURLcode result, bool viaProxy, const char* detail)
{
    // The buffer holds libcurl's specific message, or nothing if it wrote none; then the general
    // text for the code serves.
    const std::string text = detail[0] != '\0' ? detail : curl_easy_strerror(result);
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    // Results with a clear meaning are mapped first. The system error decides only for the rest,
    // and without one the fallback depends on whether a proxy was used.
    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return MakeCFNetworkStreamError(kCFHostErrorUnknown, kCFStreamErrorDomainNetDB, text);
    case CURLE_OPERATION_TIMEDOUT:
        return MakePOSIXStreamError(ETIMEDOUT, text);
    case CURLE_PROXY: {
        long proxyError = CURLPX_OK;
        curl_easy_getinfo(easy, CURLINFO_PROXY_ERROR, &proxyError);
        // Failures the proxy reports about the target become the errno a direct connection would
        // give, so a refusal is ECONNREFUSED either way. Trouble with the proxy itself stays in
        // the SOCKS domain.
        switch (proxyError) {
        case CURLPX_USER_REJECTED:
        case CURLPX_LONG_USER:
        case CURLPX_LONG_PASSWD:
            return MakeCFNetworkStreamError(kCFSOCKS5ErrorBadCredentials, kCFStreamErrorDomainSOCKS, text);
        case CURLPX_NO_AUTH:
            return MakeCFNetworkStreamError(kCFSOCKS5ErrorNoAcceptableMethod, kCFStreamErrorDomainSOCKS, text);
        case CURLPX_BAD_VERSION:
            return MakeCFNetworkStreamError(kCFSOCKSErrorUnsupportedServerVersion, kCFStreamErrorDomainSOCKS, text);
        case CURLPX_REPLY_CONNECTION_REFUSED:
            return MakePOSIXStreamError(ECONNREFUSED, text);
        case CURLPX_REPLY_HOST_UNREACHABLE:
            return MakePOSIXStreamError(EHOSTUNREACH, text);
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
            return MakePOSIXStreamError(ENETUNREACH, text);
        case CURLPX_REPLY_TTL_EXPIRED:
            return MakePOSIXStreamError(ETIMEDOUT, text);
        case CURLPX_BAD_ADDRESS_TYPE:
        case CURLPX_RECV_ADDRESS:
            return MakeCFNetworkStreamError(kCFSOCKS5ErrorBadResponseAddr, kCFStreamErrorDomainSOCKS, text);
        default:
            return MakeCFNetworkStreamError(kCFSOCKS5ErrorBadState, kCFStreamErrorDomainSOCKS, text);
        }
    }
    default:
        break;
    }
    if (osError != 0) {
        return MakePOSIXStreamError(static_cast<int>(osError), text);
    }
    // The proxy (or the server) went away in the middle.
    return viaProxy ? MakeCFNetworkStreamError(kCFSOCKS5ErrorBadState, kCFStreamErrorDomainSOCKS, text)
                    : MakePOSIXStreamError(ECONNABORTED, text);
}

// One connection attempt: a libcurl multi handle of its own, driven by the network
// run loop's descriptors and timers. It keeps itself until it has ended.
class CCurlConnect : public CSocketConnect, public std::enable_shared_from_this<CCurlConnect> {
public:
    CCurlConnect(CConnectRequest request, Completion completion)
        : m_Request(std::move(request)), m_Completion(std::move(completion))
    {
        // ConnectError tests the first character even when libcurl has written nothing.
        m_szError[0] = '\0';
    }

    ~CCurlConnect() override
    {
        if (m_Request.socks && m_Request.socks->password) {
            OPENSSL_cleanse(m_Request.socks->password->data(), m_Request.socks->password->size());
        }
    }

    // Kept apart from the constructor because shared_from_this needs an existing shared owner.
    void Begin()
    {
        CNetworkRunLoop::Shared().Async([self = shared_from_this()] { self->BeginOnLoop(); });
    }

    void Cancel() override
    {
        // Set at once, so that a Finish which has not yet checked the flag stays silent; a
        // completion already past that check on the network thread can still run. The queued End
        // then frees the handles, and does nothing harmful if the attempt is already over.
        m_bCancelled = true;
        CNetworkRunLoop::Shared().Async([self = shared_from_this()] { self->End(); });
    }

private:
    static int OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*)
    {
        auto* self = static_cast<CCurlConnect*>(user);
        if (what == CURL_POLL_REMOVE) {
            // libcurl is done with this descriptor. The watch must go now, since the number can be
            // reused once the socket is closed.
            self->m_Wanted.erase(socket);
            CNetworkRunLoop::Shared().RunLoop().UnwatchDescriptor(socket);
            return 0;
        }
        std::uint16_t events = 0;
        if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
            events |= CRunLoop::eREAD;
        }
        if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
            events |= CRunLoop::eWRITE;
        }
        self->m_Wanted[socket] = events;
        self->Arm(socket);
        return 0;
    }

    // libcurl keeps one timeout per multi handle, so each call replaces the timer before it, and a
    // negative value only removes it. The timer holds a weak reference and does not prolong the
    // attempt.
    static int OnTimer(CURLM*, long timeoutMs, void* user)
    {
        auto* self = static_cast<CCurlConnect*>(user);
        if (self->m_pTimer) {
            self->m_pTimer->cancel();
            self->m_pTimer.reset();
        }
        if (timeoutMs >= 0) {
            // Never from inside libcurl's own call.
            self->m_pTimer = CNetworkRunLoop::Shared().AsyncAfter(
                std::chrono::milliseconds(timeoutMs),
                [weak = self->weak_from_this()] {
                    if (const auto connect = weak.lock()) {
                        connect->Act(CURL_SOCKET_TIMEOUT, 0);
                    }
                });
        }
        return 0;
    }

    void Arm(curl_socket_t socket)
    {
        const auto wanted = m_Wanted.find(socket);
        // Act may have ended the attempt or dropped this socket just before; then there is nothing
        // left to watch.
        if (wanted == m_Wanted.end()) {
            return;
        }
        CNetworkRunLoop::Shared().RunLoop().WatchDescriptor(
            socket, wanted->second, [weak = weak_from_this()](int descriptor, std::uint16_t events) {
                // The locked reference keeps the object alive through both calls, as Act may
                // release m_pSelf. Arm comes second to use the events libcurl wants after acting.
                if (const auto connect = weak.lock()) {
                    int action = 0;
                    action |= (events & CRunLoop::eREAD) != 0 ? CURL_CSELECT_IN : 0;
                    action |= (events & CRunLoop::eWRITE) != 0 ? CURL_CSELECT_OUT : 0;
                    connect->Act(descriptor, action);
                    connect->Arm(descriptor);
                }
            });
    }

    void BeginOnLoop()
    {
        // Cancelled while still queued: nothing was created, and the End queued by Cancel clears
        // the completion.
        if (m_bCancelled) {
            return;
        }
        // The caller may drop its pointer while the connection is under way; End breaks this
        // cycle.
        m_pSelf = shared_from_this();
        m_pMulti = curl_multi_init();
        m_pEasy = curl_easy_init();
        if (m_pMulti == nullptr || m_pEasy == nullptr) {
            Finish(-1, MakePOSIXStreamError(ENOMEM, ""));
            return;
        }
        // An IPv6 literal needs brackets to keep its colons apart from the port: a::b becomes
        // [a::b], while a host already bracketed is left alone. An empty host has no colon, so
        // front() is not reached.
        const bool bracket = m_Request.host.find(':') != std::string::npos && m_Request.host.front() != '[';
        const std::string host = bracket ? "[" + m_Request.host + "]" : m_Request.host;
        // An http URL and connect-only: libcurl connects (and speaks SOCKS) and sends nothing.
        const std::string url = "http://" + host + ":" + std::to_string(m_Request.port) + "/";
        curl_easy_setopt(m_pEasy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_pEasy, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(m_pEasy, CURLOPT_NOSIGNAL, 1L);
        // Running out of this time ends in CURLE_OPERATION_TIMEDOUT, which is reported as
        // ETIMEDOUT.
        curl_easy_setopt(m_pEasy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_Request.timeout.count()));
        // libcurl copies the string options but keeps this pointer, so the buffer is a member that
        // outlives the easy handle.
        curl_easy_setopt(m_pEasy, CURLOPT_ERRORBUFFER, m_szError);
        // The environment's proxies are not ours to use: only the one asked for.
        std::string proxy;
        if (m_Request.socks) {
            const auto& socks = *m_Request.socks;
            const bool bracketProxy = socks.host.find(':') != std::string::npos && socks.host.front() != '[';
            proxy = "socks5h://" + (bracketProxy ? "[" + socks.host + "]" : socks.host) + ":" +
                    std::to_string(socks.port);
            if (socks.user) {
                // Passed as options and not inside the proxy URL, so characters such as @ or :
                // need no escaping.
                curl_easy_setopt(m_pEasy, CURLOPT_PROXYUSERNAME, socks.user->c_str());
                curl_easy_setopt(m_pEasy, CURLOPT_PROXYPASSWORD, socks.password ? socks.password->c_str() : "");
            }
        }
        // Set even without a proxy: left unset, libcurl would consult the proxy environment
        // variables.
        curl_easy_setopt(m_pEasy, CURLOPT_PROXY, proxy.c_str());
        // The callbacks must be in place before the handle is added, because adding it already
        // requests the first timeout, and that timeout starts the connection. The raw this stays
        // valid since End frees the multi handle while the object lives.
        curl_multi_setopt(m_pMulti, CURLMOPT_SOCKETFUNCTION, &CCurlConnect::OnSocket);
        curl_multi_setopt(m_pMulti, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_pMulti, CURLMOPT_TIMERFUNCTION, &CCurlConnect::OnTimer);
        curl_multi_setopt(m_pMulti, CURLMOPT_TIMERDATA, this);
        if (curl_multi_add_handle(m_pMulti, m_pEasy) != CURLM_OK) {
            Finish(-1, MakePOSIXStreamError(ENOMEM, ""));
        }
    }

    void Act(curl_socket_t socket, int action)
    {
        // A timer or descriptor callback that arrives after End finds no handle.
        if (m_pMulti == nullptr) {
            return;
        }
        int running = 0;
        curl_multi_socket_action(m_pMulti, socket, action, &running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(m_pMulti, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            // Copied out because the message belongs to the multi handle. For the same reason each
            // path below returns after Finish, which frees that handle.
            const CURLcode result = message->data.result;
            if (result != CURLE_OK) {
                Finish(-1, ConnectError(m_pEasy, result, m_Request.socks.has_value(), m_szError));
                return;
            }
            curl_socket_t connected = CURL_SOCKET_BAD;
            curl_easy_getinfo(m_pEasy, CURLINFO_ACTIVESOCKET, &connected);
            // A copy of our own: libcurl closes its socket when the handle goes.
            const int own = connected == CURL_SOCKET_BAD ? -1 : fcntl(connected, F_DUPFD_CLOEXEC, 0);
            if (own < 0) {
                Finish(-1, MakePOSIXStreamError(errno != 0 ? errno : EBADF, ""));
                return;
            }
            // Adds the flag to those already set.
            fcntl(own, F_SETFL, fcntl(own, F_GETFL) | O_NONBLOCK);
            Finish(own, nullptr);
            return;
        }
    }

    void Finish(int socket, const ErrorRef& error)
    {
        // End drops m_pSelf, which may be the last other reference.
        const auto keep = shared_from_this();
        // Taken out before End clears it. End runs first so that libcurl's state is gone by the
        // time the completion runs, and a second Finish would find no completion to call.
        Completion completion = std::move(m_Completion);
        End();
        if (completion && !m_bCancelled) {
            completion(socket, error);
        } else if (socket >= 0) {
            // Nobody will receive the socket, so it is closed here and does not leak.
            close(socket);
        }
    }

    // Lets go of libcurl and of the descriptors it watched.
    void End()
    {
        if (m_pTimer) {
            m_pTimer->cancel();
            m_pTimer.reset();
        }
        for (const auto& [socket, events] : m_Wanted) {
            // Done before the cleanup below closes the sockets, and with the map emptied first,
            // since libcurl may call OnSocket again while the handles go.
            CNetworkRunLoop::Shared().RunLoop().UnwatchDescriptor(socket);
        }
        m_Wanted.clear();
        if (m_pMulti != nullptr && m_pEasy != nullptr) {
            // The easy handle leaves the multi handle before either is freed. The pointers are
            // nulled so that a repeated End skips this.
            curl_multi_remove_handle(m_pMulti, m_pEasy);
        }
        if (m_pEasy != nullptr) {
            curl_easy_cleanup(m_pEasy);
            m_pEasy = nullptr;
        }
        if (m_pMulti != nullptr) {
            curl_multi_cleanup(m_pMulti);
            m_pMulti = nullptr;
        }
        // Frees what the completion captured now, even if the caller keeps the connect object for
        // longer.
        m_Completion = nullptr;
        // Last: this may be the last reference.
        auto self = std::move(m_pSelf);
    }

    CConnectRequest m_Request;
    Completion m_Completion;
    // Written by the cancelling thread and read on the network thread.
    std::atomic<bool> m_bCancelled{false};
    // The network thread's.
    std::shared_ptr<CCurlConnect> m_pSelf;
    CURLM* m_pMulti = nullptr;
    CURL* m_pEasy = nullptr;
    // The events libcurl currently wants for each socket; Arm reads them at every new watch.
    std::map<curl_socket_t, std::uint16_t> m_Wanted;
    std::shared_ptr<platform::dispatch::CancelToken> m_pTimer;
    char m_szError[CURL_ERROR_SIZE];
};

}  // namespace

// The request is copied, so the caller's may go at once. As the work is queued even when called on
// the network thread, a caller there gets its pointer before the completion can run.
std::shared_ptr<CSocketConnect> CSocketConnect::Start(const CConnectRequest& request, Completion completion)
{
    auto connect = std::make_shared<CCurlConnect>(request, std::move(completion));
    connect->Begin();
    return connect;
}

}  // namespace platform::streams
