#include "platform/foundation/NSUserDefaults.h"

#include <json/json.h>
#include <openssl/evp.h>

#include <map>

#include "platform/foundation/JsonText.h"
#include "platform/security/PrivateFiles.h"

namespace platform::foundation {

namespace {

// On disk a data value is {"data": "<Base64>"}, an array a JSON array of them.
constexpr char kData[] = "data";

std::string Encode(const NSUserDefaults::Data& data)
{
    std::string text(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data.data(),
                                       static_cast<int>(data.size()));
    text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return text;
}

std::optional<NSUserDefaults::Data> Decode(const std::string& text)
{
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    NSUserDefaults::Data data(text.size() / 4 * 3);
    const int length = EVP_DecodeBlock(data.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    // The decoder counts the padding as zero bytes.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    data.resize(static_cast<std::size_t>(length) - padding);
    return data;
}

Json::Value DataValue(const NSUserDefaults::Data& data)
{
    Json::Value value(Json::objectValue);
    value[kData] = Encode(data);
    return value;
}

std::optional<NSUserDefaults::Data> DataOf(const Json::Value& value)
{
    if (!value.isObject() || !value[kData].isString()) {
        return std::nullopt;
    }
    return Decode(value[kData].asString());
}

}  // namespace

std::shared_ptr<NSUserDefaults> NSUserDefaults::defaultsAtPath(const std::string& path)
{
    static std::mutex registryMutex;
    static auto& registry = *new std::map<std::string, std::weak_ptr<NSUserDefaults>>();
    std::lock_guard<std::mutex> lock(registryMutex);
    std::weak_ptr<NSUserDefaults>& entry = registry[path];
    std::shared_ptr<NSUserDefaults> defaults = entry.lock();
    if (!defaults) {
        defaults = std::shared_ptr<NSUserDefaults>(new NSUserDefaults(path));
        entry = defaults;
    }
    return defaults;
}

NSUserDefaults::NSUserDefaults(std::string path) : m_sPath(std::move(path)) {}

NSUserDefaults::~NSUserDefaults() = default;

Json::Value& NSUserDefaults::ValuesLocked()
{
    if (m_pValues) {
        return *m_pValues;
    }
    m_pValues = std::make_unique<Json::Value>(Json::objectValue);
    const std::optional<std::string> text = security::ReadPrivateFile(m_sPath);
    if (!text) {
        return *m_pValues;
    }
    Json::Value root;
    std::string errors;
    if (ParseJsonText(*text, root, errors) && root.isObject()) {
        *m_pValues = std::move(root);
    }
    return *m_pValues;
}

bool NSUserDefaults::ChangeLocked(const std::string& key, const Json::Value& value)
{
    Json::Value changed = ValuesLocked();
    if (value.isNull()) {
        changed.removeMember(key);
    } else {
        changed[key] = value;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    const std::string::size_type slash = m_sPath.rfind('/');
    if ((slash != std::string::npos && slash > 0 && !security::MakePrivateDirectory(m_sPath.substr(0, slash))) ||
        !security::WriteFileAtomically(m_sPath, Json::writeString(builder, changed))) {
        return false;
    }
    *m_pValues = std::move(changed);
    return true;
}

std::optional<NSUserDefaults::Data> NSUserDefaults::dataForKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const Json::Value& values = ValuesLocked();
    return values.isMember(key) ? DataOf(values[key]) : std::nullopt;
}

std::optional<NSUserDefaults::DataArray> NSUserDefaults::arrayForKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    const Json::Value& values = ValuesLocked();
    if (!values.isMember(key) || !values[key].isArray()) {
        return std::nullopt;
    }
    DataArray array;
    for (const Json::Value& element : values[key]) {
        std::optional<Data> data = DataOf(element);
        if (!data) {
            return std::nullopt;
        }
        array.push_back(std::move(*data));
    }
    return array;
}

bool NSUserDefaults::setObject(const Data& value, const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return ChangeLocked(key, DataValue(value));
}

bool NSUserDefaults::setObject(const DataArray& value, const std::string& key)
{
    Json::Value array(Json::arrayValue);
    for (const Data& data : value) {
        array.append(DataValue(data));
    }
    std::lock_guard<std::mutex> lock(m_Mutex);
    return ChangeLocked(key, array);
}

bool NSUserDefaults::removeObjectForKey(const std::string& key)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!ValuesLocked().isMember(key)) {
        return true;
    }
    return ChangeLocked(key, Json::Value());
}

}  // namespace platform::foundation
