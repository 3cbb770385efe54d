#include "base/DataUtils.h"

#include <resolv.h>

#include <vector>

#include "base/Assert.h"

namespace vantorkit {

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

}  // namespace vantorkit
