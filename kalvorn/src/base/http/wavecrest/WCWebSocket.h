// The WebSocket client of the package (RFC 6455, client side) on the platform
// streams that its proxy tunnel opens: the opening handshake (answering the
// server's demands for credentials on the same connection, cookies through a
// cookie store, the answer checked as RFC 6455 asks), framing, ping and pong,
// the close handshake (never with a code a peer may not receive), and sends
// whose completion is told once the last byte is written.
//
// Threads: stream events arrive on the network run loop, where the protocol
// work runs at once (reading, unframing, writing); sends run on the caller's
// thread; closes, timers and deferred work run on the socket's serial work
// queue. All protocol state is under one protocol lock. The delegate hears
// everything on its own queue (VTWCDelegateController). Public operations may
// be called from any thread. The socket keeps itself alive from open until its cleanup.
//
// Bounds: a message larger than maximumMessageSize closes with 1009 before its
// bytes are read, a handshake answer larger than 64 KiB fails, and the close
// handshake ends the connection after closeHandshakeTimeout at most.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/http/platform/VTWCCookieStoreProtocol.h"
#include "base/http/wavecrest/WCDelegateController.h"
#include "base/http/wavecrest/WCProxyConnect.h"
#include "base/http/wavecrest/WCSecurityPolicy.h"
#include "base/http/wavecrest/WCSendingTaskData.h"
#include "base/http/wavecrest/WCWebSocketAuthenticationChallenge.h"
#include "platform/dispatch/Queue.h"
#include "platform/httpmessage/HttpMessage.h"
#include "platform/streams/ByteBuffer.h"
#include "platform/streams/Stream.h"
#include "platform/urlsession/UrlRequest.h"

namespace vantorkit {

enum VTWCReadyState : std::int64_t {
    VTWC_CONNECTING = 0,
    VTWC_OPEN = 1,
    VTWC_CLOSING = 2,
    VTWC_CLOSED = 3,
};

// The platform URL error domain and the codes the socket raises in it.
inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";

class VTWCSendBandwidthNotification;

class VTWCWebSocket : public platform::streams::NSStreamDelegate,
                      public VTWCProxyConnectDelegate,
                      public std::enable_shared_from_this<VTWCWebSocket> {
public:
    using ErrorRef = platform::streams::ErrorRef;
    using Data = std::vector<std::uint8_t>;
    using Completion = VTWCSendingTaskData::Completion;
    using Url = platform::httpmessage::CUrl;

    // A notification is a service document: the bound of a document the HTTP session takes.
    static constexpr std::uint64_t kDefaultMaximumMessageSize = 1024 * 1024;
    static constexpr std::chrono::milliseconds kDefaultCloseHandshakeTimeout{5000};

    // No policy gives the base policy with chain validation on.
    static std::shared_ptr<VTWCWebSocket> initWithURLRequest(const platform::urlsession::CUrlRequest& request,
                                                            const std::vector<std::string>& protocols,
                                                            const std::shared_ptr<VTWCSecurityPolicy>& securityPolicy,
                                                            std::uint64_t proxyType, const std::string& proxyHost,
                                                            std::uint16_t proxyPort);
    static std::shared_ptr<VTWCWebSocket> initWithURL(const std::string& url);
    ~VTWCWebSocket() override;
    VTWCWebSocket(const VTWCWebSocket&) = delete;
    VTWCWebSocket& operator=(const VTWCWebSocket&) = delete;

    // Once; a second call is fatal.
    void open();
    void close();
    void closeWithCode(std::int64_t code, const std::optional<std::string>& reason);

    bool sendString(const std::string& text, ErrorRef* error);
    bool sendData(const Data& data, ErrorRef* error);
    bool sendDataNoCopy(Data data, ErrorRef* error);
    bool sendString(const std::string& text, Completion completion);
    bool sendData(const Data& data, Completion completion);
    bool sendDataNoCopy(Data data, Completion completion);
    bool sendPing(const Data& data, ErrorRef* error);

    VTWCReadyState readyState() const;
    const std::optional<Url>& url() const { return m_URL; }
    std::string protocol() const;
    std::optional<platform::httpmessage::CHttpMessage> receivedHTTPHeaders() const;
    std::uint64_t proxyType() const { return m_ulProxyType; }
    std::optional<Url> proxyURL() const { return m_ProxyURL; }
    std::shared_ptr<VTWCCookieStoreProtocol> cookieStore() const;
    void setCookieStore(const std::shared_ptr<VTWCCookieStoreProtocol>& store);
    std::optional<std::vector<std::pair<std::string, std::string>>> requestCookies() const;
    void setRequestCookies(const std::optional<std::vector<std::pair<std::string, std::string>>>& cookies);

    std::shared_ptr<VTWCWebSocketDelegate> delegate() const { return m_DelegateController.delegate(); }
    void setDelegate(const std::shared_ptr<VTWCWebSocketDelegate>& delegate);
    std::shared_ptr<platform::dispatch::Queue> delegateDispatchQueue() const;
    void setDelegateDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue);
    std::shared_ptr<platform::dispatch::OperationQueue> delegateOperationQueue() const;
    void setDelegateOperationQueue(const std::shared_ptr<platform::dispatch::OperationQueue>& queue);

