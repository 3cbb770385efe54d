// Scanner: the one lexical reader of the SIP/SDP library.
//
// It reads a text it does not own and never modifies, and never reads outside
// [0, mLength): at the end the current byte is 0 and tokens are empty. It
// knows SIP line folding (CR LF followed by SP or HT continues a line), and
// collects short tokens lower-cased into a fixed hash buffer while computing
// their hash, so keywords are recognised without allocating. Tokens are
// reported as (pointer, length) into the text; only the copying readers
// (ScanLine, ScanFieldLine, ScanTokenList) write into a store.
//
// Unless it says otherwise, an operation first skips LWS (blanks, and CR LF
// pairs followed by a blank).
#pragma once

#include <cstdint>

#include "sipmsg/CharClass.h"
#include "sipmsg/HashKey.h"
#include "sipmsg/TextRef.h"

namespace com::norvane::sip {

class Builder;

// Longest token the hash buffer holds.
constexpr int kMaxHashTokenLength = 55;

class Scanner {
public:
    Scanner() { Clear(); }
    // Set up with Init.
    Scanner(const char* text, std::int32_t length) { Init(text, length); }
    Scanner(const Scanner& other) { *this = other; }
    Scanner& operator=(const Scanner& other);

    // Position 0, then every leading byte that is 32 or below as a signed
    // 8-bit value (blanks, controls, CR, LF and bytes 128-255) is skipped.
    void Init(const char* text, std::int32_t length);
    // Position 0, nothing skipped.
    void InitExact(const char* text, std::int32_t length);

    bool AtEnd() const { return mPos >= mLength; }
    // The byte `offset` positions away from the current one, or 0 outside the text.
    char Peek(std::int32_t offset) const;
    // At CR LF or at LF.
    bool AtLineEnd() const;
    // Moves by n (negative moves back), stopping at either end; returns the current byte.
    char Advance(std::int32_t n)
    {
        if (n == 1 && mPos < mLength) {  // the common step, kept inline
            ++mPos;
            Load();
            return mCurrent;
        }
        return AdvanceBy(n);
    }
    void SetPosition(std::int32_t position);
    TextRef Token() const { return TextRef(mToken, static_cast<std::uint32_t>(mTokenLength)); }
    HashKey Key() const { return HashKey{mHashKey.mHash, mHashBuffer}; }

    // Movement and tests.
    void SkipLWS()
    {
        if (mPos < mLength && !IsBlank(mBuffer[mPos]) && mBuffer[mPos] != '\r') {
            mCurrent = mBuffer[mPos];  // nothing to skip, the common case
            return;
        }
        SkipLWSRun();
    }
    bool ScanColon();
    bool ScanSeparator(char separator);
    // CR LF consumed: true. A CR without LF is consumed with the blanks after it.
    bool ScanCRLF();
    // Blanks (no folding), an optional CR and a required LF; accepts a bare LF.
    bool ScanLineEnd();
    // Consumes the text when the buffer continues with all of it (byte-exact).
    bool MatchPrefix(const char* text);
    // Consumes up to and including the character; false at the end.
    bool SkipToChar(char c);
    // Consumes up to and including the next occurrence of the text; false at the end.
    bool SkipToText(const char* text);

    // Token readers: mToken is set to what was found.
    std::int32_t ScanToken(std::uint16_t mask, char extra = 0);
    std::int32_t ScanRun(std::uint16_t mask, char extra = 0);  // ScanToken without the LWS skip
    // ScanRun in which "%" takes the two bytes after it (URI escapes).
    std::int32_t ScanEscapedRun(std::uint16_t mask, char extra = 0);
    std::int32_t ScanTokenChars();   // no LWS skip
    std::int32_t ScanWordChars();    // no LWS skip
    std::int32_t ScanAlnum();        // no LWS skip
    std::int32_t ScanSchemeName();   // a letter, then scheme characters
    std::int32_t ScanUser();         // no LWS skip; "%" escapes and "#" included
    std::int32_t ScanPassword();     // no LWS skip; "%" escapes included
    std::int32_t ScanPhoneDigits();  // no LWS skip
    std::int32_t ScanNonWhite();     // no LWS skip; up to SP, HT, LF or CR LF
    // A double-quoted string without its quotes (backslash pairs kept); 0 when
    // the current byte is not a double quote. Without a closing quote the token
    // is the rest of the text.
    std::int32_t ScanQuoted();
    // As ScanQuoted with other characters; the opening one is optional.
    std::int32_t ScanDelimited(char open, char close, char escape);
    // A comment without its outer parentheses, nesting and escapes honoured.
    std::int32_t ScanComment();
    // Text up to "<", "(", ")", ">", CR, LF or NUL, trailing blanks dropped.
    bool ScanDisplayText(TextRef& text);
    // A word, and "@" and a second word when one follows (a Call-ID); always true.
    bool ScanWordAtWord(TextRef& text);
    // A quoted string, or token characters with the blanks between them.
    bool ScanTokenOrQuoted(TextRef& text);
    // The text up to the character, within mLimit (see the URN form of URIs).
    bool ScanUntil(char c);

