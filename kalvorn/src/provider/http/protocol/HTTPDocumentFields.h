// Helpers the documents share: typed access to element members, appending to
// element lists, and the fixed text tables of enumerated members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/OptionalJSONSerializable.h"

namespace vantorkit::httpfields {

// The element a document created for the member; documents never lose their
// element members, so this is never empty for a member the document added.
template <typename T>
std::shared_ptr<T> GetElement(const COptionalJSONSerializableObject& document, const std::string& sKey)
{
    return std::dynamic_pointer_cast<T>(document.GetObjectField(sKey));
}

// A copy of the member's list, empty when it is unset; elements of another kind are skipped.
template <typename T>
std::vector<std::shared_ptr<T>> GetElements(const COptionalJSONSerializableObject& document, const std::string& sKey)
{
    std::vector<std::shared_ptr<T>> result;
    const COptional<JSONElementList> list = document.GetVectorField(sKey);
    if (list) {
        for (const auto& pElement : *list) {
            if (auto pTyped = std::dynamic_pointer_cast<T>(pElement)) {
                result.push_back(std::move(pTyped));
            }
        }
    }
    return result;
}

// Appends at the end of the member's list; the member becomes set.
inline void AppendElement(COptionalJSONSerializableObject& document, const std::string& sKey,
                          const std::shared_ptr<IOptionalJSONSerializable>& pElement)
{
    JSONElementList list = document.GetVectorField(sKey).ValueOrDefault();
    list.push_back(pElement);
    document.SetVectorField(sKey, list);
}

template <typename T>
JSONElementFactory ElementFactory()
{
    return [] { return std::make_shared<T>(); };
}

// Entry n of the table, or the empty text past its end.
template <std::size_t N>
std::string TextOf(const char* const (&table)[N], std::uint64_t unValue)
{
    return unValue < N ? table[unValue] : "";
}

// The index of the text in the table (exact, case-sensitive), or the fallback.
template <std::size_t N>
std::uint32_t ValueOf(const char* const (&table)[N], const COptional<std::string>& text, std::uint32_t unFallback)
{
    if (text) {
        for (std::size_t i = 0; i < N; ++i) {
            if (*text == table[i]) {
                return static_cast<std::uint32_t>(i);
            }
        }
    }
    return unFallback;
}

}  // namespace vantorkit::httpfields
