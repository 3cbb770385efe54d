#include "platform/streams/SocketStream.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dispatch/SerialQueueRunLoop.h"
#include "platform/runloop/RunLoop.h"
#include "platform/streams/ByteBuffer.h"
#include "platform/security/Certificate.h"
#include "platform/security/DefaultRoots.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/SocketConnect.h"
#include "platform/streams/StreamError.h"
#include "platform/system/TestHook.h"
#include "platform/urlsession/UrlAuthentication.h"
#include "platform/urlsession/UrlError.h"

namespace platform::streams {

namespace {

using platform::runloop::CRunLoop;

// Bytes received and not yet read, beyond which reading from the socket waits.
constexpr std::size_t kReceiveLimit = 64 * 1024;
constexpr std::chrono::milliseconds kConnectTimeout{60000};

enum Side { kInput = 0, kOutput = 1 };

bool IsAddress(const std::string& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The lowest TLS version a security level allows.
int MinimumVersionOf(const std::string& level)
{
    const int system = platform::urlsession::SystemMinimumTlsVersion();
    int minimum = TLS1_VERSION;
    if (level == kCFStreamSocketSecurityLevelTLSv1_2) {
        minimum = TLS1_2_VERSION;
    } else if (level == kCFStreamSocketSecurityLevelNegotiatedSSL) {
        minimum = system;
    }
    return std::max(minimum, system);
}

// TLS goes through a socket BIO of its own: OpenSSL's socket BIO writes with write(),
// which raises SIGPIPE on a connection the peer has reset; this one sends with
// MSG_NOSIGNAL and keeps the end of input for BIO_eof.
struct CSocketBio {
    int descriptor;
    bool ended = false;
};

CSocketBio& SocketBioOf(BIO* bio) { return *static_cast<CSocketBio*>(BIO_get_data(bio)); }

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

int SocketBioWrite(BIO* bio, const char* data, int length)
{
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(SocketBioOf(bio).descriptor, data, static_cast<std::size_t>(length),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && WouldBlock(errno)) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

int SocketBioRead(BIO* bio, char* buffer, int capacity)
{
    BIO_clear_retry_flags(bio);
    CSocketBio& socket = SocketBioOf(bio);
    const ssize_t received = recv(socket.descriptor, buffer, static_cast<std::size_t>(capacity), MSG_DONTWAIT);
    if (received == 0) {
        socket.ended = true;
    } else if (received < 0 && WouldBlock(errno)) {
        BIO_set_retry_read(bio);
    }
    return static_cast<int>(received);
}

long SocketBioControl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF:
        return SocketBioOf(bio).ended ? 1 : 0;
    default:
        return 0;
    }
}

int SocketBioCreate(BIO* bio)
{
    BIO_set_init(bio, 1);
    return 1;
}

int SocketBioDestroy(BIO* bio)
{
    delete static_cast<CSocketBio*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

// A BIO on the socket for both directions; null when OpenSSL cannot make one.
BIO* NewSocketBio(int descriptor)
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "stream socket");
        if (made != nullptr) {
            BIO_meth_set_write(made, SocketBioWrite);
            BIO_meth_set_read(made, SocketBioRead);
            BIO_meth_set_ctrl(made, SocketBioControl);
            BIO_meth_set_create(made, SocketBioCreate);
            BIO_meth_set_destroy(made, SocketBioDestroy);
        }
        return made;
    }();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio != nullptr) {
        BIO_set_data(bio, new CSocketBio{descriptor});
    }
    return bio;
}

platform::system::CTestHook<>& g_ReadyHook = *new platform::system::CTestHook<>();

// A queue's end waits for its thread, which may want what the caller holds: a queue the
// connection lets go of goes on its own thread, after what is queued there.
void LetGoOnItsThread(std::shared_ptr<platform::dispatch::Queue> queue)
{
    if (queue) {
        platform::dispatch::Queue& on = *queue;
        on.async([held = std::move(queue)] {});
    }
}

class CSocketConnection : public std::enable_shared_from_this<CSocketConnection> {
public:
    CSocketConnection(std::string host, std::uint32_t port) : m_sHost(std::move(host)), m_unPort(port) {}

    ~CSocketConnection()
    {
        if (m_pConnect) {
            m_pConnect->Cancel();
        }
        ReleaseSocket();
        if (m_Socks && m_Socks->password) {
            OPENSSL_cleanse(m_Socks->password->data(), m_Socks->password->size());
        }
        LetGoOnItsThread(std::move(m_pReadingQueue));
        LetGoOnItsThread(std::move(m_pWatchingQueue));
    }

    void Attach(Side side, const std::weak_ptr<NSStream>& stream) { m_Sides[side].stream = stream; }

    // ---- The streams' calls (any thread) ----

