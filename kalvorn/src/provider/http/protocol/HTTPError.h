// The call service's failure record: a category, the HTTP status it came from
// (0 otherwise) and a message. Every failure the protocol layer reports to a
// call session or a connection observer is one of these, or carries one.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/Optional.h"
#include "base/http/ChannelError.h"

namespace vantorkit {

class CHTTPError {
public:
    enum etHTTPErrorCategory : std::uint32_t {
        CANCELLED = 1,
        INTERNAL_ERROR = 2,
        INVALID_PARAM_ERROR = 3,
        TIMEOUT = 4,
        INVALID_RESPONSE = 5,
        AUTHENTICATION_ERROR = 6,
        CALL_MEDIA_PRESERVED = 7,
        REQUEST_PENDING = 8,
        CERTIFICATE_ERROR = 9,
        IDENTITY_NO_CERTIFICATE = 10,
        IDENTITY_BAD_CERTIFICATE = 11,
        IDENTITY_UNSUPPORTED_CERTIFICATE = 12,
        IDENTITY_REVOKED_CERTIFICATE = 13,
        IDENTITY_EXPIRED_CERTIFICATE = 14,
        IDENTITY_UNKNOWN_CA = 15,
        SECURE_CONNECTION_FAILED = 16,
        CONNECTION_ERROR = 17,
        SERVER_ERROR = 18,
        CONFLICT = 19,
        SERVER_NOT_READY = 20,
        PROXY_CONNECTION_ERROR = 21,
        PROXY_AUTHENTICATION_ERROR = 22,
        USER_NOT_FOUND = 23,
        USER_TEMPORARILY_UNAVAILABLE = 24,
    };

    // Category 0, code 0, no message.
    CHTTPError() = default;
    CHTTPError(etHTTPErrorCategory eCategory, std::string sMessage)
        : m_eCategory(eCategory), m_sMessage(std::move(sMessage))
    {
    }
    // The category of the transport error's type, its text as the message.
    explicit CHTTPError(const CChannelError& error);
    virtual ~CHTTPError() = default;
    CHTTPError(const CHTTPError&) = default;
    CHTTPError& operator=(const CHTTPError&) = default;

    // The category by the status, the status as the protocol error code, no message.
    static CHTTPError FromHTTPStatus(std::uint32_t unStatus);

    virtual etHTTPErrorCategory GetCategory() const { return m_eCategory; }
    // The service's own error code, where a document carries one.
    virtual std::uint32_t GetErrorCode() const { return 0; }
    virtual std::string GetErrorMessage() const { return m_sMessage; }
    virtual std::string GetDisplayMessage() const { return {}; }
    virtual COptional<std::uint32_t> GetRetryAfter() const { return {}; }

    std::uint32_t GetProtocolErrorCode() const { return m_unProtocolErrorCode; }
    // Code and category from the status; the message stays.
    void SetHTTPStatus(std::uint32_t unStatus);

    static etHTTPErrorCategory CategoryForHTTPStatus(std::uint32_t unStatus);
    static etHTTPErrorCategory CategoryForChannelError(CChannelError::etErrorType eType);

protected:
    void SetCategory(etHTTPErrorCategory eCategory) { m_eCategory = eCategory; }
    void SetErrorMessage(std::string sMessage) { m_sMessage = std::move(sMessage); }

private:
    etHTTPErrorCategory m_eCategory = static_cast<etHTTPErrorCategory>(0);
    std::uint32_t m_unProtocolErrorCode = 0;
    std::string m_sMessage;
};

// The category's name; "UNKNOWN" outside the table.
const char* HTTPErrorCategoryToString(std::uint32_t unCategory);

// The name, then the protocol error code, the service's code, the message and
// the display message, each only when present.
std::ostream& operator<<(std::ostream& stream, const CHTTPError& error);

}  // namespace vantorkit
