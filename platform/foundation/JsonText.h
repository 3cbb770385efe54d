// Reading JSON text from a file or an archive: jsoncpp throws on nesting deeper than its limit,
// so a damaged file could end the process; here every failure is a false return.
#pragma once

#include <json/json.h>

#include <string>
#include <string_view>

namespace platform::foundation {

// Parses the whole text into value; false with the reader's reason in errors when it is not JSON
// (strict: one object or array at the top, no comments, nothing after it).
bool ParseJsonText(std::string_view text, Json::Value& value, std::string& errors, bool strict = false);

}  // namespace platform::foundation
