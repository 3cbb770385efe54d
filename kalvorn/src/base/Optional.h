// A value with a presence flag. While absent the value is T's default, and
// reading it through * or -> is fatal.
#pragma once

#include <utility>

namespace vantorkit {

// Fatal assertion "m_bPresent" when the flag is false.
void AssertOptionalPresent(bool m_bPresent);

template <typename T>
class COptional {
public:
    COptional() = default;
    COptional(T value) : m_bPresent(true), m_Value(std::move(value)) {}

    bool IsPresent() const { return m_bPresent; }
    explicit operator bool() const { return m_bPresent; }

    const T& operator*() const
    {
        AssertOptionalPresent(m_bPresent);
        return m_Value;
    }
    T& operator*()
    {
        AssertOptionalPresent(m_bPresent);
        return m_Value;
    }
    const T* operator->() const { return &**this; }
    T* operator->() { return &**this; }

    const T& ValueOr(const T& fallback) const { return m_bPresent ? m_Value : fallback; }
    // The value when present, T's default otherwise (the held value is kept at
    // the default while absent).
    const T& ValueOrDefault() const { return m_Value; }

    void Set(T value)
    {
        m_Value = std::move(value);
        m_bPresent = true;
    }
    void Reset()
    {
        m_Value = T();
        m_bPresent = false;
    }

    // Equal when both are absent, or both present with equal values.
    friend bool operator==(const COptional& a, const COptional& b)
    {
        return a.m_bPresent == b.m_bPresent && (!a.m_bPresent || a.m_Value == b.m_Value);
    }

private:
    bool m_bPresent = false;
    T m_Value{};
};

}  // namespace vantorkit
