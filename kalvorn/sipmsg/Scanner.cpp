#include "sipmsg/Scanner.h"

#include <algorithm>
#include <cstring>

#include "sipmsg/Builder.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

Scanner& Scanner::operator=(const Scanner& other)
{
    if (this != &other) {
        mPos = other.mPos;
        mLength = other.mLength;
        mLimit = other.mLimit;
        mBuffer = other.mBuffer;
        mCurrent = other.mCurrent;
        mToken = other.mToken;
        mTokenLength = other.mTokenLength;
        mHashKey = HashKey{other.mHashKey.mHash, mHashBuffer};  // our own buffer, never the other's
        mHashLength = other.mHashLength;
        std::memcpy(mHashBuffer, other.mHashBuffer, sizeof(mHashBuffer));
    }
    return *this;
}

void Scanner::Clear()
{
    mPos = 0;
    mLength = 0;
    mLimit = 0;
    mBuffer = nullptr;
    mCurrent = 0;
    mToken = nullptr;
    mTokenLength = 0;
    mHashKey = HashKey{0, mHashBuffer};
    mHashLength = 0;
    std::memset(mHashBuffer, 0, sizeof(mHashBuffer));
}

void Scanner::InitExact(const char* text, std::int32_t length)
{
    Clear();
    mBuffer = text;
    mLength = text && length > 0 ? length : 0;
    Load();
}

void Scanner::Init(const char* text, std::int32_t length)
{
    InitExact(text, length);
    while (mPos < mLength && static_cast<std::int8_t>(mBuffer[mPos]) <= 32) {
        ++mPos;
    }
    Load();
}

char Scanner::Peek(std::int32_t offset) const
{
    const std::int64_t position = static_cast<std::int64_t>(mPos) + offset;
    return position >= 0 && position < mLength ? mBuffer[position] : 0;
}

bool Scanner::AtLineEnd() const
{
    return !AtEnd() && (mCurrent == '\n' || (mCurrent == '\r' && Peek(1) == '\n'));
}

char Scanner::AdvanceBy(std::int32_t n)
{
    const std::int64_t position = static_cast<std::int64_t>(mPos) + n;
    mPos = static_cast<std::int32_t>(std::clamp<std::int64_t>(position, 0, mLength));
    Load();
    return mCurrent;
}

void Scanner::SetPosition(std::int32_t position)
{
    mPos = std::clamp(position, 0, mLength);
    Load();
}

void Scanner::SetToken(std::int32_t start, std::int32_t end)
{
    mToken = mBuffer ? mBuffer + start : nullptr;
    mTokenLength = end - start;
}

void Scanner::SkipLWSRun()
{
    while (mPos < mLength) {
        const char c = mBuffer[mPos];
        if (IsBlank(c)) {
            ++mPos;
        } else if (c == '\r' && mPos + 2 < mLength && mBuffer[mPos + 1] == '\n' && IsBlank(mBuffer[mPos + 2])) {
            mPos += 3;
        } else {
            break;
        }
    }
    Load();
}

bool Scanner::ScanSeparator(char separator)
{
    SkipLWS();
    if (AtEnd() || mCurrent != separator) {
        return false;
    }
    Advance(1);
    SkipLWS();
    return true;
}

bool Scanner::ScanColon()
{
    return ScanSeparator(':');
}

bool Scanner::ScanCRLF()
{
    SkipLWS();
    if (AtEnd() || mCurrent != '\r') {
        return false;
    }
    if (Peek(1) == '\n') {
        Advance(2);
        return true;
    }
    Advance(1);
    while (!AtEnd() && IsBlank(mCurrent)) {
        Advance(1);
    }
    return false;
}

bool Scanner::ScanLineEnd()
{
    while (!AtEnd() && IsBlank(mCurrent)) {
        Advance(1);
    }
    if (!AtEnd() && mCurrent == '\r') {
        Advance(1);
    }
    if (AtEnd() || mCurrent != '\n') {
        return false;
    }
    Advance(1);
    return true;
}

