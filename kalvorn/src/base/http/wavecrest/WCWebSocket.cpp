/*
 * Runs the client side of a WebSocket connection: connecting, the HTTP upgrade, closing and the
 * sending of frames. open() leaves the connecting to the proxy connector, connectionDone takes
 * over the streams, and their events then drive the upgrade, the reading and the writing. Protocol
 * work runs inside a ProtocolSection, entered by stream events, work queue blocks and senders
 * alike, while m_Lock guards members that other threads read or set. Failure, stream end and close
 * timeout meet in scheduleCleanup, which closes the streams and then drops the reference to itself
 * that the socket took in open().
 */
#include "base/http/wavecrest/WCWebSocket.h"

#include <algorithm>
#include <cstring>

#include "base/Assert.h"
#include "base/StringUtils.h"
#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCHelpers.h"
#include "base/http/wavecrest/WCStreamProtocols.h"
#include "platform/foundation/NSError.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/SocketStream.h"

namespace vantorkit {

namespace {

using platform::streams::CNetworkRunLoop;
using platform::streams::NSStreamEvent;

// Bytes read ahead of the consumers: beyond this the rest waits in the stream.
constexpr std::size_t kReadAhead = 256 * 1024;
// The payload of a close frame: two bytes of code and at most 123 of reason.
constexpr std::size_t kMaximumCloseReasonBytes = 123;

// Bytes taken from the input stream in one read: the whole of what the platform
// stream holds at most, since each read moves what stays behind.
constexpr std::size_t kReadChunk = 64 * 1024;

// Also called with status 0 when no upgrade request could be built, so the number in the text need
// not come from a server.
platform::streams::ErrorRef BadResponseCode(std::int64_t status)
{
    return VTWCMakeError(2001, "Received bad response code from server: " + std::to_string(status) + ".", status);
}

// Whether one of the field's comma-separated tokens is the token, in any case.
bool HasToken(const std::optional<std::string>& field, const std::string& token)
{
    if (!field) {
        return false;
    }
    // A field such as "keep-alive, Upgrade" splits into two pieces, the second with a leading
    // space, hence the trim before the comparison.
    for (const std::string& piece : Tokenize(*field, ',')) {
        if (EqualsIgnoreCase(Trim(piece), token)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// ---- Construction ----

std::shared_ptr<VTWCWebSocket> VTWCWebSocket::initWithURLRequest(
    const platform::urlsession::CUrlRequest& request, const std::vector<std::string>& protocols,
    const std::shared_ptr<VTWCSecurityPolicy>& securityPolicy, std::uint64_t proxyType, const std::string& proxyHost,
    std::uint16_t proxyPort)
{
    std::shared_ptr<VTWCWebSocket> socket(
        new VTWCWebSocket(request, protocols, securityPolicy, proxyType, proxyHost, proxyPort));
    // The delegate is set here and not in the constructor, where no shared_ptr owns the socket
    // yet. There is no connector when the URL did not parse.
    if (socket->m_pProxyConnect) {
        socket->m_pProxyConnect->setDelegate(socket);
    }
    return socket;
}

std::shared_ptr<VTWCWebSocket> VTWCWebSocket::initWithURL(const std::string& url)
{
    // With no sub-protocol offered, HTTPHeadersDidFinish refuses an answer that names one. The
    // null policy is replaced by a default one in the constructor.
    return initWithURLRequest(platform::urlsession::CUrlRequest(url), {}, nullptr, VTWCProxyTypeNone, "", 0);
}

VTWCWebSocket::VTWCWebSocket(const platform::urlsession::CUrlRequest& request,
                             const std::vector<std::string>& protocols,
                             const std::shared_ptr<VTWCSecurityPolicy>& securityPolicy, std::uint64_t proxyType,
                             const std::string& proxyHost, std::uint16_t proxyPort)
    : m_URL(Url::Parse(request.Url())),
      m_URLRequest(request),
      m_RequestedProtocols(protocols),
      m_pSecurityPolicy(securityPolicy ? securityPolicy : std::make_shared<VTWCSecurityPolicy>(true)),
      m_bRequestRequiresSSL(m_URL && VTWCSchemeRequiresTLS(*m_URL)),
      m_pWorkQueue(platform::dispatch::Queue::serial("WC work")),
      m_pKvoLock(VTWCNewRecursiveMutex())
{
    // A URL that does not parse leaves the socket without a connector, which open() asserts on.
    // The proxy type and URL are read back from the connector, so the members show what it settled
    // on and not the arguments.
    if (m_URL) {
        m_pProxyConnect = VTWCProxyConnect::initWithURL(m_URL, proxyType, proxyHost, proxyPort);
        m_ulProxyType = m_pProxyConnect->proxyType();
        m_ProxyURL = m_pProxyConnect->proxyURL();
    }
}

VTWCWebSocket::~VTWCWebSocket()
{
    // An opened socket holds itself through m_pSelfRetain, so it cannot get here before
    // scheduleCleanup has let that reference go.
    platform::streams::NSInputStreamPtr input = std::move(m_pInputStream);
    platform::streams::NSOutputStreamPtr output = std::move(m_pOutputStream);
    if (input) {
        // The delegate is taken off before the close, so that closing tells nothing to a socket
        // that is being destroyed.
        input->setDelegate(nullptr);
        input->close();
    }
    if (output) {
        output->setDelegate(nullptr);
        output->close();
    }
    if (m_pConnectTimeout) {
        m_pConnectTimeout->cancel();
    }
}

// ---- Properties ----

void VTWCWebSocket::setReadyState(VTWCReadyState state)
{
    // Held over both the exchange and the call, so that the observer hears of changes in the order
    // they were stored. The mutex is recursive because the observer may itself cause a change of
    // state on the same thread.
    std::lock_guard<std::recursive_mutex> kvo(*m_pKvoLock);
    // Setting the state it already has tells the observer nothing.
    if (m_ReadyState.exchange(state) == state) {
        return;
    }
    if (m_ReadyStateObserver) {
        m_ReadyStateObserver(state);
    }
}

VTWCReadyState VTWCWebSocket::readyState() const { return m_ReadyState.load(); }

void VTWCWebSocket::setReadyStateObserver(std::function<void(VTWCReadyState)> observer)
{
    std::lock_guard<std::recursive_mutex> kvo(*m_pKvoLock);
    // The new observer hears of later changes only; the present state is not reported to it. An
    // empty function ends the reports.
    m_ReadyStateObserver = std::move(observer);
}

std::string VTWCWebSocket::protocol() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_sProtocol;
}

std::optional<platform::httpmessage::CHttpMessage> VTWCWebSocket::receivedHTTPHeaders() const
{
    // The answer is a copy taken under the lock. It is empty before the first header bytes arrive
    // and again after authenticateWithHeaderValue has dropped a 401 answer.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_ReceivedHTTPHeaders;
}

std::shared_ptr<VTWCCookieStoreProtocol> VTWCWebSocket::cookieStore() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_pCookieStore;
}

void VTWCWebSocket::setCookieStore(const std::shared_ptr<VTWCCookieStoreProtocol>& store)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_pCookieStore = store;
}

std::optional<std::vector<std::pair<std::string, std::string>>> VTWCWebSocket::requestCookies() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    return m_RequestCookies;
}

void VTWCWebSocket::setRequestCookies(const std::optional<std::vector<std::pair<std::string, std::string>>>& cookies)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_RequestCookies = cookies;
}

