// JSON helpers for the protocol tests: documents are compared as parsed JSON.
#pragma once

#include <json/reader.h>
#include <json/writer.h>
#include <json/value.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit::test {

inline Json::Value ParseJson(const std::string& text)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        throw std::runtime_error("bad JSON in test: " + errors);
    }
    return value;
}

// Compact text with members in name order: parsed values compare by it, since
// jsoncpp tells signed and unsigned numbers apart.
inline std::string JsonText(const Json::Value& value)
{
    Json::FastWriter writer;
    return writer.write(value);
}

inline Json::Value ToJsonValue(const IOptionalJSONSerializable& document)
{
    Json::Value value;
    document.ToJson(value);
    return value;
}

}  // namespace vantorkit::test
