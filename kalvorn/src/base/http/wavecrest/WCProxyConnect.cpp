/*
 * Makes the connection for a WebSocket, directly, through a SOCKS proxy or through a CONNECT
 * tunnel, and hands the open streams to its delegate. openNetworkStream moves to the network run
 * loop, where the delegate supplies the streams; their events then drive the CONNECT request, the
 * parsing of the answer and, on a 407, a round of asking the delegate for credentials and trying
 * again. Requests are written on a serial queue, since waiting for room would stall the network
 * thread. A recursive mutex guards the state because methods call each other with it held.
 * m_bFinished lets one outcome through, success or failure.
 */
#include "base/http/wavecrest/WCProxyConnect.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "base/Assert.h"
#include "base/http/wavecrest/WCHelpers.h"
#include "base/http/wavecrest/WCStreamProtocols.h"
#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"
#include "platform/foundation/NSError.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/system/Clock.h"

namespace vantorkit {

namespace {

using platform::streams::CNetworkRunLoop;
using platform::streams::ErrorRef;

// The longest wait for room in the output stream before a write fails as a proxy timeout.
constexpr std::uint64_t kWriteBudgetMs = 5000;
// Compared with the challenge's failure count on each 407: at 9 the delegate is asked again, at 10
// the connection fails.
constexpr std::int64_t kMaximumAuthenticationFailures = 10;

ErrorRef ProxyError(std::int64_t code, std::optional<std::int64_t> status, const std::string& description)
{
    return VTWCMakeError(code, description, status);
}

// A port of 0 means not given and takes the type's usual one, so SOCKS with port 0 becomes 1080.
// Without a host there is no proxy, whatever the type says.
std::optional<VTWCProxyConnect::Url> ProxyURLFor(std::uint64_t type, const std::string& host, std::uint16_t port)
{
    using Url = VTWCProxyConnect::Url;
    if (type == VTWCProxyTypeNone || host.empty()) {
        return std::nullopt;
    }
    switch (type) {
    case VTWCProxyTypeSOCKS:
        return Url::FromParts("socks", host, port != 0 ? port : 1080);
    case VTWCProxyTypeHTTPS:
        return Url::FromParts("https", host, port != 0 ? port : 443);
    case VTWCProxyTypeHTTP:
        return Url::FromParts("http", host, port != 0 ? port : 80);
    default:
        // A type not listed gets neither scheme nor port; both IsTunnel and the SOCKS branch of
        // initializeStreams pass it by.
        return Url::FromParts("", host, std::nullopt);
    }
}

// SOCKS is left out because its handshake is handed to the streams as a property; just the HTTP
// and HTTPS types need the CONNECT exchange made here.
bool IsTunnel(std::uint64_t type, const std::optional<VTWCProxyConnect::Url>& proxy)
{
    return proxy && (type == VTWCProxyTypeHTTP || type == VTWCProxyTypeHTTPS);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The length is given because the set contains a NUL, which would otherwise end the literal after
// two characters.
bool HasLineBreak(const std::string& value) { return value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::size_t PageSize()
{
    const long size = sysconf(_SC_PAGESIZE);
    // sysconf answers -1 when it cannot tell, hence the fallback.
    return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

}  // namespace

// The object has to be owned by a shared_ptr, since its methods call shared_from_this and
// weak_from_this. A missing URL is fatal here and is not reported to a delegate.
std::shared_ptr<VTWCProxyConnect> VTWCProxyConnect::initWithURL(const std::optional<Url>& url, std::uint64_t proxyType,
                                                                const std::string& proxyHost, std::uint16_t proxyPort)
{
    if (!url) {
        VT_FATAL("Invalid parameter not satisfying: URL");
    }
    return std::shared_ptr<VTWCProxyConnect>(new VTWCProxyConnect(*url, proxyType, proxyHost, proxyPort));
}

std::shared_ptr<VTWCProxyConnect> VTWCProxyConnect::initWithURL(const std::optional<Url>& url)
{
    return initWithURL(url, VTWCProxyTypeNone, "", 0);
}

// The target's port is settled here, so later code can rely on it: a missing port or 0 becomes 443
// for https and wss and 80 for anything else. An empty proxy host turns the type to none, so that
// the type and m_ProxyURL agree.
VTWCProxyConnect::VTWCProxyConnect(const Url& url, std::uint64_t proxyType, const std::string& proxyHost,
                                   std::uint16_t proxyPort)
    : m_URL(url.Port() && *url.Port() != 0
                ? url
                : url.WithPort(Lower(url.Scheme()) == "https" || Lower(url.Scheme()) == "wss" ? 443 : 80)),
      m_ulProxyType(proxyHost.empty() ? VTWCProxyTypeNone : proxyType),
      m_ProxyURL(ProxyURLFor(proxyType, proxyHost, proxyPort)),
      m_bConnectionRequiresSSL(Lower(url.Scheme()) == "https" || Lower(url.Scheme()) == "wss"),
      m_pWriteQueue(platform::dispatch::Queue::serial("com.norvane.wavecrest.proxy.write")),
      m_NowMs(&platform::system::BootTimeMilliseconds),
      m_Pause([] { usleep(100); })
{
}

VTWCProxyConnect::~VTWCProxyConnect()
{
    // The streams may still be scheduled on the network thread: they go there.
    platform::streams::NSInputStreamPtr input = std::move(m_pInputStream);
    platform::streams::NSOutputStreamPtr output = std::move(m_pOutputStream);
    // The last reference may go on another thread, for instance when a block on the write queue
    // ends. The block below captures locals by reference, so the destructor has to wait for it.
    if (input || output) {
        CNetworkRunLoop::Shared().Sync([&] {
            if (input) {
                input->close();
                // The input stream alone is taken off the run loop, because openConnection
                // schedules no other.
                input->removeFromRunLoop(CNetworkRunLoop::Shared());
                input->setDelegate(nullptr);
            }
            if (output) {
                output->close();
                output->setDelegate(nullptr);
            }
            input.reset();
            output.reset();
        });
    }
    if (m_SOCKSPassword) {
        // The password's bytes are overwritten before the memory is given back; a plain fill could
        // be optimised away.
        OPENSSL_cleanse(m_SOCKSPassword->data(), m_SOCKSPassword->size());
    }
}

// ---- Properties ----

std::size_t VTWCProxyConnect::inputQueue() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_InputQueue.size();
}

platform::httpmessage::CHttpMessage VTWCProxyConnect::receivedHTTPHeader() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ReceivedHTTPHeader;
}

bool VTWCProxyConnect::isHTTPHeaderComplete() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ReceivedHTTPHeader.IsHeaderComplete();
}

std::shared_ptr<VTWCProxyConnectDelegate> VTWCProxyConnect::delegate() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pDelegate.lock();
}

