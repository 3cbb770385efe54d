#include "platform/urlsession/UrlSessionEngine.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace platform::urlsession {

namespace {
constexpr std::uint32_t kMaxRedirections = 16;
// What is kept of a redirection's body, for the case that it is not followed.
constexpr std::size_t kRedirectionBodyLimit = 64 * 1024;
// Body bytes kept while the delegate decides about the response; beyond this
// the transfer is paused.
constexpr std::size_t kUndecidedBodyLimit = 8 * 1024 * 1024;

constexpr std::int64_t kTooManyRedirects = -1007;
constexpr std::int64_t kUnknownError = -1;

// The engine whose worker this thread is.
thread_local const CUrlSessionEngine* t_pWorkerOf = nullptr;

void InitializeCurl()
{
    static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)initialized;
}

// libcurl wants its global set-up done when the program starts, before other threads
// run; OpenSSL's per-thread state of that set-up then belongs to the main thread.
const struct CurlAtStart {
    CurlAtStart() { InitializeCurl(); }
} kCurlAtStart;

long CurlMinimumVersion(std::uint16_t version)
{
    switch (version) {
    case 0x0301:
        return CURL_SSLVERSION_TLSv1_0;
    case 0x0302:
        return CURL_SSLVERSION_TLSv1_1;
    case 0x0304:
        return CURL_SSLVERSION_TLSv1_3;
    default:
        return CURL_SSLVERSION_TLSv1_2;
    }
}

long CurlMaximumVersion(std::uint16_t version)
{
    switch (version) {
    case 0x0301:
        return CURL_SSLVERSION_MAX_TLSv1_0;
    case 0x0302:
        return CURL_SSLVERSION_MAX_TLSv1_1;
    case 0x0303:
        return CURL_SSLVERSION_MAX_TLSv1_2;
    case 0x0304:
        return CURL_SSLVERSION_MAX_TLSv1_3;
    default:
        return CURL_SSLVERSION_MAX_DEFAULT;
    }
}

bool SameText(std::string_view left, std::string_view right)
{
    return left.size() == right.size() && strncasecmp(left.data(), right.data(), left.size()) == 0;
}

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

std::int64_t ParseContentLength(const CHeaderFields& headers)
{
    const std::string* value = headers.Find("Content-Length");
    if (value == nullptr || value->empty() || value->size() > 18) {
        return -1;
    }
    std::int64_t length = 0;
    for (const char c : *value) {
        if (c < '0' || c > '9') {
            return -1;
        }
        length = length * 10 + (c - '0');
    }
    return length;
}

// The strongest scheme of an authentication demand that the client knows.
eAuthenticationMethod AuthenticationMethodOf(const std::string& demand)
{
    bool negotiate = false, digest = false, basic = false, ntlm = false;
    std::size_t start = 0;
    while (start <= demand.size()) {
        std::size_t end = demand.find(',', start);
        if (end == std::string::npos) {
            end = demand.size();
        }
        const std::string_view piece = Trim(std::string_view(demand).substr(start, end - start));
        const std::string_view word = piece.substr(0, piece.find_first_of(" \t"));
        if (!word.empty() && word.find('=') == std::string_view::npos) {
            negotiate |= SameText(word, "Negotiate");
            digest |= SameText(word, "Digest");
            basic |= SameText(word, "Basic");
            ntlm |= SameText(word, "NTLM");
        }
        start = end + 1;
    }
    if (negotiate) {
        return eAuthenticationMethod::eNEGOTIATE;
    }
    if (digest) {
        return eAuthenticationMethod::eHTTP_DIGEST;
    }
    if (basic) {
        return eAuthenticationMethod::eHTTP_BASIC;
    }
    return ntlm ? eAuthenticationMethod::eNTLM : eAuthenticationMethod::eDEFAULT;
}

