// The transport-neutral base of one WebSocket connection, made by the core
// facilities on the platform's WebSocket task or on the Wavecrest client. It
// keeps the observers and fans messages and state changes out to them, moves
// the engine's callbacks to the core thread, puts a cached or refreshed access
// token into the opening request, and holds a power requirement and a
// background task while an opening is under way. The common session base holds
// the core facilities, the credential provider, the cookie store and the proxy
// flags. Always held by a shared pointer; used on the core thread except for
// the Post operations.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/Observable.h"
#include "base/PowerManagement.h"
#include "base/Suspendable.h"
#include "base/http/ChannelError.h"
#include "base/http/CommonSession.h"
#include "base/http/EndpointInfo.h"

namespace vantorkit {

namespace media {
class CBandwidthSendStream;
}

class CCredentialReceiver;
class ICoreFacilities;
class ICredential;
class IHTTPCookieStore;

// "<signature>:<line> [this=0x...] ", the prefix of the sessions' lines.
struct CWebsocketSessionLogPrefix {
    const char* signature;
    int line;
    const void* session;
};
std::ostream& operator<<(std::ostream& os, const CWebsocketSessionLogPrefix& prefix);
#define VT_WEBSOCKET_SESSION_PREFIX \
    ::vantorkit::CWebsocketSessionLogPrefix { __PRETTY_FUNCTION__, __LINE__, static_cast<const void*>(this) }

// Extra headers of an opening request; names compared exactly.
using HTTPHeaderMap = std::unordered_map<std::string, std::string>;
// Called once per send, with eNO_ERROR on success.
using MessageSendCompleteFunction = std::function<void(const CChannelError&)>;

class IWebsocketSessionDataObserver {
public:
    virtual ~IWebsocketSessionDataObserver() = default;
    virtual void OnWebsocketSessionTextReceived(const std::string& text) = 0;
    virtual void OnWebsocketSessionDataReceived(const std::vector<std::uint8_t>& data) = 0;
};

class IWebsocketSessionStateObserver {
public:
    virtual ~IWebsocketSessionStateObserver() = default;
    virtual void OnWebsocketSessionConnected() = 0;
    virtual void OnWebsocketSessionClosed() = 0;
    virtual void OnWebsocketSessionError(const CChannelError& error) = 0;
};

class CWebsocketSession : public CCommonSession,
                          public ISuspendable,
                          private CObservable<IWebsocketSessionDataObserver>,
                          private CObservable<IWebsocketSessionStateObserver> {
public:
    static constexpr char kPowerHandleName[] = "CWebSocketSession::Open";

    explicit CWebsocketSession(const std::shared_ptr<ICoreFacilities>& coreFacilities);
    ~CWebsocketSession() override;
    CWebsocketSession(const CWebsocketSession&) = delete;
    CWebsocketSession& operator=(const CWebsocketSession&) = delete;

    // Starts the connection with the given extra request headers.
    virtual void Open(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers) = 0;
    virtual void Close() = 0;
    // One text message of length UTF-8 bytes.
    virtual void Send(const char* text, std::size_t length, MessageSendCompleteFunction completion) = 0;
    // One binary message.
    virtual void Send(const std::uint8_t* data, std::size_t length, MessageSendCompleteFunction completion) = 0;

    // The outcome of an opening, on the core thread.
    virtual void OnConnected();
    virtual void OnClosed();
    virtual void OnError(const CChannelError& error);

    // Adding twice keeps one entry; removing an absent observer does nothing.
    void AddDataObserver(IWebsocketSessionDataObserver* observer);
    void RemoveDataObserver(IWebsocketSessionDataObserver* observer);
    void AddStateObserver(IWebsocketSessionStateObserver* observer);
    void RemoveStateObserver(IWebsocketSessionStateObserver* observer);

    void SetSubProtocol(const std::string& subProtocol) { m_sSubProtocol = subProtocol; }
    const std::string& GetSubProtocol() const { return m_sSubProtocol; }
    // Empty: sends are not paced.
    void SetBandwidthSendStream(const std::shared_ptr<media::CBandwidthSendStream>& stream);
    std::shared_ptr<media::CBandwidthSendStream> GetBandwidthSendStream() const;

    // Opens with an "Authorization" header from the provider's cached access
    // token, or after the provider has refreshed it; without a provider, with
    // an "Authorization" header already present, or when no token comes, the
    // headers go unchanged.
    void TryProvideCredentialsAndOpen(const CEndpointInfo& endpoint, const HTTPHeaderMap& headers);

protected:
    // Any thread: post OnConnected, OnClosed or OnError to the core thread, keeping
    // the session alive until it has run, then release the power handles.
    void PostConnected();
    void PostClosed();
    void PostError(const CChannelError& error);
    // Any thread: runs the call on the core thread, later.
    void PostToEventLoop(std::function<void()> call);
    // Calls posted through PostToEventLoop or PostCounted that have not begun yet;
    // shared with the calls, which may run after the session has gone.
    using PostCount = std::shared_ptr<std::atomic<std::size_t>>;
    const PostCount& PostsWaiting() const { return m_pPostsWaiting; }
    static void PostCounted(const std::shared_ptr<ICoreFacilities>& core, const PostCount& waiting,
                            std::function<void()> call);

    // Core thread: hand a received message to the data observers.
    void NotifyTextReceived(const std::string& text);
    void NotifyDataReceived(const std::vector<std::uint8_t>& data);

    // Take and give back the power requirement and the background task; a second
    // acquire or release does nothing. Release may run on any thread.
    void AcquirePowerHandles();
    void ReleasePowerHandles();

    // The shared pointer that owns this session.
    std::shared_ptr<CWebsocketSession> SharedSession();

private:
    // Calls notify for each data observer registered when the call began that is still registered.
    template <class Notify>
    void NotifyDataObservers(Notify&& notify);
    static void CredentialsRefreshed(const std::weak_ptr<CWebsocketSession>& weakSession,
                                     const std::shared_ptr<ICredential>& credential, const CEndpointInfo& endpoint,
                                     HTTPHeaderMap headers);

    // The challenge under which a refresh was asked for, until the opening's outcome.
    std::shared_ptr<CChallenge> m_pPendingChallenge;
    // Waits for the refreshed credential; the provider names it only weakly.
    std::shared_ptr<CCredentialReceiver> m_pPendingCredentialRequest;
    std::atomic<BackgroundTaskId> m_unBackgroundTaskLockID{kInvalidBackgroundTaskId};
    std::atomic<PowerRequirementId> m_unPowerRequirementID{kInvalidPowerRequirementId};
    std::shared_ptr<media::CBandwidthSendStream> m_pBandwidthSendStream;  // under m_StreamLock
    mutable CSyncLock m_StreamLock;
    std::atomic<bool> m_bHasBandwidthSendStream{false};  // set under m_StreamLock
    std::string m_sSubProtocol;
    const PostCount m_pPostsWaiting = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace vantorkit
