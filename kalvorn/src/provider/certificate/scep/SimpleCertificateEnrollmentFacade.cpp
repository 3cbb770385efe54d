/*
 * Runs SCEP exchanges over HTTP GET for a listener: it asks a server for its capabilities or CA
 * certificates, or sends a signed certificate request and unpacks the issued certificate. Send
 * posts each request to the event loop, and the reply reaches a handler that checks status and
 * body before decoding. Outcomes leave through the Notify methods, which post again, while
 * connection errors go straight to the listener. The state of a request travels in the closures,
 * not in members. These hold the facade weakly, so work that is still pending when it goes away
 * ends without a callback.
 */
#include "provider/certificate/scep/SimpleCertificateEnrollmentFacade.h"

#include <openssl/crypto.h>

#include <cstring>
#include <utility>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/HttpResponse.h"
#include "base/http/UrlEncoding.h"
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"

namespace vantorkit {

namespace {

constexpr std::uint16_t kHTTPOk = 200;
// Replies of these two types carry a PKCS#7 list, while kCAContentType marks a single DER
// certificate. Each entry has 32 bytes including the NUL, of which the longer name uses 31.
constexpr char kCAListContentTypes[][32] = {"application/x-x509-ca-ra-cert", "application/x-x509-ra-ca-certs"};
constexpr char kCAContentType[] = "application/x-x509-ca-cert";

// "CSCEPClient::Handler() : text", with the security tag at info and warning level.
struct HandlerLine {
    const char* handler;
    std::int32_t level;
    friend std::ostream& operator<<(std::ostream& os, const HandlerLine& line)
    {
        if (line.level == eLOG_INFO) {
            os << "[SECURITY] INFO ";
        } else if (line.level == eLOG_WARNING) {
            os << "[SECURITY] WARN ";
        }
        // The log lines name CSCEPClient, not the class in this code, so that is the prefix to
        // search for.
        return os << "CSCEPClient::" << line.handler << "() : ";
    }
};

#define VT_SCEP_HANDLER_LOG(level, handler) VT_LOG(level) << HandlerLine{handler, level}

// The body as text; false when the reply has none.
bool ReadBody(const CHTTPResponse& response, std::string& body)
{
    // Only a missing data object fails. An empty one gives an empty text and true, so
    // OnCACapabilitiesResponse accepts a server that lists no capabilities.
    if (!response.m_Data) {
        return false;
    }
    response.m_Data->Rewind();
    body.clear();
    response.m_Data->Read(body, response.m_Data->GetSize());
    return true;
}

// A body of no bytes carries nothing to decode.
bool ReadNonEmptyBody(const CHTTPResponse& response, std::string& body)
{
    return ReadBody(response, body) && !body.empty();
}

struct FailInfoEntry {
    const char* text;
    std::int32_t code;
};

// Turns the server's failure reason into a log text and the code for the listener. A failed
// integrity check, a bad time and an unmatched certificate all become eSCEP_RC_INVALID_PARAMETER,
// so only the log tells them apart. An unlisted value becomes eSCEP_RC_FAILED.
FailInfoEntry FailInfoOf(std::int32_t failInfo)
{
    switch (failInfo) {
    case eSCEP_FAIL_BAD_ALG:
        return {"Unrecognized or unsupported algorithm identifier.", eSCEP_RC_BAD_CA_CERTIFICATES};
    case eSCEP_FAIL_BAD_MESSAGE_CHECK:
        return {"Integrity check failed.", eSCEP_RC_INVALID_PARAMETER};
    case eSCEP_FAIL_BAD_REQUEST:
        return {"Transaction not permitted or supported.", eSCEP_RC_UNAUTHORIZED};
    case eSCEP_FAIL_BAD_TIME:
        return {"The signingTime attribute from the PKCS#7 authenticatedAttributes was not sufficiently close to the "
                "system time.",
                eSCEP_RC_INVALID_PARAMETER};
    case eSCEP_FAIL_BAD_CERT_ID:
        return {"No certificate could be identified matching the provided criteria.", eSCEP_RC_INVALID_PARAMETER};
    default:
        return {"Unknown status code in failure info.", eSCEP_RC_FAILED};
    }
}

struct FreeText {
    void operator()(char* text) const { OPENSSL_free(text); }
};
// Key material: wiped before it is freed.
struct ClearFreeText {
    // strlen gives the number of bytes to wipe, so the text must still end with its NUL. A
    // unique_ptr does not call its deleter for null, so strlen gets a real text.
    void operator()(char* text) const { OPENSSL_clear_free(text, std::strlen(text)); }
};

}  // namespace

// The object has to be owned by a shared_ptr. Without one, weak_from_this gives an empty pointer
// and the posted calls would do nothing.
std::shared_ptr<CSimpleCertificateEnrollmentFacade> CSimpleCertificateEnrollmentFacade::Create(
    const std::weak_ptr<ICoreFacilities>& coreFacilities,
    const std::weak_ptr<ISimpleCertificateEnrollmentFacadeListener>& listener)
{
    return std::shared_ptr<CSimpleCertificateEnrollmentFacade>(
        new CSimpleCertificateEnrollmentFacade(coreFacilities, listener));
}

CSimpleCertificateEnrollmentFacade::CSimpleCertificateEnrollmentFacade(
    const std::weak_ptr<ICoreFacilities>& coreFacilities,
    const std::weak_ptr<ISimpleCertificateEnrollmentFacadeListener>& listener)
    : m_pCoreFacilities(coreFacilities), m_pListener(listener)
{
    if (const std::shared_ptr<ICoreFacilities> core = coreFacilities.lock()) {
        m_pSession = core->CreateHTTPSession();
    }
    RegisterObjectIdentifiers();
}

// The weak references in pending handlers no longer lock at this point, so a handler that runs
// while the session is released cannot reach this object.
CSimpleCertificateEnrollmentFacade::~CSimpleCertificateEnrollmentFacade() { m_pSession.reset(); }

// Once the core facilities are gone the call is dropped together with the request or notification
// it carries, so the listener cannot count on an answer during shutdown.
template <class Call>
void CSimpleCertificateEnrollmentFacade::Post(Call&& call)
{
    if (const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock()) {
        core->PostEventLoopMethod(std::forward<Call>(call));
    }
}

// The closure holds its own request object, so this can return before anything is sent. If the
// facade or its session is missing when the event loop runs the closure, neither handler is
// called.
void CSimpleCertificateEnrollmentFacade::Send(const std::string& url, CHTTPSession::ResponseHandler onResponse,
                                              CHTTPSession::ErrorHandler onError)
{
    const CHTTPRequest request(url, CHTTPRequest::eGET, nullptr, CHTTPMessage::eVERSION_1_1);
    Post([weakSelf = weak_from_this(), request, onResponse = std::move(onResponse), onError = std::move(onError)] {
        const std::shared_ptr<CSimpleCertificateEnrollmentFacade> self = weakSelf.lock();
        if (self && self->m_pSession) {
            self->m_pSession->Send(request, onResponse, onError, nullptr);
        }
    });
}

void CSimpleCertificateEnrollmentFacade::SendGetCACapsRequest(const s_DC_REQ& request)
{
    // "myca" whatever the CA identifier is.
    SendQuery(request, eSCEP_OPERATION_GET_CA_CAPS, "myca", &CSimpleCertificateEnrollmentFacade::OnCACapabilitiesResponse);
}

void CSimpleCertificateEnrollmentFacade::SendGetCACertRequest(const s_DC_REQ& request)
{
    SendQuery(request, eSCEP_OPERATION_GET_CA_CERT, request.m_pszCAIdentifier != nullptr ? request.m_pszCAIdentifier : "",
              &CSimpleCertificateEnrollmentFacade::OnCACertificateResponse);
}

// Serves the two plain queries, which differ only in operation, message and the member function
// that takes the reply. The operation is captured so that replies and errors are reported under
// the right code.
void CSimpleCertificateEnrollmentFacade::SendQuery(const s_DC_REQ& request, std::int32_t operation,
                                                   const char* message, ReplyHandler onReply)
{
    if (request.m_pszServerURL == nullptr) {
        VT_LOG_DEBUG << "Invalid Server URL";
        NotifyFailure(operation, eSCEP_RC_INVALID_PARAMETER);
        return;
    }
    QueryParameterList query;
    AddQueryParameter(query, "operation", GetOperationName(operation));
    AddQueryParameter(query, "message", message);
    const std::weak_ptr<CSimpleCertificateEnrollmentFacade> weakSelf = weak_from_this();
    Send(
        request.m_pszServerURL + BuildQueryString(query, true),
        [weakSelf, operation, onReply](const CHTTPResponse& response) {
            if (const auto self = weakSelf.lock()) {
                ((*self).*onReply)(operation, response);
            }
        },
        [weakSelf, operation](const CChannelError& error) {
            if (const auto self = weakSelf.lock()) {
                self->OnHTTPError(operation, error);
            }
        });
}

// Checks the parameters, then works in a fixed order: PopulateTransaction fills in the keys and
// the request, CreatePKCS7Message makes the payload from them, and EncodeURL escapes it. Each step
// uses what the one before left in the transaction. A failure sends nothing and posts one
// notification, with eSCEP_RC_INVALID_PARAMETER for refused parameters and eSCEP_RC_INTERNAL_ERROR
// for a failed step.
void CSimpleCertificateEnrollmentFacade::SendPKIOperationRequest(const s_DC_REQ& request)
{
    const std::int32_t operation = eSCEP_OPERATION_PKCS_REQ;
    const auto refuse = [&](const char* text) {
        VT_LOG_DEBUG << text;
        NotifyFailure(operation, eSCEP_RC_INVALID_PARAMETER);
    };
    if (request.m_pszServerURL == nullptr) {
        return refuse("Invalid Server URL");
    }
    if (request.m_pszCACertificate == nullptr) {
        return refuse("CA certificate must be specified.");
    }
    // The key size counts only when a key has to be generated. Without a key, a size of 0 is below
    // the minimum of 1024 and is refused here, so callers must state a size.
    if (request.m_pszPrivateKey == nullptr && request.m_nKeyBits < kSCEPMinimumKeyBits) {
        VT_LOG_DEBUG << "Private Key length must have a minimum of " << kSCEPMinimumKeyBits;
        NotifyFailure(operation, eSCEP_RC_INVALID_PARAMETER);
        return;
    }
    if (request.m_pszPrivateKey == nullptr && request.m_nKeyBits > kSCEPMaximumKeyBits) {
        VT_LOG_DEBUG << "Private Key length must have a maximum of " << kSCEPMaximumKeyBits;
        NotifyFailure(operation, eSCEP_RC_INVALID_PARAMETER);
        return;
    }
    if (request.m_pszCertificateRequest == nullptr && request.m_pszSubject == nullptr) {
        return refuse("Subject must be specified, if CSR is empty");
    }
    const TransactionPtr transaction(CreateTransaction(), FreeTransaction);
    if (!transaction) {
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    // The reply handlers read this value back as the operation code they report to the listener.
    transaction->m_unRequestType = eSCEP_MESSAGE_PKCS_REQ;
    if (PopulateTransaction(&request, transaction.get()) != 0) {
        VT_LOG_DEBUG << "Failed to populate a transaction";
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    if (CreatePKCS7Message(transaction.get()) != 0) {
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    char* escaped = nullptr;
    std::size_t escapedLength = 0;
    // The length is stored below as a signed 32-bit number, so a longer text is treated as a
    // failure. OPENSSL_free accepts null, so the branch also serves the case where nothing was
    // produced.
    if (EncodeURL(transaction->m_pRequestPayload, static_cast<std::size_t>(transaction->m_nRequestPayloadLength),
                  &escaped, &escapedLength) != 0 ||
        escapedLength > static_cast<std::size_t>(INT32_MAX)) {
        OPENSSL_free(escaped);
        VT_LOG_DEBUG << "Unable to encode URL";
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    // The escaped text replaces the raw payload and now belongs to the transaction. It stays valid
    // for building the URL below, and must not be freed separately.
    OPENSSL_free(transaction->m_pRequestPayload);
    transaction->m_pRequestPayload = reinterpret_cast<unsigned char*>(escaped);
    transaction->m_nRequestPayloadLength = static_cast<std::int32_t>(escapedLength);

    std::string url = request.m_pszServerURL;
    // The message is already escaped, so the query is joined by hand; escaping it again would turn
    // each "%" into "%25". The server URL must come without a query, because the "?" is added
    // here.
    url.append("?operation=").append(GetOperationName(operation)).append("&message=").append(escaped, escapedLength);
    const std::weak_ptr<CSimpleCertificateEnrollmentFacade> weakSelf = weak_from_this();
    // Both handlers hold the transaction: it goes with whichever runs, or with the request.
    Send(
        url,
        [weakSelf, transaction](const CHTTPResponse& response) {
            if (const auto self = weakSelf.lock()) {
                self->OnEnrollmentResponse(transaction, response);
            }
        },
        [weakSelf, transaction](const CChannelError& error) {
            if (const auto self = weakSelf.lock()) {
                self->OnHTTPError(eSCEP_OPERATION_PKCS_REQ, error);
            }
        });
}

// Only 401 and 403 have codes of their own. A 404, a 500 or even a 204 is reported as
// eSCEP_RC_FAILED.
void CSimpleCertificateEnrollmentFacade::ReportStatus(std::int32_t operation, std::uint16_t status)
{
    NotifyFailure(operation, status == 401   ? eSCEP_RC_UNAUTHORIZED
                             : status == 403 ? eSCEP_RC_FORBIDDEN
                                             : eSCEP_RC_FAILED);
}

// Hands the capability text on unparsed, so interpreting it is left to the listener.
void CSimpleCertificateEnrollmentFacade::OnCACapabilitiesResponse(std::int32_t operation,
                                                                  const CHTTPResponse& response)
{
    constexpr const char* kHandler = "OnCACapabilitiesResponse";
    VT_SCEP_HANDLER_LOG(eLOG_INFO, kHandler) << "Status Code = " << response.m_usStatusCode;
    if (response.m_usStatusCode != kHTTPOk) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler)
            << "Bad HTTP response received from the server. Status Code = " << response.m_usStatusCode;
        ReportStatus(operation, response.m_usStatusCode);
        return;
    }
    std::string capabilities;
    if (!ReadBody(response, capabilities)) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "No data received as part of response";
        NotifyFailure(operation, eSCEP_RC_NO_DATA);
        return;
    }
    VT_SCEP_HANDLER_LOG(eLOG_DEBUG, kHandler) << "CA Capabilities received. Capabilities = " << capabilities;
    NotifyCACapabilities(capabilities);
}

// The Content-Type decides whether the body is read as a list or as one certificate. Both become
// an s_DC_CERT list, so the listener deals with a single form.
void CSimpleCertificateEnrollmentFacade::OnCACertificateResponse(std::int32_t operation, const CHTTPResponse& response)
{
    if (response.m_usStatusCode != kHTTPOk) {
        VT_LOG_DEBUG << "Bad HTTP response received from the server. Status Code = " << response.m_usStatusCode;
        ReportStatus(operation, response.m_usStatusCode);
        return;
    }
    std::string body;
    if (!ReadNonEmptyBody(response, body)) {
        VT_LOG_DEBUG << "No data received as part of response";
        NotifyFailure(operation, eSCEP_RC_NO_DATA);
        return;
    }
    const auto header = response.m_Headers.find(kHTTPHeaderContentType);
    if (header == response.m_Headers.end()) {
        VT_LOG_DEBUG << "Failed to get \"Content-Type\" header";
        NotifyFailure(operation, eSCEP_RC_BAD_CA_CERTIFICATES);
        return;
    }
    const std::string& contentType = header->second;
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    s_DC_CERT* certificates = nullptr;
    int extracted = 1;
    // Whole strings are compared, so upper and lower case must match, and a value with a parameter
    // after the type goes to the unsupported branch.
    if (contentType == kCAListContentTypes[0] || contentType == kCAListContentTypes[1]) {
        extracted = ExtractCARACertificates(bytes, body.size(), &certificates, EVP_sha1());
    } else if (contentType == kCAContentType) {
        extracted = ExtractCACertificate(bytes, body.size(), &certificates);
    } else {
        VT_LOG_DEBUG << "Unsupported Content-Type";
        NotifyFailure(operation, eSCEP_RC_UNSUPPORTED_CONTENT_TYPE);
        return;
    }
    if (extracted != 0) {
        VT_LOG_DEBUG << "Failed to extract encrypted certificate information from payload";
        NotifyFailure(operation, eSCEP_RC_BAD_CA_CERTIFICATES);
        return;
    }
    VT_LOG_DEBUG << "Successfully received CA certificates from the server, count = " << certificates->m_unCount;
    // The list now belongs to NotifyCACertificates and must not be freed here.
    NotifyCACertificates(certificates);
}

// Makes the same status and body checks as the CA certificate handler and leaves the decoding to
// DecodeEnrollmentReply. The transaction is kept from the request until now because it holds the
// signer key, which is needed to find the issued certificate.
void CSimpleCertificateEnrollmentFacade::OnEnrollmentResponse(const TransactionPtr& transaction,
                                                              const CHTTPResponse& response)
{
    constexpr const char* kHandler = "OnEnrollmentResponse";
    const auto operation = static_cast<std::int32_t>(transaction->m_unRequestType);
    VT_SCEP_HANDLER_LOG(eLOG_INFO, kHandler)
        << "Received enrollment response. Status Code = " << response.m_usStatusCode;
    if (response.m_usStatusCode != kHTTPOk) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler)
            << "Bad HTTP response received from the server. Status Code = " << response.m_usStatusCode;
        ReportStatus(operation, response.m_usStatusCode);
        return;
    }
    std::string body;
    if (!ReadNonEmptyBody(response, body)) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "No data received as part of response";
        NotifyFailure(operation, eSCEP_RC_NO_DATA);
        return;
    }
    DecodeEnrollmentReply(transaction, body);
}

