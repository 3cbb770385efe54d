// SCEP over HTTP for the enrolment client: GetCACaps, GetCACert and the
// PKIOperation of a PKCSReq, each one GET on the facade's HTTP session. The send
// operations run on the client's worker thread, where the key, the request and
// the pkiMessage are made; the request itself is handed to the session on the
// core thread. Every reply is checked and exactly one outcome per request reaches
// the listener on the core thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/http/ChannelError.h"
#include "base/http/HttpRequest.h"
#include "base/http/HttpSession.h"
#include "provider/certificate/scep/SCEPClientUtils.h"

namespace vantorkit {

class CHTTPResponse;
class ICoreFacilities;

// Why an SCEP exchange failed; 401 and 403 are HTTP statuses.
enum etSCEPClientReturnCodes : std::int32_t {
    eSCEP_RC_PENDING_RESPONSE = 0,
    eSCEP_RC_FAILED = 1,  // HTTP status, unknown PKI status or fail info
    eSCEP_RC_PENDING = 2,  // manual approval at the CA
    eSCEP_RC_NO_DATA = 3,
    eSCEP_RC_INVALID_PARAMETER = 4,  // also badMessageCheck, badTime, badCertId
    eSCEP_RC_BAD_CA_CERTIFICATES = 5,  // also badAlg
    eSCEP_RC_UNSUPPORTED_CONTENT_TYPE = 6,
    eSCEP_RC_INTERNAL_ERROR = 7,
    eSCEP_RC_NO_ISSUED_CERTIFICATE = 8,
    eSCEP_RC_IGNORED = 9,
    eSCEP_RC_ALREADY_ENROLLED = 10,
    eSCEP_RC_NO_CA_CERTIFICATE = 11,
    eSCEP_RC_CONFIGURATION = 12,
    eSCEP_RC_UNAUTHORIZED = 401,  // also badRequest
    eSCEP_RC_FORBIDDEN = 403,
};

// Called on the core thread.
class ISimpleCertificateEnrollmentFacadeListener {
public:
    virtual ~ISimpleCertificateEnrollmentFacadeListener() = default;
    // The list is the facade's; it is freed when the call returns.
    virtual void OnCACertificateResponseReceived(const s_DC_CERT* certificates) = 0;
    virtual void OnCACapabilitiesReceived(const std::string& capabilities) = 0;
    virtual void OnSCEPEnrollmentResponse(const std::string& certificate, const std::string& privateKey) = 0;
    virtual void OnSCEPConnectionFailure(std::int32_t operation, const CChannelError& error) = 0;
    virtual void OnEnrollmentCertificateFailure(std::int32_t operation, std::int32_t code) = 0;
};

class CSimpleCertificateEnrollmentFacade : public std::enable_shared_from_this<CSimpleCertificateEnrollmentFacade> {
public:
    // Core thread: makes the HTTP session and registers the SCEP object identifiers.
    static std::shared_ptr<CSimpleCertificateEnrollmentFacade> Create(
        const std::weak_ptr<ICoreFacilities>& coreFacilities,
        const std::weak_ptr<ISimpleCertificateEnrollmentFacadeListener>& listener);
    ~CSimpleCertificateEnrollmentFacade();
    CSimpleCertificateEnrollmentFacade(const CSimpleCertificateEnrollmentFacade&) = delete;
    CSimpleCertificateEnrollmentFacade& operator=(const CSimpleCertificateEnrollmentFacade&) = delete;

    // Any thread; the record is read during the call only.
    void SendGetCACapsRequest(const s_DC_REQ& request);
    void SendGetCACertRequest(const s_DC_REQ& request);
    void SendPKIOperationRequest(const s_DC_REQ& request);

private:
    using TransactionPtr = std::shared_ptr<s_TRANSACTION>;

    CSimpleCertificateEnrollmentFacade(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                       const std::weak_ptr<ISimpleCertificateEnrollmentFacadeListener>& listener);

    using ReplyHandler = void (CSimpleCertificateEnrollmentFacade::*)(std::int32_t, const CHTTPResponse&);
    // GetCACaps and GetCACert: the operation and the message as the query.
    void SendQuery(const s_DC_REQ& request, std::int32_t operation, const char* message, ReplyHandler onReply);
    // Hands the GET to the session on the core thread.
    void Send(const std::string& url, CHTTPSession::ResponseHandler onResponse, CHTTPSession::ErrorHandler onError);
    template <class Call>
    void Post(Call&& call);

    void OnCACapabilitiesResponse(std::int32_t operation, const CHTTPResponse& response);
    void OnCACertificateResponse(std::int32_t operation, const CHTTPResponse& response);
    void OnEnrollmentResponse(const TransactionPtr& transaction, const CHTTPResponse& response);
    void DecodeEnrollmentReply(const TransactionPtr& transaction, const std::string& body);
    void FinishSuccessfulEnrollment(s_TRANSACTION& reply);
    void OnHTTPError(std::int32_t operation, const CChannelError& error);

    // Posted; each reaches the listener on the core thread.
    void NotifyFailure(std::int32_t operation, std::int32_t code);
    void NotifyCACapabilities(const std::string& capabilities);
    void NotifyCACertificates(s_DC_CERT* certificates);
    void NotifyEnrollmentResponse(const std::string& certificate, const std::string& privateKey);
    // The HTTP status rule: 401 and 403 report themselves, any other status 1.
    void ReportStatus(std::int32_t operation, std::uint16_t status);

    std::weak_ptr<ICoreFacilities> m_pCoreFacilities;
    std::shared_ptr<CHTTPSession> m_pSession;
    std::weak_ptr<ISimpleCertificateEnrollmentFacadeListener> m_pListener;
};

}  // namespace vantorkit
