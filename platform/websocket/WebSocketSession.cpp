#include "platform/websocket/WebSocketSession.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
// After the context: the reactor that drives it.
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/scheduler.hpp>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system/TestHook.h"
#include "platform/system/Threads.h"

namespace platform::websocket {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using net::ip::tcp;
using platform::urlsession::CProtectionSpace;
using platform::urlsession::eAuthenticationMethod;
using platform::urlsession::MakeUrlError;

namespace {

std::atomic<std::size_t> g_nLiveSessions{0};

platform::system::CTestHook<CWebSocketSession::eTimerEnd>& g_TimerEndHook =
    *new platform::system::CTestHook<CWebSocketSession::eTimerEnd>();

struct CUrlParts {
    bool secure = false;
    std::string host;
    std::uint16_t port = 0;
    std::string target;
};

std::string UrlPart(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
        return {};
    }
    std::string value(text);
    curl_free(text);
    return value;
}

// ws, wss (and their http and https spellings) with a host.
bool ParseWebSocketUrl(const std::string& text, CUrlParts& parts)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return false;
    }
    const std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    if (scheme == "wss" || scheme == "https") {
        parts.secure = true;
    } else if (scheme != "ws" && scheme != "http") {
        return false;
    }
    parts.host = UrlPart(url.get(), CURLUPART_HOST);
    if (parts.host.size() > 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    const std::string port = UrlPart(url.get(), CURLUPART_PORT);
    parts.port = port.empty() ? (parts.secure ? 443 : 80) : static_cast<std::uint16_t>(std::stoul(port));
    parts.target = UrlPart(url.get(), CURLUPART_PATH);
    const std::string query = UrlPart(url.get(), CURLUPART_QUERY);
    if (parts.target.empty()) {
        parts.target = "/";
    }
    if (!query.empty()) {
        parts.target += "?" + query;
    }
    return !parts.host.empty();
}

// A redirection's location resolved against the URL that answered, kept on the
// WebSocket schemes.
std::string ResolveLocation(const std::string& base, const std::string& location)
{
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return {};
    }
    std::string scheme = UrlPart(url.get(), CURLUPART_SCHEME);
    if (scheme == "http" || scheme == "https") {
        curl_url_set(url.get(), CURLUPART_SCHEME, scheme == "http" ? "ws" : "wss", CURLU_NON_SUPPORT_SCHEME);
    }
    return UrlPart(url.get(), CURLUPART_URL);
}

eAuthenticationMethod MethodOfDemand(const std::string& demand)
{
    const std::string scheme = demand.substr(0, demand.find(' '));
    if (beast::iequals(scheme, "Basic")) {
        return eAuthenticationMethod::eHTTP_BASIC;
    }
    if (beast::iequals(scheme, "Digest")) {
        return eAuthenticationMethod::eHTTP_DIGEST;
    }
    if (beast::iequals(scheme, "Negotiate")) {
        return eAuthenticationMethod::eNEGOTIATE;
    }
    if (beast::iequals(scheme, "NTLM")) {
        return eAuthenticationMethod::eNTLM;
    }
    return eAuthenticationMethod::eDEFAULT;
}

// RFC 6455's codes for a close frame: those it defines for sending, those registered
// since, and the ranges of libraries and applications.
bool IsSendableCloseCode(std::uint16_t code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

int SslExDataIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Asio keeps its reactor's state to itself; an explicit instantiation may name a private
// member.
static_assert(std::is_same_v<net::detail::reactor, net::detail::epoll_reactor>, "Asio runs on epoll here");
int ReactorDescriptorOf(const net::detail::epoll_reactor& reactor);
template <int net::detail::epoll_reactor::*Member>
struct CReactorDescriptor {
    friend int ReactorDescriptorOf(const net::detail::epoll_reactor& reactor) { return reactor.*Member; }
};
template struct CReactorDescriptor<&net::detail::epoll_reactor::epoll_fd_>;
// Asio tries a read on the socket before it waits for it, unless a read has emptied the
// socket since the reactor last heard of it. The descriptor's state keeps which, the reads
// that wait, the events the descriptor is watched for and those the reactor last reported.
using TcpSocketImpl =
    net::detail::io_object_impl<net::detail::reactive_socket_service<tcp>, net::io_context::executor_type>;
using TcpSocketBase = net::basic_socket<tcp, net::io_context::executor_type>;
using DescriptorState = net::detail::epoll_reactor::descriptor_state;
using ReactorOps = net::detail::op_queue<net::detail::reactor_op>[net::detail::epoll_reactor::max_ops];
using ReactorTries = bool[net::detail::epoll_reactor::max_ops];
TcpSocketImpl& ImplOf(TcpSocketBase& socket);
ReactorOps& OpsOf(DescriptorState& state);
ReactorTries& TriesOf(DescriptorState& state);
std::uint32_t& WatchedOf(DescriptorState& state);
net::detail::epoll_reactor& ReactorOf(DescriptorState& state);
unsigned int ReportedOf(DescriptorState& state);
template <TcpSocketImpl TcpSocketBase::*Impl, ReactorOps DescriptorState::*Ops, ReactorTries DescriptorState::*Tries,
          std::uint32_t DescriptorState::*Watched, net::detail::epoll_reactor* DescriptorState::*Reactor,
          unsigned int net::detail::scheduler_operation::*Reported>
struct CSocketReadState {
    friend TcpSocketImpl& ImplOf(TcpSocketBase& socket) { return socket.*Impl; }
    friend ReactorOps& OpsOf(DescriptorState& state) { return state.*Ops; }
    friend ReactorTries& TriesOf(DescriptorState& state) { return state.*Tries; }
    friend std::uint32_t& WatchedOf(DescriptorState& state) { return state.*Watched; }
    friend net::detail::epoll_reactor& ReactorOf(DescriptorState& state) { return *(state.*Reactor); }
    // The state is an operation of the scheduler's, a base it keeps private.
    friend unsigned int ReportedOf(DescriptorState& state)
    {
        return ((net::detail::scheduler_operation*)&state)->*Reported;  // NOLINT: a private base
    }
};
template struct CSocketReadState<&TcpSocketBase::impl_, &DescriptorState::op_queue_,
                                 &DescriptorState::try_speculative_, &DescriptorState::registered_events_,
                                 &DescriptorState::reactor_, &net::detail::scheduler_operation::task_result_>;

}  // namespace

class CWebSocketConnection;
class CTransport;

// A completion handler of one of the transport's own operations: the transport hears of the
// end before the stream above does. The operation keeps the memory of the handler it wraps.
// It names no executor, so the reactor calls it straight away: every operation of the stream
// runs on the transport's context, which the stream keeps working while they run.
template <class Handler>
class CTransportCompletion {
public:
    using Ended = void (CTransport::*)(const beast::error_code&, std::size_t);
    CTransportCompletion(Handler handler, CTransport* transport, Ended ended)
        : m_Handler(std::move(handler)), m_pTransport(transport), m_Ended(ended)
    {
    }

    using allocator_type = net::associated_allocator_t<Handler>;
    allocator_type get_allocator() const noexcept { return net::get_associated_allocator(m_Handler); }

    void operator()(beast::error_code ec, std::size_t transferred)
    {
        (m_pTransport->*m_Ended)(ec, transferred);
        m_Handler(ec, transferred);
    }

    // The hooks of the Asio in use still decide memory, invocation and continuation.
    friend net::asio_handler_allocate_is_deprecated asio_handler_allocate(std::size_t size,
                                                                          CTransportCompletion* completion)
    {
        using net::asio_handler_allocate;
        return asio_handler_allocate(size, std::addressof(completion->m_Handler));
    }
    friend net::asio_handler_deallocate_is_deprecated asio_handler_deallocate(void* block, std::size_t size,
                                                                              CTransportCompletion* completion)
    {
        using net::asio_handler_deallocate;
        return asio_handler_deallocate(block, size, std::addressof(completion->m_Handler));
    }
    template <class Function>
    friend net::asio_handler_invoke_is_deprecated asio_handler_invoke(Function&& function,
                                                                      CTransportCompletion* completion)
    {
        using net::asio_handler_invoke;
        return asio_handler_invoke(function, std::addressof(completion->m_Handler));
    }
    friend bool asio_handler_is_continuation(CTransportCompletion* completion)
    {
        using net::asio_handler_is_continuation;
        return asio_handler_is_continuation(std::addressof(completion->m_Handler));
    }

private:
    Handler m_Handler;
    CTransport* m_pTransport;
    Ended m_Ended;
};

// The connection's TCP socket under the WebSocket stream (and TLS), which tells the
// connection of every read that completes. Its deadlines are the connection's own.
//
// A plain connection's message may also be written at once, with the stream's synchronous
// write: the socket then takes what it can without waiting, and what it does not take stays
// behind, in order, until FlushBehind has written it. Nothing is written before those bytes:
// a write the stream starts meanwhile (a pong, a ping, a close) waits for the flush.
class CTransport {
public:
    // The context's own executor type: no type-erased executor is copied for each operation.
    using executor_type = net::io_context::executor_type;
    using Socket = net::basic_stream_socket<tcp, executor_type>;
    using lowest_layer_type = Socket::lowest_layer_type;

    explicit CTransport(net::io_context& io) : m_Socket(io) {}

    executor_type get_executor() noexcept { return m_Socket.get_executor(); }
    Socket& socket() noexcept { return m_Socket; }
    lowest_layer_type& lowest_layer() noexcept { return m_Socket.lowest_layer(); }
    const lowest_layer_type& lowest_layer() const noexcept { return m_Socket.lowest_layer(); }

    template <class MutableBuffers, class ReadHandler>
    auto async_read_some(const MutableBuffers& buffers, ReadHandler&& handler)
    {
        return net::async_initiate<ReadHandler, void(beast::error_code, std::size_t)>(
            [this](auto&& completion, const MutableBuffers& into) {
                const bool tries = ReadTriedFirst();
                m_nReadRoom = net::buffer_size(into);
                m_bReadBesideWrite = m_bWriteInFlight || m_bFlushing;
                m_ulWritesAtRead = m_ulWritesStarted;
                m_Socket.async_read_some(into, CTransportCompletion<std::decay_t<decltype(completion)>>(
                                                   std::forward<decltype(completion)>(completion), this,
                                                   &CTransport::ReadEnded));
                m_bReadWaits = ReadWaits();
                // TLS asks for no bytes when it only wants its own buffer looked at: no try.
                if (tries && m_nReadRoom > 0) {
                    m_ReadGuess.Tried(!m_bReadWaits);
                }
            },
            handler, buffers);
    }

    template <class ConstBuffers, class WriteHandler>
    auto async_write_some(const ConstBuffers& buffers, WriteHandler&& handler)
    {
        return net::async_initiate<WriteHandler, void(beast::error_code, std::size_t)>(
            [this](auto&& completion, const ConstBuffers& from) {
                m_bWriteInFlight = true;
                ++m_ulWritesStarted;
                CTransportCompletion<std::decay_t<decltype(completion)>> ended(
                    std::forward<decltype(completion)>(completion), this, &CTransport::WriteEnded);
                if (m_bFlushing) {
                    // The stream starts one write at a time.
                    BOOST_ASSERT(!m_pDeferred);
                    m_pDeferred =
                        std::make_unique<CDeferredWrite<ConstBuffers, decltype(ended)>>(from, std::move(ended));
                    return;
                }
                m_Socket.async_write_some(from, std::move(ended));
            },
            handler, buffers);
    }

