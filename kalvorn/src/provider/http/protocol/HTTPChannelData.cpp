/*
 * Converts channel documents to log text and JSON text to values and back.
 */
#include "provider/http/protocol/HTTPChannelData.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include "provider/http/protocol/HTTPLogMask.h"

namespace vantorkit {

std::string IHTTPChannelData::ToText(const Json::Value& value, bool styled) const
{
    // Masking works on a copy, so the caller's value keeps its real secrets for sending.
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
    // Goes through the virtual overload, so a subclass that overrides it changes this text too.
    return ToText(value, styled);
}

bool ReadJson(const std::string& text, Json::Value& value, std::string& errors)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // The reader throws, for example, when nesting exceeds its stack limit; callers only have to
    // handle false.
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const std::exception& exception) {
        errors = exception.what();
        return false;
    }
}

std::string WriteCompactJson(const Json::Value& value)
{
    Json::FastWriter writer;
    std::string text = writer.write(value);
    // FastWriter ends its text with a line feed: "{}\n" becomes "{}".
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace vantorkit
