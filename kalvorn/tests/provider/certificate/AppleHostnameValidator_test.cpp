#include "provider/certificate/apple/AppleHostnameValidator.h"

#include <gtest/gtest.h>

#include "support/CapturingLogSink.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

test::TestCertificatePtr Certificate(const std::string& subject, const std::string& alternativeNames)
{
    test::CertificateSpec spec;
    spec.subject = subject;
    if (!alternativeNames.empty()) {
        spec.extensions = {"subjectAltName=" + alternativeNames};
    }
    return test::IssueCertificate(spec);
}

TEST(AppleHostnameValidator, NamesOfTheServer)
{
    test::CCapturingLogSink quiet(0);
    const test::TestCertificatePtr sipUri = Certificate("/CN=x", "URI:SIP:Example.COM,DNS:host.example.com");
    const test::TestCertificatePtr webUris = Certificate("/CN=x", "URI:https://example.com/,DNS:example.com");
    const test::TestCertificatePtr prefix = Certificate("/CN=x", "DNS:ex");
    const test::TestCertificatePtr noNames = Certificate("/CN=*.example.com", "");
    const test::TestCertificatePtr addresses = Certificate("/CN=x", "IP:10.0.0.2,IP:10.0.0.1,IP:2001:db8::1");
    const test::TestCertificatePtr hexName = Certificate("/CN=x", "DNS:cafe.beef");
    struct Case {
        const test::TestCertificatePtr* certificate;
        const char* host;
        const char* serviceDomain;
        etCertificateValidationResult result;
    };
    const Case cases[] = {
        {&noNames, "", "", eCERT_VALIDATION_TRUSTED},
        {&sipUri, "", "sip:example.com", eCERT_VALIDATION_TRUSTED},
        {&sipUri, "", "sip:other.com", eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY},
        {&sipUri, "host.example.com", "sip:example.com", eCERT_VALIDATION_TRUSTED},
        {&sipUri, "other.example.com", "sip:example.com", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        {&webUris, "", "sip:example.com:5061", eCERT_VALIDATION_TRUSTED},
        // A DNS name must name the whole host of the service domain.
        {&prefix, "", "sip:example.com:5061", eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY},
        {&webUris, "", "sips:example.com", eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY},
        {&noNames, "", "sip:example.com", eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY},
        {&noNames, "host.example.com", "", eCERT_VALIDATION_TRUSTED},
        {&noNames, "a.b.example.com", "", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        {&addresses, "10.0.0.1", "", eCERT_VALIDATION_TRUSTED},
        {&addresses, "[2001:db8::1]", "", eCERT_VALIDATION_TRUSTED},
        {&addresses, "10.0.0.3", "", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        {&webUris, "10.0.0.1", "", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        // An address the certificate does not name fails, whatever the service domain matched.
        {&sipUri, "10.0.0.1", "sip:example.com", eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY},
        // Only a real address is taken as one.
        {&hexName, "cafe.beef", "", eCERT_VALIDATION_TRUSTED},
    };
    CAppleHostnameValidator validator;
    for (const Case& testCase : cases) {
        EXPECT_EQ(validator.ValidateHostname((*testCase.certificate)->Ref(), testCase.host, testCase.serviceDomain, 0),
                  testCase.result)
            << testCase.host << " / " << testCase.serviceDomain;
    }
    EXPECT_EQ(validator.ValidateHostname(platform::security::CertificateRef(), "host.example.com", "", 0),
              eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY);
    EXPECT_EQ(validator.ValidateHostname(sipUri->Pem(), "sip:example.com", 0), eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(validator.ValidateHostname(sipUri->Pem(), "host.example.com", 0), eCERT_VALIDATION_TRUSTED);
    EXPECT_EQ(validator.ValidateHostname(std::string("garbage"), "host.example.com", 0),
              eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY);
}

}  // namespace
}  // namespace vantorkit
