// What a caller hands to an HTTP session: the message plus method, target,
// time-out, an optional stream for the response body and two behaviour flags.
// Copied whenever a request is stored, retried or handed to the platform.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "base/http/EndpointInfo.h"
#include "base/http/HttpMessage.h"

namespace vantorkit {

class CHTTPRequest : public CHTTPMessage {
public:
    enum Method : std::int32_t {
        eINVALID = -1,
        eGET = 0,
        eHEAD = 1,
        ePOST = 2,
        ePUT = 3,
        eDELETE = 4,
        eTRACE = 5,
        eOPTIONS = 6,
        eCONNECT = 7,
        ePATCH = 8,
    };

    enum ResponseKind : std::int32_t {
        BINARY = 0,
        TEXT = 1,
        EVENT_STREAM = 2,
        NOT_SPECIFIED = 3,
    };

    CHTTPRequest() = default;
    CHTTPRequest(const std::string& sURL, Method eMethod, std::shared_ptr<IIOStream> pData, Version eVersion);
    ~CHTTPRequest() override = default;
    CHTTPRequest(const CHTTPRequest&) = default;
    CHTTPRequest& operator=(const CHTTPRequest&) = default;
    CHTTPRequest(CHTTPRequest&&) = default;
    CHTTPRequest& operator=(CHTTPRequest&&) = default;

    Method m_eType = eGET;
    ResponseKind m_eExpectedResponseType = NOT_SPECIFIED;
    CEndpointInfo m_EndpointInfo;
    // Milliseconds; 0 leaves the platform's default.
    std::uint32_t m_unTimeout = 0;
    // When set, receives each block of the response body as it arrives.
    std::shared_ptr<IIOStream> m_pOutputStream;
    // The session holds a background task while the request is in flight.
    bool m_bHoldBackgroundTaskDuringExecution = true;
    // 401 and 407 answers start the authentication procedure instead of reaching the caller.
    bool m_bHandleAuthenticationChallenge = true;
};

// The method's text for GET to PATCH; the empty text otherwise, INVALID included.
// For text a peer checks (digest computations, the request line).
std::string HTTPMethodToString(CHTTPRequest::Method eMethod);
// As HTTPMethodToString, and "INVALID" for -1. For log texts.
std::string HTTPMethodName(CHTTPRequest::Method eMethod);

// The request line for log lines: method, " ", URL, "\r\n HTTP/", version.
std::ostream& operator<<(std::ostream& os, const CHTTPRequest& request);

}  // namespace vantorkit
