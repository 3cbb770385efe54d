/*
 * Turns socket errors into log text: the type becomes a name through a table, and the platform
 * number is added where it tells something.
 */
#include "base/socket/SocketError.h"

#include "base/SystemServices.h"

namespace vantorkit {

const char* GetSocketErrorTypeName(std::uint32_t type)
{
    // Indexed by the etSocketErrorType value, so the order must follow the enum from 0 to 20.
    static constexpr const char* kNames[] = {
        "SOCKET",
        "TLS",
        "SERVER_UNTRUSTED",
        "CONNECTION_TIMEOUT",
        "INVALID_STATE",
        "INVALID_PARAMETER",
        "UNRECOGNIZED_SERVER_NAME",
        "SSL_FATAL_ALERT",
        "INVALID_SERVER_IDENTITY",
        "INVALID_SERVICE_DOMAIN_IDENTITY",
        "SERVER_CERTIFICATE_CHAIN_REVOKED",
        "ENDPOINT_CERTIFICATE_UNKNOWN_CA",
        "ENDPOINT_CERTIFICATE_ACCESS_DENIED",
        "ENDPOINT_CERTIFICATE_BAD_CERTIFICATE",
        "ENDPOINT_CERTIFICATE_UNSUPPORTED_CERTIFICATE",
        "ENDPOINT_CERTIFICATE_NO_CERTIFICATE",
        "ENDPOINT_CERTIFICATE_REVOKED",
        "ENDPOINT_CERTIFICATE_EXPIRED",
        "ENDPOINT_CERTIFICATE_UNKNOWN",
        "SSL_HANDSHAKE_FAILURE",
        "PRIVATE_TRUST_STORE_ERROR",
    };
    // The bound check also catches eSOCKET_ERROR_NONE, whose value 0xFFFFFFFF lies far past the
    // table.
    return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "UNKNOWN";
}

std::ostream& operator<<(std::ostream& os, const CSocketError& error)
{
    os << GetSocketErrorTypeName(error.m_eType);
    // Type 3 with number 0 prints just CONNECTION_TIMEOUT, while SOCKET prints its number even
    // when that is 0.
    if (error.m_eType == eSOCKET_ERROR_SOCKET || error.m_nError != 0) {
        os << ": " << GetErrorText(error.m_nError) << " (" << error.m_nError << ")";
    }
    return os;
}

}  // namespace vantorkit
