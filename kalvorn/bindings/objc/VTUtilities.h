// Small helpers of the host-facing layer: log lines from printf formats,
// descriptions of value objects, container and date conversions, media directions.
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/DateTime.h"
#include "kalvorn/VTLogLevel.h"
#include "platform/foundation/NSObject.h"

namespace vantorkit::objc {

// Builds the text (also when it is not written) and writes it as one line at the
// level, with no tag, when the process log level is at least that level.
void VTLogv(VTLogLevel level, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
void VTLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VTLogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VTLogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A property's value in a description: a number (BOOL as 0 or 1), a text or an object.
using VTPropertyValue =
    std::variant<std::int64_t, std::uint64_t, double, std::string, std::shared_ptr<const platform::foundation::NSObject>>;
// (name, value); a property without a value (nil) is left out.
using VTPropertyList = std::vector<std::pair<std::string, std::optional<VTPropertyValue>>>;

// The properties as a dictionary with sorted keys, one "    key = value;" line each
// between "{" and "}"; texts are quoted unless they are plain words.
std::string VTPropertyDictionaryDescription(const VTPropertyList& properties);
// "<Class: 0x...> " and the properties as a dictionary with sorted keys, one
// "    key = value;" line each between "{" and "}"; texts are quoted unless they
// are plain words.
std::string VTPropertyListDescription(const platform::foundation::NSObject& object, const VTPropertyList& properties);

inline std::vector<std::string> StringVectorToNSArray(const std::vector<std::string>& strings) { return strings; }
std::vector<std::string> StringListToNSArray(const std::list<std::string>& strings);
// Ascending, as the set holds them.
std::vector<std::string> StringSetToNSArray(const std::set<std::string>& strings);
inline std::map<std::string, std::string> StringMapToNSDictionary(const std::map<std::string, std::string>& strings)
{
    return strings;
}
// The target is cleared first.
void NSArrayToStringVector(const std::vector<std::string>& array, std::vector<std::string>& target);
void NSArrayToStringList(const std::vector<std::string>& array, std::list<std::string>& target);

// Nothing for an invalid time; otherwise the seconds plus the milliseconds.
std::optional<std::chrono::system_clock::time_point> NSDateFromDateTime(const CDateTime& dateTime);

// 0 to 4 as they are, anything else 0.
std::uint32_t MapMediaDirection(std::uint32_t direction);

// Zeroes the whole buffer of a text that held a secret, then empties it.
void WipeString(std::string& text);

}  // namespace vantorkit::objc
