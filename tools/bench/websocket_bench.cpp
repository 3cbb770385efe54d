// bench-lib: kalvorn_static
// WebSocket over loopback, through the kit's session on the platform WebSocket
// task (Boost.Beast on its own thread, events through the core thread) and, on
// the same peer in the same run, through a plain synchronous Boost.Beast client:
// echo round trips per second and one-way throughput (MB/s) for 1 KiB and
// 64 KiB messages. The peer is a Beast server in this process: "/echo" echoes
// each message, "/sink" counts what it receives and answers "done" with the
// byte count.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/CoreFacilities.h"
#include "base/Log.h"
#include "base/http/platform/CoreFoundationWebsocketSession.h"
#include "BenchSupport.h"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
using net::ip::tcp;
using namespace vantorkit;

constexpr auto kWait = std::chrono::seconds(30);

// ---- The peer ----

class CBeastPeer {
public:
    CBeastPeer() : m_Acceptor(m_Io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0))
    {
        m_Thread = std::thread([this] { Accept(); });
    }
    ~CBeastPeer()
    {
        m_bStopping = true;
        beast::error_code ignored;
        // Wakes the accept with a connection of our own.
        tcp::socket wake(m_Io);
        wake.connect(m_Acceptor.local_endpoint(), ignored);
        m_Thread.join();
        for (auto& thread : m_Connections) {
            thread.join();
        }
    }
    std::uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    void Accept()
    {
        while (!m_bStopping) {
            tcp::socket socket(m_Io);
            beast::error_code ec;
            m_Acceptor.accept(socket, ec);
            if (ec || m_bStopping) {
                return;
            }
            m_Connections.emplace_back([socket = std::move(socket)]() mutable { Serve(std::move(socket)); });
        }
    }
    static void Serve(tcp::socket socket)
    {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        ws::stream<tcp::socket> stream(std::move(socket));
        beast::http::request<beast::http::empty_body> request;
        beast::flat_buffer buffer;
        beast::http::read(stream.next_layer(), buffer, request, ec);
        if (ec) {
            return;
        }
        stream.read_message_max(0);
        stream.accept(request, ec);
        const bool sink = request.target() == "/sink";
        std::uint64_t received = 0;
        while (!ec) {
            beast::flat_buffer message;
            stream.read(message, ec);
            if (ec) {
                break;
            }
            if (!sink) {
                stream.text(stream.got_text());
                stream.write(message.data(), ec);
                continue;
            }
            if (stream.got_text() && beast::buffers_to_string(message.data()) == "done") {
                stream.text(true);
                stream.write(net::buffer("done " + std::to_string(received)), ec);
                received = 0;
            } else {
                received += message.size();
            }
        }
    }

    net::io_context m_Io;
    tcp::acceptor m_Acceptor;
    std::thread m_Thread;
    std::vector<std::thread> m_Connections;
    std::atomic<bool> m_bStopping{false};
};

CBeastPeer& Peer()
{
    static CBeastPeer peer;
    return peer;
}

std::string Url(const char* path) { return "ws://127.0.0.1:" + std::to_string(Peer().Port()) + path; }

// ---- The kit's session ----

class CSessionClient : public IWebsocketSessionDataObserver, public IWebsocketSessionStateObserver {
public:
    explicit CSessionClient(const char* path) : m_pHub(CCoreFacilities::Create(true, 0, nullptr))
    {
        m_pHub->StartProcessingLoop();
        OnLoop([&] {
            m_pSession = std::make_shared<CCoreFoundationWebsocketSession>(m_pHub);
            m_pSession->AddDataObserver(this);
            m_pSession->AddStateObserver(this);
            m_pSession->Open(CEndpointInfo(Url(path)), {});
        });
        Wait([&] { return m_bConnected; });
    }
    ~CSessionClient()
    {
        OnLoop([&] {
            m_pSession->RemoveDataObserver(this);
            m_pSession->RemoveStateObserver(this);
            m_pSession->Close();
            m_pSession.reset();
        });
        m_pHub->StopProcessingLoop();
    }