// The delegate is held weakly, so its owner must keep it alive. If it is gone when the connection
// opens, no streams are supplied and the attempt fails.
void VTWCProxyConnect::setDelegate(const std::shared_ptr<VTWCProxyConnectDelegate>& delegate)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pDelegate = delegate;
}

platform::streams::NSInputStreamPtr VTWCProxyConnect::inputStream() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pInputStream;
}

void VTWCProxyConnect::setInputStream(const platform::streams::NSInputStreamPtr& stream)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pInputStream = stream;
}

platform::streams::NSOutputStreamPtr VTWCProxyConnect::outputStream() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pOutputStream;
}

void VTWCProxyConnect::setOutputStream(const platform::streams::NSOutputStreamPtr& stream)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pOutputStream = stream;
}

std::shared_ptr<VTWCWebSocketAuthenticationChallenge> VTWCProxyConnect::challenge() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pChallenge;
}

void VTWCProxyConnect::setChallenge(const std::shared_ptr<VTWCWebSocketAuthenticationChallenge>& challenge)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pChallenge = challenge;
}

// The credentials are read when initializeStreams configures the streams, so they must be set
// before openNetworkStream to have an effect.
void VTWCProxyConnect::setSOCKSProxyCredentials(const std::string& user, const std::string& password)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_SOCKSUser = user;
    m_SOCKSPassword = password;
}

