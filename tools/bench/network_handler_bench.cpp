// bench-lib: kalvorn_static
// TLS echo over loopback against openssl s_server -rev (started here, certificates
// made here with openssl; it answers each line reversed), through CNetworkHandler
// (the network-connection stand-in on the core thread's run loop, events through
// the handler's run-loop sources) side by side with a plain OpenSSL client loop on
// the same server, in paired rounds idle and beside a CPU load (PairedRounds.h):
// round trips per second for 32-byte and 1 KiB lines, and echoes per second of 1 MiB
// of 1 KiB lines sent at once, each with process CPU per item. load1 is the
// one-minute load average at the start of a run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/CoreFacilities.h"
#include "base/Log.h"
#include "base/security/CertificateManager.h"
#include "base/socket/NetworkHandler.h"
#include "BenchSupport.h"
#include "PairedRounds.h"

namespace {

using namespace vantorkit;

constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr auto kWait = std::chrono::seconds(30);
constexpr int kRoundTripsPerIteration = 64;
constexpr std::size_t kThroughputLines = 1024;
constexpr std::size_t kThroughputLineLength = 1023;  // with its line end, 1 KiB

int ConnectLoopback(std::uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        return fd;
    }
    if (fd >= 0) {
        close(fd);
    }
    return -1;
}

// s_server -rev on 127.0.0.1 for the life of the process.
class CServer {
public:
    CServer()
    {
        char pattern[] = "/tmp/tls_echo_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_Dir = pattern;
        const std::string d = m_Dir;
        if (!bench::RunProgram({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", d + "/server.key", "-out", d + "/server.pem", "-days", "2", "-subj", "/CN=127.0.0.1",
                  "-addext", "subjectAltName=IP:127.0.0.1"})) {
            return;
        }
        for (m_Port = static_cast<std::uint16_t>(20000 + getpid() % 20000); m_Port < 60000; ++m_Port) {
            m_Pid = bench::SpawnProgram({kOpenssl, "s_server", "-accept", "127.0.0.1:" + std::to_string(m_Port), "-cert",
                           d + "/server.pem", "-key", d + "/server.key", "-rev", "-quiet"},
                          true);
            for (int attempt = 0; attempt < 100 && m_Pid > 0; ++attempt) {
                if (const int fd = ConnectLoopback(m_Port); fd >= 0) {
                    close(fd);
                    return;
                }
                int status = 0;
                if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
                    m_Pid = 0;  // the port was taken
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            Stop();
        }
    }
    ~CServer()
    {
        Stop();
        if (!m_Dir.empty()) {
            std::filesystem::remove_all(m_Dir);
        }
    }
    bool Ready() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    std::uint16_t Port() const { return m_Port; }

private:
    void Stop()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
            m_Pid = 0;
        }
    }

    std::string m_Dir;
    pid_t m_Pid = 0;
    std::uint16_t m_Port = 0;
};

CServer& Server()
{
    static CServer server;
    return server;
}

std::string Line(std::size_t length)
{
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
        line += static_cast<char>('a' + i % 26);
    }
    return line + "\n";
}

std::string ThroughputText()
{
    std::string text;
    for (std::size_t i = 0; i < kThroughputLines; ++i) {
        text += Line(kThroughputLineLength);
    }
    return text;
}

// Trusts the server it is given the certificate of; answers at once.
class CPinnedCertificateManager : public ICertificateManager {
public:
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return false; }
    void ValidateCertificates(const CCertificateValidationRequest& request) override
    {
        request.m_pRequester->OnCertificateValidationResult(
            request, CCertificateValidationResult(eCERT_VALIDATION_TRUSTED, 0, ""));
    }
};

// ---- Through the network handler ----

