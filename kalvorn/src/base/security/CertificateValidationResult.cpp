/*
 * Gives validation and enrollment codes their names and writes whole results as log text. Each
 * result kind has its own name table, since the same number differs between the two enums: 2 is
 * eCERT_VALIDATION_ERR_REVOKED in one and eCERT_ENROLLMENT_ERR_NOT_CONNECTED in the other. The
 * stream operators for results look up the name first and pass it to one shared template, which
 * does the formatting.
 */
#include "base/security/CertificateValidationResult.h"

namespace vantorkit {

namespace {

// Indexed by etCertificateValidationResult, so the order must follow the enum values 0 to 19.
constexpr const char* kValidationNames[] = {
    "eCERT_VALIDATION_ERR_UNTRUSTED",
    "eCERT_VALIDATION_TRUSTED",
    "eCERT_VALIDATION_ERR_REVOKED",
    "eCERT_VALIDATION_ERR_EXPIRED",
    "eCERT_VALIDATION_ERR_NOT_YET_VALID",
    "eCERT_VALIDATION_ERR_UNTRUSTED_ROOT",
    "eCERT_VALIDATION_ERR_REVOCATION_STATUS_UNKNOWN",
    "eCERT_VALIDATION_ERR_NOT_VALID_FOR_USAGE",
    "eCERT_VALIDATION_ERR_INVALID_EXTENSION",
    "eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY",
    "eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY",
    "eCERT_VALIDATION_ERR_INTERNAL_ERROR",
    "eCERT_VALIDATION_ERR_CERT_ENCODING",
    "eCERT_VALIDATION_ERR_CERT_PARSING_FAILURE",
    "eCERT_VALIDATION_ERR_INVALID_SIGNATURE",
    "eCERT_VALIDATION_ERR_REQUEST_CANCELED",
    "eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR",
    "eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL",
    "eCERT_VALIDATION_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM",
    "eCERT_VALIDATION_ERR_INVALID_DIGEST_ALGORITHM",
};

// Indexed by etCertificateEnrollmentResult in the same way, values 0 to 15.
constexpr const char* kEnrollmentNames[] = {
    "eCERT_ENROLLMENT_FAILED",
    "eCERT_ENROLLMENT_SUCCESS",
    "eCERT_ENROLLMENT_ERR_NOT_CONNECTED",
    "eCERT_ENROLLMENT_ERR_NOT_CA_IS_INVALID",
    "eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION",
    "eCERT_ENROLLMENT_ERR_CERT_ALREADY_ENROLLED",
    "eCERT_ENROLLMENT_ERR_WRONG_PASSWORD",
    "eCERT_ENROLLMENT_ERR_REQUEST_PENDING",
    "eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY",
    "eCERT_ENROLLMENT_IN_PROGRESS",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_MISSING",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_BAD",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_UNSUPPORTED",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_REVOKED",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_EXPIRED",
    "eCERT_ENROLLMENT_CLIENT_CERTIFICATE_CAUNKNOWN",
};

// N is deduced from the array, so the bound follows the table when a name is added. Code 20 lies
// just past the validation table and gives names[0], eCERT_VALIDATION_ERR_UNTRUSTED; both tables
// hold a failure at 0, so an unknown code does not read as a success.
template <std::size_t N>
const char* NameIn(const char* const (&names)[N], std::int32_t code)
{
    return code >= 0 && static_cast<std::size_t>(code) < N ? names[code] : names[0];
}

// The code in lower-case hexadecimal, the stream's number format kept.
template <class Result>
std::ostream& WriteResult(std::ostream& os, const Result& result, const char* name)
{
    // The hex and case settings would otherwise stay on the caller's stream. An unknown code keeps
    // its own number beside the fallback name: validation code 25 prints as
    // "eCERT_VALIDATION_ERR_UNTRUSTED 0x19".
    const std::ios_base::fmtflags flags = os.flags();
    os << result.m_sMessage << ": ( error = " << name << " 0x" << std::hex << std::nouppercase
       << static_cast<std::uint32_t>(result.m_eResult) << ")";
    os.flags(flags);
    return os;
}

}  // namespace

const char* GetCertificateValidationResultName(std::int32_t code) { return NameIn(kValidationNames, code); }

const char* GetCertificateEnrollmentResultName(std::int32_t code) { return NameIn(kEnrollmentNames, code); }

// Without this overload the unscoped enum would convert to an integer and print as a number.
std::ostream& operator<<(std::ostream& os, etCertificateValidationResult code)
{
    return os << GetCertificateValidationResultName(code);
}

std::ostream& operator<<(std::ostream& os, const CCertificateValidationResult& result)
{
    return WriteResult(os, result, GetCertificateValidationResultName(result.m_eResult));
}

std::ostream& operator<<(std::ostream& os, const CCertificateEnrollmentResult& result)
{
    return WriteResult(os, result, GetCertificateEnrollmentResultName(result.m_eResult));
}

}  // namespace vantorkit