void VTWCWebSocket::setDelegate(const std::shared_ptr<VTWCWebSocketDelegate>& delegate)
{
    m_DelegateController.setDelegate(delegate);
}

std::shared_ptr<platform::dispatch::Queue> VTWCWebSocket::delegateDispatchQueue() const
{
    return m_DelegateController.dispatchQueue();
}

void VTWCWebSocket::setDelegateDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue)
{
    m_DelegateController.setDispatchQueue(queue);
    // Before connectionDone there is no input stream and this does nothing; connectionDone calls
    // it again once the stream is there, so the queue may be set at either time.
    readOnDelegateQueue();
}

std::shared_ptr<platform::dispatch::OperationQueue> VTWCWebSocket::delegateOperationQueue() const
{
    return m_DelegateController.operationQueue();
}

void VTWCWebSocket::setDelegateOperationQueue(const std::shared_ptr<platform::dispatch::OperationQueue>& queue)
{
    m_DelegateController.setOperationQueue(queue);
    readOnDelegateQueue();
}

// A serial delegate queue reads the socket on its own thread, so that a message read there
// reaches the delegate without waking another thread; other queues leave it on the network
// thread. Where the socket is read changes no order (the delegate's blocks go through the
// controller), only the wake-ups.
void VTWCWebSocket::readOnDelegateQueue()
{
    platform::streams::NSInputStreamPtr input;
    {
        // The pointer is copied under the lock and used after it, so that the stream is not called
        // with m_Lock held.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        input = m_pInputStream;
    }
    if (input) {
        input->setReadingQueue(m_DelegateController.dispatchQueue());
    }
}

// ---- Helpers ----

void VTWCWebSocket::onWorkQueue(std::function<void(VTWCWebSocket&)> work)
{
    // A queued block holds the socket weakly and is dropped when the socket is gone. While it
    // runs, self is declared outside the section, so the section ends before the last reference
    // can go.
    m_pWorkQueue->async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            const ProtocolSection section(*self);
            work(*self);
        }
    });
}

// ---- Opening ----

void VTWCWebSocket::open()
{
    VT_ASSERT_MSG(m_URL.has_value(), "URL is nil");
    std::shared_ptr<VTWCProxyConnect> connector;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        VT_ASSERT_MSG(m_pProxyConnect != nullptr, "Proxy conect is nil!");
        // m_bOpenCalled is part of the test so that a second open() on a socket that has left the
        // connecting state still reaches the assertion below instead of returning quietly.
        if (!m_bOpenCalled && readyState() != VTWC_CONNECTING) {
            return;  // a close from another thread came first: there is nothing to open
        }
        VT_ASSERT_MSG(readyState() == VTWC_CONNECTING && !m_bOpenCalled,
                      "Cannot call -(void)open on VTWCWebSocket more than once.");
        m_bOpenCalled = true;
        // From here the socket keeps itself alive, and its owner may let it go while the
        // connection runs. scheduleCleanup must be reached to break this cycle.
        m_pSelfRetain = shared_from_this();
        connector = m_pProxyConnect;
        // An interval of zero or less arms no timeout. The detour over a double keeps fractions:
        // 1.5 seconds become 1500000000 nanoseconds.
        if (m_URLRequest.TimeoutInterval() > 0) {
            const auto delay = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::duration<double>(m_URLRequest.TimeoutInterval()));
            m_pConnectTimeout = platform::dispatch::Queue::main()->asyncAfter(delay, [weak = weak_from_this()] {
                const auto self = weak.lock();
                if (!self || self->readyState() != VTWC_CONNECTING) {
                    return;
                }
                // The main queue only notices that time is up. The connector is let go on the
                // network run loop, where connectionDone also releases it, and the failing then
                // moves to the work queue to run inside a section.
                CNetworkRunLoop::Shared().Async([self] {
                    std::shared_ptr<VTWCProxyConnect> detached;
                    {
                        std::lock_guard<std::recursive_mutex> lock(self->m_Lock);
                        detached = std::move(self->m_pProxyConnect);
                    }
                    if (detached) {
                        // Without a delegate the connector can no longer report a result to a
                        // socket that is about to fail.
                        detached->setDelegate(nullptr);
                    }
                    self->onWorkQueue([](VTWCWebSocket& socket) {
                        socket.failWithError(platform::foundation::NSError::errorWithDomain(
                            NSURLErrorDomain, -1001,
                            {{platform::foundation::NSLocalizedDescriptionKey, "Timed out connecting to server."}}));
                    });
                });
            });
        }
    }
    // Called without m_Lock and through the local copy, since the timeout may take m_pProxyConnect
    // away on another thread in the meantime.
    connector->openNetworkStream();
}

