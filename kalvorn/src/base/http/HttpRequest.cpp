#include "base/http/HttpRequest.h"

#include <utility>

namespace vantorkit {
namespace {

struct MethodText {
    CHTTPRequest::Method eMethod;
    const char* text;
};

constexpr MethodText kMethodTexts[] = {
    {CHTTPRequest::eINVALID, "INVALID"}, {CHTTPRequest::eGET, "GET"},
    {CHTTPRequest::eHEAD, "HEAD"},       {CHTTPRequest::ePOST, "POST"},
    {CHTTPRequest::ePUT, "PUT"},         {CHTTPRequest::eDELETE, "DELETE"},
    {CHTTPRequest::eTRACE, "TRACE"},     {CHTTPRequest::eOPTIONS, "OPTIONS"},
    {CHTTPRequest::eCONNECT, "CONNECT"}, {CHTTPRequest::ePATCH, "PATCH"},
};

}  // namespace

CHTTPRequest::CHTTPRequest(const std::string& sURL, Method eMethod, std::shared_ptr<IIOStream> pData,
                           Version eVersion)
    : CHTTPMessage(eVersion, std::move(pData)), m_eType(eMethod), m_EndpointInfo(sURL)
{
}

std::string HTTPMethodName(CHTTPRequest::Method eMethod)
{
    for (const auto& entry : kMethodTexts) {
        if (entry.eMethod == eMethod) {
            return entry.text;
        }
    }
    return {};
}

std::string HTTPMethodToString(CHTTPRequest::Method eMethod)
{
    return eMethod == CHTTPRequest::eINVALID ? std::string() : HTTPMethodName(eMethod);
}

std::ostream& operator<<(std::ostream& os, const CHTTPRequest& request)
{
    return os << HTTPMethodToString(request.m_eType) << " " << request.m_EndpointInfo.GetURL() << "\r\n HTTP/"
              << HTTPVersionToString(request.m_eVersion);
}

}  // namespace vantorkit