    void Open(Side side)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        SideState& state = m_Sides[side];
        if (state.status != NSStreamStatusNotOpen) {
            return;
        }
        if (m_ePhase == Phase::kFailed || m_ePhase == Phase::kClosed) {
            if (!m_pError) {
                m_pError = MakePOSIXStreamError(ENOTCONN, "The connection was closed.");
            }
            state.status = NSStreamStatusError;
            Post(side, NSStreamEventErrorOccurred);
            return;
        }
        state.status = NSStreamStatusOpening;
        if (m_ePhase == Phase::kOpen) {
            MarkOpen(side);
            // An input opened on a standing connection is watched from now on.
            Rearm();
        } else if (m_ePhase == Phase::kIdle) {
            m_ePhase = Phase::kConnecting;
            CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
                if (const auto connection = weak.lock()) {
                    connection->StartConnecting();
                }
            });
        }
    }

    void Close(Side side)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Sides[side].status = NSStreamStatusClosed;
        const NSStreamStatus other = m_Sides[1 - side].status;
        if (other != NSStreamStatusNotOpen && other != NSStreamStatusClosed) {
            return;
        }
        m_ePhase = Phase::kClosed;
        if (m_pConnect) {
            m_pConnect->Cancel();
            m_pConnect.reset();
        }
        ReleaseSocket();
    }

    void Schedule(Side side, bool scheduled)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        SideState& state = m_Sides[side];
        state.scheduled = scheduled;
        if (!scheduled || state.missed == 0) {
            return;
        }
        // What happened meanwhile and still holds is told now.
        const std::uint64_t missed = state.missed;
        state.missed = 0;
        for (const NSStreamEvent event :
             {NSStreamEventOpenCompleted, NSStreamEventHasBytesAvailable, NSStreamEventHasSpaceAvailable,
              NSStreamEventEndEncountered, NSStreamEventErrorOccurred}) {
            if ((missed & event) != 0 && StillHolds(side, event)) {
                Post(side, event);
            }
        }
    }

    // The socket is read on the queue's thread once it is open; none, or a queue without a
    // run loop of its own: on the network thread.
    bool SetReadingQueue(const std::shared_ptr<platform::dispatch::Queue>& queue)
    {
        std::shared_ptr<CRunLoop> loop = queue ? platform::dispatch::SerialQueueRunLoop(*queue) : nullptr;
        const bool taken = loop != nullptr || !queue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        LetGoOnItsThread(std::exchange(m_pReadingQueue, loop ? queue : nullptr));
        m_pReadingLoop = std::move(loop);
        // The watch moves on the network thread.
        Rearm();
        return taken;
    }

    StreamPropertyValue Property(const std::string& key) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (key == NSStreamSOCKSProxyConfigurationKey && m_Socks) {
            return *m_Socks;
        }
        if (key == kCFStreamPropertySocketSecurityLevel && !m_sSecurityLevel.empty()) {
            return m_sSecurityLevel;
        }
        if (key == kCFStreamPropertySSLSettings && m_SSLSettings) {
            return *m_SSLSettings;
        }
        if (key == kCFStreamPropertySSLPeerTrust && m_pPeerTrust) {
            return m_pPeerTrust;
        }
        if (key == kCFStreamPropertySocketPeerName && m_PeerName) {
            return *m_PeerName;
        }
        if (key == kCFStreamPropertySSLContext && m_pSsl == nullptr && WantsTls() && m_ePhase != Phase::kClosed &&
            m_ePhase != Phase::kFailed) {
            if (m_pContext == nullptr) {
                m_pContext = SSL_CTX_new(TLS_client_method());
            }
            if (m_pContext != nullptr && SSL_CTX_up_ref(m_pContext) == 1) {
                return SSLContextRef(m_pContext, SSL_CTX_free);
            }
            return std::monostate();
        }
        if (key == NSStreamNetworkServiceType && m_ServiceType) {
            return *m_ServiceType;
        }
        return std::monostate();
    }

    bool SetProperty(const StreamPropertyValue& value, const std::string& key)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const bool tlsBegun = m_pSsl != nullptr;
        if (key == NSStreamSOCKSProxyConfigurationKey) {
            const auto* socks = std::get_if<CSOCKSProxyConfiguration>(&value);
            if (m_ePhase != Phase::kIdle || (socks == nullptr && !std::holds_alternative<std::monostate>(value))) {
                return false;
            }
            m_Socks = socks != nullptr ? std::optional<CSOCKSProxyConfiguration>(*socks) : std::nullopt;
            return true;
        }
        if (key == kCFStreamPropertySocketSecurityLevel) {
            const auto* level = std::get_if<std::string>(&value);
            if (level == nullptr || tlsBegun || m_ePhase == Phase::kClosed || m_ePhase == Phase::kFailed) {
                return false;
            }
            m_sSecurityLevel = *level;
            if (WantsTls() && m_ePhase == Phase::kOpen) {
                CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
                    if (const auto connection = weak.lock()) {
                        std::lock_guard<std::mutex> inner(connection->m_Mutex);
                        connection->BeginTls();
                    }
                });
            }
            return true;
        }
        if (key == kCFStreamPropertySSLSettings) {
            const auto* settings = std::get_if<CSSLSettings>(&value);
            if (settings == nullptr || tlsBegun) {
                return false;
            }
            m_SSLSettings = *settings;
            return true;
        }
        if (key == kCFStreamPropertySocketPeerName) {
            const auto* name = std::get_if<std::string>(&value);
            if (name == nullptr || tlsBegun) {
                return false;
            }
            m_PeerName = *name;
            return true;
        }
        if (key == NSStreamNetworkServiceType) {
            const auto* type = std::get_if<std::string>(&value);
            if (type == nullptr) {
                return false;
            }
            m_ServiceType = *type;
            return true;
        }
        return false;
    }

    NSStreamStatus Status(Side side) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sides[side].status;
    }

    ErrorRef Error(Side side) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sides[side].status == NSStreamStatusError ? m_pError : nullptr;
    }

    std::int64_t Read(std::uint8_t* buffer, std::size_t maxLength)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Sides[kInput].status == NSStreamStatusError) {
            return -1;
        }
        const std::size_t count = std::min(maxLength, m_Received.size());
        // Below the limit the socket is still watched for reading (or about to be).
        const bool readingStopped = m_Received.size() >= kReceiveLimit;
        std::copy(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(count), buffer);
        m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(count));
        AfterRead(readingStopped);
        return static_cast<std::int64_t>(count);
    }

    // As Read; all that waits goes over without a copy when into is empty (into's
    // room is what the socket reads into next).
    std::int64_t ReadAppending(ByteBuffer& into, std::size_t maxLength)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Sides[kInput].status == NSStreamStatusError) {
            return -1;
        }
        const std::size_t count = std::min(maxLength, m_Received.size());
        const bool readingStopped = m_Received.size() >= kReceiveLimit;
        if (into.empty() && count == m_Received.size()) {
            into.swap(m_Received);
            m_Received.clear();
        } else {
            into.insert(into.end(), m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(count));
            m_Received.erase(m_Received.begin(), m_Received.begin() + static_cast<std::ptrdiff_t>(count));
        }
        AfterRead(readingStopped);
        return static_cast<std::int64_t>(count);
    }

    bool HasBytesAvailable() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return !m_Received.empty();
    }

    std::int64_t Write(const std::uint8_t* buffer, std::size_t length)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const NSStreamStatus status = m_Sides[kOutput].status;
        if (status == NSStreamStatusOpening || (status == NSStreamStatusOpen && !CanTransfer())) {
            return 0;
        }
        if (status != NSStreamStatusOpen) {
            return -1;
        }
        std::int64_t written = 0;
        if (m_pSsl != nullptr) {
            ERR_clear_error();
            const int result = SSL_write(m_pSsl, buffer, static_cast<int>(std::min<std::size_t>(length, INT32_MAX)));
            if (result > 0) {
                written = result;
            } else {
                const int error = SSL_get_error(m_pSsl, result);
                if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
                    Fail(TlsError(error));
                    return -1;
                }
            }
        } else {
            const ssize_t result = send(m_nSocket, buffer, length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (result >= 0) {
                written = result;
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Fail(MakePOSIXStreamError(errno, ""));
                return -1;
            }
        }
        // A write the socket did not take whole is told again once the socket takes more;
        // after a whole write the writer simply writes again.
        if (static_cast<std::size_t>(written) < length) {
            m_bSpaceWanted = true;
            Rearm();
        }
        return written;
    }

    bool HasSpaceAvailable() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Sides[kOutput].status != NSStreamStatusOpen || !CanTransfer()) {
            return false;
        }
        pollfd descriptor{m_nSocket, POLLOUT, 0};
        return poll(&descriptor, 1, 0) == 1 && (descriptor.revents & POLLOUT) != 0;
    }

