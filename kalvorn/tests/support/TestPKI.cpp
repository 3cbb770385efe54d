#include "support/TestPKI.h"

#include <gtest/gtest.h>
#include <openssl/conf.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

namespace vantorkit::test {

namespace {

std::string ReadBio(BIO* memory)
{
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

EVP_PKEY* GenerateKey(const KeySpec& spec)
{
    switch (spec.kind) {
    case KeyKind::kRSA:
        return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(spec.bits));
    case KeyKind::kEC:
        return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    case KeyKind::kEd25519:
        return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    case KeyKind::kDSA: {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr);
        EVP_PKEY* parameters = nullptr;
        EVP_PKEY* key = nullptr;
        if (context != nullptr && EVP_PKEY_paramgen_init(context) == 1 &&
            EVP_PKEY_CTX_set_dsa_paramgen_bits(context, spec.bits) == 1 &&
            EVP_PKEY_paramgen(context, &parameters) == 1) {
            EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_pkey(nullptr, parameters, nullptr);
            if (keyContext != nullptr && EVP_PKEY_keygen_init(keyContext) == 1) {
                EVP_PKEY_keygen(keyContext, &key);
            }
            EVP_PKEY_CTX_free(keyContext);
        }
        EVP_PKEY_free(parameters);
        EVP_PKEY_CTX_free(context);
        return key;
    }
    }
    return nullptr;
}

X509_NAME* ParseName(const std::string& text)
{
    X509_NAME* name = X509_NAME_new();
    std::size_t at = 0;
    while (name != nullptr && at < text.size()) {
        const std::size_t start = text[at] == '/' ? at + 1 : at;
        std::size_t end = text.find('/', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string part = text.substr(start, end - start);
        const std::size_t equals = part.find('=');
        if (equals != std::string::npos) {
            const std::string value = part.substr(equals + 1);
            X509_NAME_add_entry_by_txt(name, part.substr(0, equals).c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
        }
        at = end;
    }
    return name;
}

}  // namespace

EVP_PKEY* TestKey(const KeySpec& spec)
{
    static std::mutex mutex;
    // Kept for the whole process (never destroyed, so the keys stay reachable).
    static auto* keys = new std::map<std::tuple<int, int, int>, EVP_PKEY*>();
    std::lock_guard<std::mutex> lock(mutex);
    EVP_PKEY*& key = (*keys)[{static_cast<int>(spec.kind), spec.bits, spec.variant}];
    if (key == nullptr) {
        key = GenerateKey(spec);
    }
    return key;
}

CTestCertificate::CTestCertificate(X509* certificate, EVP_PKEY* key) : m_pCertificate(certificate), m_pKey(key)
{
    EVP_PKEY_up_ref(m_pKey);
}

CTestCertificate::~CTestCertificate()
{
    X509_free(m_pCertificate);
    EVP_PKEY_free(m_pKey);
}

std::string CTestCertificate::Pem() const
{
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, m_pCertificate);
    std::string text = ReadBio(memory);
    BIO_free(memory);
    return text;
}

std::string CTestCertificate::KeyPem() const
{
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(memory, m_pKey, nullptr, nullptr, 0, nullptr, nullptr);
    std::string text = ReadBio(memory);
    BIO_free(memory);
    return text;
}

std::vector<std::uint8_t> CTestCertificate::Der() const
{
    unsigned char* data = nullptr;
    const int length = i2d_X509(m_pCertificate, &data);
    std::vector<std::uint8_t> der(data, data + (length > 0 ? length : 0));
    OPENSSL_free(data);
    return der;
}

platform::security::CertificateRef CTestCertificate::Ref() const
{
    return platform::security::Certificate::CreateWithX509(m_pCertificate);
}

platform::security::IdentityRef CTestCertificate::Identity() const
{
    return platform::security::Identity::Create(Ref(), m_pKey);
}

TestCertificatePtr IssueCertificate(const CertificateSpec& spec, const CTestCertificate* issuer)
{
    EVP_PKEY* key = TestKey(spec.key);
    X509* certificate = X509_new();
    X509_NAME* subject = ParseName(spec.subject);
    EXPECT_TRUE(key != nullptr && certificate != nullptr && subject != nullptr) << spec.subject;
    if (key == nullptr || certificate == nullptr || subject == nullptr) {
        X509_free(certificate);
        X509_NAME_free(subject);
        return nullptr;
    }
    X509_set_version(certificate, X509_VERSION_3);
    std::int64_t serial = spec.serial;
    if (serial == 0) {
        RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial);
        serial = (serial & 0x7FFFFFFFFFFFLL) | 1;
    }
    ASN1_INTEGER_set_int64(X509_get_serialNumber(certificate), serial);
    X509_set_subject_name(certificate, subject);
    X509_set_issuer_name(certificate, issuer != nullptr ? X509_get_subject_name(issuer->Get()) : subject);
    X509_NAME_free(subject);
    const std::time_t now = std::time(nullptr);
    const std::int64_t base = spec.absoluteDates ? 0 : now;
    ASN1_TIME_set(X509_getm_notBefore(certificate), static_cast<std::time_t>(base + spec.notBefore));
    ASN1_TIME_set(X509_getm_notAfter(certificate), static_cast<std::time_t>(base + spec.notAfter));
    X509_set_pubkey(certificate, key);

