// The proxy tunnel of the WebSocket package: opens the stream pair a WebSocket
// runs on, directly to its server, through a SOCKS proxy set on the streams, or
// through an HTTP proxy's CONNECT tunnel, answering the proxy's demands for
// credentials (Basic or Digest, the value made by the delegate) up to a limit.
// When the tunnel stands it hands both streams to its delegate and keeps
// nothing; when anything fails it closes them and tells the delegate once.
//
// Opening, stream events, the proxy's answers and the hand-over run on the
// network run loop, which is also where the delegate is called; writes wait for
// space on a serial queue of the connector's own, at most 5 s on the loop clock.
//
// A proxy that closes the connection with its demand for credentials is asked
// again on a new connection; a demand's body on a kept connection is skipped.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/httpmessage/HttpMessage.h"
#include "platform/httpmessage/Url.h"
#include "platform/streams/Stream.h"

namespace vantorkit {

class VTWCProxyConnect;
class VTWCWebSocketAuthenticationChallenge;

enum VTWCProxyType : std::uint64_t {
    VTWCProxyTypeNone = 0,
    VTWCProxyTypeHTTP = 1,
    VTWCProxyTypeHTTPS = 2,
    VTWCProxyTypeSOCKS = 3,
};

// The package's error domain and the key of the HTTP status in its errors.
inline constexpr char VTWCWebSocketErrorDomain[] = "VTWCWebSocketErrorDomain";
inline constexpr char VTWCHTTPResponseErrorKey[] = "VTWCHTTPResponseErrorKey";

// All called on the network run loop.
class VTWCProxyConnectDelegate {
public:
    using Connector = std::shared_ptr<VTWCProxyConnect>;
    using Challenge = std::shared_ptr<VTWCWebSocketAuthenticationChallenge>;
    // Takes the whole Proxy-Authorization value; none or empty gives up. Any thread, once.
    using ChallengeCompletion = std::function<void(const std::optional<std::string>& value)>;

    virtual ~VTWCProxyConnectDelegate() = default;

    virtual void proxyConnectDidReceiveAuthenticationChallenge(const Connector& connector, const Challenge& challenge,
                                                               ChallengeCompletion completion) = 0;
    virtual void proxyConnectSuccedWithReadStream(const Connector& connector,
                                                  const platform::streams::NSInputStreamPtr& input,
                                                  const platform::streams::NSOutputStreamPtr& output) = 0;
    virtual void proxyConnectFailedWithError(const Connector& connector, const platform::streams::ErrorRef& error) = 0;
    // Fills both streams, to the host and port given.
    virtual void proxyConnectNeedsReadStream(const Connector& connector, platform::streams::NSInputStreamPtr& input,
                                             platform::streams::NSOutputStreamPtr& output, const std::string& host,
                                             std::uint32_t port) = 0;
};

class VTWCProxyConnect : public platform::streams::NSStreamDelegate,
                         public std::enable_shared_from_this<VTWCProxyConnect> {
public:
    using Url = platform::httpmessage::CUrl;

    // A missing URL is fatal. A port of 0 is the proxy type's default.
    static std::shared_ptr<VTWCProxyConnect> initWithURL(const std::optional<Url>& url, std::uint64_t proxyType,
                                                         const std::string& proxyHost, std::uint16_t proxyPort);
    static std::shared_ptr<VTWCProxyConnect> initWithURL(const std::optional<Url>& url);
    ~VTWCProxyConnect() override;

    // Starts connecting.
    void openNetworkStream();

    std::uint64_t proxyType() const { return m_ulProxyType; }
    const std::optional<Url>& proxyURL() const { return m_ProxyURL; }
    const Url& URL() const { return m_URL; }
    bool connectionRequiresSSL() const { return m_bConnectionRequiresSSL; }
    std::size_t inputQueue() const;
    const std::shared_ptr<platform::dispatch::Queue>& writeQueue() const { return m_pWriteQueue; }
    platform::httpmessage::CHttpMessage receivedHTTPHeader() const;
    bool isHTTPHeaderComplete() const;

    std::shared_ptr<VTWCProxyConnectDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VTWCProxyConnectDelegate>& delegate);
    platform::streams::NSInputStreamPtr inputStream() const;
    void setInputStream(const platform::streams::NSInputStreamPtr& stream);
    platform::streams::NSOutputStreamPtr outputStream() const;
    void setOutputStream(const platform::streams::NSOutputStreamPtr& stream);
    std::shared_ptr<VTWCWebSocketAuthenticationChallenge> challenge() const;
    void setChallenge(const std::shared_ptr<VTWCWebSocketAuthenticationChallenge>& challenge);

    // The user and password a SOCKS proxy asks for; none by default.
    void setSOCKSProxyCredentials(const std::string& user, const std::string& password);

    // The clock on which a write waits for space (milliseconds, the loop clock by
    // default) and the pause between two looks (100 microseconds by default).
    void setWriteWaitClock(std::function<std::uint64_t()> nowMs, std::function<void()> pause);

    void streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                           platform::streams::NSStreamEvent event) override;

private:
    VTWCProxyConnect(const Url& url, std::uint64_t proxyType, const std::string& proxyHost, std::uint16_t proxyPort);

    // Network run loop.
    void openConnection();
    bool initializeStreams();
    void proxyDidConnect();
    void didConnect();
    void failWithError(const platform::streams::ErrorRef& error);
    void clearHTTPHeader();
    std::string connectRequestWithAuthenticationHeader(const std::string& value) const;
    void processInputStream();
    void dequeueInput();
    bool proxyProcessHTTPResponseWithData(const std::vector<std::uint8_t>& data);
    void proxyHTTPHeadersDidFinish();
    static bool isAuthenticationMethodSupported(const std::string& value);
    void retryAutheticate(const std::optional<std::string>& value);
    // Any thread.
    void writeData(const std::string& data);

    // The proxy's last demand ended its connection: the next request needs a new one.
    bool DemandClosesConnection() const;
    void ReleaseStreams();
    void Reconnect();

    const Url m_URL;
    const std::uint64_t m_ulProxyType;
    const std::optional<Url> m_ProxyURL;
    const bool m_bConnectionRequiresSSL;
    const std::shared_ptr<platform::dispatch::Queue> m_pWriteQueue;

    // The object lock.
    mutable std::recursive_mutex m_Lock;
    std::weak_ptr<VTWCProxyConnectDelegate> m_pDelegate;
    platform::streams::NSInputStreamPtr m_pInputStream;
    platform::streams::NSOutputStreamPtr m_pOutputStream;
    std::shared_ptr<VTWCWebSocketAuthenticationChallenge> m_pChallenge;
    std::deque<std::vector<std::uint8_t>> m_InputQueue;
    platform::httpmessage::CHttpMessage m_ReceivedHTTPHeader = platform::httpmessage::CHttpMessage::CreateEmptyResponse();
    std::optional<std::string> m_SOCKSUser;
    std::optional<std::string> m_SOCKSPassword;
    std::function<std::uint64_t()> m_NowMs;
    std::function<void()> m_Pause;
    // The request still to send once a new connection stands (after the proxy closed one).
    std::optional<std::string> m_PendingAuthorization;
    // Body bytes of the proxy's last demand not yet skipped.
    std::uint64_t m_ulSkip = 0;
    bool m_bFinished = false;  // handed over or failed
};

}  // namespace vantorkit
