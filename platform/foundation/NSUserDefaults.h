// User defaults: values under string keys that outlive the process, kept in one
// JSON file (0600, replaced atomically on every change). One object per file in
// the process; the file is read once, on first use. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace platform::foundation {

class NSUserDefaults {
public:
    using Data = std::vector<std::uint8_t>;
    using DataArray = std::vector<Data>;

    // The defaults kept in the file; its directory is made (0700) on the first change.
    static std::shared_ptr<NSUserDefaults> defaultsAtPath(const std::string& path);

    // Nothing when the key holds no value of that type.
    std::optional<Data> dataForKey(const std::string& key);
    std::optional<DataArray> arrayForKey(const std::string& key);

    // Each change is written at once; false, with the value as it was, when the file
    // cannot be written.
    bool setObject(const Data& value, const std::string& key);
    bool setObject(const DataArray& value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    const std::string& path() const { return m_sPath; }

    ~NSUserDefaults();
    NSUserDefaults(const NSUserDefaults&) = delete;
    NSUserDefaults& operator=(const NSUserDefaults&) = delete;

private:
    explicit NSUserDefaults(std::string path);

    Json::Value& ValuesLocked();
    // Writes the values with the key changed (removed for a null value).
    bool ChangeLocked(const std::string& key, const Json::Value& value);

    const std::string m_sPath;
    std::mutex m_Mutex;
    // Every key of the file, those of types this object does not read included.
    std::unique_ptr<Json::Value> m_pValues;
};

}  // namespace platform::foundation
