/*
 * Carries one certificate question from the challenge to its completion, whichever of the
 * manager's result and a cancellation comes first. Both routes end in Answer, where m_bAnswered,
 * read and set under m_Lock, lets only the first through. KeepAlive makes the object own itself,
 * and Answer breaks that cycle, so a kept requester must be answered or cancelled to be freed.
 */
#include "base/http/platform/CoreFoundationCertificateRequester.h"

#include <utility>

#include "base/Log.h"
#include "base/security/CertificateManager.h"

namespace vantorkit {

namespace {
// Fixed text, so that a verdict logged from Answer carries the same signature whether it came from
// the manager or from Cancel.
constexpr char kResultSignature[] =
    "virtual void vantorkit::CCoreFoundationCertificateRequester::OnCertificateValidationResult(const "
    "CCertificateValidationRequest &, const CCertificateValidationResult &)";
}  // namespace

std::shared_ptr<CCoreFoundationCertificateRequester> CCoreFoundationCertificateRequester::Create(
    const platform::urlsession::CProtectionSpace& protectionSpace, Completion completion)
{
    return std::shared_ptr<CCoreFoundationCertificateRequester>(
        new CCoreFoundationCertificateRequester(protectionSpace, std::move(completion)));
}

CCoreFoundationCertificateRequester::CCoreFoundationCertificateRequester(
    platform::urlsession::CProtectionSpace protectionSpace, Completion completion)
    : m_ProtectionSpace(std::move(protectionSpace)),
      m_pBackgroundTaskHandler(VTBackgroundTaskHandler::init()),
      m_Completion(std::move(completion))
{
    m_pBackgroundTaskHandler->startTaskWithName("CCoreFoundationCertificateRequester");
}

std::string CCoreFoundationCertificateRequester::GetPeerHostName() const
{
    VT_LOG_DEBUG << "std::string vantorkit::CCoreFoundationCertificateRequester::GetPeerHostName() const "
                 << m_ProtectionSpace.host << " " << m_ProtectionSpace.realm;
    return m_ProtectionSpace.host;
}

void CCoreFoundationCertificateRequester::KeepAlive()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Once answered, nothing would clear m_pSelf again and the object would never be freed.
    if (!m_bAnswered) {
        m_pSelf = shared_from_this();
    }
}

void CCoreFoundationCertificateRequester::SetQuestion(const std::shared_ptr<ICertificateManager>& manager,
                                                      std::uint32_t requestId)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_pManager = manager;
    m_unRequestId = requestId;
}

bool CCoreFoundationCertificateRequester::IsAnswered()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_bAnswered;
}

void CCoreFoundationCertificateRequester::Cancel()
{
    std::shared_ptr<ICertificateManager> manager;
    std::uint32_t requestId = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bAnswered) {
            return;
        }
        // Without a question set, or with the manager gone, this is null and only the completion
        // is told.
        manager = m_pManager.lock();
        requestId = m_unRequestId;
    }
    // Outside the lock: the manager holds its own while it answers.
    if (manager) {
        manager->CancelCertificateValidation(requestId);
    }
    // A result may have arrived since the lock was released; Answer then finds m_bAnswered set and
    // drops the cancellation.
    Answer(CCertificateValidationResult(eCERT_VALIDATION_ERR_REQUEST_CANCELED, 0,
                                        "Certificate validation was cancelled."));
}

void CCoreFoundationCertificateRequester::OnCertificateValidationResult(const CCertificateValidationRequest&,
                                                                        const CCertificateValidationResult& result)
{
    Answer(result);
}

void CCoreFoundationCertificateRequester::Answer(const CCertificateValidationResult& result)
{
    std::shared_ptr<CCoreFoundationCertificateRequester> self;
    Completion completion;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_bAnswered) {
            return;
        }
        m_bAnswered = true;
        // The self reference moves to a local declared before the lock. Dropping it here could
        // destroy the object, and its mutex, while the mutex is held; this way the object lives to
        // the end of the method.
        self = std::move(m_pSelf);
        completion = std::move(m_Completion);
    }
    if (result.m_eResult == eCERT_VALIDATION_TRUSTED) {
        VT_LOG_INFO << "[SECURITY] INFO " << kResultSignature
                    << " Certificate was accepted for host: " << m_ProtectionSpace.host;
    } else {
        VT_LOG_WARNING << "[SECURITY] WARN " << kResultSignature
                       << " Certificate was rejected for host: " << m_ProtectionSpace.host
                       << " with error string: " << result.m_sMessage
                       << " and Error value: " << GetCertificateValidationResultName(result.m_eResult);
    }
    if (completion) {
        completion(result);
    }
    // Ended only after the completion has returned, so the background task also covers the work
    // done there.
    m_pBackgroundTaskHandler->end();
}

}  // namespace vantorkit
