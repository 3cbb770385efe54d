// bench-lib: kalvorn_static
// bench-pkg: libcurl
// Sequential HTTPS GETs of a 1 KB body over one kept-alive connection to a local
// Boost.Beast server (started here, certificates made here with openssl), in paired rounds
// (PairedRounds.h), idle and beside a CPU load: requests per second and process CPU
// per request through CHTTPSession (the URL session's worker on libcurl's multi
// interface, the core thread), driven from the core thread as the kit does and from
// another thread, against a plain libcurl easy-handle loop on the same server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "api/CoreFacilities.h"
#include "base/http/ChannelError.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "base/power/VTPowerManagement.h"
#include "base/security/CertificateManager.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/security/Trust.h"
#include "BeastServer.h"
#include "BenchSupport.h"
#include "PairedRounds.h"

namespace {

using namespace vantorkit;

constexpr char kOpenssl[] = "/usr/bin/openssl";

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using net::ip::tcp;

// Serves /1k (1 KiB) over TLS on kept-alive connections: Boost.Beast on OpenSSL.
class CHttpsPeer {
public:
    CHttpsPeer(const std::string& certificate, const std::string& key)
        : m_Context(Context(certificate, key)), m_Server([this](tcp::socket socket) { Serve(std::move(socket)); })
    {
    }
    std::uint16_t Port() const { return m_Server.Port(); }

private:
    static ssl::context Context(const std::string& certificate, const std::string& key)
    {
        ssl::context context(ssl::context::tls_server);
        context.use_certificate_chain_file(certificate);
        context.use_private_key_file(key, ssl::context::pem);
        return context;
    }

    void Serve(tcp::socket socket)
    {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        ssl::stream<tcp::socket> stream(std::move(socket), m_Context);
        stream.handshake(ssl::stream_base::server, ec);
        beast::flat_buffer buffer;
        bool keepAlive = true;
        while (!ec && keepAlive) {
            http::request<http::empty_body> request;
            http::read(stream, buffer, request, ec);
            if (ec) {
                break;
            }
            const bool found = request.method() == http::verb::get && request.target() == "/1k";
            http::response<http::string_body> response(found ? http::status::ok : http::status::not_found,
                                                       request.version());
            response.set(http::field::content_type, "application/octet-stream");
            if (found) {
                response.body() = m_Body;
            }
            keepAlive = request.keep_alive();
            response.keep_alive(keepAlive);
            response.prepare_payload();
            http::write(stream, response, ec);
        }
        stream.shutdown(ec);
    }

    const std::string m_Body = std::string(1024, 'k');
    ssl::context m_Context;
    bench::CBeastServer m_Server;
};

// The HTTPS peer serving /1k on 127.0.0.1 for the life of the process, in a child process
// started before this process has threads, with a certificate made here with openssl.
class CServer {
public:
    CServer()
    {
        char pattern[] = "/tmp/http_bench_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return;
        }
        m_Dir = pattern;
        const std::string d = m_Dir;
        std::ofstream(d + "/ext") << "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n";
        const std::string curve = "ec_paramgen_curve:prime256v1";
        if (!bench::RunProgram({kOpenssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", d + "/ca.key",
                  "-out", d + "/ca.pem", "-days", "2", "-subj", "/CN=Bench CA", "-addext",
                  "basicConstraints=critical,CA:TRUE"}) ||
            !bench::RunProgram({kOpenssl, "req", "-newkey", "ec", "-pkeyopt", curve, "-nodes", "-keyout", d + "/server.key", "-out",
                  d + "/server.csr", "-subj", "/CN=127.0.0.1"}) ||
            !bench::RunProgram({kOpenssl, "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey", d + "/ca.key",
                  "-CAcreateserial", "-out", d + "/server.pem", "-days", "2", "-extfile", d + "/ext"})) {
            return;
        }
        m_Peer = bench::ForkPeer<CHttpsPeer>(d + "/server.pem", d + "/server.key");
    }
    ~CServer()
    {
        if (m_Peer.pid > 0) {
            kill(m_Peer.pid, SIGTERM);
            waitpid(m_Peer.pid, nullptr, 0);
        }
        if (!m_Dir.empty()) {
            std::filesystem::remove_all(m_Dir);
        }
    }
    bool Ready() const { return m_Peer.pid > 0; }
    pid_t Pid() const { return m_Peer.pid; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_Peer.port) + "/1k"; }
    std::string Authority() const { return m_Dir + "/ca.pem"; }

