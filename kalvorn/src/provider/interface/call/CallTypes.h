// Values shared by provider calls and the call objects above them.
#pragma once

#include <cstdint>

namespace vantorkit {

// The call object's state. It shares its numbers with etProviderCallState; the host
// swaps 2 and 3 in its own enumeration.
enum etCallState : std::uint32_t {
    eCALL_STATE_IDLE = 0,
    eCALL_STATE_INITIATING = 1,
    eCALL_STATE_REMOTE_ALERTING = 2,
    eCALL_STATE_ALERTING = 3,
    eCALL_STATE_ESTABLISHED = 4,
    eCALL_STATE_HOLDING = 5,
    eCALL_STATE_HELD = 6,
    eCALL_STATE_UNHOLDING = 7,
    eCALL_STATE_VIDEO_CHANGING = 8,
    eCALL_STATE_TRANSFERRING = 9,
    eCALL_STATE_TRANSFERRED = 10,
    eCALL_STATE_IGNORED = 11,
    eCALL_STATE_FAILED = 12,
    eCALL_STATE_ENDING = 13,
    eCALL_STATE_ENDED = 14,
    eCALL_STATE_RENEGOTIATING = 15,
    eCALL_STATE_FAR_END_RENEGOTIATING = 16,
};

// Logged as "none", "send-receive", "receive-only", "send-only", "inactive", "disable".
enum etVideoMode : std::uint32_t {
    eVIDEO_MODE_NONE = 0,
    eVIDEO_MODE_SEND_RECEIVE = 1,
    eVIDEO_MODE_RECEIVE_ONLY = 2,
    eVIDEO_MODE_SEND_ONLY = 3,
    eVIDEO_MODE_INACTIVE = 4,
    eVIDEO_MODE_DISABLE = 5,
};

// Why a call ended: 0 here, 1 at the far end.
enum etEndCallReason : std::int32_t {
    eEND_CALL_REASON_LOCAL = 0,
    eEND_CALL_REASON_REMOTE = 1,
};

// SIP-style response codes; the host maps its four reasons to them in this order.
enum etCallDenialReason : std::int32_t {
    eCALL_DENIAL_REASON_FORBIDDEN = 403,
    eCALL_DENIAL_REASON_TEMPORARILY_UNAVAILABLE = 480,
    eCALL_DENIAL_REASON_BUSY = 486,
    eCALL_DENIAL_REASON_DECLINED = 603,
};

// One digit appended to a remote address being dialled: 0 to 13.
enum etCallAddressDigit : std::int32_t {};

enum etCallRecordingState : std::int32_t {
    eCALL_RECORDING_NONE = 0,
    eCALL_RECORDING_ACTIVE = 1,
    eCALL_RECORDING_PAUSED = 2,
};

}  // namespace vantorkit
