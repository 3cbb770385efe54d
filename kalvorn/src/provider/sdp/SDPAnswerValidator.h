// Whether a received SDP answer may be merged: it must answer this side's
// offer line for line (RFC 3264: the offer's m-lines in order, each of the
// offered kind, refused with port 0 or using offered payload types and an
// offered transport) and keep to the media security policy. A secure line
// needs one of the offered suites under the offered tag, with a key, and with
// SRTP encryption and authentication on (RFC 4568); an unprotected line is
// taken only where the offer's m-line was unprotected, never under ENFORCED.
#pragma once

#include <cstdint>
#include <string>

namespace com::norvane::sip {
class SessionDescription;
}

namespace vantorkit {

namespace media {
class CMediaSession;
}

class CSDPAnswerValidator {
public:
    // offer: the session this side's offer was written from; received: the
    // answer read into a copy of the offer's connections; answer: the answer
    // as parsed. Empty when the answer can be taken, otherwise the reason it
    // cannot.
    static std::string Validate(const media::CMediaSession& offer, const media::CMediaSession& received,
                                const com::norvane::sip::SessionDescription& answer, std::int32_t policy);
};

}  // namespace vantorkit
