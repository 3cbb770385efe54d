// The state of a provider call as the call layer sees it, with the state it had
// before a far-end renegotiation.
#pragma once

#include <cstdint>
#include <string>

namespace vantorkit {

enum etProviderCallState : std::uint32_t {
    ePROVIDER_CALL_STATE_IDLE = 0,
    ePROVIDER_CALL_STATE_INITIATING = 1,
    ePROVIDER_CALL_STATE_REMOTE_ALERTING = 2,
    ePROVIDER_CALL_STATE_ALERTING = 3,
    ePROVIDER_CALL_STATE_ESTABLISHED = 4,
    ePROVIDER_CALL_STATE_HOLDING = 5,
    ePROVIDER_CALL_STATE_HELD = 6,
    ePROVIDER_CALL_STATE_UNHOLDING = 7,
    ePROVIDER_CALL_STATE_VIDEO_UPDATING = 8,
    ePROVIDER_CALL_STATE_TRANSFERRING = 9,
    ePROVIDER_CALL_STATE_TRANSFERRED = 10,
    ePROVIDER_CALL_STATE_IGNORED = 11,
    ePROVIDER_CALL_STATE_FAILED = 12,
    ePROVIDER_CALL_STATE_ENDING = 13,
    ePROVIDER_CALL_STATE_ENDED = 14,
    ePROVIDER_CALL_STATE_RENEGOTIATING = 15,
    ePROVIDER_CALL_STATE_FAR_END_RENEGOTIATING = 16,
};

class CProviderCallState {
public:
    // The call id names the call in the state-change log line.
    explicit CProviderCallState(std::string sCallID) : m_sCallID(std::move(sCallID)) {}

    // Logs "Call[<id>]: State: <old> to <new>".
    void SetState(etProviderCallState eState);
    // Keeps the current state as the saved one.
    void SaveState() { m_eSavedState = m_eState; }

    etProviderCallState GetState() const { return m_eState; }
    etProviderCallState GetSavedState() const { return m_eSavedState; }
    const char* GetStateName() const { return GetStateName(m_eState); }
    const char* GetSavedStateName() const { return GetStateName(m_eSavedState); }
    // "Idle" to "Far-end Renegotiating"; "Unknown" above 16.
    static const char* GetStateName(std::uint32_t unState);

private:
    std::string m_sCallID;
    etProviderCallState m_eState = ePROVIDER_CALL_STATE_IDLE;
    etProviderCallState m_eSavedState = ePROVIDER_CALL_STATE_IDLE;
};

}  // namespace vantorkit
