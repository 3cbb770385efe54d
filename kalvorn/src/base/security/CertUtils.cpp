#include "base/security/CertUtils.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "base/Assert.h"
#include "base/CryptographicHash.h"
#include "base/DataUtils.h"
#include "base/Log.h"
#include "base/StringUtils.h"

namespace vantorkit {

namespace {

constexpr char kClass[] = "CCertUtils::";
constexpr std::uint32_t kExpired = 0xFFFFFFFFu;

struct SubjectAltNameKind {
    const char* label;
    etSubjectAltNameType type;
    const char* prefix;
};

constexpr SubjectAltNameKind kSubjectAltNameKinds[] = {
    {"email", eSAN_EMAIL, "rfc822Name="},
    {"URI", eSAN_URI, "uri="},
    {"DNS", eSAN_DNS, "dnsName="},
    {"X400Name", eSAN_X400_NAME, "X400Name="},
    {"IP Address", eSAN_IP_ADDRESS, "ipAddress="},
    {"DirName", eSAN_DIR_NAME, "dirName="},
    {"EdiPartyName", eSAN_EDI_PARTY_NAME, "ediPartyName="},
    {"othername", eSAN_OTHER_NAME, "otherName="},
    {"Registered ID", eSAN_REGISTERED_ID, "registeredId="},
};

etSubjectAltNameType SubjectAltNameTypeOf(const char* label)
{
    for (const SubjectAltNameKind& kind : kSubjectAltNameKinds) {
        if (EqualsIgnoreCase(label, kind.label)) {
            return kind.type;
        }
    }
    return eSAN_UNKNOWN;
}

constexpr char kOtherName[] = "othername:";

bool IsOtherNameLabel(const std::string& label)
{
    return label.size() > std::strlen(kOtherName) &&
           EqualsIgnoreCase(std::string_view(label).substr(0, std::strlen(kOtherName)), kOtherName);
}

const char* SubjectAltNamePrefix(etSubjectAltNameType type)
{
    for (const SubjectAltNameKind& kind : kSubjectAltNameKinds) {
        if (kind.type == type) {
            return kind.prefix;
        }
    }
    return "";
}

// "CCertUtils::Method(): ".
struct Method {
    const char* name;
};

std::ostream& operator<<(std::ostream& os, const Method& method)
{
    return os << kClass << method.name << "(): ";
}

std::string NameOneLine(X509_NAME* name)
{
    if (name == nullptr) {
        return {};
    }
    char* text = X509_NAME_oneline(name, nullptr, 0);
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    OPENSSL_free(text);
    return result;
}

std::string Thumbprint(X509* certificate, const EVP_MD* digest, std::size_t expectedLength, bool sha1)
{
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool ok = X509_digest(certificate, digest, bytes, &length) == 1;
    if (!ok || length != expectedLength) {
        CLogLine line(sha1 ? eLOG_ERROR : eLOG_WARNING);
        line.Stream() << Method{sha1 ? "GetCertThumbprint_SHA1" : "GetCertThumbprint_SHA256"}
                      << (sha1 ? "Invalid SHA-1" : "Invalid SHA-256") << " for a given certificate - len: " << length
                      << " ";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    return CCertUtils::FormatThumbprint(std::vector<std::uint8_t>(bytes, bytes + length));
}

CDateTime ValidityDate(const ASN1_TIME* time)
{
    std::time_t seconds = 0;
    if (!CCertUtils::ConvertASN1TimeToTime(time, &seconds)) {
        return CDateTime();
    }
    return CDateTime(static_cast<std::int64_t>(seconds));
}

// Reads count decimal digits at text[at..]; false when one is not a digit.
bool ReadDigits(const unsigned char* text, int at, int count, int* value)
{
    *value = 0;
    for (int i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        *value = *value * 10 + (text[i] - '0');
    }
    return true;
}

template <class Key, class Writer>
bool WritePEM(const char* function, Key* key, Writer write, const char* what, std::string& text)
{
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) {
        VT_LOG_ERROR << function << "Failed to create memory buffer.";
        return false;
    }
    const bool ok = key != nullptr && write(memory, key) == 1;
    if (ok) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(memory, &data);
        text.assign(data, length > 0 ? static_cast<std::size_t>(length) : 0);
    } else {
        CLogLine line(eLOG_ERROR);
        line.Stream() << function << "Failed to convert " << what << ". ";
        AppendOpenSSLErrors(line.Stream());
    }
    BIO_free(memory);
    return ok;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, etSecurityPolicyCheckResult result)
{
    switch (result) {
    case eSECURITY_POLICY_CHECK_TRUSTED:
        return os << "TRUSTED";
    case eSECURITY_POLICY_CHECK_INTERNAL_ERROR:
        return os << "INTERNAL_ERROR";
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM:
        return os << "UNSUPPORTED_DIGEST_ALGORITHM";
    case eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT:
        return os << "ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT";
    case eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM:
        return os << "UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM";
    }
    return os;
}

std::unique_ptr<CCertificateInfo> CCertUtils::GetCertificateInfo(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertificateInfo"}
                       << "Unable to extract certificate information due to invalid certificate.";
        return nullptr;
    }
    auto info = std::make_unique<CCertificateInfo>();
    info->m_sIssuerName = GetCertIssuerName(certificate);
    info->m_sSerialNumber = GetCertSerialNumber(certificate);
    info->m_sSubjectName = GetCertSubjectName(certificate);
    info->m_sThumbprintSHA1 = GetCertThumbprint_SHA1(certificate);
    info->m_sThumbprintSHA256 = GetCertThumbprint_SHA256(certificate);
    info->m_notAfter = GetCertValidityNotAfter(certificate);
    info->m_notBefore = GetCertValidityNotBefore(certificate);
    info->m_bIsCA = X509_check_ca(certificate) != 0;
    if (!info->m_bIsCA) {
        for (const auto& [type, values] : GetSubjectAltNames(certificate)) {
            if (type == eSAN_UNKNOWN) {
                continue;
            }
            for (const std::string& value : values) {
                info->m_vAlternativeNames.push_back(SubjectAltNamePrefix(type) + value);
            }
        }
    }
    info->m_sKeyUsage = GetCertKeyUsageExtension(certificate);
    info->m_sExtendedKeyUsage = GetCertExtendedKeyUsage(certificate);
    info->m_pBasicConstraints = GetCertificateBasicConstraint(certificate);
    return info;
}