    // The stream's synchronous write: never waits. What the socket does not take now
    // stays behind (see FlushBehind); the whole is reported written.
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers, beast::error_code& ec)
    {
        ec = {};
        const std::size_t size = net::buffer_size(buffers);
        std::size_t sent = 0;
        if (m_Behind.empty()) {
            if (!m_Socket.non_blocking()) {
                m_Socket.non_blocking(true, ec);
                if (ec) {
                    return 0;
                }
            }
            sent = m_Socket.write_some(buffers, ec);
            if (ec == net::error::would_block || ec == net::error::try_again) {
                ec = {};
                sent = 0;
            } else if (ec || sent == size) {
                return sent;
            }
        }
        beast::buffers_suffix<ConstBuffers> rest(buffers);
        rest.consume(sent);
        for (const net::const_buffer piece : beast::buffers_range_ref(rest)) {
            m_Behind.append(static_cast<const char*>(piece.data()), piece.size());
        }
        return size;
    }
    template <class ConstBuffers>
    std::size_t write_some(const ConstBuffers& buffers)
    {
        beast::error_code ec;
        const std::size_t written = write_some(buffers, ec);
        if (ec) {
            BOOST_THROW_EXCEPTION(beast::system_error{ec});
        }
        return written;
    }
    // The stream's synchronous read is never used: a connection reads through the context.
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers&, beast::error_code& ec)
    {
        ec = net::error::operation_not_supported;
        return 0;
    }
    template <class MutableBuffers>
    std::size_t read_some(const MutableBuffers& buffers)
    {
        beast::error_code ec;
        read_some(buffers, ec);
        BOOST_THROW_EXCEPTION(beast::system_error{ec});
    }

    // True when a synchronous write could go out now: nothing of an earlier write is
    // still on its way.
    bool Idle() const { return !m_bWriteInFlight && !m_bFlushing && m_Behind.empty(); }
    bool HasBehind() const { return !m_Behind.empty(); }
    // Writes what the synchronous writes left behind; then the stream's waiting write
    // starts, and the handler hears how the flush went.
    template <class Handler>
    void FlushBehind(Handler&& handler)
    {
        m_bFlushing = true;
        ++m_ulWritesStarted;
        net::async_write(m_Socket, net::buffer(m_Behind),
                         [this, handler = std::forward<Handler>(handler)](beast::error_code ec, std::size_t) mutable {
                             m_Behind.clear();
                             m_bFlushing = false;
                             if (auto deferred = std::move(m_pDeferred)) {
                                 deferred->Start(m_Socket);
                             }
                             handler(ec);
                         });
    }

    // What the WebSocket stream does to the transport when it times out or fails.
    friend void beast_close_socket(CTransport& transport)
    {
        beast::error_code ignored;
        transport.m_Socket.close(ignored);
    }
    friend void teardown(beast::role_type role, CTransport& transport, beast::error_code& ec)
    {
        ws::teardown(role, transport.m_Socket, ec);
    }
    template <class TeardownHandler>
    friend void async_teardown(beast::role_type role, CTransport& transport, TeardownHandler&& handler)
    {
        ws::async_teardown(role, transport.m_Socket, std::forward<TeardownHandler>(handler));
    }

    CWebSocketConnection* connection = nullptr;

private:
    void ReadEnded(const beast::error_code& ec, std::size_t read);
    void WriteEnded(const beast::error_code&, std::size_t) { m_bWriteInFlight = false; }

    DescriptorState* ReadState() { return ImplOf(m_Socket).get_implementation().reactor_data_; }
    // Whether Asio tries the next read before it waits.
    bool ReadTriedFirst()
    {
        DescriptorState* const state = ReadState();
        return state != nullptr && TriesOf(*state)[net::detail::epoll_reactor::read_op] &&
               OpsOf(*state)[net::detail::epoll_reactor::read_op].empty() &&
               OpsOf(*state)[net::detail::epoll_reactor::except_op].empty();
    }
    // Whether the read just started waits for the reactor.
    bool ReadWaits()
    {
        DescriptorState* const state = ReadState();
        return state != nullptr && !OpsOf(*state)[net::detail::epoll_reactor::read_op].empty();
    }

    // Whether a read waits for the socket without trying it first. Reads whose tries keep
    // finding nothing wait at once, which spares the empty read; one in kTryEvery of them
    // still tries first, and a try that finds bytes ends the waiting.
    class CReadGuess {
    public:
        void Tried(bool found)
        {
            if (found) {
                m_nMissed = 0;
            } else if (m_nMissed < kMissesToWait) {
                ++m_nMissed;
            }
        }
        bool WaitsNext() { return m_nMissed >= kMissesToWait && ++m_nWaited % kTryEvery != 0; }

    private:
        static constexpr unsigned kMissesToWait = 3;
        static constexpr unsigned kTryEvery = 4;
        unsigned m_nMissed = 0;
        unsigned m_nWaited = 0;
    };

    // A write of the stream's that waits for the flush, with its buffers and handler.
    struct IDeferredWrite {
        virtual ~IDeferredWrite() = default;
        virtual void Start(Socket& socket) = 0;
    };
    template <class ConstBuffers, class Handler>
    struct CDeferredWrite final : IDeferredWrite {
        CDeferredWrite(const ConstBuffers& from, Handler&& done) : buffers(from), handler(std::move(done)) {}
        void Start(Socket& socket) override { socket.async_write_some(buffers, std::move(handler)); }
        ConstBuffers buffers;
        Handler handler;
    };

    Socket m_Socket;
    std::string m_Behind;
    bool m_bFlushing = false;
    bool m_bWriteInFlight = false;
    std::uint64_t m_ulWritesStarted = 0;  // the writes that went to the reactor
    // The read in progress: its room, whether it waits for the reactor, whether a write was
    // waiting there too as it started, and the writes started before it.
    std::size_t m_nReadRoom = 0;
    bool m_bReadWaits = false;
    bool m_bReadBesideWrite = false;
    std::uint64_t m_ulWritesAtRead = 0;
    CReadGuess m_ReadGuess;
    std::unique_ptr<IDeferredWrite> m_pDeferred;
};

// Recycled memory for the Asio operations of the reads and writes of a session's
// connections, which start and end on the thread that runs the session's context (one
// at a time): a message's read and write each reuse a block instead of allocating one.
class CHandlerMemory {
public:
    CHandlerMemory() = default;
    CHandlerMemory(const CHandlerMemory&) = delete;
    CHandlerMemory& operator=(const CHandlerMemory&) = delete;
    ~CHandlerMemory()
    {
        for (const Slot& slot : m_Slots) {
            ::operator delete(slot.block);
        }
    }

    void* Allocate(std::size_t size)
    {
        const std::size_t capacity = Capacity(size);
        for (Slot& slot : m_Slots) {
            if (slot.block != nullptr && slot.capacity >= capacity) {
                return std::exchange(slot.block, nullptr);
            }
        }
        return ::operator new(capacity);
    }

    void Deallocate(void* block, std::size_t size)
    {
        for (Slot& slot : m_Slots) {
            if (slot.block == nullptr) {
                slot.block = block;
                slot.capacity = Capacity(size);
                return;
            }
        }
        ::operator delete(block);
    }

private:
    // Sizes in steps, so that a block fits the next operation of its kind.
    static std::size_t Capacity(std::size_t size) { return (size + 127) / 128 * 128; }

    struct Slot {
        void* block = nullptr;
        std::size_t capacity = 0;
    };
    Slot m_Slots[2];
};

template <class T>
class CHandlerAllocator {
public:
    using value_type = T;
    explicit CHandlerAllocator(CHandlerMemory& memory) noexcept : m_pMemory(&memory) {}
    template <class U>
    CHandlerAllocator(const CHandlerAllocator<U>& other) noexcept : m_pMemory(other.m_pMemory)
    {
    }
    T* allocate(std::size_t count) { return static_cast<T*>(m_pMemory->Allocate(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) { m_pMemory->Deallocate(block, count * sizeof(T)); }
    template <class U>
    bool operator==(const CHandlerAllocator<U>& other) const noexcept
    {
        return m_pMemory == other.m_pMemory;
    }
    template <class U>
    bool operator!=(const CHandlerAllocator<U>& other) const noexcept
    {
        return m_pMemory != other.m_pMemory;
    }

private:
    template <class U>
    friend class CHandlerAllocator;
    CHandlerMemory* m_pMemory;
};

// A completion handler whose operations take their memory from a CHandlerMemory.
template <class F>
struct CRecycledHandler {
    using allocator_type = CHandlerAllocator<void>;
    F call;
    CHandlerMemory* memory;
    allocator_type get_allocator() const noexcept { return allocator_type(*memory); }
    template <class... Args>
    void operator()(Args&&... args)
    {
        call(std::forward<Args>(args)...);
    }
};

template <class F>
CRecycledHandler<std::decay_t<F>> Recycled(CHandlerMemory& memory, F&& call)
{
    return {std::forward<F>(call), &memory};
}

// ---- One connection of a task, on the session's thread ----

class CWebSocketConnection : public std::enable_shared_from_this<CWebSocketConnection> {
public:
    using PlainStream = ws::stream<CTransport>;
    using TlsStream = ws::stream<beast::ssl_stream<CTransport>>;

    CWebSocketConnection(const WebSocketTaskPtr& task, const std::shared_ptr<CWebSocketSession>& session,
                         net::io_context& io, CHandlerMemory& memory)
        : m_pTask(task),
          m_pHandOverPending(task->m_pHandOverPending),
          m_pSession(session),
          m_Configuration(session->Configuration()),
          m_Io(io),
          m_HandlerMemory(memory),
          m_Resolver(io),
          m_Watchdog(io),
          m_Deadline(io),
          m_Request(task->OriginalRequest())
    {
    }

    void Start() { Connect(); }

    void Receive(CWebSocketTask::CReceiver&& receiver)
    {
        if (m_bFinished || m_bClosing) {
            const CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                                 "The WebSocket is not open.");
            receiver.Deliver(nullptr, &error);
            return;
        }
        m_PendingReceives.push_back(std::move(receiver));
        ReadNext();
    }

    // Called at once (direct) by the task's send on the connection's thread, the message may be
    // written at once when nothing waits before it.
    void Send(CWebSocketMessage&& message, CWebSocketTask::SendCompletion&& completion, bool direct)
    {
        if (!m_bOpen || m_bFinished || m_bClosing) {
            const CUrlError error =
                MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST, "The WebSocket is not open.");
            if (completion) {
                completion(&error);
            }
            return;
        }
        m_Writes.emplace_back(std::move(message), std::move(completion));
        WriteNext(direct);
    }

    // The task's send of borrowed bytes on the connection's thread: true when the connection took
    // the message, written at once from those bytes with nothing before it; false leaves
    // `completion` to the caller, who sends a copy.
    bool SendAtOnce(CWebSocketMessage::eType type, const void* bytes, std::size_t size,
                    CWebSocketTask::SendCompletion& completion)
    {
        if (!m_bOpen || m_bFinished || m_bClosing || m_bWriteLoop || m_bWriting || !m_Writes.empty() ||
            !CanWriteAtOnce(size)) {
            return false;
        }
        // The sender's completion may let the connection go.
        const auto self = completion ? shared_from_this() : nullptr;
        m_bWriteLoop = true;
        m_bWriting = true;
        beast::error_code ec;
        if (WritePlainAtOnce(type == CWebSocketMessage::eType::eTEXT, net::const_buffer(bytes, size), ec)) {
            // The message waits first in the queue until the rest has been flushed.
            CWebSocketMessage placeholder;
            placeholder.type = type;
            m_Writes.emplace_back(std::move(placeholder), std::move(completion));
            m_bWriteLoop = false;
            return true;
        }
        WriteEnded(ec, completion);
        m_bWriteLoop = false;
        // What the completion sent meanwhile goes through the context.
        if (m_Writes.empty()) {
            Cork(false);
        } else {
            WriteNext();
        }
        return true;
    }

