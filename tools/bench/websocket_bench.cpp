// bench-lib: kalvorn_static
// WebSocket over loopback, in paired rounds (PairedRounds.h), idle and beside a
// CPU load: messages per second and process CPU per message through the kit's
// session on the platform WebSocket task (Boost.Beast; an open connection runs on
// the core thread's run loop, where its events are handled) and, on the same peer, through a plain synchronous
// Boost.Beast client: echo round trips and one way, 1 KiB and 64 KiB messages.
// Both clients do the same work at each size: text messages, one frame per
// message (no automatic fragmentation, 64 KiB write buffer, as the kit's task
// sets), TCP_NODELAY, one reused read buffer. The peer is a Beast server in a
// child process (its CPU is not counted): "/echo" echoes each message, "/sink"
// counts what it receives and answers "done" with the byte count. The 1 KiB echo
// also runs through Beast's asynchronous API on an io_context of its own
// ("beast-async"), for reference: what an event loop costs a client that does
// nothing else.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "BeastWebSocketPeer.h"
#include "BenchSupport.h"
#include "PairedRounds.h"

namespace {

using namespace vantorkit;
using namespace bench::beast_ws;
using bench::CBeastAsyncClient;
using bench::CBeastClient;
using bench::PeerPort;
using bench::StartPeerProcess;
using bench::Url;

constexpr auto kWait = std::chrono::seconds(30);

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
            m_Message = message;
        }
        m_Echoes.Arm(count);
        m_pHub->PostEventLoopMethod([this] { SendCurrent(); });
        return m_Echoes.WaitUntilDone(kWait);
    }
    // count messages one way, then "done", from the core thread; true when acknowledged.
    bool Burst(const std::string& message, int count)
    {
        m_Echoes.Arm(1);  // the acknowledgement
        m_pHub->PostEventLoopMethod([this, message, count] {
            for (int i = 0; i < count; ++i) {
                m_pSession->Send(message.data(), message.size(), nullptr);
            }
            m_pSession->Send("done", 4, nullptr);
        });
        return m_Echoes.WaitUntilDone(kWait);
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
        if (m_Echoes.Heard()) {
            m_pSession->Send(m_Message.data(), m_Message.size(), nullptr);
        }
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
    bench::CEchoCount m_Echoes;  // heard on the core thread
    std::string m_Message;  // written before a run starts, read on the core thread during it
    bool m_bConnected = false;
};

// ---- Benchmarks ----

constexpr int kBatch = 64;
// Bytes of one one-way iteration: enough messages that the hand-over to and from
// the benchmark's thread does not decide the figure.
constexpr std::size_t kBurstBytes = 4 * 1024 * 1024;

// One iteration: 64 echo round trips.
template <class Client, std::size_t kSize>
void EchoRoundTrips(benchmark::State& state)
{
    SetLogLevel(0);
    Client client("/echo");
    const std::string message(kSize, 'e');
    bool failed = !client.RoundTrips(message, 1) || !bench::WarmUp([&] { return client.RoundTrips(message, kBatch); });
    bench::CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        if (failed || !client.RoundTrips(message, kBatch)) {
            state.SkipWithError("an echo is missing");
            break;
        }
        done += kBatch;
    }
    meter.Stop(state, done);
}

// One iteration: 4 MiB of messages one way, then their acknowledgement.
template <class Client, std::size_t kSize>
void OneWay(benchmark::State& state)
{
    SetLogLevel(0);
    Client client("/sink");
    const std::string message(kSize, 's');
    const int count = static_cast<int>(kBurstBytes / message.size());
    bool failed = !client.Burst(message, 1) || !bench::WarmUp([&] { return client.Burst(message, count); });
    bench::CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        if (failed || !client.Burst(message, count)) {
            state.SkipWithError("no acknowledgement");
            break;
        }
        done += count;
    }
    meter.Stop(state, done);
}

}  // namespace

int main(int argc, char** argv)
{
    if (!StartPeerProcess()) {
        std::fprintf(stderr, "the peer did not start\n");
        return 1;
    }
    return bench::Main(argc, argv, [] {
        auto& rounds = bench::CRounds::Get();
        rounds.AddPeer(bench::PeerPid());
        // Beast's asynchronous API on a loop of its own, for reference: the kit is compared with
        // the synchronous client.
        rounds.AddShape("echo-1KiB",
                        {{"beast", EchoRoundTrips<CBeastClient, 1024>},
                         {"kit", EchoRoundTrips<CSessionClient, 1024>},
                         {"beast-async", EchoRoundTrips<CBeastAsyncClient, 1024>}},
                        300);
        rounds.AddShape("echo-64KiB",
                        {{"beast", EchoRoundTrips<CBeastClient, 65536>}, {"kit", EchoRoundTrips<CSessionClient, 65536>}},
                        100);
        rounds.AddShape("one-way-1KiB", {{"beast", OneWay<CBeastClient, 1024>}, {"kit", OneWay<CSessionClient, 1024>}},
                        100);
        rounds.AddShape("one-way-64KiB",
                        {{"beast", OneWay<CBeastClient, 65536>}, {"kit", OneWay<CSessionClient, 65536>}}, 200);
    });
}
