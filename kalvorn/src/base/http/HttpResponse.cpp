#include "base/http/HttpResponse.h"

namespace vantorkit {

CHTTPResponse::CHTTPResponse(Version eVersion, std::shared_ptr<IIOStream> pData, std::uint16_t usStatusCode,
                             HTTPRedirectionList redirections)
    : CHTTPMessage(eVersion, std::move(pData)), m_usStatusCode(usStatusCode), m_Redirections(std::move(redirections))
{
}

std::ostream& operator<<(std::ostream& os, const CHTTPResponse& response)
{
    return os << "HTTP/" << HTTPVersionToString(response.m_eVersion) << " " << response.m_usStatusCode;
}

}  // namespace vantorkit