    void Ping(CWebSocketTask::PongHandler handler)
    {
        if (!m_bOpen || m_bFinished || m_bClosing) {
            const CUrlError error =
                MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST, "The WebSocket is not open.");
            if (handler) {
                handler(&error);
            }
            return;
        }
        m_PingsToSend.push_back(std::move(handler));
        PingNext();
    }

    void Cancel(std::int32_t code, std::string reason)
    {
        if (m_bFinished || m_bClosing) {
            return;
        }
        if (!m_bOpen) {
            Abort(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
            return;
        }
        m_bClosing = true;
        // A close frame's reason holds at most 123 bytes.
        if (reason.size() > 123) {
            reason.resize(123);
        }
        const ws::close_reason closeReason(static_cast<ws::close_code>(code), reason);
        WithStream([&](auto& stream) {
            stream.async_close(closeReason, [self = shared_from_this(), code, reason](beast::error_code) {
                self->FinishClosed(code, reason);
            });
        });
    }

    // Ends the task at once with the error (a challenge being waited for is given up).
    void Abort(const CUrlError& error)
    {
        if (m_bFinished) {
            return;
        }
        AbandonPendingAnswer();
        Finish(&error);
    }

    // The thread that cancels may not be the session's: the handshake may be
    // waiting for an answer there.
    void AbandonPendingAnswer()
    {
        std::lock_guard<std::mutex> lock(m_AnswerMutex);
        m_bAbandoned = true;
        if (m_pPendingAnswer) {
            m_pPendingAnswer->Abandon();
        }
    }

private:
    bool IsAbandoned()
    {
        std::lock_guard<std::mutex> lock(m_AnswerMutex);
        return m_bAbandoned;
    }

    struct Write {
        Write(CWebSocketMessage&& sent, CWebSocketTask::SendCompletion&& done)
            : message(std::move(sent)), completion(std::move(done))
        {
        }
        bool Text() const { return message.type == CWebSocketMessage::eType::eTEXT; }
        net::const_buffer Bytes() const { return Text() ? net::buffer(message.bytes) : net::buffer(message.data); }
        CWebSocketMessage message;
        CWebSocketTask::SendCompletion completion;
    };
    enum class eTrustOutcome { eNONE, eREJECTED, eCANCELLED, eNO_ANSWER };
    static constexpr std::chrono::milliseconds kWatchInterval{100};
    static constexpr std::size_t kWriteBufferBytes = 64 * 1024;
    // The most room of a received message kept for the next one.
    static constexpr std::size_t kSpareBytes = 64 * 1024;

    template <class F>
    void WithStream(F&& f)
    {
        if (m_pTls) {
            f(*m_pTls);
        } else if (m_pPlain) {
            f(*m_pPlain);
        }
    }

    std::shared_ptr<IWebSocketSessionDelegate> Delegate() const
    {
        const auto session = m_pSession.lock();
        return session ? session->Delegate() : nullptr;
    }

    // ---- Opening ----

    void Connect()
    {
        if (!ParseWebSocketUrl(m_Request.Url(), m_Url)) {
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_BAD_URL, "Not a WebSocket URL: " + m_Request.Url()));
            return;
        }
        m_Tunnel.reset();
        const auto& proxy = m_Request.Proxy();
        if (m_Configuration.useSystemProxies && proxy && proxy->type != CProxyEndpoint::eDIRECT &&
            !proxy->host.empty()) {
            if (proxy->type == CProxyEndpoint::eSOCKS) {
                ConnectThroughSocks(*proxy);
                return;
            }
            m_Tunnel = *proxy;
        }
        const std::string& host = m_Tunnel ? m_Tunnel->host : m_Url.host;
        const std::uint16_t port = m_Tunnel ? m_Tunnel->port : m_Url.port;
        m_Resolver.async_resolve(
            host, std::to_string(port),
            [self = shared_from_this()](beast::error_code ec, const tcp::resolver::results_type& results) {
                self->OnResolved(ec, results);
            });
    }

    void OnResolved(beast::error_code ec, const tcp::resolver::results_type& results)
    {
        if (m_bFinished) {
            return;
        }
        if (ec && m_Tunnel) {
            Finish(ProxyError("The proxy server could not be found."));
            return;
        }
        if (ec) {
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_CANNOT_FIND_HOST,
                                "A server with the specified hostname could not be found."));
            return;
        }
        if (!MakeStreams()) {
            return;
        }
        ArmDeadline();
        WithStream([&](auto& stream) {
            net::async_connect(beast::get_lowest_layer(stream).socket(), results,
                               [self = shared_from_this()](beast::error_code error, const tcp::endpoint&) {
                                   self->OnConnected(error);
                               });
        });
    }

    // Connecting, a tunnel, TLS and the upgrade request all end within the connection time:
    // once it has passed, the transport closes and the step that waited fails.
    void ArmDeadline()
    {
        m_bDeadlinePassed = false;
        const std::uint32_t armed = ++m_unDeadline;
        m_Deadline.expires_after(m_Configuration.connectTimeout);
        m_Deadline.async_wait([self = shared_from_this(), armed](beast::error_code ec) {
            self->OnDeadline(ec, armed);
            g_TimerEndHook.Run(CWebSocketSession::eTimerEnd::eDEADLINE);
        });
    }

    void OnDeadline(beast::error_code ec, std::uint32_t armed)
    {
        if (ec || armed != m_unDeadline || m_bFinished) {
            return;
        }
        m_bDeadlinePassed = true;
        beast::error_code ignored;
        WithStream([&](auto& stream) { beast::get_lowest_layer(stream).socket().close(ignored); });
    }

    // A completion already queued finds the deadline disarmed too.
    void DisarmDeadline()
    {
        ++m_unDeadline;
        m_Deadline.cancel();
    }

    // The streams of a new connection, whose transport tells this connection of its reads;
    // false (the task finished) when TLS cannot be set up.
    bool MakeStreams()
    {
        m_pPlain.reset();
        m_pTls.reset();
        if (m_Url.secure) {
            if (!MakeTlsStream()) {
                return false;
            }
        } else {
            m_pPlain = std::make_unique<PlainStream>(m_Io);
        }
        WithStream([this](auto& stream) { beast::get_lowest_layer(stream).connection = this; });
        return true;
    }

    bool MakeTlsStream()
    {
        m_pSslContext = std::make_unique<net::ssl::context>(net::ssl::context::tls_client);
        SSL_CTX* context = m_pSslContext->native_handle();
        int minimum = m_Configuration.tlsMinimumVersion;
        if (minimum < platform::urlsession::SystemMinimumTlsVersion()) {
            minimum = platform::urlsession::SystemMinimumTlsVersion();
        }
        SSL_CTX_set_min_proto_version(context, minimum);
        if (m_Configuration.tlsMaximumVersion != 0) {
            SSL_CTX_set_max_proto_version(context, m_Configuration.tlsMaximumVersion);
        }
        if (!m_Configuration.cipherList.empty()) {
            SSL_CTX_set_cipher_list(context, m_Configuration.cipherList.c_str());
        }
        if (!m_Configuration.tls13CipherList.empty()) {
            SSL_CTX_set_ciphersuites(context, m_Configuration.tls13CipherList.c_str());
        }
        // The delegate decides about the server inside the handshake.
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_cert_verify_callback(context, &CWebSocketConnection::OnVerifyServer, nullptr);
        SSL_CTX_set_cert_cb(context, &CWebSocketConnection::OnClientCertificate, nullptr);
        SSL_CTX_set_info_callback(context, &CWebSocketConnection::OnTlsInformation);
        m_pTls = std::make_unique<TlsStream>(m_Io, *m_pSslContext);
        SSL* ssl = m_pTls->next_layer().native_handle();
        SSL_set_ex_data(ssl, SslExDataIndex(), this);
        if (SSL_set_tlsext_host_name(ssl, m_Url.host.c_str()) != 1) {
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_SECURE_CONNECTION_FAILED,
                                "The server name could not be set."));
            return false;
        }
        return true;
    }

    void OnConnected(beast::error_code ec)
    {
        if (m_bFinished) {
            return;
        }
        if (ec) {
            Finish(m_bDeadlinePassed ? MakeUrlError(platform::urlsession::eURL_ERROR_TIMED_OUT,
                                                    "The request timed out.")
                   : m_Tunnel                  ? ProxyError("Could not connect to the proxy server.")
                                               : MakeUrlError(platform::urlsession::eURL_ERROR_CANNOT_CONNECT_TO_HOST,
                                                              "Could not connect to the server."));
            return;
        }
        // Messages go out as they are written: no waiting for more to fill a segment.
        beast::error_code ignored;
        WithStream([&](auto& stream) {
            beast::get_lowest_layer(stream).socket().set_option(tcp::no_delay(true), ignored);
        });
        if (m_Tunnel) {
            OpenTunnel();
            return;
        }
        StartSecuring();
    }

    // ---- Through a SOCKS proxy: the stream stand-ins connect, this connection takes the socket ----

    void ConnectThroughSocks(const CProxyEndpoint& proxy)
    {
        platform::streams::CConnectRequest request;
        request.host = m_Url.host;
        request.port = m_Url.port;
        request.socks = platform::streams::CSOCKSProxyConfiguration{proxy.host, proxy.port, std::nullopt, std::nullopt};
        request.timeout = m_Configuration.connectTimeout;
        // The socket comes on the network thread and goes to the session's, closed if nobody takes it.
        struct COwnedSocket {
            explicit COwnedSocket(int descriptor) : socket(descriptor) {}
            COwnedSocket(const COwnedSocket&) = delete;
            COwnedSocket& operator=(const COwnedSocket&) = delete;
            int socket;
            ~COwnedSocket()
            {
                if (socket >= 0) {
                    ::close(socket);
                }
            }
        };
        m_pSocksConnect = platform::streams::CSocketConnect::Start(
            request, [weakSession = m_pSession, weakSelf = weak_from_this()](int socket,
                                                                             const platform::streams::ErrorRef& error) {
                auto owned = std::make_shared<COwnedSocket>(socket);
                if (const auto session = weakSession.lock()) {
                    session->Post([weakSelf, owned, error] {
                        if (const auto self = weakSelf.lock()) {
                            self->OnSocksConnected(std::exchange(owned->socket, -1), error);
                        }
                    });
                }
            });
    }

    void OnSocksConnected(int socket, const platform::streams::ErrorRef& error)
    {
        m_pSocksConnect.reset();
        if (m_bFinished) {
            if (socket >= 0) {
                ::close(socket);
            }
            return;
        }
        if (socket < 0) {
            const std::string reason = error ? error->localizedDescription() : std::string("unknown error");
            if (error && error->domain() == platform::urlsession::kCFErrorDomainCFNetwork) {
                // The SOCKS code (credentials refused, no method acceptable, ...) or the failed lookup.
                CUrlError refused;
                refused.domain = platform::urlsession::kCFErrorDomainCFNetwork;
                refused.code = error->code();
                refused.description = "The SOCKS proxy failed: " + reason;
                Finish(refused);
                return;
            }
            Finish(ProxyError("Could not connect to the proxy server."));
            return;
        }
        if (!MakeStreams()) {
            ::close(socket);
            return;
        }
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
        beast::error_code ec;
        WithStream([&](auto& stream) {
            auto& transport = beast::get_lowest_layer(stream);
            transport.socket().assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), socket, ec);
        });
        if (ec) {
            ::close(socket);
            Finish(ProxyError("The SOCKS proxy's connection could not be used."));
            return;
        }
        // TLS and the upgrade within the connection time, as for a direct connection.
        ArmDeadline();
        OnConnected({});
    }

    // ---- Through a proxy: an HTTP CONNECT tunnel to the server ----

    CUrlError ProxyError(std::string description) const
    {
        CUrlError error;
        error.domain = platform::urlsession::kCFErrorDomainCFNetwork;
        error.code = m_Url.secure ? platform::urlsession::eCF_HTTPS_PROXY_CONNECTION_FAILURE
                                  : platform::urlsession::eCF_HTTP_PROXY_CONNECTION_FAILURE;
        error.description = std::move(description);
        return error;
    }

    void OpenTunnel()
    {
        const std::string authority =
            (m_Url.host.find(':') != std::string::npos ? "[" + m_Url.host + "]" : m_Url.host) + ":" +
            std::to_string(m_Url.port);
        m_TunnelRequest = {http::verb::connect, authority, 11};
        m_TunnelRequest.set(http::field::host, authority);
        // Credentials the delegate got after the proxy's demand, for the proxy alone.
        if (const std::string* credentials = m_Request.Headers().Find("Proxy-Authorization")) {
            m_TunnelRequest.set(http::field::proxy_authorization, *credentials);
        }
        m_TunnelBuffer.clear();
        m_TunnelParser.emplace();
        // A CONNECT answer has no body; a refusal's body is of no use.
        m_TunnelParser->skip(true);
        m_TunnelParser->header_limit(16 * 1024);
        WithStream([&](auto& stream) {
            http::async_write(beast::get_lowest_layer(stream), m_TunnelRequest,
                              [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                  self->OnTunnelRequested(ec);
                              });
        });
    }

    void OnTunnelRequested(beast::error_code ec)
    {
        if (m_bFinished) {
            return;
        }
        if (ec) {
            Finish(ProxyError("The proxy server closed the connection."));
            return;
        }
        WithStream([&](auto& stream) {
            http::async_read_header(beast::get_lowest_layer(stream), m_TunnelBuffer, *m_TunnelParser,
                                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                                        self->OnTunnelAnswered(error);
                                    });
        });
    }

    void OnTunnelAnswered(beast::error_code ec)
    {
        if (m_bFinished) {
            return;
        }
        if (ec) {
            Finish(m_bDeadlinePassed
                       ? MakeUrlError(platform::urlsession::eURL_ERROR_TIMED_OUT, "The request timed out.")
                       : ProxyError("The proxy server sent no valid answer."));
            return;
        }
        const auto& answer = m_TunnelParser->get();
        const unsigned status = answer.result_int();
        if (status / 100 == 2) {
            // Nothing of the server may have come before the client spoke.
            if (m_TunnelBuffer.size() != 0) {
                Finish(ProxyError("The proxy server sent data after its answer."));
                return;
            }
            m_TunnelParser.reset();
            StartSecuring();
            return;
        }
        if (status == 407) {
            AskAboutProxyDemand(answer);
            return;
        }
        Finish(ProxyError("The proxy server refused the tunnel with status " + std::to_string(status) + "."));
    }

    // The answer decides only whether the task ends cancelled: it ends either way, and
    // the delegate may open again with credentials for the proxy.
    void AskAboutProxyDemand(const http::response<http::empty_body>& answer)
    {
        CAuthenticationChallenge challenge;
        const auto demand = answer.find(http::field::proxy_authenticate);
        challenge.protectionSpace.method =
            MethodOfDemand(demand != answer.end() ? std::string(demand->value()) : std::string());
        challenge.protectionSpace.isProxy = true;
        challenge.protectionSpace.host = m_Tunnel->host;
        challenge.protectionSpace.port = m_Tunnel->port;
        challenge.protectionSpace.protocol = "http";
        CHttpUrlResponse response;
        response.url = m_Request.Url();
        response.statusCode = answer.result_int();
        for (const auto& field : answer) {
            response.headers.Add(std::string(field.name_string()), std::string(field.value()));
        }
        challenge.failureResponse = std::make_shared<const CHttpUrlResponse>(std::move(response));
        CUrlError refused;
        refused.domain = platform::urlsession::kCFErrorDomainCFNetwork;
        refused.code = platform::urlsession::eCF_HTTP_BAD_PROXY_CREDENTIALS;
        refused.description = "The proxy server asks for credentials.";
        const auto delegate = Delegate();
        const auto task = m_pTask.lock();
        if (!delegate || !task) {
            Finish(refused);
            return;
        }
        net::io_context& io = m_Io;
        delegate->DidReceiveChallenge(
            task, challenge,
            [self = shared_from_this(), &io, refused](eChallengeDisposition disposition,
                                                     std::shared_ptr<const CUrlCredential>) {
                net::post(io, [self, disposition, refused] {
                    self->Abort(disposition == eChallengeDisposition::eCANCEL_CHALLENGE
                                    ? MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled")
                                    : refused);
                });
            });
    }

    // ---- TLS, then the upgrade ----

    void StartSecuring()
    {
        if (!m_pTls) {
            Upgrade();
            return;
        }
        m_pTls->next_layer().async_handshake(net::ssl::stream_base::client,
                                             [self = shared_from_this()](beast::error_code error) {
                                                 self->OnTlsHandshake(error);
                                             });
    }

    void OnTlsHandshake(beast::error_code ec)
    {
        if (m_bFinished) {
            return;
        }
        if (!ec) {
            Upgrade();
            return;
        }
        switch (m_eTrustOutcome) {
        case eTrustOutcome::eCANCELLED:
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
            return;
        case eTrustOutcome::eREJECTED:
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_SERVER_CERTIFICATE_UNTRUSTED,
                                "The certificate for this server is invalid."));
            return;
        case eTrustOutcome::eNO_ANSWER:
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_TIMED_OUT, "The request timed out."));
            return;
        case eTrustOutcome::eNONE:
            break;
        }
        if (m_bClientCertificateCancelled) {
            Finish(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
            return;
        }
        CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_SECURE_CONNECTION_FAILED,
                                       "An SSL error has occurred and a secure connection to the server cannot be "
                                       "made.");
        error.streamErrorDomain = platform::urlsession::kCFStreamErrorDomainSSL;
        error.streamErrorCode = platform::urlsession::TlsResultCodeForAlert(m_nReceivedAlert);
        Finish(error);
    }

    // Asks the delegate on this thread and waits for its answer, which may come on another.
    std::optional<platform::urlsession::CChallengeAnswer::Answer> AskDuringHandshake(
        const CAuthenticationChallenge& challenge)
    {
        const auto answer = std::make_shared<platform::urlsession::CChallengeAnswer>();
        {
            std::lock_guard<std::mutex> lock(m_AnswerMutex);
            if (m_bAbandoned) {
                return std::nullopt;
            }
            m_pPendingAnswer = answer;
        }
        const auto delegate = Delegate();
        const auto task = m_pTask.lock();
        if (delegate && task) {
            delegate->DidReceiveChallenge(task, challenge,
                                          [answer](eChallengeDisposition disposition,
                                                   std::shared_ptr<const CUrlCredential> credential) {
                                              answer->Set(disposition, std::move(credential));
                                          });
        } else {
            answer->Abandon();
        }
        // On the owner's loop (a renegotiation of an open connection) only an answer given
        // during the call counts: the owner's thread may be the one that would answer.
        const auto session = m_pSession.lock();
        auto result = answer->Wait(session && session->OnOwnersLoop() ? std::chrono::milliseconds(0)
                                                                      : m_Configuration.challengeTimeout);
        std::lock_guard<std::mutex> lock(m_AnswerMutex);
        m_pPendingAnswer.reset();
        return result;
    }

    CProtectionSpace ProtectionSpace(eAuthenticationMethod method) const
    {
        CProtectionSpace space;
        space.method = method;
        space.host = m_Url.host;
        space.port = m_Url.port;
        space.protocol = m_Url.secure ? "https" : "http";
        return space;
    }

    static CWebSocketConnection* ConnectionOf(SSL* ssl)
    {
        return ssl != nullptr ? static_cast<CWebSocketConnection*>(SSL_get_ex_data(ssl, SslExDataIndex())) : nullptr;
    }

    static int OnVerifyServer(X509_STORE_CTX* store, void*)
    {
        SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        CWebSocketConnection* connection = ConnectionOf(ssl);
        if (connection == nullptr) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
        return connection->VerifyServer(store);
    }

    int VerifyServer(X509_STORE_CTX* store)
    {
        CAuthenticationChallenge challenge;
        challenge.protectionSpace = ProtectionSpace(eAuthenticationMethod::eSERVER_TRUST);
        challenge.protectionSpace.serverTrust =
            platform::urlsession::ServerTrustFromStoreContext(store, m_Url.host);
        const auto answer = AskDuringHandshake(challenge);
        if (!answer) {
            m_eTrustOutcome = IsAbandoned() ? eTrustOutcome::eCANCELLED : eTrustOutcome::eNO_ANSWER;
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
        switch (platform::urlsession::DecideServerTrust(store, m_Url.host, *answer)) {
        case platform::urlsession::eServerTrustVerdict::eTRUSTED:
            return 1;
        case platform::urlsession::eServerTrustVerdict::eREJECTED:
            m_eTrustOutcome = eTrustOutcome::eREJECTED;
            break;
        case platform::urlsession::eServerTrustVerdict::eCANCELLED:
            m_eTrustOutcome = eTrustOutcome::eCANCELLED;
            break;
        }
        return 0;
    }

    // Called only when the server asks for a client certificate.
    static int OnClientCertificate(SSL* ssl, void*)
    {
        CWebSocketConnection* connection = ConnectionOf(ssl);
        return connection != nullptr ? connection->ClientCertificate(ssl) : 1;
    }

    int ClientCertificate(SSL* ssl)
    {
        CAuthenticationChallenge challenge;
        challenge.protectionSpace = ProtectionSpace(eAuthenticationMethod::eCLIENT_CERTIFICATE);
        const auto answer = AskDuringHandshake(challenge);
        if (!answer || answer->disposition == eChallengeDisposition::eCANCEL_CHALLENGE) {
            m_bClientCertificateCancelled = true;
            return 0;
        }
        return platform::urlsession::PresentClientIdentity(ssl, *answer);
    }

    static void OnTlsInformation(const SSL* ssl, int where, int value)
    {
        if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value >> 8) != SSL3_AL_FATAL) {
            return;
        }
        if (CWebSocketConnection* connection = ConnectionOf(const_cast<SSL*>(ssl))) {
            connection->m_nReceivedAlert = value & 0xff;
        }
    }

    void Upgrade()
    {
        // From here the stream's own handshake time-out applies.
        DisarmDeadline();
        WithStream([&](auto& stream) {
            ws::stream_base::timeout timeout{};
            timeout.handshake_timeout = m_Configuration.handshakeTimeout;
            timeout.idle_timeout = ws::stream_base::none();
            timeout.keep_alive_pings = false;
            stream.set_option(timeout);
            stream.read_message_max(m_Configuration.maximumMessageSize);
            stream.auto_fragment(false);
            // The client masks each payload through this buffer: one write per chunk.
            stream.write_buffer_bytes(kWriteBufferBytes);
            const platform::urlsession::CHeaderFields fields = m_Request.Headers();
            stream.set_option(ws::stream_base::decorator([fields](ws::request_type& request) {
                request.erase(http::field::user_agent);
                for (const auto& [name, value] : fields.Fields()) {
                    // An empty field asks for nothing: no extension is offered unless named. The
                    // proxy's credentials went to the proxy only.
                    if (!value.empty() && !beast::iequals(name, "Proxy-Authorization")) {
                        request.set(name, value);
                    }
                }
            }));
            stream.control_callback([this](ws::frame_type kind, beast::string_view) {
                if (kind == ws::frame_type::pong) {
                    OnPong();
                } else if (kind == ws::frame_type::close) {
                    OnCloseFrame();
                }
            });
            const bool defaultPort = m_Url.port == (m_Url.secure ? 443 : 80);
            const std::string host = (m_Url.host.find(':') != std::string::npos ? "[" + m_Url.host + "]" : m_Url.host) +
                                     (defaultPort ? "" : ":" + std::to_string(m_Url.port));
            m_Response = {};
            stream.async_handshake(m_Response, host, m_Url.target,
                                   [self = shared_from_this()](beast::error_code ec) { self->OnUpgraded(ec); });
        });
    }

    CHttpUrlResponse UrlResponse() const
    {
        CHttpUrlResponse response;
        response.url = m_Request.Url();
        response.statusCode = m_Response.result_int();
        for (const auto& field : m_Response) {
            response.headers.Add(std::string(field.name_string()), std::string(field.value()));
        }
        return response;
    }

    void OnUpgraded(beast::error_code ec)
    {
        if (m_bFinished) {
            return;
        }
        if (!ec) {
            m_bOpen = true;
            Opened();
            const auto delegate = Delegate();
            const auto task = m_pTask.lock();
            if (delegate && task) {
                delegate->DidOpenWithProtocol(task, std::string(m_Response[http::field::sec_websocket_protocol]));
            }
            ReadNext();
            WriteNext();
            WatchFailingClose();
            return;
        }
        if (ec != ws::error::upgrade_declined) {
            Finish(ec == beast::error::timeout
                       ? MakeUrlError(platform::urlsession::eURL_ERROR_TIMED_OUT, "The request timed out.")
                       : MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                      "The network connection was lost."));
            return;
        }
        const unsigned status = m_Response.result_int();
        if (status == 401 || status == 407) {
            AskAboutDemand();
            return;
        }
        const auto location = m_Response.find(http::field::location);
        if (status >= 300 && status < 400 && location != m_Response.end()) {
            Redirect(std::string(location->value()));
            return;
        }
        Finish(BadServerResponse());
    }

    CUrlError BadServerResponse() const
    {
        return MakeUrlError(platform::urlsession::eURL_ERROR_BAD_SERVER_RESPONSE,
                            "The server declined the upgrade with status " + std::to_string(m_Response.result_int()) +
                                ".");
    }

    void AskAboutDemand()
    {
        const bool proxy = m_Response.result_int() == 407;
        const auto demand = m_Response.find(proxy ? http::field::proxy_authenticate : http::field::www_authenticate);
        CAuthenticationChallenge challenge;
        challenge.protectionSpace = ProtectionSpace(
            MethodOfDemand(demand != m_Response.end() ? std::string(demand->value()) : std::string()));
        challenge.protectionSpace.isProxy = proxy;
        challenge.failureResponse = std::make_shared<const CHttpUrlResponse>(UrlResponse());
        const auto delegate = Delegate();
        const auto task = m_pTask.lock();
        if (!delegate || !task) {
            Finish(BadServerResponse());
            return;
        }
        net::io_context& io = m_Io;
        delegate->DidReceiveChallenge(
            task, challenge,
            [self = shared_from_this(), &io](eChallengeDisposition disposition, std::shared_ptr<const CUrlCredential>) {
                net::post(io, [self, disposition] {
                    if (disposition == eChallengeDisposition::eCANCEL_CHALLENGE) {
                        self->Abort(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
                    } else {
                        self->Abort(self->BadServerResponse());
                    }
                });
            });
    }

    void Redirect(const std::string& location)
    {
        const std::string url = ResolveLocation(m_Request.Url(), location);
        const auto delegate = Delegate();
        const auto task = m_pTask.lock();
        if (url.empty() || !delegate || !task || ++m_unRedirections > m_Configuration.maximumRedirections) {
            Finish(BadServerResponse());
            return;
        }
        CUrlRequest next(m_Request);
        next.SetUrl(url);
        net::io_context& io = m_Io;
        delegate->WillPerformHTTPRedirection(
            task, UrlResponse(), next, [self = shared_from_this(), &io](std::optional<CUrlRequest> request) {
                net::post(io, [self, request = std::move(request)] {
                    if (self->m_bFinished) {
                        return;
                    }
                    if (!request) {
                        self->Finish(self->BadServerResponse());
                        return;
                    }
                    self->CloseTransport();
                    self->m_Request = *request;
                    self->Connect();
                });
            });
    }

    // ---- Open ----

    void ReadNext()
    {
        if (!m_bOpen || m_bReading || m_bClosing || m_PendingReceives.empty() || m_bFinished) {
            return;
        }
        m_bReading = true;
        ReadPiece();
    }

    // The message comes into the read buffer a piece at a time, until it is whole.
    void ReadPiece()
    {
        WithStream([&](auto& stream) {
            stream.async_read_some(
                m_ReadBuffer.prepare(stream.read_size_hint(m_ReadBuffer)),
                Recycled(m_HandlerMemory, [self = shared_from_this()](beast::error_code ec, std::size_t read) {
                    self->m_ReadBuffer.commit(read);
                    bool whole = true;
                    self->WithStream([&](auto& same) { whole = same.is_message_done(); });
                    if (!ec && !whole && !self->m_bFinished) {
                        self->ReadPiece();
                        return;
                    }
                    self->OnRead(ec);
                }));
        });
    }

    void OnRead(beast::error_code ec)
    {
        m_bReading = false;
        if (m_bFinished) {
            return;
        }
        if (ec) {
            OnReadFailed(ec);
            return;
        }
        // The message takes the room that the one before left behind.
        CWebSocketMessage message;
        WithStream([&](auto& stream) {
            message.type = stream.got_text() ? CWebSocketMessage::eType::eTEXT : CWebSocketMessage::eType::eDATA;
        });
        // The read buffer keeps its capacity: the next message is read in large pieces.
        const auto received = m_ReadBuffer.data();
        const auto* bytes = static_cast<const char*>(received.data());
        if (message.type == CWebSocketMessage::eType::eTEXT) {
            message.bytes = std::move(m_SpareText);
            message.bytes.assign(bytes, received.size());
        } else {
            message.data = std::move(m_SpareData);
            message.data.assign(bytes, bytes + received.size());
        }
        m_ReadBuffer.clear();
        CWebSocketTask::CReceiver receiver = std::move(m_PendingReceives.front());
        m_PendingReceives.pop_front();
        const bool more = receiver.Deliver(&message, nullptr);
        // What the handler did not take is kept for the next message, unless it is large.
        if (message.bytes.capacity() <= kSpareBytes) {
            m_SpareText = std::move(message.bytes);
        }
        if (message.data.capacity() <= kSpareBytes) {
            m_SpareData = std::move(message.data);
        }
        if (more) {
            // Behind what the handler asked for meanwhile, or the end when it closed the connection.
            Receive(std::move(receiver));
            return;
        }
        ReadNext();
    }

public:
    // The transport has read something: what it read may have made the stream fail
    // the connection, which is watched for from now on.
    void OnTransportRead()
    {
        if (!m_bWatching && m_bOpen && !m_bFinished) {
            WatchFailingClose();
        }
    }

private:
    // The stream fails a connection whose peer broke the protocol (a message over
    // the limit among them) by sending a close frame and then waiting, without a
    // time limit, for the peer to end the connection. This cuts that wait. A tick
    // that finds the stream sound ends the watch until the transport reads again:
    // an idle connection is not woken.
    void WatchFailingClose()
    {
        m_bWatching = true;
        m_Watchdog.expires_after(kWatchInterval);
        m_Watchdog.async_wait([self = shared_from_this()](beast::error_code ec) {
            self->m_bWatching = false;
            if (ec || self->m_bFinished) {
                return;
            }
            bool open = true;
            self->WithStream([&](auto& stream) { open = stream.is_open(); });
            if (open || self->m_bClosing || !self->m_bReading) {
                self->m_FailingSince.reset();
                g_TimerEndHook.Run(CWebSocketSession::eTimerEnd::eWATCH);
                return;
            }
            if (!self->m_FailingSince) {
                self->m_FailingSince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - *self->m_FailingSince >=
                       self->m_Configuration.handshakeTimeout) {
                self->CloseTransport();
                return;
            }
            self->WatchFailingClose();
        });
    }

    void OnReadFailed(beast::error_code ec)
    {
        if (m_bClosing) {
            return;  // our own close reports
        }
        if (ec == ws::error::closed) {
            ws::close_reason reason;
            WithStream([&](auto& stream) { reason = stream.reason(); });
            FinishClosed(reason.code, std::string(reason.reason.data(), reason.reason.size()));
            return;
        }
        if (ec == ws::error::message_too_big) {
            FinishClosed(eCLOSE_MESSAGE_TOO_BIG, "Message too big");
            return;
        }
        if (ec == ws::condition::protocol_violation) {
            // The peer broke the protocol; the stream closed with 1002.
            FinishClosed(eCLOSE_PROTOCOL_ERROR, ec.message());
            return;
        }
        if (ec == net::error::operation_aborted && !m_FailingSince) {
            return;
        }
        FinishClosed(eCLOSE_ABNORMAL, "");
    }

public:
    bool IsWriting() const { return m_bWriting; }

private:
    // Writes the queued messages in order. After a direct send, the first may be written at
    // once and complete here; what follows it, those its completion queued among them, goes
    // through the context, so that sends chained from completions leave the thread's other
    // work its turn.
    void WriteNext(bool direct = false)
    {
        if (m_bWriteLoop) {
            return;
        }
        m_bWriteLoop = true;
        const auto self = shared_from_this();
        bool first = direct;
        while (m_bOpen && !m_bWriting && !m_Writes.empty() && !m_bFinished) {
            // Messages waiting behind this one leave in as few segments as the kernel can make.
            if (m_Writes.size() > 1) {
                Cork(true);
            }
            m_bWriting = true;
            if (!first || !WriteAtOnce()) {
                StartWrite();
                break;
            }
            first = false;
        }
        m_bWriteLoop = false;
        if (m_Writes.empty()) {
            Cork(false);
        }
    }

    // A plain connection with nothing else on its way writes a message of up to one write
    // buffer at once: false when it cannot. A message the socket does not take whole ends
    // once the rest has been flushed.
    bool WriteAtOnce()
    {
        const Write& write = m_Writes.front();
        const net::const_buffer bytes = write.Bytes();
        if (!CanWriteAtOnce(bytes.size())) {
            return false;
        }
        beast::error_code ec;
        if (!WritePlainAtOnce(write.Text(), bytes, ec)) {
            EndWrite(ec);
        }
        return true;
    }

    // True when the socket did not take the whole message: the rest is flushed, and the write
    // ends then (OnWritten). Otherwise the write has ended, as `ec` tells.
    bool WritePlainAtOnce(bool text, net::const_buffer bytes, beast::error_code& ec)
    {
        m_pPlain->text(text);
        m_pPlain->write(bytes, ec);
        if (ec || !m_pPlain->next_layer().HasBehind()) {
            return false;
        }
        m_pPlain->next_layer().FlushBehind(
            [self = shared_from_this()](beast::error_code flushed) { self->OnWritten(flushed); });
        return true;
    }

    bool CanWriteAtOnce(std::size_t size) const
    {
        return m_pPlain && size <= kWriteBufferBytes && m_pPlain->is_open() && m_pPlain->next_layer().Idle();
    }

    void StartWrite()
    {
        WithStream([&](auto& stream) {
            const Write& write = m_Writes.front();
            stream.text(write.Text());
            stream.async_write(write.Bytes(),
                               Recycled(m_HandlerMemory, [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                   self->OnWritten(ec);
                               }));
        });
    }

    void OnWritten(beast::error_code ec)
    {
        EndWrite(ec);
        WriteNext();
    }

    // The front message's write has ended.
    void EndWrite(beast::error_code ec)
    {
        CWebSocketTask::SendCompletion completion;
        if (!m_Writes.empty()) {
            completion = std::move(m_Writes.front().completion);
            m_Writes.pop_front();
        }
        WriteEnded(ec, completion);
    }

    // A message's write has ended: its sender hears how.
    void WriteEnded(beast::error_code ec, const CWebSocketTask::SendCompletion& completion)
    {
        m_bWriting = false;
        if (completion) {
            if (ec) {
                const CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                                     "The message could not be sent: " + ec.message());
                completion(&error);
            } else {
                completion(nullptr);
            }
        }
        // While this connection writes, the task's new messages wait for it to take them.
        // (A message queued after the look posts its own hand-over.)
        if (m_Writes.empty() && m_pHandOverPending->load()) {
            if (const auto task = m_pTask.lock()) {
                task->HandOverOutgoing();
            }
        }
    }

    // TCP_CORK holds partial segments while a batch is written; lifting it sends what is held.
    void Cork(bool corked)
    {
        if (corked == m_bCorked) {
            return;
        }
        m_bCorked = corked;
        WithStream([&](auto& stream) {
            const int value = corked ? 1 : 0;
            ::setsockopt(beast::get_lowest_layer(stream).socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value,
                         sizeof(value));
        });
    }

    void PingNext()
    {
        if (m_bPinging || m_PingsToSend.empty() || m_bFinished || m_bClosing) {
            return;
        }
        m_bPinging = true;
        m_PongsAwaited.push_back(std::move(m_PingsToSend.front()));
        m_PingsToSend.pop_front();
        WithStream([&](auto& stream) {
            stream.async_ping({}, [self = shared_from_this()](beast::error_code) {
                self->m_bPinging = false;
                self->PingNext();
            });
        });
    }

    // The stream echoes any close code it does not know to be reserved, 5000 and above
    // among them. A code no endpoint may send fails the connection with 1002 instead:
    // our close frame goes out first, and the stream's echo is then never sent.
    void OnCloseFrame()
    {
        ws::close_reason reason;
        WithStream([&](auto& stream) { reason = stream.reason(); });
        if (m_bClosing || reason.code == ws::close_code::none || IsSendableCloseCode(reason.code)) {
            return;
        }
        m_bClosing = true;
        const std::string text = "Invalid close code " + std::to_string(reason.code);
        WithStream([&](auto& stream) {
            stream.async_close(ws::close_reason(ws::close_code::protocol_error, text),
                               [self = shared_from_this(), text](beast::error_code) {
                                   self->FinishClosed(eCLOSE_PROTOCOL_ERROR, text);
                               });
        });
    }

    void OnPong()
    {
        if (m_PongsAwaited.empty()) {
            return;  // unasked
        }
        auto handler = std::move(m_PongsAwaited.front());
        m_PongsAwaited.pop_front();
        if (handler) {
            handler(nullptr);
        }
    }

    // ---- Ending ----

    void CloseTransport()
    {
        if (m_pSocksConnect) {
            m_pSocksConnect->Cancel();
            m_pSocksConnect.reset();
        }
        beast::error_code ignored;
        WithStream([&](auto& stream) { beast::get_lowest_layer(stream).socket().close(ignored); });
        m_Resolver.cancel();
        m_Watchdog.cancel();
        DisarmDeadline();
    }

    void FinishClosed(std::int32_t code, const std::string& reason)
    {
        if (m_bFinished) {
            return;
        }
        const auto delegate = Delegate();
        const auto task = m_pTask.lock();
        if (delegate && task) {
            delegate->DidCloseWithCode(task, code, reason);
        }
        Finish(nullptr);
    }

    void Finish(const CUrlError& error) { Finish(&error); }

    // The connection no longer holds the session's I/O on the session's own thread.
    void Opened()
    {
        if (!std::exchange(m_bOpening, false)) {
            return;
        }
        if (const auto session = m_pSession.lock()) {
            session->OpeningEnds();
        }
    }

    // The task's last report; what waits for the connection hears the end first.
    void Finish(const CUrlError* error)
    {
        if (m_bFinished) {
            return;
        }
        m_bFinished = true;
        m_bOpen = false;
        Opened();
        // Here, on the thread that runs the context: whoever drops the connection later
        // finds no descriptor of it registered there.
        CloseTransport();
        const CUrlError ended = error != nullptr ? *error
                                                 : MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                                                "The WebSocket is closed.");
        for (auto& receive : std::exchange(m_PendingReceives, {})) {
            receive.Deliver(nullptr, &ended);
        }
        for (auto& write : std::exchange(m_Writes, {})) {
            if (write.completion) {
                write.completion(&ended);
            }
        }
        for (auto* pongs : {&m_PingsToSend, &m_PongsAwaited}) {
            for (auto& handler : std::exchange(*pongs, {})) {
                if (handler) {
                    handler(&ended);
                }
            }
        }
        const auto session = m_pSession.lock();
        const auto task = m_pTask.lock();
        if (session && task) {
            if (const auto& delegate = session->Delegate()) {
                delegate->DidCompleteWithError(task, error);
            }
            session->TaskEnded(task);
        }
    }

    const std::weak_ptr<CWebSocketTask> m_pTask;
    const std::shared_ptr<const std::atomic<bool>> m_pHandOverPending;  // the task's
    const std::weak_ptr<CWebSocketSession> m_pSession;
    const CWebSocketSessionConfiguration& m_Configuration;
    net::io_context& m_Io;
    CHandlerMemory& m_HandlerMemory;  // the session's: it outlives the context's operations
    tcp::resolver m_Resolver;
    net::steady_timer m_Watchdog;
    net::steady_timer m_Deadline;
    std::uint32_t m_unDeadline = 0;  // the deadline armed last
    bool m_bDeadlinePassed = false;
    std::optional<std::chrono::steady_clock::time_point> m_FailingSince;
    CUrlRequest m_Request;
    CUrlParts m_Url;
    std::optional<CProxyEndpoint> m_Tunnel;  // the proxy the connection goes through
    std::shared_ptr<platform::streams::CSocketConnect> m_pSocksConnect;  // while a SOCKS proxy connects
    http::request<http::empty_body> m_TunnelRequest;
    std::optional<http::response_parser<http::empty_body>> m_TunnelParser;
    beast::flat_buffer m_TunnelBuffer;
    std::unique_ptr<net::ssl::context> m_pSslContext;
    std::unique_ptr<PlainStream> m_pPlain;
    std::unique_ptr<TlsStream> m_pTls;
    ws::response_type m_Response;
    beast::flat_buffer m_ReadBuffer;
    std::string m_SpareText;               // the room of a received message, for the next
    std::vector<std::uint8_t> m_SpareData;
    std::deque<CWebSocketTask::CReceiver> m_PendingReceives;
    std::deque<Write> m_Writes;
    std::deque<CWebSocketTask::PongHandler> m_PingsToSend;
    std::deque<CWebSocketTask::PongHandler> m_PongsAwaited;
    std::uint32_t m_unRedirections = 0;
    eTrustOutcome m_eTrustOutcome = eTrustOutcome::eNONE;
    bool m_bClientCertificateCancelled = false;
    int m_nReceivedAlert = 0;
    bool m_bOpening = true;  // counted by the session until it opens or ends
    bool m_bOpen = false;
    bool m_bReading = false;
    bool m_bWriting = false;
    bool m_bWriteLoop = false;  // WriteNext is taking the queued messages
    bool m_bCorked = false;
    bool m_bPinging = false;
    bool m_bClosing = false;
    bool m_bFinished = false;
    bool m_bWatching = false;  // the watchdog is armed
    std::mutex m_AnswerMutex;
    std::shared_ptr<platform::urlsession::CChallengeAnswer> m_pPendingAnswer;  // under m_AnswerMutex
    bool m_bAbandoned = false;                                                 // under m_AnswerMutex
};

