/*
 * Turns certificate store results into log text, looking the code up in a name table and writing
 * it beside the message.
 */
#include "base/security/CertificateStoreResult.h"

#include "base/Assert.h"

namespace vantorkit {

const char* GetCertificateStoreResultName(std::int32_t code)
{
    // The position is the enum value, so a new code needs its name at the same index; 11 gives
    // eCERT_STORE_ERR_MISSING_CERT_STORE.
    static constexpr const char* kNames[] = {
        "eCERT_STORE_ERR_CERT_ERROR",
        "eCERT_STORE_SUCCESS",
        "eCERT_STORE_ERR_BAD_CERTIFICATE",
        "eCERT_STORE_ERR_INTERNAL_ERROR",
        "eCERT_STORE_ERR_CERT_STORE_CREATION_FAILURE",
        "eCERT_STORE_ERR_CERT_STORE_EXISTS",
        "eCERT_STORE_ERR_CERT_STORE_ERROR",
        "eCERT_STORE_ERR_BAD_PRIVATE_KEY",
        "eCERT_STORE_ERR_KEY_CONTAINER_FAILURE",
        "eCERT_STORE_ERR_PRIVATE_KEY_STORE_FAILURE",
        "eCERT_STORE_ERR_PRIVATE_KEY_EXPORT_FAILURE",
        "eCERT_STORE_ERR_MISSING_CERT_STORE",
        "eCERT_STORE_ERR_EPT_CERT_STORE_FAILURE",
        "eCERT_STORE_ERR_ENCRYPTION_FAILURE",
        "eCERT_STORE_ERR_DECRYPTION_FAILURE",
        "eCERT_STORE_ERR_UNSUPPORTED_CERT_STORE_FORMAT",
        "eCERT_STORE_ERR_KEY_LENGTH_TOO_SMALL",
        "eCERT_STORE_ERR_INVALID_ASYMMETRIC_ENCRYPTION_ALGORITHM",
        "eCERT_STORE_ERR_INVALID_DIGEST_ALGORITHM",
    };
    if (code < 0 || static_cast<std::size_t>(code) >= std::size(kNames)) {
        VT_FATAL("Unhandled switch case");
    }
    return kNames[code];
}

std::ostream& operator<<(std::ostream& os, const CertificateStoreResult& result)
{
    // std::hex stays set on a stream, so the flags are saved here and put back once the code is
    // written. Code 11 with the message "No store" gives "No store:  ( error =
    // 0xb(eCERT_STORE_ERR_MISSING_CERT_STORE))"; m_nDetail is not printed.
    const std::ios_base::fmtflags flags = os.flags();
    os << result.m_sMessage << ": "
       << " ( error = 0x" << std::hex << static_cast<std::uint32_t>(result.m_eCode);
    os.flags(flags);
    return os << "(" << GetCertificateStoreResultName(result.m_eCode) << ")"
              << ")";
}

}  // namespace vantorkit