std::string CCertUtils::GetCertSubjectName(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertSubjectName"} << "Invalid X509 certificate";
        return {};
    }
    std::string name = NameOneLine(X509_get_subject_name(certificate));
    if (name.empty()) {
        VT_LOG_ERROR << Method{"GetCertSubjectName"} << "Unable to get X509 certificate subject name.";
    }
    return name;
}

std::string CCertUtils::GetCertIssuerName(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertIssuerName"} << "Invalid X509 certificate";
        return {};
    }
    std::string name = NameOneLine(X509_get_issuer_name(certificate));
    if (name.empty()) {
        VT_LOG_ERROR << Method{"GetCertIssuerName"} << "Unable to get X509 certificate issuer name.";
    }
    return name;
}

std::string CCertUtils::GetCertSerialNumber(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_ERROR << Method{"GetCertSerialNumber"} << "Invalid X509 certificate.";
        return {};
    }
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
    if (serial == nullptr) {
        VT_LOG_ERROR << Method{"GetCertSerialNumber"} << "Unable to extract serial number from certificate.";
        return {};
    }
    BIGNUM* number = ASN1_INTEGER_to_BN(serial, nullptr);
    if (number == nullptr) {
        CLogLine line(eLOG_ERROR);
        line.Stream() << Method{"GetCertSerialNumber"} << "Unable to process serial number, bignum conversion failed.";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    char* hex = BN_bn2hex(number);
    BN_free(number);
    if (hex == nullptr) {
        CLogLine line(eLOG_ERROR);
        line.Stream() << Method{"GetCertSerialNumber"} << "Unable to process serial number, hex conversion failed.";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    std::string text(hex);
    OPENSSL_free(hex);
    return text;
}

std::string CCertUtils::GetCertThumbprint_SHA1(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_ERROR << Method{"GetCertThumbprint_SHA1"} << "Invalid X509 certificate";
        return {};
    }
    return Thumbprint(certificate, EVP_sha1(), 20, true);
}

