#include "sipmsg/Builder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include "sipmsg/SipAllocator.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

// Larger requests are refused so that block arithmetic stays within 32 bits.
constexpr std::uint32_t kMaxBlockSize = 0x7FFFFFC0u;
constexpr std::uint32_t kMinGrowth = 256;

std::atomic<int> gBuilderCount{0};

std::uint32_t RoundUp(std::uint32_t value, std::uint32_t step)
{
    return (value + step - 1) / step * step;
}

// Decimal digits of a magnitude, with an optional minus sign, into `out`; returns the length.
std::uint32_t FormatDecimal(char* out, std::uint64_t magnitude, bool negative)
{
    char digits[20];
    std::uint32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::uint32_t length = 0;
    if (negative) {
        out[length++] = '-';
    }
    while (count > 0) {
        out[length++] = digits[--count];
    }
    return length;
}

std::uint64_t Magnitude(std::int64_t value)
{
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

}  // namespace

Builder::Builder(char* buffer, std::uint32_t capacity, bool fixed)
    : mMaxLength(capacity), mBuffer(buffer), mFixed(fixed ? 1 : 0)
{
    const int count = ++gBuilderCount;
    SipLibraryLog(2, "Builder::Builder", "buffer constructor this=%p count=%d", static_cast<void*>(this), count);
}

Builder::~Builder()
{
    ReleaseBlocks();
}

Builder* Builder::Last()
{
    Builder* last = mTail ? mTail : this;
    while (last->mNext) {
        last = last->mNext;
    }
    mTail = last;
    return last;
}

const Builder* Builder::Last() const
{
    return const_cast<Builder*>(this)->Last();
}

char Builder::LastByte() const
{
    const Builder* tail = Last();
    if (tail->mLength > 0 && tail->mBuffer) {
        return tail->mBuffer[tail->mLength - 1];
    }
    char last = 0;
    for (const Builder* block = this; block; block = block->mNext) {
        if (block->mLength > 0 && block->mBuffer) {
            last = block->mBuffer[block->mLength - 1];
        }
    }
    return last;
}

void* Builder::Allocate(std::uint32_t size, bool zero, bool align)
{
    void* result = AllocateInChain(size, zero, align);
    if (!result) {
        mFailed = 1;
    }
    return result;
}

void* Builder::AllocateInChain(std::uint32_t size, bool zero, bool align)
{
    if (mFailed) {
        return nullptr;
    }
    if (size > kMaxBlockSize) {
        SipLibraryLog(0, "Builder::Allocate", "insufficient space. aSize=%u mMaxLength=%u mLength=%u", size,
                      mMaxLength, mLength);
        return nullptr;
    }
    if (align) {
        size = RoundUp(size, kArenaAlignment);
    }
    Builder* block = Last();
    // A fresh continuation always has room, so this loops at most a few times.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (align) {
            block->mLength = std::min(RoundUp(block->mLength, kArenaAlignment), block->mMaxLength);
        }
        const bool fits = block->mMaxLength != 0 && block->mBuffer &&
                          static_cast<std::uint64_t>(block->mLength) + size <= block->mMaxLength;
        if (fits) {
            char* result = block->mBuffer + block->mLength;
            block->mLength += size;
            if (zero) {
                if (size > 0) {
                    std::memset(result, 0, size);
                } else if (block->mLength < block->mMaxLength) {
                    *result = 0;
                }
            }
            return result;
        }
        SipLibraryLog(2, "Builder::Allocate", " grow another builder %x", block->mLength + size);
        if (!block->Grow(std::max(size, kMinGrowth))) {
            return nullptr;
        }
        if (block->mNext) {
            block = block->Last();
            continue;
        }
        if (!block->mBuffer) {
            SipLibraryLog(0, "Builder::Allocate", "insufficient space. aSize=%u mMaxLength=%u mLength=%u", size,
                          block->mMaxLength, block->mLength);
            return nullptr;
        }
    }
    return nullptr;
}

