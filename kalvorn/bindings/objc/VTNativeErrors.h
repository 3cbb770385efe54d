// Errors of the host's domain made from the native failure records: the user's
// creation, a registration and a call. A native value outside its map gives code
// -1 ("An unknown error occurred."); the protocol fields are carried all the same.
#pragma once

#include <cstdint>
#include <memory>

#include "api/User.h"
#include "api/tavel/UserImplListener.h"
#include "kalvorn/VTError.h"
#include "provider/interface/call/CallFailure.h"

namespace vantorkit::objc {

constexpr std::int64_t kVTUnknownErrorCode = -1;

std::int64_t VTErrorCodeForUserFailureReason(std::uint32_t reason);
std::int64_t VTErrorCodeForRegistrationFailureReason(std::int64_t reason);
std::int64_t VTErrorCodeForCallErrorCode(std::uint32_t code);

// No protocol fields.
std::shared_ptr<const platform::foundation::NSError> VTMakeError(const CUserFailure& failure);
// All five protocol fields of the record; a negative retry time means none.
std::shared_ptr<const platform::foundation::NSError> VTMakeError(
    const IUserRegistrationListener::RegistrationFailure& failure);
// The protocol error code and text and the seconds until retry; no warning.
std::shared_ptr<const platform::foundation::NSError> VTMakeError(const CallFailure& failure);

}  // namespace vantorkit::objc