std::string CCertUtils::GetCertThumbprint_SHA256(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertThumbprint_SHA256"} << "Certificate is null.";
        return {};
    }
    return Thumbprint(certificate, EVP_sha256(), 32, false);
}

CDateTime CCertUtils::GetCertValidityNotBefore(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertValidityNotBefore"} << "Certificate is null.";
        return CDateTime();
    }
    return ValidityDate(X509_get0_notBefore(certificate));
}

CDateTime CCertUtils::GetCertValidityNotAfter(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertValidityNotAfter"} << "Certificate is null.";
        return CDateTime();
    }
    return ValidityDate(X509_get0_notAfter(certificate));
}

bool CCertUtils::ConvertASN1TimeToTime(const ASN1_TIME* time, std::time_t* seconds)
{
    if (time == nullptr || seconds == nullptr) {
        return false;
    }
    const int type = ASN1_STRING_type(time);
    const unsigned char* text = ASN1_STRING_get0_data(time);
    const int length = ASN1_STRING_length(time);
    // Two-digit year and "YYMMDDHHMMSSZ", or four digits and "YYYYMMDDHHMMSSZ".
    const int yearDigits = type == V_ASN1_UTCTIME ? 2 : type == V_ASN1_GENERALIZEDTIME ? 4 : 0;
    if (yearDigits == 0 || text == nullptr || length != yearDigits + 11 || text[length - 1] != 'Z') {
        return false;
    }
    int year = 0;
    int fields[5] = {};
    if (!ReadDigits(text, 0, yearDigits, &year)) {
        return false;
    }
    for (int i = 0; i < 5; ++i) {
        if (!ReadDigits(text, yearDigits + 2 * i, 2, &fields[i])) {
            return false;
        }
    }
    if (yearDigits == 2) {
        year += year < 90 ? 2000 : 1900;
    }
    const int month = fields[0];
    const int day = fields[1];
    if (month < 1 || month > 12 || day < 1 || day > 31 || fields[2] > 23 || fields[3] > 59 || fields[4] > 60) {
        return false;
    }
    std::tm broken = {};
    broken.tm_year = year - 1900;
    broken.tm_mon = month - 1;
    broken.tm_mday = day;
    broken.tm_hour = fields[2];
    broken.tm_min = fields[3];
    broken.tm_sec = fields[4];
    broken.tm_isdst = 0;
    // The time is UTC, whatever the zone of the device.
    *seconds = timegm(&broken);
    return true;
}

CCertUtils::SubjectAltNames CCertUtils::GetSubjectAltNames(X509* certificate)
{
    SubjectAltNames names;
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetSubjectAltNames"} << "Certificate is null.";
        return names;
    }
    auto* generalNames =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (generalNames == nullptr) {
        ERR_clear_error();
        VT_LOG_INFO << "Certificate does not contain Subject Alternative Name extension.";
        return names;
    }
    for (int i = 0; i < sk_GENERAL_NAME_num(generalNames); ++i) {
        GENERAL_NAME* generalName = sk_GENERAL_NAME_value(generalNames, i);
        STACK_OF(CONF_VALUE)* values =
            generalName != nullptr ? i2v_GENERAL_NAME(nullptr, generalName, nullptr) : nullptr;
        if (values == nullptr) {
            ERR_clear_error();
            VT_LOG_ERROR << Method{"GetSubjectAltNames"} << "Error gettting subject alt name value";
            continue;
        }
        const CONF_VALUE* first = sk_CONF_VALUE_num(values) > 0 ? sk_CONF_VALUE_value(values, 0) : nullptr;
        if (first == nullptr || first->name == nullptr || first->value == nullptr) {
            names[eSAN_UNKNOWN].emplace_back();
        } else if (const std::string label = first->name; IsOtherNameLabel(label)) {
            // OpenSSL 3 puts an other name's type into the label ("othername: 1.2.3.4:").
            names[eSAN_OTHER_NAME].push_back(Trim(label.substr(std::strlen(kOtherName))) + ":" + first->value);
        } else {
            names[SubjectAltNameTypeOf(first->name)].emplace_back(first->value);
        }
        sk_CONF_VALUE_pop_free(values, X509V3_conf_free);
    }
    GENERAL_NAMES_free(generalNames);
    return names;
}