void CSimpleCertificateEnrollmentFacade::DecodeEnrollmentReply(const TransactionPtr& transaction,
                                                               const std::string& body)
{
    constexpr const char* kHandler = "OnEnrollmentResponse";
    const auto operation = static_cast<std::int32_t>(transaction->m_unRequestType);
    // A working copy that borrows what the transaction owns and the received bytes; it
    // is never freed as a transaction.
    s_TRANSACTION reply = *transaction;
    // These bytes still belong to body, so the copy is usable only while body lives. The cast is
    // needed because the field is not const.
    reply.m_pReplyPayload = reinterpret_cast<unsigned char*>(const_cast<char*>(body.data()));
    // A body above INT32_MAX is passed with length 0, since a plain cast could turn it negative.
    reply.m_nReplyPayloadLength = body.size() > static_cast<std::size_t>(INT32_MAX)
                                      ? 0
                                      : static_cast<std::int32_t>(body.size());
    if (DecodePKCS7Message(&reply) != 0) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Failed to decode PKCS7 response.";
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    // HTTP status 200 only means that the server answered; whether it issued a certificate is in
    // the status of the decoded message.
    switch (reply.m_nPKIStatus) {
    // Nothing polls the server again, so for this request eSCEP_RC_PENDING is the final answer.
    case eSCEP_PKI_STATUS_PENDING:
        VT_SCEP_HANDLER_LOG(eLOG_DEBUG, kHandler) << "PENDING enrollment status. Manual approval is not supported.";
        NotifyFailure(operation, eSCEP_RC_PENDING);
        return;
    case eSCEP_PKI_STATUS_FAILURE: {
        const FailInfoEntry failure = FailInfoOf(reply.m_nFailInfo);
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Enrollment Failure = " << reply.m_nFailInfo;
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << failure.text;
        NotifyFailure(operation, failure.code);
        return;
    }
    case eSCEP_PKI_STATUS_SUCCESS: {
        VT_SCEP_HANDLER_LOG(eLOG_INFO, kHandler) << "Enrollment is successful";
        // The decrypted content is the copy's own now.
        const std::unique_ptr<unsigned char, void (*)(void*)> content(
            reply.m_pReplyPayload, [](void* block) { OPENSSL_free(block); });
        // The content is freed right after this call, so FinishSuccessfulEnrollment may pass on
        // copies only.
        FinishSuccessfulEnrollment(reply);
        return;
    }
    default:
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Failure due to unknown reson";
        NotifyFailure(operation, eSCEP_RC_FAILED);
        return;
    }
}

