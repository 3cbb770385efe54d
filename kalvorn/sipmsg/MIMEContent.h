// MIMEContent: a multipart body (mixed or related) with its parts and boundary.
#pragma once

#include "sipmsg/Content.h"

namespace com::norvane::sip {

class MIMEContent : public Content {
public:
    explicit MIMEContent(_Message* store);

    // Each part as "--boundary", its headers and body, then "--boundary--".
    bool WriteBody(Builder& builder) override;
    void Clear() override;
    Content* CopyTo(_Message* store) const override;
    // Parts between boundary lines; a part with more headers than a part can
    // hold, nesting deeper than kMaxNesting, or more than kMaxParts parts in the
    // message (nested ones included) is refused.
    bool Parse(Scanner& scanner) override;
    bool IsEmpty() const override { return mParts.Count() == 0; }

    // "Boundary-" and a random number, kept in the store.
    void GenerateBoundary();
    bool AddPart(Content* part);
    // Subtype 27 (*): the part at position n; otherwise the n-th part of that subtype.
    Content* GetPart(std::uint32_t subtype, int n) const;

    static constexpr int kMaxPartHeaders = 20;
    static constexpr int kMaxNesting = 8;
    static constexpr int kMaxParts = 16384;

    RStoreVector mParts;
    TextRef mBoundary;
    std::uint8_t mDepth = 0;  // nesting level while parsing

private:
    // One part after its delimiter line; `delimiter` becomes the position of the delimiter that ends it.
    bool ParsePart(Scanner& scanner, std::int32_t& delimiter);
};

}  // namespace com::norvane::sip
