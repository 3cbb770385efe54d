// fuzz-lib: kalvorn_static
// A certificate from outside: the input as DER, and as PEM text. Whatever it is,
// reading its details, its dates, its key and its names, and checking the names
// of a server against it, must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Log.h"
#include "base/security/CertUtils.h"
#include "base/security/VTCertificateUtil.h"
#include "platform/security/Trust.h"
#include "provider/certificate/SecurityPolicyConfiguration.h"
#include "provider/certificate/SecurityPolicyFactory.h"
#include "provider/certificate/apple/AppleHostnameValidator.h"

namespace {

void Read(const platform::security::CertificateRef& certificate)
{
    using namespace vantorkit;
    if (!certificate) {
        return;
    }
    static const std::shared_ptr<ISecurityPolicy> policy =
        SecurityPolicyFactory::CreateSecurityPolicy(CSecurityPolicyConfiguration());
    X509* x509 = certificate->Get();
    const std::unique_ptr<CCertificateInfo> info = CCertUtils::GetCertificateInfo(x509);
    if (!info) {
        std::abort();
    }
    CCertUtils::GetAuthorityKeyIdentifier(x509);
    CCertUtils::GetDaysUntilExpiry(x509);
    CCertUtils::GetTimeUntilRenewal(x509, 90);
    CCertUtils::MatchHostname(x509, "a.example.com");
    CheckCertificateAgainstSecurityPolicy(x509, policy);
    CAppleHostnameValidator validator;
    validator.ValidateHostname(certificate, "a.example.com", "sip:example.com:5061", 0);
    validator.ValidateHostname(certificate, "[2001:db8::1]", "", 0);
    validator.ValidateHostname(certificate, "10.0.0.1", "sip:example.com", 0);
    // The DER the certificate gives back reads as the same certificate.
    const platform::security::CertificateRef again = platform::security::Certificate::CreateWithData(
        certificate->CopyData());
    if (!again || !again->IsEqual(*certificate)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantorkit;
    SetLogLevel(-1);
    Read(platform::security::Certificate::CreateWithData(data, size));
    const std::string text(reinterpret_cast<const char*>(data), size);
    VTCertificateUtil::isCertificateFileValid(text);
    Read(VTCertificateUtil::createSecCertificateRefFromPEMString(text));
    CAppleHostnameValidator().ValidateHostname(text, "sip:example.com", 0);
    return 0;
}
