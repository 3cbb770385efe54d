#include "sipmsg/MIMEContent.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "sipmsg/Builder.h"
#include "sipmsg/Header.h"
#include "sipmsg/MediaTypeHeaders.h"
#include "sipmsg/Scanner.h"
#include "sipmsg/SipLog.h"

namespace com::norvane::sip {
namespace {

constexpr const char* kTag = "MIMEContent::Parse";

bool Fail(const char* tag, const char* text)
{
    SipLibraryLogText(0, tag, text);
    return false;
}

// Finds delimiters ("CR LF --boundary") in the text of a scanner.
class Delimiters {
public:
    Delimiters(const Scanner& scanner, TextRef boundary) : mText(scanner.mBuffer), mLength(scanner.mLength), mBoundary(boundary) {}

    // The position of the first delimiter at or after `from`. With `atStart`,
    // "--boundary" right at `from` counts too (a body that begins with its
    // first boundary line); its position is then from - 2.
    bool Find(std::int32_t from, bool atStart, std::int32_t& at) const
    {
        if (atStart && Matches(from, false)) {
            at = from - 2;
            return true;
        }
        for (std::int32_t i = from; i < mLength; ++i) {
            if (mText[i] == '\r' && Matches(i, true)) {
                at = i;
                return true;
            }
        }
        return false;
    }
    // Position just after the delimiter at `at`.
    std::int32_t End(std::int32_t at) const { return at + 4 + static_cast<std::int32_t>(mBoundary.length); }
    bool At(std::int32_t position, const char* text) const
    {
        const auto length = static_cast<std::int32_t>(std::strlen(text));
        return position >= 0 && mLength - position >= length && std::memcmp(mText + position, text, length) == 0;
    }

private:
    bool Matches(std::int32_t at, bool withLineEnd) const
    {
        const std::int32_t dashes = withLineEnd ? at + 2 : at;
        if (withLineEnd && !At(at, "\r\n")) {
            return false;
        }
        return At(dashes, "--") && mLength - (dashes + 2) >= static_cast<std::int32_t>(mBoundary.length) &&
               std::memcmp(mText + dashes + 2, mBoundary.data, mBoundary.length) == 0;
    }