void VTWCWebSocket::proxyConnectNeedsReadStream(const Connector&, platform::streams::NSInputStreamPtr& input,
                                                platform::streams::NSOutputStreamPtr& output,
                                                const std::string& host, std::uint32_t port)
{
    // The delegate is asked directly and not through performDelegateBlock, because the connector
    // expects both streams to be filled in when this call returns.
    const auto delegate = m_DelegateController.delegate();
    if (delegate && m_DelegateController.availableDelegateMethods().needsStreams) {
        delegate->needsStreams(shared_from_this(), input, output, host, port);
    } else {
        platform::streams::CreatePairWithSocketToHost(host, port, &input, &output);
    }
}

void VTWCWebSocket::proxyConnectDidReceiveAuthenticationChallenge(const Connector&, const Challenge& challenge,
                                                                  ChallengeCompletion completion)
{
    // With no method to ask, the connector gets its empty answer at once, without a trip through
    // the delegate controller.
    if (!m_DelegateController.availableDelegateMethods().didReceiveProxyAuthChallenge) {
        completion(std::nullopt);
        return;
    }
    m_DelegateController.performDelegateBlock(
        [self = shared_from_this(), challenge, completion](const auto& delegate, VTWCDelegateAvailableMethods methods) {
            // Tested again because the delegate can change between the check above and the moment
            // this block runs. The empty answer keeps the connector from waiting for credentials
            // that nobody will give.
            if (delegate && methods.didReceiveProxyAuthChallenge) {
                delegate->didReceiveProxyAuthChallenge(self, challenge, completion);
            } else {
                completion(std::nullopt);
            }
        });
}

void VTWCWebSocket::proxyConnectFailedWithError(const Connector&, const ErrorRef& error)
{
    // Moved to the work queue because failWithError expects to run inside a ProtocolSection, which
    // the connector's call does not enter.
    onWorkQueue([error](VTWCWebSocket& socket) { socket.failWithError(error); });
}

void VTWCWebSocket::proxyConnectSuccedWithReadStream(const Connector&,
                                                     const platform::streams::NSInputStreamPtr& input,
                                                     const platform::streams::NSOutputStreamPtr& output)
{
    connectionDone(input, output);
}

// Network run loop.
void VTWCWebSocket::connectionDone(const platform::streams::NSInputStreamPtr& input,
                                   const platform::streams::NSOutputStreamPtr& output)
{
    // Handed over before the streams are scheduled, and so ahead of the blocks for didOpen or a
    // failure that their events lead to.
    m_DelegateController.performDelegateBlock(
        [self = shared_from_this()](const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didOpenStreams) {
                delegate->didOpenStreams(self);
            }
        });
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_pInputStream = input;
        m_pOutputStream = output;
        // Taken once, here: a stream that implements the extension answers with its notification,
        // a plain platform stream gives null.
        m_pBandwidthNotification = bandwidthManagerNotification(output);
    }
    // The delegates are set before the streams are scheduled below, so that the first events find
    // the socket.
    input->setDelegate(shared_from_this());
    output->setDelegate(shared_from_this());
    if (m_bRequestRequiresSSL) {
        // TLS is configured before the streams are scheduled, as the handshake must start with
        // these settings. On the output side they go to the underlying stream, because a throttled
        // stream only wraps the one that carries them.
        m_pSecurityPolicy->updateSecurityOptionsInInputStream(input);
        m_pSecurityPolicy->updateSecurityOptionsInOutputStream(underlyingOutput(output));
    }
    if (const auto type = VTWCServiceTypeForRequest(m_URLRequest)) {
        input->setProperty(*type, platform::streams::NSStreamNetworkServiceType);
        output->setProperty(*type, platform::streams::NSStreamNetworkServiceType);
    }
    output->scheduleInRunLoop(CNetworkRunLoop::Shared());
    input->scheduleInRunLoop(CNetworkRunLoop::Shared());
    readOnDelegateQueue();
    // A plain connection can send its upgrade request now. With TLS that waits until
    // streamHandleEvent has judged the server's trust.
    if (!m_bRequestRequiresSSL) {
        onWorkQueue([](VTWCWebSocket& socket) { socket.didConnect(); });
    }
    // The connector may still be on the call stack, having called
    // proxyConnectSuccedWithReadStream, so it is released in a later turn of the run loop and not
    // beneath its own call.
    CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            std::lock_guard<std::recursive_mutex> lock(self->m_Lock);
            self->m_pProxyConnect.reset();
        }
    });
}

