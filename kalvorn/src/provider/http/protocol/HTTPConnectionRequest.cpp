/*
 * Carries one HTTP request from sending to a single outcome. Send() hands the request to the
 * connection, which later answers through OnResponse() or OnChannelError(); these check status,
 * content type and JSON and end in OnSuccessfulResponse() or OnError(). The target requests in the
 * second half pass that outcome to the connection itself, through DeliverSuccess() and
 * DeliverError(), if it still exists. A dropped request swallows its outcome. Subclasses therefore
 * steer the checks through their accept types and only handle documents that passed them.
 */
#include "provider/http/protocol/HTTPConnectionRequest.h"

#include <sstream>

#include "base/Log.h"
#include "base/http/HttpSession.h"
#include "provider/http/protocol/HTTPCall.h"
#include "provider/http/protocol/HTTPChannelError.h"
#include "provider/http/protocol/HTTPJSONSerializer.h"
#include "provider/http/protocol/HTTPResources.h"
#include "provider/http/protocol/HTTPServices.h"

namespace vantorkit {
namespace {

constexpr char kInvalidResponseData[] = "Invalid or empty response data.";

std::string ReadBody(const CHTTPResponse& response)
{
    std::string text;
    if (response.m_Data) {
        // The stream may have been read before, so reading starts over from the beginning. A
        // response without data gives an empty text.
        response.m_Data->Rewind();
        response.m_Data->Read(text, 0);
    }
    return text;
}

// Compares the whole string, so a content type followed by parameters does not match a bare media
// type.
bool IsErrorType(const std::string& sContentType)
{
    for (const auto& type : CHTTPJSONSerializer::GetErrorAcceptTypes()) {
        if (type == sContentType) {
            return true;
        }
    }
    return false;
}

// The error a document of data type 1 carries, as a record of its own.
std::shared_ptr<CHTTPError> ErrorOfDocument(const std::shared_ptr<IHTTPChannelData>& pData)
{
    if (const auto pError = std::dynamic_pointer_cast<CHTTPChannelError>(pData)) {
        // The aliasing constructor points at the error part of the document but shares ownership
        // of the whole. The document thus lives as long as the error, and a status set on the
        // error is set in the document too.
        return std::shared_ptr<CHTTPError>(pData, pError.get());
    }
    return nullptr;
}

// The answer's document when it is of the expected kind; otherwise null, after
// the error line and with the error the receiver gets.
template <typename T>
std::shared_ptr<T> ExpectedDocument(const std::shared_ptr<IHTTPChannelData>& pData, IHTTPChannelData::etDataType eType,
                                    const std::string& sLogName, std::shared_ptr<CHTTPError>& pError)
{
    // Both the class and the data type must fit. A null pData makes the cast null and is handled
    // as a wrong document, without being dereferenced.
    auto pDocument = std::dynamic_pointer_cast<T>(pData);
    if (!pDocument || pData->GetDataType() != eType) {
        VT_LOG_ERROR << sLogName << "::OnSuccessfulResponse(): " << kInvalidResponseData;
        pError = std::make_shared<CHTTPError>(CHTTPError::INTERNAL_ERROR, kInvalidResponseData);
        return nullptr;
    }
    return pDocument;
}

}  // namespace

CHTTPConnectionRequest::CHTTPConnectionRequest(HTTPConnectionLockWeakPtr connection, std::string sURL)
    : m_Connection(std::move(connection)), m_sURL(std::move(sURL))
{
}

CHTTPConnectionRequest::~CHTTPConnectionRequest() = default;

// Does nothing when no request is under way.
void CHTTPConnectionRequest::Cancel()
{
    VT_LOG_DEBUG << m_sLogName << "::Cancel()";
    if (m_pTask) {
        // The task leaves the member before it is cancelled, so a Cancel() made from within this
        // one finds nothing left to do.
        const auto pTask = std::move(m_pTask);
        m_pTask.reset();
        pTask->Cancel();
    }
}

// Serializes the document at the first call and returns the same stream from then on, read
// position included. Later changes to the document do not show unless SetBodyDocument() is called
// again. Without a document the result is null.
std::shared_ptr<IIOStream> CHTTPConnectionRequest::GetBody()
{
    if (m_pBodyDocument && !m_pBody) {
        Json::Value value;
        m_pBodyDocument->ToJson(value);
        m_pBody = std::make_shared<CMemoryIOStream>(WriteCompactJson(value));
    }
    return m_pBody;
}

std::string CHTTPConnectionRequest::GetAcceptHeader() const
{
    std::string header;
    const auto append = [&header](const std::vector<std::string>& types) {
        for (const auto& type : types) {
            if (!header.empty()) {
                header += ",";
            }
            header += type;
        }
    };
    append(m_AcceptTypes);
    // The error types are added to every request so that the service can answer with an error
    // document. With accept types "a" and "b" and error type "e" the header is "a,b,e".
    append(CHTTPJSONSerializer::GetErrorAcceptTypes());
    return header;
}

bool CHTTPConnectionRequest::AcceptsContentType(const std::string& sContentType) const
{
    // Rejects the two mismatches: a typed answer where none is expected, and an untyped one where
    // a type is. After this test an empty content type means that nothing was expected either.
    if (m_AcceptTypes.empty() != sContentType.empty()) {
        return false;
    }
    if (sContentType.empty()) {
        return true;
    }
    for (const auto& type : m_AcceptTypes) {
        if (type == sContentType) {
            return true;
        }
    }
    return false;
}

std::string CHTTPConnectionRequest::GetLogText(bool styled) const
{
    std::ostringstream text;
    text << "\n   " << HTTPMethodToString(GetMethod()) << ": " << m_sURL;
    text << "\n   Accept: " << GetAcceptHeader();
    if (!m_sContentType.empty()) {
        text << "\n   " << kHTTPHeaderContentType << ": " << m_sContentType;
    }
    if (!GetToken().empty()) {
        // The token itself never reaches a log.
        text << "\n   Authorization: YBQToken ****";
    }
    if (m_pBodyDocument) {
        // Goes through ToText(), which masks secrets, and not through the body stream, which holds
        // the real values.
        text << m_pBodyDocument->ToText(styled);
    }
    return text.str();
}

void CHTTPConnectionRequest::SetBodyDocument(const std::shared_ptr<IHTTPChannelData>& pDocument)
{
    m_pBodyDocument = pDocument;
    // Discards the stream built from the previous document; otherwise GetBody() would keep sending
    // the old content. A null document also clears the content type.
    m_pBody.reset();
    m_sContentType = pDocument ? pDocument->GetMediaType() : std::string();
}

// The caller must keep pLock for as long as it uses the returned pointer, which is null once the
// connection has been released.
IHTTPConnectionOperations* CHTTPConnectionRequest::LockConnection(HTTPConnectionLockPtr& pLock) const
{
    // Qualified because the member function hides the free function of the same name.
    return vantorkit::LockConnection(m_Connection, pLock);
}

void CHTTPConnectionRequest::LogError(const CHTTPError& error) const
{
    VT_LOG_ERROR << m_sLogName << "::OnError(): " << error;
}

// When the connection is gone, OnError() runs before this method returns null, so a caller must
// not report the failure a second time.
std::shared_ptr<CHTTPConnectionRequest> CHTTPConnectionRequest::Send()
{
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    if (pConnection == nullptr) {
        VT_LOG_ERROR << m_sLogName << "::Send(): Failed to send request due to connection has been released.";
        OnError(std::make_shared<CHTTPError>(CHTTPError::INTERNAL_ERROR, "Connection released."));
        return nullptr;
    }
    // Requires that the request is already owned by a shared_ptr.
    auto pSelf = shared_from_this();
    m_pTask = pConnection->Send(pSelf);
    return pSelf;
}

void CHTTPConnectionRequest::Drop()
{
    // Set before Cancel(), so that an error or response arriving because of the cancellation is
    // already ignored.
    m_bDropped = true;
    Cancel();
}

void CHTTPConnectionRequest::OnChannelError(const CChannelError& error)
{
    // The task is finished, so it is released even for a dropped request, and a later Cancel() has
    // nothing to act on.
    m_pTask.reset();
    if (m_bDropped) {
        VT_LOG_DEBUG << m_sLogName << "::OnChannelError(): Request was dropped. Ignoring error.";
        return;
    }
    OnError(std::make_shared<CHTTPError>(error));
}

void CHTTPConnectionRequest::FailWithJsonError(const std::string& sLog, const std::string& sErrors)
{
    VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog;
    OnError(std::make_shared<CHTTPError>(CHTTPError::INVALID_RESPONSE, "Invalid json: " + sErrors));
}

// Statuses from 400 up, and lower ones without a Location header, get the general error for their
// status. What remains is a redirection that names its target: a 302 with a Location, for example,
// becomes a SERVER_ERROR whose message quotes it.
std::shared_ptr<CHTTPError> CHTTPConnectionRequest::ErrorOfStatus(const CHTTPResponse& response)
{
    const auto location = response.m_Headers.find(kHTTPHeaderLocation);
    if (response.m_usStatusCode >= 400 || location == response.m_Headers.end()) {
        return std::make_shared<CHTTPError>(CHTTPError::FromHTTPStatus(response.m_usStatusCode));
    }
    // A redirection that reached the request was not followed: the session refuses
    // to go from https to http, or the location was unusable.
    auto pError = std::make_shared<CHTTPError>(
        CHTTPError::SERVER_ERROR, (location->second.rfind("http:", 0) == 0 ? "Redirection from https to http refused: "
                                                                             : "Redirection not followed: ") +
                                      location->second);
    // This error was built from a category and a message, so the status has to be added
    // separately.
    pError->SetHTTPStatus(response.m_usStatusCode);
    return pError;
}

// Each path through this method ends in one callback, or in none if the request was dropped.
// Statuses from 300 up always lead to OnError(), whatever the body holds.
void CHTTPConnectionRequest::OnResponse(const CHTTPResponse& response)
{
    m_pTask.reset();
    if (response.m_pProxyInfo) {
        // Recorded before the dropped check and before any callback, because DeliverSuccess() of
        // some requests passes it on to the connection.
        m_ProxyInfo = *response.m_pProxyInfo;
    }
    if (m_bDropped) {
        VT_LOG_DEBUG << m_sLogName << "::OnResponse(): Request was dropped. Ignoring response";
        return;
    }
    std::string sLog = "\n   Response code: " + std::to_string(response.m_usStatusCode);
    std::string sContentType;
    const auto contentType = response.m_Headers.find(kHTTPHeaderContentType);
    if (contentType != response.m_Headers.end()) {
        sContentType = contentType->second;
        sLog += std::string("\n   ") + kHTTPHeaderContentType + ": " + sContentType;
    }

    if (response.m_usStatusCode >= 300) {
        const std::string body = ReadBody(response);
        // The service's own error document is preferred, since it has a more precise code and
        // message than the HTTP status. A body of another type is only logged.
        if (!sContentType.empty() && IsErrorType(sContentType)) {
            Json::Value value;
            std::string errors;
            if (!ReadJson(body, value, errors)) {
                FailWithJsonError(sLog + "\n" + body, errors);
                return;
            }
            std::shared_ptr<IHTTPChannelData> pData;
            // An error media type alone is not enough: if the body does not yield an error
            // document, control falls through to the error derived from the status.
            if (CHTTPJSONSerializer::DeserializeData(sContentType, value, pData) &&
                pData->GetDataType() == IHTTPChannelData::eDATA_ERROR) {
                if (auto pError = ErrorOfDocument(pData)) {
                    VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog << pData->ToText(true);
                    // The document sets category and message from its own error code; the HTTP
                    // status is known only here.
                    pError->SetHTTPStatus(response.m_usStatusCode);
                    OnError(pError);
                    return;
                }
            }
        }
        VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog << "\n" << body;
        OnError(ErrorOfStatus(response));
        return;
    }

    // A virtual call, so a subclass can relax the rule, as the activation request does.
    if (!AcceptsContentType(sContentType)) {
        VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog;
        OnError(std::make_shared<CHTTPError>(CHTTPError::INVALID_RESPONSE,
                                             "Successful response with unsupported content"));
        return;
    }
    if (!CHTTPJSONSerializer::IsJSONContentType(sContentType)) {
        VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog;
        // Null stands for a success without a JSON document, so each OnSuccessfulResponse() must
        // cope with it.
        OnSuccessfulResponse(nullptr);
        return;
    }
    const std::string body = ReadBody(response);
    Json::Value value;
    std::string errors;
    if (!ReadJson(body, value, errors)) {
        FailWithJsonError(sLog + "\n" + body, errors);
        return;
    }
    std::shared_ptr<IHTTPChannelData> pData;
    if (CHTTPJSONSerializer::DeserializeData(sContentType, value, pData)) {
        const auto etag = response.m_Headers.find(kHTTPHeaderETag);
        if (etag != response.m_Headers.end()) {
            sLog += std::string("\n   ") + kHTTPHeaderETag + ": " + etag->second;
        }
        VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog << pData->ToText(true);
        OnSuccessfulResponse(pData);
        return;
    }
    VT_LOG_DEBUG << m_sLogName << "::OnResponse():" << sLog << "\n" << body;
    // A failed deserialization may still leave an error document in pData that describes the
    // problem; it is preferred to the general message.
    if (auto pError = ErrorOfDocument(pData)) {
        OnError(pError);
    } else {
        OnError(std::make_shared<CHTTPError>(CHTTPError::INVALID_RESPONSE, "Failed to deserialize data."));
    }
}

// ---- Requests answered to the connection ----

void CHTTPConnectionTargetRequest::OnSuccessfulResponse(const std::shared_ptr<IHTTPChannelData>& pData)
{
    // The lock is a local variable, so the connection stays available until DeliverSuccess()
    // returns. Subclasses must not keep the reference beyond that call.
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    if (pConnection == nullptr) {
        VT_LOG_WARNING << GetLogName()
                       << "::OnSuccessfulResponse(): Ignoring response due to connection has been released.";
        return;
    }
    DeliverSuccess(*pConnection, pData);
}

void CHTTPConnectionTargetRequest::OnError(const std::shared_ptr<CHTTPError>& pError)
{
    // Comes before the lock so that the error is logged even if the connection has been released.
    LogError(*pError);
    HTTPConnectionLockPtr pLock;
    IHTTPConnectionOperations* pConnection = LockConnection(pLock);
    if (pConnection == nullptr) {
        VT_LOG_WARNING << GetLogName() << "::OnError(): Ignoring error due to connection has been released.";
        return;
    }
    DeliverError(*pConnection, pError);
}

// Unlike the other requests answered to the connection, this one is given a token of its own.
CHTTPDiscoverResourcesRequest::CHTTPDiscoverResourcesRequest(HTTPConnectionLockWeakPtr connection, std::string sURL,
                                                             std::string sToken)
    : CHTTPConnectionTargetRequest(std::move(connection), std::move(sURL)), m_sToken(std::move(sToken))
{
    SetLogName("CHTTPDiscoverResourcesRequest");
    SetAcceptTypes(CHTTPJSONSerializer::GetResourcesAcceptTypes());
}

void CHTTPDiscoverResourcesRequest::DeliverSuccess(IHTTPConnectionOperations& connection,
                                                   const std::shared_ptr<IHTTPChannelData>& pData)
{
    std::shared_ptr<CHTTPError> pError;
    const auto pResources = ExpectedDocument<CHTTPResources>(pData, IHTTPChannelData::eDATA_RESOURCES, GetLogName(), pError);
    // pError is set exactly when the document is null, so the connection gets either the resources
    // or a reason for the failure.
    if (!pResources) {
        connection.OnResourceDiscoveryFailed(pError);
        return;
    }
    connection.OnResourceDiscoverySuccessful(pResources);
}

void CHTTPDiscoverResourcesRequest::DeliverError(IHTTPConnectionOperations& connection,
                                                 const std::shared_ptr<CHTTPError>& pError)
{
    connection.OnResourceDiscoveryFailed(pError);
}

// The body is a services document asking to activate the calls service; its media type becomes the
// content type of the request.
CHTTPActivateCallsServiceRequest::CHTTPActivateCallsServiceRequest(HTTPConnectionLockWeakPtr connection,
                                                                   std::string sURL)
    : CHTTPConnectionTargetRequest(std::move(connection), std::move(sURL))
{
    SetLogName("CHTTPActivateCallsServiceRequest");
    SetAcceptTypes(CHTTPJSONSerializer::GetServicesAcceptTypes());
    const auto pServices = CHTTPServices_v1::Create();
    pServices->SetAction(eHTTP_SERVICE_ACTIVATE);
    pServices->SetService(eHTTP_SERVICE_CALLS);
    pServices->SetMode(eHTTP_SERVICE_MODE_COMPUTER);
    pServices->SetMediaServiceType(eHTTP_MEDIA_SERVICE_STANDARD);
    SetBodyDocument(pServices);
}

// Looser than the base rule, which refuses an untyped answer once accept types are set. An empty
// answer is enough here because DeliverSuccess() does not look at the document.
bool CHTTPActivateCallsServiceRequest::AcceptsContentType(const std::string& sContentType) const
{
    if (sContentType.empty()) {
        return true;
    }
    for (const auto& type : GetAcceptTypes()) {
        if (type == sContentType) {
            return true;
        }
    }
    return false;
}

void CHTTPActivateCallsServiceRequest::DeliverSuccess(IHTTPConnectionOperations& connection,
                                                      const std::shared_ptr<IHTTPChannelData>&)
{
    // Set before the success callback, so the connection already has the proxy information when it
    // reacts to the activation.
    connection.SetProxyInfo(GetProxyInfo());
    connection.OnCallsServiceActivationSuccessful();
}

void CHTTPActivateCallsServiceRequest::DeliverError(IHTTPConnectionOperations& connection,
                                                    const std::shared_ptr<CHTTPError>& pError)
{
    connection.OnCallsServiceActivationFailed(pError);
}

CHTTPGetCallsRequest::CHTTPGetCallsRequest(HTTPConnectionLockWeakPtr connection, std::string sURL)
    : CHTTPConnectionTargetRequest(std::move(connection), std::move(sURL))
{
    SetLogName("CHTTPGetCallsRequest");
    SetAcceptTypes(CHTTPJSONSerializer::GetCallsAcceptTypes());
}

void CHTTPGetCallsRequest::DeliverSuccess(IHTTPConnectionOperations& connection,
                                          const std::shared_ptr<IHTTPChannelData>& pData)
{
    std::shared_ptr<CHTTPError> pError;
    const auto pCalls = ExpectedDocument<CHTTPCalls>(pData, IHTTPChannelData::eDATA_CALLS, GetLogName(), pError);
    if (!pCalls) {
        connection.OnGetCallsFailed(pError);
        return;
    }
    // Reached only with a valid calls document, so a malformed answer leaves the connection's
    // proxy information unchanged.
    connection.SetProxyInfo(GetProxyInfo());
    connection.OnGetCallsSuccessful(pCalls);
}

void CHTTPGetCallsRequest::DeliverError(IHTTPConnectionOperations& connection, const std::shared_ptr<CHTTPError>& pError)
{
    connection.OnGetCallsFailed(pError);
}

// Sets neither accept types nor a body, so a successful answer must come without a Content-Type.
CHTTPSessionRefreshRequest::CHTTPSessionRefreshRequest(HTTPConnectionLockWeakPtr connection, std::string sURL)
    : CHTTPConnectionTargetRequest(std::move(connection), std::move(sURL))
{
    SetLogName("CHTTPSessionRefreshRequest");
}

// The answer's arrival is the whole result; there is no document to pass on.
void CHTTPSessionRefreshRequest::DeliverSuccess(IHTTPConnectionOperations& connection,
                                                const std::shared_ptr<IHTTPChannelData>&)
{
    connection.OnSessionRefreshSuccessful();
}

void CHTTPSessionRefreshRequest::DeliverError(IHTTPConnectionOperations& connection,
                                              const std::shared_ptr<CHTTPError>& pError)
{
    connection.OnSessionRefreshFailed(pError);
}

}  // namespace vantorkit