class CHandlerClient : public ISocketObserver {
public:
    CHandlerClient() : m_pHub(CCoreFacilities::Create(true, 0, nullptr))
    {
        m_pHub->StartProcessingLoop();
        OnLoop([&] {
            m_pHandler = static_cast<CNetworkHandler*>(
                m_pHub->CreateSocket(1, std::make_shared<CPinnedCertificateManager>()));
            m_pHandler->AddObserver(this);
            CSocketError error;
            m_pHandler->Bind(CTransportAddress("", 0, eTLS, eIPv4), 0, &error);
            m_pHandler->StartConnect(CTransportAddress("127.0.0.1", Server().Port(), eTLS, eIPv4), &error);
        });
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, kWait, [&] { return m_bConnected || m_bFailed; });
    }
    ~CHandlerClient()
    {
        OnLoop([&] {
            m_pHandler->RemoveObserver(this);
            m_pHandler->Destroy();
        });
        m_pHub->StopProcessingLoop();
    }
    bool Connected()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_bConnected;
    }

    // count round trips of the line, driven on the core thread: each echo sends the next.
    bool RoundTrips(const std::string& line, int count)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Line = line;
            m_nRemaining = count;
            m_nExpected = line.size();
            m_nReceived = 0;
        }
        m_pHub->PostEventLoopMethod([this] { SendLine(); });
        return WaitUntilDone();
    }
    // The whole text at once; true when all of it came back.
    bool Echo(const std::string& text)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Line.clear();
            m_nRemaining = 1;
            m_nExpected = text.size();
            m_nReceived = 0;
        }
        m_pHub->PostEventLoopMethod([this, &text] {
            m_pHandler->Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        });
        return WaitUntilDone();
    }

    void OnSocketConnected(CSocket*) override { Notify([&] { m_bConnected = true; }); }
    void OnSocketConnectFailed(CSocket*, const CSocketError&) override { Notify([&] { m_bFailed = true; }); }
    void OnSocketDataReceived(CSocket*, const std::uint8_t*, std::size_t length) override
    {
        bool next = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_nReceived += length;
            if (m_nReceived < m_nExpected) {
                return;
            }
            m_nReceived -= m_nExpected;
            next = --m_nRemaining > 0;
            if (!next) {
                m_Changed.notify_all();
            }
        }
        if (next) {
            SendLine();
        }
    }
    void OnSocketDatagramReceived(CSocket*, const CSocketAddress&, std::uint16_t, const std::uint8_t*,
                                  std::size_t) override
    {
    }
    void OnSocketError(CSocket*, const CSocketError&) override { Notify([&] { m_bFailed = true; }); }
    void OnSocketAccepted(CSocket*, CSocket*) override {}
    void OnSocketClosed(CSocket*) override { Notify([&] { m_bFailed = true; }); }
    void OnSocketSuspended(CSocket*) override {}
    void OnSocketResumed(CSocket*) override {}

private:
    // Core thread.
    void SendLine() { m_pHandler->Send(reinterpret_cast<const std::uint8_t*>(m_Line.data()), m_Line.size()); }
    template <class Change>
    void Notify(Change&& change)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        change();
        m_Changed.notify_all();
    }
    bool WaitUntilDone()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_nRemaining <= 0 || m_bFailed; }) && !m_bFailed;
    }
    template <class F>
    void OnLoop(F&& call)
    {
        bench::RunOnLoop(*m_pHub, std::forward<F>(call));
    }

    std::shared_ptr<CCoreFacilities> m_pHub;
    CNetworkHandler* m_pHandler = nullptr;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bConnected = false;
    bool m_bFailed = false;
    std::string m_Line;  // written before a run starts, read on the core thread during it
    int m_nRemaining = 0;
    std::size_t m_nExpected = 0;
    std::size_t m_nReceived = 0;
};

// ---- A plain OpenSSL client ----