// writeData copies both functions when it is called, so a change here applies to later writes and
// not to one already queued. Neither may be empty, as the waiting loop calls them unchecked.
void VTWCProxyConnect::setWriteWaitClock(std::function<std::uint64_t()> nowMs, std::function<void()> pause)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_NowMs = std::move(nowMs);
    m_Pause = std::move(pause);
}

// ---- Opening ----

void VTWCProxyConnect::openNetworkStream()
{
    // The weak reference keeps a queued opening from prolonging the connector's life: one released
    // before the block runs opens nothing.
    CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
        if (const auto connector = weak.lock()) {
            connector->openConnection();
        }
    });
}

void VTWCProxyConnect::openConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The order matters: a finished connector must not ask the delegate for streams again. When
    // initializeStreams answers false it has already reported the failure.
    if (m_bFinished || !initializeStreams()) {
        return;
    }
    // Scheduled before either stream is opened, so that the run loop is in place for the first
    // input events.
    m_pInputStream->scheduleInRunLoop(CNetworkRunLoop::Shared());
    m_pOutputStream->open();
    m_pInputStream->open();
}

bool VTWCProxyConnect::initializeStreams()
{
    // For a tunnel the socket goes to the proxy, and the target is named later in the CONNECT
    // request. With SOCKS or no proxy the streams are asked for with the target's own host and
    // port.
    const bool tunnel = IsTunnel(m_ulProxyType, m_ProxyURL);
    const std::string host = tunnel ? m_ProxyURL->Host() : m_URL.Host();
    const std::uint32_t port = tunnel ? m_ProxyURL->Port().value_or(0) : m_URL.Port().value_or(0);
    platform::streams::NSInputStreamPtr input;
    platform::streams::NSOutputStreamPtr output;
    if (const auto delegate = m_pDelegate.lock()) {
        delegate->proxyConnectNeedsReadStream(shared_from_this(), input, output, host, port);
    }
    // Both streams are needed; an absent delegate leaves both null and ends here too. The null
    // error becomes the general proxy error in failWithError.
    if (!input || !output) {
        failWithError(nullptr);
        return false;
    }
    m_pInputStream = input;
    m_pOutputStream = output;
    // Set while the streams are still unopened, because the proxy settings must be known before
    // the connection is made.
    if (m_ulProxyType == VTWCProxyTypeSOCKS && m_ProxyURL) {
        platform::streams::CSOCKSProxyConfiguration socks;
        socks.host = m_ProxyURL->Host();
        socks.port = m_ProxyURL->Port().value_or(1080);
        socks.user = m_SOCKSUser;
        socks.password = m_SOCKSPassword;
        m_pInputStream->setProperty(socks, platform::streams::NSStreamSOCKSProxyConfigurationKey);
        m_pOutputStream->setProperty(socks, platform::streams::NSStreamSOCKSProxyConfigurationKey);
    }
    // The members are filled first, since streamHandleEvent ignores a stream that is neither of
    // them.
    const auto self = shared_from_this();
    m_pInputStream->setDelegate(self);
    m_pOutputStream->setDelegate(self);
    return true;
}

