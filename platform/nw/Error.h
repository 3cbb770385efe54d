// Errors of the network-connection stand-in: a domain and a code, as the
// connection and listener handlers receive them. POSIX errors carry the errno
// value, name-resolution errors getaddrinfo's EAI_ value, TLS errors OpenSSL's
// reason code (or the alert the peer sent).
#pragma once

#include <memory>
#include <string>

namespace platform::nw {

enum ErrorDomain : int {
    kErrorDomainInvalid = 0,
    kErrorDomainPOSIX = 1,
    kErrorDomainDNS = 2,
    kErrorDomainTLS = 3,
};

class Error {
public:
    Error(ErrorDomain domain, int code, std::string text)
        : m_eDomain(domain), m_nCode(code), m_sText(std::move(text))
    {
    }

    static std::shared_ptr<const Error> POSIX(int code);
    static std::shared_ptr<const Error> DNS(int code);
    // The text of OpenSSL's last error, which the call takes off its error queue.
    static std::shared_ptr<const Error> TLS(int code, const std::string& what);

    ErrorDomain GetDomain() const { return m_eDomain; }
    int GetCode() const { return m_nCode; }
    const std::string& GetText() const { return m_sText; }

private:
    ErrorDomain m_eDomain;
    int m_nCode;
    std::string m_sText;
};

using ErrorRef = std::shared_ptr<const Error>;

}  // namespace platform::nw
