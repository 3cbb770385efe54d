// Why a call or one of its operations failed, as the call reports it.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

// The numbers are fixed: the host maps them by number.
enum etCallErrorCode : std::uint32_t {
    eCALL_ERROR_NONE = 0,
    eCALL_ERROR_OPERATION_IN_PROGRESS = 1,
    eCALL_ERROR_OPERATION_FAILED = 2,
    eCALL_ERROR_REJECTED = 3,
    eCALL_ERROR_USER_NOT_FOUND = 6,
    eCALL_ERROR_USER_TEMPORARILY_UNAVAILABLE = 7,
    eCALL_ERROR_TIMEOUT = 9,
    // A request could not be handed to the network.
    eCALL_ERROR_NETWORK_SEND = 10,
    eCALL_ERROR_INVALID_STATE = 13,
    eCALL_ERROR_INVALID_PARAMETER = 14,
    eCALL_ERROR_NETWORK = 15,
    eCALL_ERROR_INTERNAL = 18,
    eCALL_ERROR_NOT_SUPPORTED = 22,
    eCALL_ERROR_MEDIA_NOT_CREATED = 23,
    eCALL_ERROR_MEDIA_NOT_STARTED = 24,
    // The far end's media description could not be applied.
    eCALL_ERROR_REMOTE_MEDIA_NOT_PROCESSED = 25,
    eCALL_ERROR_CELLULAR_CALL_IN_PROGRESS = 27,
    eCALL_ERROR_NOT_AUTHORISED = 29,
    eCALL_ERROR_WIFI_UNAVAILABLE = 30,
    eCALL_ERROR_CERTIFICATE_AUTHENTICATION = 45,
    eCALL_ERROR_NO_CLIENT_CERTIFICATE = 46,
    eCALL_ERROR_BAD_CLIENT_CERTIFICATE = 47,
    eCALL_ERROR_UNSUPPORTED_CLIENT_CERTIFICATE = 48,
    eCALL_ERROR_REVOKED_CLIENT_CERTIFICATE = 49,
    eCALL_ERROR_EXPIRED_CLIENT_CERTIFICATE = 50,
    eCALL_ERROR_UNKNOWN_CERTIFICATE_AUTHORITY = 51,
    eCALL_ERROR_PROXY_CONNECTION = 52,
    eCALL_ERROR_PROXY_AUTHENTICATION = 53,
};

// Passed by value with every failure event. Where the call service or the transport gave a
// cause, the protocol fields carry it: the service's error code (or the HTTP status) and its
// text (or the transport's), and the seconds the service asked to wait before a retry.
struct CallFailure {
    CallFailure(etCallErrorCode eError = eCALL_ERROR_NONE) : m_eError(eError) {}  // NOLINT: built from a code
    CallFailure(etCallErrorCode eError, std::int32_t nProtocolErrorCode, std::string sProtocolErrorText)
        : m_eError(eError), m_nProtocolErrorCode(nProtocolErrorCode), m_sProtocolErrorText(std::move(sProtocolErrorText))
    {
    }

    etCallErrorCode m_eError;
    std::int32_t m_nProtocolErrorCode = 0;
    std::string m_sProtocolErrorText;
    std::uint32_t m_unSecondsUntilRetry = 0;
};

}  // namespace vantorkit