    const char* mText;
    std::int32_t mLength;
    TextRef mBoundary;
};

}  // namespace

MIMEContent::MIMEContent(_Message* store) : Content(store)
{
    mType = 6;
    mSubtype = 9;
}

bool MIMEContent::WriteBody(Builder& builder)
{
    if (mBoundary.IsEmpty()) {
        GenerateBoundary();
    }
    for (int i = 0; i < mParts.Count(); ++i) {
        auto* part = mParts.ItemAs<Content>(i);
        builder.Append("--");
        builder.Append(mBoundary);
        builder.AppendCRLF();
        if (!part) {
            return false;
        }
        part->WriteHeaders(builder);
        if (!part->WriteBody(builder)) {
            return false;
        }
        builder.AppendCRLF();
    }
    builder.Append("--");
    builder.Append(mBoundary);
    builder.Append("--");
    builder.AppendCRLF();
    return !builder.Failed();
}

void MIMEContent::Clear()
{
    mParts.RemoveAt(-1);
}

Content* MIMEContent::CopyTo(_Message* store) const
{
    auto* copy = NewContent<MIMEContent>(store);
    if (!copy) {
        return nullptr;
    }
    static_cast<Media&>(*copy) = static_cast<const Media&>(*this);
    copy->mBoundary = mBoundary;
    if (!StoreStringField(copy->mSubtypeText, store) || !StoreStringField(copy->mBoundary, store)) {
        return nullptr;
    }
    for (int i = 0; i < mParts.Count(); ++i) {
        const auto* part = mParts.ItemAs<Content>(i);
        Content* partCopy = part ? part->CopyTo(store) : nullptr;
        if (!partCopy || !copy->AddPart(partCopy)) {
            return nullptr;
        }
    }
    return copy;
}

void MIMEContent::GenerateBoundary()
{
    static std::once_flag seeded;
    std::call_once(seeded, [] { std::srand(static_cast<unsigned>(std::time(nullptr))); });
    char text[40];
    Builder builder(text, sizeof(text), true);
    builder.Append("Boundary-");
    builder.AppendInt(std::rand());
    const char* copy = mStore->CopyString(text, builder.mLength);
    mBoundary = copy ? TextRef(copy, builder.mLength) : TextRef();
}

bool MIMEContent::AddPart(Content* part)
{
    return mParts.Add(mStore, part) != nullptr;
}

Content* MIMEContent::GetPart(std::uint32_t subtype, int n) const
{
    if (subtype == 27) {
        return mParts.ItemAs<Content>(n);
    }
    for (int i = 0; i < mParts.Count(); ++i) {
        auto* part = mParts.ItemAs<Content>(i);
        if (part && part->mSubtype == subtype && n-- == 0) {
            return part;
        }
    }
    return nullptr;
}

bool MIMEContent::Parse(Scanner& scanner)
{
    if (mDepth > kMaxNesting) {
        return Fail(kTag, "Multipart body nested too deeply");
    }
    if (mBoundary.IsEmpty()) {
        GenerateBoundary();
    }
    const Delimiters delimiters(scanner, mBoundary);
    std::int32_t delimiter = 0;
    if (!delimiters.Find(scanner.mPos, true, delimiter)) {
        return Fail(kTag, "Can't find starting boundary");
    }
    for (;;) {
        scanner.SetPosition(delimiters.End(delimiter));
        if (scanner.AtEnd()) {
            return Fail(kTag, "Never found final boundary.");
        }
        scanner.ScanLine(nullptr);  // the rest of the delimiter line
        if (!ParsePart(scanner, delimiter)) {
            return false;
        }
        if (delimiters.At(delimiters.End(delimiter), "--")) {
            scanner.SetPosition(delimiters.End(delimiter) + 2);
            return true;
        }
    }
}

bool MIMEContent::ParsePart(Scanner& scanner, std::int32_t& delimiter)
{
    const Delimiters delimiters(scanner, mBoundary);
    Header* headers[kMaxPartHeaders];
    int headerCount = 0;
    const ContentTypeHeader* contentType = nullptr;
    for (;;) {
        scanner.SkipLWS();
        if (!scanner.ScanHashToken(kTokenChar)) {
            break;
        }
        Header* header = mStore->FindOrCreateHeader(scanner, true);
        if (!header) {
            return Fail("MimeContent::Parse", "Failed to parse MIME sub-content header");
        }
        const std::uint32_t type = header->mType;
        const int first = mStore->HeaderCount(type) - 1;
        if (!scanner.ScanColon()) {
            return Fail(kTag, "Expected ':' to follow header name");
        }
        if (!header->Parse(scanner)) {
            return Fail(RegistryHeaderName(type), "Header not parsed correctly");
        }
        if (!scanner.ScanCRLF()) {
            return Fail(RegistryHeaderName(type), "Parse failed early, Expected CR/LF to terminate header.");
        }
        // The header (and the further headers of a list) now belong to the part.
        for (int count = mStore->HeaderCount(type); count > first; --count) {
            if (headerCount == kMaxPartHeaders) {
                return Fail(kTag, "Too many headers in a multipart part");
            }
            headers[headerCount++] = mStore->GetHeader(type, first);
            mStore->RemoveFromSlot(type, first);
        }
        if (type == kHeaderContentType) {
            contentType = static_cast<const ContentTypeHeader*>(header);
        }
    }
    if (!scanner.ScanCRLF()) {
        return Fail(kTag, "Expected CR/LF (blank line) to terminate header section.");
    }
    const std::int32_t partStart = scanner.mPos;
    if (!delimiters.Find(partStart, false, delimiter)) {
        return Fail(kTag, "Can't find ending boundary");
    }
    const std::int32_t partLength = delimiter - partStart;
    Content* part = ++mStore->mMultipartParts <= kMaxParts
                        ? mStore->CreateContent(contentType, static_cast<std::uint32_t>(partLength))
                        : nullptr;
    if (!part) {
        return Fail(kTag, "Can't create sub-content - out of space.");
    }
    for (int i = 0; i < headerCount; ++i) {
        part->mHeaders.Add(mStore, headers[i]);
    }
    if (auto* nested = dynamic_cast<MIMEContent*>(part)) {
        nested->mDepth = static_cast<std::uint8_t>(mDepth + 1);
    }
    Scanner partScanner;
    partScanner.InitExact(scanner.mBuffer + partStart, partLength);
    if (!part->Parse(partScanner)) {
        return Fail(kTag, "Can't parse sub-content");
    }
    if (!AddPart(part)) {
        return Fail(kTag, "Can't add sub-content");
    }
    return true;
}

}  // namespace com::norvane::sip