void VTWCProxyConnect::streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                                         platform::streams::NSStreamEvent event)
{
    using namespace platform::streams;
    std::unique_lock<std::recursive_mutex> lock(m_Lock);
    const bool input = stream == m_pInputStream;
    // After Reconnect a late event from an old stream matches neither member and is dropped here,
    // so it cannot fail the new attempt.
    if (m_bFinished || (!input && stream != m_pOutputStream)) {
        return;
    }
    switch (event) {
    case NSStreamEventOpenCompleted:
        // Both streams report their opening; acting on the output's alone keeps the CONNECT
        // request or the success from happening twice.
        if (!input) {
            return;
        }
        if (IsTunnel(m_ulProxyType, m_ProxyURL)) {
            proxyDidConnect();
        } else {
            didConnect();
        }
        return;
    case NSStreamEventHasBytesAvailable:
        if (input) {
            processInputStream();
        }
        return;
    case NSStreamEventErrorOccurred:
    case NSStreamEventEndEncountered:
        // A proxy that ends the connection with its demand for credentials is asked again on a new one.
        if (m_pChallenge && m_ReceivedHTTPHeader.IsHeaderComplete() &&
            m_ReceivedHTTPHeader.GetResponseStatusCode() == 407) {
            // m_bFinished stays false and the received header is kept. When the credentials
            // arrive, retryAutheticate finds no output stream and opens a new connection.
            ReleaseStreams();
            return;
        }
        failWithError(stream->streamError());
        return;
    default:
        return;
    }
}

// ---- The tunnel ----

void VTWCProxyConnect::clearHTTPHeader() { m_ReceivedHTTPHeader = platform::httpmessage::CHttpMessage::CreateEmptyResponse(); }

// Builds the whole request head, with its closing blank line. An empty value leaves out
// Proxy-Authorization, which is how the first attempt goes out. The value is inserted as it
// stands, so it must already be free of line breaks; retryAutheticate checks that.
std::string VTWCProxyConnect::connectRequestWithAuthenticationHeader(const std::string& value) const
{
    const std::string host = m_URL.HostForAuthority();
    std::string request = "CONNECT " + host + ":" + std::to_string(m_URL.Port().value_or(0)) + " HTTP/1.1\r\n";
    request += "Host: " + host + "\r\n";
    request += "Connection: keep-alive\r\n";
    request += "Proxy-Connection: keep-alive\r\n";
    if (!value.empty()) {
        request += "Proxy-Authorization: " + value + "\r\n";
    }
    return request + "\r\n";
}

void VTWCProxyConnect::proxyDidConnect()
{
    // The parser must be empty before the request goes out, or the new answer would be appended to
    // an earlier one.
    clearHTTPHeader();
    std::string value;
    // Set when credentials had to wait for a new connection. It is used once and then cleared, so
    // a later connection does not repeat it.
    if (m_PendingAuthorization) {
        value = std::move(*m_PendingAuthorization);
        m_PendingAuthorization.reset();
    }
    writeData(connectRequestWithAuthenticationHeader(value));
    // writeData has made its own copy for the queue by now, so this one can be overwritten.
    OPENSSL_cleanse(value.data(), value.size());
}

void VTWCProxyConnect::processInputStream()
{
    std::vector<std::uint8_t> chunk(PageSize());
    // One read of at most a page for each event. End and error are handled through their own
    // stream events, so a count of 0 or less is simply ignored.
    const std::int64_t count = m_pInputStream->read(chunk.data(), chunk.size());
    if (count <= 0) {
        return;
    }
    chunk.resize(static_cast<std::size_t>(count));
    const bool wasEmpty = m_InputQueue.empty();
    m_InputQueue.push_back(std::move(chunk));
    if (wasEmpty) {
        dequeueInput();
    }
}

void VTWCProxyConnect::dequeueInput()
{
    // Handling a chunk can finish the connector, or release the streams and empty the queue, so
    // both conditions are tested again for each chunk.
    while (!m_InputQueue.empty() && !m_bFinished) {
        std::vector<std::uint8_t> chunk = std::move(m_InputQueue.front());
        m_InputQueue.pop_front();
        if (m_ReceivedHTTPHeader.IsHeaderComplete()) {
            // Nothing after the answer is the tunnel's; a demand's body is counted off.
            m_ulSkip -= std::min<std::uint64_t>(m_ulSkip, chunk.size());
            continue;
        }
        if (!proxyProcessHTTPResponseWithData(chunk)) {
            // The proxy's answer cannot be read as HTTP.
            failWithError(ProxyError(2006, m_ReceivedHTTPHeader.GetResponseStatusCode(),
                                     "Received bad response code from proxy server: " +
                                         std::to_string(m_ReceivedHTTPHeader.GetResponseStatusCode()) + "."));
            return;
        }
        if (m_ReceivedHTTPHeader.IsHeaderComplete()) {
            proxyHTTPHeadersDidFinish();
        }
    }
}