// Network run loop.
void VTWCWebSocket::streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                                      platform::streams::NSStreamEvent event)
{
    // The streams are set on this thread: read here without the lock.
    const auto& input = m_pInputStream;
    const auto& output = m_pOutputStream;
    // An event posted before TLS started on the connection no longer holds: it is no sign that
    // the handshake is done, so the trust is not judged on it.
    const auto holds = [&] {
        return (event == platform::streams::NSStreamEventHasSpaceAvailable && output &&
                output->hasSpaceAvailable()) ||
               (event == platform::streams::NSStreamEventHasBytesAvailable && input && input->hasBytesAvailable());
    };
    // The trust is judged once, on the first space or bytes event that still holds. Open, error
    // and end events do not satisfy holds() and go straight on to safeHandleEvent, so a connection
    // that breaks during the TLS handshake is still reported.
    if (m_bRequestRequiresSSL && !m_bStreamSecurityValidated && holds()) {
        const auto value = stream->propertyForKey(platform::streams::kCFStreamPropertySSLPeerTrust);
        const auto* trust = std::get_if<platform::security::TrustRef>(&value);
        // A property of another type, a null trust or a missing URL counts as not trusted. The
        // evaluation runs before the section is entered, so senders and the work queue are not
        // held up by it.
        m_bStreamSecurityValidated =
            trust && *trust && m_URL && m_pSecurityPolicy->evaluateServerTrust(*trust, m_URL->Host());
        const ProtocolSection section(*this);
        if (!m_bStreamSecurityValidated) {
            failWithError(platform::foundation::NSError::errorWithDomain(
                NSURLErrorDomain, -1202,
                {{platform::foundation::NSLocalizedDescriptionKey, "Invalid server certificate."}}));
            return;
        }
        // Sends the upgrade request. The event that brought us here is then handled below like any
        // other, in a section of its own.
        didConnect();
    }
    // The protocol work runs here, where the bytes and the space are; what it has for the
    // delegate goes once the lock is let go.
    const ProtocolSection section(*this);
    safeHandleEvent(event, stream == input);
}

void VTWCWebSocket::safeHandleEvent(platform::streams::NSStreamEvent event, bool fromInput)
{
    // Closed by the socket: the platform tells nothing more of them.
    if (m_bStreamsClosed) {
        return;
    }
    switch (event) {
    case platform::streams::NSStreamEventOpenCompleted: {
        const auto state = readyState();
        if (state == VTWC_CONNECTING || state == VTWC_OPEN) {
            // Both streams report their opening, but only the input's starts the handshake. The
            // block queued by connectionDone may come earlier or later than this; whichever is
            // second is ignored by didConnect.
            if (!m_bRequestRequiresSSL && state == VTWC_CONNECTING && fromInput) {
                didConnect();
            }
            pumpWriting();
            pumpScanner();
        }
        break;
    }
    case platform::streams::NSStreamEventHasBytesAvailable:
        pumpScanner();
        break;
    case platform::streams::NSStreamEventHasSpaceAvailable:
        pumpWriting();
        break;
    case platform::streams::NSStreamEventErrorOccurred: {
        const auto input = m_pInputStream;
        const auto output = m_pOutputStream;
        // The input's error comes first and the output's is asked only when there is none. Both
        // can be null, and the delegate is then told of a failure with a null error.
        ErrorRef error = input ? input->streamError() : nullptr;
        if (!error && output) {
            error = output->streamError();
        }
        failWithError(error);
        // Bytes left unread are dropped, so nothing received before the error is parsed after it.
        m_ReadBuffer.clear();
        m_ReadBufferOffset = 0;
        break;
    }
    case platform::streams::NSStreamEventEndEncountered: {
        // Bytes that arrived before the end, a close frame among them, are handled first. This may
        // already close or fail the socket, so the state and the flags are tested again below.
        pumpScanner();
        const auto input = m_pInputStream;
        // An end that carries an error is reported as a failure, not as a close.
        if (const auto error = input ? input->streamError() : nullptr) {
            failWithError(error);
            break;
        }
        if (readyState() != VTWC_CLOSED) {
            setReadyState(VTWC_CLOSED);
            scheduleCleanup();
        }
        // The two flags make sure the delegate hears of one ending only: a close or failure
        // reported earlier, even by the pumpScanner call just above, suppresses this one.
        if (!m_bSentClose && !m_bFailed) {
            m_bSentClose = true;
            m_DelegateController.performDelegateBlock(
                [self = shared_from_this()](const auto& delegate, VTWCDelegateAvailableMethods methods) {
                    if (delegate && methods.didCloseWithCode) {
                        delegate->didCloseWithCode(self, 1001, "Stream end encountered", false);
                    }
                });
        }
        break;
    }
    default:
        break;
    }
}

