/*
 * Implements the shared helpers of the host-facing layer: printf-style logging, property-list
 * descriptions, conversions and the wiping of secrets. The log functions all pass through
 * LogFormatted, which formats first and checks the level afterwards. Descriptions turn each value
 * into text through ValueText, then print the results in key order.
 */
#include "bindings/objc/VTUtilities.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include <openssl/crypto.h>

#include "base/Log.h"

namespace vantorkit::objc {

namespace {

// Characters a property-list word may hold without quotes.
bool IsPlainWord(const std::string& text)
{
    // An empty text is not plain, so it shows as "" instead of vanishing from the line.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // The cast matters because isalnum is undefined for negative values, which bytes above 127
        // are where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.' && c != '/' && c != '$' && c != ':' &&
            c != '-') {
            return false;
        }
    }
    return true;
}

// Escapes quotes, backslashes and newlines, so the result stays on one line: a"b becomes "a\"b".
std::string Quoted(const std::string& text)
{
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            quoted.push_back('\\');
            quoted.push_back(c);
        } else if (c == '\n') {
            quoted += "\\n";
        } else {
            quoted.push_back(c);
        }
    }
    return quoted + "\"";
}

struct ValueText {
    std::string operator()(std::int64_t value) const { return std::to_string(value); }
    std::string operator()(std::uint64_t value) const { return std::to_string(value); }
    std::string operator()(double value) const
    {
        std::ostringstream text;
        // 17 significant digits are enough to read the same double back; the price is that 0.1
        // prints as 0.10000000000000001.
        text.precision(17);
        text << value;
        return text.str();
    }
    std::string operator()(const std::string& value) const { return IsPlainWord(value) ? value : Quoted(value); }
    std::string operator()(const std::shared_ptr<const platform::foundation::NSObject>& value) const
    {
        // An object's description is treated like any other text, so a nested dictionary comes out
        // quoted, with its line breaks as \n. A null object shows as (nil), unlike a property with
        // no value, which is left out.
        return value ? (*this)(value->description()) : "(nil)";
    }
};

// The 0 says that the arguments come as a va_list and only the format itself can be checked. GCC
// takes the attribute on a declaration but not after the declarator of a definition, hence the
// separate line.
void LogFormatted(VTLogLevel level, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));

void LogFormatted(VTLogLevel level, const char* format, va_list arguments)
{
    va_list measure;
    // Formatting uses up a va_list, so the measuring pass works on a copy and leaves the original
    // for the real pass.
    va_copy(measure, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative length means the format failed; the line is dropped.
    if (length < 0) {
        return;
    }
    // One byte more than the text for the terminator vsnprintf writes: "abc" needs 4. The resize
    // below takes it off again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, arguments);
    text.resize(static_cast<std::size_t>(length));
    const auto nativeLevel = static_cast<std::int32_t>(level);
    if (IsLogLevelEnabled(nativeLevel)) {
        CLogLine(nativeLevel).Stream() << text;
    }
}

}  // namespace

// The caller still has to va_end its arguments, and cannot read on from them after this call.
void VTLogv(VTLogLevel level, const char* format, va_list arguments) { LogFormatted(level, format, arguments); }

void VTLogError(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(VTLogLevelError, format, arguments);
    va_end(arguments);
}

void VTLogInfo(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(VTLogLevelInfo, format, arguments);
    va_end(arguments);
}

void VTLogDebug(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    LogFormatted(VTLogLevelDebug, format, arguments);
    va_end(arguments);
}

std::string VTPropertyDictionaryDescription(const VTPropertyList& properties)
{
    // The map provides the sorted keys; if a name occurs twice, the last one with a value wins.
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : properties) {
        if (value) {
            values[name] = std::visit(ValueText(), *value);
        }
    }
    std::string text = "{\n";
    for (const auto& [name, value] : values) {
        // The value was already quoted by ValueText, so only the name is handled here: user name
        // with 3 gives "user name" = 3;
        text += "    " + (IsPlainWord(name) ? name : Quoted(name)) + " = " + value + ";\n";
    }
    return text + "}";
}

std::string VTPropertyListDescription(const platform::foundation::NSObject& object, const VTPropertyList& properties)
{
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(&object));
    return "<" + object.className() + ": " + address + "> " + VTPropertyDictionaryDescription(properties);
}

std::vector<std::string> StringListToNSArray(const std::list<std::string>& strings)
{
    return {strings.begin(), strings.end()};
}

std::vector<std::string> StringSetToNSArray(const std::set<std::string>& strings)
{
    return {strings.begin(), strings.end()};
}

void NSArrayToStringVector(const std::vector<std::string>& array, std::vector<std::string>& target)
{
    target.assign(array.begin(), array.end());
}

void NSArrayToStringList(const std::vector<std::string>& array, std::list<std::string>& target)
{
    target.assign(array.begin(), array.end());
}

std::optional<std::chrono::system_clock::time_point> NSDateFromDateTime(const CDateTime& dateTime)
{
    if (!dateTime.IsValid()) {
        return std::nullopt;
    }
    // The sub-second part counts as milliseconds: 10 and 250 give 10.25 s after the epoch.
    return std::chrono::system_clock::time_point(std::chrono::seconds(dateTime.GetTime()) +
                                                 std::chrono::milliseconds(dateTime.GetSubSeconds()));
}

// The parameter is unsigned, so a negative direction cast by the caller, such as -1, arrives as a
// huge number and also gives 0.
std::uint32_t MapMediaDirection(std::uint32_t direction) { return direction <= 4 ? direction : 0; }

void WipeString(std::string& text)
{
    // The whole capacity: a shorter text may have left bytes of a longer one behind.
    OPENSSL_cleanse(text.data(), text.capacity());
    // Comes last, because until then the text keeps its old length, filled with zero bytes.
    text.clear();
}

}  // namespace vantorkit::objc