void CTransport::ReadEnded(const beast::error_code& ec, std::size_t read)
{
    // A read that waited completes as the reactor reads, unless a write completes in the same
    // event (the write's completion comes first, the read's after the reactor may have run
    // again). One that took less than it had room for emptied the socket: the reactor's
    // edge-triggered watch hears of whatever comes after it, so the next read may wait
    // without trying first. The peer's end may have come with the bytes (the read took them,
    // the end stays): the socket is watched for it, and a report that has it leaves the next
    // read to try; so does one with urgent data, at whose mark a read stops short. (This holds
    // for a TCP socket read at most one read and one write at a time, as the stream and TLS
    // do.)
    if (m_bReadWaits && !ec && read > 0 && read < m_nReadRoom && !m_bReadBesideWrite &&
        m_ulWritesAtRead == m_ulWritesStarted && m_ReadGuess.WaitsNext()) {
        if (DescriptorState* const state = ReadState()) {
            if ((WatchedOf(*state) & EPOLLRDHUP) == 0) {
                epoll_event watch{};
                watch.events = WatchedOf(*state) | EPOLLRDHUP;
                watch.data.ptr = state;
                if (::epoll_ctl(ReactorDescriptorOf(ReactorOf(*state)), EPOLL_CTL_MOD, m_Socket.native_handle(),
                                &watch) == 0) {
                    WatchedOf(*state) = watch.events;
                }
            } else if ((ReportedOf(*state) & (EPOLLRDHUP | EPOLLPRI | EPOLLHUP | EPOLLERR)) == 0) {
                TriesOf(*state)[net::detail::epoll_reactor::read_op] = false;
            }
        }
    }
    if (connection != nullptr) {
        connection->OnTransportRead();
    }
}

