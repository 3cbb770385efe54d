/*
 * Maps the result codes of an engine's identity creation to fixed English texts.
 */
#include "provider/interface/common/SignalingEngine.h"

#include <array>

namespace vantorkit {

const char* GetSignalingEngineErrorText(std::int32_t code)
{
    static constexpr std::array<const char*, 8> kTexts = {
        "An identity with the same user ID already exists",
        "Invalid user ID",
        "Invalid address-of-record",
        "Invalid domain",
        "Empty server list",
        "Invalid server information",
        "Signaling engine is shut down",
        "Invalid credential provider",
    };
    // Success (0) and negative codes stop here, before the cast to an unsigned index.
    if (code < 1 || code > static_cast<std::int32_t>(kTexts.size())) {
        return "";
    }
    // Codes start at 1, the table at 0: code 7 reads entry 6, "Signaling engine is shut down".
    return kTexts[static_cast<std::size_t>(code - 1)];
}

}  // namespace vantorkit
