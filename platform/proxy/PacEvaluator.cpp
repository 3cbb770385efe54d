/*
 * Evaluates proxy auto-configuration scripts, each in a Duktape heap of its own, downloads them
 * with curl, and offers one dedicated thread for such work. An evaluation loads the helpers, then
 * the script, calls FindProxyForURL with the URL and its host, and turns the returned text into
 * proxy entries through ParsePacAnswer. A Budget on the evaluating function's stack is the heap's
 * user data, through which the interpreter's callback stops a long run. Evaluation and download
 * block the thread that calls them; RunOnPacThread is the way to move them off it.
 */
#include "platform/proxy/PacEvaluator.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <curl/curl.h>
#include <duktape.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/system/ProcessEnd.h"
#include "platform/urlsession/UrlRequest.h"

namespace {
// One per evaluation. The callback sets the flag so that the error text can tell a timeout from an
// error of the script's own.
struct Budget {
    std::chrono::steady_clock::time_point deadline;
    bool exceeded = false;
};
}  // namespace

// Called by the interpreter every few thousand instructions.
extern "C" int ProxyScriptBudgetExceeded(void* udata)
{
    auto* budget = static_cast<Budget*>(udata);
    // The deadline is absolute: once it has passed, each later check answers 1 too, so a script
    // that catches the error is stopped again. Time spent in dnsResolve counts, but is noticed
    // only when the interpreter runs again. Without user data there is no limit.
    if (budget == nullptr || std::chrono::steady_clock::now() < budget->deadline) {
        return 0;
    }
    budget->exceeded = true;
    return 1;
}