// ---- The session's threads ----

namespace {

// The reactor's epoll descriptor (see ReactorDescriptorOf) is readable whenever the context
// has I/O or a timer to handle, which lets a run loop wait for the context and poll it.
// The reactor ignores an event tagged with its interrupter's address, beyond ending its wait.
void* InterrupterTagOf(net::detail::epoll_reactor& reactor);
template <net::detail::select_interrupter net::detail::epoll_reactor::*Member>
struct CReactorInterrupter {
    friend void* InterrupterTagOf(net::detail::epoll_reactor& reactor) { return &(reactor.*Member); }
};
template struct CReactorInterrupter<&net::detail::epoll_reactor::interrupter_>;

// What the context's queue holds next, as a pass on the owner's loop sees it.
enum class eNext {
    eREACTOR_ONLY,   // nothing but the reactor's turn
    eREACTOR,        // the reactor's turn, handlers behind it
    eHANDLER,        // a handler
    eUNKNOWN,        // no work counted, or the reactor runs elsewhere: poll_one decides
};

// The scheduler queues the reactor's turn behind the handlers it finds ready, and a
// handler queued meanwhile behind that turn, so that each handler after the first of a
// message would cost an empty reactor poll. Once a pass has polled the reactor, NextInPass
// moves its turn behind the handlers waiting (the run loop's wait on the reactor
// descriptor looks for I/O after the pass), under the scheduler's own lock.
using SchedulerMutex = net::detail::conditionally_enabled_mutex;
using SchedulerQueue = net::detail::op_queue<net::detail::scheduler_operation>;
SchedulerMutex& MutexOf(net::detail::scheduler& scheduler);
SchedulerQueue& QueueOf(net::detail::scheduler& scheduler);
net::detail::scheduler_operation& ReactorTurnOf(net::detail::scheduler& scheduler);
long WorkOf(const net::detail::scheduler& scheduler);
template <SchedulerMutex net::detail::scheduler::*Mutex, SchedulerQueue net::detail::scheduler::*Queue>
struct CSchedulerQueue {
    friend SchedulerMutex& MutexOf(net::detail::scheduler& scheduler) { return scheduler.*Mutex; }
    friend SchedulerQueue& QueueOf(net::detail::scheduler& scheduler) { return scheduler.*Queue; }
};
template struct CSchedulerQueue<&net::detail::scheduler::mutex_, &net::detail::scheduler::op_queue_>;
template <auto Turn>
struct CReactorTurn {
    friend net::detail::scheduler_operation& ReactorTurnOf(net::detail::scheduler& scheduler)
    {
        return scheduler.*Turn;
    }
};
template struct CReactorTurn<&net::detail::scheduler::task_operation_>;
template <net::detail::atomic_count net::detail::scheduler::*Work>
struct CSchedulerWork {
    friend long WorkOf(const net::detail::scheduler& scheduler) { return scheduler.*Work; }
};
template struct CSchedulerWork<&net::detail::scheduler::outstanding_work_>;

eNext NextInPass(net::detail::scheduler& scheduler, bool reactorPolled)
{
    using net::detail::op_queue_access;
    using net::detail::scheduler_operation;
    SchedulerMutex::scoped_lock lock(MutexOf(scheduler));
    SchedulerQueue& ready = QueueOf(scheduler);
    scheduler_operation* const reactor = &ReactorTurnOf(scheduler);
    scheduler_operation* const front = ready.front();
    if (WorkOf(scheduler) == 0 || front == nullptr) {
        return eNext::eUNKNOWN;
    }
    if (front != reactor) {
        return eNext::eHANDLER;
    }
    if (op_queue_access::next(front) == nullptr) {
        return eNext::eREACTOR_ONLY;
    }
    if (!reactorPolled) {
        return eNext::eREACTOR;
    }
    ready.pop();
    ready.push(reactor);
    return eNext::eHANDLER;
}

thread_local const void* t_pInPass = nullptr;  // the runner whose pass runs on this thread

platform::system::CTestHook<>& g_HandOverHook = *new platform::system::CTestHook<>();

}  // namespace