// Reads what the input stream has, up to the read-ahead; answers the bytes read. Emptied
// tells that the stream was left with nothing and tells of its next bytes itself.
std::size_t VTWCWebSocket::readAvailableBytes(bool& emptied)
{
    const auto input = m_pInputStream;
    if (!input || readyState() == VTWC_CLOSED) {
        return 0;
    }
    std::size_t total = 0;
    // A stream with nothing waiting reads 0: no separate look first.
    while (m_ReadBuffer.size() - m_ReadBufferOffset < kReadAhead) {
        // The limit is tested before each read and not within it, so it can be passed by almost
        // one chunk: with 262143 bytes unread another 65536 may still be added, which makes
        // 327679.
        const std::int64_t read = input->readAppending(m_ReadBuffer, kReadChunk);
        if (read < 0) {
            // Bytes from earlier rounds are not counted in the answer, since the failure has
            // closed the socket and nothing is left to do with them.
            failWithError(input->streamError());
            return 0;
        }
        total += static_cast<std::size_t>(read);
        // Less than asked for: the stream had no more.
        if (static_cast<std::size_t>(read) < kReadChunk) {
            // Set only after a short read. When the loop ends because the read-ahead is full, the
            // caller's value stays, as more bytes may be waiting in the stream.
            emptied = input->shortReadTakesAll();
            break;
        }
    }
    return total;
}

// ---- Opening handshake ----

std::optional<std::string> VTWCWebSocket::fetchCookies() const
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // A cookie store takes precedence: once one is set, the request cookies are not looked at,
    // even if the store has nothing for this URL.
    if (m_pCookieStore) {
        return m_pCookieStore->cookieHeaderValueForUrl(m_URL->AbsoluteString());
    }
    if (m_RequestCookies) {
        std::string value;
        for (const auto& [name, cookie] : *m_RequestCookies) {
            // The pairs a, 1 and b, 2 become "a=1; b=2". An empty list gives an empty string,
            // which differs from the nullopt returned when no cookies were set at all.
            value += (value.empty() ? "" : "; ") + name + "=" + cookie;
        }
        return value;
    }
    return std::nullopt;
}

void VTWCWebSocket::didConnect()
{
    if (m_bDidConnectStarted) {
        return;
    }
    m_bDidConnectStarted = true;
    // Sixteen random bytes make a key of 24 Base64 characters. It is kept because the server's
    // accept key is checked against it and an authorized retry sends the same key again.
    m_sSecKey = VTWCBase64String(VTWCRandomData(16));
    writeUpgradeRequest(VTWCMakeUpgradeRequest(m_URLRequest, m_sSecKey, 13, fetchCookies(), m_RequestedProtocols));
}

void VTWCWebSocket::writeUpgradeRequest(const std::optional<platform::httpmessage::CHttpMessage>& request)
{
    if (!request) {
        failWithError(BadResponseCode(0));
        return;
    }
    const std::string bytes = request->CopySerializedMessage();
    writeData(Data(bytes.begin(), bytes.end()), nullptr);
    readHTTPHeader();
}

// One consumer serves one call of httpHeaderRead, which adds the next itself for as long as the
// header is incomplete.
void VTWCWebSocket::readHTTPHeader() { addConsumer({Consumer::Kind::kHttpHeader}); }

void VTWCWebSocket::httpHeaderRead(const std::uint8_t* bytes, std::size_t length)
{
    bool complete;
    bool malformed;
    std::int64_t status;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Created on the first piece of an answer, including the answer to an authorized retry,
        // for which the previous one was dropped.
        if (!m_ReceivedHTTPHeaders) {
            m_ReceivedHTTPHeaders = platform::httpmessage::CHttpMessage::CreateEmptyResponse();
        }
        m_ReceivedHTTPHeaders->AppendBytes(bytes, length);
        // The results are read under the lock and acted on after it, so that neither the delegate
        // controller nor the cookie store is called with m_Lock held.
        complete = m_ReceivedHTTPHeaders->IsHeaderComplete();
        malformed = m_ReceivedHTTPHeaders->IsMalformed();
        status = m_ReceivedHTTPHeaders->GetResponseStatusCode();
    }
    // Tested before completeness, so a malformed header fails the socket even if its end has been
    // seen.
    if (malformed) {
        failWithError(BadResponseCode(status));
    } else if (complete) {
        HTTPHeadersDidFinish();
    } else {
        readHTTPHeader();
    }
}