bool Scanner::MatchPrefix(const char* text)
{
    SkipLWS();
    const std::size_t length = std::strlen(text);
    if (static_cast<std::size_t>(mLength - mPos) < length || std::memcmp(mBuffer + mPos, text, length) != 0) {
        return false;
    }
    Advance(static_cast<std::int32_t>(length));
    return true;
}

bool Scanner::SkipToChar(char c)
{
    while (mPos < mLength) {
        if (mBuffer[mPos++] == c) {
            Load();
            return true;
        }
    }
    Load();
    return false;
}

bool Scanner::SkipToText(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0) {
        return true;
    }
    while (SkipToChar(text[0])) {
        const std::size_t rest = length - 1;
        if (static_cast<std::size_t>(mLength - mPos) >= rest && std::memcmp(mBuffer + mPos, text + 1, rest) == 0) {
            Advance(static_cast<std::int32_t>(rest));
            return true;
        }
    }
    return false;
}

std::int32_t Scanner::ScanRun(std::uint16_t mask, char extra)
{
    const std::int32_t start = mPos;
    std::int32_t pos = mPos;
    while (pos < mLength) {
        const char c = mBuffer[pos];
        if (c == 0 || !(IsInClass(c, mask) || c == extra)) {
            break;
        }
        ++pos;
    }
    mPos = pos;
    Load();
    SetToken(start, mPos);
    return mTokenLength;
}

std::int32_t Scanner::ScanToken(std::uint16_t mask, char extra)
{
    SkipLWS();
    return ScanRun(mask, extra);
}

std::int32_t Scanner::ScanTokenChars()
{
    return ScanRun(kTokenChar, 0);
}

std::int32_t Scanner::ScanWordChars()
{
    return ScanRun(kWordChar, 0);
}

std::int32_t Scanner::ScanAlnum()
{
    return ScanRun(kAlnumChar, 0);
}

std::int32_t Scanner::ScanSchemeName()
{
    SkipLWS();
    if (AtEnd() || !IsLetter(mCurrent)) {
        SetToken(mPos, mPos);
        return 0;
    }
    return ScanRun(kSchemeChar, 0);
}

// A run of class characters (and of `extra`) in which "%" takes the two bytes after it.
std::int32_t Scanner::ScanEscapedRun(std::uint16_t mask, char extra)
{
    const std::int32_t start = mPos;
    while (mPos < mLength) {
        const char c = mBuffer[mPos];
        if (c == '%') {
            mPos = std::min(mPos + 3, mLength);
        } else if (IsInClass(c, mask) || (extra != 0 && c == extra)) {
            ++mPos;
        } else {
            break;
        }
    }
    Load();
    SetToken(start, mPos);
    return mTokenLength;
}

std::int32_t Scanner::ScanUser()
{
    return ScanEscapedRun(kUserChar, '#');
}

std::int32_t Scanner::ScanPassword()
{
    return ScanEscapedRun(kPasswordChar, 0);
}

std::int32_t Scanner::ScanPhoneDigits()
{
    return ScanRun(kPhoneDigit, 0);
}

std::int32_t Scanner::ScanNonWhite()
{
    const std::int32_t start = mPos;
    while (mPos < mLength) {
        const char c = mBuffer[mPos];
        if (IsBlank(c) || c == '\n' || (c == '\r' && mPos + 1 < mLength && mBuffer[mPos + 1] == '\n')) {
            break;
        }
        ++mPos;
    }
    Load();
    SetToken(start, mPos);
    return mTokenLength;
}

