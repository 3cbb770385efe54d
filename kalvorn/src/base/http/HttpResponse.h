// An answer to an HTTP request, built by the platform half of the session:
// status, the redirections the platform followed, the URL that answered, and
// in the message part the proxy it came through.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/http/HttpMessage.h"

namespace vantorkit {

// (status code, location URL) of each redirection, in the order they happened.
using HTTPRedirectionList = std::vector<std::pair<std::uint16_t, std::string>>;

class CHTTPResponse : public CHTTPMessage {
public:
    CHTTPResponse() = default;
    CHTTPResponse(Version eVersion, std::shared_ptr<IIOStream> pData, std::uint16_t usStatusCode,
                  HTTPRedirectionList redirections);
    ~CHTTPResponse() override = default;
    CHTTPResponse(const CHTTPResponse&) = default;
    CHTTPResponse& operator=(const CHTTPResponse&) = default;

    std::uint16_t m_usStatusCode = 0;
    HTTPRedirectionList m_Redirections;
    std::string m_sURL;
};

// The status line for log lines: "HTTP/", version, " ", status code.
std::ostream& operator<<(std::ostream& os, const CHTTPResponse& response);

}  // namespace vantorkit
