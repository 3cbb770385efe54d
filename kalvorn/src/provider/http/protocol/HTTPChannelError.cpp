/*
 * Reads the service's error body and maps its first error element to the category and message that
 * CHTTPError carries. The constructors register the known members, FromJson() fills them and then
 * derives the error state, and the getters read the same members on demand. Further error elements
 * are kept but do not influence the result.
 */
#include "provider/http/protocol/HTTPChannelError.h"

#include "provider/http/protocol/HTTPDocumentFields.h"
#include "provider/http/protocol/HTTPJSONKeys.h"

namespace vantorkit {

CHTTPErrorElement_v1::CHTTPErrorElement_v1()
{
    AddUInt32Field(httpkeys::kErrorCode);
    AddStringField(httpkeys::kErrorMsg);
    AddStringField(httpkeys::kDisplayMsg);
}

CHTTPErrorAdditionalData_v1::CHTTPErrorAdditionalData_v1()
{
    AddUInt32Field(httpkeys::kRetryAfter);
}

CHTTPChannelError_v1::CHTTPChannelError_v1()
{
    AddVectorField(httpkeys::kError, httpfields::ElementFactory<CHTTPErrorElement_v1>());
    // GetRetryAfter() dereferences this object directly, so it has to be registered here.
    AddObjectField(httpkeys::kAdditionalData, std::make_shared<CHTTPErrorAdditionalData_v1>());
}

std::string CHTTPChannelError_v1::GetMediaType() const
{
    return httpmediatypes::kError;
}

void CHTTPChannelError_v1::FromJson(const Json::Value& value)
{
    // The members must be read first, since FirstError() looks at them. With no error element, or
    // one lacking a code or message, the corresponding error state stays as it was.
    CHTTPChannelError::FromJson(value);
    const auto pFirst = FirstError();
    if (!pFirst) {
        return;
    }
    if (const auto code = pFirst->GetUInt32Field(httpkeys::kErrorCode)) {
        SetCategory(CategoryForErrorCode(*code));
    }
    if (const auto message = pFirst->GetStringField(httpkeys::kErrorMsg)) {
        SetErrorMessage(*message);
    }
}

std::uint32_t CHTTPChannelError_v1::GetErrorCode() const
{
    const auto pFirst = FirstError();
    return pFirst ? pFirst->GetUInt32Field(httpkeys::kErrorCode).ValueOr(0) : 0;
}

std::string CHTTPChannelError_v1::GetDisplayMessage() const
{
    const auto pFirst = FirstError();
    return pFirst ? pFirst->GetStringField(httpkeys::kDisplayMsg).ValueOr("") : "";
}

COptional<std::uint32_t> CHTTPChannelError_v1::GetRetryAfter() const
{
    return GetObjectField(httpkeys::kAdditionalData)->GetUInt32Field(httpkeys::kRetryAfter);
}

// The order matters because the ranges overlap: exact codes and the narrower 403 ranges must come
// before the general 4xx test. For example, 4220072 gives SERVER_NOT_READY and 4030001
// AUTHENTICATION_ERROR, though both lie within 4000000 to 4999999, while 404 falls through to
// INVALID_PARAM_ERROR. A code that matches nothing, 0 included, is a SERVER_ERROR.
CHTTPError::etHTTPErrorCategory CHTTPChannelError_v1::CategoryForErrorCode(std::uint32_t code)
{
    const auto within = [code](std::uint32_t low, std::uint32_t high) { return code >= low && code <= high; };
    if (code == 401) {
        return AUTHENTICATION_ERROR;
    }
    if (code == 4220072) {
        return SERVER_NOT_READY;
    }
    if (code == 4220078) {
        return CALL_MEDIA_PRESERVED;
    }
    if (code == 5000023) {
        return REQUEST_PENDING;
    }
    if (within(403000, 403999) || within(4030000, 4039999)) {
        return AUTHENTICATION_ERROR;
    }
    if (code == 409) {
        return CONFLICT;
    }
    if (within(4000000, 4999999) || within(400, 499) || within(400000, 499999)) {
        return INVALID_PARAM_ERROR;
    }
    if (code == 5000033) {
        return USER_TEMPORARILY_UNAVAILABLE;
    }
    if (code == 5000010) {
        return USER_NOT_FOUND;
    }
    return SERVER_ERROR;
}

std::shared_ptr<CHTTPErrorElement_v1> CHTTPChannelError_v1::FirstError() const
{
    const auto errors = httpfields::GetElements<CHTTPErrorElement_v1>(*this, httpkeys::kError);
    return errors.empty() ? nullptr : errors.front();
}

}  // namespace vantorkit
