// The state machine of one HTTP call session. Each state is a static object;
// each event is an operation of the state class that an unhandling state leaves
// to the default handlers. Guards and actions are the session's own operations.
#pragma once

#include "base/statemap/StateMap.h"

namespace vantorkit {

class CHTTPCallSession;
class CHTTPCallSessionContext;
class CHTTPError;

class CHTTPCallSessionState : public statemap::State {
public:
    using statemap::State::State;

    virtual void Entry(CHTTPCallSessionContext&) const {}
    virtual void Exit(CHTTPCallSessionContext&) const {}
    // Events, each handed to Default unless a state handles it.
    virtual void CallStartFailed(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void ConnectionEstablished(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void ConnectionFailed(CHTTPCallSessionContext& context, const CHTTPError&) const { Default(context); }
    virtual void EndLocal(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void EndRemote(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Hold(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Start(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void StartConnected(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void StartConnecting(CHTTPCallSessionContext& context) const { Default(context); }
    virtual void Default(CHTTPCallSessionContext&) const {}
};

namespace HTTPCallStateMachine {

enum etStateId : int {
    eIDLE = 0,
    eCONNECTING = 1,
    eCONNECTED = 2,
    eSTART_AFTER_CONNECT = 3,
    eSTARTING = 4,
    eSTARTED = 5,
    eESTABLISHED = 6,
    eENDING = 7,
    eLOCALLY_HELD = 8,
    eLOCALLY_RENEGOTIATING = 9,
    eREMOTELY_RENEGOTIATING = 10,
    eENDED = 11,
    eFAILED = 12,
};

// The state objects, one per process; their names are "HTTPCallStateMachine::<State>".
const CHTTPCallSessionState& Idle();
const CHTTPCallSessionState& Connecting();
const CHTTPCallSessionState& Connected();
const CHTTPCallSessionState& StartAfterConnect();
const CHTTPCallSessionState& Starting();
const CHTTPCallSessionState& Ending();
const CHTTPCallSessionState& Ended();
const CHTTPCallSessionState& Failed();

}  // namespace HTTPCallStateMachine

class CHTTPCallSessionContext : public statemap::FSMContext {
public:
    // Starts in Idle, which has no entry action.
    explicit CHTTPCallSessionContext(CHTTPCallSession& owner);

    CHTTPCallSession& GetOwner() const { return m_Owner; }
    // The current state's id, or -1 while a transition runs.
    int GetStateId() const;

    void CallStartFailed();
    void ConnectionEstablished();
    void ConnectionFailed(const CHTTPError& error);
    void EndLocal();
    void EndRemote();
    void Hold();
    void Start();
    void StartConnected();
    void StartConnecting();

private:
    CHTTPCallSession& m_Owner;
};

}  // namespace vantorkit