// The reply can hold other certificates beside the issued one, so the right one is picked by key:
// findDCCert returns the first certificate that belongs to the signer key. With no such
// certificate the enrolment is reported as eSCEP_RC_NO_ISSUED_CERTIFICATE, even though the server
// reported success.
void CSimpleCertificateEnrollmentFacade::FinishSuccessfulEnrollment(s_TRANSACTION& reply)
{
    constexpr const char* kHandler = "OnEnrollmentResponse";
    const auto operation = static_cast<std::int32_t>(reply.m_unRequestType);
    s_DC_CERT* certificates = nullptr;
    if (ExtractCARACertificates(reply.m_pReplyPayload, static_cast<std::size_t>(reply.m_nReplyPayloadLength),
                                &certificates, nullptr) != 0) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Unable to extract decoded certificates";
        NotifyFailure(operation, eSCEP_RC_NO_ISSUED_CERTIFICATE);
        return;
    }
    char* certificate = nullptr;
    const int found = findDCCert(certificates, nullptr, nullptr, reply.m_pSignerKey, &certificate);
    // findDCCert has handed out a copy of the PEM text, so the list can be freed before the result
    // is checked.
    freeDCCert(&certificates);
    if (found != 0 || certificate == nullptr) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Unable to retrieve certificate";
        NotifyFailure(operation, eSCEP_RC_NO_ISSUED_CERTIFICATE);
        return;
    }
    const std::unique_ptr<char, FreeText> ownedCertificate(certificate);
    char* key = nullptr;
    // The listener gets the private key along with the certificate, because the key may have been
    // generated for this request and the caller would not have it.
    if (WritePEMPrivateKey(reply.m_pSignerKey, &key, nullptr) != 0 || key == nullptr) {
        VT_SCEP_HANDLER_LOG(eLOG_WARNING, kHandler) << "Unable to extract private key";
        NotifyFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    const std::unique_ptr<char, ClearFreeText> ownedKey(key);
    // The call copies both texts into strings, so the two owners can free their buffers on return,
    // wiping the key.
    NotifyEnrollmentResponse(certificate, key);
}

