#include "base/http/ChannelError.h"

#include <array>

#include "base/Assert.h"

namespace vantorkit {
namespace {

constexpr std::array<const char*, CChannelError::eUNKNOWN + 1> kErrorTypeNames = {
    "eNO_ERROR",
    "eINVALID_URL",
    "eHOST_UNREACHABLE",
    "eNETWORK_PROBLEM",
    "eINVALID_CERTIFICATE",
    "eIDENTITY_NO_CERTIFICATE",
    "eIDENTITY_BAD_CERTIFICATE",
    "eIDENTITY_UNSUPPORTED_CERTIFICATE",
    "eIDENTITY_REVOKED_CERTIFICATE",
    "eIDENTITY_EXPIRED_CERTIFICATE",
    "eIDENTITY_UNKNOWN_CA",
    "eINVALID_CREDENTIALS",
    "ePROXY_CONNECTION_ERROR",
    "ePROXY_AUTHENTICATION_ERROR",
    "eUNSUPORTED_PROTOCOL",
    "eCONNECTION_TIMEOUT",
    "eCONNECTION_LOST",
    "eUNSUPORTED_METHOD",
    "eCANCELLED",
    "eUNABLE_TO_HANDLE_RESPONSE",
    "eCHANNEL_NOT_CONNECTED",
    "eCHANNEL_DISCONNECTED",
    "eCONNECTION_SERVICE_UNABLE_TO_CONNECT",
    "eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_WEBSOCKET",
    "eCONNECTION_SERVICE_NOT_CONFIGURED_FOR_HTTP",
    "eCONNECTION_TERMINATED_ERROR_REFUSED",
    "eCONNECTION_TERMINATED_SSL_ERROR",
    "ePROTOCOL_ERROR",
    "eUNKNOWN",
};

}  // namespace

const char* ChannelErrorTypeToString(CChannelError::etErrorType eType)
{
    const auto index = static_cast<std::uint32_t>(eType);
    if (index >= kErrorTypeNames.size()) {
        VT_FATAL("Map did not cover all error types");
    }
    return kErrorTypeNames[index];
}

std::ostream& operator<<(std::ostream& stream, const CChannelError& error)
{
    stream << ChannelErrorTypeToString(error.GetType());
    if (!error.GetMessage().empty()) {
        stream << ": " << error.GetMessage();
    }
    return stream;
}

}  // namespace vantorkit