// The session's Asio context, run by one thread at a time. The session's own thread
// runs it while a connection opens (Asio's resolver completes from a thread of its
// own, which wakes only a thread waiting in the context) and while no owner's run
// loop runs. Otherwise the owner's run loop polls it: the context's reactor
// descriptor wakes that loop for I/O and timers, and whatever the session posts
// signals the loop's source. The context moves at the end of a run or pass, on the
// thread that has it, so no two threads ever run it.
class CWebSocketSession::CRunner : public std::enable_shared_from_this<CRunner> {
public:
    using OwnerLoop = std::function<std::shared_ptr<platform::runloop::CRunLoop>()>;

    explicit CRunner(OwnerLoop ownerLoop) : m_OwnerLoop(std::move(ownerLoop)), m_Work(net::make_work_guard(m_Io))
    {
        // The reactor becomes the context's task now, before any socket exists.
        net::use_service<net::detail::scheduler>(m_Io).init_task();
        auto& reactor = net::use_service<net::detail::epoll_reactor>(m_Io);
        m_nReactor = ReactorDescriptorOf(reactor);
        m_pInterrupterTag = InterrupterTagOf(reactor);
        m_nWorkerEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }

    ~CRunner()
    {
        if (m_nWorkerEvent >= 0) {
            ::close(m_nWorkerEvent);
        }
    }

    void Start()
    {
        ++g_nLiveSessions;
        m_pWaiter = std::make_shared<COwnerWaiter>(weak_from_this());
        m_pOwnerSource = std::make_shared<platform::runloop::CRunLoopSource>([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->OwnerPass();
            }
        });
        const platform::system::CThreadHandle thread = platform::system::StartThread(
            "WebSocket",
            [self = shared_from_this()]() mutable {
                self->Run();
                // The context and what it still holds go on this thread, before it counts as ended.
                self.reset();
                --g_nLiveSessions;
            },
            platform::system::eThreadRole::eSESSION,
            [weak = weak_from_this()] {
                if (const auto self = weak.lock()) {
                    self->Abort();
                }
            });
        if (thread.serial == 0) {
            --g_nLiveSessions;
        }
    }

    // Once the context has no more work, the session's thread ends; it takes the context
    // for that if the owner's thread does not run it soon (that thread may be the one that
    // waits for the session's thread to end).
    void Stop()
    {
        m_Work.reset();
        WakeOwner();
        SignalWorker();
    }

    // The session's thread ends without the work left (a close the peer never answers): the
    // context stops, and its handlers and sockets go with the thread. Ignored while the
    // owner's loop still runs: the session is still someone's.
    void Abort()
    {
        if (m_OwnerLoop && m_OwnerLoop()) {
            return;
        }
        m_Io.stop();
        WakeOwner();
        SignalWorker();
    }

    net::io_context& Io() { return m_Io; }
    CHandlerMemory& HandlerMemory() { return m_HandlerMemory; }
    // This thread runs the context now: work for the session's thread may run at once.
    bool RunningHere() { return m_Io.get_executor().running_in_this_thread(); }

    void Post(std::function<void()> work)
    {
        // Within a run or pass, the context runs what is posted before it returns.
        const bool within = m_Io.get_executor().running_in_this_thread();
        net::post(m_Io, std::move(work));
        if (!within) {
            WakeOwner();
        }
    }

    void Dispatch(std::function<void()> work)
    {
        if (m_Io.get_executor().running_in_this_thread()) {
            net::dispatch(m_Io, std::move(work));
            return;
        }
        // The owner's thread runs the work at once while it has the context (nothing runs
        // the context elsewhere meanwhile); what the work started completes in the pass this
        // wakes, together with what further calls start until then.
        if (EnterOnOwnersLoop()) {
            work();
            OwnerPassed();
            WakeOwner(false);
            return;
        }
        net::post(m_Io, std::move(work));
        WakeOwner();
    }

    bool OnOwnersLoop() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return OwnersTurnHere();
    }

    // Runs the start of a connection on the session's own thread, which keeps the
    // context until the connection has opened or ended (OpeningEnds).
    void StartOpening(std::function<void()> start)
    {
        bool handed = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            ++m_nOpening;
            if (m_eActive == eDriver::eOWNER && m_nOwnerDepth == 0) {
                // Nothing runs the context on the owner's thread now: it goes at once.
                HandToWorker();
                handed = true;
            }
            if (m_eActive == eDriver::eWORKER) {
                net::post(m_Io, std::move(start));
            } else {
                m_Openings.push_back(std::move(start));
            }
        }
        if (handed) {
            SignalWorker();
            g_HandOverHook.Run();
        } else {
            WakeOwner();
        }
    }

    void OpeningEnds()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_nOpening > 0) {
            --m_nOpening;
        }
    }

