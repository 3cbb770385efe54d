// Byte streams: an input stream that is read and an output stream that is
// written, each with a status, an error once one happened, properties and a
// delegate that hears the stream's events. Events come only while the stream
// is scheduled in the network run loop, on its thread (or on the thread of the
// reading queue an input was given), each posted (never from inside a call on
// the stream); a stream scheduled again hears at once of what it missed
// meanwhile (bytes waiting, space, the end, an error).
//
// Reads and writes never block: read answers 0 when nothing is waiting (the
// end is told by the status and the end event), write answers 0 when the
// stream has no space now. Both answer -1 after an error. A write the stream
// did not take whole is followed by a space event once it takes more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/NSError.h"
#include "platform/streams/ByteBuffer.h"
#include "platform/security/Certificate.h"
#include "platform/security/Trust.h"

struct ssl_ctx_st;

namespace platform::dispatch {
class Queue;
}

namespace platform::streams {

class CNetworkRunLoop;
class NSStream;

using ErrorRef = std::shared_ptr<const platform::foundation::NSError>;

enum NSStreamStatus : std::uint64_t {
    NSStreamStatusNotOpen = 0,
    NSStreamStatusOpening = 1,
    NSStreamStatusOpen = 2,
    NSStreamStatusReading = 3,
    NSStreamStatusWriting = 4,
    NSStreamStatusAtEnd = 5,
    NSStreamStatusClosed = 6,
    NSStreamStatusError = 7,
};

enum NSStreamEvent : std::uint64_t {
    NSStreamEventNone = 0,
    NSStreamEventOpenCompleted = 1,
    NSStreamEventHasBytesAvailable = 2,
    NSStreamEventHasSpaceAvailable = 4,
    NSStreamEventErrorOccurred = 8,
    NSStreamEventEndEncountered = 16,
};

// Property keys.
inline constexpr char NSStreamSOCKSProxyConfigurationKey[] = "NSStreamSOCKSProxyConfigurationKey";
inline constexpr char kCFStreamPropertySocketSecurityLevel[] = "kCFStreamPropertySocketSecurityLevel";
inline constexpr char kCFStreamPropertySSLSettings[] = "kCFStreamPropertySSLSettings";
inline constexpr char kCFStreamPropertySSLPeerTrust[] = "kCFStreamPropertySSLPeerTrust";
// The OpenSSL context the connection's TLS will use (SSLContextRef), until TLS begins.
inline constexpr char kCFStreamPropertySSLContext[] = "kCFStreamPropertySSLContext";
inline constexpr char kCFStreamPropertySocketPeerName[] = "_kCFStreamPropertySocketPeerName";
inline constexpr char NSStreamNetworkServiceType[] = "NSStreamNetworkServiceType";

// Values of the socket security level: none, or TLS with the lowest version it allows
// (the system's minimum applies when it is higher).
inline constexpr char kCFStreamSocketSecurityLevelNone[] = "kCFStreamSocketSecurityLevelNone";
inline constexpr char kCFStreamSocketSecurityLevelNegotiatedSSL[] = "kCFStreamSocketSecurityLevelNegotiatedSSL";
inline constexpr char kCFStreamSocketSecurityLevelTLSv1[] = "kCFStreamSocketSecurityLevelTLSv1";
inline constexpr char kCFStreamSocketSecurityLevelTLSv1_2[] = "kCFStreamSocketSecurityLevelTLSv1_2";

// Values of the network service type.
inline constexpr char NSStreamNetworkServiceTypeVoIP[] = "voip";
inline constexpr char NSStreamNetworkServiceTypeVideo[] = "video";
inline constexpr char NSStreamNetworkServiceTypeBackground[] = "background";
inline constexpr char NSStreamNetworkServiceTypeVoice[] = "voice";
inline constexpr char NSStreamNetworkServiceTypeCallSignaling[] = "callsignaling";

// A SOCKS5 proxy; user and password, when given, answer its demand for credentials.
struct CSOCKSProxyConfiguration {
    std::string host;
    std::uint16_t port = 1080;
    std::optional<std::string> user;
    std::optional<std::string> password;
};

// How TLS is done: whether the stream itself verifies the server's chain (against
// the system's trusted roots) and its name, the name expected (the host dialled,
// or the socket peer name, when none is given) and the client's certificates
// offered when the server asks for them (kCFStreamSSLCertificates: the identity,
// then the rest of its chain).
struct CSSLSettings {
    bool validatesCertificateChain = true;
    std::optional<std::string> peerName;
    platform::security::IdentityRef identity;
    std::vector<platform::security::CertificateRef> certificateChain;
};

// Holds a reference of its own on the context.
using SSLContextRef = std::shared_ptr<ssl_ctx_st>;

using StreamPropertyValue = std::variant<std::monostate, bool, std::int64_t, std::string, CSOCKSProxyConfiguration,
                                         CSSLSettings, platform::security::TrustRef, SSLContextRef>;

class NSStreamDelegate {
public:
    virtual ~NSStreamDelegate() = default;
    virtual void streamHandleEvent(const std::shared_ptr<NSStream>& stream, NSStreamEvent event) = 0;
};

class NSStream : public std::enable_shared_from_this<NSStream> {
public:
    virtual ~NSStream() = default;

    virtual void open() = 0;
    virtual void close() = 0;

    // Held weakly.
    std::shared_ptr<NSStreamDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<NSStreamDelegate>& delegate);

    virtual void scheduleInRunLoop(CNetworkRunLoop& runLoop) = 0;
    virtual void removeFromRunLoop(CNetworkRunLoop& runLoop) = 0;

    // Nothing (monostate) for a key the stream does not know or has no value of.
    virtual StreamPropertyValue propertyForKey(const std::string& key) const = 0;
    // False when the stream does not take the key, or not now.
    virtual bool setProperty(const StreamPropertyValue& value, const std::string& key) = 0;

    virtual NSStreamStatus streamStatus() const = 0;
    virtual ErrorRef streamError() const = 0;

private:
    mutable std::mutex m_DelegateMutex;
    std::weak_ptr<NSStreamDelegate> m_pDelegate;
};

class NSInputStream : public NSStream {
public:
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) = 0;
    // As read, the bytes appended to the end of into; a stream may hand its own
    // buffer over instead of copying when into is empty.
    virtual std::int64_t readAppending(ByteBuffer& into, std::size_t maxLength);
    virtual bool hasBytesAvailable() const = 0;
    // True when a read that answers less than was asked for took all that waited, so that
    // the bytes that come next are told by an event of their own; false: it tells nothing.
    virtual bool shortReadTakesAll() const { return false; }
    // Moves the reading of an open connection, and the events of both its streams, to the
    // thread of a serial queue (none: back to the network thread), once the events on
    // their way have been told; the stream holds the queue meanwhile. Connecting and the
    // TLS handshake stay on the network thread. False when the stream or the queue cannot.
    virtual bool setReadingQueue(const std::shared_ptr<platform::dispatch::Queue>& queue)
    {
        (void)queue;
        return false;
    }
};

class NSOutputStream : public NSStream {
public:
    virtual std::int64_t write(const std::uint8_t* buffer, std::size_t maxLength) = 0;
    virtual bool hasSpaceAvailable() const = 0;
};

using NSStreamPtr = std::shared_ptr<NSStream>;
using NSInputStreamPtr = std::shared_ptr<NSInputStream>;
using NSOutputStreamPtr = std::shared_ptr<NSOutputStream>;

}  // namespace platform::streams
