// A text as (pointer, length): into a parsed buffer or into a message store.
// Texts need not be NUL-terminated; a null pointer means "absent".
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace com::norvane::sip {

struct TextRef {
    const char* data = nullptr;
    std::uint32_t length = 0;

    constexpr TextRef() = default;
    constexpr TextRef(const char* text, std::uint32_t size) : data(text), length(size) {}
    // A NUL-terminated text; null stays null.
    TextRef(const char* text) : data(text), length(text ? static_cast<std::uint32_t>(std::strlen(text)) : 0) {}

    bool IsNull() const { return data == nullptr; }
    bool IsEmpty() const { return length == 0; }
    std::string_view View() const { return data ? std::string_view(data, length) : std::string_view(); }
    bool Equals(std::string_view other) const { return View() == other; }
    bool EqualsNoCase(std::string_view other) const;
    // The text is the start of the word, ignoring case (an empty or null text is).
    bool IsPrefixNoCaseOf(std::string_view word) const
    {
        return length <= word.size() && EqualsNoCase(word.substr(0, length));
    }
};

}  // namespace com::norvane::sip