bool IsRedirection(std::int64_t status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string ProxyUrl(const CProxyEndpoint& proxy)
{
    if (proxy.type == CProxyEndpoint::eDIRECT || proxy.host.empty()) {
        return {};
    }
    const bool bracket = proxy.host.find(':') != std::string::npos && proxy.host.front() != '[';
    const std::string host = bracket ? "[" + proxy.host + "]" : proxy.host;
    // A proxy for https traffic is an HTTP proxy that opens tunnels.
    const char* scheme = proxy.type == CProxyEndpoint::eSOCKS ? "socks5h://" : "http://";
    return scheme + host + ":" + std::to_string(proxy.port);
}

// The URL read as libcurl reads its text, with no leniency, and the handle pointed at the
// reading. The text goes along in libcurl's spelling of it, as it would have kept it: libcurl
// keeps the text it was last given, not the reading's. None when the URL does not read so:
// libcurl goes on reading the text itself, and says what is wrong with it.
CUrlSessionEngine::UrlHandle ReadUrl(CURL* easy, const std::string& url)
{
    CUrlSessionEngine::UrlHandle read(curl_url());
    char* text = nullptr;
    if (!read || curl_url_set(read.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
        curl_url_get(read.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) {
        return nullptr;
    }
    curl_easy_setopt(easy, CURLOPT_URL, text);
    curl_free(text);
    curl_easy_setopt(easy, CURLOPT_CURLU, read.get());
    return read;
}

// A request header line as libcurl takes it: "name: value", or "name;" for an empty value.
struct CHeaderLine {
    bool toProxy;  // a tunnel's proxy credentials go to the proxy only
    std::string_view name;
    std::string_view separator;
    std::string_view value;

    bool IsIn(const curl_slist* node) const
    {
        if (node == nullptr) {
            return false;
        }
        const std::string_view text(node->data);
        return text.size() == name.size() + separator.size() + value.size() && text.starts_with(name) &&
               text.substr(name.size(), separator.size()) == separator && text.ends_with(value);
    }
};

// The header lines of a request in their order: libcurl writes Content-Length itself,
// and asks for a 100-continue only before a body.
template <class Visit>
void ForEachHeaderLine(const CUrlRequest& request, bool tunnel, bool sendsBody, Visit&& visit)
{
    bool hasExpect = false;
    const bool allSafe = request.Headers().AllSafe();
    for (const auto& [name, value] : request.Headers().Fields()) {
        if ((!allSafe && (!IsSafeHeaderText(name) || !IsSafeHeaderText(value))) || name.empty() ||
            SameText(name, "Content-Length")) {
            continue;
        }
        hasExpect |= SameText(name, "Expect");
        visit(CHeaderLine{tunnel && SameText(name, "Proxy-Authorization"), name, value.empty() ? ";" : ": ", value});
    }
    if (sendsBody && !hasExpect) {
        visit(CHeaderLine{false, "Expect", ":", ""});
    }
}

using DecisionPtr = CDecisionSlot*;
}  // namespace

// A decision a delegate completion delivers, on any thread, once. Slots are never
// freed: a completion names one by address and generation (small enough for a
// completion to hold without an allocation), and an answer of another generation
// finds nothing to answer.
struct CDecisionSlot {
    std::mutex mutex;
    std::uint64_t generation = 0;
    std::weak_ptr<CUrlSessionEngine> engine;  // whose transfer waits
    std::uint64_t taskId = 0;
    // Set under the mutex after the answer's fields; the engine's thread, which alone
    // starts a new generation, may read it (and then the fields) without the mutex.
    std::atomic<bool> answered{false};
    bool deferred = false;  // the worker went on without it: the answer wakes it
    eChallengeDisposition disposition = eChallengeDisposition::eCANCEL_CHALLENGE;
    bool allow = false;
    std::optional<CUrlRequest> redirection;
};

namespace {
// The slots no engine keeps; they live as long as the process.
struct CDecisionPool {
    std::mutex mutex;
    std::vector<CDecisionSlot*> free;
};
CDecisionPool& DecisionPool()
{
    static auto* const pool = new CDecisionPool;
    return *pool;
}

// What a completion holds of its decision.
struct CDecisionRef {
    CDecisionSlot* slot;
    std::uint64_t generation;
};
}  // namespace

// What a TLS context of one connection knows of the transfer that made it.
// The connection may outlive the transfer (it is kept for reuse): the transfer
// clears itself out when it goes.
struct CHandshakeContext {
    CTransfer* transfer = nullptr;
};

namespace {
int HandshakeIndex()
{
    static const int index = SSL_CTX_get_ex_new_index(
        0, nullptr, nullptr, nullptr,
        [](void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
            delete static_cast<std::shared_ptr<CHandshakeContext>*>(pointer);
        });
    return index;
}

CTransfer* TransferOfContext(const SSL_CTX* context)
{
    auto* handshake = static_cast<std::shared_ptr<CHandshakeContext>*>(SSL_CTX_get_ex_data(context, HandshakeIndex()));
    return handshake != nullptr ? (*handshake)->transfer : nullptr;
}
}  // namespace

struct CTransfer {
    enum class eGate {
        eHEADERS,        // no final response yet
        eCHALLENGE,      // the delegate decides about an authentication demand
        eRESPONSE,       // the delegate decides about the response
        eOPEN,           // the body goes to the delegate
        eREDIRECT_BODY,  // a redirection: its body is kept aside
        eREDIRECT_ASK,   // the delegate decides about the redirection
    };

    // Without a request of its own, the hop reads its task's, which no longer changes once the task runs.
    CTransfer(CUrlSessionEngine& owner, UrlTaskPtr owningTask, std::optional<CUrlRequest> hopRequest,
              std::uint32_t hopCount)
        : engine(owner),
          task(std::move(owningTask)),
          ownRequest(std::move(hopRequest)),
          request(ownRequest ? *ownRequest : task->OriginalRequest()),
          hops(hopCount)
    {
        errorBuffer[0] = '\0';  // empty until libcurl writes a text there
    }
    ~CTransfer()
    {
        for (const auto& handshake : handshakes) {
            handshake->transfer = nullptr;
        }
        if (body) {
            body->Close();
        }
        engine.KeepDecision(decision);
        engine.KeepResponse(std::move(building));
        engine.KeepResponse(std::move(response));
        // Kept with its header lists, or reset or cleaned up before they are freed.
        engine.ReleaseHandle(easy, attached, reusable, std::move(held));
    }
    CTransfer(const CTransfer&) = delete;
    CTransfer& operator=(const CTransfer&) = delete;

    static void* operator new(std::size_t size, CUrlSessionEngine& owner) { return owner.TakeTransferStorage(size); }
    // For a constructor that throws.
    static void operator delete(void* block, CUrlSessionEngine& owner)
    {
        owner.KeepTransferStorage(block, sizeof(CTransfer));
    }
    static void operator delete(CTransfer* transfer, std::destroying_delete_t)
    {
        CUrlSessionEngine& owner = transfer->engine;
        transfer->~CTransfer();
        owner.KeepTransferStorage(transfer, sizeof(CTransfer));
    }

    void Touch() { lastActivity = CUrlSessionEngine::Clock::now(); }
    // The header lines and body bytes of one drive of libcurl: the clock is read at the first.
    void TouchInDrive()
    {
        const std::uint64_t drive = engine.Drive();
        if (drive == 0 || drive != touchedInDrive) {
            Touch();
            touchedInDrive = drive;
        }
    }
    bool Fail(eUrlOperation operation) const
    {
        const auto& faults = engine.Configuration().faults;
        return faults && faults->Fail(operation);
    }
    std::uint64_t TaskId() const { return task->TaskIdentifier(); }

    CUrlSessionEngine& engine;
    UrlTaskPtr task;
    std::optional<CUrlRequest> ownRequest;
    const CUrlRequest& request;
    std::uint32_t hops;
    CURL* easy = nullptr;
    // Its handle took every option of a plain GET: the next such request can take it as it is.
    bool reusable = false;
    CUrlSessionEngine::CHeldOptions held;
    char errorBuffer[CURL_ERROR_SIZE];
    CUrlOrigin origin;
    CProxyEndpoint proxy;
    bool tunnel = false;  // https through an HTTP proxy: the first answer is the proxy's
    bool tunnelEstablished = false;
    bool sendsBody = false;
    std::shared_ptr<IUrlInputStream> body;
    bool bodyFailed = false;

    // From the first header line until the final headers: then the response.
    std::shared_ptr<CHttpUrlResponse> building;
    std::string lastHeaderName;
    bool finalHeaders = false;
    std::shared_ptr<CHttpUrlResponse> response;
    std::shared_ptr<CHttpUrlResponse> tunnelResponse;  // a proxy's refusal of the tunnel
    eGate gate = eGate::eHEADERS;
    DecisionPtr decision = nullptr;
    bool paused = false;
    bool done = false;  // the transfer ended while a decision (or the delegate's reading) was pending
    bool refusedByDelegate = false;
    bool dataWaits = false;  // the delegate takes no body bytes until it continues the task
    bool stoppedByDelegate = false;
    std::string undecidedBody;
    bool attached = false;
    // Stopped before it connected, to open its TLS connection on the worker.
    bool needsWorker = false;
    // A TLS handshake of its own runs: the session stays on the worker until it is done.
    bool handshaking = false;
    std::string redirectionBody;
    std::optional<CUrlRequest> nextRequest;

    std::vector<std::shared_ptr<CHandshakeContext>> handshakes;
    bool trustCancelled = false;
    bool trustRejected = false;
    bool clientCertificateCancelled = false;
    bool idleExpired = false;
    bool deadlineExpired = false;
    bool faultConnect = false;
    bool faultHandshake = false;
    bool faultStream = false;
    int receivedAlert = -1;

    std::chrono::milliseconds idle{60000};
    CUrlSessionEngine::Clock::time_point lastActivity;  // set when it starts
    CUrlSessionEngine::Clock::time_point deadline = CUrlSessionEngine::Clock::time_point::max();
    std::uint64_t touchedInDrive = 0;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
};

namespace {
// Hands the delegate's answer to the worker: at once when the delegate answered
// in the call, through a posted command otherwise.
CDecisionRef NewDecision(CTransfer& transfer)
{
    transfer.engine.KeepDecision(transfer.decision);
    transfer.decision = transfer.engine.TakeDecision(transfer.TaskId());
    return CDecisionRef{transfer.decision, transfer.decision->generation};
}

template <typename Store>
void Answer(CDecisionRef ref, Store store)
{
    std::shared_ptr<CUrlSessionEngine> engine;
    std::uint64_t taskId = 0;
    {
        CDecisionSlot& slot = *ref.slot;
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.generation != ref.generation || slot.answered.load(std::memory_order_relaxed)) {
            return;
        }
        store(slot);
        slot.answered.store(true, std::memory_order_release);
        if (!slot.deferred) {
            return;
        }
        engine = slot.engine.lock();
        taskId = slot.taskId;
    }
    if (engine) {
        engine->Post([engine, taskId] { engine->ContinueTransfer(taskId); });
    }
}

// True when the slot holds the answer; otherwise the worker waits to be woken.
bool Answered(CDecisionSlot& slot)
{
    if (slot.answered.load(std::memory_order_acquire)) {
        return true;  // most often answered within the delegate's call
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    if (!slot.answered.load(std::memory_order_relaxed)) {
        slot.deferred = true;
        return false;
    }
    return true;
}

CUrlError TransferError(const CTransfer& transfer, CURLcode code)
{
    if (transfer.task->IsCancelRequested() || transfer.trustCancelled || transfer.clientCertificateCancelled ||
        transfer.refusedByDelegate || transfer.stoppedByDelegate) {
        return MakeUrlError(eURL_ERROR_CANCELLED, "cancelled");
    }
    if (transfer.deadlineExpired) {
        return MakeUrlError(eURL_ERROR_TIMED_OUT, "The request did not complete before its deadline.");
    }
    if (transfer.idleExpired) {
        return MakeUrlError(eURL_ERROR_TIMED_OUT, "The request timed out.");
    }
    if (transfer.trustRejected) {
        return MakeUrlError(eURL_ERROR_SERVER_CERTIFICATE_UNTRUSTED, "The certificate for this server is invalid.");
    }
    if (transfer.faultConnect) {
        return MakeUrlError(eURL_ERROR_CANNOT_CONNECT_TO_HOST, "Could not connect to the server.");
    }
    if (transfer.faultHandshake) {
        return MakeUrlError(eURL_ERROR_SECURE_CONNECTION_FAILED, "A TLS error caused the secure connection to fail.");
    }
    if (transfer.faultStream) {
        return MakeUrlError(eURL_ERROR_NETWORK_CONNECTION_LOST, "The network connection was lost.");
    }
    std::string description = curl_easy_strerror(code);
    if (transfer.errorBuffer[0] != '\0') {
        description += ": ";
        description += transfer.errorBuffer;
    }
    if (transfer.receivedAlert >= 0) {
        CUrlError error = MakeUrlError(eURL_ERROR_SECURE_CONNECTION_FAILED, std::move(description));
        error.streamErrorDomain = kCFStreamErrorDomainSSL;
        error.streamErrorCode = TlsResultCodeForAlert(transfer.receivedAlert);
        return error;
    }
    const bool viaProxy = transfer.proxy.type != CProxyEndpoint::eDIRECT;
    const auto proxyError = [&] {
        CUrlError error;
        error.domain = kCFErrorDomainCFNetwork;
        error.code = transfer.origin.scheme == "https" ? eCF_HTTPS_PROXY_CONNECTION_FAILURE
                                                       : eCF_HTTP_PROXY_CONNECTION_FAILURE;
        error.description = description;
        return error;
    };
    if (transfer.tunnelResponse) {
        return proxyError();
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return MakeUrlError(eURL_ERROR_CANNOT_FIND_HOST, description);
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_PROXY:
        return proxyError();
    case CURLE_COULDNT_CONNECT:
        return viaProxy ? proxyError() : MakeUrlError(eURL_ERROR_CANNOT_CONNECT_TO_HOST, description);
    case CURLE_OPERATION_TIMEDOUT:
        return MakeUrlError(eURL_ERROR_TIMED_OUT, description);
    case CURLE_PEER_FAILED_VERIFICATION:
        return MakeUrlError(eURL_ERROR_SERVER_CERTIFICATE_UNTRUSTED, description);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
        return MakeUrlError(eURL_ERROR_SECURE_CONNECTION_FAILED, description);
    case CURLE_URL_MALFORMAT:
        return MakeUrlError(eURL_ERROR_BAD_URL, description);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return MakeUrlError(eURL_ERROR_UNSUPPORTED_URL, description);
    case CURLE_WEIRD_SERVER_REPLY:
        return MakeUrlError(eURL_ERROR_BAD_SERVER_RESPONSE, description);
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return MakeUrlError(transfer.bodyFailed ? eURL_ERROR_BODY_STREAM_EXHAUSTED : eURL_ERROR_NETWORK_CONNECTION_LOST,
                            description);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WRITE_ERROR:
        return MakeUrlError(eURL_ERROR_NETWORK_CONNECTION_LOST, description);
    default:
        return MakeUrlError(kUnknownError, description);
    }
}

// ---- libcurl callbacks (the engine's thread) ----

size_t OnHeader(char* buffer, size_t size, size_t count, void* data);
size_t OnBody(char* buffer, size_t size, size_t count, void* data);
size_t OnRead(char* buffer, size_t size, size_t count, void* data);
int OnSeek(void* data, curl_off_t offset, int origin);
int OnProgress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
curl_socket_t OnOpenSocket(void* data, curlsocktype purpose, curl_sockaddr* address);
CURLcode OnSslContext(CURL*, void* context, void* data);

void AskChallenge(CTransfer& transfer, const CAuthenticationChallenge& challenge)
{
    const CDecisionRef ref = NewDecision(transfer);
    transfer.engine.Delegate()->DidReceiveChallenge(
        transfer.task, challenge, [ref](eChallengeDisposition disposition, std::shared_ptr<const CUrlCredential>) {
            Answer(ref, [disposition](CDecisionSlot& s) { s.disposition = disposition; });
        });
}

void AskResponse(CTransfer& transfer)
{
    transfer.gate = CTransfer::eGate::eRESPONSE;
    const CDecisionRef ref = NewDecision(transfer);
    std::shared_ptr<const CHttpUrlResponse> response = transfer.response;
    transfer.task->SetResponse(response);
    transfer.engine.Delegate()->DidReceiveResponse(transfer.task, response, [ref](bool allow) {
        Answer(ref, [allow](CDecisionSlot& s) { s.allow = allow; });
    });
}

// The final response's headers are complete: a redirection waits for its end, an
// authentication demand goes to the delegate first, anything else is offered.
void OnFinalHeaders(CTransfer& transfer)
{
    const CHttpUrlResponse& response = *transfer.response;
    if (IsRedirection(response.statusCode) && response.headers.Find("Location") != nullptr) {
        transfer.gate = CTransfer::eGate::eREDIRECT_BODY;
        return;
    }
    const bool proxyDemand = response.statusCode == 407;
    const std::string* demand =
        response.statusCode == 401 ? response.headers.Find("WWW-Authenticate")
                                   : (proxyDemand ? response.headers.Find("Proxy-Authenticate") : nullptr);
    if (demand == nullptr || transfer.engine.Delegate() == nullptr) {
        AskResponse(transfer);
        return;
    }
    transfer.gate = CTransfer::eGate::eCHALLENGE;
    CAuthenticationChallenge challenge;
    CProtectionSpace& space = challenge.protectionSpace;
    space.method = AuthenticationMethodOf(*demand);
    space.isProxy = proxyDemand;
    space.host = proxyDemand ? transfer.proxy.host : transfer.origin.host;
    space.port = proxyDemand ? transfer.proxy.port : transfer.origin.port;
    space.protocol = proxyDemand ? "http" : transfer.origin.scheme;
    challenge.failureResponse = transfer.response;
    AskChallenge(transfer, challenge);
}

// Inside a libcurl callback: moves on as far as the delegate has already
// answered. False when it refused the response (the transfer is to stop).
bool SettleInCallback(CTransfer& transfer)
{
    while (transfer.decision && Answered(*transfer.decision)) {
        const CDecisionSlot& slot = *transfer.decision;
        if (transfer.gate == CTransfer::eGate::eCHALLENGE) {
            if (slot.disposition == eChallengeDisposition::eCANCEL_CHALLENGE) {
                transfer.refusedByDelegate = true;
                return false;
            }
            AskResponse(transfer);
        } else if (transfer.gate == CTransfer::eGate::eRESPONSE) {
            if (!slot.allow) {
                transfer.refusedByDelegate = true;
                return false;
            }
            transfer.gate = CTransfer::eGate::eOPEN;
            transfer.engine.KeepDecision(transfer.decision);
        } else {
            break;
        }
    }
    return true;
}

// Hands a piece of the open body to the delegate; an answer other than taken is
// recorded in the transfer.
eDataDisposition OfferBody(CTransfer& transfer, const char* bytes, std::size_t length)
{
    IUrlSessionDelegate* delegate = transfer.engine.Delegate();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes);
    const eDataDisposition disposition =
        delegate != nullptr ? delegate->DidReceiveData(transfer.task, data, length) : eDataDisposition::eTAKEN;
    transfer.dataWaits = disposition == eDataDisposition::eLATER;
    transfer.stoppedByDelegate = disposition == eDataDisposition::eSTOP;
    return disposition;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* data)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    const size_t length = size * count;
    transfer.TouchInDrive();
    if (transfer.Fail(eUrlOperation::eHEADER)) {
        transfer.faultStream = true;
        return 0;
    }
    if (transfer.finalHeaders) {
        return length;  // trailers
    }
    std::string_view line(buffer, length);
    // The usual line end at once; the loop takes any other.
    if (line.ends_with("\r\n")) {
        line.remove_suffix(2);
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (!line.empty()) {
        if (!transfer.building) {
            // Taken this late, the last task's response has more likely been let go.
            transfer.building = transfer.engine.TakeResponse();
        }
        ReadResponseHeaderLine(line, *transfer.building, transfer.lastHeaderName);
        return length;
    }
    {
        const std::int64_t status = transfer.building ? transfer.building->statusCode : 0;
        if (status < 200) {
            return length;  // an interim answer
        }
        if (transfer.tunnel && !transfer.tunnelEstablished) {
            if (status < 300) {
                transfer.tunnelEstablished = true;
            } else {
                transfer.tunnelResponse = std::make_shared<CHttpUrlResponse>(*transfer.building);
                transfer.tunnelResponse->url = transfer.request.Url();
            }
            return length;
        }
        transfer.finalHeaders = true;
        transfer.response = std::move(transfer.building);
        transfer.response->url.assign(transfer.request.Url());
        transfer.response->expectedContentLength = ParseContentLength(transfer.response->headers);
        OnFinalHeaders(transfer);
        return SettleInCallback(transfer) ? length : 0;
    }
}

size_t OnBody(char* buffer, size_t size, size_t count, void* data)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    const size_t length = size * count;
    transfer.TouchInDrive();
    if (transfer.Fail(eUrlOperation::eBODY_READ)) {
        transfer.faultStream = true;
        return 0;
    }
    switch (transfer.gate) {
    case CTransfer::eGate::eOPEN:
        if (transfer.task->IsCancelRequested()) {
            return 0;  // aborted now, not after what the peer still sends
        }
        if (transfer.dataWaits) {
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        switch (OfferBody(transfer, buffer, length)) {
        case eDataDisposition::eTAKEN:
            return length;
        case eDataDisposition::eLATER:
            // libcurl keeps the bytes and hands them over again once unpaused.
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        case eDataDisposition::eSTOP:
            return 0;
        }
        return 0;
    case CTransfer::eGate::eREDIRECT_BODY:
        if (transfer.redirectionBody.size() < kRedirectionBodyLimit) {
            transfer.redirectionBody.append(buffer,
                                            std::min(length, kRedirectionBodyLimit - transfer.redirectionBody.size()));
        }
        return length;
    case CTransfer::eGate::eHEADERS:
        return length;
    default:
        // The delegate has not decided yet: the bytes wait.
        if (transfer.undecidedBody.size() + length > kUndecidedBodyLimit) {
            transfer.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        transfer.undecidedBody.append(buffer, length);
        return length;
    }
}

size_t OnRead(char* buffer, size_t size, size_t count, void* data)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    transfer.Touch();
    if (transfer.Fail(eUrlOperation::eBODY_WRITE)) {
        transfer.faultStream = true;
        return CURL_READFUNC_ABORT;
    }
    if (!transfer.body) {
        return 0;
    }
    const std::int64_t read = transfer.body->Read(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (read < 0) {
        transfer.bodyFailed = true;
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(read);
}

// A new body stream from the delegate, opened; none when it gives none.
std::shared_ptr<IUrlInputStream> RequestBodyStream(CTransfer& transfer)
{
    std::shared_ptr<IUrlInputStream> stream;
    if (IUrlSessionDelegate* delegate = transfer.engine.Delegate()) {
        delegate->NeedNewBodyStream(transfer.task,
                                    [&stream](std::shared_ptr<IUrlInputStream> given) { stream = std::move(given); });
    }
    if (stream) {
        stream->Open();
    }
    return stream;
}

int OnSeek(void* data, curl_off_t offset, int origin)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    if (offset != 0 || origin != SEEK_SET) {
        return CURL_SEEKFUNC_CANTSEEK;
    }
    if (transfer.body) {
        transfer.body->Close();
    }
    transfer.body = RequestBodyStream(transfer);
    return transfer.body ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

int OnProgress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    if (downloaded != transfer.lastDownloaded || uploaded != transfer.lastUploaded) {
        transfer.lastDownloaded = downloaded;
        transfer.lastUploaded = uploaded;
        transfer.Touch();
    }
    return 0;
}

curl_socket_t OnOpenSocket(void* data, curlsocktype, curl_sockaddr* address)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    transfer.Touch();
    // The trust decision of a TLS handshake may need the owner's thread: the worker waits for it.
    // (Proxies are reached in the clear; an https origin's TLS runs inside the tunnel.)
    if (transfer.origin.scheme == "https" && transfer.engine.OnOwnerLoop() && transfer.engine.NeedWorker()) {
        transfer.needsWorker = true;
        return CURL_SOCKET_BAD;
    }
    if (transfer.Fail(eUrlOperation::eCONNECT)) {
        transfer.faultConnect = true;
        return CURL_SOCKET_BAD;
    }
    transfer.handshaking = transfer.origin.scheme == "https";
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Waits (bounded by the idle time-out) for the delegate's answer to a handshake
// challenge; a cancel of the task ends the wait.
std::optional<CChallengeAnswer::Answer> AskDuringHandshake(CTransfer& transfer,
                                                           const CAuthenticationChallenge& challenge)
{
    IUrlSessionDelegate* delegate = transfer.engine.Delegate();
    if (delegate == nullptr || transfer.task->IsCancelRequested()) {
        return CChallengeAnswer::Answer{};
    }
    const auto answer = std::make_shared<CChallengeAnswer>();
    transfer.task->SetPendingAnswer(answer);
    transfer.engine.SetWaitingAnswer(answer);
    if (transfer.task->IsCancelRequested()) {
        answer->Abandon();
    }
    delegate->DidReceiveChallenge(transfer.task, challenge,
                                  [answer](eChallengeDisposition disposition,
                                           std::shared_ptr<const CUrlCredential> credential) {
                                      answer->Set(disposition, std::move(credential));
                                  });
    // On the owner's loop (a renegotiation) nothing may wait: only an answer given in the call counts.
    auto result = answer->Wait(transfer.engine.OnOwnerLoop() ? std::chrono::milliseconds(0) : transfer.idle);
    transfer.task->SetPendingAnswer(nullptr);
    transfer.engine.SetWaitingAnswer(nullptr);
    transfer.Touch();
    return result;
}

int OnVerifyServer(X509_STORE_CTX* store, void* data)
{
    SSL* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    CTransfer* transfer = ssl != nullptr ? TransferOfContext(SSL_get_SSL_CTX(ssl)) : nullptr;
    (void)data;
    if (transfer == nullptr) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    CAuthenticationChallenge challenge;
    CProtectionSpace& space = challenge.protectionSpace;
    space.method = eAuthenticationMethod::eSERVER_TRUST;
    space.host = transfer->origin.host;
    space.port = transfer->origin.port;
    space.protocol = transfer->origin.scheme;
    space.serverTrust = ServerTrustFromStoreContext(store, space.host);
    const auto answer = AskDuringHandshake(*transfer, challenge);
    if (!answer) {
        transfer->idleExpired = true;
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    switch (DecideServerTrust(store, space.host, *answer)) {
    case eServerTrustVerdict::eTRUSTED:
        return 1;
    case eServerTrustVerdict::eREJECTED:
        transfer->trustRejected = true;
        break;
    case eServerTrustVerdict::eCANCELLED:
        transfer->trustCancelled = true;
        break;
    }
    return 0;
}

// Called only when the server asks for a client certificate.
int OnClientCertificate(SSL* ssl, void*)
{
    CTransfer* transfer = TransferOfContext(SSL_get_SSL_CTX(ssl));
    if (transfer == nullptr) {
        return 1;
    }
    CAuthenticationChallenge challenge;
    CProtectionSpace& space = challenge.protectionSpace;
    space.method = eAuthenticationMethod::eCLIENT_CERTIFICATE;
    space.host = transfer->origin.host;
    space.port = transfer->origin.port;
    space.protocol = transfer->origin.scheme;
    const auto answer = AskDuringHandshake(*transfer, challenge);
    if (!answer) {
        transfer->idleExpired = true;
        return 0;
    }
    if (answer->disposition == eChallengeDisposition::eCANCEL_CHALLENGE) {
        transfer->clientCertificateCancelled = true;
        return 0;
    }
    return PresentClientIdentity(ssl, *answer);
}

void OnTlsInformation(const SSL* ssl, int where, int value)
{
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0) {
        if (CTransfer* transfer = TransferOfContext(SSL_get_SSL_CTX(ssl))) {
            transfer->handshaking = false;
        }
    }
    if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value >> 8) != SSL3_AL_FATAL) {
        return;
    }
    if (CTransfer* transfer = TransferOfContext(SSL_get_SSL_CTX(ssl))) {
        transfer->receivedAlert = value & 0xff;
    }
}

CURLcode OnSslContext(CURL*, void* context, void* data)
{
    auto& transfer = *static_cast<CTransfer*>(data);
    if (transfer.Fail(eUrlOperation::eHANDSHAKE)) {
        transfer.faultHandshake = true;
        return CURLE_SSL_CONNECT_ERROR;
    }
    auto* sslContext = static_cast<SSL_CTX*>(context);
    auto handshake = std::make_shared<CHandshakeContext>();
    handshake->transfer = &transfer;
    transfer.handshakes.push_back(handshake);
    if (SSL_CTX_set_ex_data(sslContext, HandshakeIndex(), new std::shared_ptr<CHandshakeContext>(handshake)) != 1) {
        return CURLE_SSL_CONNECT_ERROR;
    }
    const int systemMinimum = SystemMinimumTlsVersion();
    if (SSL_CTX_get_min_proto_version(sslContext) < systemMinimum) {
        SSL_CTX_set_min_proto_version(sslContext, systemMinimum);
    }
    SSL_CTX_set_cert_verify_callback(sslContext, OnVerifyServer, nullptr);
    SSL_CTX_set_cert_cb(sslContext, OnClientCertificate, nullptr);
    SSL_CTX_set_info_callback(sslContext, OnTlsInformation);
    return CURLE_OK;
}

// The request of the next hop: RFC 9110's method rules, and nothing that belongs
// to the first origin (credentials, cookies) carried to another.
std::optional<CUrlRequest> RedirectionRequest(const CTransfer& transfer, bool& keepsBody)
{
    const std::string* location = transfer.response->headers.Find("Location");
    const std::string target = location != nullptr ? ResolveUrl(transfer.request.Url(), *location) : std::string();
    CUrlOrigin next;
    if (target.empty() || !ParseUrlOrigin(target, next) || (next.scheme != "http" && next.scheme != "https")) {
        return std::nullopt;
    }
    CUrlRequest request = transfer.request;
    request.SetUrl(target);
    const std::int64_t status = transfer.response->statusCode;
    const std::string& method = request.HttpMethod();
    keepsBody = transfer.sendsBody;
    if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
        request.SetHttpMethod("GET");
        keepsBody = false;
    }
    if (!keepsBody) {
        for (const char* name : {"Content-Length", "Content-Type", "Transfer-Encoding"}) {
            request.Headers().Remove(name);
        }
    }
    if (!(next == transfer.origin)) {
        for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"}) {
            request.Headers().Remove(name);
        }
    }
    return request;
}
}  // namespace