void VTWCWebSocket::HTTPHeadersDidFinish()
{
    platform::httpmessage::CHttpMessage response = platform::httpmessage::CHttpMessage::CreateEmptyResponse();
    std::shared_ptr<VTWCCookieStoreProtocol> store;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        response = *m_ReceivedHTTPHeaders;
        store = m_pCookieStore;
    }
    // Cookies are stored before the status is looked at, so those sent with a 401 are kept too and
    // can go out with the retry through fetchCookies.
    if (store) {
        store->parseSetCookieHeaderValue(response.CopyHeaderFieldValue("Set-Cookie"), m_URL->AbsoluteString());
    }
    const std::int64_t status = response.GetResponseStatusCode();
    // A 401 is not final: the socket stays in the connecting state while the delegate is asked for
    // credentials.
    if (status == 401) {
        handleServerAuthChallenge();
        return;
    }
    // RFC 6455 4.1: the client fails the connection on any other answer than a 101 with
    // "Upgrade: websocket", "Connection: Upgrade" (among its tokens), the accept key of its
    // own key, and no extension or sub-protocol it did not offer.
    if (status != 101) {
        failWithError(BadResponseCode(status));
        return;
    }
    const auto upgrade = response.CopyHeaderFieldValue("Upgrade");
    if (!upgrade || !EqualsIgnoreCase(*upgrade, "websocket")) {
        failWithError(VTWCMakeError(2002, "Server did not answer with Upgrade: websocket."));
        return;
    }
    if (!HasToken(response.CopyHeaderFieldValue("Connection"), "Upgrade")) {
        failWithError(VTWCMakeError(2002, "Server did not answer with Connection: Upgrade."));
        return;
    }
    const auto accept = response.CopyHeaderFieldValue("Sec-WebSocket-Accept");
    // Compared exactly, as Base64 distinguishes case, unlike the two field values above.
    if (!accept || *accept != VTWCAcceptKeyForKey(m_sSecKey)) {
        failWithError(VTWCMakeError(2002, "Invalid Sec-WebSocket-Accept response."));
        return;
    }
    // The socket offers no extension (its frames may not use the RSV bits).
    if (response.CopyHeaderFieldValue("Sec-WebSocket-Extensions")) {
        failWithError(VTWCMakeError(2002, "Server specified Sec-WebSocket-Extensions that weren't requested."));
        return;
    }
    // An answer without this field is accepted even if sub-protocols were offered, and protocol()
    // then names none. A name that is given must match an offered one exactly.
    if (const auto chosen = response.CopyHeaderFieldValue("Sec-WebSocket-Protocol")) {
        if (std::find(m_RequestedProtocols.begin(), m_RequestedProtocols.end(), *chosen) ==
            m_RequestedProtocols.end()) {
            failWithError(VTWCMakeError(2002, "Server specified Sec-WebSocket-Protocol that wasn't requested."));
            return;
        }
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_sProtocol = *chosen;
    }
    // From here senders pass checkIfOpened. The state is set before didOpen is handed over, so
    // that the delegate can send from within that call.
    setReadyState(VTWC_OPEN);
    readFrameNew();
    m_DelegateController.performDelegateBlock(
        [self = shared_from_this()](const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didOpen) {
                delegate->didOpen(self);
            }
        });
}

void VTWCWebSocket::handleServerAuthChallenge()
{
    if (!m_DelegateController.availableDelegateMethods().didReceiveAuthenticationChallenge) {
        // On the first 401 there is no challenge yet, which counts as zero failures.
        const long long count = m_pChallenge ? static_cast<long long>(m_pChallenge->failureCount()) : 0;
        failWithError(VTWCMakeError(
            2004, "Authentication challenge received from server 401 (attempt count=" + std::to_string(count) + "d)",
            401));
        return;
    }
    // Bounds the retries against a server that refuses every answer: with a count of 19 the
    // delegate is asked once more, with 20 the socket fails.
    if (m_pChallenge && m_pChallenge->failureCount() > 19) {
        failWithError(VTWCMakeError(2004, "not supported authentication method", 401));
        return;
    }
    std::string value;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        value = m_ReceivedHTTPHeaders->CopyHeaderFieldValue("WWW-Authenticate").value_or("");
    }
    // The first 401 creates the challenge and later ones update the same object, so that the
    // failure count carries over from one attempt to the next.
    if (!m_pChallenge) {
        m_pChallenge = VTWCWebSocketAuthenticationChallenge::authenticationChallengeWithRequestURL(
            *m_URL, std::nullopt, value);
    } else {
        m_pChallenge->updateFailureCountWithWwwAuthenticateHeader(value);
    }
    const auto challenge = m_pChallenge->copy();
    m_DelegateController.performDelegateBlock([self = shared_from_this(), challenge](
                                                  const auto& delegate, VTWCDelegateAvailableMethods methods) {
        // The delegate may answer later and from any thread, as the answer is taken to the work
        // queue. A completion it keeps does not keep the socket alive, and one called after the
        // socket is gone does nothing.
        auto completion = [weak = std::weak_ptr<VTWCWebSocket>(self)](const std::optional<std::string>& answer) {
            if (const auto socket = weak.lock()) {
                socket->onWorkQueue(
                    [answer](VTWCWebSocket& target) { target.authenticateWithHeaderValue(answer); });
            }
        };
        if (delegate && methods.didReceiveAuthenticationChallenge) {
            delegate->didReceiveAuthenticationChallenge(self, challenge, completion);
        } else {
            // With nobody to ask, the empty answer makes authenticateWithHeaderValue fail the
            // socket instead of leaving it connecting.
            completion(std::nullopt);
        }
    });
}

void VTWCWebSocket::authenticateWithHeaderValue(const std::optional<std::string>& value)
{
    // The answer can arrive after a close, a timeout or a failure, and is then ignored.
    if (readyState() != VTWC_CONNECTING) {
        return;
    }
    if (!value || value->empty()) {
        failWithError(VTWCMakeError(2004, "missing or invalid credentials", 401));
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Dropped so that httpHeaderRead starts a fresh message; the new answer would otherwise be
        // appended to the completed 401.
        m_ReceivedHTTPHeaders.reset();
    }
    writeUpgradeRequest(VTWCMakeAuthorizedUpgradeRequest(m_URLRequest, m_sSecKey, 13, fetchCookies(),
                                                          m_RequestedProtocols, *value));
    // This runs from the work queue and not from a stream event. Bytes already in the read buffer
    // bring no new event, so the scanner is started here for the consumer just added.
    pumpScanner();
}

// ---- Closing and failing ----

void VTWCWebSocket::close() { closeWithCode(1000, std::nullopt); }

void VTWCWebSocket::closeWithCode(std::int64_t code, const std::optional<std::string>& reason)
{
    onWorkQueue([code, reason](VTWCWebSocket& socket) { socket.doClose(code, reason); });
}

