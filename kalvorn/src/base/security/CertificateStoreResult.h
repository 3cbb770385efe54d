// Result of an operation on the certificate store or the client identity.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

// Zero is an error and 1 is success, so a nonzero test does not tell success from failure; compare
// with eCERT_STORE_SUCCESS. The values run without gaps because GetCertificateStoreResultName uses
// them as array indexes.
enum etCertificateStoreResult : std::int32_t {
    eCERT_STORE_ERR_CERT_ERROR = 0,
    eCERT_STORE_SUCCESS = 1,
    eCERT_STORE_ERR_BAD_CERTIFICATE = 2,
    eCERT_STORE_ERR_INTERNAL_ERROR = 3,
    eCERT_STORE_ERR_CERT_STORE_CREATION_FAILURE = 4,
    eCERT_STORE_ERR_CERT_STORE_EXISTS = 5,
    eCERT_STORE_ERR_CERT_STORE_ERROR = 6,
    eCERT_STORE_ERR_BAD_PRIVATE_KEY = 7,
    eCERT_STORE_ERR_KEY_CONTAINER_FAILURE = 8,
    eCERT_STORE_ERR_PRIVATE_KEY_STORE_FAILURE = 9,
    eCERT_STORE_ERR_PRIVATE_KEY_EXPORT_FAILURE = 10,
    eCERT_STORE_ERR_MISSING_CERT_STORE = 11,
    eCERT_STORE_ERR_EPT_CERT_STORE_FAILURE = 12,
    eCERT_STORE_ERR_ENCRYPTION_FAILURE = 13,
    eCERT_STORE_ERR_DECRYPTION_FAILURE = 14,
    eCERT_STORE_ERR_UNSUPPORTED_CERT_STORE_FORMAT = 15,
    eCERT_STORE_ERR_KEY_LENGTH_TOO_SMALL = 16,
    eCERT_STORE_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM = 17,
    eCERT_STORE_ERR_INVALID_DIGEST_ALGORITHM = 18,
};

// A code outside the table is fatal.
const char* GetCertificateStoreResultName(std::int32_t code);

class CertificateStoreResult {
public:
    CertificateStoreResult() = default;
    CertificateStoreResult(etCertificateStoreResult code, std::int32_t detail, std::string message)
        : m_eCode(code), m_nDetail(detail), m_sMessage(std::move(message))
    {
    }

    // Compares all three fields, so two results with the same code but different message texts are
    // unequal. To ask only for the outcome, compare m_eCode.
    bool operator==(const CertificateStoreResult& other) const = default;

    // A default-constructed result is a failure until a code is assigned.
    etCertificateStoreResult m_eCode = eCERT_STORE_ERR_CERT_ERROR;
    // Takes part in equality but is left out of the streamed text.
    std::int32_t m_nDetail = 0;
    std::string m_sMessage;
};

// "message:  ( error = 0xhex(NAME))".
std::ostream& operator<<(std::ostream& os, const CertificateStoreResult& result);

}  // namespace vantorkit