// ---- the engine ----

namespace {
// Rounds of libcurl's timer within one pass, when it keeps asking to be called at once.
constexpr int kMaxTimerRounds = 8;
// The slice of a wait for the owner's loop to stop the engine, between looks whether it still runs.
constexpr std::chrono::milliseconds kStopWaitSlice{100};

// The engine whose pass runs on this thread.
thread_local const CUrlSessionEngine* t_pInPass = nullptr;

std::uint16_t RunLoopEvents(int what)
{
    std::uint16_t events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) {
        events |= runloop::CRunLoop::eREAD;
    }
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) {
        events |= runloop::CRunLoop::eWRITE;
    }
    return events;
}

int CurlMask(std::uint16_t ready)
{
    return ((ready & runloop::CRunLoop::eREAD) != 0 ? CURL_CSELECT_IN : 0) |
           ((ready & runloop::CRunLoop::eWRITE) != 0 ? CURL_CSELECT_OUT : 0);
}
}  // namespace

CUrlSessionEngine::CUrlSessionEngine(const CUrlSessionConfiguration& configuration,
                                     std::shared_ptr<IUrlSessionDelegate> delegate)
    : m_Configuration(configuration), m_pDelegate(std::move(delegate))
{
    InitializeCurl();
    m_nTimer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    m_pMulti = curl_multi_init();
    // The transfers' DNS cache: libcurl sweeps all of a cache's slots at every transfer's
    // end, and a shared cache has a third of the multi handle's.
    m_pShare = curl_share_init();
    if (m_pShare != nullptr) {
        curl_share_setopt(m_pShare, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    if (m_pMulti != nullptr) {
        curl_multi_setopt(m_pMulti, CURLMOPT_MAX_HOST_CONNECTIONS, configuration.maximumConnectionsPerHost);
        curl_multi_setopt(m_pMulti, CURLMOPT_PIPELINING, CURLPIPE_NOTHING);
        curl_multi_setopt(m_pMulti, CURLMOPT_SOCKETFUNCTION, OnCurlSocket);
        curl_multi_setopt(m_pMulti, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(m_pMulti, CURLMOPT_TIMERFUNCTION, OnCurlTimer);
        curl_multi_setopt(m_pMulti, CURLMOPT_TIMERDATA, this);
    }
}

CUrlSessionEngine::~CUrlSessionEngine()
{
    Unadopt();
    // libcurl's callbacks from here on watch nothing.
    m_bShut = true;
    m_Transfers.clear();
    if (m_pSpareDecision != nullptr) {
        ReturnDecision(std::exchange(m_pSpareDecision, nullptr));
    }
    for (const CIdleHandle& idle : m_IdleHandles) {
        curl_easy_cleanup(idle.easy);
    }
    m_IdleHandles.clear();
    ::operator delete(m_pSpareTransfer, m_nSpareTransferSize);
    if (m_pMulti != nullptr) {
        curl_multi_cleanup(m_pMulti);
    }
    if (m_pShare != nullptr) {
        curl_share_cleanup(m_pShare);
    }
    if (m_pOwnerLoop && m_pOwnerSource) {
        m_pOwnerLoop->RemoveSource(m_pOwnerSource);
        m_pOwnerLoop->RemoveStopHandler(m_ulOwnerStopHandler);
    }
    if (m_nTimer >= 0) {
        close(m_nTimer);
    }
}

std::shared_ptr<runloop::CRunLoop> CUrlSessionEngine::OwnerLoop() const
{
    return m_Configuration.ownerRunLoop ? m_Configuration.ownerRunLoop() : nullptr;
}

bool CUrlSessionEngine::Start()
{
    if (m_pMulti == nullptr || m_nTimer < 0) {
        return false;
    }
    const std::weak_ptr<CUrlSessionEngine> weak = weak_from_this();
    const auto passOn = [weak](eDriver driver) {
        return [weak, driver] {
            if (const auto self = weak.lock()) {
                self->RunPass(driver, {});
            }
        };
    };
    m_pWorkerLoop = std::make_shared<runloop::CRunLoop>();
    m_pWorkerSource = std::make_shared<runloop::CRunLoopSource>(passOn(eDriver::eWORKER));
    m_pOwnerSource = std::make_shared<runloop::CRunLoopSource>(passOn(eDriver::eOWNER));
    if (!m_pWorkerLoop->AddSource(m_pWorkerSource) || !m_pOwnerSource->IsValid()) {
        return false;
    }
    if (const auto owner = OwnerLoop(); owner && JoinOwnerLoop(owner)) {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_eActive = eDriver::eOWNER;
        }
        m_pOwnerSource->Signal();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_eActive = eDriver::eWORKER;
    }
    if (!StartWorker()) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_eActive = eDriver::eNONE;
        return false;
    }
    m_pWorkerSource->Signal();
    return true;
}

bool CUrlSessionEngine::JoinOwnerLoop(const std::shared_ptr<runloop::CRunLoop>& owner)
{
    std::shared_ptr<runloop::CRunLoop> before;
    std::uint64_t handler = 0;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (owner == m_pOwnerLoop) {
            return true;
        }
        before = std::exchange(m_pOwnerLoop, nullptr);
        handler = std::exchange(m_ulOwnerStopHandler, 0);
    }
    if (before) {
        before->RemoveSource(m_pOwnerSource);
        before->RemoveStopHandler(handler);
    }
    if (!owner->AddSource(m_pOwnerSource)) {
        return false;
    }
    handler = owner->AddStopHandler([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->RunPass(eDriver::eOWNER, CEvent{CURL_SOCKET_TIMEOUT, 0, false, true});
        }
    });
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pOwnerLoop = owner;
    m_ulOwnerStopHandler = handler;
    return true;
}

