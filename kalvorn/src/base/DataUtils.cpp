#include "base/DataUtils.h"

#include <resolv.h>
#include <uuid/uuid.h>

#include <vector>

#include "base/Assert.h"

namespace vantorkit {

std::string ToHexString(const std::uint8_t* data, std::size_t length)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    if (data == nullptr) {
        return text;
    }
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

int Base64EncodeBytes(const std::uint8_t* data, std::size_t length, char* output, std::size_t capacity)
{
    return b64_ntop(data, length, output, capacity);
}

std::string Base64Encode(const std::uint8_t* data, std::size_t length)
{
    if (length == 0) {
        return {};
    }
    std::vector<char> buffer(((8 * length) | 4) / 6 + 3);
    const int resultLength = Base64EncodeBytes(data, length, buffer.data(), buffer.size());
    VT_ASSERT(resultLength >= 0);
    return std::string(buffer.data(), static_cast<std::size_t>(resultLength));
}

int Base64Decode(const std::string& text, std::uint8_t* output, std::size_t capacity)
{
    // b64_pton takes a null target as a size query and answers the full length; a null
    // buffer has no room, so decode into none.
    std::uint8_t none;
    if (output == nullptr) {
        output = &none;
        capacity = 0;
    }
    return b64_pton(text.c_str(), output, capacity);
}

std::string CreateUUIDString()
{
    uuid_t uuid;
    uuid_generate_random(uuid);
    char text[UUID_STR_LEN];
    uuid_unparse_upper(uuid, text);
    return text;
}

}  // namespace vantorkit