private:
    enum class Phase { kIdle, kConnecting, kOpen, kFailed, kClosed };

    struct SideState {
        std::weak_ptr<NSStream> stream;
        NSStreamStatus status = NSStreamStatusNotOpen;
        bool scheduled = false;
        std::uint64_t missed = 0;  // events that came while it was not scheduled
    };

    // ---- Network thread; m_Mutex held unless said otherwise ----

    // Without the lock.
    void StartConnecting()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_ePhase != Phase::kConnecting) {
            return;
        }
        CConnectRequest request;
        request.host = m_sHost;
        request.port = static_cast<std::uint16_t>(m_unPort);
        request.socks = m_Socks;
        request.timeout = kConnectTimeout;
        m_pConnect = CSocketConnect::Start(request, [weak = weak_from_this()](int socket, const ErrorRef& error) {
            const auto connection = weak.lock();
            if (!connection) {
                if (socket >= 0) {
                    close(socket);
                }
                return;
            }
            connection->Connected(socket, error);
        });
    }

    // Without the lock.
    void Connected(int socket, const ErrorRef& error)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_pConnect.reset();
        if (m_ePhase != Phase::kConnecting) {
            if (socket >= 0) {
                close(socket);
            }
            return;
        }
        if (error) {
            Fail(error);
            return;
        }
        m_nSocket = socket;
        if (WantsTls()) {
            BeginTls();
            return;
        }
        BecomeOpen();
    }

    void BecomeOpen()
    {
        m_ePhase = Phase::kOpen;
        for (const Side side : {kInput, kOutput}) {
            if (m_Sides[side].status == NSStreamStatusOpening) {
                MarkOpen(side);
            }
        }
        Rearm();
    }

    // Any thread.
    void MarkOpen(Side side)
    {
        m_Sides[side].status = NSStreamStatusOpen;
        Post(side, NSStreamEventOpenCompleted);
        if (side == kOutput) {
            if (CanTransfer()) {
                Post(side, NSStreamEventHasSpaceAvailable);
            }
        } else if (!m_Received.empty()) {
            Post(side, NSStreamEventHasBytesAvailable);
        }
    }

    bool WantsTls() const { return !m_sSecurityLevel.empty() && m_sSecurityLevel != kCFStreamSocketSecurityLevelNone; }

    // Data moves once the connection is open and its TLS, if any, is up.
    bool CanTransfer() const { return m_ePhase == Phase::kOpen && (!WantsTls() || m_bTlsReady); }

    std::string TlsName() const
    {
        if (m_SSLSettings && m_SSLSettings->peerName) {
            return *m_SSLSettings->peerName;
        }
        return m_PeerName.value_or(m_sHost);
    }

    void BeginTls()
    {
        if (m_pSsl != nullptr || m_nSocket < 0 || (m_ePhase != Phase::kOpen && m_ePhase != Phase::kConnecting)) {
            return;
        }
        // Bytes received before TLS belong to no TLS session.
        m_Received.clear();
        const std::string name = TlsName();
        const bool verify = !m_SSLSettings || m_SSLSettings->validatesCertificateChain;
        // A context handed out as kCFStreamPropertySSLContext keeps what its owner set on it.
        if (m_pContext == nullptr) {
            m_pContext = SSL_CTX_new(TLS_client_method());
        }
        m_pSsl = m_pContext != nullptr ? SSL_new(m_pContext) : nullptr;
        if (m_pSsl == nullptr || !UseClientCertificates()) {
            Fail(MakeSSLStreamError(errSSLClosedAbort, "TLS could not be set up."));
            return;
        }
        SSL_set_min_proto_version(m_pSsl,
                                  std::max(static_cast<int>(SSL_CTX_get_min_proto_version(m_pContext)),
                                           MinimumVersionOf(m_sSecurityLevel)));
        SSL_set_mode(m_pSsl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        SSL_set_options(m_pSsl, SSL_OP_IGNORE_UNEXPECTED_EOF);
        if (verify) {
            platform::security::AddDefaultRoots(SSL_CTX_get_cert_store(m_pContext));
            SSL_set_verify(m_pSsl, SSL_VERIFY_PEER, nullptr);
            X509_VERIFY_PARAM* parameters = SSL_get0_param(m_pSsl);
            X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            const int named = IsAddress(name) ? X509_VERIFY_PARAM_set1_ip_asc(parameters, name.c_str())
                                              : X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size());
            if (named != 1) {
                Fail(MakeSSLStreamError(errSSLXCertChainInvalid, "The server name cannot be checked: " + name));
                return;
            }
        } else {
            // The stream's owner judges the server's trust.
            SSL_set_verify(m_pSsl, SSL_VERIFY_NONE, nullptr);
        }
        if (!IsAddress(name)) {
            SSL_set_tlsext_host_name(m_pSsl, name.c_str());
        }
        SSL_set_app_data(m_pSsl, this);
        SSL_set_info_callback(m_pSsl, &CSocketConnection::OnTlsInformation);
        BIO* bio = NewSocketBio(m_nSocket);
        if (bio == nullptr) {
            Fail(MakeSSLStreamError(errSSLClosedAbort, "TLS could not be set up."));
            return;
        }
        SSL_set_bio(m_pSsl, bio, bio);
        SSL_set_connect_state(m_pSsl);
        ContinueTls();
    }

    // The settings' identity and chain, offered when the server asks for a certificate.
    bool UseClientCertificates()
    {
        if (!m_SSLSettings || !m_SSLSettings->identity) {
            return true;
        }
        const auto& identity = *m_SSLSettings->identity;
        if (SSL_use_certificate(m_pSsl, identity.GetCertificate()->Get()) != 1 ||
            SSL_use_PrivateKey(m_pSsl, identity.GetPrivateKey()) != 1) {
            return false;
        }
        for (const auto& certificate : m_SSLSettings->certificateChain) {
            if (certificate && SSL_add1_chain_cert(m_pSsl, certificate->Get()) != 1) {
                return false;
            }
        }
        return true;
    }

    static void OnTlsInformation(const SSL* ssl, int where, int value)
    {
        if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT && (value >> 8) == SSL3_AL_FATAL) {
            static_cast<CSocketConnection*>(SSL_get_app_data(ssl))->m_nReceivedAlert = value & 0xff;
        }
    }

    void ContinueTls()
    {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_pSsl);
        if (result != 1) {
            const int error = SSL_get_error(m_pSsl, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                m_uHandshakeWants = error == SSL_ERROR_WANT_READ ? CRunLoop::eREAD : CRunLoop::eWRITE;
                Rearm();
                return;
            }
            Fail(TlsError(error));
            return;
        }
        m_uHandshakeWants = 0;
        m_bTlsReady = true;
        m_pPeerTrust = PeerTrust();
        if (m_ePhase == Phase::kConnecting) {
            BecomeOpen();
            return;
        }
        if (m_Sides[kOutput].status == NSStreamStatusOpen) {
            Post(kOutput, NSStreamEventHasSpaceAvailable);
        }
        ReceiveAvailable();
        Rearm();
    }

    platform::security::TrustRef PeerTrust() const
    {
        using namespace platform::security;
        std::vector<CertificateRef> chain;
        STACK_OF(X509)* sent = SSL_get_peer_cert_chain(m_pSsl);
        for (int i = 0; sent != nullptr && i < sk_X509_num(sent); ++i) {
            chain.push_back(Certificate::CreateWithX509(sk_X509_value(sent, i)));
        }
        TrustRef trust;
        if (chain.empty() ||
            Trust::CreateWithCertificates(chain, {Policy::CreateSSL(true, TlsName())}, &trust) != errSecSuccess) {
            return nullptr;
        }
        return trust;
    }

    ErrorRef TlsError(int error)
    {
        const long verification = SSL_get_verify_result(m_pSsl);
        if (verification != X509_V_OK) {
            return MakeSSLStreamError(errSSLXCertChainInvalid, std::string("The server's certificate is not trusted: ") +
                                                                   X509_verify_cert_error_string(verification));
        }
        if (m_nReceivedAlert >= 0) {
            return MakeSSLStreamError(platform::urlsession::TlsResultCodeForAlert(m_nReceivedAlert),
                                      std::string("The server ended TLS: ") +
                                          SSL_alert_desc_string_long(m_nReceivedAlert));
        }
        if (error == SSL_ERROR_SYSCALL && errno != 0) {
            return MakePOSIXStreamError(errno, "");
        }
        char text[256];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof(text));
        return MakeSSLStreamError(error == SSL_ERROR_ZERO_RETURN ? errSSLClosedAbort : errSSLProtocol, text);
    }

    // Reads what the socket holds, up to the limit.
    void ReceiveAvailable()
    {
        if (!CanTransfer() || m_bEndOfInput) {
            return;
        }
        const std::size_t before = m_Received.size();
        while (m_Received.size() < kReceiveLimit) {
            // Read straight into the room at the end of what waits.
            const std::size_t filled = m_Received.size();
            const std::size_t room = kReceiveLimit - filled;
            m_Received.resize(filled + room);
            std::uint8_t* const chunk = m_Received.data() + filled;
            if (m_pSsl != nullptr) {
                ERR_clear_error();
                const int result = SSL_read(m_pSsl, chunk, static_cast<int>(room));
                m_Received.resize(filled + static_cast<std::size_t>(std::max(result, 0)));
                if (result > 0) {
                    continue;
                }
                const int error = SSL_get_error(m_pSsl, result);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    m_uReadWants = error == SSL_ERROR_WANT_WRITE ? CRunLoop::eWRITE : 0;
                    break;
                }
                if (error == SSL_ERROR_ZERO_RETURN) {
                    m_bEndOfInput = true;
                    break;
                }
                Fail(TlsError(error));
                return;
            }
            const ssize_t result = recv(m_nSocket, chunk, room, MSG_DONTWAIT);
            m_Received.resize(filled + static_cast<std::size_t>(std::max<ssize_t>(result, 0)));
            if (result > 0) {
                // A short read took all the socket held: what comes later makes it ready again.
                if (static_cast<std::size_t>(result) < room) {
                    break;
                }
                continue;
            }
            if (result == 0) {
                m_bEndOfInput = true;
                break;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                break;
            }
            Fail(MakePOSIXStreamError(errno, ""));
            return;
        }
        if (m_Received.size() > before && m_Sides[kInput].status == NSStreamStatusOpen) {
            Post(kInput, NSStreamEventHasBytesAvailable);
        }
        ReportEndWhenRead();
    }

    void ReportEndWhenRead()
    {
        if (m_bEndOfInput && m_Received.empty() && m_Sides[kInput].status == NSStreamStatusOpen) {
            m_Sides[kInput].status = NSStreamStatusAtEnd;
            Post(kInput, NSStreamEventEndEncountered);
        }
    }

    // Any thread: after a read, the input hears again while bytes wait, and a socket whose
    // reading stopped at the limit is read again now that there is room.
    void AfterRead(bool readingStopped)
    {
        if (!m_Received.empty()) {
            Post(kInput, NSStreamEventHasBytesAvailable);
        }
        ReportEndWhenRead();
        if (readingStopped) {
            Rearm();
        }
    }

    // Any thread: watches the socket for what the connection waits for.
    void Rearm()
    {
        // One pending call looks at everything changed until it runs.
        if (m_bRearmPosted.exchange(true)) {
            return;
        }
        CNetworkRunLoop::Shared().Async([weak = weak_from_this()] {
            if (const auto connection = weak.lock()) {
                connection->m_bRearmPosted = false;
                std::lock_guard<std::mutex> lock(connection->m_Mutex);
                // TLS may hold decrypted bytes that no readiness of the socket announces.
                if (connection->m_pSsl != nullptr && connection->m_bTlsReady && SSL_has_pending(connection->m_pSsl)) {
                    connection->ReceiveAvailable();
                }
                connection->Watch(true);
            }
        });
    }

    // The watch moves between run loops only here, on the network thread out of any callback
    // of the socket, and once every event posted has been told: the events told on the new
    // loop's thread come after all those told before.
    void Watch(bool mayMove)
    {
        if (m_nSocket < 0 || (m_ePhase != Phase::kOpen && m_ePhase != Phase::kConnecting)) {
            return;
        }
        std::uint16_t events = m_uHandshakeWants;
        if (CanTransfer()) {
            const NSStreamStatus input = m_Sides[kInput].status;
            if ((input == NSStreamStatusOpen || input == NSStreamStatusOpening) && !m_bEndOfInput &&
                m_Received.size() < kReceiveLimit) {
                events |= CRunLoop::eREAD | m_uReadWants;
            }
            if (m_bSpaceWanted) {
                events |= CRunLoop::eWRITE;
            }
        }
        // An open socket with a reading queue is watched in that queue's run loop; connecting
        // and the TLS handshake stay on the network thread.
        CRunLoop& network = CNetworkRunLoop::Shared().RunLoop();
        const bool toReadingLoop = m_pReadingLoop && CanTransfer() && m_uHandshakeWants == 0;
        if ((toReadingLoop ? m_pReadingLoop.get() : nullptr) != m_pWatchingLoop.get()) {
            // Noted before the posts are counted: the last one told meanwhile sees it (both
            // sides sequentially consistent) and looks again.
            m_bMovePending.store(true);
            if (!mayMove || m_nPostsQueued.load() != 0) {
                // Once the posted events are told (which looks again), or from the network thread.
                if (!mayMove) {
                    Rearm();
                }
            } else {
                m_bMovePending.store(false);
                if (m_bWatched) {
                    // A callback the old loop has begun finds it is no longer the socket's.
                    (m_pWatchingLoop ? *m_pWatchingLoop : network).UnwatchDescriptor(m_nSocket);
                    m_bWatched = false;
                }
                LetGoOnItsThread(std::exchange(m_pWatchingQueue, toReadingLoop ? m_pReadingQueue : nullptr));
                m_pWatchingLoop = toReadingLoop ? m_pReadingLoop : nullptr;
            }
        } else if (m_bMovePending.load(std::memory_order_relaxed)) {
            // Written only under the lock: a plain look spares a locked store in every callback.
            m_bMovePending.store(false);
        }
        // The watch stays while the socket does (each reading or writing goes on until the
        // system would block): only a change of the events costs a call.
        if (m_bWatched && events == m_uWatchedEvents) {
            return;
        }
        CRunLoop& runLoop = m_pWatchingLoop ? *m_pWatchingLoop : network;
        m_bWatched = runLoop.SetDescriptorEvents(m_nSocket, events) ||
                     runLoop.WatchDescriptorPersistently(
                         m_nSocket, events, [weak = weak_from_this(), loop = &runLoop](int, std::uint16_t ready) {
                             if (const auto connection = weak.lock()) {
                                 connection->OnReadyCallback(ready, loop);
                             }
                         });
        m_uWatchedEvents = events;
    }

    // Without the lock. Bytes received with no other event on its way are told at once,
    // not through the loop's queue.
    void OnReadyCallback(std::uint16_t ready, const CRunLoop* loop)
    {
        g_ReadyHook.Run();
        std::shared_ptr<NSStream> stream;  // let go of after the lock
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Begun before the watch moved: the loop watching now reads.
            if (loop != (m_pWatchingLoop ? m_pWatchingLoop.get() : &CNetworkRunLoop::Shared().RunLoop())) {
                return;
            }
            m_bInReadyCallback = true;
            OnReady(ready);
            m_bInReadyCallback = false;
            if (std::exchange(m_bBytesNow, false)) {
                tell = StreamToTell(kInput, NSStreamEventHasBytesAvailable, stream);
                // Counted as posted until told: a move waits for it.
                if (tell) {
                    m_nPostsQueued.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
        if (tell) {
            Tell(stream, NSStreamEventHasBytesAvailable);
            Told();
        }
    }

    void OnReady(std::uint16_t ready)
    {
        if (m_pSsl != nullptr && !m_bTlsReady) {
            ContinueTls();
            return;
        }
        if ((ready & CRunLoop::eWRITE) != 0 && m_bSpaceWanted) {
            m_bSpaceWanted = false;
            if (m_Sides[kOutput].status == NSStreamStatusOpen) {
                Post(kOutput, NSStreamEventHasSpaceAvailable);
            }
        }
        m_uReadWants = 0;
        ReceiveAvailable();
        Watch(false);
    }

    // Any thread.
    void Fail(const ErrorRef& error)
    {
        if (m_ePhase == Phase::kFailed || m_ePhase == Phase::kClosed) {
            return;
        }
        m_ePhase = Phase::kFailed;
        m_pError = error;
        for (const Side side : {kInput, kOutput}) {
            const NSStreamStatus status = m_Sides[side].status;
            if (status != NSStreamStatusNotOpen && status != NSStreamStatusClosed) {
                m_Sides[side].status = NSStreamStatusError;
                Post(side, NSStreamEventErrorOccurred);
            }
        }
        ReleaseSocket();
    }

    // Any thread: the socket and its TLS go on the network thread.
    void ReleaseSocket()
    {
        if (m_nSocket < 0 && m_pSsl == nullptr && m_pContext == nullptr) {
            return;
        }
        const int socket = m_nSocket;
        SSL* ssl = m_pSsl;
        SSL_CTX* context = m_pContext;
        const bool tlsReady = m_bTlsReady;
        m_nSocket = -1;
        m_pSsl = nullptr;
        m_pContext = nullptr;
        // A queue's run loop lets go of the socket now; the network thread's, before it closes it.
        // Events still go where the earlier ones went.
        if (m_pWatchingLoop && socket >= 0) {
            m_pWatchingLoop->UnwatchDescriptor(socket);
        }
        CNetworkRunLoop::Shared().Async([socket, ssl, context, tlsReady] {
            if (socket >= 0) {
                CNetworkRunLoop::Shared().RunLoop().UnwatchDescriptor(socket);
            }
            if (ssl != nullptr) {
                if (tlsReady) {
                    SSL_shutdown(ssl);
                }
                SSL_free(ssl);
            }
            SSL_CTX_free(context);
            if (socket >= 0) {
                close(socket);
            }
        });
    }

    bool StillHolds(Side side, NSStreamEvent event) const
    {
        const NSStreamStatus status = m_Sides[side].status;
        switch (event) {
        case NSStreamEventOpenCompleted:
            return status == NSStreamStatusOpen || status == NSStreamStatusAtEnd;
        case NSStreamEventHasBytesAvailable:
            return status == NSStreamStatusOpen && !m_Received.empty();
        case NSStreamEventHasSpaceAvailable:
            return status == NSStreamStatusOpen && CanTransfer();
        case NSStreamEventEndEncountered:
            return status == NSStreamStatusAtEnd;
        case NSStreamEventErrorOccurred:
            return status == NSStreamStatusError;
        default:
            return false;
        }
    }

    // Any thread: the event goes to the stream's delegate on the network thread.
    void Post(Side side, NSStreamEvent event)
    {
        // In the socket's ready callback, with nothing queued before it: told as the callback ends.
        if (m_bInReadyCallback && side == kInput && event == NSStreamEventHasBytesAvailable &&
            m_nPostsQueued.load(std::memory_order_relaxed) == 0) {
            m_bBytesNow = true;
            return;
        }
        if (m_bBytesNow) {
            // Told at once already: what follows goes after it.
            if (side == kInput && event == NSStreamEventHasBytesAvailable) {
                return;
            }
        }
        m_nPostsQueued.fetch_add(1, std::memory_order_relaxed);
        auto deliver = [weak = weak_from_this(), side, event] {
            if (const auto connection = weak.lock()) {
                connection->Deliver(side, event);
                connection->Told();
            }
        };
        // To the thread of the loop watching the socket: one thread tells the events, in order.
        if (m_pWatchingQueue) {
            m_pWatchingQueue->async(std::move(deliver));
        } else {
            CNetworkRunLoop::Shared().Async(std::move(deliver));
        }
    }

    // Without the lock: a posted event has been told; the last one lets a waiting move go on.
    void Told()
    {
        if (m_nPostsQueued.fetch_sub(1) == 1 && m_bMovePending.load()) {
            Rearm();
        }
    }

    // Without the lock.
    void Deliver(Side side, NSStreamEvent event)
    {
        std::shared_ptr<NSStream> stream;  // let go of after the lock
        bool tell = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            tell = StreamToTell(side, event, stream);
        }
        if (tell) {
            Tell(stream, event);
        }
    }

    // Whether to tell the event to the stream now; one not scheduled hears it once it is. The
    // stream is held by the caller: its last reference may go, which takes the lock.
    bool StreamToTell(Side side, NSStreamEvent event, std::shared_ptr<NSStream>& stream)
    {
        SideState& state = m_Sides[side];
        stream = state.stream.lock();
        if (!stream || state.status == NSStreamStatusClosed || state.status == NSStreamStatusNotOpen) {
            return false;
        }
        if (!state.scheduled) {
            state.missed |= event;
            return false;
        }
        return true;
    }

    // Without the lock.
    static void Tell(const std::shared_ptr<NSStream>& stream, NSStreamEvent event)
    {
        if (const auto delegate = stream->delegate()) {
            delegate->streamHandleEvent(stream, event);
        }
    }

    const std::string m_sHost;
    const std::uint32_t m_unPort;
    mutable std::mutex m_Mutex;
    SideState m_Sides[2];
    Phase m_ePhase = Phase::kIdle;
    ErrorRef m_pError;
    std::shared_ptr<CSocketConnect> m_pConnect;
    int m_nSocket = -1;
    mutable SSL_CTX* m_pContext = nullptr;  // made early when asked for as a property
    SSL* m_pSsl = nullptr;
    bool m_bTlsReady = false;
    int m_nReceivedAlert = -1;
    std::uint16_t m_uHandshakeWants = 0;
    std::uint16_t m_uReadWants = 0;  // TLS may have to write before it can read on
    bool m_bSpaceWanted = false;
    std::atomic<bool> m_bRearmPosted{false};
    // Events posted and not yet told (Post's, and bytes told at once; told on the thread of the
    // loop watching the socket).
    std::atomic<unsigned> m_nPostsQueued{0};
    bool m_bWatched = false;          // the socket's persistent watch, and its events
    std::uint16_t m_uWatchedEvents = 0;
    // The queue whose thread is to read the open socket, and its run loop (none: the network thread's).
    std::shared_ptr<platform::dispatch::Queue> m_pReadingQueue;
    std::shared_ptr<CRunLoop> m_pReadingLoop;
    // The queue and loop watching the socket and telling its events now (none: the network thread);
    // a move to the reading queue's waits for the events posted before it.
    std::shared_ptr<platform::dispatch::Queue> m_pWatchingQueue;
    std::shared_ptr<CRunLoop> m_pWatchingLoop;
    std::atomic<bool> m_bMovePending{false};
    bool m_bInReadyCallback = false;  // in the socket's ready callback (the loop watching it)
    bool m_bBytesNow = false;         // HasBytesAvailable to tell as that callback ends
    ByteBuffer m_Received;
    bool m_bEndOfInput = false;
    // Properties.
    std::optional<CSOCKSProxyConfiguration> m_Socks;
    std::string m_sSecurityLevel;
    std::optional<CSSLSettings> m_SSLSettings;
    std::optional<std::string> m_PeerName;
    std::optional<std::string> m_ServiceType;
    platform::security::TrustRef m_pPeerTrust;
};