std::int32_t Scanner::EnclosedBody(char nestOpen, char close, char escape, const char* tag, const char* escapeText,
                                   const char* endText)
{
    const std::int32_t start = mPos;
    int depth = 1;
    while (mPos < mLength) {
        const char c = mBuffer[mPos];
        if (c == escape && mPos + 1 < mLength) {
            const char next = mBuffer[mPos + 1];
            if (next == '\r' || next == '\n') {
                SipLibraryLogText(0, tag, escapeText);
            }
            mPos += 2;
            continue;
        }
        if (c == close && --depth == 0) {
            SetToken(start, mPos);
            Advance(1);
            return mTokenLength;
        }
        if (nestOpen != 0 && c == nestOpen) {
            ++depth;
        }
        ++mPos;
    }
    SipLibraryLogText(0, tag, endText);
    SetToken(start, mPos);
    Load();
    return mTokenLength;
}

std::int32_t Scanner::DelimitedBody(char close, char escape)
{
    return EnclosedBody(0, close, escape, "Scanner::ScanQuoted", "cannot escape cr or lf in a quoted string.",
                        "hit end of buffer while in quoted string.");
}

std::int32_t Scanner::ScanQuoted()
{
    SkipLWS();
    if (AtEnd() || mCurrent != '"') {
        SetToken(mPos, mPos);
        return 0;
    }
    Advance(1);
    return DelimitedBody('"', '\\');
}

std::int32_t Scanner::ScanDelimited(char open, char close, char escape)
{
    SkipLWS();
    if (!AtEnd() && mCurrent == open) {
        Advance(1);
    }
    return DelimitedBody(close, escape);
}

std::int32_t Scanner::ScanComment()
{
    SkipLWS();
    if (!AtEnd() && mCurrent == '(') {
        Advance(1);
    }
    return EnclosedBody('(', ')', '\\', "Scanner::ScanComment", "cr and lf cannot be escaped in a comment",
                        "hit end of buffer without terminating comment with a ')'");
}

bool Scanner::ScanDisplayText(TextRef& text)
{
    SkipLWS();
    const std::int32_t start = mPos;
    while (mPos < mLength && !std::strchr("<()>\r\n", mBuffer[mPos])) {  // strchr also stops at NUL
        ++mPos;
    }
    std::int32_t end = mPos;
    while (end > start && IsBlank(mBuffer[end - 1])) {
        --end;
    }
    Load();
    SetToken(start, end);
    text = Token();
    return mTokenLength > 0;
}

bool Scanner::ScanWordAtWord(TextRef& text)
{
    SkipLWS();
    const std::int32_t start = mPos;
    if (ScanWordChars() > 0 && !AtEnd() && mCurrent == '@') {
        Advance(1);
        ScanWordChars();
    }
    SetToken(start, mPos);
    text = Token();
    return true;
}

bool Scanner::ScanTokenOrQuoted(TextRef& text)
{
    SkipLWS();
    if (!AtEnd() && mCurrent == '"') {
        ScanQuoted();
        text = Token();
        return mTokenLength > 0;
    }
    const std::int32_t start = mPos;
    std::int32_t end = mPos;
    while (ScanTokenChars() > 0) {
        end = mPos;
        SkipLWS();
        if (AtEnd() || !IsInClass(mCurrent, kTokenChar)) {
            break;
        }
    }
    SetPosition(end);
    SetToken(start, end);
    text = Token();
    return mTokenLength > 0;
}

bool Scanner::ScanUntil(char c)
{
    if (AtEnd()) {
        SetToken(mPos, mPos);
        return false;
    }
    SkipLWS();
    const std::int32_t start = mPos;
    bool found = false;
    while (mPos < mLength) {
        if (mBuffer[mPos++] == c) {
            found = true;
            break;
        }
    }
    if (mPos <= mLimit) {
        std::int32_t end = found ? mPos - 1 : mPos;
        while (end > start && IsBlank(mBuffer[end - 1])) {
            --end;
        }
        SetToken(start, end);
        Load();
        return true;
    }
    mPos = std::max(mLimit, start);
    SetToken(start, mPos);
    Load();
    return false;
}