    // Hash tokens: the run of class characters lower-cased into mHashBuffer,
    // its key in mHashKey and its text in mToken. False when empty or longer
    // than 55 characters.
    bool ScanHashToken(std::uint16_t mask);
    bool ScanHashTokenOr(char extra);

    // Values.
    std::uint32_t ScanNumber();  // unsigned decimal, wraps; 0 and nothing consumed without a digit
    std::int64_t ScanInt64();
    double ScanDouble();         // no LWS skip before the sign
    bool ScanBool();
    // The method code at the position (case-sensitive prefix match), or 0.
    std::uint32_t ScanMethod();
    // ScanMethod and the SP after it.
    std::uint32_t ScanRequestMethod();
    // A scheme name, its code (0 when unknown) and the ":" after it.
    std::uint32_t ScanScheme();
    // User, optional ":" and password, and "@": true; otherwise nothing consumed.
    bool ScanUserInfo(TextRef& user, TextRef& password);
    // Optional scheme and ":", user information and a host ("[...]" or a host
    // name); `bracketed` tells whether the host was in brackets. Always true.
    bool ScanHostReference(TextRef& user, TextRef& password, TextRef& host, std::uint32_t& scheme,
                           bool* bracketed = nullptr);
    bool ScanPhoneNumber();

    // Copying readers: a NUL-terminated copy in the store (its text also in
    // mToken), or null. With a null store ScanLine skips the line with its
    // continuation lines and ScanFieldLine skips past the next LF.
    // The rest of the line, every LWS run made one SP, trailing blanks dropped;
    // the line end is not consumed.
    const char* ScanLine(Builder* store);
    // As ScanLine, but every CR is dropped and the line ends at LF.
    const char* ScanFieldLine(Builder* store);
    // Token characters with every LWS run between them made one SP.
    const char* ScanTokenList(Builder* store);

    // A parameter: its name (lower-cased, required) in the hash buffer; its
    // value in mToken (null pointer when there is none; quoted values without
    // their quotes). Values are parameter characters, the extra character and,
    // with `angle`, "<" and ">"; an empty value after "=" fails.
    bool ScanParam(char extra, bool angle);

    std::int32_t mPos;
    std::int32_t mLength;
    std::int32_t mLimit;
    const char* mBuffer;
    char mCurrent;
    const char* mToken;
    std::int32_t mTokenLength;
    HashKey mHashKey;
    std::int32_t mHashLength;
    char mHashBuffer[kMaxHashTokenLength + 1];

private:
    void Clear();
    void Load() { mCurrent = mPos < mLength ? mBuffer[mPos] : 0; }
    char AdvanceBy(std::int32_t n);
    void SkipLWSRun();
    void SetToken(std::int32_t start, std::int32_t end);
    std::int32_t DelimitedBody(char close, char escape);
    std::int32_t EnclosedBody(char nestOpen, char close, char escape, const char* tag, const char* escapeText,
                              const char* endText);
    bool HashRun(std::uint16_t mask, char extra);
    template <class Emit>
    const char* CopyOut(Builder* store, const char* tag, Emit emit);
};

// Conversions of a text.
bool ScanTextBool(TextRef text);
double ScanTextDouble(TextRef text);
std::uint32_t TextToUInt(TextRef text);  // leading decimal digits
std::int32_t TextToInt(TextRef text);    // optional "-", then decimal digits
std::uint32_t TextToHex(TextRef text);   // leading hexadecimal digits

}  // namespace com::norvane::sip
