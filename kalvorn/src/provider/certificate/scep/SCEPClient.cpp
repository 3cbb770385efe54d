/*
 * Runs SCEP enrollment on a worker thread and turns each outcome into a listener call. Public
 * calls build a request from the stored configuration and queue it; the worker takes requests one
 * at a time, recasts them as a record of borrowed C strings and hands that to the facade, whose
 * answers come back through the On... methods. StartSCEPClientThread has to succeed before a
 * request is accepted, and an enrollment needs a CA certificate, with capabilities received
 * earlier shaping its algorithms. The queue, semaphore and run flags sit in a separately shared
 * object, so the worker can outlive the client.
 */
#include "provider/certificate/scep/SCEPClient.h"

#include <openssl/crypto.h>

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/Semaphore.h"
#include "base/SyncLock.h"
#include "base/security/CertUtils.h"
#include "provider/certificate/scep/SCEPOpenSSLUtils.h"

namespace vantorkit {

namespace {

constexpr char kThreadName[] = "SCEP Thread";
// How long the destructor gives the worker to end.
constexpr std::uint32_t kThreadEndWaitMs = 2000;
// Compared with the CN and DN lengths added together, before CreateSubjectName adds its
// separators.
constexpr std::size_t kMaxSubjectLength = 256;

constexpr char kNotConfigured[] = "SCEP Client is not configured.";
constexpr char kKeyTooShort[] = "Key length is lower than 1024.";
constexpr char kConnectionFailure[] =
    "Connection cannot be established to the SCEP server. Please contact your administrator.";

// The operation has to be a string literal, because it is joined to its neighbours by literal
// concatenation.
#define VT_SCEP_LOG(level, operation) VT_LOG(level) << "CSCEPClient::" operation "(): "

struct FailureEntry {
    const char* message;
    etCertificateEnrollmentResult result;
};

// Several codes share a result and differ only in the text shown: a plain failure and an internal
// error are both eCERT_ENROLLMENT_FAILED. A code without a case gets that result too, with an
// empty message. The messages are literals, so the returned pointer stays valid.
FailureEntry FailureOf(std::int32_t code)
{
    switch (code) {
    case eSCEP_RC_PENDING_RESPONSE:
    case eSCEP_RC_PENDING:
        return {"Enrollment Certificate failed due to pending response (manual approval is enabled on SCEP server).",
                eCERT_ENROLLMENT_ERR_REQUEST_PENDING};
    case eSCEP_RC_FAILED:
    case eSCEP_RC_NO_DATA:
    case eSCEP_RC_BAD_CA_CERTIFICATES:
    case eSCEP_RC_UNSUPPORTED_CONTENT_TYPE:
    case eSCEP_RC_NO_ISSUED_CERTIFICATE:
        return {"Enrollment Certificate failed.", eCERT_ENROLLMENT_FAILED};
    case eSCEP_RC_INVALID_PARAMETER:
    case eSCEP_RC_CONFIGURATION:
        return {"Some configuration parameters are incorrect. Please contact your administrator.",
                eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION};
    case eSCEP_RC_INTERNAL_ERROR:
        return {"Enrollment Certificate failed due to internal error.", eCERT_ENROLLMENT_FAILED};
    case eSCEP_RC_ALREADY_ENROLLED:
        return {"Identity Certificate is already enrolled.", eCERT_ENROLLMENT_ERR_CERT_ALREADY_ENROLLED};
    case eSCEP_RC_NO_CA_CERTIFICATE:
        return {"CA certificate is missing", eCERT_ENROLLMENT_ERR_NOT_CA_IS_INVALID};
    case eSCEP_RC_UNAUTHORIZED:
    case eSCEP_RC_FORBIDDEN:
        return {"The SCEPPASSWORD configuration parameter is incorrect. Please contact your administrator.",
                eCERT_ENROLLMENT_ERR_WRONG_PASSWORD};
    default:
        return {"", eCERT_ENROLLMENT_FAILED};
    }
}

// Separates problems with the client's own certificate from the rest, which count as not
// connected. Only the result differs: OnSCEPConnectionFailure sends the same message text for each
// of them.
etCertificateEnrollmentResult ConnectionFailureResult(CChannelError::etErrorType type)
{
    switch (type) {
    case CChannelError::eIDENTITY_NO_CERTIFICATE:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_MISSING;
    case CChannelError::eIDENTITY_BAD_CERTIFICATE:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_BAD;
    case CChannelError::eIDENTITY_UNSUPPORTED_CERTIFICATE:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_UNSUPPORTED;
    case CChannelError::eIDENTITY_REVOKED_CERTIFICATE:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_REVOKED;
    case CChannelError::eIDENTITY_EXPIRED_CERTIFICATE:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_EXPIRED;
    case CChannelError::eIDENTITY_UNKNOWN_CA:
        return eCERT_ENROLLMENT_CLIENT_CERTIFICATE_CAUNKNOWN;
    default:
        return eCERT_ENROLLMENT_ERR_NOT_CONNECTED;
    }
}

// The pointer borrows the string's buffer, so the string must stay alive and unchanged for as long
// as the record that holds the pointer is in use. Empty text becomes null, which is how a record
// marks a value as absent.
const char* TextOrNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// The key as PEM text; empty (logged) when there is none or it cannot be written.
std::string ConvertEVPKEYToCString(EVP_PKEY* key)
{
    if (key == nullptr) {
        VT_SCEP_LOG(eLOG_DEBUG, "ConvertEVPKEYToCString") << "Invalid(null) key received.";
        return {};
    }
    char* text = nullptr;
    std::size_t length = 0;
    if (WritePEMPrivateKey(key, &text, &length) != 0 || text == nullptr) {
        VT_SCEP_LOG(eLOG_DEBUG, "ConvertEVPKEYToCString") << "Failed to extract key.";
        return {};
    }
    std::string pem(text, length);
    // The buffer holds the private key in clear, so it is wiped as it is freed. The returned
    // string is a second copy, which ProcessEnrollmentRequest wipes after use.
    OPENSSL_clear_free(text, length);
    return pem;
}

void LogFingerprint(const char* what, const std::string& pem)
{
    // The level is checked first so that the certificate is not parsed for a line that would not
    // be written. Empty text is normal here: a CA that sends a single certificate has no separate
    // encryption certificate.
    if (pem.empty() || !IsLogLevelEnabled(eLOG_INFO)) {
        return;
    }
    const X509Ptr certificate(StringToSSLStruct(pem));
    VT_LOG_INFO << "[SECURITY] INFO CSCEPClient::OnCACertificateResponseReceived(): " << what
                << " SHA-256 fingerprint: " << CCertUtils::GetCertThumbprint_SHA256(certificate.get());
}

}  // namespace

// The queue and its signals, shared by the client and its worker thread.
struct CSCEPClient::CWorker {
    // Guards the queue alone; the two flags below are atomic and are read without it.
    CSyncLock lock;
    std::deque<std::shared_ptr<SCEPRequest>> queue;
    // Signalled once for each queued request and once for a stop. The worker looks at the queue
    // before it waits, so a signal may be left over from a request already taken; the loop then
    // just finds the queue empty and waits again.
    CSemaphore wakeUp{0};
    std::atomic<bool> running{false};
    // A worker whose start is not the latest ends as soon as it can.
    std::atomic<std::uint64_t> generation{0};
};

// What one worker thread gets as its argument. It shares the CWorker, so the queue and flags
// outlive the client if need be, but holds the client weakly, since a strong hold would keep the
// client from being destroyed while the thread waits.
struct CSCEPClient::CWorkerStart {
    std::shared_ptr<CWorker> worker;
    std::weak_ptr<CSCEPClient> client;
    std::uint64_t generation = 0;
};

// The client has to be owned by a shared_ptr from the beginning: the facade, the worker and posted
// failures all reach it through weak_from_this, which would otherwise be empty.
std::shared_ptr<CSCEPClient> CSCEPClient::Create(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                                                 const std::weak_ptr<ISCEPClientListener>& listener)
{
    return std::shared_ptr<CSCEPClient>(new CSCEPClient(coreFacilities, listener));
}

CSCEPClient::CSCEPClient(const std::weak_ptr<ICoreFacilities>& coreFacilities,
                         const std::weak_ptr<ISCEPClientListener>& listener)
    : m_pCoreFacilities(coreFacilities), m_pWorker(std::make_shared<CWorker>()), m_pListener(listener)
{
    VT_SCEP_LOG(eLOG_DEBUG, "CSCEPClient");
}

CSCEPClient::~CSCEPClient()
{
    VT_SCEP_LOG(eLOG_DEBUG, "~CSCEPClient");
    // The stop comes before End, because a worker waiting on the semaphore has to be woken to
    // notice that it should finish.
    if (m_pWorker->running.load()) {
        StopSCEPThread();
    }
    // The worker drops its hold on the client before it waits again, so the client
    // may go on that thread; the worker then ends by itself.
    if (!pthread_equal(m_Thread.GetThreadId(), CThread::GetCurrentThreadId())) {
        m_Thread.End(kThreadEndWaitMs);
    }
    m_sCACertificate.clear();
}

void CSCEPClient::SetConfiguration(const CSCEPConfiguration& configuration) { m_Configuration = configuration; }

// Both parts are needed. The flag turns false as soon as a stop is asked for, while the thread may
// still be finishing a request; and a thread that left its loop because a wait failed leaves the
// flag true, which the thread check catches.
bool CSCEPClient::IsWorkerRunning() { return m_pWorker->running.load() && m_Thread.IsRunning(); }

// Checks the configuration, then starts one worker. Configuration errors go straight to the
// listener through NotifyFailure, as there is no worker to stop yet. A second call while the
// worker runs changes nothing.
void CSCEPClient::StartSCEPClientThread()
{
    if (IsWorkerRunning()) {
        VT_SCEP_LOG(eLOG_WARNING, "StartSCEPClientThread") << "SCEP Thread is already running";
        return;
    }
    if (!m_Configuration || m_Configuration->m_sURL.empty()) {
        VT_SCEP_LOG(eLOG_WARNING, "StartSCEPClientThread") << kNotConfigured;
        NotifyFailure(eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION, kNotConfigured);
        return;
    }
    if (m_Configuration->m_nKeySize < kSCEPMinimumKeyBits) {
        VT_SCEP_LOG(eLOG_WARNING, "StartSCEPClientThread") << kKeyTooShort;
        NotifyFailure(eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION, kKeyTooShort);
        return;
    }
    // Too long a key is a warning, not an error, because Enroll requests kEnrollmentKeyBits
    // whatever size is configured.
    if (m_Configuration->m_nKeySize > kEnrollmentKeyBits) {
        VT_SCEP_LOG(eLOG_WARNING, "StartSCEPClientThread")
            << "Key length " << m_Configuration->m_nKeySize << " is not supported, the key will have "
            << kEnrollmentKeyBits << " bits.";
    }
    // Made on the first start and kept for later ones. It refers back to the client weakly, so the
    // two do not keep each other alive.
    if (!m_pFacade) {
        m_pFacade = CSimpleCertificateEnrollmentFacade::Create(m_pCoreFacilities, weak_from_this());
    }
    const std::shared_ptr<ISCEPClientListener> listener = m_pListener.lock();
    if (!listener) {
        VT_SCEP_LOG(eLOG_ERROR, "StartSCEPClientThread") << "SCEP CLient Listener does not exist";
        return;
    }
    // Each start gets its own number: from 0 the first start gets 1 and the next gets 2. A worker
    // with number 1 that is still busy when the second start sets running again sees 2, not its
    // own number, and ends instead of serving the queue beside the new one.
    auto* start = new CWorkerStart{m_pWorker, weak_from_this(), m_pWorker->generation.fetch_add(1) + 1};
    // Set before the thread starts, because the loop checks the flag first and would return at
    // once if it were still false.
    m_pWorker->running.store(true);
    if (!m_Thread.Start(kThreadName, &CSCEPClient::ProcessingLoop, start)) {
        // The loop takes ownership of the argument only if the thread runs, so after a failed
        // start it has to be freed here.
        delete start;
        m_pWorker->running.store(false);
        VT_SCEP_LOG(eLOG_ERROR, "StartSCEPClientThread") << "Unable to start the " << kThreadName;
        OnEnrollmentCertificateFailure(eSCEP_OPERATION_GET_CA_CAPS, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    // Told after the worker has started, because QueueRequest turns requests away until then and a
    // listener may want to queue its first one from this callback.
    listener->OnSCEPThreadStarted();
}

// Asks the worker to end and returns without waiting for it, so it can also be called on the
// worker thread itself. The exchange lets only the call that really changes the flag send the
// signal; repeated stops add none.
void CSCEPClient::StopSCEPThread()
{
    VT_SCEP_LOG(eLOG_DEBUG, "StopSCEPThread");
    if (m_pWorker->running.exchange(false)) {
        m_pWorker->wakeUp.Signal();
    }
}

void* CSCEPClient::ProcessingLoop(void* argument)
{
    // Takes over the argument, so every way out of the loop frees it. The worker reference below
    // stays valid because this object shares ownership of it.
    const std::unique_ptr<CWorkerStart> start(static_cast<CWorkerStart*>(argument));
    CWorker& worker = *start->worker;
    const auto current = [&] { return worker.running.load() && worker.generation.load() == start->generation; };
    // A stop or a newer start may have come before this thread got to run.
    if (!current()) {
        return nullptr;
    }
    while (true) {
        std::shared_ptr<SCEPRequest> request;
        {
            // The lock covers just the removal, so callers can go on queuing while a request is
            // being processed.
            CAutoSyncLock lock(worker.lock);
            if (!worker.queue.empty()) {
                request = worker.queue.front();
                worker.queue.pop_front();
            }
        }
        if (!request) {
            if (worker.wakeUp.Wait(0) != CSemaphore::eTAKEN) {
                VT_SCEP_LOG(eLOG_DEBUG, "ProcessingLoop") << "Failed to wait for a condition, thread will be terminated.";
                break;
            }
            if (!current()) {
                break;
            }
            continue;
        }
        VT_SCEP_LOG(eLOG_DEBUG, "ProcessingLoop") << "Processing a SCEP request";
        // The client is held for this one request. If it is already gone, the request is dropped;
        // if this was the last hold, the client is destroyed here, on the worker thread.
        if (const std::shared_ptr<CSCEPClient> client = start->client.lock()) {
            client->ProcessRequest(*request);
        }
        request.reset();
        // A stop is noticed between requests: the one in hand is finished first.
        if (!current()) {
            break;
        }
    }
    return nullptr;
}

// Chooses by the request's actual type, not by the method that queued it. A request of another
// type is passed over without a report to the listener.
void CSCEPClient::ProcessRequest(const SCEPRequest& request)
{
    if (const auto* caps = dynamic_cast<const SCEPGetCACapabilitiesRequest*>(&request)) {
        VT_SCEP_LOG(eLOG_DEBUG, "ProcessingLoop") << "Processing a SCEPGetCACapabilitiesRequest request";
        ProcessGetCACapabilitiesRequest(*caps);
    } else if (const auto* enrollment = dynamic_cast<const SCEPEnrollmentRequest*>(&request)) {
        VT_SCEP_LOG(eLOG_DEBUG, "ProcessingLoop") << "Processing a SCEPEnrollmentRequest request";
        ProcessEnrollmentRequest(*enrollment);
    } else if (const auto* ca = dynamic_cast<const SCEPGetCARequest*>(&request)) {
        VT_SCEP_LOG(eLOG_DEBUG, "ProcessingLoop") << "Processing GetCertificateRequest";
        ProcessGetCARequest(*ca);
    }
}

void CSCEPClient::ProcessGetCACapabilitiesRequest(const SCEPGetCACapabilitiesRequest& request)
{
    s_DC_REQ record;
    record.m_pszServerURL = TextOrNull(request.m_sServerURL);
    m_pFacade->SendGetCACapsRequest(record);
}

void CSCEPClient::ProcessGetCARequest(const SCEPGetCARequest& request)
{
    s_DC_REQ record;
    record.m_pszServerURL = TextOrNull(request.m_sServerURL);
    // Unlike the URL, an empty identifier is passed on as an empty string and not as null.
    record.m_pszCAIdentifier = request.m_sCAIdentifier.c_str();
    m_pFacade->SendGetCACertRequest(record);
}

// A subject given in the request wins; CN and DN are used only when it is empty, as it is for
// requests made by Enroll. If no subject can be built from them, the record carries null and the
// request still goes on.
void CSCEPClient::ProcessEnrollmentRequest(const SCEPEnrollmentRequest& request)
{
    std::string subject = request.m_sSubject;
    if (subject.empty()) {
        VT_SCEP_LOG(eLOG_DEBUG, "ProcessEnrollmentRequest")
            << "Subject Name is empty in the enrollment request, attempting to create using CN and DN.";
        subject = CreateSubjectName(request.m_sCN, request.m_sDN);
    }
    if (request.m_sCACertificate.empty()) {
        VT_SCEP_LOG(eLOG_INFO, "ProcessEnrollmentRequest") << "CA certificate is not available, cannot proceed.";
        // Posted to the event loop because this runs on the worker thread, while the failure
        // handler changes client state and calls the listener.
        PostEnrollmentFailure(eSCEP_OPERATION_PKCS_REQ, eSCEP_RC_NO_CA_CERTIFICATE);
        return;
    }
    // A named local, because the record points into it until the facade call returns. That is also
    // why it is wiped only after the call.
    std::string privateKey = ConvertEVPKEYToCString(request.m_pPrivateKey.get());
    s_DC_REQ record;
    record.m_pszServerURL = TextOrNull(request.m_sServerURL);
    record.m_pszPrivateKey = TextOrNull(privateKey);
    record.m_pszSubject = TextOrNull(subject);
    record.m_pszCertificateRequest = TextOrNull(request.m_sCertificateRequest);
    record.m_pszChallengePassword = TextOrNull(request.m_sChallengePassword);
    record.m_pszEmail = TextOrNull(request.m_sEmail);
    record.m_pszCACertificate = TextOrNull(request.m_sCACertificate);
    record.m_pszEncryptionCACertificate = TextOrNull(request.m_sEncryptionCACertificate);
    record.m_pszSelfSignedCertificate = TextOrNull(request.m_sSelfSignedCertificate);
    // The algorithm names are literals, so these two pointers need no string kept alive.
    record.m_pszSignatureAlgorithm = DigestName(request.m_nSignatureAlgorithm);
    record.m_pszEncryptionAlgorithm = CipherName(request.m_nEncryptionAlgorithm);
    record.m_nKeyBits = request.m_nKeyBits;
    VT_SCEP_LOG(eLOG_DEBUG, "ProcessEnrollmentRequest") << "Beginning enrollment...";
    m_pFacade->SendPKIOperationRequest(record);
    OPENSSL_cleanse(privateKey.data(), privateKey.size());
}

void CSCEPClient::GetCACapabilities()
{
    VT_SCEP_LOG(eLOG_DEBUG, "GetCACapabilities");
    auto request = std::make_shared<SCEPGetCACapabilitiesRequest>();
    request->m_sServerURL = m_Configuration ? m_Configuration->m_sURL : std::string();
    GetCACapabilitiesRequest(request);
}

void CSCEPClient::GetCACertificate()
{
    VT_SCEP_LOG(eLOG_DEBUG, "GetCACertificate");
    auto request = std::make_shared<SCEPGetCARequest>();
    if (m_Configuration) {
        request->m_sServerURL = m_Configuration->m_sURL;
        request->m_sCAIdentifier = m_Configuration->m_sCAIdentifier;
    }
    VT_SCEP_LOG(eLOG_DEBUG, "GetCACertificate")
        << "CA Certificate request created with SCEP serverURL: " << request->m_sServerURL;
    GetCACertificateRequest(request);
}

// Copies what the worker will need into the request, so later configuration changes do not affect
// one already queued. Capabilities should have arrived first: without them the choice is SHA-1 and
// DES. An empty CA certificate is not refused here but reported later by the worker.
void CSCEPClient::Enroll()
{
    VT_SCEP_LOG(eLOG_DEBUG, "Enroll");
    auto request = std::make_shared<SCEPEnrollmentRequest>();
    if (m_Configuration) {
        request->m_sServerURL = m_Configuration->m_sURL;
        request->m_sCN = m_Configuration->m_sCN;
        request->m_sDN = m_Configuration->m_sDN;
        request->m_sChallengePassword = m_Configuration->m_sPassword;
    }
    request->m_nKeyBits = kEnrollmentKeyBits;
    request->m_nEncryptionAlgorithm = GetEncryptionAlgorithm(m_CACapabilities ? &*m_CACapabilities : nullptr);
    request->m_nSignatureAlgorithm = GetSignatureAlgorithm(m_CACapabilities ? &*m_CACapabilities : nullptr);
    VT_SCEP_LOG(eLOG_DEBUG, "Enroll") << "Encryption algorithm: " << CipherName(request->m_nEncryptionAlgorithm)
                                      << ", Signature algorithm: " << DigestName(request->m_nSignatureAlgorithm);
    request->m_sCACertificate = m_sCACertificate;
    request->m_sEncryptionCACertificate = m_sEncryptionCACertificate;
    EnrollRequest(request);
}

void CSCEPClient::GetCACapabilitiesRequest(const std::shared_ptr<SCEPRequest>& request)
{
    VT_SCEP_LOG(eLOG_DEBUG, "GetCACapabilitiesRequest");
    QueueRequest(request, eSCEP_OPERATION_GET_CA_CAPS);
}

void CSCEPClient::GetCACertificateRequest(const std::shared_ptr<SCEPRequest>& request)
{
    VT_SCEP_LOG(eLOG_DEBUG, "GetCACertificateRequest");
    QueueRequest(request, eSCEP_OPERATION_GET_CA_CERT);
}

void CSCEPClient::EnrollRequest(const std::shared_ptr<SCEPRequest>& request)
{
    VT_SCEP_LOG(eLOG_DEBUG, "EnrollRequest");
    QueueRequest(request, eSCEP_OPERATION_PKCS_REQ);
}

// Refuses a request when no worker would take it. The operation serves only to label that failure.
// The refusal is posted, so the caller gets control back before the listener hears of it.
void CSCEPClient::QueueRequest(const std::shared_ptr<SCEPRequest>& request, std::int32_t operation)
{
    if (!IsWorkerRunning()) {
        VT_SCEP_LOG(eLOG_DEBUG, "QueueRequest") << "Processing thread is not running, cannot continue.";
        PostEnrollmentFailure(operation, eSCEP_RC_INTERNAL_ERROR);
        return;
    }
    CAutoSyncLock lock(m_pWorker->lock);
    m_pWorker->queue.push_back(request);
    m_pWorker->wakeUp.Signal();
}

void CSCEPClient::PostEnrollmentFailure(std::int32_t operation, std::int32_t code)
{
    if (const std::shared_ptr<ICoreFacilities> core = m_pCoreFacilities.lock()) {
        // The weak pointer lets the client go while the call is still pending; the failure is then
        // dropped, as it is when the core facilities no longer exist.
        core->PostEventLoopMethod([weakSelf = weak_from_this(), operation, code] {
            if (const std::shared_ptr<CSCEPClient> self = weakSelf.lock()) {
                self->OnEnrollmentCertificateFailure(operation, code);
            }
        });
    }
}

void CSCEPClient::NotifyFailure(etCertificateEnrollmentResult result, const std::string& message)
{
    if (const std::shared_ptr<ISCEPClientListener> listener = m_pListener.lock()) {
        listener->NotifyEnrollmentCertificateStatus({}, "", CCertificateEnrollmentResult(result, 0, message));
    }
}

// Reads one keyword per line, ignoring case, and skips words it does not know. Algorithms are kept
// in the order the server lists them, which GetSignatureAlgorithm relies on. AES and Update are
// logged but leave the result unchanged.
SCEPCACapabilities CSCEPClient::ParseCACapabilities(const std::string& text)
{
    SCEPCACapabilities capabilities;
    if (text.empty()) {
        VT_SCEP_LOG(eLOG_DEBUG, "ParseCACapabilities")
            << "Unable to parse empty capability response, returning default values.";
        return capabilities;
    }
    std::size_t start = 0;
    // For "SHA-1\r\nDES3", 11 characters long, the first line ends at 6 and loses its CR; the
    // second starts at 7 and ends at 11. Start then becomes 12, which ends the loop. After a final
    // newline start equals the size, giving one empty line that is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        start = end + 1;
        // RFC 8894 lets a CA end its lines with CR LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        const auto is = [&line](const char* word) { return ::strcasecmp(line.c_str(), word) == 0; };
        if (is("POSTPKIOperation")) {
            capabilities.m_bPOSTPKIOperation = true;
        } else if (is("GetNextCACert")) {
            capabilities.m_bGetNextCACert = true;
        } else if (is("Renewal")) {
            capabilities.m_bRenewal = true;
        } else if (is("SHA-1")) {
            capabilities.m_SignatureAlgorithms.push_back(eSCEP_DIGEST_SHA1);
        } else if (is("SHA-256")) {
            capabilities.m_SignatureAlgorithms.push_back(eSCEP_DIGEST_SHA256);
        } else if (is("SHA-512")) {
            capabilities.m_SignatureAlgorithms.push_back(eSCEP_DIGEST_SHA512);
        } else if (is("MD5")) {
            capabilities.m_SignatureAlgorithms.push_back(eSCEP_DIGEST_MD5);
        } else if (is("DES3")) {
            capabilities.m_EncryptionAlgorithms.push_back(eSCEP_CIPHER_3DES);
        } else if (is("AES") || is("Update")) {
            VT_SCEP_LOG(eLOG_DEBUG, "ParseCACapabilities")
                << "Unsupported: This SCEP server supports new SCEP draft, unsupported by this client. ("
                << (is("AES") ? "AES" : "Update") << ")";
        }
    }
    return capabilities;
}

// SHA-1 is taken whenever it is listed, otherwise the server's first entry: SHA-512 followed by
// SHA-256 gives SHA-512. No capabilities, or none naming a digest, gives SHA-1.
std::int32_t CSCEPClient::GetSignatureAlgorithm(const SCEPCACapabilities* capabilities)
{
    if (capabilities == nullptr || capabilities->m_SignatureAlgorithms.empty()) {
        return eSCEP_DIGEST_SHA1;
    }
    const std::vector<std::int32_t>& list = capabilities->m_SignatureAlgorithms;
    return std::find(list.begin(), list.end(), eSCEP_DIGEST_SHA1) != list.end() ? eSCEP_DIGEST_SHA1 : list.front();
}

// Triple DES when the server lists it, DES in all other cases, including a server that names no
// cipher.
std::int32_t CSCEPClient::GetEncryptionAlgorithm(const SCEPCACapabilities* capabilities)
{
    if (capabilities == nullptr) {
        return eSCEP_CIPHER_DES;
    }
    const std::vector<std::int32_t>& list = capabilities->m_EncryptionAlgorithms;
    return std::find(list.begin(), list.end(), eSCEP_CIPHER_3DES) != list.end() ? eSCEP_CIPHER_3DES : eSCEP_CIPHER_DES;
}

const char* CSCEPClient::DigestName(std::int32_t code)
{
    switch (code) {
    case eSCEP_DIGEST_SHA1:
        return "sha1";
    case eSCEP_DIGEST_SHA256:
        return "sha-256";
    case eSCEP_DIGEST_SHA512:
        return "sha-512";
    default:
        return "md5";
    }
}

const char* CSCEPClient::CipherName(std::int32_t code)
{
    switch (code) {
    case eSCEP_CIPHER_3DES:
        return "3des";
    case eSCEP_CIPHER_BLOWFISH:
        return "blowfish";
    case eSCEP_CIPHER_AES:
        return "aes";
    default:
        return "des";
    }
}

// Joins the parts with slashes: CN "host" and DN "O=Org" give "/CN=host/O=Org/". The DN is
// inserted as it is, so it must already use slashes between its own parts. An empty CN or too long
// an input gives an empty string.
std::string CSCEPClient::CreateSubjectName(const std::string& cn, const std::string& dn)
{
    if (cn.empty()) {
        VT_SCEP_LOG(eLOG_DEBUG, "CreateSubjectName") << "Subject Name cannot be created with empty CN.";
        return {};
    }
    if (cn.size() + dn.size() > kMaxSubjectLength) {
        VT_SCEP_LOG(eLOG_DEBUG, "CreateSubjectName") << "Subject Name length cannot exceed " << kMaxSubjectLength;
        return {};
    }
    std::string subject = "/CN=" + cn + "/";
    if (!dn.empty()) {
        subject += dn + "/";
    }
    VT_SCEP_LOG(eLOG_DEBUG, "CreateSubjectName") << "Created Subject = " << subject;
    return subject;
}

void CSCEPClient::OnCACapabilitiesReceived(const std::string& capabilities)
{
    m_CACapabilities = ParseCACapabilities(capabilities);
    if (const std::shared_ptr<ISCEPClientListener> listener = m_pListener.lock()) {
        listener->OnSCEPCACapabilitiesReceived();
    }
}

// Gives the PEM text of the first certificate with the wanted key usage bit, or an empty string.
// Order matters, since an unreadable entry hides those after it.
std::string CSCEPClient::FindCertificateWithKeyUsage(const s_DC_CERT& certificates, int bit)
{
    for (std::uint32_t i = 0; i < certificates.m_unCount; ++i) {
        const char* pem = certificates.m_ppEntries[i];
        X509* read = nullptr;
        // An unreadable entry ends the search.
        if (pem == nullptr || ReadPEMCertificate(pem, std::strlen(pem), &read) != 0) {
            return {};
        }
        const X509Ptr certificate(read);
        if (HasKeyUsageBit(certificate.get(), bit) != 0) {
            return pem;
        }
    }
    return {};
}

void CSCEPClient::OnCACertificateResponseReceived(const s_DC_CERT* certificates)
{
    const std::uint32_t count = certificates != nullptr ? certificates->m_unCount : 0;
    VT_SCEP_LOG(eLOG_DEBUG, "OnCACertificateResponseReceived")
        << "Successfully received CA certificates from the server, count = " << count;
    std::string caCertificate;
    std::string encryptionCertificate;
    if (count == 1) {
        // A lone certificate serves for everything, so its key usage is not checked and the
        // encryption certificate stays empty.
        caCertificate = certificates->m_ppEntries[0] != nullptr ? certificates->m_ppEntries[0] : "";
    } else if (count == 0) {
        VT_SCEP_LOG(eLOG_DEBUG, "OnCACertificateResponseReceived")
            << "Enrollment request cannot continue without a CA certificate.";
    } else {
        // With several certificates, roles are told apart by X.509 key usage: bit 0 is
        // digitalSignature and bit 2, used below, is keyEncipherment. The first is required; a
        // missing second is only logged and passed on as empty.
        caCertificate = FindCertificateWithKeyUsage(*certificates, 0);
        if (caCertificate.empty()) {
            VT_SCEP_LOG(eLOG_DEBUG, "OnCACertificateResponseReceived")
                << "No appropriate CA certificate for digital signature.";
            OnEnrollmentCertificateFailure(eSCEP_OPERATION_GET_CA_CERT, eSCEP_RC_NO_CA_CERTIFICATE);
            return;
        }
        encryptionCertificate = FindCertificateWithKeyUsage(*certificates, 2);
        if (encryptionCertificate.empty()) {
            VT_SCEP_LOG(eLOG_DEBUG, "OnCACertificateResponseReceived")
                << "No appropriate CA certificate for data encipherment.";
        }
    }
    if (caCertificate.empty()) {
        VT_SCEP_LOG(eLOG_DEBUG, "OnCACertificateResponseReceived")
            << "Failed to retrieve CA certificate from the CA/RA, cannot proceed.";
        OnEnrollmentCertificateFailure(eSCEP_OPERATION_GET_CA_CERT, eSCEP_RC_NO_CA_CERTIFICATE);
        return;
    }
    // Fetched over plain HTTP: the fingerprint lets an administrator check the CA out of band.
    LogFingerprint("CA certificate", caCertificate);
    LogFingerprint("CA encryption certificate", encryptionCertificate);
    if (const std::shared_ptr<ISCEPClientListener> listener = m_pListener.lock()) {
        listener->OnCACertificateReceived(caCertificate, encryptionCertificate);
    }
}

void CSCEPClient::OnSCEPEnrollmentResponse(const std::string& certificate, const std::string& privateKey)
{
    VT_SCEP_LOG(eLOG_DEBUG, "OnSCEPEnrollmentResponse") << "Successfully received identity certificates from the server.";
    if (const std::shared_ptr<ISCEPClientListener> listener = m_pListener.lock()) {
        listener->NotifyEnrollmentCertificateStatus({certificate}, privateKey,
                                                    CCertificateEnrollmentResult(eCERT_ENROLLMENT_SUCCESS, 0, ""));
    }
    // A start serves one enrollment: the worker is stopped and the CA certificate forgotten, so
    // the next one needs a new start and the certificate again.
    StopSCEPThread();
    m_sCACertificate.clear();
}

void CSCEPClient::OnSCEPConnectionFailure(std::int32_t, const CChannelError& error)
{
    VT_SCEP_LOG(eLOG_DEBUG, "OnSCEPConnectionFailure") << "Error: " << error;
    NotifyFailure(ConnectionFailureResult(error.GetType()), kConnectionFailure);
    StopSCEPThread();
}

void CSCEPClient::OnEnrollmentCertificateFailure(std::int32_t, std::int32_t code)
{
    VT_SCEP_LOG(eLOG_DEBUG, "OnEnrollmentCertificateFailure") << "Error code: " << code;
    // An ignored code leaves the worker running and the CA certificate in place, and the listener
    // is not told.
    if (code == eSCEP_RC_IGNORED) {
        return;
    }
    const FailureEntry failure = FailureOf(code);
    // Stopped before the listener is told, so a start made from inside its callback is not turned
    // away as already running.
    StopSCEPThread();
    m_sCACertificate.clear();
    NotifyFailure(failure.result, failure.message);
}

}  // namespace vantorkit
