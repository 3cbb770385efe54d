/*
 * Holds the state bookkeeping behind the Fire, Transition and Loopback templates: current state,
 * previous state and a stack of suspended states. A null current state marks a running action, and
 * Fire sends events arriving then to RefuseEvent.
 */
#include "base/statemap/StateMap.h"

#include <cstring>
#include <iostream>

#include "base/Assert.h"
#include "base/Log.h"

namespace vantorkit::statemap {

State::State(const char* sName, int nId) : m_nId(nId)
{
    // A 150-character name keeps its first 100; the terminator then lands on index 100, the last
    // element.
    const std::size_t length = sName != nullptr ? strnlen(sName, kMaxNameLength) : 0;
    std::memcpy(m_sName, sName != nullptr ? sName : "", length);
    m_sName[length] = '\0';
}

FSMContext::FSMContext(const State& startState, etEventDuringAction eEventDuringAction)
    : m_pState(&startState), m_pDebugStream(&std::cerr), m_eEventDuringAction(eEventDuringAction)
{
}

void FSMContext::SetState(const State& state)
{
    // After ClearState the current state is null, so the previous state it recorded survives: in a
    // transition from A to B it stays A.
    if (m_pState != nullptr) {
        m_pPreviousState = m_pState;
    }
    m_pState = &state;
    if (m_bDebugFlag) {
        *m_pDebugStream << "ENTER STATE     : " << state.GetName() << std::endl;
    }
}

void FSMContext::ClearState()
{
    if (m_pState != nullptr) {
        m_pPreviousState = m_pState;
    }
    m_pState = nullptr;
}

void FSMContext::PushState(const State& state)
{
    // Called from an action, this stacks nothing, since no state is current.
    if (m_pState != nullptr) {
        m_StateStack.push_back(m_pState);
    }
    SetState(state);
}

void FSMContext::PopState()
{
    VT_ASSERT_MSG(!m_StateStack.empty(), "Popping an empty state stack.");
    const State* pTop = m_StateStack.back();
    m_StateStack.pop_back();
    SetState(*pTop);
}

void FSMContext::RefuseEvent(const char* sEvent) const
{
    if (m_eEventDuringAction == etEventDuringAction::eFATAL) {
        VT_FATAL("statemap::FSMContext::Fire(): Event " << (sEvent != nullptr ? sEvent : "")
                                                        << " fired while transition " << m_sTransition
                                                        << " is under way");
    }
    // m_sTransition still names the event under way, because Fire refuses before it calls
    // SetTransition.
    VT_LOG_ERROR << "statemap::FSMContext::Fire(): Unexpected event " << (sEvent != nullptr ? sEvent : "")
                 << " while transition " << m_sTransition << " is under way; event dropped";
}

}  // namespace vantorkit::statemap
