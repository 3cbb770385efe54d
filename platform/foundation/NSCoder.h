// Keyed archiving: a coder holds values under string keys (booleans, signed and
// unsigned integers, texts and arrays of them) and turns them into an archive, a
// JSON object, and back. A key that is missing decodes to NO, 0 or nil. A damaged
// archive, or a value of another type than the one asked for, decodes the same way
// and leaves the coder's error set (NSCocoaErrorDomain, NSCoderReadCorruptError).
//
// Part of the host API's public headers: includes nothing but the standard library.
#ifndef KALVORN_PLATFORM_FOUNDATION_NSCODER_H
#define KALVORN_PLATFORM_FOUNDATION_NSCODER_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "NSError.h"

namespace platform::foundation {

extern const std::string& NSCocoaErrorDomain;  // "NSCocoaErrorDomain", never destroyed
constexpr std::int64_t NSCoderReadCorruptError = 4864;

class NSCoder {
public:
    // One archived object: a number (boolean, signed or unsigned), a text or an array.
    class Value {
    public:
        using Array = std::vector<Value>;
        using Storage = std::variant<bool, std::int64_t, std::uint64_t, std::string, Array>;

        Value(bool value) : m_Storage(value) {}
        Value(std::int64_t value) : m_Storage(value) {}
        Value(std::uint64_t value) : m_Storage(value) {}
        Value(std::string value) : m_Storage(std::move(value)) {}
        Value(const char* value) : m_Storage(std::string(value)) {}
        Value(Array value) : m_Storage(std::move(value)) {}

        const Storage& storage() const { return m_Storage; }
        // A number's value as the type asks (converted as C converts integers); nothing
        // for a text or an array.
        std::optional<std::int64_t> integerValue() const;
        std::optional<std::uint64_t> unsignedIntegerValue() const;

        bool operator==(const Value& other) const { return m_Storage == other.m_Storage; }

    private:
        Storage m_Storage;
    };

    // An empty coder, for writing.
    NSCoder() = default;
    // A coder for reading the archive. A damaged archive (not a JSON object) gives an
    // empty coder whose error is set; a value JSON cannot hold for us (a fraction,
    // null, an object) is left out and sets the error too.
    static NSCoder initForReadingFromData(const std::vector<std::uint8_t>& data);

    // The archive: a JSON object of the keys.
    std::vector<std::uint8_t> encodedData() const;

    void encodeBool(bool value, const std::string& key);
    void encodeInteger(std::int64_t value, const std::string& key);
    // Nothing (nil) leaves the key out.
    void encodeObject(const std::optional<Value>& object, const std::string& key);

    bool containsValueForKey(const std::string& key) const;
    // NO, 0 or nil when the key is missing; the same, with the error set, when the
    // value has another type.
    bool decodeBoolForKey(const std::string& key);
    std::int64_t decodeIntegerForKey(const std::string& key);
    std::optional<Value> decodeObjectForKey(const std::string& key);

    // The first failure met in reading, or null.
    std::shared_ptr<const NSError> error() const { return m_pError; }
    // Records a failure of the caller's own reading (the first one stays).
    void failWithError(std::shared_ptr<const NSError> error);

private:
    void failCorrupt(const std::string& why);

    std::map<std::string, Value> m_Values;
    std::shared_ptr<const NSError> m_pError;
};

}  // namespace platform::foundation

#endif  // KALVORN_PLATFORM_FOUNDATION_NSCODER_H
