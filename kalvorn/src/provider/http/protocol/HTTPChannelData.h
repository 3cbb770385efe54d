// The base of every versioned JSON document of the call service and of its
// notification channel: an object of optional fields that knows its data type,
// its media type and its log text.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/OptionalJSONSerializable.h"
#include "provider/http/protocol/HTTPError.h"

namespace vantorkit {

class IHTTPChannelData : public COptionalJSONSerializableObject {
public:
    enum etDataType : std::uint32_t {
        eDATA_ERROR = 1,
        eDATA_CALL = 2,
        eDATA_CALL_ACTION = 3,
        eDATA_CALL_PREFERENCES = 4,
        eDATA_CALLS = 5,
        eDATA_RESOURCES = 6,
        eDATA_SERVICES = 7,
        eDATA_NOTIFICATION_ERROR = 8,
        eDATA_NOTIFICATION_DISCOVERY = 9,
        eDATA_NOTIFICATION_SUBSCRIBE = 10,
        eDATA_NOTIFICATION_SUBSCRIBED = 11,
        eDATA_NOTIFICATION_NOTIFY = 12,
        eDATA_NOTIFICATION_NOTIFICATION = 13,
        eDATA_NOTIFICATION_NOTIFIED = 14,
        eDATA_SSE_PING = 15,
        eDATA_SSE_RESPONSE = 16,
    };

    virtual etDataType GetDataType() const = 0;
    // Empty unless the document is a REST body of a media type.
    virtual std::string GetMediaType() const { return {}; }
    // A line break, then the value styled (several lines) or compact (one
    // line). Passcodes and SRTP keys are masked in every document's text.
    virtual std::string ToText(const Json::Value& value, bool styled) const;
    // ToText of the document's own JSON.
    std::string ToText(bool styled) const;
};

using HTTPChannelDataPtr = std::shared_ptr<IHTTPChannelData>;

// Parses a received JSON text (comments not collected). False with the reader's
// messages in errors when it is not JSON, also when the reader's own limits refuse it.
bool ReadJson(const std::string& text, Json::Value& value, std::string& errors);

// The compact text of a JSON value, without the writer's closing line feed:
// request bodies and channel frames.
std::string WriteCompactJson(const Json::Value& value);

}  // namespace vantorkit