bool Scanner::HashRun(std::uint16_t mask, char extra)
{
    mHashKey = HashKey{0, mHashBuffer};
    SkipLWS();
    const std::int32_t start = mPos;
    const char* const text = mBuffer;
    const std::int32_t end = mLength;
    char* const out = mHashBuffer;
    std::int32_t pos = mPos;
    std::int32_t length = 0;
    std::uint32_t hash = 0;
    bool tooLong = false;
    while (pos < end) {
        const char c = text[pos];
        if (c == 0 || !(IsInClass(c, mask) || (extra != 0 && c == extra))) {
            break;
        }
        if (length == kMaxHashTokenLength) {
            tooLong = true;
            break;
        }
        const char lower = ToLowerAscii(c);
        hash = HashStep(hash, lower);
        out[length++] = lower;
        ++pos;
    }
    mHashBuffer[length] = 0;
    mHashLength = length;
    mHashKey.mHash = hash;
    mPos = pos;
    SetToken(start, mPos);
    Load();
    if (tooLong) {
        SipLibraryLogText(0, "Scanner::ScanHashToken", "Fast HashBuffer too small for string");
        return false;
    }
    return length > 0;
}

bool Scanner::ScanHashToken(std::uint16_t mask)
{
    return HashRun(mask, 0);
}

bool Scanner::ScanHashTokenOr(char extra)
{
    return HashRun(kTokenChar, extra);
}

std::uint32_t Scanner::ScanNumber()
{
    SkipLWS();
    std::uint32_t value = 0;
    while (mPos < mLength && IsDigit(mBuffer[mPos])) {
        value = value * 10 + static_cast<std::uint32_t>(mBuffer[mPos] - '0');
        ++mPos;
    }
    Load();
    return value;
}

std::int64_t Scanner::ScanInt64()
{
    SkipLWS();
    const bool negative = !AtEnd() && mCurrent == '-';
    if (negative) {
        Advance(1);
    }
    std::uint64_t value = 0;
    while (!AtEnd() && IsDigit(mCurrent)) {
        value = value * 10 + static_cast<std::uint64_t>(mCurrent - '0');
        Advance(1);
    }
    return static_cast<std::int64_t>(negative ? 0 - value : value);
}

double Scanner::ScanDouble()
{
    const bool negative = !AtEnd() && mCurrent == '-';
    if (negative) {
        Advance(1);
    }
    double value = ScanNumber();
    if (!AtEnd() && mCurrent == '.') {
        Advance(1);
        double scale = 0.1;
        while (!AtEnd() && IsDigit(mCurrent)) {
            value += (mCurrent - '0') * scale;
            scale /= 10;
            Advance(1);
        }
    }
    return negative ? -value : value;
}

bool Scanner::ScanBool()
{
    SkipLWS();
    if (!AtEnd() && IsDigit(mCurrent)) {
        return ScanNumber() != 0;
    }
    ScanHashToken(kAlnumChar);
    for (const char* word : {"no", "false", "n", "f"}) {
        if (std::strcmp(mHashBuffer, word) == 0) {
            return false;
        }
    }
    return true;
}

std::uint32_t Scanner::ScanMethod()
{
    SkipLWS();
    if (!AtEnd()) {
        for (std::uint32_t code = 1; code < kMethods.Count(); ++code) {
            const char* name = kMethods.Name(code);
            if (name[0] != mCurrent) {
                continue;
            }
            const std::size_t length = std::strlen(name);
            if (static_cast<std::size_t>(mLength - mPos) >= length && std::memcmp(mBuffer + mPos, name, length) == 0) {
                Advance(static_cast<std::int32_t>(length));
                return code;
            }
        }
    }
    SipLibraryLogText(2, "Scanner::ScanMethod", "Expected a known method.");
    ScanTokenChars();
    return kMethodUnknown;
}

std::uint32_t Scanner::ScanRequestMethod()
{
    const std::uint32_t method = ScanMethod();
    if (!AtEnd() && mCurrent == ' ') {
        Advance(1);
    } else {
        SipLibraryLogText(0, "Scanner::ScanRequestMethod", "Expected space following method.");
    }
    return method;
}