private:
    std::string m_Dir;
    bench::CPeerProcess m_Peer;
};

CServer& Server()
{
    static CServer server;
    return server;
}

// Trusts chains that lead to the bench CA and name the host, answering on the core thread.
class CBenchCertificateManager : public ICertificateManager {
public:
    CBenchCertificateManager(std::weak_ptr<ICoreFacilities> core, const std::string& authorityFile)
        : m_pCore(std::move(core))
    {
        std::ifstream in(authorityFile);
        m_pAuthority = VTCertificateUtil::createSecCertificateRefFromPEMString(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    void Start() override {}
    void Shutdown() override {}
    bool IsPrivateTrustStoreEnabled() override { return true; }
    void ValidateCertificates(const CCertificateValidationRequest& request) override
    {
        using namespace platform::security;
        TrustRef trust;
        bool trusted = false;
        if (request.m_pServerTrust &&
            Trust::CreateWithCertificates(request.m_pServerTrust->GetCertificates(),
                                          {Policy::CreateSSL(true, request.m_sHostName)}, &trust) == errSecSuccess &&
            trust->SetAnchorCertificates({m_pAuthority}) == errSecSuccess) {
            const TrustResultType result = trust->Evaluate();
            trusted = result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
        }
        const CCertificateValidationResult result(trusted ? eCERT_VALIDATION_TRUSTED : eCERT_VALIDATION_ERR_UNTRUSTED,
                                                  0, "");
        if (const auto core = m_pCore.lock()) {
            core->PostEventLoopMethod(
                [request, result] { request.m_pRequester->OnCertificateValidationResult(request, result); });
        }
    }

private:
    std::weak_ptr<ICoreFacilities> m_pCore;
    platform::security::CertificateRef m_pAuthority;
};

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

constexpr int kBatch = 100;
constexpr int kIterations = 100;

// A first request (which connects), the warm-up of an unpinned run, then the timed loop:
// kBatch requests an iteration, one after the other; get answers whether a request succeeded.
template <class Get>
void TimedRequests(benchmark::State& state, Get&& get)
{
    bool failed = !get() || !bench::WarmUp([&] { return get(); });
    bench::CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch && !failed; ++i) {
            failed = !get();
        }
        if (failed) {
            state.SkipWithError("request failed");
            break;
        }
        done += kBatch;
    }
    meter.Stop(state, done);
}

// The plain client: one easy handle, one request after the other, set up as a careful
// user of libcurl in a program with threads does (no signal handling, as the kit's).
void PlainLibcurl(benchmark::State& state)
{
    if (!Server().Ready()) {
        state.SkipWithError("the HTTPS peer did not start");
        return;
    }
    CURL* easy = curl_easy_init();
    const std::string url = Server().Url();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, Server().Authority().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Discard);
    const auto get = [easy] {
        long status = 0;
        return curl_easy_perform(easy) == CURLE_OK &&
               (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status), status == 200);
    };
    TimedRequests(state, get);
    curl_easy_cleanup(easy);
}

// A hub with its core thread running and one HTTP session, made and released on the core thread.
class CSessionHub {
public:
    CSessionHub() : m_pHub(CCoreFacilities::Create(true, 0, nullptr))
    {
        m_pHub->SetPowerManagement(std::make_shared<VTPowerManagement>());
        m_pHub->SetCertificateManager(std::make_shared<CBenchCertificateManager>(m_pHub, Server().Authority()));
        m_pHub->StartProcessingLoop();
        m_pSession = m_pHub->CreateHTTPSession("bench");
    }
    ~CSessionHub()
    {
        OnCoreThread([this] { m_pSession.reset(); });
        m_pHub->StopProcessingLoop();
    }
    CSessionHub(const CSessionHub&) = delete;
    CSessionHub& operator=(const CSessionHub&) = delete;

