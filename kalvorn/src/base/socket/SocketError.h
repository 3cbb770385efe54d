// How a socket operation failed: an error type and the platform's error number
// (errno, 0 when none applies). Values, passed to observers by reference.
#pragma once

#include <cstdint>
#include <ostream>

namespace vantorkit {

enum etSocketErrorType : std::uint32_t {
    eSOCKET_ERROR_SOCKET = 0,
    eSOCKET_ERROR_TLS = 1,
    eSOCKET_ERROR_SERVER_UNTRUSTED = 2,
    eSOCKET_ERROR_CONNECTION_TIMEOUT = 3,
    eSOCKET_ERROR_INVALID_STATE = 4,
    eSOCKET_ERROR_INVALID_PARAMETER = 5,
    eSOCKET_ERROR_UNRECOGNIZED_SERVER_NAME = 6,
    eSOCKET_ERROR_SSL_FATAL_ALERT = 7,
    eSOCKET_ERROR_INVALID_SERVER_IDENTITY = 8,
    eSOCKET_ERROR_INVALID_SERVICE_DOMAIN_IDENTITY = 9,
    eSOCKET_ERROR_SERVER_CERTIFICATE_CHAIN_REVOKED = 10,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_UNKNOWN_CA = 11,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_ACCESS_DENIED = 12,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_BAD_CERTIFICATE = 13,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_UNSUPPORTED_CERTIFICATE = 14,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_NO_CERTIFICATE = 15,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_REVOKED = 16,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_EXPIRED = 17,
    eSOCKET_ERROR_ENDPOINT_CERTIFICATE_UNKNOWN = 18,
    eSOCKET_ERROR_SSL_HANDSHAKE_FAILURE = 19,
    eSOCKET_ERROR_PRIVATE_TRUST_STORE_ERROR = 20,
    eSOCKET_ERROR_NONE = 0xFFFFFFFFu,
};

// "SOCKET" ... "PRIVATE_TRUST_STORE_ERROR"; "UNKNOWN" for no error and any value above 20.
const char* GetSocketErrorTypeName(std::uint32_t type);

struct CSocketError {
    CSocketError() = default;
    CSocketError(std::uint32_t type, std::int32_t error) : m_eType(type), m_nError(error) {}

    bool IsError() const { return m_eType != eSOCKET_ERROR_NONE; }

    std::uint32_t m_eType = eSOCKET_ERROR_NONE;
    std::int32_t m_nError = 0;
};

inline bool operator==(const CSocketError& a, const CSocketError& b)
{
    return a.m_eType == b.m_eType && a.m_nError == b.m_nError;
}

// The type name; then, for SOCKET or a non-zero number, ": ", the error text and " (number)".
std::ostream& operator<<(std::ostream& os, const CSocketError& error);

// Ports tried from low upwards.
struct CPortRange {
    std::uint16_t m_usLow = 0;
    std::uint16_t m_usHigh = 0;
};

}  // namespace vantorkit