std::uint32_t Scanner::ScanScheme()
{
    ScanSchemeName();
    const std::uint32_t scheme = kUriSchemes.Find(Token());
    if (!AtEnd() && mCurrent == ':') {
        Advance(1);
    } else {
        SipLibraryLogText(0, "Scanner::ScanScheme", "Expected a ':' to follow a scheme");
    }
    return scheme;
}

bool Scanner::ScanUserInfo(TextRef& user, TextRef& password)
{
    SkipLWS();
    const std::int32_t start = mPos;
    ScanUser();
    const TextRef userText = Token();
    TextRef passwordText(mBuffer ? mBuffer + mPos : nullptr, 0);
    if (!AtEnd() && mCurrent == ':') {
        Advance(1);
        ScanPassword();
        passwordText = Token();
    }
    if (!AtEnd() && mCurrent == '@') {
        Advance(1);
        user = userText;
        password = passwordText;
        return true;
    }
    user = TextRef();
    password = TextRef();
    SetPosition(start);
    return false;
}

bool Scanner::ScanHostReference(TextRef& user, TextRef& password, TextRef& host, std::uint32_t& scheme,
                                bool* bracketed)
{
    SkipLWS();
    const std::int32_t start = mPos;
    scheme = kSchemeUnknown;
    if (ScanSchemeName() > 0 && !AtEnd() && mCurrent == ':') {
        scheme = kUriSchemes.Find(Token());
    }
    if (scheme != kSchemeUnknown) {
        Advance(1);
    } else {
        SetPosition(start);
    }
    ScanUserInfo(user, password);
    const bool inBrackets = !AtEnd() && mCurrent == '[';
    if (inBrackets) {
        Advance(1);
        ScanRun(kHostChar, ':');
        if (!AtEnd() && mCurrent == ']') {
            host = Token();
            Advance(1);
        } else {
            host = Token();
            SipLibraryLogText(0, "Scanner::ScanHostReference", "Expected closing ']' for scheme");
        }
    } else {
        ScanRun(kHostChar, 0);
        host = Token();
    }
    if (bracketed) {
        *bracketed = inBrackets;
    }
    return true;
}

bool Scanner::ScanPhoneNumber()
{
    SkipLWS();
    const std::int32_t start = mPos;
    if (!AtEnd() && (mCurrent == '+' || IsDigit(mCurrent))) {
        Advance(1);
        for (;;) {
            while (!AtEnd() && IsDigit(mCurrent)) {
                Advance(1);
            }
            if (!AtEnd() && (mCurrent == '-' || mCurrent == ' ') && IsDigit(Peek(1))) {
                Advance(1);
                continue;
            }
            break;
        }
    }
    SetToken(start, mPos);
    return mTokenLength > 0;
}

template <class Emit>
const char* Scanner::CopyOut(Builder* store, const char* tag, Emit emit)
{
    std::uint32_t count = 0;
    emit([&count](char) { ++count; });
    char* copy = static_cast<char*>(store->Allocate(count + 1, false, false));
    if (!copy) {
        SipLibraryLogText(0, tag, "Scanner failed to get buffer allocation");
        return nullptr;
    }
    std::uint32_t written = 0;
    SetPosition(emit([copy, &written](char c) { copy[written++] = c; }));
    copy[written] = 0;
    mToken = copy;
    mTokenLength = static_cast<std::int32_t>(written);
    return copy;
}

