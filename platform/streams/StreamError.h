// The errors of the socket streams, as platform error objects: the system's
// error numbers in the POSIX domain, the SOCKS and host-lookup codes of the
// CFNetwork domain and TLS result codes in the OSStatus domain; each carries
// its stream-error code and domain ("_kCFStreamErrorCodeKey",
// "_kCFStreamErrorDomainKey") and a description.
#pragma once

#include <cstdint>
#include <string>

#include "platform/streams/Stream.h"

namespace platform::streams {

inline constexpr char kStreamErrorCodeKey[] = "_kCFStreamErrorCodeKey";
inline constexpr char kStreamErrorDomainKey[] = "_kCFStreamErrorDomainKey";
inline constexpr char kCFErrorDomainCFNetwork[] = "kCFErrorDomainCFNetwork";
inline constexpr char kNSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";

// Stream-error domains.
constexpr std::int64_t kCFStreamErrorDomainPOSIX = 1;
constexpr std::int64_t kCFStreamErrorDomainSSL = 3;
constexpr std::int64_t kCFStreamErrorDomainNetDB = 12;
constexpr std::int64_t kCFStreamErrorDomainSOCKS = 13;

// CFNetwork codes of a failed lookup and of SOCKS.
enum eCFNetworkStreamErrorCode : std::int64_t {
    kCFHostErrorUnknown = 2,
    kCFSOCKSErrorUnsupportedServerVersion = 101,
    kCFSOCKS5ErrorBadState = 120,
    kCFSOCKS5ErrorBadResponseAddr = 121,
    kCFSOCKS5ErrorBadCredentials = 122,
    kCFSOCKS5ErrorUnsupportedNegotiationMethod = 123,
    kCFSOCKS5ErrorNoAcceptableMethod = 124,
};

// TLS result codes.
enum eSSLStatus : std::int64_t {
    errSSLProtocol = -9800,
    errSSLXCertChainInvalid = -9807,
    errSSLClosedAbort = -9806,
    errSSLPeerBadCert = -9825,
};

ErrorRef MakePOSIXStreamError(int number, const std::string& description);
ErrorRef MakeCFNetworkStreamError(std::int64_t code, std::int64_t streamDomain, const std::string& description);
ErrorRef MakeSSLStreamError(std::int64_t status, const std::string& description);

}  // namespace platform::streams