private:
    enum class eDriver { eWORKER, eOWNER };
    using eWaited = platform::runloop::CRunLoop::IWaiter::eWaited;

    // The owner's loop waits in the context's reactor while the owner has the context, when
    // no other waiter has the loop: the reactor then also watches the loop's descriptor, and
    // one wait there sees the connections' I/O and the loop's own events alike.
    class COwnerWaiter final : public platform::runloop::CRunLoop::IWaiter {
    public:
        explicit COwnerWaiter(std::weak_ptr<CRunner> runner) : m_pRunner(std::move(runner)) {}
        eWaited Wait(int timeoutMs) override
        {
            const auto runner = m_pRunner.lock();
            return runner ? runner->OwnerWait(timeoutMs) : eWaited::eNOT_WAITED;
        }

    private:
        const std::weak_ptr<CRunner> m_pRunner;
    };

    bool EnterOnOwnersLoop()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!OwnersTurnHere()) {
            return false;
        }
        ++m_nOwnerDepth;
        return true;
    }

    // Under the mutex.
    bool OwnersTurnHere() const
    {
        return m_eActive == eDriver::eOWNER && m_nOpening == 0 && platform::runloop::CRunLoop::IsCurrent(m_pOwner);
    }

    // Under the mutex, while nothing runs the context on the owner's thread: the context is
    // the session's thread's, and the owner's loop stops watching for it. The watch goes
    // under the mutex, as MoveToOwner sets it: a move back that follows at once keeps its own.
    void HandToWorker()
    {
        m_eActive = eDriver::eWORKER;
        if (m_pOwner) {
            if (std::exchange(m_bOwnerWaits, false)) {
                epoll_event unused{};
                ::epoll_ctl(m_nReactor, EPOLL_CTL_DEL, m_pOwner->Descriptor(), &unused);
                m_pOwner->ClearWaiter(m_pWaiter);
            } else {
                m_pOwner->UnwatchDescriptor(m_nReactor);
            }
        }
        for (auto& start : std::exchange(m_Openings, {})) {
            net::post(m_Io, std::move(start));
        }
        m_OwnerPassed.notify_all();
    }

    void SignalWorker()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(m_nWorkerEvent, &one, sizeof(one));
    }


    // Signals the owner's source while the owner has the context. Work posted from elsewhere,
    // or from the owner's thread outside a pass (which may then stay busy: its thread may be
    // the one waiting for the session's end), or once its loop no longer runs, wakes the
    // session's thread too, which sees that the owner takes its turn or takes the context.
    // What a call on the owner's thread ran at once leaves only its completions, which the
    // owner's next pass or the context's next I/O brings.
    void WakeOwner(bool posted = true)
    {
        std::shared_ptr<platform::runloop::CRunLoop> owner;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_eActive != eDriver::eOWNER) {
                return;  // the session's thread waits in the context, which the post woke
            }
            owner = m_pOwner;
        }
        m_pOwnerSource->Signal();
        if (!platform::runloop::CRunLoop::IsCurrent(owner) || (posted && t_pInPass != this) || !m_OwnerLoop()) {
            SignalWorker();
        }
    }

    // The session's thread: runs the context while it has it, and watches the owner while
    // the owner has it.
    void Run()
    {
        for (;;) {
            bool mine = false;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                mine = m_eActive == eDriver::eWORKER;
            }
            if (!mine) {
                WatchOwner();
                continue;
            }
            m_Io.run_one();
            if (m_Io.stopped()) {
                LeaveOwnerLoop();
                return;
            }
            if (m_OwnerLoop) {
                MoveToOwner();
            }
        }
    }

    // Sleeps until the context has I/O or a timer due or work posted from elsewhere, then
    // gives the owner's loop a turn to take it. An owner's thread busy with something else for longer loses the context
    // until its loop runs again, so that a long call there holds up no connection. After
    // seeing the owner take its turn, the thread looks again only after a quiet period.
    void WatchOwner()
    {
        pollfd watched[2] = {{m_nReactor, POLLIN, 0}, {m_nWorkerEvent, POLLIN, 0}};
        if (::poll(watched, 2, -1) <= 0) {
            return;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto read = ::read(m_nWorkerEvent, &count, sizeof(count));
        }
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_eActive != eDriver::eOWNER) {
                return;
            }
            const std::uint64_t passes = m_ulOwnerPasses;
            m_bWorkerWatching = true;
            const bool taken = m_OwnerPassed.wait_for(lock, kOwnerTurn, [&] {
                return m_eActive != eDriver::eOWNER || m_ulOwnerPasses != passes;
            });
            m_bWorkerWatching = false;
            if (taken) {
                m_OwnerPassed.wait_for(lock, kQuietPeriod, [&] { return m_eActive != eDriver::eOWNER; });
                return;
            }
            if (m_nOwnerDepth > 0) {
                return;  // within a pass or a call of the session there: nothing to take now
            }
            m_bOwnerBusy = true;
            HandToWorker();
        }
        // Its next pass tells that the owner's loop runs again.
        m_pOwnerSource->Signal();
    }

    // The owner's loop: polls the context while it has it, then gives it back when it should.
    void OwnerPass()
    {
        if (t_pInPass == this) {
            return;  // a pass further up this thread goes on
        }
        bool leave = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_eActive != eDriver::eOWNER) {
                // A signal from before a move, or the loop runs again after its thread was busy:
                // the session's thread gives the context back after its current handler.
                if (std::exchange(m_bOwnerBusy, false)) {
                    net::post(m_Io, [] {});
                }
                return;
            }
            ++m_nOwnerDepth;
            leave = MustLeaveOwner();
        }
        const void* const outer = std::exchange(t_pInPass, this);
        // A context that has stopped answers 0 to the pass's last poll; a pass that ends
        // otherwise leaves work counted, or a wake-up that brings another pass (Stop, Post).
        bool mayHaveStopped = leave;
        if (!leave) {
            // A peer that keeps sending must not hold the loop: what is left waits for the next pass.
            std::size_t ran = 0;
            mayHaveStopped = !RunReady(ran, true);
            if (ran == kHandlersPerPass) {
                m_pOwnerSource->Signal();
            }
        }
        EndOwnersTurn(mayHaveStopped && m_Io.stopped(), outer, [] {});
    }

    // Runs the context's ready handlers on the owner's loop, up to a pass's worth with those
    // `ran` already counts. The reactor is polled once, when its turn comes before handlers;
    // `alone` polls it also when nothing else is left (or the queue cannot be read), else that
    // ends the run and the run loop's wait sees the I/O. False when a poll found nothing to
    // run: the context may have stopped.
    bool RunReady(std::size_t& ran, bool alone)
    {
        auto& scheduler = net::use_service<net::detail::scheduler>(m_Io);
        bool reactorPolled = false;
        while (ran < kHandlersPerPass) {
            const eNext next = NextInPass(scheduler, reactorPolled);
            if ((next == eNext::eREACTOR_ONLY && (reactorPolled || !alone)) || (next == eNext::eUNKNOWN && !alone)) {
                return true;
            }
            reactorPolled = reactorPolled || next == eNext::eREACTOR_ONLY || next == eNext::eREACTOR;
            if (m_Io.poll_one() == 0) {
                return false;
            }
            ++ran;
        }
        return true;
    }

    // The end of a pass or wait on the owner's loop: the owner keeps the context unless it
    // has stopped or must leave. Staying, the turn ends under the same lock that decided it,
    // which also runs `underLock`.
    template <class F>
    void EndOwnersTurn(bool stopped, const void* outer, F&& underLock)
    {
        bool passed = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            underLock();
            if (!stopped && !MustLeaveOwner()) {
                PassEnds();
                passed = true;
            }
        }
        if (!passed) {
            MoveToWorker();
        }
        t_pInPass = outer;
        if (!passed) {
            OwnerPassed();
        }
    }

    // The owner's loop, in place of its own wait: waits at most timeoutMs for one of the
    // context's handlers (or for the loop's descriptor), then runs it and those queued behind
    // it as a pass does, the reactor polled once when its turn comes. A context that keeps
    // running handlers leaves the loop a look at its descriptor after a pass's worth.
    eWaited OwnerWait(int timeoutMs)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (t_pInPass == this || m_eActive != eDriver::eOWNER || !m_bOwnerWaits || MustLeaveOwner()) {
                return eWaited::eNOT_WAITED;
            }
            if (m_nHandlersRun >= kHandlersPerPass) {
                m_nHandlersRun = 0;
                return eWaited::eLOOP_READY;
            }
            ++m_nOwnerDepth;
        }
        const void* const outer = std::exchange(t_pInPass, this);
        beast::error_code ec;
        const long usec = timeoutMs < 0 ? -1L : static_cast<long>(timeoutMs) * 1000L;
        std::size_t ran = net::use_service<net::detail::scheduler>(m_Io).wait_one(usec, ec);
        // The next wait looks for the I/O that comes meanwhile.
        const bool mayHaveStopped = ran == 0 || !RunReady(ran, false);
        EndOwnersTurn(mayHaveStopped && m_Io.stopped(), outer, [&] {
            m_nHandlersRun = ran == 0 ? 0 : m_nHandlersRun + ran;
        });
        return ran > 0 ? eWaited::eRAN : eWaited::eLOOP_READY;
    }

    void OwnerPassed()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        PassEnds();
    }

    // Under the mutex.
    void PassEnds()
    {
        --m_nOwnerDepth;
        ++m_ulOwnerPasses;
        if (m_bWorkerWatching) {
            m_OwnerPassed.notify_all();
        }
    }

    // A connection opens, or the owner's loop stops running. Under the mutex.
    bool MustLeaveOwner() const { return m_nOpening > 0 || m_bOwnerStops; }

    // The session's thread, between two handlers.
    void MoveToOwner()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_nOpening > 0 || m_bOwnerBusy) {
                return;
            }
        }
        const auto owner = m_OwnerLoop();
        if (!owner || !JoinOwnerLoop(owner)) {
            return;
        }
        {
            // Waited in or watched as the owner gets the context, under the mutex that orders
            // every move: whoever hands it back later ends that.
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_nOpening > 0 || m_bOwnerBusy) {
                return;
            }
            if (!OwnerWaitsHere(*owner) &&
                !owner->WatchDescriptorPersistently(m_nReactor, platform::runloop::CRunLoop::eREAD,
                                                    [weak = weak_from_this()](int, std::uint16_t) {
                                                        if (const auto self = weak.lock()) {
                                                            self->OwnerPass();
                                                        }
                                                    })) {
                return;
            }
            m_eActive = eDriver::eOWNER;
        }
        m_pOwnerSource->Signal();
        // The owner's loop stopped meanwhile, maybe before its stop handler was in: the
        // context comes back unless a pass there has it already.
        if (!m_OwnerLoop()) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_eActive == eDriver::eOWNER && m_nOwnerDepth == 0) {
                HandToWorker();
            }
        }
    }

    // Under the mutex: the owner's loop waits in the reactor from now on, unless it has
    // another waiter. The reactor watches the loop's descriptor level-triggered, with its
    // interrupter's tag: the loop's events end the reactor's wait and nothing else.
    bool OwnerWaitsHere(platform::runloop::CRunLoop& owner)
    {
        if (!owner.SetWaiter(m_pWaiter)) {
            return false;
        }
        epoll_event watch{};
        watch.events = EPOLLIN;
        watch.data.ptr = m_pInterrupterTag;
        if (::epoll_ctl(m_nReactor, EPOLL_CTL_ADD, owner.Descriptor(), &watch) != 0) {
            owner.ClearWaiter(m_pWaiter);
            return false;
        }
        m_bOwnerWaits = true;
        m_nHandlersRun = 0;
        return true;
    }

    // The owner's thread, at the end of a pass.
    void MoveToWorker()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bOwnerStops = false;
            HandToWorker();
        }
        SignalWorker();
    }

    // Puts the owner's source and stop handler into the loop, out of the one before.
    bool JoinOwnerLoop(const std::shared_ptr<platform::runloop::CRunLoop>& owner)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (owner == m_pOwner) {
                return true;
            }
        }
        LeaveOwnerLoop();
        if (!owner->AddSource(m_pOwnerSource)) {
            return false;
        }
        const std::uint64_t handler = owner->AddStopHandler([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->OnOwnerStops();
            }
        });
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pOwner = owner;
        m_ulStopHandler = handler;
        return true;
    }

    void LeaveOwnerLoop()
    {
        std::shared_ptr<platform::runloop::CRunLoop> owner;
        std::uint64_t handler = 0;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            owner = std::exchange(m_pOwner, nullptr);
            handler = std::exchange(m_ulStopHandler, 0);
        }
        if (owner) {
            owner->ClearWaiter(m_pWaiter);
            owner->RemoveSource(m_pOwnerSource);
            owner->RemoveStopHandler(handler);
        }
    }

    // The owner's thread, as its loop stops running: the context goes to the session's thread
    // (at the end of the pass when this comes from within one).
    void OnOwnerStops()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bOwnerStops = m_eActive == eDriver::eOWNER;
        }
        OwnerPass();
    }

    const OwnerLoop m_OwnerLoop;
    // Before the context: the operations it destroys give their memory back here.
    CHandlerMemory m_HandlerMemory;
    // One thread runs it at a time, and only that thread starts, completes or closes its
    // sockets' operations (a connection's end closes them there): handlers it queues for
    // itself skip the scheduler's lock, and the reactor takes no lock per operation.
    net::io_context m_Io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    net::executor_work_guard<net::io_context::executor_type> m_Work;
    int m_nReactor = -1;
    void* m_pInterrupterTag = nullptr;
    std::shared_ptr<platform::runloop::CRunLoopSource> m_pOwnerSource;
    std::shared_ptr<platform::runloop::CRunLoop::IWaiter> m_pWaiter;

    static constexpr std::size_t kHandlersPerPass = 64;
    static constexpr std::chrono::milliseconds kOwnerTurn{20};
    static constexpr std::chrono::milliseconds kQuietPeriod{100};
    int m_nWorkerEvent = -1;  // wakes the session's thread when the context comes back

    mutable std::mutex m_Mutex;  // the driver and what decides moves
    std::condition_variable m_OwnerPassed;
    eDriver m_eActive = eDriver::eWORKER;
    int m_nOwnerDepth = 0;             // passes and calls of the session on the owner's thread
    std::uint64_t m_ulOwnerPasses = 0;  // those that have ended
    bool m_bWorkerWatching = false;
    bool m_bOwnerBusy = false;  // the session's thread took the context from a busy owner's thread
    bool m_bOwnerStops = false;
    bool m_bOwnerWaits = false;  // the owner's loop waits in the reactor; else it watches the reactor
    std::size_t m_nHandlersRun = 0;  // by the owner's waits since the loop last looked
    std::size_t m_nOpening = 0;
    std::vector<std::function<void()>> m_Openings;  // for the session's own thread
    std::shared_ptr<platform::runloop::CRunLoop> m_pOwner;  // the loop the owner's source sits in
    std::uint64_t m_ulStopHandler = 0;                       // in that loop
};