class CPlainClient {
public:
    CPlainClient() : m_pContext(SSL_CTX_new(TLS_client_method()))
    {
        m_nSocket = ConnectLoopback(Server().Port());
        if (m_nSocket < 0 || m_pContext == nullptr) {
            return;
        }
        const int one = 1;
        setsockopt(m_nSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        m_pSSL = SSL_new(m_pContext);
        SSL_set_fd(m_pSSL, m_nSocket);
        SSL_set_mode(m_pSSL, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        m_bConnected = SSL_connect(m_pSSL) == 1;
    }
    ~CPlainClient()
    {
        if (m_pSSL != nullptr) {
            SSL_shutdown(m_pSSL);
            SSL_free(m_pSSL);
        }
        if (m_nSocket >= 0) {
            close(m_nSocket);
        }
        SSL_CTX_free(m_pContext);
    }
    bool Connected() const { return m_bConnected; }

    bool RoundTrips(const std::string& line, int count)
    {
        std::vector<char> buffer(line.size());
        for (int i = 0; i < count; ++i) {
            if (SSL_write(m_pSSL, line.data(), static_cast<int>(line.size())) <= 0) {
                return false;
            }
            std::size_t received = 0;
            while (received < line.size()) {
                const int read = SSL_read(m_pSSL, buffer.data(), static_cast<int>(buffer.size() - received));
                if (read <= 0) {
                    return false;
                }
                received += static_cast<std::size_t>(read);
            }
        }
        return true;
    }
    // Writes and reads as the socket allows, so that neither end waits on a full buffer.
    bool Echo(const std::string& text)
    {
        fcntl(m_nSocket, F_SETFL, fcntl(m_nSocket, F_GETFL) | O_NONBLOCK);
        std::vector<char> buffer(64 * 1024);
        std::size_t written = 0;
        std::size_t received = 0;
        bool ok = true;
        while (ok && received < text.size()) {
            pollfd descriptor{m_nSocket, static_cast<short>(POLLIN | (written < text.size() ? POLLOUT : 0)), 0};
            if (SSL_pending(m_pSSL) == 0 && poll(&descriptor, 1, 30000) <= 0) {
                ok = false;
                break;
            }
            if (written < text.size()) {
                const int sent = SSL_write(m_pSSL, text.data() + written, static_cast<int>(text.size() - written));
                if (sent > 0) {
                    written += static_cast<std::size_t>(sent);
                } else if (!Retry(sent)) {
                    ok = false;
                }
            }
            for (;;) {
                const int read = SSL_read(m_pSSL, buffer.data(), static_cast<int>(buffer.size()));
                if (read > 0) {
                    received += static_cast<std::size_t>(read);
                    continue;
                }
                ok = ok && Retry(read);
                break;
            }
        }
        fcntl(m_nSocket, F_SETFL, fcntl(m_nSocket, F_GETFL) & ~O_NONBLOCK);
        return ok;
    }

private:
    bool Retry(int result)
    {
        const int error = SSL_get_error(m_pSSL, result);
        return error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE;
    }

    SSL_CTX* m_pContext;
    SSL* m_pSSL = nullptr;
    int m_nSocket = -1;
    bool m_bConnected = false;
};

// ---- Benchmarks ----

// The load at the start and a client connected to the server; none (the run skipped) without them.
template <class Client>
std::unique_ptr<Client> Prepare(benchmark::State& state)
{
    SetLogLevel(0);
    state.counters["load1"] = bench::LoadAverage();
    if (!Server().Ready()) {
        state.SkipWithError("openssl s_server is not available");
        return nullptr;
    }
    auto client = std::make_unique<Client>();
    if (!client->Connected()) {
        state.SkipWithError("no connection");
        return nullptr;
    }
    return client;
}

// One iteration: 64 round trips of one line (kLength and its line feed).
template <class Client, std::size_t kLength>
void BM_RoundTrips(benchmark::State& state)
{
    const std::unique_ptr<Client> client = Prepare<Client>(state);
    if (!client) {
        return;
    }
    const std::string line = Line(kLength);
    bool failed = !bench::WarmUp([&] { return client->RoundTrips(line, kRoundTripsPerIteration); });
    bench::CMeter meter;
    for (auto _ : state) {
        if (failed || !client->RoundTrips(line, kRoundTripsPerIteration)) {
            state.SkipWithError("an echo is missing");
            break;
        }
    }
    meter.Stop(state, state.iterations() * kRoundTripsPerIteration);
}

// One iteration: 1 MiB of lines at once, and all of it back.
template <class Client>
void BM_EchoThroughput(benchmark::State& state)
{
    const std::unique_ptr<Client> client = Prepare<Client>(state);
    if (!client) {
        return;
    }
    const std::string text = ThroughputText();
    bool failed = !bench::WarmUp([&] { return client->Echo(text); });
    bench::CMeter meter;
    for (auto _ : state) {
        if (failed || !client->Echo(text)) {
            state.SkipWithError("the echo is incomplete");
            break;
        }
    }
    meter.Stop(state, state.iterations());
}

}  // namespace

int main(int argc, char** argv)
{
    return bench::Main(argc, argv, [] {
        auto& rounds = bench::CRounds::Get();
        // Started before the runs, so that the placements pin it from the first.
        rounds.AddPeer(Server().Pid());
        rounds.AddShape("round-trip-32B",
                        {{"openssl", BM_RoundTrips<CPlainClient, 31>}, {"kit", BM_RoundTrips<CHandlerClient, 31>}},
                        300);
        rounds.AddShape("round-trip-1KiB",
                        {{"openssl", BM_RoundTrips<CPlainClient, 1023>}, {"kit", BM_RoundTrips<CHandlerClient, 1023>}},
                        300);
        rounds.AddShape("echo-1MiB", {{"openssl", BM_EchoThroughput<CPlainClient>}, {"kit", BM_EchoThroughput<CHandlerClient>}},
                        30);
    });
}