bool Builder::Grow(std::uint32_t request)
{
    Builder* block = this;
    while (!block->mFixed) {
        if (request > kMaxBlockSize || block->mMaxLength > kMaxBlockSize) {
            SipLibraryLog(2, "Builder::Grow", "request too large %x", request);
            return false;
        }
        const std::uint32_t old = RoundUp(block->mMaxLength, 64);
        const std::uint32_t wanted = RoundUp(request, 64);
        const std::uint32_t size = std::max(old, wanted);
        SipLibraryLog(2, "Builder::Grow", "grow=%x min=%x req=%x new=%x", request, old, wanted, size);
        if (!block->mBuffer) {
            void* bytes = SipAllocate(size);
            SipLibraryLog(2, "Builder::Grow", "Allocate buffer %p of size %d", bytes, static_cast<int>(size));
            if (bytes) {
                block->mBuffer = static_cast<char*>(bytes);
                block->mOwnsBuffer = 1;
                block->mMaxLength = size;
                block->mLength = 0;
            }
            return true;
        }
        if (!block->mNext) {
            block->mNext = new (std::nothrow) Builder();
            if (!block->mNext) {
                return false;
            }
            SipLibraryLogText(2, "Builder::Grow", "Allocating new builder");
        }
        // Geometric: a chain of N bytes has O(log N) blocks.
        request = old <= kMaxBlockSize / 2 ? std::max(2 * old, wanted) : wanted;
        block = block->mNext;
    }
    SipLibraryLogText(2, "Builder::Grow", "Not allowed to grow.");
    return false;
}

void Builder::ReleaseBlocks()
{
    // Iterative, so a long chain costs no recursion.
    Builder* next = mNext;
    mNext = nullptr;
    mTail = nullptr;
    while (next) {
        Builder* after = next->mNext;
        next->mNext = nullptr;
        delete next;
        next = after;
    }
    if (mOwnsBuffer && mBuffer) {
        SipRelease(mBuffer);
        mBuffer = nullptr;
        mOwnsBuffer = 0;
        mLength = 0;
        mMaxLength = 0;
    }
}

