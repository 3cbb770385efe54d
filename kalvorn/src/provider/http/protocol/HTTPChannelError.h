// Error documents: what deserialization yields for a body it cannot use
// (CHTTPChannelError), and the service's error body (CHTTPChannelError_v1),
// whose first error element decides the category and the message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {

class CHTTPChannelError : public IHTTPChannelData, public CHTTPError {
public:
    CHTTPChannelError() = default;
    CHTTPChannelError(etHTTPErrorCategory eCategory, std::string sMessage)
        : CHTTPError(eCategory, std::move(sMessage))
    {
    }

    etDataType GetDataType() const override { return eDATA_ERROR; }
};

class CHTTPErrorElement_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPErrorElement_v1();
};

class CHTTPErrorAdditionalData_v1 final : public COptionalJSONSerializableObject {
public:
    CHTTPErrorAdditionalData_v1();
};

class CHTTPChannelError_v1 final : public CHTTPChannelError {
public:
    CHTTPChannelError_v1();
    static std::shared_ptr<CHTTPChannelError_v1> Create() { return std::make_shared<CHTTPChannelError_v1>(); }

    std::string GetMediaType() const override;
    // Reads the members, then takes the category and message from the first error element.
    void FromJson(const Json::Value& value) override;

    // "errorCode" of the first error element, 0 when none.
    std::uint32_t GetErrorCode() const override;
    // "displayMsg" of the first error element, empty when none.
    std::string GetDisplayMessage() const override;
    // "additionalData" "retryAfter" in milliseconds.
    COptional<std::uint32_t> GetRetryAfter() const override;

    // The category of a service error code.
    static etHTTPErrorCategory CategoryForErrorCode(std::uint32_t unErrorCode);

private:
    std::shared_ptr<CHTTPErrorElement_v1> FirstError() const;
};

}  // namespace vantorkit