bool CUrlSessionEngine::StartWorker()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_bWorkerStarted) {
        return m_Thread.serial != 0;
    }
    m_bWorkerStarted = true;
    m_Thread = platform::system::StartThread("URLSession", [self = shared_from_this(), loop = m_pWorkerLoop] {
        t_pWorkerOf = self.get();
        while (!self->m_bWorkerExit.load()) {
            loop->RunOnce(-1);
        }
    });
    return m_Thread.serial != 0;
}

bool CUrlSessionEngine::IsWorkerThread() const
{
    return t_pWorkerOf == this;
}

void CUrlSessionEngine::Post(std::function<void()> command, bool runNow)
{
    Enqueue(CCommand{std::move(command), nullptr}, runNow);
}

void CUrlSessionEngine::PostStart(UrlTaskPtr task)
{
    Enqueue(CCommand{nullptr, std::move(task)}, true);
}

void CUrlSessionEngine::Execute(CCommand& command)
{
    if (command.start) {
        StartTask(command.start);
    } else {
        command.run();
    }
}

void CUrlSessionEngine::Enqueue(CCommand&& command, bool runNow)
{
    std::shared_ptr<runloop::CRunLoopSource> source;
    std::vector<CCommand> commands;
    bool adopt = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_bStopped) {
            return;
        }
        m_Commands.push_back(std::move(command));
        runNow = runNow && m_eActive == eDriver::eOWNER && !m_bInPass && runloop::CRunLoop::IsCurrent(m_pOwnerLoop) &&
                 BeginPass(eDriver::eOWNER, commands, adopt);
        if (!runNow) {
            source = m_eActive == eDriver::eOWNER ? m_pOwnerSource : m_pWorkerSource;
        }
    }
    if (runNow) {
        RunBegunPass(eDriver::eOWNER, {}, commands, adopt);
        return;
    }
    // On the engine's own thread, within its loop's pass, this costs no wake-up.
    source->Signal();
}

