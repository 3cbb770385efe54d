/*
 * Turns BFCP attribute texts into the framework's numbers by their position in a name table, so
 * the order of a table is its numbering.
 */
#include "provider/sdp/SDPBFCPValues.h"

namespace vantorkit {
namespace {

template <std::size_t N>
std::int32_t Lookup(std::string_view text, const std::string_view (&names)[N])
{
    for (std::size_t i = 0; i < N; ++i) {
        if (text == names[i]) {
            return static_cast<std::int32_t>(i);
        }
    }
    // Position 0 is "none" in both tables, so unknown text and "none" give the same result.
    return 0;
}

}  // namespace

std::int32_t ConvertBFCPSetup(std::string_view text)
{
    static constexpr std::string_view kNames[] = {"none", "active", "passive", "actpass"};
    return Lookup(text, kNames);
}

std::int32_t ConvertBFCPFloorControl(std::string_view text)
{
    static constexpr std::string_view kNames[] = {"none", "c-only", "s-only", "c-s", "c-only s-only"};
    return Lookup(text, kNames);
}

}  // namespace vantorkit
