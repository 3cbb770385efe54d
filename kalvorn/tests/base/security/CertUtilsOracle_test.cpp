// The certificate utilities against what `openssl x509` prints for certificates
// that `openssl` made: a CA, an intermediate and leaves with every kind of
// subject alternative name it can write, key usages, extended key usages, RSA
// and EC keys, and dates beyond 2049. Run in zones far from UTC.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/StringUtils.h"
#include "base/security/CertUtils.h"
#include "support/CapturingLogSink.h"
#include "support/ChildProcess.h"
#include "support/ProgramRequirement.h"
#include "support/ScopedTimeZone.h"
#include "support/ScratchDirectory.h"

namespace vantorkit {
namespace {

constexpr char kOpenSSL[] = "/usr/bin/openssl";

std::string RunOpenSSL(const std::vector<std::string>& arguments)
{
    std::vector<std::string> command{kOpenSSL};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::optional<std::string> output = test::RunProgram(command);
    EXPECT_TRUE(output.has_value()) << JoinStrings(command, " ");
    return output.value_or("");
}

// "key=value" lines of `openssl x509 -noout ...`.
std::map<std::string, std::string> Fields(const std::string& output)
{
    std::map<std::string, std::string> fields;
    for (const std::string& line : Tokenize(output, '\n')) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return fields;
}

// The value line under an extension's heading in `openssl x509 -ext ...`.
std::string ExtensionValue(const std::string& output, const std::string& heading)
{
    const std::vector<std::string> lines = Tokenize(output, '\n');
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].rfind(heading, 0) == 0) {
            return Trim(lines[i + 1]);
        }
    }
    return {};
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(", ", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        items.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return items;
}

// openssl's SAN labels and the prefixes the utilities give each kind, in kind order.
const std::vector<std::pair<std::string, std::string>> kSanKinds = {
    {"email", "rfc822Name="}, {"URI", "uri="},         {"DNS", "dnsName="},
    {"X400Name", "X400Name="}, {"IP Address", "ipAddress="}, {"DirName", "dirName="},
    {"EdiPartyName", "ediPartyName="}, {"othername", "otherName="}, {"Registered ID", "registeredId="},
};

// The alternative names as the utilities list them: by kind, each kind in certificate order.
std::vector<std::string> ExpectedAlternativeNames(const std::string& printed)
{
    std::vector<std::string> names;
    const std::vector<std::string> entries = printed.empty() ? std::vector<std::string>() : SplitList(printed);
    for (const auto& [label, prefix] : kSanKinds) {
        for (const std::string& entry : entries) {
            if (entry.rfind(label + ":", 0) == 0) {
                names.push_back(prefix + Trim(entry.substr(label.size() + 1)));
            }
        }
    }
    return names;
}

// Key usage words as openssl prints them and as the utilities write them.
std::string ExpectedKeyUsage(const std::string& printed)
{
    static const std::map<std::string, std::string> kWords = {
        {"Digital Signature", "/Digital Signature "}, {"Non Repudiation", "/Non-repudiation "},
        {"Key Encipherment", "/Key Encipherment "},   {"Data Encipherment", "/Data Encipherment "},
        {"Key Agreement", "/Key Agreement "},         {"Certificate Sign", "/Key CertSign "},
        {"CRL Sign", "/CRL Sign "},
    };
    std::string text;
    for (const std::string& word : printed.empty() ? std::vector<std::string>() : SplitList(printed)) {
        const auto found = kWords.find(word);
        text += found != kWords.end() ? found->second : "?" + word;
    }
    return text;
}

// The certificates are made once for the suite, and openssl's view of each read once.
class CertUtilsOracle : public ::testing::Test {
protected:
    struct Printed {
        std::map<std::string, std::string> fields;
        std::string sha1;
        std::string sha256;
        // Everything the first command printed, the extensions included.
        std::string extensions;
    };