void CUrlSessionEngine::Invalidate()
{
    AbandonWaits();
    Post([this] { DoInvalidate(); });
}

void CUrlSessionEngine::SetWaitingAnswer(std::shared_ptr<CChallengeAnswer> answer)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pWaitingAnswer = std::move(answer);
    if (m_bAbandonWaits && m_pWaitingAnswer) {
        m_pWaitingAnswer->Abandon();
    }
}

void CUrlSessionEngine::AbandonWaits()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bAbandonWaits = true;
    if (m_pWaitingAnswer) {
        m_pWaitingAnswer->Abandon();
    }
}

void CUrlSessionEngine::Shutdown()
{
    AbandonWaits();
    std::shared_ptr<runloop::CRunLoopSource> source;
    std::shared_ptr<runloop::CRunLoop> owner;
    eDriver active = eDriver::eNONE;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_eActive == eDriver::eNONE) {
            m_bStopped = true;  // it never started
        }
        if (!m_bStopped) {
            m_Commands.push_back(CCommand{[this] { DoInvalidate(); }, nullptr});
            m_bStop = true;
        }
        active = m_eActive;
        owner = m_pOwnerLoop;
        source = active == eDriver::eOWNER ? m_pOwnerSource : m_pWorkerSource;
    }
    if (t_pInPass == this) {
        return;  // the pass stops the engine at its end
    }
    if (active == eDriver::eOWNER && runloop::CRunLoop::IsCurrent(owner)) {
        RunPass(eDriver::eOWNER, {});
    } else if (source) {
        source->Signal();
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (!m_Stopped.wait_for(lock, kStopWaitSlice, [this] { return m_bStopped; })) {
            if (m_eActive != eDriver::eOWNER || m_bInPass) {
                continue;
            }
            // The engine moved to the owner's loop meanwhile (the worker's pass ended so): when
            // that loop is this thread's, only this thread can run the stopping pass.
            if (runloop::CRunLoop::IsCurrent(m_pOwnerLoop)) {
                lock.unlock();
                RunPass(eDriver::eOWNER, {});
                lock.lock();
                continue;
            }
            lock.unlock();
            const bool ownerRuns = OwnerLoop() != nullptr;
            lock.lock();
            if (!ownerRuns && m_eActive == eDriver::eOWNER && !m_bInPass) {
                // The owner's loop no longer runs: the engine stops on this thread.
                m_eActive = eDriver::eCALLER;
                lock.unlock();
                RunPass(eDriver::eCALLER, {});
                lock.lock();
            }
        }
    }
    platform::system::CThreadHandle thread;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        thread = m_Thread;
    }
    // On the worker itself (its session let go there) the thread is joined once it has
    // ended, by the next JoinSessionThreads or at the process's end.
    if (thread.serial != 0) {
        platform::system::JoinThread(thread);
    }
}

bool CUrlSessionEngine::BeginPass(eDriver driver, std::vector<CCommand>& commands, bool& adopt)
{
    if (m_eActive != driver || m_bStopped) {
        return false;  // a wake-up meant for the other driver, or one after the stop
    }
    commands.swap(m_Commands);
    // The queue goes on in the storage the last pass ran from.
    m_Commands.swap(m_SpareCommands);
    adopt = !m_bAdopted;
    m_bAdopted = true;
    m_bInPass = true;
    return true;
}

void CUrlSessionEngine::RunPass(eDriver driver, const CEvent& event)
{
    std::vector<CCommand> commands;
    bool adopt = false;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (!BeginPass(driver, commands, adopt)) {
            return;
        }
    }
    RunBegunPass(driver, event, commands, adopt);
}

void CUrlSessionEngine::RunBegunPass(eDriver driver, const CEvent& event, std::vector<CCommand>& commands,
                                     bool adopt)
{
    const CUrlSessionEngine* const outer = std::exchange(t_pInPass, this);
    m_eRunning = driver;
    if (adopt) {
        Adopt();
    }
    for (auto& command : commands) {
        Execute(command);
    }
    commands.clear();
    if (event.timer) {
        std::uint64_t expirations = 0;
        while (read(m_nTimer, &expirations, sizeof(expirations)) < 0 && errno == EINTR) {
        }
        m_TimerArmed = Clock::time_point::max();
    }
    if (event.socket != CURL_SOCKET_TIMEOUT) {
        const auto found = m_Sockets.find(event.socket);
        if (found != m_Sockets.end() && found->second.what != 0) {
            DriveCurl(event.socket, event.mask);
        } else if (m_pLoop) {
            // A parked connection stirred (its peer closed it, most likely): it stays quiet
            // until libcurl asks for it again, or closes it.
            m_pLoop->SetDescriptorEvents(event.socket, 0);
            if (found != m_Sockets.end()) {
                found->second.inLoop = 0;
            }
        }
    }
    for (int round = 0; round < kMaxTimerRounds && CurlDue(); ++round) {
        m_CurlDue = Clock::time_point::max();
        DriveCurl(CURL_SOCKET_TIMEOUT, 0);
    }
    ProcessFinished();
    CheckTimeouts();
    // Set under the mutex before the wake-up that runs the stopping pass.
    if (m_bStop.load(std::memory_order_acquire)) {
        Stop();
    } else if (driver == eDriver::eOWNER && (m_bNeedWorker || event.ownerStops)) {
        m_bNeedWorker = false;
        MoveTo(eDriver::eWORKER);
    } else if (driver == eDriver::eWORKER && m_Configuration.ownerRunLoop &&
               std::none_of(m_Transfers.begin(), m_Transfers.end(),
                            [](const auto& transfer) { return transfer->handshaking; })) {
        MoveTo(eDriver::eOWNER);
    } else {
        ArmTimer();
    }
    t_pInPass = outer;
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_bInPass = false;
    if (commands.capacity() > m_SpareCommands.capacity()) {
        m_SpareCommands.swap(commands);
    }
}

void CUrlSessionEngine::Adopt()
{
    Unadopt();  // the owner's loop, when the caller took the engine over from it
    if (m_eRunning == eDriver::eCALLER) {
        return;
    }
    if (m_eRunning == eDriver::eOWNER) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pLoop = m_pOwnerLoop;
    } else {
        m_pLoop = m_pWorkerLoop;
    }
    for (auto& [socket, watch] : m_Sockets) {
        if (watch.what != 0) {
            WatchSocket(socket, watch);
        }
    }
    // A time-out armed on the other loop fires here.
    if (m_TimerArmed != Clock::time_point::max()) {
        m_TimerArmed = Clock::time_point::min();
    }
    ArmTimer();
}

void CUrlSessionEngine::Unadopt()
{
    if (!m_pLoop) {
        return;
    }
    for (auto entry = m_Sockets.begin(); entry != m_Sockets.end();) {
        m_pLoop->UnwatchDescriptor(entry->first);
        entry->second.inLoop = -1;
        // A parked socket is watched again only once libcurl asks for it.
        entry = entry->second.what == 0 ? m_Sockets.erase(entry) : std::next(entry);
    }
    m_pLoop->UnwatchDescriptor(m_nTimer);
    m_pLoop.reset();
}