// Calls the listener directly instead of posting, so it runs wherever the session reports its
// errors, and error is passed on by reference without a copy.
void CSimpleCertificateEnrollmentFacade::OnHTTPError(std::int32_t operation, const CChannelError& error)
{
    VT_LOG_DEBUG << "OnHTTPError received: " << ChannelErrorTypeToString(error.GetType());
    if (const std::shared_ptr<ISimpleCertificateEnrollmentFacadeListener> listener = m_pListener.lock()) {
        listener->OnSCEPConnectionFailure(operation, error);
    }
}

// Posting means that a refusal found inside a Send method takes the same way through the event
// loop as a failure found in a reply. The facade is locked first because the listener pointer is
// its member.
void CSimpleCertificateEnrollmentFacade::NotifyFailure(std::int32_t operation, std::int32_t code)
{
    Post([weakSelf = weak_from_this(), operation, code] {
        if (const auto self = weakSelf.lock()) {
            if (const auto listener = self->m_pListener.lock()) {
                listener->OnEnrollmentCertificateFailure(operation, code);
            }
        }
    });
}

void CSimpleCertificateEnrollmentFacade::NotifyCACapabilities(const std::string& capabilities)
{
    Post([weakSelf = weak_from_this(), capabilities] {
        if (const auto self = weakSelf.lock()) {
            if (const auto listener = self->m_pListener.lock()) {
                listener->OnCACapabilitiesReceived(capabilities);
            }
        }
    });
}

// Takes ownership of the list. Copies of the closure share it and the last one frees it, even if
// the call is dropped or the listener is gone. The listener gets a plain pointer that it must
// neither free nor keep after the callback.
void CSimpleCertificateEnrollmentFacade::NotifyCACertificates(s_DC_CERT* certificates)
{
    const std::shared_ptr<s_DC_CERT> list(certificates, [](s_DC_CERT* owned) { freeDCCert(&owned); });
    Post([weakSelf = weak_from_this(), list] {
        if (const auto self = weakSelf.lock()) {
            if (const auto listener = self->m_pListener.lock()) {
                listener->OnCACertificateResponseReceived(list.get());
            }
        }
    });
}

// The closure holds its own copies of both texts, so it does not depend on buffers the caller has
// released by the time it runs.
void CSimpleCertificateEnrollmentFacade::NotifyEnrollmentResponse(const std::string& certificate,
                                                                  const std::string& privateKey)
{
    Post([weakSelf = weak_from_this(), certificate, privateKey] {
        if (const auto self = weakSelf.lock()) {
            if (const auto listener = self->m_pListener.lock()) {
                listener->OnSCEPEnrollmentResponse(certificate, privateKey);
            }
        }
    });
}

}  // namespace vantorkit