    CHTTPSession& Session() { return *m_pSession; }
    void Post(std::function<void()> method) { m_pHub->PostEventLoopMethod(std::move(method)); }
    // Runs the method on the core thread and waits for it.
    void OnCoreThread(const std::function<void()>& method)
    {
        std::mutex mutex;
        std::condition_variable condition;
        bool ran = false;
        Post([&] {
            method();
            std::lock_guard<std::mutex> lock(mutex);
            ran = true;
            condition.notify_one();
        });
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return ran; });
    }

private:
    std::shared_ptr<CCoreFacilities> m_pHub;
    std::shared_ptr<CHTTPSession> m_pSession;
};

// One-shot signal from the core thread to the benchmark's thread.
class CSignal {
public:
    void Set()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bSet = true;
        }
        m_Condition.notify_one();
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Condition.wait(lock, [this] { return m_bSet; });
        m_bSet = false;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    bool m_bSet = false;
};

// As the kit uses the session: on the core thread, each response handler sends the
// next request. The benchmark's thread waits once per batch.
void KitOnCoreThread(benchmark::State& state)
{
    if (!Server().Ready()) {
        state.SkipWithError("the HTTPS peer did not start");
        return;
    }
    CSessionHub hub;
    const CHTTPRequest request(Server().Url(), CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    CSignal batchDone;
    int left = 0;
    bool failed = false;
    std::function<void()> sendNext = [&] {
        hub.Session().Send(
            request,
            [&](const CHTTPResponse& response) {
                failed = response.m_usStatusCode != 200;
                if (failed || --left == 0) {
                    batchDone.Set();
                    return;
                }
                sendNext();
            },
            [&](const CChannelError&) {
                failed = true;
                batchDone.Set();
            },
            nullptr);
    };
    const auto batch = [&](int count) {
        left = count;
        hub.Post(sendNext);
        batchDone.Wait();
        return !failed;
    };
    failed = !batch(1) || !bench::WarmUp([&] { return batch(kBatch); });  // the first connects
    bench::CMeter meter;
    std::int64_t done = 0;
    for (auto _ : state) {
        if (failed || !batch(kBatch)) {
            state.SkipWithError("request failed");
            break;
        }
        done += kBatch;
    }
    meter.Stop(state, done);
}

// Each request posted to the core thread from the benchmark's thread, which waits
// for its answer: two more thread hand-overs per request than the kit's own use.
void KitFromAnotherThread(benchmark::State& state)
{
    if (!Server().Ready()) {
        state.SkipWithError("the HTTPS peer did not start");
        return;
    }
    CSessionHub hub;
    const CHTTPRequest request(Server().Url(), CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    CSignal answered;
    bool failed = false;
    const auto get = [&] {
        hub.Post([&] {
            hub.Session().Send(
                request,
                [&](const CHTTPResponse& response) {
                    failed = response.m_usStatusCode != 200;
                    answered.Set();
                },
                [&](const CChannelError&) {
                    failed = true;
                    answered.Set();
                },
                nullptr);
        });
        answered.Wait();
        return !failed;
    };
    TimedRequests(state, get);
}

}  // namespace

int main(int argc, char** argv)
{
    Server();  // forked before this process has threads
    return bench::Main(argc, argv, [] {
        // Started before the runs, so that the placements pin it from the first.
        bench::CRounds::Get().AddPeer(Server().Pid());
        bench::CRounds::Get().AddShape("https-get-1k-kept-alive",
                                       {{"libcurl", PlainLibcurl},
                                        {"kit", KitOnCoreThread},
                                        {"kit-from-thread", KitFromAnotherThread}},
                                       kIterations);
    });
}