void CUrlSessionEngine::WatchSocket(curl_socket_t socket, CSocketWatch& watch)
{
    // Kept enabled, so that a socket libcurl waits on for the same events again costs
    // nothing (it is one kept-alive connection's, request after request).
    if (!m_pLoop || watch.inLoop == watch.what) {
        return;
    }
    const std::uint16_t events = RunLoopEvents(watch.what);
    if (m_pLoop->SetDescriptorEvents(socket, events)) {
        watch.inLoop = watch.what;
        return;
    }
    const std::weak_ptr<CUrlSessionEngine> weak = weak_from_this();
    const bool watched = m_pLoop->WatchDescriptorPersistently(
        socket, events, [weak, driver = m_eRunning](int descriptor, std::uint16_t ready) {
            if (const auto self = weak.lock()) {
                self->RunPass(driver, CEvent{descriptor, CurlMask(ready), false});
            }
        });
    watch.inLoop = watched ? watch.what : -1;
}

void CUrlSessionEngine::MoveTo(eDriver driver)
{
    std::shared_ptr<runloop::CRunLoop> owner;
    if (driver == eDriver::eWORKER) {
        if (!StartWorker()) {
            m_bWorkerFailed = true;
            ArmTimer();
            return;
        }
    } else {
        owner = OwnerLoop();
        if (!owner || !JoinOwnerLoop(owner)) {
            ArmTimer();
            return;
        }
    }
    Unadopt();
    m_eRunning = eDriver::eNONE;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_eActive = driver;
        m_bAdopted = false;
    }
    (driver == eDriver::eOWNER ? m_pOwnerSource : m_pWorkerSource)->Signal();
}

void CUrlSessionEngine::Stop()
{
    std::vector<CCommand> commands;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        commands.swap(m_Commands);
    }
    for (auto& command : commands) {
        Execute(command);
    }
    DoInvalidate();
    Unadopt();
    m_bShut = true;
    std::shared_ptr<runloop::CRunLoop> owner;
    std::uint64_t handler = 0;
    platform::system::CThreadHandle thread;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bStopped = true;
        m_Commands.clear();
        m_eActive = eDriver::eNONE;
        owner = std::exchange(m_pOwnerLoop, nullptr);
        handler = std::exchange(m_ulOwnerStopHandler, 0);
        thread = m_Thread;
    }
    if (owner) {
        owner->RemoveSource(m_pOwnerSource);
        owner->RemoveStopHandler(handler);
    }
    m_bWorkerExit = true;
    m_pWorkerSource->Signal();
    m_Stopped.notify_all();
    if (thread.serial != 0 && !IsWorkerThread()) {
        platform::system::JoinThread(thread);
    }
}

void CUrlSessionEngine::DriveCurl(curl_socket_t socket, int mask)
{
    int running = 0;
    m_ulDrive = ++m_ulDrives;
    curl_multi_socket_action(m_pMulti, socket, mask, &running);
    m_ulDrive = 0;
}

int CUrlSessionEngine::OnCurlSocket(CURL*, curl_socket_t socket, int what, void* data, void*)
{
    auto& engine = *static_cast<CUrlSessionEngine*>(data);
    if (engine.m_bShut) {
        return 0;
    }
    if (what == CURL_POLL_REMOVE) {
        // A kept-alive connection's socket stays in the loop, parked (its events still
        // enabled until it stirs), for the next request; it leaves when libcurl closes it.
        if (engine.m_pLoop) {
            engine.m_Sockets[socket].what = 0;
        } else {
            engine.m_Sockets.erase(socket);
        }
        return 0;
    }
    CSocketWatch& watch = engine.m_Sockets[socket];
    watch.what = what;
    engine.WatchSocket(socket, watch);
    return 0;
}

int CUrlSessionEngine::OnCurlCloseSocket(void* data, curl_socket_t socket)
{
    auto& engine = *static_cast<CUrlSessionEngine*>(data);
    // Out of the loop before the descriptor closes: its number may come back with the next socket.
    if (const auto found = engine.m_Sockets.find(socket); found != engine.m_Sockets.end()) {
        if (engine.m_pLoop) {
            engine.m_pLoop->UnwatchDescriptor(socket);
        }
        engine.m_Sockets.erase(found);
    }
    return close(socket);
}

int CUrlSessionEngine::OnCurlTimer(CURLM*, long timeoutMs, void* data)
{
    auto& engine = *static_cast<CUrlSessionEngine*>(data);
    // Driven at the end of the current pass: libcurl is not to be called from its callbacks.
    // At once (as when a transfer is added) needs no look at the clock.
    engine.m_CurlDue = timeoutMs < 0    ? Clock::time_point::max()
                       : timeoutMs == 0 ? Clock::time_point()
                                        : Clock::now() + std::chrono::milliseconds(timeoutMs);
    return 0;
}

void CUrlSessionEngine::ArmTimer()
{
    if (!m_pLoop) {
        return;
    }
    Clock::time_point target = m_CurlDue;
    for (const auto& entry : m_Transfers) {
        const CTransfer& transfer = *entry;
        if (transfer.attached && !transfer.dataWaits) {
            target = std::min(target, transfer.lastActivity + transfer.idle);
        }
        target = std::min(target, transfer.deadline);
    }
    // An earlier wake-up already set stays: its pass arms the timer anew.
    if (target == Clock::time_point::max() || (m_TimerArmed <= target && m_TimerArmed != Clock::time_point::min())) {
        return;
    }
    const auto nanoseconds =
        std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(target.time_since_epoch()).count(), 1);
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    timerfd_settime(m_nTimer, TFD_TIMER_ABSTIME, &spec, nullptr);
    m_TimerArmed = target;
    const std::weak_ptr<CUrlSessionEngine> weak = weak_from_this();
    m_pLoop->WatchDescriptor(m_nTimer, runloop::CRunLoop::eREAD, [weak, driver = m_eRunning](int, std::uint16_t) {
        if (const auto self = weak.lock()) {
            self->RunPass(driver, CEvent{CURL_SOCKET_TIMEOUT, 0, true});
        }
    });
}

void CUrlSessionEngine::ProcessFinished()
{
    int queued = 0;
    // In the storage the last call used.
    std::vector<std::pair<std::uint64_t, CURLcode>> finished;
    finished.swap(m_SpareFinished);
    finished.clear();
    while (CURLMsg* message = curl_multi_info_read(m_pMulti, &queued)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Its transfer holds the handle (a look through the few running is cheaper than libcurl's getinfo).
        const auto owner = std::find_if(m_Transfers.begin(), m_Transfers.end(),
                                        [easy = message->easy_handle](const auto& entry) { return entry->easy == easy; });
        if (owner != m_Transfers.end()) {
            finished.emplace_back((*owner)->TaskId(), message->data.result);
        }
    }
    for (const auto& [id, result] : finished) {
        if (CTransfer* transfer = Find(id)) {
            OnTransferDone(*transfer, result);
        }
    }
    if (finished.capacity() > m_SpareFinished.capacity()) {
        m_SpareFinished.swap(finished);
    }
    // Decisions asked inside the callbacks: answered there, or marked to wake the engine.
    std::vector<std::uint64_t> waiting;
    for (const auto& transfer : m_Transfers) {
        if (transfer->decision) {
            waiting.push_back(transfer->TaskId());
        }
    }
    for (const std::uint64_t id : waiting) {
        ContinueTransfer(id);
    }
}

bool CUrlSessionEngine::CurlDue() const
{
    return m_CurlDue != Clock::time_point::max() && (m_CurlDue == Clock::time_point() || m_CurlDue <= Clock::now());
}

void CUrlSessionEngine::CheckTimeouts()
{
    if (m_Transfers.empty()) {
        return;
    }
    const auto now = Clock::now();
    std::vector<std::uint64_t> expired;
    for (const auto& entry : m_Transfers) {
        CTransfer& transfer = *entry;
        // A transfer that waits for the delegate to read on is not idle on the peer's account.
        if (now >= transfer.deadline) {
            transfer.deadlineExpired = true;
        } else if (transfer.attached && !transfer.dataWaits && now - transfer.lastActivity >= transfer.idle) {
            transfer.idleExpired = true;
        } else {
            continue;
        }
        expired.push_back(transfer.TaskId());
    }
    for (const std::uint64_t id : expired) {
        if (CTransfer* transfer = Find(id)) {
            Complete(*transfer, TransferError(*transfer, CURLE_OPERATION_TIMEDOUT));
        }
    }
}

CURL* CUrlSessionEngine::AcquireHandle(bool& primed, CHeldOptions& held)
{
    if (m_IdleHandles.empty()) {
        primed = false;
        return curl_easy_init();
    }
    CIdleHandle& idle = m_IdleHandles.back();
    CURL* const easy = idle.easy;
    primed = idle.primed;
    held = std::move(idle.held);
    m_IdleHandles.pop_back();
    return easy;
}

void CUrlSessionEngine::ReleaseHandle(CURL* easy, bool attached, bool reusable, CHeldOptions&& held)
{
    if (easy == nullptr) {
        return;
    }
    if (attached && m_pMulti != nullptr) {
        curl_multi_remove_handle(m_pMulti, easy);
    }
    if (m_IdleHandles.size() >= kIdleHandleLimit) {
        curl_easy_cleanup(easy);
        return;
    }
    if (!reusable) {
        // Every option back to its default: nothing of this request (method, body,
        // headers, proxy, callbacks and their data) reaches the next one.
        curl_easy_reset(easy);
        held = CHeldOptions();
    }
    CIdleHandle& idle = m_IdleHandles.emplace_back();
    idle.easy = easy;
    idle.primed = reusable;
    idle.held = std::move(held);
}

void* CUrlSessionEngine::TakeTransferStorage(std::size_t size)
{
    if (m_pSpareTransfer != nullptr && m_nSpareTransferSize == size) {
        return std::exchange(m_pSpareTransfer, nullptr);
    }
    return ::operator new(size);
}

void CUrlSessionEngine::KeepTransferStorage(void* block, std::size_t size)
{
    if (m_pSpareTransfer != nullptr) {
        ::operator delete(block, size);
        return;
    }
    m_pSpareTransfer = block;
    m_nSpareTransferSize = size;
}

std::vector<std::unique_ptr<CTransfer>>::iterator CUrlSessionEngine::TransferSlot(std::uint64_t taskId)
{
    return std::lower_bound(m_Transfers.begin(), m_Transfers.end(), taskId,
                            [](const std::unique_ptr<CTransfer>& transfer, std::uint64_t id) {
                                return transfer->TaskId() < id;
                            });
}

CDecisionSlot* CUrlSessionEngine::TakeDecision(std::uint64_t taskId)
{
    CDecisionSlot* slot = std::exchange(m_pSpareDecision, nullptr);
    if (slot == nullptr) {
        CDecisionPool& pool = DecisionPool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        if (!pool.free.empty()) {
            slot = pool.free.back();
            pool.free.pop_back();
        }
    }
    if (slot == nullptr) {
        slot = new CDecisionSlot;
    }
    // Under its lock: a completion of its last generation may look at it on another thread.
    std::lock_guard<std::mutex> lock(slot->mutex);
    ++slot->generation;  // the completions of its last decision answer nothing from here on
    if (slot->engine.expired()) {
        slot->engine = weak_from_this();
    }
    slot->taskId = taskId;
    slot->answered.store(false, std::memory_order_relaxed);
    slot->deferred = false;
    slot->disposition = eChallengeDisposition::eCANCEL_CHALLENGE;
    slot->allow = false;
    slot->redirection.reset();
    return slot;
}

std::shared_ptr<CHttpUrlResponse> CUrlSessionEngine::TakeResponse()
{
    // Only one nobody else holds (a task's or a delegate's reference may outlive its transfer).
    for (auto& spare : m_SpareResponses) {
        if (spare && spare.use_count() == 1) {
            // The other holders' last writes happen before their release.
            std::atomic_thread_fence(std::memory_order_acquire);
            std::shared_ptr<CHttpUrlResponse> response = std::move(spare);
            response->Clear();
            return response;
        }
    }
    return std::make_shared<CHttpUrlResponse>();
}

void CUrlSessionEngine::KeepResponse(std::shared_ptr<CHttpUrlResponse>&& response)
{
    if (!response) {
        return;
    }
    // Into an empty place, or in place of one still held elsewhere (the oldest first).
    auto place = std::find_if(m_SpareResponses.begin(), m_SpareResponses.end(),
                              [](const auto& spare) { return !spare; });
    if (place == m_SpareResponses.end()) {
        place = std::find_if(m_SpareResponses.begin(), m_SpareResponses.end(),
                             [](const auto& spare) { return spare.use_count() != 1; });
    }
    if (place != m_SpareResponses.end()) {
        *place = std::move(response);
    }
    response.reset();
}

void CUrlSessionEngine::KeepDecision(CDecisionSlot*& slot)
{
    if (slot == nullptr) {
        return;
    }
    // A late answer may still land in it: taking it ends that generation, and the task
    // it would wake has no transfer any more.
    if (m_pSpareDecision == nullptr) {
        m_pSpareDecision = std::exchange(slot, nullptr);
        return;
    }
    ReturnDecision(std::exchange(slot, nullptr));
}

void CUrlSessionEngine::ReturnDecision(CDecisionSlot* slot)
{
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        ++slot->generation;
        slot->engine.reset();
        slot->redirection.reset();
    }
    CDecisionPool& pool = DecisionPool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    pool.free.push_back(slot);
}