bool VTWCProxyConnect::proxyProcessHTTPResponseWithData(const std::vector<std::uint8_t>& data)
{
    // Drops what is left of the previous demand's body before parsing. With 380 bytes still to
    // skip and a chunk of 400, the first 380 are passed over and 20 go to the parser.
    const std::uint64_t skipped = std::min<std::uint64_t>(m_ulSkip, data.size());
    m_ulSkip -= skipped;
    return m_ReceivedHTTPHeader.AppendBytes(data.data() + skipped, data.size() - skipped);
}

void VTWCProxyConnect::proxyHTTPHeadersDidFinish()
{
    const std::int64_t status = m_ReceivedHTTPHeader.GetResponseStatusCode();
    if (status == 407) {
        // No challenge exists before the first 407, which therefore counts as zero failures.
        const std::int64_t failures = m_pChallenge ? static_cast<std::int64_t>(m_pChallenge->failureCount()) : 0;
        if (failures >= kMaximumAuthenticationFailures) {
            failWithError(ProxyError(2007, 407, "To many proxy authetntication failures"));
            return;
        }
        const std::string value = m_ReceivedHTTPHeader.CopyHeaderFieldValue("Proxy-Authenticate").value_or("");
        if (!isAuthenticationMethodSupported(value)) {
            failWithError(ProxyError(2008, 407, "Unsupported proxy authentication method"));
            return;
        }
        // The same challenge object is kept across demands, because it carries the failure count
        // that is tested above.
        if (!m_pChallenge) {
            m_pChallenge =
                VTWCWebSocketAuthenticationChallenge::authenticationChallengeWithRequestURL(m_URL, m_ProxyURL, value);
        } else {
            m_pChallenge->updateFailureCountWithWwwAuthenticateHeader(value);
        }
        // The demand's body comes before the next answer on a kept connection.
        const auto length = m_ReceivedHTTPHeader.CopyHeaderFieldValue("Content-Length");
        std::uint64_t bodyLength = 0;
        // Fewer than 19 digits fit in 64 bits, so stoull cannot throw. A value that is empty,
        // longer or not all digits counts as no body.
        if (length && !length->empty() && length->size() < 19 &&
            std::all_of(length->begin(), length->end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            bodyLength = std::stoull(*length);
        }
        // Part of the body may have come with the header: of 500 bytes with 120 already in the
        // message, 380 remain to skip. This is set before the delegate is called, because the
        // delegate may answer at once on this thread.
        m_ulSkip = bodyLength - std::min<std::uint64_t>(bodyLength, m_ReceivedHTTPHeader.Body().size());
        const auto delegate = m_pDelegate.lock();
        if (!delegate) {
            return;
        }
        // The delegate gets a copy of the challenge, and the completion holds the connector
        // weakly, so a late answer to a connector already gone does nothing.
        delegate->proxyConnectDidReceiveAuthenticationChallenge(
            shared_from_this(), m_pChallenge->copy(), [weak = weak_from_this()](const std::optional<std::string>& value) {
                if (const auto connector = weak.lock()) {
                    connector->retryAutheticate(value);
                }
            });
        return;
    }
    if (status < 299) {
        didConnect();
        return;
    }
    failWithError(ProxyError(2006, status, "Received bad response code from proxy server: " + std::to_string(status) + "."));
}

// Looks at the first word of the header in any letter case: "Basic realm=x" gives "basic" and
// passes, "NTLM" does not. An empty or blank value, as from a missing header, is refused.
bool VTWCProxyConnect::isAuthenticationMethodSupported(const std::string& value)
{
    const std::size_t start = value.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) {
        return false;
    }
    const std::size_t end = value.find_first_of(" \t\r\n", start);
    const std::string scheme = Lower(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
    return scheme == "basic" || scheme == "digest";
}

void VTWCProxyConnect::retryAutheticate(const std::optional<std::string>& value)
{
    // The delegate may answer from any thread, but the streams are handled on the network thread,
    // so the call is repeated there. The value is copied into the block because the caller's
    // reference may not outlive this call.
    if (!CNetworkRunLoop::Shared().IsCurrent()) {
        CNetworkRunLoop::Shared().Async([weak = weak_from_this(), value] {
            if (const auto connector = weak.lock()) {
                connector->retryAutheticate(value);
            }
        });
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The connection may have failed while the delegate was deciding; a late answer is then
    // ignored.
    if (m_bFinished) {
        return;
    }
    if (!value || value->empty()) {
        failWithError(ProxyError(2007, 407, "Empty credential has been received when autheticating proxy"));
        return;
    }
    // A value with a line break would add lines of its own to the request.
    if (HasLineBreak(*value)) {
        failWithError(ProxyError(2007, 407, "Invalid credential has been received when autheticating proxy"));
        return;
    }
    // The header of the demand is still needed for this test, so it must not be cleared earlier.
    // The value waits in m_PendingAuthorization until the new connection is open and
    // proxyDidConnect sends it.
    if (!m_pOutputStream || DemandClosesConnection()) {
        m_PendingAuthorization = value;
        Reconnect();
        return;
    }
    // On a kept connection the parser is emptied but m_ulSkip stays, so that the rest of the
    // demand's body is still passed over.
    clearHTTPHeader();
    writeData(connectRequestWithAuthenticationHeader(*value));
}

bool VTWCProxyConnect::DemandClosesConnection() const
{
    // Proxy-Connection decides when it is present, and Connection is read just in its absence:
    // "keep-alive" in the first outweighs "close" in the second.
    const auto connection = m_ReceivedHTTPHeader.CopyHeaderFieldValue("Proxy-Connection")
                                .value_or(m_ReceivedHTTPHeader.CopyHeaderFieldValue("Connection").value_or(""));
    return Lower(connection).find("close") != std::string::npos;
}

// Lets go of the streams without telling the delegate.
void VTWCProxyConnect::ReleaseStreams()
{
    if (m_pInputStream) {
        m_pInputStream->close();
        m_pInputStream->removeFromRunLoop(CNetworkRunLoop::Shared());
        m_pInputStream->setDelegate(nullptr);
    }
    if (m_pOutputStream) {
        m_pOutputStream->close();
        m_pOutputStream->setDelegate(nullptr);
    }
    m_pInputStream.reset();
    m_pOutputStream.reset();
    // Unread input and the bytes still to skip belong to the old connection and would spoil the
    // first answer on a new one. The challenge and the received header are kept, since the retry
    // depends on them.
    m_InputQueue.clear();
    m_ulSkip = 0;
}

void VTWCProxyConnect::Reconnect()
{
    // The old streams go first, because openConnection puts new ones in the same members.
    ReleaseStreams();
    clearHTTPHeader();
    openConnection();
}

// ---- Writing ----

void VTWCProxyConnect::writeData(const std::string& data)
{
    platform::streams::NSOutputStreamPtr output;
    std::function<std::uint64_t()> nowMs;
    std::function<void()> pause;
    {
        // The lock covers just the copying. The wait for room happens later on the write queue,
        // without holding up the stream events.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        output = m_pOutputStream;
        nowMs = m_NowMs;
        pause = m_Pause;
    }
    if (output) {
        if (const auto notification = bandwidthManagerNotification(output)) {
            notification->reserveBandwidthForSize(data.size(), 0);
        }
    }
    m_pWriteQueue->async([weak = weak_from_this(), text = data, nowMs, pause]() mutable {
        const auto connector = weak.lock();
        // The stream is looked up when the block runs: if the connector has finished or let go of
        // its streams in the meantime, there is nothing to write to and the text is overwritten.
        const auto output = connector ? connector->outputStream() : nullptr;
        if (!output) {
            OPENSSL_cleanse(text.data(), text.size());
            return;
        }
        const std::uint64_t start = nowMs();
        // Polls for room, with a pause of 100 microseconds unless setWriteWaitClock changed it. An
        // error on the stream ends the wait early with the stream's own error.
        while (!output->hasSpaceAvailable()) {
            if (output->streamStatus() == platform::streams::NSStreamStatusError) {
                connector->failWithError(output->streamError());
                return;
            }
            pause();
            // The budget itself is still allowed: at 5000 ms the loop goes on, at 5001 it fails
            // with status 408.
            if (nowMs() - start > kWriteBudgetMs) {
                connector->failWithError(ProxyError(2006, 408, "Proxy timeout"));
                return;
            }
        }
        output->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        OPENSSL_cleanse(text.data(), text.size());
    });
}

// ---- The ends ----

void VTWCProxyConnect::didConnect()
{
    std::unique_lock<std::recursive_mutex> lock(m_Lock);
    if (m_bFinished) {
        return;
    }
    // The socket was opened to the proxy's host, so the target's name is set as the peer name for
    // TLS through the tunnel.
    if (m_bConnectionRequiresSSL && IsTunnel(m_ulProxyType, m_ProxyURL) && m_pOutputStream) {
        m_pOutputStream->setProperty(m_URL.Host(), platform::streams::kCFStreamPropertySocketPeerName);
    }
    // Set before the delegate hears anything, so that a later stream event or a write timeout
    // cannot report a second outcome.
    m_bFinished = true;
    auto input = std::move(m_pInputStream);
    auto output = std::move(m_pOutputStream);
    const auto delegate = m_pDelegate.lock();
    lock.unlock();
    // The block uses locals by reference, so this call must wait for it. The connector stops being
    // the streams' delegate before they are handed over, and so gets no events meant for the new
    // owner.
    CNetworkRunLoop::Shared().Sync([&] {
        input->removeFromRunLoop(CNetworkRunLoop::Shared());
        input->setDelegate(nullptr);
        output->setDelegate(nullptr);
        if (delegate) {
            delegate->proxyConnectSuccedWithReadStream(shared_from_this(), input, output);
        }
    });
}

void VTWCProxyConnect::failWithError(const platform::streams::ErrorRef& error)
{
    // Callers may pass null, as initializeStreams does; the delegate is then given error 10000 in
    // its place.
    const ErrorRef reported = error ? error : ProxyError(10000, std::nullopt, "Unknown proxy error");
    std::unique_lock<std::recursive_mutex> lock(m_Lock);
    // Can be reached from the write queue and the network thread; the first to get here reports,
    // and the others return.
    if (m_bFinished) {
        return;
    }
    m_bFinished = true;
    // Moved out of the members, so a write block that starts later finds no output stream and
    // stops.
    auto input = std::move(m_pInputStream);
    auto output = std::move(m_pOutputStream);
    const auto delegate = m_pDelegate.lock();
    lock.unlock();
    const auto self = shared_from_this();
    CNetworkRunLoop::Shared().Sync([&] {
        // The streams may be null here, for example when the delegate supplied none, so each use
        // is checked. Unlike after a success, they are closed and released before the delegate is
        // told.
        if (input) {
            input->close();
        }
        if (output) {
            output->close();
        }
        if (input) {
            input->removeFromRunLoop(CNetworkRunLoop::Shared());
            input->setDelegate(nullptr);
        }
        if (output) {
            output->setDelegate(nullptr);
        }
        input.reset();
        output.reset();
        if (delegate) {
            delegate->proxyConnectFailedWithError(self, reported);
        }
    });
}

}  // namespace vantorkit
