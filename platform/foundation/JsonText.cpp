#include "platform/foundation/JsonText.h"

#include <memory>

namespace platform::foundation {

bool ParseJsonText(std::string_view text, Json::Value& value, std::string& errors, bool strict)
{
    Json::CharReaderBuilder builder;
    if (strict) {
        Json::CharReaderBuilder::strictMode(&builder.settings_);
    }
    builder["collectComments"] = false;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    try {
        return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
    } catch (const Json::Exception& exception) {
        errors = exception.what();
        return false;
    }
}

}  // namespace platform::foundation