    // count echo round trips, driven on the core thread as the session's users do:
    // each echo that arrives sends the next message. False when an echo is missing.
    bool RoundTrips(const std::string& message, int count)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_nRemaining = count;
            m_Message = message;
        }
        m_pHub->PostEventLoopMethod([this] { SendCurrent(); });
        return WaitUntilDone();
    }
    // count messages one way, then "done", from the core thread; true when acknowledged.
    bool Burst(const std::string& message, int count)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_nRemaining = 1;  // the acknowledgement
        }
        m_pHub->PostEventLoopMethod([this, message, count] {
            for (int i = 0; i < count; ++i) {
                m_pSession->Send(message.data(), message.size(), nullptr);
            }
            m_pSession->Send("done", 4, nullptr);
        });
        return WaitUntilDone();
    }

    // Core thread.
    void OnWebsocketSessionTextReceived(const std::string&) override { OnReceived(); }
    void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>&) override { OnReceived(); }
    void OnWebsocketSessionConnected() override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bConnected = true;
        m_Changed.notify_all();
    }
    void OnWebsocketSessionClosed() override {}
    void OnWebsocketSessionError(const CChannelError&) override {}

private:
    void SendCurrent()
    {
        std::string message;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            message = m_Message;
        }
        m_pSession->Send(message.data(), message.size(), nullptr);
    }
    void OnReceived()
    {
        bool more = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            more = --m_nRemaining > 0;
            if (!more) {
                m_Changed.notify_all();
            }
        }
        if (more) {
            m_pSession->Send(m_Message.data(), m_Message.size(), nullptr);
        }
    }
    bool WaitUntilDone()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_nRemaining <= 0; });
    }
    template <class F>
    void OnLoop(F&& call)
    {
        bench::RunOnLoop(*m_pHub, std::forward<F>(call));
    }
    template <class P>
    void Wait(P&& predicate)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, kWait, predicate);
    }

    std::shared_ptr<CCoreFacilities> m_pHub;
    std::shared_ptr<CCoreFoundationWebsocketSession> m_pSession;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_nRemaining = 0;
    std::string m_Message;  // written before a run starts, read on the core thread during it
    bool m_bConnected = false;
};

// ---- The plain Beast client ----

class CBeastClient {
public:
    explicit CBeastClient(const char* path) : m_Stream(m_Io)
    {
        m_Stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), Peer().Port()));
        m_Stream.next_layer().set_option(tcp::no_delay(true));
        m_Stream.handshake("127.0.0.1:" + std::to_string(Peer().Port()), path);
    }
    ~CBeastClient()
    {
        beast::error_code ignored;
        m_Stream.close(ws::close_code::normal, ignored);
    }
    bool RoundTrips(const std::string& message, int count)
    {
        m_Stream.text(true);
        for (int i = 0; i < count; ++i) {
            m_Stream.write(net::buffer(message));
            beast::flat_buffer buffer;
            m_Stream.read(buffer);
            if (buffer.size() != message.size()) {
                return false;
            }
        }
        return true;
    }
    bool Burst(const std::string& message, int count)
    {
        m_Stream.text(true);
        for (int i = 0; i < count; ++i) {
            m_Stream.write(net::buffer(message));
        }
        m_Stream.write(net::buffer(std::string("done")));
        beast::flat_buffer buffer;
        m_Stream.read(buffer);
        return buffer.size() != 0;
    }

private:
    net::io_context m_Io;
    ws::stream<tcp::socket> m_Stream;
};

// ---- Benchmarks ----

constexpr int kBatch = 64;
// Bytes of one one-way iteration: enough messages that the hand-over to and from
// the benchmark's thread does not decide the figure.
constexpr std::size_t kBurstBytes = 4 * 1024 * 1024;

// One iteration: 64 echo round trips.
template <class Client>
void BM_EchoRoundTrip(benchmark::State& state)
{
    SetLogLevel(0);
    Client client("/echo");
    const std::string message(static_cast<std::size_t>(state.range(0)), 'e');
    for (auto _ : state) {
        if (!client.RoundTrips(message, kBatch)) {
            state.SkipWithError("an echo is missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBatch * message.size()));
}

// One iteration: 4 MiB of messages one way, then their acknowledgement.
template <class Client>
void BM_OneWay(benchmark::State& state)
{
    SetLogLevel(0);
    Client client("/sink");
    const std::string message(static_cast<std::size_t>(state.range(0)), 's');
    const int count = static_cast<int>(kBurstBytes / message.size());
    for (auto _ : state) {
        if (!client.Burst(message, count)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * message.size()));
}

BENCHMARK_TEMPLATE(BM_EchoRoundTrip, CSessionClient)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_TEMPLATE(BM_EchoRoundTrip, CBeastClient)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneWay, CSessionClient)->Arg(1024)->Arg(64 * 1024)->UseRealTime();
BENCHMARK_TEMPLATE(BM_OneWay, CBeastClient)->Arg(1024)->Arg(64 * 1024)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