void VTWCWebSocket::doClose(std::int64_t code, const std::optional<std::string>& reason)
{
    const auto state = readyState();
    // A repeated close changes nothing: the code and reason of the first one stand.
    if (state == VTWC_CLOSING || state == VTWC_CLOSED) {
        return;
    }
    setReadyState(VTWC_CLOSING);
    // The variable still holds the state from before the change. Without a finished upgrade there
    // is no peer to send a close frame to, so the connection is just closed.
    if (state == VTWC_CONNECTING) {
        closeConnection();
        return;
    }
    // A code that no peer may receive (RFC 6455 7.4: 1005, 1006 and 1015 only report a close;
    // the others are reserved or out of range) is not sent: the close goes without a body.
    Data payload;
    if (VTWCIsValidCloseCode(code)) {
        // The code goes out high byte first: 1000 is 0x03E8 and becomes the bytes 0x03 and 0xE8.
        payload = {static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
    }
    // An empty payload means the code was withheld, and the reason goes with it, since a reason
    // can only follow a code.
    if (reason && !payload.empty()) {
        // A control frame carries at most 125 bytes: the reason is cut at a character's start.
        std::size_t length = std::min(reason->size(), kMaximumCloseReasonBytes);
        // The loop steps back while the first byte to be cut off continues a UTF-8 character. For
        // a 124-byte reason ending in a two-byte character the length starts at 123, byte 123 is a
        // continuation byte, and the length drops to 122, leaving the whole character out.
        while (length < reason->size() && length > 0 &&
               (static_cast<std::uint8_t>((*reason)[length]) & 0xC0) == 0x80) {
            --length;
        }
        payload.insert(payload.end(), reason->begin(), reason->begin() + static_cast<std::ptrdiff_t>(length));
    }
    sendFrameWithOpcode(VTWCOpCodeConnectionClose, payload, nullptr);
    if (!m_bCloseTimerArmed) {
        m_bCloseTimerArmed = true;
        // Queued directly and not through onWorkQueue, so the block has to enter its section
        // itself.
        m_pWorkQueue->asyncAfter(m_CloseHandshakeTimeout, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                const ProtocolSection section(*self);
                self->closeHandshakeTimedOut();
            }
        });
    }
}

// The peer neither answered the close nor ended the connection in time (nor read what was
// left to write): the connection is dropped and the close reported as not clean.
void VTWCWebSocket::closeHandshakeTimedOut()
{
    // The timer is never cancelled, as its handle is not kept, so after a handshake that ended in
    // time it finds the socket finished here and does nothing.
    if (m_bSentClose || m_bFailed || readyState() == VTWC_CLOSED) {
        return;
    }
    m_bSentClose = true;
    m_CurrentSendingMessage.reset();
    m_MessagesToSend.clear();
    m_Consumers.clear();
    setReadyState(VTWC_CLOSED);
    m_DelegateController.performDelegateBlock(
        [self = shared_from_this()](const auto& delegate, VTWCDelegateAvailableMethods methods) {
            if (delegate && methods.didCloseWithCode) {
                delegate->didCloseWithCode(self, 1006, "Close handshake timed out", false);
            }
        });
    scheduleCleanup();
}

void VTWCWebSocket::failWithError(const ErrorRef& error)
{
    // The first ending wins: once the socket is closed, further errors are not reported.
    if (readyState() == VTWC_CLOSED) {
        return;
    }
    m_bFailed = true;
    // The unfinished sends are taken out here, inside the section, and their completions are
    // called later in the delegate block.
    auto taken = takeRemainingDataTaskToFail();
    m_DelegateController.performDelegateBlock([self = shared_from_this(), error, taken = std::move(taken)](
                                                  const auto& delegate, VTWCDelegateAvailableMethods methods) {
        // The completions are told before didFailWithError, and also when there is no delegate or
        // it lacks that method.
        for (const auto& task : taken) {
            if (task.completeNotification) {
                task.completeNotification(error);
            }
        }
        if (delegate && methods.didFailWithError) {
            delegate->didFailWithError(self, error);
        }
    });
    // Set before the connection is closed, so that a further failure met while closing returns at
    // the check above.
    setReadyState(VTWC_CLOSED);
    closeConnection();
    scheduleCleanup();
}

void VTWCWebSocket::scheduleCleanup()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // More than one ending can ask for the cleanup, for example a stream end followed by
        // another error; only the first request is carried out.
        if (m_bCleanupScheduled) {
            return;
        }
        m_bCleanupScheduled = true;
    }
    CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        // The streams are closed on the run loop they are scheduled in, and only then does the
        // work queue clear the protocol state.
        self->closeStreams(true);
        self->onWorkQueue([](VTWCWebSocket& socket) {
            socket.m_Consumers.clear();
            // Declared outside the lock's scope so that the reference is dropped after m_Lock is
            // released. Even if it is the last one held elsewhere, onWorkQueue's own reference
            // keeps the socket alive until the section has ended.
            std::shared_ptr<VTWCWebSocket> retained;
            {
                std::lock_guard<std::recursive_mutex> lock(socket.m_Lock);
                retained = std::move(socket.m_pSelfRetain);
            }
        });
    });
}

