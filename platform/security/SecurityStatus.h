// Status codes of the security services, with the texts the platform gives
// for them. 0 is success; every other value is a failure.
#pragma once

#include <cstdint>
#include <string>

namespace platform::security {

using OSStatus = std::int32_t;

constexpr OSStatus errSecSuccess = 0;
constexpr OSStatus errSecUnimplemented = -4;
constexpr OSStatus errSecIO = -36;
constexpr OSStatus errSecParam = -50;
constexpr OSStatus errSecAllocate = -108;
constexpr OSStatus errSecPkcs12VerifyFailure = -25264;
constexpr OSStatus errSecAuthFailed = -25293;
constexpr OSStatus errSecDuplicateItem = -25299;
constexpr OSStatus errSecItemNotFound = -25300;
constexpr OSStatus errSecInteractionNotAllowed = -25308;
constexpr OSStatus errSecDecode = -26275;

// The English text of a status; unknown values read "OSStatus <n>".
std::string CopyErrorMessageString(OSStatus status);

}  // namespace platform::security
