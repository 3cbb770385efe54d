#include "base/security/VTCertificateLogger.h"

#include "base/Log.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateUtil.h"

namespace vantorkit {

CCertificateInformationLogger::CCertificateInformationLogger(const std::string& pem) { FindCertificateInfo(pem); }

CCertificateInformationLogger::CCertificateInformationLogger(const CCertificateValidationRequest& request)
{
    if (request.m_vCertificates.empty()) {
        VT_LOG_ERROR << "CCertificateInformationLogger::CCertificateInfoLogger(): No certificates are available in "
                        "certificate validation request.";
        return;
    }
    FindCertificateInfo(request.m_vCertificates.front());
}

CCertificateInformationLogger::CCertificateInformationLogger(X509* certificate)
    : m_pCertificateInfo(CCertUtils::GetCertificateInfo(certificate))
{
}

void CCertificateInformationLogger::FindCertificateInfo(const std::string& pem)
{
    const X509Ptr certificate(StringToSSLStruct(pem));
    if (!certificate) {
        VT_LOG_ERROR << "CCertificateInformationLogger::FindCertificateInfo(): "
                     << "Cannot obtain OpenSSL certificate from following string: \"" << pem << "\".";
        return;
    }
    m_pCertificateInfo = CCertUtils::GetCertificateInfo(certificate.get());
    if (!m_pCertificateInfo) {
        VT_LOG_ERROR << "CCertificateInformationLogger::FindCertificateInfo(): Certificate information could not be "
                        "extracted.";
    }
}

std::ostream& operator<<(std::ostream& os, const CCertificateInformationLogger& item)
{
    if (item.GetInfo() != nullptr) {
        os << "\n" << *item.GetInfo();
    }
    return os;
}

CertificateChainLogItem::CertificateChainLogItem(const std::optional<CertificateArray>& certificates)
{
    if (!certificates) {
        return;
    }
    m_unChainLen = certificates->size();
    if (m_unChainLen != 0) {
        ReadLeaf(certificates->front());
    }
}

CertificateChainLogItem::CertificateChainLogItem(const platform::security::TrustRef& trust)
{
    if (!trust) {
        return;
    }
    m_unChainLen = trust->GetCertificateCount();
    if (m_unChainLen != 0) {
        ReadLeaf(trust->GetCertificateAtIndex(0));
    }
}

void CertificateChainLogItem::ReadLeaf(const platform::security::CertificateRef& leaf)
{
    const X509Ptr certificate(VTCertificateUtil::convertSecCertificateRefToX509(leaf));
    m_pCertificateInfo = CCertUtils::GetCertificateInfo(certificate.get());
}

std::ostream& operator<<(std::ostream& os, const CertificateChainLogItem& item)
{
    if (item.GetInfo() == nullptr) {
        return os << " No Certificate data!";
    }
    return os << *item.GetInfo() << "m_unChainLen"
              << "[" << item.GetChainLength() << "] ";
}

void CCertificateManagerSecurityLogger::LogCertificateValidationResult(const CCertificateValidationRequest& request,
                                                                       const CCertificateValidationResult& result)
{
    const CLogRequestId id{request.m_unRequestId};
    constexpr char kHead[] = "CCertificateManagerSecurityLogger::LogCertificateValidationResult(): ";
    if (result.m_eResult == eCERT_VALIDATION_TRUSTED) {
        VT_LOG_INFO << "[SECURITY] INFO " << kHead << id << "Certificate validation passed.";
        return;
    }
    VT_LOG_WARNING << "[SECURITY] WARN " << kHead << id << "Certificate validation failed with error "
                   << result.m_eResult;
    if (!result.m_sMessage.empty()) {
        VT_LOG_WARNING << "[SECURITY] WARN " << kHead << id
                       << "Certificate validation posses additional failure information: \"" << result.m_sMessage
                       << "\".";
    }
}

}  // namespace vantorkit
