// The library's error domain: every failure that reaches the host is an NSError of
// VTErrorDomain whose code is a native error code and whose description is a fixed
// English text chosen by that code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSError.h"

extern const std::string VTErrorDomain;               // "com.norvane.vantorkit"
extern const std::string VTProtocolErrorCodeKey;      // "VTProtocolErrorCode"
extern const std::string VTProtocolErrorStringKey;    // "VTProtocolErrorString"
extern const std::string VTProtocolWarningCodeKey;    // "VTProtocolWarningCode"
extern const std::string VTProtocolWarningStringKey;  // "VTProtocolWarningString"
extern const std::string VTSecondsUntilRetryKey;      // "VTSecondsUntilRetry"

// An error of VTErrorDomain with the code and the user information below.
std::shared_ptr<const platform::foundation::NSError> VTMakeError(
    std::int64_t code, std::int32_t protocolErrorCode = 0, const std::string& protocolErrorText = std::string(),
    std::uint32_t protocolWarningCode = 0, const std::string& protocolWarningText = std::string(),
    std::uint32_t secondsUntilRetry = 0);

// The description under NSLocalizedDescriptionKey, always; each of the others only
// when it is not 0 or empty: the protocol error code (signed), its text, the warning
// code (unsigned), its text and the seconds until retry (unsigned).
platform::foundation::NSError::UserInfo VTMakeErrorUserInfo(std::int64_t code, std::int32_t protocolErrorCode,
                                                            const std::string& protocolErrorText,
                                                            std::uint32_t protocolWarningCode,
                                                            const std::string& protocolWarningText,
                                                            std::uint32_t secondsUntilRetry);

// The English text of the code ("An unknown error occurred." for a code without
// one); some texts are looked up in the main bundle's "Localizable" table first.
std::string VTErrorDescriptionForCode(std::int64_t code);