std::string CCertUtils::GetCertKeyUsageExtension(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertKeyUsageExtension"} << "Certificate is null.";
        return {};
    }
    auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(certificate, NID_key_usage, nullptr, nullptr));
    if (usage == nullptr) {
        CLogLine line(eLOG_ERROR);
        line.Stream() << Method{"GetCertKeyUsageExtension"} << "Key usage extension is not present. ";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    static constexpr std::pair<unsigned char, const char*> kBits[] = {
        {0x80, "/Digital Signature "}, {0x40, "/Non-repudiation "}, {0x20, "/Key Encipherment "},
        {0x10, "/Data Encipherment "}, {0x08, "/Key Agreement "},   {0x04, "/Key CertSign "},
        {0x02, "/CRL Sign "},
    };
    std::string text;
    if (ASN1_STRING_length(usage) > 0) {
        const unsigned char first = ASN1_STRING_get0_data(usage)[0];
        for (const auto& [bit, word] : kBits) {
            if ((first & bit) != 0) {
                text += word;
            }
        }
    }
    ASN1_BIT_STRING_free(usage);
    return text;
}

std::string CCertUtils::GetCertExtendedKeyUsage(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertExtendedKeyUsage"} << "Certificate is null.";
        return {};
    }
    auto* usages =
        static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(certificate, NID_ext_key_usage, nullptr, nullptr));
    if (usages == nullptr) {
        CLogLine line(eLOG_INFO);
        line.Stream() << Method{"GetCertExtendedKeyUsage"} << "Extended Key usage extension is not available. ";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    std::string text;
    for (int i = 0; i < sk_ASN1_OBJECT_num(usages); ++i) {
        char buffer[80] = {};
        i2t_ASN1_OBJECT(buffer, sizeof buffer, sk_ASN1_OBJECT_value(usages, i));
        text += "/";
        text += buffer;
    }
    EXTENDED_KEY_USAGE_free(usages);
    return text;
}

std::shared_ptr<CCertificateBasicConstraints> CCertUtils::GetCertificateBasicConstraint(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetCertificateBasicConstraint"} << "Certificate is null.";
        return nullptr;
    }
    auto* constraints =
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(certificate, NID_basic_constraints, nullptr, nullptr));
    if (constraints == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    auto result = std::make_shared<CCertificateBasicConstraints>();
    result->m_bIsCA = constraints->ca != 0;
    result->m_nPathLength = constraints->pathlen != nullptr ? ASN1_INTEGER_get(constraints->pathlen) : 0;
    BASIC_CONSTRAINTS_free(constraints);
    return result;
}

std::string CCertUtils::GetAuthorityKeyIdentifier(X509* certificate)
{
    if (certificate == nullptr) {
        VT_LOG_WARNING << Method{"GetAuthorityKeyIdentifier"} << "Certificate is null.";
        return {};
    }
    auto* identifier =
        static_cast<AUTHORITY_KEYID*>(X509_get_ext_d2i(certificate, NID_authority_key_identifier, nullptr, nullptr));
    if (identifier == nullptr) {
        CLogLine line(eLOG_WARNING);
        line.Stream() << Method{"GetAuthorityKeyIdentifier"} << "Authority Key Identifier is not available. ";
        AppendOpenSSLErrors(line.Stream());
        return {};
    }
    std::string bytes;
    if (identifier->keyid == nullptr) {
        VT_LOG_WARNING << Method{"GetAuthorityKeyIdentifier"} << "Failed to extract Authority Key Identifier string.";
    } else if (ASN1_STRING_length(identifier->keyid) <= 0 || ASN1_STRING_get0_data(identifier->keyid) == nullptr) {
        VT_LOG_WARNING << Method{"GetAuthorityKeyIdentifier"} << "Failed to extract Authority Key Identifier data.";
    } else {
        bytes.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(identifier->keyid)),
                     static_cast<std::size_t>(ASN1_STRING_length(identifier->keyid)));
    }
    AUTHORITY_KEYID_free(identifier);
    return bytes;
}

