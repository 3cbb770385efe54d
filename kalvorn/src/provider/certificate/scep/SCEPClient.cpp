#include "provider/certificate/scep/SCEPClient.h"

#include "base/Log.h"

namespace vantorkit {

CSCEPClient::CSCEPClient(const std::weak_ptr<ICoreFacilities>& coreFacilities, ISCEPClientListener* listener)
    : m_pCoreFacilities(coreFacilities), m_pListener(listener)
{
}

void CSCEPClient::SetConfiguration(const CSCEPConfiguration& configuration) { m_Configuration = configuration; }

void CSCEPClient::StartSCEPClientThread()
{
    if (m_pListener != nullptr) {
        m_pListener->OnSCEPThreadStarted();
    }
}

void CSCEPClient::StopSCEPThread() {}

void CSCEPClient::GetCACapabilities() { ReportUnavailable(); }

void CSCEPClient::GetCACertificate() { ReportUnavailable(); }

void CSCEPClient::Enroll() { ReportUnavailable(); }

void CSCEPClient::ReportUnavailable()
{
    VT_LOG_WARNING << "CSCEPClient: SCEP enrollment is not available.";
    if (m_pListener != nullptr) {
        m_pListener->NotifyEnrollmentCertificateStatus(
            {}, "", CCertificateEnrollmentResult(eCERT_ENROLLMENT_FAILED, 0, "SCEP enrollment is not available."));
    }
}

}  // namespace vantorkit
