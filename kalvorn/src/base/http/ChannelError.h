// The failure record of every transport (HTTP sessions, WebSocket sessions,
// channels, the connection service): an error type and a message. A value,
// handed to error callbacks and copied freely; never thrown.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantorkit {

class CChannelError {
public:
    // The names written are these identifiers, misspellings included.
    enum etErrorType : std::int32_t {
        eNO_ERROR = 0,
        eINVALID_URL = 1,
        eHOST_UNREACHABLE = 2,
        eNETWORK_PROBLEM = 3,
        eINVALID_CERTIFICATE = 4,
        eIDENTITY_NO_CERTIFICATE = 5,
        eIDENTITY_BAD_CERTIFICATE = 6,
        eIDENTITY_UNSUPPORTED_CERTIFICATE = 7,
        eIDENTITY_REVOKED_CERTIFICATE = 8,
        eIDENTITY_EXPIRED_CERTIFICATE = 9,
        eIDENTITY_UNKNOWN_CA = 10,
        eINVALID_CREDENTIALS = 11,
        ePROXY_CONNECTION_ERROR = 12,
        ePROXY_AUTHENTICATION_ERROR = 13,
        eUNSUPORTED_PROTOCOL = 14,
        eCONNECTION_TIMEOUT = 15,
        eCONNECTION_LOST = 16,
        eUNSUPORTED_METHOD = 17,
        eCANCELLED = 18,
        eUNABLE_TO_HANDLE_RESPONSE = 19,
        eCHANNEL_NOT_CONNECTED = 20,
        eCHANNEL_DISCONNECTED = 21,
        eCONNECTION_SERVICE_UNABLE_TO_CONNECT = 22,
        eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET = 23,
        eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_HTTP = 24,
        eCONNECTION_TERMINATED_ERROR_REFUSED = 25,
        eCONNECTION_TERMINATED_SSL_ERROR = 26,
        ePROTOCOL_ERROR = 27,
        eUNKNOWN = 28,
    };

    CChannelError() = default;
    CChannelError(std::string sMessage, etErrorType eType) : m_eType(eType), m_sMessage(std::move(sMessage)) {}

    etErrorType GetType() const { return m_eType; }
    const std::string& GetMessage() const { return m_sMessage; }

private:
    etErrorType m_eType = eNO_ERROR;
    std::string m_sMessage;
};

// The type's name; a value outside the table is fatal.
const char* ChannelErrorTypeToString(CChannelError::etErrorType eType);

// The type's name, then ": " and the message when there is one.
std::ostream& operator<<(std::ostream& stream, const CChannelError& error);

}  // namespace vantorkit