CTransfer* CUrlSessionEngine::Find(std::uint64_t taskId)
{
    const auto found = TransferSlot(taskId);
    return found != m_Transfers.end() && (*found)->TaskId() == taskId ? found->get() : nullptr;
}

void CUrlSessionEngine::StartTask(const UrlTaskPtr& task)
{
    if (m_bInvalidated || task->IsCancelRequested() || !m_pDelegate) {
        CompleteTask(task, nullptr);
        return;
    }
    const CUrlRequest& request = task->OriginalRequest();
    const double seconds =
        request.DeadlineInterval() > 0 ? request.DeadlineInterval() : m_Configuration.timeoutIntervalForResource;
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = Clock::time_point::max();
    if (seconds > 0 && seconds < 1e9) {
        deadline = now + std::chrono::milliseconds(static_cast<std::int64_t>(std::max(seconds, 0.001) * 1000.0));
    }
    StartHop(task, request, 0, deadline, now);
}

void CUrlSessionEngine::StartHop(const UrlTaskPtr& task, const CUrlRequest& request, std::uint32_t hops,
                                 Clock::time_point deadline, Clock::time_point now)
{
    std::optional<CUrlRequest> own;
    if (&request != &task->OriginalRequest()) {
        own = request;
    }
    std::unique_ptr<CTransfer> owned(new (*this) CTransfer(*this, task, std::move(own), hops));
    CTransfer& transfer = *owned;
    if (const auto slot = TransferSlot(task->TaskIdentifier());
        slot != m_Transfers.end() && (*slot)->TaskId() == task->TaskIdentifier()) {
        *slot = std::move(owned);  // the hop before goes
    } else {
        m_Transfers.insert(slot, std::move(owned));
    }
    transfer.deadline = deadline;

    const double timeout =
        request.TimeoutInterval() > 0 ? request.TimeoutInterval() : m_Configuration.timeoutIntervalForRequest;
    transfer.idle = std::chrono::milliseconds(static_cast<std::int64_t>(std::max(timeout, 0.001) * 1000.0));
    const bool parsed = ParseUrlOrigin(request.Url(), transfer.origin);
    const std::string_view scheme = transfer.origin.scheme;
    if (!parsed || (scheme != "http" && scheme != "https")) {
        Complete(transfer, MakeUrlError(eURL_ERROR_UNSUPPORTED_URL, "unsupported URL"));
        return;
    }
    if (m_Configuration.useSystemProxies && request.Proxy()) {
        transfer.proxy = *request.Proxy();
    }
    transfer.tunnel = scheme == "https" &&
                      (transfer.proxy.type == CProxyEndpoint::eHTTP || transfer.proxy.type == CProxyEndpoint::eHTTPS) &&
                      !transfer.proxy.host.empty();
    const std::string_view method = request.HttpMethod();
    transfer.sendsBody = task->IsUpload() && method != "GET" && method != "HEAD";

    bool primed = false;
    CURL* easy = AcquireHandle(primed, transfer.held);
    if (easy == nullptr) {
        Complete(transfer, MakeUrlError(kUnknownError, "no transfer handle"));
        return;
    }
    transfer.easy = easy;
    if (!primed) {
        // The options every request of the session has.
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        if (m_pShare != nullptr) {
            curl_easy_setopt(easy, CURLOPT_SHARE, m_pShare);
        }
        // A reused handle keeps its TLS session cache across a reset: resuming a
        // session would skip the trust decision and the client certificate, so none is kept.
        curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
        // A connection outlives its transfer: its socket's close goes to the engine.
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, OnCurlCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        // Trust is decided by the verification hook installed on each TLS context.
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
        // The hook never looks at libcurl's roots, and default handling reads OpenSSL's
        // default ones itself: libcurl's bundle is not read into each connection's store
        // (hundreds of certificates at every TLS connection). Each store stays the connection's own.
        curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, OnSslContext);
        curl_easy_setopt(easy, CURLOPT_SSLVERSION,
                         CurlMinimumVersion(m_Configuration.tlsMinimumVersion) |
                             CurlMaximumVersion(m_Configuration.tlsMaximumVersion));
        if (!m_Configuration.cipherList.empty()) {
            curl_easy_setopt(easy, CURLOPT_SSL_CIPHER_LIST, m_Configuration.cipherList.c_str());
        }
        if (!m_Configuration.tls13CipherList.empty()) {
            curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, m_Configuration.tls13CipherList.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
    }
    // The options of this request: on a primed handle, those that differ from its last one's.
    CHeldOptions& held = transfer.held;
    if (!held.known || held.transfer != &transfer) {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer);
        held.transfer = &transfer;
    }
    if (!held.known || held.url != request.Url()) {
        if (held.readUrl) {
            curl_easy_setopt(easy, CURLOPT_CURLU, static_cast<CURLU*>(nullptr));
        }
        curl_easy_setopt(easy, CURLOPT_URL, request.Url().c_str());
        held.readUrl.reset();  // the handle no longer points at it
        held.urlRead = false;
        held.url = request.Url();
    } else if (!held.urlRead) {
        held.readUrl = ReadUrl(easy, held.url);
        held.urlRead = true;
    }
    if (std::string proxyUrl = ProxyUrl(transfer.proxy); !held.known || held.proxy != proxyUrl) {
        // Empty: no proxy, whatever the environment names.
        curl_easy_setopt(easy, CURLOPT_PROXY, proxyUrl.c_str());
        // Going direct, the environment's list of hosts that skip a proxy has nothing to
        // decide: it is not read (libcurl would look it up at every request).
        curl_easy_setopt(easy, CURLOPT_NOPROXY, proxyUrl.empty() ? "*" : static_cast<const char*>(nullptr));
        held.proxy = std::move(proxyUrl);
    }
    if (const long idleMs = static_cast<long>(transfer.idle.count()); !held.known || held.connectTimeoutMs != idleMs) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
        held.connectTimeoutMs = idleMs;
    }
    held.known = true;

    // The method and the body (beyond a plain GET's, each on a handle that is reset after).
    std::int64_t bodyLength = -1;
    if (const std::string* length = request.Headers().Find("Content-Length")) {
        CHeaderFields probe;
        probe.Set("Content-Length", *length);
        bodyLength = ParseContentLength(probe);
    }
    if (transfer.sendsBody) {
        transfer.body = RequestBodyStream(transfer);
        if (!transfer.body) {
            Complete(transfer, MakeUrlError(eURL_ERROR_BODY_STREAM_EXHAUSTED, "no request body stream"));
            return;
        }
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodyLength));
        // Sending shows as progress (what the other callbacks do not see).
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, OnProgress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, OnRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &transfer);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, OnSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &transfer);
        if (method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.HttpMethod().c_str());
        }
    } else if (method == "GET") {
        if (!primed) {
            curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.HttpMethod().c_str());
    }

    // The header lines: the handle's lists when they hold these lines, in order, and no other.
    const curl_slist* heldHeader = held.headers.get();
    const curl_slist* heldProxyHeader = held.proxyHeaders.get();
    bool listsHeld = true;
    ForEachHeaderLine(request, transfer.tunnel, transfer.sendsBody, [&](const CHeaderLine& line) {
        const curl_slist*& next = line.toProxy ? heldProxyHeader : heldHeader;
        if (listsHeld && line.IsIn(next)) {
            next = next->next;
        } else {
            listsHeld = false;
        }
    });
    if (!listsHeld || heldHeader != nullptr || heldProxyHeader != nullptr) {
        HeaderList headers;
        HeaderList proxyHeaders;
        std::string text;
        ForEachHeaderLine(request, transfer.tunnel, transfer.sendsBody, [&](const CHeaderLine& line) {
            text.assign(line.name).append(line.separator).append(line.value);
            HeaderList& list = line.toProxy ? proxyHeaders : headers;
            if (curl_slist* const longer = curl_slist_append(list.get(), text.c_str())) {
                static_cast<void>(list.release());
                list.reset(longer);
            }
        });
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxyHeaders.get());
        // The lists it pointed at before go now.
        held.headers = std::move(headers);
        held.proxyHeaders = std::move(proxyHeaders);
    }
    transfer.reusable = !transfer.sendsBody && method == "GET";

    transfer.lastActivity = now;
    if (curl_multi_add_handle(m_pMulti, easy) != CURLM_OK) {
        Complete(transfer, MakeUrlError(kUnknownError, "the transfer could not start"));
        return;
    }
    transfer.attached = true;
}

