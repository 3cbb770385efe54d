/*
 * Reduces an HTTP status or a transport error to one failure category and writes the resulting
 * record as a single line of text. A status passes from FromHTTPStatus through SetHTTPStatus to
 * CategoryForHTTPStatus; a transport error enters by the constructor and CategoryForChannelError.
 * The transport path leaves the protocol error code at 0, which the stream operator takes as
 * absent.
 */
#include "provider/http/protocol/HTTPError.h"

#include <array>

namespace vantorkit {

CHTTPError::CHTTPError(const CChannelError& error)
    : m_eCategory(CategoryForChannelError(error.GetType())), m_sMessage(error.GetMessage())
{
}

CHTTPError CHTTPError::FromHTTPStatus(std::uint32_t unStatus)
{
    CHTTPError error;
    error.SetHTTPStatus(unStatus);
    return error;
}

void CHTTPError::SetHTTPStatus(std::uint32_t unStatus)
{
    // Code and category change together, so a later status replaces both and they cannot disagree.
    m_unProtocolErrorCode = unStatus;
    m_eCategory = CategoryForHTTPStatus(unStatus);
}

CHTTPError::etHTTPErrorCategory CHTTPError::CategoryForHTTPStatus(std::uint32_t unStatus)
{
    // 401 and 407 lie inside the 4xx range, so they must be tested before it. The rest of the
    // range shares one category: 404 and 409 both give INVALID_PARAM_ERROR.
    if (unStatus == 401) {
        return AUTHENTICATION_ERROR;
    }
    if (unStatus == 407) {
        return PROXY_AUTHENTICATION_ERROR;
    }
    if (unStatus >= 400 && unStatus <= 499) {
        return INVALID_PARAM_ERROR;
    }
    // Takes whatever is left, not only 5xx: 503 gives SERVER_ERROR, and so would 302 or 0.
    return SERVER_ERROR;
}

CHTTPError::etHTTPErrorCategory CHTTPError::CategoryForChannelError(CChannelError::etErrorType eType)
{
    switch (eType) {
    case CChannelError::eINVALID_URL:
        return INTERNAL_ERROR;
    case CChannelError::eINVALID_CERTIFICATE:
        return CERTIFICATE_ERROR;
    case CChannelError::eIDENTITY_NO_CERTIFICATE:
        return IDENTITY_NO_CERTIFICATE;
    case CChannelError::eIDENTITY_BAD_CERTIFICATE:
        return IDENTITY_BAD_CERTIFICATE;
    case CChannelError::eIDENTITY_UNSUPPORTED_CERTIFICATE:
        return IDENTITY_UNSUPPORTED_CERTIFICATE;
    case CChannelError::eIDENTITY_REVOKED_CERTIFICATE:
        return IDENTITY_REVOKED_CERTIFICATE;
    case CChannelError::eIDENTITY_EXPIRED_CERTIFICATE:
        return IDENTITY_EXPIRED_CERTIFICATE;
    case CChannelError::eIDENTITY_UNKNOWN_CA:
        return IDENTITY_UNKNOWN_CA;
    case CChannelError::eINVALID_CREDENTIALS:
        // The category status 401 gives too, so the category alone does not tell which path
        // reported it.
        return AUTHENTICATION_ERROR;
    case CChannelError::ePROXY_CONNECTION_ERROR:
        return PROXY_CONNECTION_ERROR;
    case CChannelError::ePROXY_AUTHENTICATION_ERROR:
        return PROXY_AUTHENTICATION_ERROR;
    case CChannelError::eCONNECTION_TIMEOUT:
        return TIMEOUT;
    case CChannelError::eCANCELLED:
        return CANCELLED;
    case CChannelError::eCONNECTION_TERMINATED_SSL_ERROR:
        return SECURE_CONNECTION_FAILED;
    // A type without a case of its own lands here, so one added to the enum becomes a
    // CONNECTION_ERROR without any compile error.
    default:
        return CONNECTION_ERROR;
    }
}

const char* HTTPErrorCategoryToString(std::uint32_t unCategory)
{
    // Indexed by the enum's numeric value, so the order must follow etHTTPErrorCategory: CONFLICT
    // is 19 and stands at index 19. Index 0 serves a default-constructed record.
    static constexpr std::array<const char*, 25> kNames{
        "UNKNOWN",
        "CANCELLED",
        "INTERNAL_ERROR",
        "INVALID_PARAM_ERROR",
        "TIMEOUT",
        "INVALID_RESPONSE",
        "AUTHENTICATION_ERROR",
        "CALL_MEDIA_PRESERVED",
        "REQUEST_PENDING",
        "CERTIFICATE_ERROR",
        "IDENTITY_NO_CERTIFICATE",
        "IDENTITY_BAD_CERTIFICATE",
        "IDENTITY_UNSUPPORTED_CERTIFICATE",
        "IDENTITY_REVOKED_CERTIFICATE",
        "IDENTITY_EXPIRED_CERTIFICATE",
        "IDENTITY_UNKNOWN_CA",
        "SECURE_CONNECTION_FAILED",
        "CONNECTION_ERROR",
        "SERVER_ERROR",
        "CONFLICT",
        "SERVER_NOT_READY",
        "PROXY_CONNECTION_ERROR",
        "PROXY_AUTHENTICATION_ERROR",
        "USER_NOT_FOUND",
        "USER_TEMPORARILY_UNAVAILABLE",
    };
    return unCategory < kNames.size() ? kNames[unCategory] : kNames[0];
}

std::ostream& operator<<(std::ostream& stream, const CHTTPError& error)
{
    // The getters are virtual, so a derived error prints its own values. A plain
    // FromHTTPStatus(404) prints "INVALID_PARAM_ERROR, Protocol Error Code: 404".
    stream << HTTPErrorCategoryToString(error.GetCategory());
    if (error.GetProtocolErrorCode() != 0) {
        stream << ", Protocol Error Code: " << error.GetProtocolErrorCode();
    }
    if (error.GetErrorCode() != 0) {
        stream << ", Error Code: " << error.GetErrorCode();
    }
    const std::string message = error.GetErrorMessage();
    if (!message.empty()) {
        stream << ", Error Msg: " << message;
    }
    const std::string display = error.GetDisplayMessage();
    if (!display.empty()) {
        stream << ", Display Msg: " << display;
    }
    return stream;
}

}  // namespace vantorkit
