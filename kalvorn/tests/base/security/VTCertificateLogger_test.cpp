/*
 * Checks the text that the certificate log items and the validation-result logger produce. Text
 * streams an item through its operator<<, and the expected strings are built from
 * CCertUtils::GetCertificateInfo, so the tests pin what is added around that information and not
 * its own format. A capturing sink gathers the lines logged on the way; the validation-result test
 * clears it between calls so that comparing the whole log covers one call.
 */
#include "base/security/VTCertificateLogger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/Log.h"
#include "base/security/CertUtils.h"
#include "support/CapturingLogSink.h"
#include "support/TestPKI.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The const reference lets a temporary item be written in the same expression that makes it.
template <class Item>
std::string Text(const Item& item)
{
    std::ostringstream text;
    text << item;
    return text.str();
}

TEST(VTCertificateLogger, ChainItemWithoutCertificates)
{
    // An empty array, an empty optional and a null trust are three ways to have no certificates,
    // and they must give the same text.
    EXPECT_EQ(Text(CertificateChainLogItem(std::optional<CertificateArray>(CertificateArray{}))),
              " No Certificate data!");
    EXPECT_EQ(CertificateChainLogItem(std::optional<CertificateArray>(CertificateArray{})).GetChainLength(), 0u);
    EXPECT_EQ(Text(CertificateChainLogItem(std::optional<CertificateArray>())), " No Certificate data!");
    EXPECT_EQ(Text(CertificateChainLogItem(platform::security::TrustRef())), " No Certificate data!");
}

TEST(VTCertificateLogger, ChainItemWritesTheLeafAndTheLength)
{
    test::CCapturingLogSink quiet(0);
    const test::TestCertificatePtr authority = test::IssueAuthority("/CN=Log Authority");
    const test::TestCertificatePtr leaf = test::IssueServer({"log.example.com"}, *authority);
    platform::security::TrustRef trust;
    ASSERT_EQ(platform::security::Trust::CreateWithCertificates({leaf->Ref(), authority->Ref()}, {}, &trust), 0);
    std::ostringstream leafInfo;
    leafInfo << *CCertUtils::GetCertificateInfo(leaf->Get());
    // The first certificate's information is written and the length counts the whole chain: leaf
    // and authority give the leaf's text with m_unChainLen[2], the leaf alone gives
    // m_unChainLen[1].
    EXPECT_EQ(Text(CertificateChainLogItem(trust)), leafInfo.str() + "m_unChainLen[2] ");
    EXPECT_EQ(Text(CertificateChainLogItem(CertificateArray{leaf->Ref()})), leafInfo.str() + "m_unChainLen[1] ");
}

TEST(VTCertificateLogger, InformationFromPEMRequestAndCertificate)
{
    test::CCapturingLogSink log;
    const test::TestCertificatePtr leaf = test::IssueCertificate(test::CertificateSpec());
    std::ostringstream info;
    // Unlike the chain item, this logger starts on a new line. PEM text, the certificate itself
    // and a request must lead to the same output.
    info << "\n" << *CCertUtils::GetCertificateInfo(leaf->Get());
    EXPECT_EQ(Text(CCertificateInformationLogger(leaf->Pem())), info.str());
    EXPECT_EQ(Text(CCertificateInformationLogger(leaf->Get())), info.str());
    CCertificateValidationRequest request(nullptr, "", "h", 1, nullptr);
    // The second entry is no certificate; the unchanged output shows that the first one alone is
    // written.
    request.m_vCertificates = {leaf->Pem(), "ignored"};
    EXPECT_EQ(Text(CCertificateInformationLogger(request)), info.str());

    log.Clear();
    // Text that cannot be parsed writes nothing to the stream, and the reason goes to the log as
    // exactly one line quoting the input.
    EXPECT_EQ(Text(CCertificateInformationLogger("garbage")), "");
    EXPECT_THAT(log.Matching("CCertificateInformationLogger::FindCertificateInfo(): "),
                ElementsAre("CCertificateInformationLogger::FindCertificateInfo(): Cannot obtain OpenSSL certificate "
                            "from following string: \"garbage\"."));
    // An empty list has no first entry to read, so it is reported in the log and the output stays
    // empty.
    request.m_vCertificates.clear();
    EXPECT_EQ(Text(CCertificateInformationLogger(request)), "");
    EXPECT_EQ(log.Matching("No certificates are available in certificate validation request.").size(), 1u);
}

TEST(VTCertificateLogger, ValidationResultLines)
{
    test::CCapturingLogSink log;
    const CCertificateValidationRequest request(nullptr, "", "h", 1, nullptr);
    // The id is read back from the request because the constructor is not given one, so it cannot
    // be written into the expected text.
    const std::string head = "CCertificateManagerSecurityLogger::LogCertificateValidationResult(): [Request id = " +
                             std::to_string(request.m_unRequestId) + "] ";
    CCertificateManagerSecurityLogger::LogCertificateValidationResult(
        request, CCertificateValidationResult(eCERT_VALIDATION_TRUSTED, 0, ""));
    // Fatal, because the first line is indexed next.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, eLOG_INFO);
    EXPECT_EQ(log.Lines()[0].text, "[SECURITY] INFO " + head + "Certificate validation passed.");

    log.Clear();
    CCertificateManagerSecurityLogger::LogCertificateValidationResult(
        request, CCertificateValidationResult(eCERT_VALIDATION_ERR_EXPIRED, 0, ""));
    EXPECT_THAT(log.Texts(),
                ElementsAre("[SECURITY] WARN " + head + "Certificate validation failed with error "
                                                        "eCERT_VALIDATION_ERR_EXPIRED"));
    log.Clear();
    CCertificateManagerSecurityLogger::LogCertificateValidationResult(
        request, CCertificateValidationResult(eCERT_VALIDATION_ERR_UNTRUSTED, 0, "Invalid certificate trust."));
    // A result that carries a message gets a second line quoting it; the expired one above has
    // none and ends after the first.
    EXPECT_THAT(log.Texts(),
                ElementsAre("[SECURITY] WARN " + head + "Certificate validation failed with error "
                                                        "eCERT_VALIDATION_ERR_UNTRUSTED",
                            "[SECURITY] WARN " + head +
                                "Certificate validation posses additional failure information: \"Invalid certificate "
                                "trust.\"."));
    // The level is also a field of its own beside the text, and both lines must be warnings there
    // too.
    for (const test::CapturedLine& line : log.Lines()) {
        EXPECT_EQ(line.level, eLOG_WARNING);
    }
}

}  // namespace
}  // namespace vantorkit
