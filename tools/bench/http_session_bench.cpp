// bench-lib: kalvorn_static
// bench-pkg: libcurl
// Sequential HTTPS GETs of a 1 KB body over one kept-alive connection to a local
// lighttpd (started here, certificates made here with openssl), in paired rounds
// (PairedRounds.h), idle and beside a CPU load: requests per second and process CPU
// per request through CHTTPSession (the URL session's worker on libcurl's multi
// interface, the core thread), driven from the core thread as the kit does and from
// another thread, against a plain libcurl easy-handle loop on the same server.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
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
#include "base/http/ChannelError.h"
#include "base/http/HttpResponse.h"
#include "base/http/HttpSession.h"
#include "base/power/VTPowerManagement.h"
#include "base/security/CertificateManager.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/security/Trust.h"
#include "BenchSupport.h"
#include "PairedRounds.h"

namespace {

using namespace vantorkit;

constexpr char kOpenssl[] = "/usr/bin/openssl";
constexpr char kLighttpd[] = "/usr/sbin/lighttpd";

// lighttpd serving /1k over TLS on 127.0.0.1 for the life of the process.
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
        std::filesystem::create_directories(d + "/www");
        std::ofstream(d + "/www/1k") << std::string(1024, 'k');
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
        // A few ports: a lighttpd that exits at once for another reason (no mod_openssl) is not retried for long.
        const int first = 20000 + static_cast<int>(getpid() % 20000);
        for (m_Port = first;; ++m_Port) {
            std::ofstream(d + "/lighttpd.conf")
                << "server.modules = (\"mod_openssl\")\n"
                << "server.document-root = \"" << d << "/www\"\n"
                << "server.bind = \"127.0.0.1\"\n"
                << "server.port = " << m_Port << "\n"
                << "server.max-keep-alive-requests = 1000000\n"
                << "server.max-keep-alive-idle = 60\n"
                << "ssl.engine = \"enable\"\n"
                << "ssl.pemfile = \"" << d << "/server.pem\"\n"
                << "ssl.privkey = \"" << d << "/server.key\"\n";
            m_Pid = bench::SpawnProgram({kLighttpd, "-D", "-f", d + "/lighttpd.conf"}, false);
            if (m_Pid == 0) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            int status = 0;
            if (waitpid(m_Pid, &status, WNOHANG) == 0) {
                break;  // listening
            }
            m_Pid = 0;
            if (m_Port >= first + 10) {
                return;
            }
        }
    }
    ~CServer()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
        if (!m_Dir.empty()) {
            std::filesystem::remove_all(m_Dir);
        }
    }
    bool Ready() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(m_Port) + "/1k"; }
    std::string Authority() const { return m_Dir + "/ca.pem"; }

private:
    std::string m_Dir;
    pid_t m_Pid = 0;
    int m_Port = 0;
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
        state.SkipWithError("lighttpd with mod_openssl is not available");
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
        state.SkipWithError("lighttpd with mod_openssl is not available");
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
        state.SkipWithError("lighttpd with mod_openssl is not available");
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