// ---- Task ----

CWebSocketTask::CWebSocketTask(std::uint64_t identifier, CUrlRequest request, std::weak_ptr<CWebSocketSession> session)
    : m_ulIdentifier(identifier), m_OriginalRequest(std::move(request)), m_pSession(std::move(session))
{
}

CWebSocketTask::~CWebSocketTask() = default;

std::string CWebSocketTask::TaskDescription() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_sDescription;
}

void CWebSocketTask::SetTaskDescription(std::string description)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_sDescription = std::move(description);
}

void CWebSocketTask::Resume()
{
    const auto session = m_pSession.lock();
    if (!session || m_bResumed.exchange(true)) {
        return;
    }
    session->m_pRunner->StartOpening([self = shared_from_this(), session] {
        auto connection = std::make_shared<CWebSocketConnection>(self, session, session->m_pRunner->Io(),
                                                                session->m_pRunner->HandlerMemory());
        {
            std::lock_guard<std::mutex> lock(self->m_Mutex);
            self->m_pConnection = connection;
        }
        // An invalidated session starts no task.
        if (session->IsInvalidated()) {
            connection->Abort(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
            return;
        }
        connection->Start();
    });
}

void CWebSocketTask::ReceiveMessage(ReceiveCompletion completion) { Receive(CReceiver{std::move(completion), {}}); }

void CWebSocketTask::ReceiveMessages(ReceiveHandler handler) { Receive(CReceiver{{}, std::move(handler)}); }

void CWebSocketTask::Receive(CReceiver receiver)
{
    const auto session = m_pSession.lock();
    if (!session) {
        return;
    }
    // The next read asked from a completion on the session's thread skips the wrapping.
    if (session->m_pRunner->RunningHere()) {
        ReceiveHere(std::move(receiver));
        return;
    }
    session->Dispatch([self = shared_from_this(), receiver = std::move(receiver)]() mutable {
        self->ReceiveHere(std::move(receiver));
    });
}

void CWebSocketTask::ReceiveHere(CReceiver receiver)
{
    if (!m_pConnection) {
        const CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                             "The WebSocket task has not started.");
        receiver.Deliver(nullptr, &error);
        return;
    }
    m_pConnection->Receive(std::move(receiver));
}

CWebSocketMessage CWebSocketMessage::Of(eType type, const void* bytes, std::size_t size)
{
    CWebSocketMessage message;
    message.type = type;
    const auto* const first = static_cast<const char*>(bytes);
    if (type == eType::eTEXT) {
        message.bytes.assign(first, size);
    } else {
        message.data.assign(first, first + size);
    }
    return message;
}

bool CWebSocketTask::CReceiver::Deliver(CWebSocketMessage* message, const CUrlError* error)
{
    if (once) {
        once(message != nullptr ? std::optional<CWebSocketMessage>(std::move(*message)) : std::nullopt, error);
        return false;
    }
    return repeating(message, error) && error == nullptr;
}

void CWebSocketTask::SendMessage(CWebSocketMessage message, SendCompletion completion)
{
    const auto session = m_pSession.lock();
    if (!session) {
        return;
    }
    const bool here = session->m_pRunner->RunningHere();
    // On the session's thread with nothing queued or being handed over, the message goes to
    // the connection at once. Only this thread sets the connection; a hand-over that another
    // thread began before this call shows in the flag, and its messages go first.
    if (here && m_pConnection && !m_pHandOverPending->load()) {
        m_pConnection->Send(std::move(message), std::move(completion), true);
        return;
    }
    // Messages queue here; one call on the session's thread hands over all that came meanwhile.
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Outgoing.emplace_back(std::move(message), std::move(completion));
        if (m_pHandOverPending->load()) {
            return;
        }
        m_pHandOverPending->store(true);
    }
    if (here) {
        HandOverOutgoing();
        return;
    }
    session->Dispatch([self = shared_from_this()] { self->HandOverOutgoing(); });
}

void CWebSocketTask::SendMessage(CWebSocketMessage::eType type, const void* bytes, std::size_t size,
                                 SendCompletion completion)
{
    // As above: only the session's thread sets the connection.
    if (const auto session = m_pSession.lock(); session && session->m_pRunner->RunningHere() && m_pConnection &&
                                                 !m_pHandOverPending->load() &&
                                                 m_pConnection->SendAtOnce(type, bytes, size, completion)) {
        return;
    }
    SendMessage(CWebSocketMessage::Of(type, bytes, size), std::move(completion));
}

void CWebSocketTask::HandOverOutgoing()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Outgoing.empty()) {
                m_pHandOverPending->store(false);
                return;
            }
            m_HandingOver.swap(m_Outgoing);
        }
        for (auto& [message, completion] : m_HandingOver) {
            if (!m_pConnection) {
                const CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                                     "The WebSocket task has not started.");
                if (completion) {
                    completion(&error);
                }
                continue;
            }
            m_pConnection->Send(std::move(message), std::move(completion), false);
        }
        m_HandingOver.clear();
        // A write in progress takes what comes meanwhile when it ends: no call is posted per message.
        if (m_pConnection && m_pConnection->IsWriting()) {
            return;
        }
    }
}

void CWebSocketTask::SendPing(PongHandler handler)
{
    const auto session = m_pSession.lock();
    if (!session) {
        return;
    }
    session->Dispatch([self = shared_from_this(), handler = std::move(handler)]() mutable {
        if (!self->m_pConnection) {
            const CUrlError error = MakeUrlError(platform::urlsession::eURL_ERROR_NETWORK_CONNECTION_LOST,
                                                 "The WebSocket task has not started.");
            if (handler) {
                handler(&error);
            }
            return;
        }
        self->m_pConnection->Ping(std::move(handler));
    });
}

void CWebSocketTask::CancelWithCloseCode(std::int32_t code, std::string reason)
{
    const auto session = m_pSession.lock();
    if (!session) {
        return;
    }
    // A handshake waiting on the session's thread for an answer gives it up now.
    session->Post([self = shared_from_this(), code, reason = std::move(reason)]() mutable {
        if (self->m_pConnection) {
            // Messages sent before the close go before it.
            self->HandOverOutgoing();
            self->m_pConnection->Cancel(code, std::move(reason));
        }
    });
    if (const auto connection = Connection()) {
        connection->AbandonPendingAnswer();
    }
}

std::shared_ptr<CWebSocketConnection> CWebSocketTask::Connection() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pConnection;
}

// ---- Delegate defaults ----

void IWebSocketSessionDelegate::DidOpenWithProtocol(const WebSocketTaskPtr&, const std::string&) {}
void IWebSocketSessionDelegate::DidCloseWithCode(const WebSocketTaskPtr&, std::int32_t, const std::string&) {}
void IWebSocketSessionDelegate::DidCompleteWithError(const WebSocketTaskPtr&, const CUrlError*) {}
void IWebSocketSessionDelegate::DidBecomeInvalidWithError(const CUrlError*) {}

void IWebSocketSessionDelegate::WillPerformHTTPRedirection(const WebSocketTaskPtr&, const CHttpUrlResponse&,
                                                           const CUrlRequest& newRequest,
                                                           RedirectionCompletion completion)
{
    completion(newRequest);
}

void IWebSocketSessionDelegate::DidReceiveChallenge(const WebSocketTaskPtr&, const CAuthenticationChallenge&,
                                                    ChallengeCompletion completion)
{
    completion(eChallengeDisposition::ePERFORM_DEFAULT_HANDLING, nullptr);
}

// ---- Session ----

std::shared_ptr<CWebSocketSession> CWebSocketSession::Create(const CWebSocketSessionConfiguration& configuration,
                                                             std::shared_ptr<IWebSocketSessionDelegate> delegate)
{
    std::shared_ptr<CWebSocketSession> session(new CWebSocketSession(configuration, std::move(delegate)));
    session->m_pSelf = session;
    session->m_pRunner->Start();
    return session;
}

CWebSocketSession::CWebSocketSession(const CWebSocketSessionConfiguration& configuration,
                                     std::shared_ptr<IWebSocketSessionDelegate> delegate)
    : m_Configuration(configuration),
      m_pDelegate(std::move(delegate)),
      m_pRunner(std::make_shared<CRunner>(configuration.ownerRunLoop))
{
}

CWebSocketSession::~CWebSocketSession() { m_pRunner->Stop(); }

std::size_t CWebSocketSession::LiveSessions() { return g_nLiveSessions.load(); }

void CWebSocketSession::SetOpeningHandOverHook(std::function<void()> hook) { g_HandOverHook.Set(std::move(hook)); }

void CWebSocketSession::SetTimerEndHook(std::function<void(eTimerEnd)> hook) { g_TimerEndHook.Set(std::move(hook)); }

void CWebSocketSession::Post(std::function<void()> work) { m_pRunner->Post(std::move(work)); }

void CWebSocketSession::Dispatch(std::function<void()> work) { m_pRunner->Dispatch(std::move(work)); }

bool CWebSocketSession::OnOwnersLoop() const { return m_pRunner->OnOwnersLoop(); }

void CWebSocketSession::OpeningEnds() { m_pRunner->OpeningEnds(); }

WebSocketTaskPtr CWebSocketSession::WebSocketTaskWithRequest(const CUrlRequest& request)
{
    WebSocketTaskPtr task(new CWebSocketTask(m_ulNextTaskId++, request, weak_from_this()));
    std::lock_guard<std::mutex> lock(m_TasksMutex);
    m_Tasks.push_back(task);
    return task;
}

void CWebSocketSession::InvalidateAndCancel()
{
    m_bInvalidated = true;
    std::vector<WebSocketTaskPtr> tasks;
    {
        std::lock_guard<std::mutex> lock(m_TasksMutex);
        tasks = m_Tasks;
    }
    for (const auto& task : tasks) {
        if (const auto connection = task->Connection()) {
            connection->AbandonPendingAnswer();
        }
    }
    Post([self = shared_from_this(), tasks] {
        for (const auto& task : tasks) {
            if (task->m_pConnection) {
                task->m_pConnection->Abort(MakeUrlError(platform::urlsession::eURL_ERROR_CANCELLED, "cancelled"));
            } else {
                self->TaskEnded(task);
            }
        }
        self->InvalidateWhenIdle();
    });
}

void CWebSocketSession::FinishTasksAndInvalidate()
{
    m_bInvalidated = true;
    Post([self = shared_from_this()] {
        // Tasks never resumed will not run.
        std::vector<WebSocketTaskPtr> idle;
        {
            std::lock_guard<std::mutex> lock(self->m_TasksMutex);
            for (const auto& task : self->m_Tasks) {
                if (!task->m_bResumed) {
                    idle.push_back(task);
                }
            }
        }
        for (const auto& task : idle) {
            self->TaskEnded(task);
        }
        self->InvalidateWhenIdle();
    });
}

void CWebSocketSession::TaskEnded(const WebSocketTaskPtr& task)
{
    {
        std::lock_guard<std::mutex> lock(m_TasksMutex);
        m_Tasks.erase(std::remove(m_Tasks.begin(), m_Tasks.end(), task), m_Tasks.end());
    }
    if (m_bInvalidated) {
        InvalidateWhenIdle();
    }
}

void CWebSocketSession::InvalidateWhenIdle()
{
    {
        std::lock_guard<std::mutex> lock(m_TasksMutex);
        if (!m_Tasks.empty() || m_bBecameInvalid) {
            return;
        }
    }
    m_bBecameInvalid = true;
    if (const auto delegate = std::move(m_pDelegate)) {
        delegate->DidBecomeInvalidWithError(nullptr);
    }
    m_pRunner->Stop();
    // The last reference may go here, on the session's own thread.
    const auto self = std::move(m_pSelf);
}

}  // namespace platform::websocket
