// bench-lib: kalvorn_static
// WebSocket over loopback through the kit's own client (Wavecrest: the socket on
// the platform streams, its work queue and delegate queue) and, on the same peer
// in the same run, through a plain synchronous Boost.Beast client and through
// Beast in the kit's thread model (network thread, messages on a serial queue),
// in paired rounds (PairedRounds.h), idle and beside a CPU load: echo round trips
// and one way, 1 KiB and 64 KiB messages, with process CPU per message. Ratios are
// to the synchronous client; the queued client's figures are beside them.
// Both clients send text messages as one frame each over TCP_NODELAY sockets.
// The peer is a Beast server in a child process (BeastWebSocketPeer.h).
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BeastWebSocketPeer.h"
#include "BenchSupport.h"
#include "PairedRounds.h"
#include "base/Log.h"
#include "base/http/wavecrest/WCWebSocket.h"

namespace {

using namespace vantorkit;
using bench::CBeastClient;
using namespace bench::beast_ws;

constexpr auto kWait = std::chrono::seconds(30);

// What both queued clients share: the benchmark's calls, and each message heard on the
// user's queue, where an echo sends the next message.
class CQueuedDriver {
public:
    virtual ~CQueuedDriver() = default;

    // count round trips; false when an echo is missing.
    bool RoundTrips(const std::string& message, int count)
    {
        Arm(count, message);
        Send(message);
        return WaitUntilDone();
    }
    // count messages one way, then "done"; true once acknowledged.
    bool Burst(const std::string& message, int count)
    {
        Arm(1, {});
        for (int i = 0; i < count; ++i) {
            Send(message);
        }
        Send("done");
        return WaitUntilDone();
    }

protected:
    // Any thread.
    virtual void Send(const std::string& message) = 0;

    // The user's queue. The message is the queue's during a run (set before the run's first
    // send): an echo sends the next message from the same string, as the plain client's loop
    // copies nothing per message.
    void OnReceived()
    {
        if (m_Echoes.Heard()) {
            Send(m_Message);
        }
    }
    void SignalOpen()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Changed.notify_all();
    }
    void WaitUntilOpen()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, kWait, [&] { return m_bOpen; });
    }

private:
    void Arm(int remaining, const std::string& message)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Message = message;
        }
        m_Echoes.Arm(remaining);
    }
    bool WaitUntilDone() { return m_Echoes.WaitUntilDone(kWait); }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bench::CEchoCount m_Echoes;  // heard on the user's queue
    std::string m_Message;
    bool m_bOpen = false;
};

// ---- The kit's own client ----

class CWavecrestClient : public CQueuedDriver {
public:
    explicit CWavecrestClient(const char* path)
        : m_pDelegate(std::make_shared<VTWCWebSocketDelegate>()),
          m_pQueue(platform::dispatch::Queue::serial("WC bench"))
    {
        m_pDelegate->didOpen = [this](const auto&) { SignalOpen(); };
        m_pDelegate->didReceiveMessageWithString = [this](const auto&, const std::string&) { OnReceived(); };
        m_pSocket = VTWCWebSocket::initWithURL("ws://127.0.0.1:" + std::to_string(bench::PeerPort()) + path);
        m_pSocket->setDelegateDispatchQueue(m_pQueue);
        m_pSocket->setDelegate(m_pDelegate);
        m_pSocket->open();
        WaitUntilOpen();
    }
    ~CWavecrestClient() override { m_pSocket->close(); }

private:
    void Send(const std::string& message) override { m_pSocket->sendString(message, nullptr); }

    std::shared_ptr<VTWCWebSocketDelegate> m_pDelegate;
    std::shared_ptr<platform::dispatch::Queue> m_pQueue;
    std::shared_ptr<VTWCWebSocket> m_pSocket;
};

// ---- Beast in the kit's thread model ----