const char* Scanner::ScanLine(Builder* store)
{
    SkipLWS();
    if (!store) {
        // Skip this line and its continuation lines.
        while (SkipToChar('\n') && !AtEnd() && IsBlank(mCurrent)) {
        }
        return nullptr;
    }
    return CopyOut(store, "Scanner::ScanLine", [this](auto&& put) {
        std::int32_t pos = mPos;
        bool space = false;
        while (pos < mLength) {
            const char c = mBuffer[pos];
            if (c == '\n' || (c == '\r' && pos + 1 < mLength && mBuffer[pos + 1] == '\n')) {
                if (c == '\r' && pos + 2 < mLength && IsBlank(mBuffer[pos + 2])) {  // folded line
                    space = true;
                    pos += 3;
                    continue;
                }
                break;
            }
            if (IsBlank(c)) {
                space = true;
            } else {
                if (space) {
                    put(' ');
                    space = false;
                }
                put(c);
            }
            ++pos;
        }
        return pos;
    });
}

const char* Scanner::ScanFieldLine(Builder* store)
{
    SkipLWS();
    if (!store) {
        SkipToChar('\n');
        return nullptr;
    }
    return CopyOut(store, "Scanner::ScanFieldLine", [this](auto&& put) {
        std::int32_t pos = mPos;
        bool space = false;
        for (; pos < mLength && mBuffer[pos] != '\n'; ++pos) {
            const char c = mBuffer[pos];
            if (c == '\r') {
                continue;
            }
            if (IsBlank(c)) {
                space = true;
                continue;
            }
            if (space) {
                put(' ');
                space = false;
            }
            put(c);
        }
        return pos;
    });
}

const char* Scanner::ScanTokenList(Builder* store)
{
    SkipLWS();
    auto emit = [this](auto&& put) {
        Scanner probe(*this);
        std::int32_t end = probe.mPos;
        bool first = true;
        while (probe.ScanTokenChars() > 0) {
            if (!first) {
                put(' ');
            }
            first = false;
            for (std::int32_t i = 0; i < probe.mTokenLength; ++i) {
                put(probe.mToken[i]);
            }
            end = probe.mPos;
            probe.SkipLWS();
        }
        return end;
    };
    if (!store) {
        SetPosition(emit([](char) {}));
        return nullptr;
    }
    return CopyOut(store, "Scanner::ScanTokenList", emit);
}

bool Scanner::ScanParam(char extra, bool angle)
{
    const bool named = ScanHashToken(kParamChar);
    SkipLWS();
    if (!named || AtEnd() || mCurrent != '=') {
        mToken = nullptr;  // no value
        mTokenLength = 0;
        return named;
    }
    Advance(1);
    SkipLWS();
    if (!AtEnd() && mCurrent == '"') {
        ScanQuoted();
        return true;
    }
    const std::int32_t start = mPos;
    while (mPos < mLength) {
        const char c = mBuffer[mPos];
        const bool inValue = IsInClass(c, kParamChar) || (extra != 0 && c == extra) || (angle && (c == '<' || c == '>'));
        if (!inValue) {
            break;
        }
        ++mPos;
    }
    Load();
    SetToken(start, mPos);
    return mTokenLength > 0;
}

bool ScanTextBool(TextRef text)
{
    Scanner scanner(text.data, static_cast<std::int32_t>(text.length));
    return scanner.ScanBool();
}

double ScanTextDouble(TextRef text)
{
    Scanner scanner(text.data, static_cast<std::int32_t>(text.length));
    return scanner.ScanDouble();
}

std::uint32_t TextToUInt(TextRef text)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < text.length && IsDigit(text.data[i]); ++i) {
        value = value * 10 + static_cast<std::uint32_t>(text.data[i] - '0');
    }
    return value;
}

std::int32_t TextToInt(TextRef text)
{
    if (text.length > 0 && text.data[0] == '-') {
        return static_cast<std::int32_t>(0 - TextToUInt(TextRef(text.data + 1, text.length - 1)));
    }
    return static_cast<std::int32_t>(TextToUInt(text));
}

std::uint32_t TextToHex(TextRef text)
{
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < text.length && HexDigitValue(text.data[i]) >= 0; ++i) {
        value = value * 16 + static_cast<std::uint32_t>(HexDigitValue(text.data[i]));
    }
    return value;
}

}  // namespace com::norvane::sip
