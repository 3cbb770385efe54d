// SessionDescription: the SDP body of a message (application/sdp). For now
// it keeps the SDP text as received (or as set) and writes it back unchanged.
#pragma once

#include "sipmsg/Content.h"

namespace com::norvane::sip {

class SessionDescription : public Content {
public:
    explicit SessionDescription(_Message* store);

    bool WriteBody(Builder& builder) override;
    void Clear() override { mText = TextRef(); }
    Content* CopyTo(_Message* store) const override;
    // The SDP text from the scanner's position, at most the message's content length.
    bool Parse(Scanner& scanner) override;
    bool IsEmpty() const override { return mText.IsEmpty(); }

    TextRef mText;
};

}  // namespace com::norvane::sip
