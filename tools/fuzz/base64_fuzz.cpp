// fuzz-lib: kalvorn_static
// Base64 texts from outside: decoding never writes past its capacity, and any bytes
// encode to a text that decodes back to them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/DataUtils.h"

using namespace vantorkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::size_t capacity : {std::size_t{0}, std::size_t{3}, size}) {
        std::vector<std::uint8_t> out(capacity);
        const int count = Base64Decode(text, out.data(), out.size());
        if (count > static_cast<int>(capacity)) {
            std::abort();
        }
    }

    const std::string encoded = Base64Encode(data, size);
    std::vector<std::uint8_t> decoded(size + 1);
    const int count = Base64Decode(encoded, decoded.data(), decoded.size());
    if (count != static_cast<int>(size) || (size != 0 && std::memcmp(decoded.data(), data, size) != 0)) {
        std::abort();
    }
    return 0;
}
