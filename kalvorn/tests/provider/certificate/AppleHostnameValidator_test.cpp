// Server names against certificates made by the openssl program: SIP service
// domains by URI or DNS name, host names by DNS name, address or common name.
#include "provider/certificate/apple/AppleHostnameValidator.h"

#include <gtest/gtest.h>

#include <map>

#include "base/security/VTCertificateUtil.h"
#include "support/CapturingLogSink.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

constexpr etCertificateValidationResult kTrusted = eCERT_VALIDATION_TRUSTED;
constexpr etCertificateValidationResult kServiceDomain = eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY;
constexpr etCertificateValidationResult kServer = eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY;

// Self-signed certificates by name, each made by "openssl req -x509" with a subject
// and, unless empty, a subjectAltName.
class OpensslCertificates {
public:
    bool Make(const std::string& name, const std::string& subject, const std::string& alternativeNames)
    {
        std::vector<std::string> arguments{test::kOpensslPath, "req",  "-x509", "-newkey", "ec", "-pkeyopt",
                                           "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                                           m_Scratch.File(name + ".key"), "-days", "2", "-subj", subject};
        if (!alternativeNames.empty()) {
            arguments.insert(arguments.end(), {"-addext", "subjectAltName=" + alternativeNames});
        }
        const std::optional<std::string> pem = test::RunProgram(arguments);
        if (!pem) {
            return false;
        }
        m_Pems[name] = *pem;
        m_Scratch.Write(name + ".pem", *pem);
        return true;
    }
    const std::string& Pem(const std::string& name) { return m_Pems.at(name); }
    std::string File(const std::string& name) const { return m_Scratch.File(name + ".pem"); }

private:
    test::CScratchDirectory m_Scratch;
    std::map<std::string, std::string> m_Pems;
};

TEST(AppleHostnameValidator, NamesOfTheServer)
{
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    test::CCapturingLogSink quiet(0);
    OpensslCertificates certificates;
    ASSERT_TRUE(certificates.Make("sipUri", "/CN=x", "URI:SIP:Example.COM,DNS:host.example.com"));
    ASSERT_TRUE(certificates.Make("webUris", "/CN=x", "URI:https://example.com/,DNS:EXAMPLE.com"));
    ASSERT_TRUE(certificates.Make("prefix", "/CN=x", "DNS:ex"));
    ASSERT_TRUE(certificates.Make("wildcard", "/CN=x", "DNS:*.example.com"));
    ASSERT_TRUE(certificates.Make("uriOnly", "/CN=example.com", "URI:https://example.com/"));
    ASSERT_TRUE(certificates.Make("noNames", "/CN=*.example.com", ""));
    ASSERT_TRUE(certificates.Make("addresses", "/CN=x", "IP:10.0.0.2,IP:10.0.0.1,IP:2001:db8::1"));
    ASSERT_TRUE(certificates.Make("hexName", "/CN=x", "DNS:cafe.beef"));
    struct Case {
        const char* certificate;
        const char* host;
        const char* serviceDomain;
        etCertificateValidationResult result;
    };
    const Case cases[] = {
        {"noNames", "", "", kTrusted},
        // Service domains by SIP URI, letter case ignored.
        {"sipUri", "", "sip:example.com", kTrusted},
        {"sipUri", "", "sip:other.com", kServiceDomain},
        {"sipUri", "host.example.com", "sip:example.com", kTrusted},
        {"sipUri", "other.example.com", "sip:example.com", kServer},
        // By DNS name when no URI is a SIP one: the whole host, letter case ignored.
        {"webUris", "", "sip:example.com:5061", kTrusted},
        {"prefix", "", "sip:example.com:5061", kServiceDomain},
        {"wildcard", "", "sip:host.example.com", kServiceDomain},
        {"uriOnly", "", "sip:example.com", kServiceDomain},
        {"webUris", "", "sips:example.com", kServiceDomain},
        {"noNames", "", "sip:example.com", kServiceDomain},
        // Host names: DNS names, else the common name when there is no subjectAltName.
        {"wildcard", "host.example.com", "", kTrusted},
        {"wildcard", "a.b.example.com", "", kServer},
        {"noNames", "host.example.com", "", kTrusted},
        {"noNames", "a.b.example.com", "", kServer},
        {"uriOnly", "example.com", "", kTrusted},
        // Addresses by value.
        {"addresses", "10.0.0.1", "", kTrusted},
        {"addresses", "[2001:db8::1]", "", kTrusted},
        {"addresses", "2001:db8:0::1", "", kTrusted},
        {"addresses", "10.0.0.3", "", kServer},
        {"webUris", "10.0.0.1", "", kServer},
        // An address the certificate does not name fails, whatever the service domain matched.
        {"sipUri", "10.0.0.1", "sip:example.com", kServer},
        // Only a real address is taken as one.
        {"hexName", "cafe.beef", "", kTrusted},
    };
    CAppleHostnameValidator validator;
    for (const Case& testCase : cases) {
        const platform::security::CertificateRef certificate =
            VTCertificateUtil::createSecCertificateRefFromPEMString(certificates.Pem(testCase.certificate));
        ASSERT_TRUE(certificate);
        EXPECT_EQ(validator.ValidateHostname(certificate, testCase.host, testCase.serviceDomain, 0), testCase.result)
            << testCase.certificate << ": " << testCase.host << " / " << testCase.serviceDomain;
    }
    EXPECT_EQ(validator.ValidateHostname(platform::security::CertificateRef(), "host.example.com", "", 0), kServer);
    EXPECT_EQ(validator.ValidateHostname(certificates.Pem("sipUri"), "sip:example.com", 0), kTrusted);
    EXPECT_EQ(validator.ValidateHostname(certificates.Pem("sipUri"), "host.example.com", 0), kTrusted);
    EXPECT_EQ(validator.ValidateHostname(certificates.Pem("prefix"), "sip:example.com", 0), kServiceDomain);
    EXPECT_EQ(validator.ValidateHostname(std::string("garbage"), "host.example.com", 0), kServer);

    // The openssl program agrees on the host names it checks alike (no wildcard
    // inside a label, no service domain).
    for (const Case& testCase : cases) {
        const std::string host = testCase.host;
        if (host.empty() || *testCase.serviceDomain != '\0' || host.front() == '[') {
            continue;
        }
        const bool address = host.find_first_not_of("0123456789.:abcdef") == std::string::npos &&
                             host.find_first_of(":") != std::string::npos;
        const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
        const std::optional<std::string> answer =
            test::RunProgram({test::kOpensslPath, "x509", "-noout", "-in", certificates.File(testCase.certificate),
                              address || ipv4 ? "-checkip" : "-checkhost", host});
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->find("does NOT match") == std::string::npos, testCase.result == kTrusted)
            << testCase.certificate << ": " << host << " -> " << *answer;
    }
}

}  // namespace
}  // namespace vantorkit
