// Errors of the URL session, in the URL-loading system's domains and codes, so
// that callers map them with the tables they already have: a domain, a code, the
// stream-error domain and code of a failed TLS connection, an underlying error
// and a description.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::urlsession {

inline constexpr char kNSURLErrorDomain[] = "NSURLErrorDomain";
inline constexpr char kCFErrorDomainCFNetwork[] = "kCFErrorDomainCFNetwork";
inline constexpr char kNSPOSIXErrorDomain[] = "NSPOSIXErrorDomain";
inline constexpr char kNSOSStatusErrorDomain[] = "NSOSStatusErrorDomain";
// The stream-error domain number of TLS failures.
constexpr std::int64_t kCFStreamErrorDomainSSL = 3;

enum eUrlErrorCode : std::int64_t {
    eURL_ERROR_CANCELLED = -999,
    eURL_ERROR_BAD_URL = -1000,
    eURL_ERROR_TIMED_OUT = -1001,
    eURL_ERROR_UNSUPPORTED_URL = -1002,
    eURL_ERROR_CANNOT_FIND_HOST = -1003,
    eURL_ERROR_CANNOT_CONNECT_TO_HOST = -1004,
    eURL_ERROR_NETWORK_CONNECTION_LOST = -1005,
    eURL_ERROR_BAD_SERVER_RESPONSE = -1011,
    eURL_ERROR_BODY_STREAM_EXHAUSTED = -1021,
    eURL_ERROR_SECURE_CONNECTION_FAILED = -1200,
    eURL_ERROR_SERVER_CERTIFICATE_UNTRUSTED = -1202,
};

// Codes of the CFNetwork domain used for proxies.
enum eCFNetworkErrorCode : std::int64_t {
    eCF_HTTP_PROXY_CONNECTION_FAILURE = 306,
    eCF_HTTP_BAD_PROXY_CREDENTIALS = 307,
    eCF_HTTPS_PROXY_CONNECTION_FAILURE = 310,
};

struct CUrlError {
    std::string domain;
    std::int64_t code = 0;
    // Set for TLS failures: kCFStreamErrorDomainSSL and the TLS result code.
    std::optional<std::int64_t> streamErrorDomain;
    std::optional<std::int64_t> streamErrorCode;
    std::shared_ptr<const CUrlError> underlying;
    std::string description;

    bool Is(const char* errorDomain, std::int64_t errorCode) const { return domain == errorDomain && code == errorCode; }
};

CUrlError MakeUrlError(std::int64_t code, std::string description);

// The TLS result code (-98xx) that stands for a TLS alert received from the peer.
std::int64_t TlsResultCodeForAlert(int alert);

}  // namespace platform::urlsession
