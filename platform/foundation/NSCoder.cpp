#include "platform/foundation/NSCoder.h"
#include "platform/system/ExitTimeDestructor.h"

#include <json/json.h>

#include <memory>

#include "platform/foundation/JsonText.h"

namespace platform::foundation {

// Objects of the public API (a host's binary reads them as strings): destroyed only after every
// host global, as the library's initialisers run before the host's.
KIT_EXIT_TIME_DESTRUCTOR_BEGIN
const std::string NSCocoaErrorDomain = "NSCocoaErrorDomain";
KIT_EXIT_TIME_DESTRUCTOR_END

namespace {

// A JSON value as an archived value; nothing for what an archive does not hold.
std::optional<NSCoder::Value> FromJson(const Json::Value& json)
{
    switch (json.type()) {
        case Json::booleanValue:
            return NSCoder::Value(json.asBool());
        case Json::intValue:
            return NSCoder::Value(static_cast<std::int64_t>(json.asInt64()));
        case Json::uintValue:
            if (json.isInt64()) {
                return NSCoder::Value(static_cast<std::int64_t>(json.asInt64()));
            }
            return NSCoder::Value(static_cast<std::uint64_t>(json.asUInt64()));
        case Json::stringValue:
            return NSCoder::Value(json.asString());
        case Json::arrayValue: {
            NSCoder::Value::Array array;
            array.reserve(json.size());
            for (const Json::Value& element : json) {
                std::optional<NSCoder::Value> value = FromJson(element);
                if (!value) {
                    return std::nullopt;
                }
                array.push_back(std::move(*value));
            }
            return NSCoder::Value(std::move(array));
        }
        default:
            return std::nullopt;
    }
}

Json::Value ToJson(const NSCoder::Value& value)
{
    struct Visitor {
        Json::Value operator()(bool v) const { return Json::Value(v); }
        Json::Value operator()(std::int64_t v) const { return Json::Value(static_cast<Json::Int64>(v)); }
        Json::Value operator()(std::uint64_t v) const { return Json::Value(static_cast<Json::UInt64>(v)); }
        Json::Value operator()(const std::string& v) const { return Json::Value(v); }
        Json::Value operator()(const NSCoder::Value::Array& v) const
        {
            Json::Value array(Json::arrayValue);
            for (const NSCoder::Value& element : v) {
                array.append(ToJson(element));
            }
            return array;
        }
    };
    return std::visit(Visitor(), value.storage());
}

}  // namespace

std::optional<std::int64_t> NSCoder::Value::integerValue() const
{
    if (const bool* b = std::get_if<bool>(&m_Storage)) {
        return *b ? 1 : 0;
    }
    if (const std::int64_t* i = std::get_if<std::int64_t>(&m_Storage)) {
        return *i;
    }
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&m_Storage)) {
        return static_cast<std::int64_t>(*u);
    }
    return std::nullopt;
}

std::optional<std::uint64_t> NSCoder::Value::unsignedIntegerValue() const
{
    if (const std::uint64_t* u = std::get_if<std::uint64_t>(&m_Storage)) {
        return *u;
    }
    const std::optional<std::int64_t> value = integerValue();
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*value);
}

NSCoder NSCoder::initForReadingFromData(const std::vector<std::uint8_t>& data)
{
    NSCoder coder;
    Json::Value root;
    std::string errors;
    const bool parsed = ParseJsonText(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), root, errors, true);
    if (!parsed || !root.isObject()) {
        for (char& c : errors) {
            c = c == '\n' ? ' ' : c;
        }
        coder.failCorrupt(errors.empty() ? "the archive is not a keyed object" : errors);
        return coder;
    }
    for (const std::string& key : root.getMemberNames()) {
        std::optional<Value> value = FromJson(root[key]);
        if (!value) {
            coder.failCorrupt("the value of \"" + key + "\" cannot be read");
            continue;
        }
        coder.m_Values.emplace(key, std::move(*value));
    }
    return coder;
}

std::vector<std::uint8_t> NSCoder::encodedData() const
{
    Json::Value root(Json::objectValue);
    for (const auto& [key, value] : m_Values) {
        root[key] = ToJson(value);
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // Texts as their bytes: jsoncpp would otherwise replace bytes that are not UTF-8.
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, root);
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void NSCoder::encodeBool(bool value, const std::string& key) { m_Values.insert_or_assign(key, Value(value)); }

void NSCoder::encodeInteger(std::int64_t value, const std::string& key)
{
    m_Values.insert_or_assign(key, Value(value));
}

void NSCoder::encodeObject(const std::optional<Value>& object, const std::string& key)
{
    if (!object) {
        m_Values.erase(key);
        return;
    }
    m_Values.insert_or_assign(key, *object);
}

bool NSCoder::containsValueForKey(const std::string& key) const { return m_Values.count(key) != 0; }

bool NSCoder::decodeBoolForKey(const std::string& key)
{
    const auto found = m_Values.find(key);
    if (found == m_Values.end()) {
        return false;
    }
    const std::optional<std::int64_t> value = found->second.integerValue();
    if (!value) {
        failCorrupt("\"" + key + "\" is not a boolean");
        return false;
    }
    return *value != 0;
}

std::int64_t NSCoder::decodeIntegerForKey(const std::string& key)
{
    const auto found = m_Values.find(key);
    if (found == m_Values.end()) {
        return 0;
    }
    const std::optional<std::int64_t> value = found->second.integerValue();
    if (!value) {
        failCorrupt("\"" + key + "\" is not an integer");
        return 0;
    }
    return *value;
}

std::optional<NSCoder::Value> NSCoder::decodeObjectForKey(const std::string& key)
{
    const auto found = m_Values.find(key);
    if (found == m_Values.end()) {
        return std::nullopt;
    }
    return found->second;
}

void NSCoder::failWithError(std::shared_ptr<const NSError> error)
{
    if (!m_pError) {
        m_pError = std::move(error);
    }
}

void NSCoder::failCorrupt(const std::string& why)
{
    failWithError(NSError::errorWithDomain(NSCocoaErrorDomain, NSCoderReadCorruptError,
                                           {{NSLocalizedDescriptionKey, "The data couldn't be read: " + why + "."}}));
}

}  // namespace platform::foundation