    // Set before open.
    void setMaximumMessageSize(std::uint64_t bytes) { m_ulMaximumMessageSize = bytes; }
    void setCloseHandshakeTimeout(std::chrono::milliseconds timeout) { m_CloseHandshakeTimeout = timeout; }

    // Any thread, once: closes the streams and lets go of the socket's hold on itself.
    void scheduleCleanup();

    // A plain observer of ready-state changes (any thread, under the change lock).
    void setReadyStateObserver(std::function<void(VTWCReadyState)> observer);

    // platform::streams::NSStreamDelegate
    void streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                           platform::streams::NSStreamEvent event) override;
    // VTWCProxyConnectDelegate
    void proxyConnectDidReceiveAuthenticationChallenge(const Connector& connector, const Challenge& challenge,
                                                       ChallengeCompletion completion) override;
    void proxyConnectSuccedWithReadStream(const Connector& connector,
                                          const platform::streams::NSInputStreamPtr& input,
                                          const platform::streams::NSOutputStreamPtr& output) override;
    void proxyConnectFailedWithError(const Connector& connector, const ErrorRef& error) override;
    void proxyConnectNeedsReadStream(const Connector& connector, platform::streams::NSInputStreamPtr& input,
                                     platform::streams::NSOutputStreamPtr& output, const std::string& host,
                                     std::uint32_t port) override;