// What a careful Beast user writes for the thread model the kit's client has: the socket's
// reads and writes on a network thread of their own (an io_context with a chain of async
// reads and one async write at a time), each message handed to the user's serial queue
// (the same kind of queue as the kit's delegate queue), and sends from any thread posted
// to the network thread.
class CBeastQueuedClient : public CQueuedDriver {
public:
    explicit CBeastQueuedClient(const char* path)
        : m_Stream(m_Io), m_Guard(net::make_work_guard(m_Io)), m_pQueue(platform::dispatch::Queue::serial("Beast bench"))
    {
        m_Stream.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), bench::PeerPort()));
        m_Stream.next_layer().set_option(tcp::no_delay(true));
        m_Stream.auto_fragment(false);
        m_Stream.write_buffer_bytes(64 * 1024);
        m_Stream.read_message_max(16 * 1024 * 1024);
        m_Stream.handshake("127.0.0.1:" + std::to_string(bench::PeerPort()), path);
        m_Stream.text(true);
        Read();
        m_Thread = std::thread([this] { m_Io.run(); });
    }
    ~CBeastQueuedClient() override
    {
        net::post(m_Io, [this] {
            beast::error_code ignored;
            m_Stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
            m_Stream.next_layer().close(ignored);
            m_Guard.reset();
        });
        m_Thread.join();
    }

private:
    void Read()
    {
        m_Stream.async_read(m_Buffer, [this](const beast::error_code& error, std::size_t) {
            if (error) {
                return;
            }
            std::string text = beast::buffers_to_string(m_Buffer.data());
            m_Buffer.consume(m_Buffer.size());
            m_pQueue->async([this, text = std::move(text)] { OnReceived(); });
            Read();
        });
    }
    void Send(const std::string& message) override
    {
        net::post(m_Io, [this, message] {
            m_Outgoing.push_back(message);
            if (m_Outgoing.size() == 1) {
                Write();
            }
        });
    }
    void Write()
    {
        m_Stream.async_write(net::buffer(m_Outgoing.front()), [this](const beast::error_code& error, std::size_t) {
            m_Outgoing.pop_front();
            if (!error && !m_Outgoing.empty()) {
                Write();
            }
        });
    }

    net::io_context m_Io;
    ws::stream<tcp::socket> m_Stream;
    net::executor_work_guard<net::io_context::executor_type> m_Guard;
    std::shared_ptr<platform::dispatch::Queue> m_pQueue;
    beast::flat_buffer m_Buffer;
    std::deque<std::string> m_Outgoing;  // network thread
    std::thread m_Thread;
};

// ---- Benchmarks ----

constexpr int kBatch = 64;
// Bytes of one one-way iteration: enough messages that the hand-over to and from
// the benchmark's thread does not decide the figure.
constexpr std::size_t kBurstBytes = 4 * 1024 * 1024;

// One iteration: 64 echo round trips ("/echo"), or 4 MiB of messages one way and their
// acknowledgement ("/sink").
template <class Client, std::size_t kSize, bool kEcho>
void Messages(benchmark::State& state)
{
    SetLogLevel(0);
    Client client(kEcho ? "/echo" : "/sink");
    const std::string message(kSize, kEcho ? 'e' : 's');
    const int count = kEcho ? kBatch : static_cast<int>(kBurstBytes / kSize);
    const auto run = [&](int messages) {
        return kEcho ? client.RoundTrips(message, messages) : client.Burst(message, messages);
    };
    bool failed = !run(1) || !bench::WarmUp([&] { return run(count); });
    bench::CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        if (failed || !run(count)) {
            state.SkipWithError(kEcho ? "an echo is missing" : "no acknowledgement");
            break;
        }
        done += count;
    }
    meter.Stop(state, done);
}

// The plain client first: the ratios are to it.
template <std::size_t kSize, bool kEcho>
std::vector<bench::CRounds::Side> Sides()
{
    return {{"beast", Messages<CBeastClient, kSize, kEcho>},
            {"beast-queued", Messages<CBeastQueuedClient, kSize, kEcho>},
            {"kit", Messages<CWavecrestClient, kSize, kEcho>}};
}

}  // namespace

int main(int argc, char** argv)
{
    // The peer runs in a child process started before this process has threads.
    if (!bench::StartPeerProcess()) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    return bench::Main(argc, argv, [] {
        auto& rounds = bench::CRounds::Get();
        rounds.AddPeer(bench::PeerPid());
        rounds.AddShape("echo-1KiB", Sides<1024, true>(), 300);
        rounds.AddShape("echo-64KiB", Sides<65536, true>(), 100);
        rounds.AddShape("one-way-1KiB", Sides<1024, false>(), 100);
        rounds.AddShape("one-way-64KiB", Sides<65536, false>(), 200);
    });
}
