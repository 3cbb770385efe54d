// What a protocol document may show in a log: meeting passcodes and tokens and
// SRTP master keys never appear. The wire data is never changed; only copies made
// for logging are masked.
#pragma once

#include <json/value.h>

#include <string>

namespace vantorkit {

// The text every masked passcode and meeting token becomes.
inline constexpr char kMaskedPasscode[] = "*****";
// The text every SRTP key after "inline:" becomes.
inline constexpr char kMaskedSrtpKey[] = "****";

// The key text of every "inline:" key parameter (up to "|", ";", white space,
// a quote or a backslash) replaced by the mask.
std::string MaskSrtpKeys(const std::string& text);

// A copy of the value in which every non-null "meetingPasscode" and "meetingToken"
// member, at any depth, is masked, every text has its SRTP keys masked, and JSON documents
// embedded in texts (telephony message data) are masked the same way.
Json::Value MaskProtocolLogJson(const Json::Value& value);

}  // namespace vantorkit
