// The table of the error domain's texts, ascending by code, one entry per code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorkit::objc {

struct VTErrorText {
    std::int64_t code;
    const char* text;
    // Looked up in the main bundle's strings, with the English text as the key.
    bool lookedUp = false;
};

extern const VTErrorText kVTErrorTexts[];
extern const std::size_t kVTErrorTextCount;

// The entry of the code, or null.
const VTErrorText* FindVTErrorText(std::int64_t code);

}  // namespace vantorkit::objc