bool CCertUtils::MatchHostname(X509* certificate, const std::string& hostName)
{
    if (certificate == nullptr) {
        VT_LOG_ERROR << "Hostname matching cannot proceed due to NULL certificate";
        return false;
    }
    char* matched = nullptr;
    const int result = X509_check_host(certificate, hostName.data(), hostName.size(),
                                       X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_SINGLE_LABEL_SUBDOMAINS,
                                       &matched);
    if (result == 1) {
        VT_LOG_DEBUG << "Hostname " << hostName << " was successfully matched with " << (matched ? matched : "");
    }
    OPENSSL_free(matched);
    ERR_clear_error();
    return result == 1;
}

bool CCertUtils::IsSipUri(const std::string& text)
{
    if (Tokenize(text, '@').size() >= 2) {
        return false;
    }
    const std::vector<std::string> pieces = Tokenize(text, ':');
    return pieces.size() >= 2 && EqualsIgnoreCase(pieces[0], "sip");
}

std::string CCertUtils::GetSipUriDomain(const std::string& text)
{
    return IsSipUri(text) ? Tokenize(text, ':')[1] : std::string();
}

CTimeSpan CCertUtils::GetTimeUntilRenewal(X509* pCertificate, std::int32_t renewalPercentage)
{
    VT_ASSERT(pCertificate);
    VT_LOG_DEBUG << "Checking certificate " << GetCertSubjectName(pCertificate);
    const CDateTime notBefore = GetCertValidityNotBefore(pCertificate);
    const CDateTime notAfter = GetCertValidityNotAfter(pCertificate);
    const std::int64_t lifetime = notAfter.GetTime() - notBefore.GetTime();
    const std::int64_t percentage = std::clamp<std::int64_t>(renewalPercentage, 0, 100);
    const std::int64_t renewalPoint = notBefore.GetTime() + lifetime * percentage / 100;
    const std::int64_t now = CDateTime::Now().GetTime();
    return now > renewalPoint ? CTimeSpan(0) : CTimeSpan(renewalPoint - now);
}

std::uint32_t CCertUtils::GetDaysUntilExpiry(X509* certificate)
{
    const CDateTime notAfter = GetCertValidityNotAfter(certificate);
    const CDateTime now = CDateTime::Now();
    if (now.GetTime() > notAfter.GetTime()) {
        return kExpired;
    }
    return (notAfter - now).GetDays();
}

bool CCertUtils::IsCertificateExpired(X509* pCertificate)
{
    VT_ASSERT(pCertificate);
    return GetDaysUntilExpiry(pCertificate) == kExpired;
}