    static void SetUpTestSuite()
    {
        if (::kit_test::FindProgram(kOpenSSL).empty()) {
            return;
        }
        s_pDir = new test::CScratchDirectory();
        RunOpenSSL({"genpkey", "-quiet", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                    s_pDir->File("ca.key")});
        RunOpenSSL({"req", "-x509", "-key", s_pDir->File("ca.key"), "-out", s_pDir->File("ca.pem"), "-days", "3650", "-subj", "/C=US/O=Kit Test/CN=Kit Root CA",
                    "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
        Issue("intermediate", "/C=US/O=Kit Test/OU=Calls/CN=Kit Intermediate", "ca", "0x1001", "3650",
              "basicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
              "subjectAltName=DNS:intermediate.example.com\n",
              "ec");
        Issue("leaf-ec", "/C=US/ST=Somewhere/O=Kit Test/CN=leaf.example.com", "intermediate", "0x0A1B2C3D",
              "20000",
              "subjectAltName=email:ops@example.com,DNS:b.example.com,URI:sip:example.com,DNS:a.example.com,"
              "IP:10.0.0.1,IP:2001:db8::1,dirName:dir_sect,RID:1.2.3.4,otherName:1.2.3.4;UTF8:some text,"
              "URI:https://example.com/x\n"
              "keyUsage=critical,digitalSignature,keyAgreement\n"
              "extendedKeyUsage=serverAuth,clientAuth,1.2.3.4.5\n"
              "[dir_sect]\nC=US\nO=Kit\nCN=Dir\n",
              "ec");
        Issue("leaf-rsa", "/O=Kit Test/CN=rsa.example.com", "ca", "0x7F", "400",
              "keyUsage=digitalSignature,nonRepudiation,keyEncipherment,dataEncipherment,cRLSign\n"
              "extendedKeyUsage=codeSigning,emailProtection,timeStamping,OCSPSigning\n"
              "subjectAltName=DNS:rsa.example.com\n",
              "rsa");
        Issue("leaf-plain", "/CN=plain", "ca", "0x00F1", "30", "", "ec");
        s_pPrinted = new std::map<std::string, Printed>();
        for (const char* name : kNames) {
            const std::string file = s_pDir->File(std::string(name) + ".pem");
            Printed& printed = (*s_pPrinted)[name];
            printed.extensions = RunOpenSSL({"x509", "-in", file, "-noout", "-nameopt", "compat", "-serial",
                                             "-subject", "-issuer", "-dates", "-dateopt", "iso_8601",
                                             "-fingerprint", "-sha256", "-ext",
                                             "subjectAltName,keyUsage,extendedKeyUsage,basicConstraints"});
            printed.fields = Fields(printed.extensions);
            printed.sha256 = printed.fields["sha256 Fingerprint"];
            printed.sha1 = Fields(RunOpenSSL({"x509", "-in", file, "-noout", "-fingerprint", "-sha1"}))["sha1 Fingerprint"];
        }
    }

    static void TearDownTestSuite()
    {
        delete s_pPrinted;
        s_pPrinted = nullptr;
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override
    {
        KIT_REQUIRE_PROGRAM(kOpenSSL);
        ASSERT_NE(s_pDir, nullptr);
    }

    static void Issue(const std::string& name, const std::string& subject, const std::string& issuer,
                      const std::string& serial, const std::string& days, const std::string& extensions,
                      const std::string& keyType)
    {
        RunOpenSSL({"genpkey", "-quiet", "-algorithm", keyType == "ec" ? "EC" : "RSA", "-pkeyopt",
                    keyType == "ec" ? "ec_paramgen_curve:P-256" : "rsa_keygen_bits:2048", "-out",
                    s_pDir->File(name + ".key")});
        RunOpenSSL({"req", "-new", "-key", s_pDir->File(name + ".key"), "-out", s_pDir->File(name + ".csr"), "-subj",
                    subject});
        std::vector<std::string> sign = {"x509", "-req", "-in", s_pDir->File(name + ".csr"), "-CA",
                                         s_pDir->File(issuer + ".pem"), "-CAkey", s_pDir->File(issuer + ".key"),
                                         "-set_serial", serial, "-days", days, "-out", s_pDir->File(name + ".pem")};
        if (!extensions.empty()) {
            sign.push_back("-extfile");
            sign.push_back(s_pDir->Write(name + ".ext", extensions));
        }
        RunOpenSSL(sign);
    }

    static std::string ReadText(const std::string& name)
    {
        std::ifstream stream(s_pDir->File(name));
        std::stringstream text;
        text << stream.rdbuf();
        return text.str();
    }

    static constexpr const char* kNames[] = {"ca", "intermediate", "leaf-ec", "leaf-rsa", "leaf-plain"};
    static inline test::CScratchDirectory* s_pDir = nullptr;
    static inline std::map<std::string, Printed>* s_pPrinted = nullptr;

    void Compare(const std::string& name)
    {
        SCOPED_TRACE(name);
        const X509Ptr certificate(StringToSSLStruct(ReadText(name + ".pem")));
        ASSERT_NE(certificate, nullptr);
        Printed& printed = (*s_pPrinted)[name];
        std::map<std::string, std::string>& fields = printed.fields;
        const std::string& extensions = printed.extensions;

        const std::unique_ptr<CCertificateInfo> info = CCertUtils::GetCertificateInfo(certificate.get());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->m_sSerialNumber, fields["serial"]);
        EXPECT_EQ(info->m_sSubjectName, fields["subject"]);
        EXPECT_EQ(info->m_sIssuerName, fields["issuer"]);
        EXPECT_EQ(info->m_sThumbprintSHA1, printed.sha1);
        EXPECT_EQ(info->m_sThumbprintSHA256, printed.sha256);
        EXPECT_FALSE(printed.sha1.empty());
        EXPECT_EQ(info->m_notBefore.Format("%Y-%m-%d %H:%M:%SZ"), fields["notBefore"]);
        EXPECT_EQ(info->m_notAfter.Format("%Y-%m-%d %H:%M:%SZ"), fields["notAfter"]);
        const std::string basicConstraints = ExtensionValue(extensions, "X509v3 Basic Constraints");
        const bool authority = basicConstraints.rfind("CA:TRUE", 0) == 0;
        EXPECT_EQ(info->m_bIsCA, authority);
        const std::vector<std::string> expectedNames =
            authority ? std::vector<std::string>()
                      : ExpectedAlternativeNames(ExtensionValue(extensions, "X509v3 Subject Alternative Name"));
        EXPECT_EQ(info->m_vAlternativeNames, expectedNames);
        EXPECT_EQ(info->m_sKeyUsage, ExpectedKeyUsage(ExtensionValue(extensions, "X509v3 Key Usage")));
        std::string extendedKeyUsage;
        const std::string printedUsages = ExtensionValue(extensions, "X509v3 Extended Key Usage");
        for (const std::string& usage : printedUsages.empty() ? std::vector<std::string>() : SplitList(printedUsages)) {
            extendedKeyUsage += "/" + usage;
        }
        EXPECT_EQ(info->m_sExtendedKeyUsage, extendedKeyUsage);
        EXPECT_EQ(info->m_pBasicConstraints != nullptr, !basicConstraints.empty());
    }
};

TEST_F(CertUtilsOracle, DetailsEqualWhatOpensslPrints)
{
    test::CCapturingLogSink quiet(0);
    for (const char* zone : {"KIT-14", "KIT+11:30", "UTC0"}) {
        test::CScopedTimeZone timeZone(zone);
        SCOPED_TRACE(zone);
        for (const char* name : kNames) {
            Compare(name);
        }
    }
}

TEST_F(CertUtilsOracle, LeafListsItsNamesByKindAndAuthorityListsNone)
{
    const X509Ptr leaf(StringToSSLStruct(ReadText("leaf-ec.pem")));
    const std::unique_ptr<CCertificateInfo> info = CCertUtils::GetCertificateInfo(leaf.get());
    ASSERT_NE(info, nullptr);
    // Certificate order within a kind, the kinds in their order; the DNS names come
    // before the addresses although the certificate names one address first.
    ASSERT_GE(info->m_vAlternativeNames.size(), 6u);
    EXPECT_EQ(info->m_vAlternativeNames[0], "rfc822Name=ops@example.com");
    EXPECT_EQ(info->m_vAlternativeNames[1], "uri=sip:example.com");
    EXPECT_EQ(info->m_vAlternativeNames[2], "uri=https://example.com/x");
    EXPECT_EQ(info->m_vAlternativeNames[3], "dnsName=b.example.com");
    EXPECT_EQ(info->m_vAlternativeNames[4], "dnsName=a.example.com");
    EXPECT_EQ(info->m_vAlternativeNames[5], "ipAddress=10.0.0.1");
    // The end of validity lies beyond 2049 (a GeneralizedTime).
    EXPECT_GT(info->m_notAfter.GetTime(), 2524608000);

    const X509Ptr intermediate(StringToSSLStruct(ReadText("intermediate.pem")));
    const std::unique_ptr<CCertificateInfo> authority = CCertUtils::GetCertificateInfo(intermediate.get());
    ASSERT_NE(authority, nullptr);
    EXPECT_TRUE(authority->m_bIsCA);
    EXPECT_TRUE(authority->m_vAlternativeNames.empty());
    ASSERT_NE(authority->m_pBasicConstraints, nullptr);
    EXPECT_TRUE(authority->m_pBasicConstraints->m_bIsCA);
    EXPECT_EQ(authority->m_pBasicConstraints->m_nPathLength, 0);
}

TEST_F(CertUtilsOracle, PKCS12OpensWithOpensslDefaults)
{
    const std::vector<std::uint8_t> package =
        CCertUtils::CreatePKCS12({ReadText("leaf-ec.pem")}, ReadText("leaf-ec.key"), "9e107d9d372bb6826bd81d3542a419d6");
    ASSERT_FALSE(package.empty());
    const std::string path = s_pDir->Write("identity.p12", std::string(package.begin(), package.end()));
    // No -legacy: the package uses only what current OpenSSL offers by default.
    const std::optional<std::string> info =
        test::RunProgram({kOpenSSL, "pkcs12", "-info", "-noout", "-in", path, "-passin",
                          "pass:9e107d9d372bb6826bd81d3542a419d6"});
    ASSERT_TRUE(info.has_value());
    const std::optional<std::string> wrong = test::RunProgram(
        {kOpenSSL, "pkcs12", "-info", "-noout", "-in", path, "-passin", "pass:not-the-password"});
    EXPECT_FALSE(wrong.has_value());
}

}  // namespace
}  // namespace vantorkit