template <class Base, Side kSide>
class CSocketStream : public Base {
public:
    explicit CSocketStream(std::shared_ptr<CSocketConnection> connection) : m_pConnection(std::move(connection)) {}
    ~CSocketStream() override { m_pConnection->Close(kSide); }

    void open() override { m_pConnection->Open(kSide); }
    void close() override { m_pConnection->Close(kSide); }
    void scheduleInRunLoop(CNetworkRunLoop&) override { m_pConnection->Schedule(kSide, true); }
    void removeFromRunLoop(CNetworkRunLoop&) override { m_pConnection->Schedule(kSide, false); }
    StreamPropertyValue propertyForKey(const std::string& key) const override { return m_pConnection->Property(key); }
    bool setProperty(const StreamPropertyValue& value, const std::string& key) override
    {
        return m_pConnection->SetProperty(value, key);
    }
    NSStreamStatus streamStatus() const override { return m_pConnection->Status(kSide); }
    ErrorRef streamError() const override { return m_pConnection->Error(kSide); }

protected:
    const std::shared_ptr<CSocketConnection> m_pConnection;
};

class CSocketInputStream : public CSocketStream<NSInputStream, kInput> {
public:
    using CSocketStream::CSocketStream;
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        return m_pConnection->Read(buffer, maxLength);
    }
    std::int64_t readAppending(ByteBuffer& into, std::size_t maxLength) override
    {
        return m_pConnection->ReadAppending(into, maxLength);
    }
    bool hasBytesAvailable() const override { return m_pConnection->HasBytesAvailable(); }
    // A read takes what waits up to the length asked for; bytes received later are posted.
    bool shortReadTakesAll() const override { return true; }
    bool setReadingQueue(const std::shared_ptr<platform::dispatch::Queue>& queue) override
    {
        return m_pConnection->SetReadingQueue(queue);
    }
};

class CSocketOutputStream : public CSocketStream<NSOutputStream, kOutput> {
public:
    using CSocketStream::CSocketStream;
    std::int64_t write(const std::uint8_t* buffer, std::size_t maxLength) override
    {
        return m_pConnection->Write(buffer, maxLength);
    }
    bool hasSpaceAvailable() const override { return m_pConnection->HasSpaceAvailable(); }
};

}  // namespace

void CreatePairWithSocketToHost(const std::string& host, std::uint32_t port, NSInputStreamPtr* input,
                                NSOutputStreamPtr* output)
{
    auto connection = std::make_shared<CSocketConnection>(host, port);
    auto in = std::make_shared<CSocketInputStream>(connection);
    auto out = std::make_shared<CSocketOutputStream>(connection);
    connection->Attach(kInput, in);
    connection->Attach(kOutput, out);
    if (input != nullptr) {
        *input = std::move(in);
    }
    if (output != nullptr) {
        *output = std::move(out);
    }
}

void SetReadyCallbackHook(std::function<void()> hook)
{
    g_ReadyHook.Set(std::move(hook));
}

}  // namespace platform::streams