private:
    // What the read loop waits for next, and what takes it.
    struct Consumer {
        enum class Kind : std::uint8_t {
            kHttpHeader,      // the handshake answer's header, up to its empty line
            kFrameHeader,     // a frame's first two bytes, or its whole header once there
            kExtendedLength,  // the extended length of the frame header read before
            kControlPayload,  // a control frame's payload, handed over whole
            kFramePayload,    // a data frame's payload, added to the message as it comes
        };
        Kind kind = Kind::kFrameHeader;
        bool fin = false;
        std::uint8_t opcode = 0;
        std::uint64_t bytesNeeded = 0;  // the kinds of a known length
    };

    VTWCWebSocket(const platform::urlsession::CUrlRequest& request, const std::vector<std::string>& protocols,
                  const std::shared_ptr<VTWCSecurityPolicy>& securityPolicy, std::uint64_t proxyType,
                  const std::string& proxyHost, std::uint16_t proxyPort);

    // The protocol lock, with the delegate's deliveries held back until it is let go.
    struct ProtocolSection {
        explicit ProtocolSection(VTWCWebSocket& socket)
            : hold(socket.m_DelegateController), lock(socket.m_ProtocolLock)
        {
        }
        VTWCDeliveryHold hold;
        std::lock_guard<std::recursive_mutex> lock;
    };

    void setReadyState(VTWCReadyState state);
    void readOnDelegateQueue();
    void onWorkQueue(std::function<void(VTWCWebSocket&)> work);

    // Work queue.
    void connectionDone(const platform::streams::NSInputStreamPtr& input,
                        const platform::streams::NSOutputStreamPtr& output);
    void safeHandleEvent(platform::streams::NSStreamEvent event, bool fromInput);
    std::size_t readAvailableBytes(bool& emptied);
    void didConnect();
    std::optional<std::string> fetchCookies() const;
    void writeUpgradeRequest(const std::optional<platform::httpmessage::CHttpMessage>& request);
    void readHTTPHeader();
    void HTTPHeadersDidFinish();
    void handleServerAuthChallenge();
    void authenticateWithHeaderValue(const std::optional<std::string>& value);
    void failWithError(const ErrorRef& error);
    void doClose(std::int64_t code, const std::optional<std::string>& reason);
    void closeStreams(bool clearDelegates);

    // Framing, work queue.
    void readFrameNew();
    void readFrameContinue();
    void consume(const Consumer& consumer, const std::uint8_t* bytes, std::size_t count);
    void httpHeaderRead(const std::uint8_t* bytes, std::size_t length);
    void frameHeaderRead(const std::uint8_t* header, std::size_t taken);
    void extendedLengthRead(bool fin, std::uint8_t opcode, const std::uint8_t* bytes, std::size_t count);
    void handleFrameHeader(bool fin, std::uint8_t opcode, std::uint64_t length);
    void finishMessage();
    void handleTextMessage(std::string text);
    void handleFrameWithData(Data data, std::uint8_t opcode);
    void handleCloseWithData(const Data& data);
    void answerPing(const Data& data);
    void closeWithProtocolError(const std::string& message);
    void closeWithCodeAndDrop(std::int64_t code, const std::string& reason);
    void pumpScanner();
    bool innerPumpScanner();
    void addConsumer(Consumer consumer);
    const std::uint8_t* nextMaskKey();
    void sendFrameWithOpcode(std::uint8_t opcode, const std::optional<Data>& data, Completion completion);
    void sendFrameWithOpcode(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                             Completion completion);
    bool canWriteDirectly(std::size_t length) const;
    bool frameForDirectWrite(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length,
                             Completion& completion);
    void directWriteDone(const platform::streams::NSOutputStreamPtr& output, std::int64_t written,
                         Completion completion);
    // Any thread: takes the protocol lock.
    void sendFrame(std::uint8_t opcode, const std::uint8_t* payload, std::size_t length, Completion completion);
    bool reserveWrite(std::size_t bytes);
    void writeData(Data data, Completion completion);
    void pumpWriting();
    void updateCurrentSendingMessage();
    std::vector<VTWCSendingTaskData> takeRemainingDataTaskToFail();
    void closeConnection();
    void closeHandshakeTimedOut();
    bool checkIfOpened(const char* selector, ErrorRef* error) const;

    const std::optional<Url> m_URL;
    const platform::urlsession::CUrlRequest m_URLRequest;
    const std::vector<std::string> m_RequestedProtocols;
    const std::shared_ptr<VTWCSecurityPolicy> m_pSecurityPolicy;
    const bool m_bRequestRequiresSSL;
    const std::shared_ptr<platform::dispatch::Queue> m_pWorkQueue;
    std::uint64_t m_ulProxyType = 0;
    std::optional<Url> m_ProxyURL;
    VTWCDelegateController m_DelegateController;
    std::uint64_t m_ulMaximumMessageSize = kDefaultMaximumMessageSize;
    std::chrono::milliseconds m_CloseHandshakeTimeout = kDefaultCloseHandshakeTimeout;

    // Ready state and its observer.
    std::unique_ptr<std::recursive_mutex> m_pKvoLock;
    // Changed under the observer lock, read without a lock (on every step of the read loop).
    std::atomic<VTWCReadyState> m_ReadyState{VTWC_CONNECTING};
    std::function<void(VTWCReadyState)> m_ReadyStateObserver;

    // The object lock: streams, cleanup, the connector and the accessors.
    mutable std::recursive_mutex m_Lock;
    platform::streams::NSInputStreamPtr m_pInputStream;
    platform::streams::NSOutputStreamPtr m_pOutputStream;
    std::shared_ptr<VTWCSendBandwidthNotification> m_pBandwidthNotification;  // the output's, if it has one
    std::shared_ptr<VTWCProxyConnect> m_pProxyConnect;
    std::shared_ptr<VTWCWebSocket> m_pSelfRetain;
    bool m_bCleanupScheduled = false;
    bool m_bOpenCalled = false;
    std::shared_ptr<VTWCCookieStoreProtocol> m_pCookieStore;
    std::optional<std::vector<std::pair<std::string, std::string>>> m_RequestCookies;
    std::string m_sProtocol;
    std::optional<platform::httpmessage::CHttpMessage> m_ReceivedHTTPHeaders;
    std::shared_ptr<platform::dispatch::CancelToken> m_pConnectTimeout;

    // Network thread.
    bool m_bStreamSecurityValidated = false;

    // Protocol state below: under the protocol lock, taken on the network thread for stream
    // events, on the caller's thread for sends, on the work queue for closes, timers and
    // deferred work.
    mutable std::recursive_mutex m_ProtocolLock;
    std::deque<Consumer> m_Consumers;
    platform::streams::ByteBuffer m_ReadBuffer;
    std::size_t m_ReadBufferOffset = 0;
    std::uint8_t m_CurrentFrameOpcode = 0;
    std::uint64_t m_CurrentFrameCount = 0;
    std::uint32_t m_CurrentStringScanPosition = 0;
    Data m_CurrentFrameData;
    std::string m_CurrentText;  // a text message is assembled here, and handed over as it is
    std::string m_sCloseReason;
    std::int32_t m_nCloseCode = 0;
    std::string m_sSecKey;
    bool m_bDidConnectStarted = false;
    bool m_bCloseWhenFinishedWriting = false;
    bool m_bFailed = false;
    bool m_bSentClose = false;
    bool m_bStreamsClosed = false;
    bool m_bIsPumping = false;
    bool m_bCloseTimerArmed = false;
    std::shared_ptr<VTWCWebSocketAuthenticationChallenge> m_pChallenge;
    std::optional<VTWCSendingTaskData> m_CurrentSendingMessage;
    std::size_t m_OutputBufferOffset = 0;
    std::deque<VTWCSendingTaskData> m_MessagesToSend;
    // A frame written while nothing waits is built here (up to kDirectWriteLimit of payload).
    static constexpr std::size_t kDirectWriteLimit = 64 * 1024;
    Data m_FrameBuffer;
    // A sender writes the frame buffer outside the lock: the buffer is its own, and every
    // other frame waits in the queue until it is back. Sent out and marked under the lock;
    // a writer that finds no mark comes back without the lock (the mark's and the return's
    // exchanges tell which came first).
    enum WriterState : std::uint8_t { kWriterIn, kWriterOut, kWriterOutWithWork };
    std::atomic<std::uint8_t> m_WriterState{kWriterIn};
    bool writerOut();
    std::uint64_t m_ulMessageNr = 0;
    std::array<std::uint8_t, 1024> m_MaskKeys{};
    std::size_t m_MaskKeyOffset = sizeof(m_MaskKeys);
};

}  // namespace vantorkit