std::vector<std::uint8_t> CCertUtils::CreatePKCS12(const std::vector<std::string>& certificates,
                                                   const std::string& privateKey, const std::string& password)
{
    X509Ptr certificate(certificates.empty() ? nullptr : StringToSSLStruct(certificates.front()));
    if (!certificate) {
        VT_LOG_DEBUG << "Failed to decode certificate to OpenSSL X509";
        return {};
    }
    EVP_PKEY* key = StringToSSLStruct<EVP_PKEY>(privateKey.c_str(), PEM_read_bio_PrivateKey,
                                                const_cast<char*>(password.c_str()));
    if (key == nullptr) {
        VT_LOG_DEBUG << "Private key could not be parsed.";
        return {};
    }
    // OpenSSL's current defaults protect the key and the certificate (AES-256, PBKDF2)
    // and the package's MAC (SHA-256, 2048 iterations).
    PKCS12* package = PKCS12_create(password.c_str(), nullptr, key, certificate.get(), nullptr, 0, 0, 0, 0, 0);
    EVP_PKEY_free(key);
    if (package == nullptr) {
        ERR_clear_error();
        VT_LOG_DEBUG << "Error creating PKCS#12 structure";
        return {};
    }
    std::vector<std::uint8_t> der;
    const int length = i2d_PKCS12(package, nullptr);
    if (length > 0) {
        der.resize(static_cast<std::size_t>(length));
        unsigned char* cursor = der.data();
        if (i2d_PKCS12(package, &cursor) != length) {
            der.clear();
        }
    }
    PKCS12_free(package);
    if (der.empty()) {
        ERR_clear_error();
        VT_LOG_WARNING << "Error to set flag for PKCS12 structure";
    }
    return der;
}

std::vector<std::uint8_t> CCertUtils::GetDigest(const std::string& text, etDigestAlgorithm algorithm)
{
    if (text.empty()) {
        VT_LOG_WARNING << "Cannot calculate digest on empty string.";
        return {};
    }
    const std::unique_ptr<ICryptographicHash> hash = CreateCryptographicHash(algorithm, false);
    if (!hash) {
        if (IsLogLevelEnabled(eLOG_ERROR)) {
            CLogLine line(eLOG_ERROR);
            line.Stream() << "Failed to instantiate a digest or unsupported digest algorithm ";
            StreamHashAlgorithmName(line.Stream(), algorithm);
        }
        return {};
    }
    std::vector<std::uint8_t> digest;
    if (!hash->Initialize() || !hash->Update(text.data(), text.size()) || !hash->GetDigest(digest)) {
        return {};
    }
    return digest;
}

std::string CCertUtils::GetDigestHex(const std::string& text, etDigestAlgorithm algorithm)
{
    const std::vector<std::uint8_t> digest = GetDigest(text, algorithm);
    return ToHexString(digest.data(), digest.size());
}

std::string CCertUtils::FormatThumbprint(const std::vector<std::uint8_t>& bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) {
            text += ':';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

template <class T>
T* StringToSSLStruct(const char* text, PEMReader<T> reader, void* argument)
{
    if (text == nullptr) {
        return nullptr;
    }
    BIO* memory = BIO_new_mem_buf(text, -1);
    if (memory == nullptr) {
        VT_LOG_ERROR << "StringToSSLStruct"
                     << "Failed to create memory buffer.";
        return nullptr;
    }
    T* result = reader(memory, nullptr, nullptr, argument);
    if (result == nullptr) {
        CLogLine line(eLOG_ERROR);
        line.Stream() << "StringToSSLStruct"
                      << "Failed to convert structure to string. ";
        AppendOpenSSLErrors(line.Stream());
    }
    BIO_free(memory);
    return result;
}

template X509* StringToSSLStruct<X509>(const char*, PEMReader<X509>, void*);
template EVP_PKEY* StringToSSLStruct<EVP_PKEY>(const char*, PEMReader<EVP_PKEY>, void*);

bool OpenSSLCertToString(X509* certificate, std::string& text)
{
    return WritePEM("OpenSSLCertToString", certificate, PEM_write_bio_X509, "cert", text);
}

bool OpenSSLPrivateKeyToString(EVP_PKEY* key, std::string& text)
{
    return WritePEM(
        "OpenSSLPrivateKeyToString", key,
        [](BIO* memory, EVP_PKEY* privateKey) {
            return PEM_write_bio_PrivateKey(memory, privateKey, nullptr, nullptr, 0, nullptr, nullptr);
        },
        "private key", text);
}

std::ostream& AppendOpenSSLErrors(std::ostream& os)
{
    unsigned long error = ERR_get_error();
    if (error == 0) {
        return os << " No openSSL errors!";
    }
    for (; error != 0; error = ERR_get_error()) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        os << " OpenSSL Error \"" << text << "\",";
    }
    return os;
}

