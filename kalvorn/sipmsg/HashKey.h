// The library's string hash and keyword keys.
//
// h starts at 0 and for each character c (as a signed 8-bit value)
// h = (h * 32 + c) XOR (h >> 17), on unsigned 32-bit arithmetic. The scanner
// folds A-Z to lower case before hashing; keys made from constant texts hash
// the text as written, so keyword texts are lower-case wherever they are
// matched against scanned tokens.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace com::norvane::sip {

constexpr std::uint32_t HashStep(std::uint32_t hash, char c)
{
    return (hash * 32u + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)))) ^
           (hash >> 17);
}

struct HashKey {
    std::uint32_t mHash = 0;
    const char* mText = nullptr;  // NUL-terminated
};

constexpr std::uint32_t HashText(std::string_view text)
{
    std::uint32_t hash = 0;
    for (const char c : text) {
        hash = HashStep(hash, c);
    }
    return hash;
}

// Hash of the text as written; a null text gives hash 0.
constexpr HashKey MakeHashKey(const char* text)
{
    return text ? HashKey{HashText(text), text} : HashKey{};
}

template <std::size_t N>
constexpr std::array<HashKey, N> MakeHashKeys(const char* const (&texts)[N])
{
    std::array<HashKey, N> keys{};
    for (std::size_t i = 0; i < N; ++i) {
        keys[i] = HashKey{HashText(texts[i]), texts[i]};
    }
    return keys;
}

// Index of the first key with the same hash and text, or -1 (also for a null
// text or a count below 1).
int FindHashKey(const HashKey& key, const HashKey* keys, int count);

template <std::size_t N>
int FindHashKey(const HashKey& key, const std::array<HashKey, N>& keys)
{
    return FindHashKey(key, keys.data(), static_cast<int>(N));
}

}  // namespace com::norvane::sip