namespace platform::proxy {

namespace {
constexpr std::size_t kMaximumScriptSize = 1024 * 1024;
// Covers the whole transfer, name lookup and connecting included.
constexpr long kDownloadTimeoutMs = 10000;

// Read once at the start of an evaluation, so a change leaves running scripts alone.
std::atomic<std::int64_t> g_BudgetMs{1000};
// Each thread has its own copy; the PAC thread alone sets its copy to true.
thread_local bool t_bPacThread = false;

// The standard helpers, in script; dnsResolve and myIpAddress are native.
constexpr char kHelpers[] = R"JS(
function isPlainHostName(host) { return host.indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) { return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0; }
function dnsDomainLevels(host) { return host.split('.').length - 1; }
function isResolvable(host) { return dnsResolve(host) !== null; }
function __kitAddress(ip) {
  var b = ip.split('.');
  if (b.length != 4) return null;
  var v = 0;
  for (var i = 0; i < 4; i++) { if (!/^\d+$/.test(b[i]) || b[i] > 255) return null; v = v * 256 + Number(b[i]); }
  return v;
}
function isInNet(host, pattern, mask) {
  var ip = __kitAddress(host) !== null ? host : dnsResolve(host);
  if (ip === null) return false;
  var a = __kitAddress(ip), p = __kitAddress(pattern), m = __kitAddress(mask);
  if (a === null || p === null || m === null) return false;
  for (var i = 0; i < 4; i++) {
    var d = Math.pow(256, 3 - i);
    if ((Math.floor(a / d) % 256 & Math.floor(m / d) % 256) != (Math.floor(p / d) % 256 & Math.floor(m / d) % 256))
      return false;
  }
  return true;
}
function shExpMatch(str, pattern) {
  var re = String(pattern).replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(str);
}
var __kitDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __kitMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __kitGmt(args) { return args.length > 0 && args[args.length - 1] == 'GMT'; }
function weekdayRange() {
  var gmt = __kitGmt(arguments), n = arguments.length - (gmt ? 1 : 0);
  var d = new Date(), today = gmt ? d.getUTCDay() : d.getDay();
  var first = __kitDays.indexOf(String(arguments[0])), last = n > 1 ? __kitDays.indexOf(String(arguments[1])) : first;
  if (first < 0 || last < 0) return false;
  return first <= last ? (today >= first && today <= last) : (today >= first || today <= last);
}
function timeRange() {
  var gmt = __kitGmt(arguments), n = arguments.length - (gmt ? 1 : 0), d = new Date();
  var now = (gmt ? d.getUTCHours() : d.getHours()) * 3600 + (gmt ? d.getUTCMinutes() : d.getMinutes()) * 60 +
            (gmt ? d.getUTCSeconds() : d.getSeconds());
  var a = [];
  for (var i = 0; i < n; i++) a.push(Number(arguments[i]));
  var start, end;
  if (n == 1) { start = a[0] * 3600; end = start + 3599; }
  else if (n == 2) { start = a[0] * 3600; end = a[1] * 3600 + 3599; }
  else if (n == 4) { start = a[0] * 3600 + a[1] * 60; end = a[2] * 3600 + a[3] * 60 + 59; }
  else if (n == 6) { start = a[0] * 3600 + a[1] * 60 + a[2]; end = a[3] * 3600 + a[4] * 60 + a[5]; }
  else return false;
  return start <= end ? (now >= start && now <= end) : (now >= start || now <= end);
}
function dateRange() {
  var gmt = __kitGmt(arguments), n = arguments.length - (gmt ? 1 : 0), d = new Date();
  var day = gmt ? d.getUTCDate() : d.getDate(), month = gmt ? d.getUTCMonth() : d.getMonth();
  var year = gmt ? d.getUTCFullYear() : d.getFullYear();
  function value(x) {
    var m = __kitMonths.indexOf(String(x));
    if (m >= 0) return { kind: 'month', v: m };
    x = Number(x);
    return x > 31 ? { kind: 'year', v: x } : { kind: 'day', v: x };
  }
  function current(kind) { return kind == 'month' ? month : kind == 'year' ? year : day; }
  var v = [];
  for (var i = 0; i < n; i++) v.push(value(arguments[i]));
  if (n == 1) return current(v[0].kind) == v[0].v;
  if (n == 2 && v[0].kind == v[1].kind) {
    var c = current(v[0].kind);
    return v[0].v <= v[1].v ? (c >= v[0].v && c <= v[1].v) : (c >= v[0].v || c <= v[1].v);
  }
  var half = n / 2;
  if (n % 2 != 0) return false;
  function key(parts) {
    var y = year, m = month, dd = day;
    for (var j = 0; j < parts.length; j++) {
      if (parts[j].kind == 'year') y = parts[j].v; else if (parts[j].kind == 'month') m = parts[j].v; else dd = parts[j].v;
    }
    return y * 10000 + m * 100 + dd;
  }
  var now = year * 10000 + month * 100 + day;
  var from = key(v.slice(0, half)), to = key(v.slice(half));
  return from <= to ? (now >= from && now <= to) : (now >= from || now <= to);
}
)JS";

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    // For "  PROXY a " the first kept index is 2 and the last is 8, so 8 - 2 + 1 = 7 characters
    // remain.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::optional<std::string> ResolveIPv4(const char* host)
{
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid. Of several
    // addresses the first is taken.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host == nullptr || getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    return std::string(text);
}

duk_ret_t DnsResolve(duk_context* context)
{
    // The argument is coerced to text, so a script calling dnsResolve() without one looks up the
    // name "undefined". A failed lookup gives null, which isResolvable and isInNet test for.
    const auto address = ResolveIPv4(duk_safe_to_string(context, 0));
    if (address) {
        duk_push_string(context, address->c_str());
    } else {
        duk_push_null(context);
    }
    return 1;
}

// The local address that leads out (no packet is sent); 127.0.0.1 without one.
duk_ret_t MyIpAddress(duk_context* context)
{
    std::string result = "127.0.0.1";
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(53);
        inet_pton(AF_INET, "192.0.2.1", &remote.sin_addr);  // TEST-NET-1: only routed, never reached
        sockaddr_in local{};
        // getsockname reads this as the size of the buffer, so it must be set before the call.
        socklen_t length = sizeof(local);
        char text[INET_ADDRSTRLEN] = {};
        // Connecting a datagram socket makes the kernel choose a route and a source address, which
        // getsockname then reads. If a step fails, for instance because there is no route, the
        // result stays 127.0.0.1.
        if (connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text)) != nullptr) {
            result = text;
        }
        close(fd);
    }
    duk_push_string(context, result.c_str());
    return 1;
}

// Duktape calls this for errors raised outside a protected call, and it must not return. Errors
// thrown by a script are caught by the protected evaluations and calls below and do not come here.
void FatalHandler(void*, const char*)
{
    std::abort();
}