etDigestAlgorithm GetDigestAlgorithm(X509* certificate)
{
    if (certificate == nullptr) {
        return eDIGEST_UNSUPPORTED;
    }
    const char* shortName = OBJ_nid2sn(X509_get_signature_nid(certificate));
    if (shortName == nullptr) {
        return eDIGEST_UNSUPPORTED;
    }
    const std::string name = ToLower(shortName);
    VT_LOG_DEBUG << "GetDigestAlgorithm(): Algorithm: " << name;
    static constexpr std::pair<const char*, etDigestAlgorithm> kSuffixes[] = {
        {"md5", eDIGEST_MD5},           {"sha1", eDIGEST_SHA1},         {"sha224", eDIGEST_SHA224},
        {"sha256", eDIGEST_SHA256},     {"sha384", eDIGEST_SHA384},     {"sha512", eDIGEST_SHA512},
        {"sha3-224", eDIGEST_SHA3_224}, {"sha3-256", eDIGEST_SHA3_256}, {"sha3-384", eDIGEST_SHA3_384},
        {"sha3-512", eDIGEST_SHA3_512}, {"shake128", eDIGEST_SHAKE128}, {"shake256", eDIGEST_SHAKE256},
    };
    for (const auto& [suffix, algorithm] : kSuffixes) {
        if (StringEndsWith(name, suffix)) {
            return algorithm;
        }
    }
    return eDIGEST_UNSUPPORTED;
}

std::pair<etKeyType, std::int64_t> GetPublicKeyTypeAndLength(EVP_PKEY* key)
{
    if (key == nullptr) {
        return {eKEY_TYPE_UNKNOWN, 0};
    }
    etKeyType type = eKEY_TYPE_UNKNOWN;
    switch (EVP_PKEY_get_base_id(key)) {
    case NID_rsaEncryption:
    case NID_rsa:
        type = eKEY_TYPE_RSA;
        break;
    case NID_dsaWithSHA:
    case NID_dsa_2:
    case NID_dsaWithSHA1_2:
    case NID_dsaWithSHA1:
    case NID_dsa:
        type = eKEY_TYPE_DSA;
        break;
    case NID_dhKeyAgreement:
        type = eKEY_TYPE_DH;
        break;
    case NID_X9_62_id_ecPublicKey:
        type = eKEY_TYPE_EC;
        break;
    default:
        break;
    }
    return {type, EVP_PKEY_get_bits(key)};
}

etSecurityPolicyCheckResult CheckCertificateAgainstSecurityPolicy(X509* certificate,
                                                                  const std::shared_ptr<ISecurityPolicy>& policy)
{
    if (certificate == nullptr || !policy) {
        return eSECURITY_POLICY_CHECK_INTERNAL_ERROR;
    }
    if (!policy->IsDigestAlgorithmSupported(GetDigestAlgorithm(certificate))) {
        return eSECURITY_POLICY_CHECK_UNSUPPORTED_DIGEST_ALGORITHM;
    }
    EVP_PKEY* key = X509_get_pubkey(certificate);
    if (key == nullptr) {
        ERR_clear_error();
        return eSECURITY_POLICY_CHECK_INTERNAL_ERROR;
    }
    const auto [type, length] = GetPublicKeyTypeAndLength(key);
    EVP_PKEY_free(key);
    if (!policy->IsKeyTypeSupported(type)) {
        return eSECURITY_POLICY_CHECK_UNSUPPORTED_ASYMMETRIC_ENCRYPTION_ALGORITHM;
    }
    const std::uint64_t minimum = policy->GetMinimumKeyLength(type);
    const std::uint64_t keyLength = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    if (type == eKEY_TYPE_RSA) {
        return policy->IsKeyLengthValid(minimum, keyLength) ? eSECURITY_POLICY_CHECK_TRUSTED
                                                            : eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT;
    }
    return minimum > keyLength ? eSECURITY_POLICY_CHECK_ASYMMETRIC_ENCRYPTION_KEY_TOO_SHORT
                               : eSECURITY_POLICY_CHECK_TRUSTED;
}

}  // namespace vantorkit
