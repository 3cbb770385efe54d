// Helpers shared by CSDP's source files: log prefixes and adders of the SDP model.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/StringUtils.h"

#include "base/Log.h"
#include "sipmsg/MediaDescription.h"
#include "sipmsg/TextRef.h"

namespace vantorkit::sdp_detail {

// "CSDP::<operation>()": VT_LOG_ERROR << SdpMethod("AddAudioLine") << ": ...";
inline CLogMethod SdpMethod(const char* operation)
{
    return CLogMethod{"CSDP", operation};
}

inline com::norvane::sip::TextRef Text(std::string_view text)
{
    return com::norvane::sip::TextRef(text.data(), static_cast<std::uint32_t>(text.size()));
}

// A generic attribute with a value ("a=name:value"); false when the store is full.
inline bool AddAttribute(com::norvane::sip::MediaDescription& media, const char* name, std::string_view value)
{
    return media.addAttribute(com::norvane::sip::TextRef(name), Text(value));
}

// A generic attribute without a value ("a=name").
inline bool AddFlagAttribute(com::norvane::sip::MediaDescription& media, const char* name)
{
    return media.addAttribute(com::norvane::sip::TextRef(name), com::norvane::sip::TextRef());
}

// The non-empty pieces of the text between blanks.
inline std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    for (std::string& piece : Tokenize(text, ' ')) {
        if (!piece.empty()) {
            words.push_back(std::move(piece));
        }
    }
    return words;
}

// The highest RTP payload type; a format with a larger one has no valid number.
constexpr std::uint32_t kMaxPayloadType = 127;

}  // namespace vantorkit::sdp_detail