// One thread for the process's scripts, started on first use and joined at the process's end.
// Never destroyed: work asked for after that is dropped.
class CPacThread {
public:
    static CPacThread& Instance()
    {
        static CPacThread& instance = *new CPacThread();
        return instance;
    }
    void Run(std::function<void()> work)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Checked under the lock that StopAtExit takes, so nothing can enter the queue after
            // it has been cleared.
            if (m_bStopping) {
                return;
            }
            m_Work.push_back(std::move(work));
        }
        m_Condition.notify_one();
    }

private:
    void StopAtExit()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_bStopping = true;
            // Work still waiting is dropped; an item already running finishes first, because the
            // join below waits for it. Work must therefore not call std::exit itself, or the
            // thread would be joining itself.
            m_Work.clear();
        }
        m_Condition.notify_one();
        m_Thread.join();
    }

    CPacThread()
    {
        // Started in the constructor's body, when the mutex, the condition and the queue it uses
        // at once are already built.
        m_Thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "PAC");
            t_bPacThread = true;
            for (;;) {
                std::function<void()> work;
                {
                    std::unique_lock<std::mutex> lock(m_Mutex);
                    // The condition is tested before waiting, so work queued before the thread
                    // gets here is not missed, and a spurious wakeup just waits again.
                    m_Condition.wait(lock, [this] { return m_bStopping || !m_Work.empty(); });
                    if (m_bStopping) {
                        return;
                    }
                    work = std::move(m_Work.front());
                    m_Work.pop_front();
                }
                // Runs with the lock released, so work may queue further work without deadlock.
                // Items run one at a time in the order queued, and an exception leaving one would
                // terminate the process.
                work();
            }
        });
        std::atexit([] {
            // Goes before the stop, while the thread still accepts and runs work.
            platform::system::RunProcessEndWork();
            Instance().StopAtExit();
        });
    }

    std::mutex m_Mutex;
    std::condition_variable m_Condition;
    std::deque<std::function<void()>> m_Work;
    bool m_bStopping = false;
    std::thread m_Thread;
};

size_t Collect(char* data, size_t size, size_t count, void* target)
{
    auto* text = static_cast<std::string*>(target);
    // Returning fewer bytes than were delivered makes curl fail the transfer. With 1048000 bytes
    // held, a chunk of 1000 would make 1049000, above the limit of 1048576, and is refused; a body
    // of exactly the limit passes.
    if (text->size() + size * count > kMaximumScriptSize) {
        return 0;
    }
    text->append(data, size * count);
    return size * count;
}
}  // namespace

// With zero or a negative budget the deadline is already reached at the start, so the
// interpreter's first check ends the script.
void SetPacExecutionBudget(std::chrono::milliseconds budget)
{
    g_BudgetMs = budget.count();
}

std::chrono::milliseconds PacExecutionBudget()
{
    return std::chrono::milliseconds(g_BudgetMs.load());
}

// Splits the answer at semicolons and keeps the entries in their order. A piece with an unknown
// keyword or an unusable server is skipped without failing the rest, so the list may be empty.
std::vector<CProxyDictionary> ParsePacAnswer(const std::string& answer)
{
    std::vector<CProxyDictionary> entries;
    std::size_t start = 0;
    // The comparison includes the size so that the last piece is handled. "DIRECT;" has size 7:
    // the first pass ends at 6 and sets start to 7, the second sees an empty piece, which is
    // skipped, and sets start to 8, which ends the loop.
    while (start <= answer.size()) {
        const std::size_t end = std::min(answer.find(';', start), answer.size());
        const std::string item = Trim(answer.substr(start, end - start));
        start = end + 1;
        const std::size_t space = item.find_first_of(" \t");
        // Without a blank, space is npos and the whole item is the keyword. Upper-casing it makes
        // "direct" match as well.
        std::string keyword = item.substr(0, space);
        for (char& c : keyword) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        CProxyDictionary entry;
        if (keyword == "DIRECT") {
            entries.push_back(entry);
            continue;
        }
        if (keyword == "PROXY" || keyword == "HTTP") {
            entry.type = CProxyDictionary::eHTTP;
        } else if (keyword == "HTTPS") {
            entry.type = CProxyDictionary::eHTTPS;
        } else if (keyword == "SOCKS" || keyword == "SOCKS4" || keyword == "SOCKS5") {
            entry.type = CProxyDictionary::eSOCKS;
        } else {
            continue;
        }
        // Trimming again removes extra blanks between the keyword and the server, as in "PROXY
        // host:80".
        const auto server = space == std::string::npos ? std::nullopt : ParseProxyServer(Trim(item.substr(space)));
        if (!server) {
            continue;
        }
        entry.host = server->host;
        entry.port = server->port;
        entries.push_back(entry);
    }
    return entries;
}