// Network run loop: closes both streams (output first) and takes them off the run loop.
void VTWCWebSocket::closeStreams(bool clearDelegates)
{
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (const auto& stream : {platform::streams::NSStreamPtr(m_pOutputStream),
                               platform::streams::NSStreamPtr(m_pInputStream)}) {
        // A stream is null when the socket fails before connectionDone has run.
        if (stream) {
            if (clearDelegates) {
                stream->setDelegate(nullptr);
            }
            stream->close();
            stream->removeFromRunLoop(CNetworkRunLoop::Shared());
        }
    }
}

// ---- Sending ----

bool VTWCWebSocket::checkIfOpened(const char* selector, ErrorRef* error) const
{
    // This is only a snapshot: the state can change on another thread before the frame is built.
    if (readyState() == VTWC_OPEN) {
        return true;
    }
    // The caller may pass null when the returned false is enough.
    if (error) {
        *error = VTWCMakeError(2005, "Invalid State: Cannot call `" + std::string(selector) +
                                         "` until connection is open.");
    }
    return false;
}

bool VTWCWebSocket::sendString(const std::string& text, ErrorRef* error)
{
    if (!checkIfOpened("sendString:error:", error)) {
        return false;
    }
    sendFrame(VTWCOpCodeTextFrame, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), nullptr);
    return true;
}

// The one copy is made here, for the by-value parameter. A caller that can give its buffer up
// moves it into sendDataNoCopy instead.
bool VTWCWebSocket::sendData(const Data& data, ErrorRef* error) { return sendDataNoCopy(data, error); }

bool VTWCWebSocket::sendDataNoCopy(Data data, ErrorRef* error)
{
    if (!checkIfOpened("sendDataNoCopy:error:", error)) {
        return false;
    }
    // Only a pointer into data is passed on, and data ends with this call, so sendFrame must not
    // keep that pointer after it returns.
    sendFrame(VTWCOpCodeBinaryFrame, data.data(), data.size(), nullptr);
    return true;
}

bool VTWCWebSocket::sendString(const std::string& text, Completion completion)
{
    ErrorRef error;
    if (!checkIfOpened("sendString:completion:", &error)) {
        // A refused send calls the completion at once on the caller's thread, before false is
        // returned, so the caller must not hold a lock that its completion needs.
        if (completion) {
            completion(error);
        }
        return false;
    }
    sendFrame(VTWCOpCodeTextFrame, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
              std::move(completion));
    return true;
}

bool VTWCWebSocket::sendData(const Data& data, Completion completion)
{
    return sendDataNoCopy(data, std::move(completion));
}

bool VTWCWebSocket::sendDataNoCopy(Data data, Completion completion)
{
    ErrorRef error;
    if (!checkIfOpened("sendDataNoCopy:completion:", &error)) {
        if (completion) {
            completion(error);
        }
        return false;
    }
    sendFrame(VTWCOpCodeBinaryFrame, data.data(), data.size(), std::move(completion));
    return true;
}

bool VTWCWebSocket::sendPing(const Data& data, ErrorRef* error)
{
    if (!checkIfOpened("sendPing:error:", error)) {
        return false;
    }
    sendFrame(VTWCOpCodePing, data.data(), data.size(), nullptr);
    return true;
}

// The caller's thread: the frame is queued and written at once as far as the socket takes it.
// When nothing waits to be written the frame is written outside the protocol lock, so that
// the network thread is not held up by the system call; the writer's claim keeps every other
// frame behind it (queued, and written by the writer once it is back).
void VTWCWebSocket::sendFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                              Completion completion)
{
    platform::streams::NSOutputStreamPtr output;
    {
        const ProtocolSection section(*this);
        // On false the frame is not this thread's to write directly, and nothing remains to be
        // done here.
        if (!frameForDirectWrite(opcode, payload, length, completion)) {
            return;
        }
        // The claim is made inside the section, so whoever enters it next finds the writer out.
        // The lock already orders this store, which is why relaxed is enough.
        m_WriterState.store(kWriterOut, std::memory_order_relaxed);
        // The local reference keeps the stream alive during the write, which holds no lock.
        output = m_pOutputStream;
    }
    // The frame buffer is the writer's while it is out.
    const std::size_t size = m_FrameBuffer.size();
    const std::int64_t written = output->write(m_FrameBuffer.data(), size);
    // Written whole, nothing to tell and nothing left for the writer: back without the lock.
    std::uint8_t out = kWriterOut;
    // All three conditions are needed for leaving without the lock. With a frame of 10 bytes and 6
    // written, a completion to call, or a state that another thread has changed meanwhile, the
    // section below is entered. The release order makes this thread's use of m_FrameBuffer visible
    // to a thread that sees kWriterIn with an acquire load.
    if (!completion && written == static_cast<std::int64_t>(size) &&
        m_WriterState.compare_exchange_strong(out, kWriterIn, std::memory_order_release,
                                              std::memory_order_relaxed)) {
        return;
    }
    const ProtocolSection section(*this);
    // The claim is given back inside the section, so no other sendFrame can claim the buffer
    // before directWriteDone has dealt with the result, be it a full, partial or failed write.
    m_WriterState.store(kWriterIn, std::memory_order_relaxed);
    directWriteDone(output, written, std::move(completion));
    // A close that waits for the writing to finish counts even when the queue is empty, since
    // pumpWriting may not be called by anything else once the last bytes are out.
    if (m_CurrentSendingMessage || !m_MessagesToSend.empty() || m_bCloseWhenFinishedWriting) {
        pumpWriting();
    }
}

}  // namespace vantorkit
