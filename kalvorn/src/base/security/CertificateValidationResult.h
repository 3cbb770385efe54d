// Results of a certificate validation and of a certificate enrollment: a code,
// a detail word (a platform status where one caused the failure) and a text.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

// Code 0 is a failure and 1 is the only value that means trusted, so callers must compare with
// eCERT_VALIDATION_TRUSTED and not test for nonzero. The values index a name table in
// CertificateValidationResult.cpp: a new one goes at the end, together with its name there, or it
// is logged under the name of 0.
enum etCertificateValidationResult : std::int32_t {
    eCERT_VALIDATION_ERR_UNTRUSTED = 0,
    eCERT_VALIDATION_TRUSTED = 1,
    eCERT_VALIDATION_ERR_REVOKED = 2,
    eCERT_VALIDATION_ERR_EXPIRED = 3,
    eCERT_VALIDATION_ERR_NOT_YET_VALID = 4,
    eCERT_VALIDATION_ERR_UNTRUSTED_ROOT = 5,
    eCERT_VALIDATION_ERR_REVOCATION_STATUS_UNKNOWN = 6,
    eCERT_VALIDATION_ERR_NOT_VALID_FOR_USAGE = 7,
    eCERT_VALIDATION_ERR_INVALID_EXTENSION = 8,
    eCERT_VALIDATION_ERR_INVALID_SERVICE_DOMAIN_IDENTITY = 9,
    eCERT_VALIDATION_ERR_INVALID_SERVER_IDENTITY = 10,
    eCERT_VALIDATION_ERR_INTERNAL_ERROR = 11,
    eCERT_VALIDATION_ERR_CERT_ENCODING = 12,
    eCERT_VALIDATION_ERR_CERT_PARSING_FAILURE = 13,
    eCERT_VALIDATION_ERR_INVALID_SIGNATURE = 14,
    eCERT_VALIDATION_ERR_REQUEST_CANCELED = 15,
    eCERT_VALIDATION_ERR_PRIVATE_TRUST_STORE_ERROR = 16,
    eCERT_VALIDATION_ERR_KEY_LENGTH_TOO_SMALL = 17,
    eCERT_VALIDATION_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM = 18,
    eCERT_VALIDATION_ERR_INVALID_DIGEST_ALGORITHM = 19,
};

// Follows the same pattern, 0 for failure and 1 for success, with its own name table.
enum etCertificateEnrollmentResult : std::int32_t {
    eCERT_ENROLLMENT_FAILED = 0,
    eCERT_ENROLLMENT_SUCCESS = 1,
    eCERT_ENROLLMENT_ERR_NOT_CONNECTED = 2,
    eCERT_ENROLLMENT_ERR_NOT_CA_IS_INVALID = 3,
    eCERT_ENROLLMENT_ERR_NOT_CONFIGURATION = 4,
    eCERT_ENROLLMENT_ERR_CERT_ALREADY_ENROLLED = 5,
    eCERT_ENROLLMENT_ERR_WRONG_PASSWORD = 6,
    eCERT_ENROLLMENT_ERR_REQUEST_PENDING = 7,
    eCERT_ENROLLMENT_ERR_FAILED_TO_SET_IDENTITY = 8,
    // In progress is neither outcome, so code that treats everything but eCERT_ENROLLMENT_SUCCESS
    // as a failure would also catch it.
    eCERT_ENROLLMENT_IN_PROGRESS = 9,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_MISSING = 10,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_BAD = 11,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_UNSUPPORTED = 12,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_REVOKED = 13,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_EXPIRED = 14,
    eCERT_ENROLLMENT_CLIENT_CERTIFICATE_CAUNKNOWN = 15,
};

// Names of the tables; a code outside them reads as 0.
const char* GetCertificateValidationResultName(std::int32_t code);
const char* GetCertificateEnrollmentResultName(std::int32_t code);
std::ostream& operator<<(std::ostream& os, etCertificateValidationResult code);

class CCertificateValidationResult {
public:
    CCertificateValidationResult() = default;
    // The message is taken by value and moved in, so a temporary text is not copied.
    CCertificateValidationResult(etCertificateValidationResult result, std::int32_t detail, std::string message)
        : m_eResult(result), m_nDetail(detail), m_sMessage(std::move(message))
    {
    }
    // The declared destructor and copy operations suppress the implicit moves, so moving a result
    // copies it, text included.
    virtual ~CCertificateValidationResult() = default;
    CCertificateValidationResult(const CCertificateValidationResult&) = default;
    CCertificateValidationResult& operator=(const CCertificateValidationResult&) = default;

    // Starts as untrusted, so a result that nobody fills in cannot read as trusted.
    etCertificateValidationResult m_eResult = eCERT_VALIDATION_ERR_UNTRUSTED;
    // Not part of the streamed text; a caller that wants it logged has to write it itself.
    std::int32_t m_nDetail = 0;
    std::string m_sMessage;
};

// Has the same layout as the validation result but is an unrelated type, so operator<< picks the
// enrollment names and a code of one kind cannot be passed to the constructor of the other.
class CCertificateEnrollmentResult {
public:
    CCertificateEnrollmentResult() = default;
    CCertificateEnrollmentResult(etCertificateEnrollmentResult result, std::int32_t detail, std::string message)
        : m_eResult(result), m_nDetail(detail), m_sMessage(std::move(message))
    {
    }
    virtual ~CCertificateEnrollmentResult() = default;
    CCertificateEnrollmentResult(const CCertificateEnrollmentResult&) = default;
    CCertificateEnrollmentResult& operator=(const CCertificateEnrollmentResult&) = default;

    // A result left at its defaults prints as ": ( error = eCERT_ENROLLMENT_FAILED 0x0)".
    etCertificateEnrollmentResult m_eResult = eCERT_ENROLLMENT_FAILED;
    std::int32_t m_nDetail = 0;
    std::string m_sMessage;
};

// "message: ( error = NAME 0xhex)".
std::ostream& operator<<(std::ostream& os, const CCertificateValidationResult& result);
std::ostream& operator<<(std::ostream& os, const CCertificateEnrollmentResult& result);

}  // namespace vantorkit