CPacResult CopyProxiesForAutoConfigurationScript(const std::string& script, const std::string& url)
{
    CPacResult result;
    urlsession::CUrlOrigin origin;
    urlsession::ParseUrlOrigin(url, origin);
    // The clock starts here, so the helpers, the script's top-level code and the call of
    // FindProxyForURL share one budget. The heap keeps a pointer to this local and must be
    // destroyed before the function returns.
    Budget budget{std::chrono::steady_clock::now() + PacExecutionBudget()};
    duk_context* context = duk_create_heap(nullptr, nullptr, nullptr, &budget, FatalHandler);
    if (context == nullptr) {
        result.error = "no script heap";
        return result;
    }
    duk_push_c_function(context, DnsResolve, 1);
    duk_put_global_string(context, "dnsResolve");
    duk_push_c_function(context, MyIpAddress, 0);
    duk_put_global_string(context, "myIpAddress");
    // Use only while the error value is on top of the stack and the heap exists. After a timeout
    // the fixed text replaces the interpreter's own message.
    const auto failed = [&](const char* what) {
        result.error = std::string(what) + (budget.exceeded ? "execution budget exceeded" : duk_safe_to_string(context, -1));
    };
    // The helpers go in before the script, so its top-level code can call them and its own
    // definitions of the same names win.
    if (duk_peval_string(context, kHelpers) != 0) {
        // The comma first drops the helpers' result from the stack, then evaluates the script. The
        // length is passed along, so the text need not end at a zero byte.
        failed("helpers: ");
    } else if (duk_pop(context), duk_peval_lstring(context, script.data(), script.size()) != 0) {
        failed("");
    } else {
        duk_pop(context);
        duk_get_global_string(context, "FindProxyForURL");
        // A script that never defines the name leaves undefined on the stack and ends up here too.
        if (!duk_is_function(context, -1)) {
            result.error = "FindProxyForURL is not a function";
        } else {
            duk_push_lstring(context, url.data(), url.size());
            duk_push_lstring(context, origin.host.data(), origin.host.size());
            // The call takes the function and its two arguments, the URL and then the host, off
            // the stack and leaves one value: the result, or the error that the lambda reads.
            if (duk_pcall(context, 2) != 0) {
                failed("");
            } else {
                // A result that is not a string is coerced: null becomes "null", which matches no
                // keyword, so the list is empty and no error is set. The text belongs to the heap
                // and is copied into a std::string before the heap goes.
                result.proxies = ParsePacAnswer(duk_safe_to_string(context, -1));
            }
        }
    }
    // Each path taken once the heap exists comes through here; the result holds its own copies by
    // now.
    duk_destroy_heap(context);
    return result;
}

CPacDownload DownloadAutoConfigurationFile(const std::string& url)
{
    CPacDownload download;
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        download.error = "no transfer handle";
        return download;
    }
    std::string body;
    char errors[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");  // a PAC file is never fetched through a proxy
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which is needed where several threads run.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kDownloadTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errors);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    // The transfer's own failure is looked at first, as the status may then be 0 or belong to a
    // body that was cut off, such as one Collect refused.
    if (code != CURLE_OK) {
        download.error = std::string(curl_easy_strerror(code)) + (errors[0] != '\0' ? std::string(": ") + errors : "");
    } else if (status != 200) {
        // Curl does not follow redirects unless told to, so a 302 ends here as "HTTP status 302"
        // with no script.
        download.error = "HTTP status " + std::to_string(status);
    } else {
        download.script = std::move(body);
    }
    return download;
}

// Lets code find out that it already runs on the PAC thread, where waiting for newly queued work
// would never end.
bool IsPacThread()
{
    return t_bPacThread;
}

// Returns without waiting for the work. Once the process is ending the work may be dropped unrun,
// so a caller must not rely on it to signal completion.
void RunOnPacThread(std::function<void()> work)
{
    CPacThread::Instance().Run(std::move(work));
}

}  // namespace platform::proxy