void CUrlSessionEngine::OnTransferDone(CTransfer& transfer, CURLcode result)
{
    if (transfer.attached) {
        curl_multi_remove_handle(m_pMulti, transfer.easy);
        transfer.attached = false;
    }
    if (transfer.needsWorker && result != CURLE_OK) {
        // Nothing was sent: the hop starts again once the engine runs on the worker.
        Post([this, id = transfer.TaskId()] {
            CTransfer* waiting = Find(id);
            if (waiting != nullptr && waiting->needsWorker && !waiting->attached) {
                const UrlTaskPtr task = waiting->task;
                const CUrlRequest request = waiting->request;
                StartHop(task, request, waiting->hops, waiting->deadline, Clock::now());
            }
        });
        return;
    }
    if (result != CURLE_OK || !transfer.response) {
        const bool proxyDemand = transfer.tunnelResponse && transfer.tunnelResponse->statusCode == 407 &&
                                 !transfer.task->IsCancelRequested() && !transfer.faultStream;
        if (!proxyDemand) {
            Complete(transfer, result != CURLE_OK
                                   ? TransferError(transfer, result)
                                   : MakeUrlError(eURL_ERROR_BAD_SERVER_RESPONSE, "no response"));
            return;
        }
        // The proxy refused the tunnel until it gets credentials: its answer is the response.
        transfer.response = transfer.tunnelResponse;
        transfer.tunnelResponse.reset();
        transfer.done = true;
        OnFinalHeaders(transfer);
        Advance(transfer);
        return;
    }
    transfer.done = true;
    if (transfer.gate == CTransfer::eGate::eOPEN) {
        if (!transfer.dataWaits) {
            Complete(transfer, std::nullopt);
        }
        return;
    }
    if (transfer.gate == CTransfer::eGate::eREDIRECT_BODY) {
        bool keepsBody = false;
        transfer.nextRequest = RedirectionRequest(transfer, keepsBody);
        if (transfer.nextRequest && transfer.hops + 1 > kMaxRedirections) {
            Complete(transfer, MakeUrlError(kTooManyRedirects, "too many HTTP redirects"));
            return;
        }
        if (!transfer.nextRequest) {
            AskResponse(transfer);  // a location that cannot be followed: the answer as it is
        } else {
            transfer.gate = CTransfer::eGate::eREDIRECT_ASK;
            const CDecisionRef ref = NewDecision(transfer);
            m_pDelegate->WillPerformHTTPRedirection(transfer.task, *transfer.response, *transfer.nextRequest,
                                                    [ref](std::optional<CUrlRequest> next) {
                                                        Answer(ref, [&next](CDecisionSlot& s) {
                                                            s.redirection = std::move(next);
                                                        });
                                                    });
        }
    }
    Advance(transfer);
}

void CUrlSessionEngine::ContinueTransfer(std::uint64_t taskId)
{
    if (CTransfer* transfer = Find(taskId)) {
        Advance(*transfer);
    }
}

void CUrlSessionEngine::Advance(CTransfer& transfer)
{
    for (;;) {
        const DecisionPtr slot = transfer.decision;
        switch (transfer.gate) {
        case CTransfer::eGate::eCHALLENGE:
            if (!Answered(*slot)) {
                return;
            }
            if (slot->disposition == eChallengeDisposition::eCANCEL_CHALLENGE) {
                Complete(transfer, MakeUrlError(eURL_ERROR_CANCELLED, "cancelled"));
                return;
            }
            AskResponse(transfer);
            continue;
        case CTransfer::eGate::eRESPONSE:
            if (!Answered(*slot)) {
                return;
            }
            if (!slot->allow) {
                Complete(transfer, MakeUrlError(eURL_ERROR_CANCELLED, "cancelled"));
                return;
            }
            transfer.gate = CTransfer::eGate::eOPEN;
            transfer.engine.KeepDecision(transfer.decision);
            ReadOn(transfer);
            return;
        case CTransfer::eGate::eREDIRECT_ASK: {
            if (!Answered(*slot)) {
                return;
            }
            if (slot->redirection) {
                const UrlTaskPtr task = transfer.task;
                const CUrlRequest next = *slot->redirection;
                const std::uint32_t hops = transfer.hops + 1;
                StartHop(task, next, hops, transfer.deadline, Clock::now());  // replaces this transfer
                return;
            }
            AskResponse(transfer);
            continue;
        }
        default:
            return;
        }
    }
}

void CUrlSessionEngine::ReadOn(CTransfer& transfer)
{
    // What was kept before the body opened goes first, as far as the delegate takes it.
    for (std::string* kept : {&transfer.redirectionBody, &transfer.undecidedBody}) {
        if (kept->empty()) {
            continue;
        }
        switch (OfferBody(transfer, kept->data(), kept->size())) {
        case eDataDisposition::eTAKEN:
            kept->clear();
            break;
        case eDataDisposition::eLATER:
            return;
        case eDataDisposition::eSTOP:
            Complete(transfer, TransferError(transfer, CURLE_WRITE_ERROR));
            return;
        }
    }
    if (transfer.done) {
        Complete(transfer, std::nullopt);
        return;
    }
    if (transfer.paused) {
        transfer.paused = false;
        transfer.Touch();
        // May hand the bytes libcurl kept to OnBody at once, which may pause again.
        curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
    }
}

void CUrlSessionEngine::ContinueReceiving(std::uint64_t taskId)
{
    CTransfer* transfer = Find(taskId);
    if (transfer == nullptr || !transfer->dataWaits || transfer->gate != CTransfer::eGate::eOPEN) {
        return;
    }
    transfer->dataWaits = false;
    ReadOn(*transfer);
}

void CUrlSessionEngine::Complete(CTransfer& transfer, const std::optional<CUrlError>& error)
{
    const UrlTaskPtr task = transfer.task;
    std::optional<CUrlError> reported = error;
    if (reported && task->IsCancelRequested()) {
        reported = MakeUrlError(eURL_ERROR_CANCELLED, "cancelled");
    }
    if (transfer.attached) {
        curl_multi_remove_handle(m_pMulti, transfer.easy);
        transfer.attached = false;
    }
    if (transfer.body) {
        transfer.body->Close();
        transfer.body.reset();
    }
    // The delegate hears of the end first; the handle is reset for reuse after.
    std::unique_ptr<CTransfer> finished;
    if (const auto found = TransferSlot(task->TaskIdentifier());
        found != m_Transfers.end() && (*found)->TaskId() == task->TaskIdentifier()) {
        finished = std::move(*found);
        m_Transfers.erase(found);
    }
    CompleteTask(task, reported ? &*reported : nullptr);
}

void CUrlSessionEngine::CompleteTask(const UrlTaskPtr& task, const CUrlError* error)
{
    std::optional<CUrlError> cancelled;
    if (error == nullptr && (task->IsCancelRequested() || m_bInvalidated)) {
        cancelled = MakeUrlError(eURL_ERROR_CANCELLED, "cancelled");
        error = &*cancelled;
    }
    if (!task->MarkCompleted()) {
        return;
    }
    if (m_pDelegate) {
        m_pDelegate->DidCompleteWithError(task, error);
    }
}

void CUrlSessionEngine::CancelTask(const UrlTaskPtr& task)
{
    if (CTransfer* transfer = Find(task->TaskIdentifier())) {
        Complete(*transfer, MakeUrlError(eURL_ERROR_CANCELLED, "cancelled"));
        return;
    }
    if (task->State() == CUrlSessionTask::eState::eCANCELING) {
        // Cancelled before it ran: it ends now.
        const CUrlError cancelled = MakeUrlError(eURL_ERROR_CANCELLED, "cancelled");
        CompleteTask(task, &cancelled);
    }
}

void CUrlSessionEngine::DoInvalidate()
{
    if (m_bInvalidated) {
        return;
    }
    m_bInvalidated = true;
    std::vector<std::uint64_t> ids;
    for (const auto& transfer : m_Transfers) {
        ids.push_back(transfer->TaskId());
    }
    for (const std::uint64_t id : ids) {
        if (CTransfer* transfer = Find(id)) {
            Complete(*transfer, MakeUrlError(eURL_ERROR_CANCELLED, "cancelled"));
        }
    }
    if (m_pDelegate) {
        m_pDelegate->DidBecomeInvalidWithError(nullptr);
    }
    m_pDelegate.reset();
}

}  // namespace platform::urlsession
