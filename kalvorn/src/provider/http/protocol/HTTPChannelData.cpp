#include "provider/http/protocol/HTTPChannelData.h"

#include <json/writer.h>

#include "provider/http/protocol/HTTPLogMask.h"

namespace vantorkit {

std::string IHTTPChannelData::ToText(const Json::Value& value, bool styled) const
{
    const Json::Value masked = MaskProtocolLogJson(value);
    if (styled) {
        Json::StyledWriter writer;
        return "\n" + writer.write(masked);
    }
    Json::FastWriter writer;
    return "\n" + writer.write(masked);
}

std::string IHTTPChannelData::ToText(bool styled) const
{
    Json::Value value;
    ToJson(value);
    return ToText(value, styled);
}

std::string WriteCompactJson(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string text = writer.write(value);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace vantorkit
