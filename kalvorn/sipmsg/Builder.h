// Builder: a chain of byte blocks that is both the arena of a message store and
// the output buffer of every writer of the library.
//
// Only the last block of the chain receives new bytes, and one allocation is
// never split across blocks. A fixed builder never grows: an allocation that
// does not fit returns null and an append that does not fit writes nothing.
// The first allocation that fails fails every later one too (until Free), so a
// text never comes out with a piece missing in its middle: writers answer
// failure once their builder has failed.
// A growable builder continues in heap blocks (from the SipAllocator hooks),
// each at least twice the size of the one before, that it releases in Free or
// when it is destroyed; a caller's buffer is never released by the builder.
#pragma once

#include <cstdint>

#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

// Arena allocations are aligned to 8 so that objects with pointers and 64-bit
// members sit on their natural alignment.
constexpr std::uint32_t kArenaAlignment = 8;

class Builder {
public:
    // An empty growable builder; the first allocation obtains a block.
    Builder() = default;
    // Over a caller's buffer, which the builder never releases.
    Builder(char* buffer, std::uint32_t capacity, bool fixed);
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;

    // `size` fresh bytes at the end of the chain, or null.
    void* Allocate(std::uint32_t size, bool zero, bool align);
    // An allocation or append has failed since construction or the last Free.
    bool Failed() const { return mFailed != 0; }
    bool Grow(std::uint32_t request);
    // Releases the continuation blocks and any buffer the builder obtained itself.
    void Free();
    // A NUL-terminated, aligned copy of `length` bytes, or null (also for null data).
    char* CopyString(const char* data, std::uint32_t length);

    Builder* Last();
    const Builder* Last() const;
    // The last byte written anywhere in the chain, or 0 when nothing has been written.
    char LastByte() const;

    void Append(const char* data, std::uint32_t length);
    void Append(TextRef text) { Append(text.data, text.length); }
    void AppendUInt(std::uint32_t value);
    void AppendInt(std::int32_t value);
    void AppendInt64(std::int64_t value);
    void AppendFixed(int decimals, double value);
    void AppendUpper(TextRef text);
    void AppendCRLF();
    void AppendBracketed(char open, TextRef text, char close);
    void AppendTagEquals(char tag);
    void AppendHex(std::uint32_t value, int digits);
    void AppendHeaderName(TextRef name);
    // ";" (unless the output is empty or already ends with one), the name, and,
    // when the value is not null, the separator and the value.
    void AppendParam(TextRef name, TextRef value, char separator);
    void AppendQParam(TextRef name, int decimals, double value);
    bool AppendAuthParam(TextRef name, TextRef value, bool notFirst, bool quote, bool space);
    void AppendQuoted(TextRef text);
    void AppendParamName(TextRef name);
    void AppendHexParam(TextRef name, std::uint32_t value);
    void AppendIntParam(TextRef name, std::int32_t value);
    void AppendQuotedParam(TextRef name, TextRef text);
    // The value right-aligned in five characters (nothing above 99999); the
    // field's position is kept in the last block's mReservedPos.
    void reserveContentLength(std::int32_t value);

    std::uint32_t mLength = 0;
    std::uint32_t mMaxLength = 0;
    char* mBuffer = nullptr;
    Builder* mNext = nullptr;
    std::uint32_t mReservedPos = 0;
    std::uint8_t mVectorIncrement = 0;
    std::uint8_t mOwnsBuffer = 0;
    std::uint8_t mUriHeaderMode = 0;
    std::uint8_t mFixed = 0;
    std::uint8_t mFailed = 0;
    // The last block as last seen: walks of the chain start here.
    mutable Builder* mTail = nullptr;

private:
    void* AllocateInChain(std::uint32_t size, bool zero, bool align);
    void ReleaseBlocks();
    void AppendSemicolonRule();
};

// Bytes used over the whole chain.
std::uint32_t BuilderLength(const Builder& builder);

}  // namespace com::norvane::sip