void Builder::Free()
{
    ReleaseBlocks();
    mFailed = 0;
    int count = gBuilderCount.load(std::memory_order_relaxed);
    while (count > 0 && !gBuilderCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
    SipLibraryLog(2, "Builder::Free", "this=%p count=%d", static_cast<void*>(this), count > 0 ? count - 1 : 0);
}

char* Builder::CopyString(const char* data, std::uint32_t length)
{
    if (!data || length >= kMaxBlockSize) {
        return nullptr;
    }
    char* copy = static_cast<char*>(Allocate(length + 1, false, true));
    if (copy) {
        std::memcpy(copy, data, length);
        copy[length] = 0;
    }
    return copy;
}

void Builder::Append(const char* data, std::uint32_t length)
{
    if (!data || length == 0) {
        return;
    }
    void* target = Allocate(length, false, false);
    if (target) {
        std::memcpy(target, data, length);
    }
}

void Builder::AppendUInt(std::uint32_t value)
{
    char text[24];
    Append(text, FormatDecimal(text, value, false));
}

void Builder::AppendInt(std::int32_t value)
{
    AppendInt64(value);
}

void Builder::AppendInt64(std::int64_t value)
{
    char text[24];
    Append(text, FormatDecimal(text, Magnitude(value), value < 0));
}

void Builder::AppendFixed(int decimals, double value)
{
    if (!std::isfinite(value)) {
        value = 0.0;
    }
    const bool negative = value < 0;
    double magnitude = std::fabs(value);
    magnitude = std::min(magnitude, static_cast<double>(std::numeric_limits<std::int32_t>::max()));
    std::uint64_t whole = static_cast<std::uint64_t>(magnitude);
    std::uint64_t scaled = 0;
    std::uint64_t scale = 1;
    if (decimals >= 1) {
        decimals = std::min(decimals, 9);
        for (int i = 0; i < decimals; ++i) {
            scale *= 10;
        }
        scaled = static_cast<std::uint64_t>((magnitude - static_cast<double>(whole)) * static_cast<double>(scale) + 0.5);
        if (scaled >= scale) {  // rounding carried into the whole part
            ++whole;
            scaled -= scale;
        }
    }
    char text[48];
    std::uint32_t length = FormatDecimal(text, whole, negative && (whole != 0 || scaled != 0));
    if (scaled != 0) {
        text[length++] = '.';
        char digits[24];
        const std::uint32_t count = FormatDecimal(digits, scaled, false);
        for (int pad = decimals - static_cast<int>(count); pad > 0; --pad) {
            text[length++] = '0';
        }
        std::memcpy(text + length, digits, count);
        length += count;
    }
    Append(text, length);
}

void Builder::AppendUpper(TextRef text)
{
    if (text.IsNull() || text.IsEmpty()) {
        return;
    }
    char* target = static_cast<char*>(Allocate(text.length, false, false));
    if (!target) {
        return;
    }
    for (std::uint32_t i = 0; i < text.length; ++i) {
        const char c = text.data[i];
        target[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
}

void Builder::AppendCRLF()
{
    Append("\r\n", 2);
}

void Builder::AppendBracketed(char open, TextRef text, char close)
{
    Append(&open, 1);
    Append(text);
    Append(&close, 1);
}

void Builder::AppendTagEquals(char tag)
{
    const char text[2] = {tag, '='};
    Append(text, 2);
}

void Builder::AppendHex(std::uint32_t value, int digits)
{
    static const char kHexDigits[] = "0123456789abcdef";
    digits = std::clamp(digits, 1, 8);
    if (digits < 8) {
        value &= (1u << (4 * digits)) - 1;
    }
    char text[8];
    int count = 0;
    do {
        text[7 - count] = kHexDigits[value & 0xF];
        value >>= 4;
        ++count;
    } while (value != 0 && count < digits);
    Append(text + 8 - count, static_cast<std::uint32_t>(count));
}

void Builder::AppendHeaderName(TextRef name)
{
    if (mUriHeaderMode) {
        Append("?", 1);
        Append(name);
        Append("=", 1);
    } else {
        Append(name);
        Append(": ", 2);
    }
}

void Builder::AppendSemicolonRule()
{
    const char last = LastByte();
    if (last != 0 && last != ';') {
        Append(";", 1);
    }
}

void Builder::AppendParam(TextRef name, TextRef value, char separator)
{
    AppendSemicolonRule();
    Append(name);
    if (!value.IsNull()) {
        if (separator) {
            Append(&separator, 1);
        }
        Append(value);
    }
}

void Builder::AppendQParam(TextRef name, int decimals, double value)
{
    AppendSemicolonRule();
    Append(name);
    const bool startsWithQ = name.length > 0 && name.data[0] == 'q';
    if (value == 0.0 && !startsWithQ) {
        return;
    }
    Append("=", 1);
    AppendFixed(decimals, value);
}

bool Builder::AppendAuthParam(TextRef name, TextRef value, bool notFirst, bool quote, bool space)
{
    if (value.IsNull()) {
        return notFirst;
    }
    if (notFirst) {
        Append(space ? ", " : ",", space ? 2 : 1);
    }
    Append(name);
    Append("=", 1);
    if (quote) {
        AppendQuoted(value);
    } else {
        Append(value);
    }
    return true;
}

void Builder::AppendQuoted(TextRef text)
{
    if (text.IsNull()) {
        SipLibraryLogText(0, "Builder::AppendQuoted ", "Null Pointer.");
        return;
    }
    if (text.length > 0 && text.data[0] == '"') {
        Append(text);
        return;
    }
    Append("\"", 1);
    Append(text);
    Append("\"", 1);
}

void Builder::AppendParamName(TextRef name)
{
    AppendSemicolonRule();
    Append(name);
    Append("=", 1);
}

void Builder::AppendHexParam(TextRef name, std::uint32_t value)
{
    AppendParamName(name);
    AppendHex(value, 8);
}

void Builder::AppendIntParam(TextRef name, std::int32_t value)
{
    AppendParamName(name);
    AppendInt(value);
}

void Builder::AppendQuotedParam(TextRef name, TextRef text)
{
    AppendParamName(name);
    AppendQuoted(text);
}

void Builder::reserveContentLength(std::int32_t value)
{
    Builder* last = Last();
    last->mReservedPos = last->mLength;
    if (value > 99999) {
        SipLibraryLog(0, "Builder::reserveContentLength", "excessive length %d", value);
        return;
    }
    char text[16];
    const int length = std::snprintf(text, sizeof(text), "%*d", 5, value);
    Append(text, static_cast<std::uint32_t>(length));
}

std::uint32_t BuilderLength(const Builder& builder)
{
    std::uint32_t total = 0;
    for (const Builder* block = &builder; block; block = block->mNext) {
        total += block->mLength;
    }
    return total;
}

}  // namespace com::norvane::sip