    CONF* configuration = NCONF_new(nullptr);
    if (!spec.sections.empty()) {
        BIO* text = BIO_new_mem_buf(spec.sections.data(), static_cast<int>(spec.sections.size()));
        long errorLine = 0;
        EXPECT_EQ(NCONF_load_bio(configuration, text, &errorLine), 1) << spec.sections;
        BIO_free(text);
    }
    X509V3_CTX context;
    X509V3_set_ctx(&context, issuer != nullptr ? issuer->Get() : certificate, certificate, nullptr, nullptr, 0);
    X509V3_set_nconf(&context, configuration);
    for (const std::string& line : spec.extensions) {
        const std::size_t equals = line.find('=');
        X509_EXTENSION* extension =
            X509V3_EXT_nconf(configuration, &context, line.substr(0, equals).c_str(), line.substr(equals + 1).c_str());
        EXPECT_NE(extension, nullptr) << line;
        if (extension != nullptr) {
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
    }
    NCONF_free(configuration);

    EVP_PKEY* signer = issuer != nullptr ? issuer->Key() : key;
    const EVP_MD* digest = spec.digest;
    if (digest == nullptr && EVP_PKEY_get_base_id(signer) != EVP_PKEY_ED25519) {
        digest = EVP_sha256();
    }
    const bool signedOk = X509_sign(certificate, signer, digest) > 0;
    EXPECT_TRUE(signedOk) << spec.subject;
    ERR_clear_error();
    if (!signedOk) {
        X509_free(certificate);
        return nullptr;
    }
    return std::make_shared<CTestCertificate>(certificate, key);
}

TestCertificatePtr IssueAuthority(const std::string& subject, const CTestCertificate* issuer,
                                  const std::vector<std::string>& extraExtensions)
{
    CertificateSpec spec;
    spec.subject = subject;
    spec.notBefore = -86400;
    spec.notAfter = 3650L * 86400;
    static std::atomic<int> authorities{0};
    spec.key.variant = 1000 + authorities++;
    spec.extensions = {"basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign,cRLSign"};
    spec.extensions.insert(spec.extensions.end(), extraExtensions.begin(), extraExtensions.end());
    bool hasKeyId = false;
    for (const std::string& extension : extraExtensions) {
        hasKeyId = hasKeyId || extension.rfind("subjectKeyIdentifier=", 0) == 0;
    }
    if (!hasKeyId) {
        spec.extensions.push_back("subjectKeyIdentifier=hash");
    }
    if (issuer != nullptr) {
        spec.extensions.push_back("authorityKeyIdentifier=keyid:always");
    }
    return IssueCertificate(spec, issuer);
}

TestCertificatePtr IssueServer(const std::vector<std::string>& dnsNames, const CTestCertificate& issuer,
                               const KeySpec& key)
{
    CertificateSpec spec;
    spec.subject = "/O=Kit Test/CN=" + (dnsNames.empty() ? std::string("server") : dnsNames.front());
    std::string names;
    for (const std::string& name : dnsNames) {
        names += (names.empty() ? "DNS:" : ",DNS:") + name;
    }
    spec.extensions = {"basicConstraints=CA:FALSE", "keyUsage=critical,digitalSignature,keyEncipherment",
                       "extendedKeyUsage=serverAuth", "subjectKeyIdentifier=hash",
                       "authorityKeyIdentifier=keyid:always"};
    if (!names.empty()) {
        spec.extensions.push_back("subjectAltName=" + names);
    }
    spec.key = key;
    return IssueCertificate(spec, &issuer);
}

std::string MakeCRL(const CTestCertificate& issuer, const std::vector<const CTestCertificate*>& revoked)
{
    X509_CRL* crl = X509_CRL_new();
    X509_CRL_set_version(crl, 1);
    X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.Get()));
    ASN1_TIME* last = ASN1_TIME_set(nullptr, std::time(nullptr) - 60);
    ASN1_TIME* next = ASN1_TIME_set(nullptr, std::time(nullptr) + 86400);
    X509_CRL_set1_lastUpdate(crl, last);
    X509_CRL_set1_nextUpdate(crl, next);
    for (const CTestCertificate* certificate : revoked) {
        X509_REVOKED* entry = X509_REVOKED_new();
        X509_REVOKED_set_serialNumber(entry, X509_get_serialNumber(certificate->Get()));
        X509_REVOKED_set_revocationDate(entry, last);
        X509_CRL_add0_revoked(crl, entry);
    }
    X509_CRL_sort(crl);
    EXPECT_GT(X509_CRL_sign(crl, issuer.Key(), EVP_sha256()), 0);
    ASN1_TIME_free(last);
    ASN1_TIME_free(next);
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_CRL(memory, crl);
    std::string text = ReadBio(memory);
    BIO_free(memory);
    X509_CRL_free(crl);
    return text;
}

namespace {

std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
}

}  // namespace

CScopedSystemTrustStore::CScopedSystemTrustStore(const std::vector<std::string>& pems)
    : m_PreviousFile(Environment("SSL_CERT_FILE")), m_PreviousDirectory(Environment("SSL_CERT_DIR"))
{
    std::string pattern = ::testing::TempDir() + "kit_system_trust_XXXXXX";
    EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
    m_sDirectory = pattern;
    std::filesystem::create_directory(m_sDirectory + "/certs");
    std::ofstream bundle(m_sDirectory + "/bundle.pem");
    for (const std::string& pem : pems) {
        bundle << pem;
    }
    bundle.close();
    setenv("SSL_CERT_FILE", (m_sDirectory + "/bundle.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", (m_sDirectory + "/certs").c_str(), 1);
}

CScopedSystemTrustStore::~CScopedSystemTrustStore()
{
    Restore("SSL_CERT_FILE", m_PreviousFile);
    Restore("SSL_CERT_DIR", m_PreviousDirectory);
    std::error_code ignored;
    std::filesystem::remove_all(m_sDirectory, ignored);
}

}  // namespace vantorkit::test
