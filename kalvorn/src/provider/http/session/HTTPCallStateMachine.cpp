#include "provider/http/session/HTTPCallStateMachine.h"

#include "provider/http/protocol/HTTPError.h"
#include "provider/http/session/HTTPCallSession.h"

namespace vantorkit {
namespace {

using Context = CHTTPCallSessionContext;
using statemap::FSMContext;

void Go(Context& context, const CHTTPCallSessionState& target)
{
    FSMContext::Transition<CHTTPCallSessionState>(context, target);
}

template <typename Action>
void Go(Context& context, const CHTTPCallSessionState& target, Action&& action)
{
    FSMContext::Transition<CHTTPCallSessionState>(context, target, std::forward<Action>(action));
}

// The state stays: no exit or entry, the actions run with no state current.
template <typename Action>
void Loopback(Context& context, Action&& action)
{
    const statemap::State& state = *context.GetState();
    context.ClearState();
    action();
    context.SetState(state);
}

void Unexpected(Context& context, const char* sEvent)
{
    Loopback(context, [&] { context.GetOwner().UnexpectedStimulus(sEvent); });
}

void FailFromError(Context& context, const CHTTPError& error)
{
    Go(context, HTTPCallStateMachine::Failed(), [&] { context.GetOwner().SetFailureReasonFromError(error); });
}

// What every state does with an event it does not handle itself.
class CDefaultState : public CHTTPCallSessionState {
public:
    using CHTTPCallSessionState::CHTTPCallSessionState;

    void CallStartFailed(Context& c) const override { Go(c, HTTPCallStateMachine::Failed()); }
    void ConnectionEstablished(Context& c) const override { Unexpected(c, "ConnectionEstablished"); }
    void ConnectionFailed(Context& c, const CHTTPError&) const override { Unexpected(c, "ConnectionFailed"); }
    void EndLocal(Context& c) const override
    {
        if (c.GetOwner().EndLocalYBQCall()) {
            Go(c, HTTPCallStateMachine::Ending());
        } else {
            Go(c, HTTPCallStateMachine::Ended());
        }
    }
    void EndRemote(Context& c) const override { Unexpected(c, "EndRemote"); }
    void Hold(Context& c) const override
    {
        Loopback(c, [&] {
            c.GetOwner().ReportStateChanged(ePROVIDER_CALL_STATE_HOLDING);
            c.GetOwner().ReportHoldFailed(CallFailure(eCALL_ERROR_INVALID_STATE));
        });
    }
    void Start(Context& c) const override { Unexpected(c, "Start"); }
    void StartConnected(Context& c) const override { Unexpected(c, "StartConnected"); }
    void StartConnecting(Context&) const override {}
};

// A state whose entry only records that it was entered.
class CLoggedState : public CDefaultState {
public:
    CLoggedState(const char* sName, int nId, const char* sShortName) : CDefaultState(sName, nId), m_sShortName(sShortName)
    {
    }
    void Entry(Context& c) const override { c.GetOwner().LogState(m_sShortName); }

private:
    const char* m_sShortName;
};

class CIdle final : public CDefaultState {
public:
    CIdle() : CDefaultState("HTTPCallStateMachine::Idle", HTTPCallStateMachine::eIDLE) {}
    void Start(Context& c) const override
    {
        Go(c, HTTPCallStateMachine::Failed(), [&] { c.GetOwner().SetFailureReason(eCALL_ERROR_OPERATION_FAILED); });
    }
    void StartConnected(Context& c) const override { Go(c, HTTPCallStateMachine::Connected()); }
    void StartConnecting(Context& c) const override { Go(c, HTTPCallStateMachine::Connecting()); }
};

class CConnecting final : public CLoggedState {
public:
    CConnecting() : CLoggedState("HTTPCallStateMachine::Connecting", HTTPCallStateMachine::eCONNECTING, "Connecting") {}
    void ConnectionEstablished(Context& c) const override { Go(c, HTTPCallStateMachine::Connected()); }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void Start(Context& c) const override
    {
        Go(c, HTTPCallStateMachine::StartAfterConnect(), [&] { c.GetOwner().ReportCallInitiating(); });
    }
};

class CConnected final : public CLoggedState {
public:
    CConnected() : CLoggedState("HTTPCallStateMachine::Connected", HTTPCallStateMachine::eCONNECTED, "Connected") {}
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
    void Start(Context& c) const override
    {
        if (c.GetOwner().StartYBQCall()) {
            Go(c, HTTPCallStateMachine::Starting(), [&] { c.GetOwner().ReportCallInitiating(); });
        } else {
            Go(c, HTTPCallStateMachine::Failed());
        }
    }
};

class CStartAfterConnect final : public CLoggedState {
public:
    CStartAfterConnect()
        : CLoggedState("HTTPCallStateMachine::StartAfterConnect", HTTPCallStateMachine::eSTART_AFTER_CONNECT,
                       "StartAfterConnect")
    {
    }
    void ConnectionEstablished(Context& c) const override
    {
        Go(c, c.GetOwner().StartYBQCall() ? HTTPCallStateMachine::Starting() : HTTPCallStateMachine::Failed());
    }
    void ConnectionFailed(Context& c, const CHTTPError& error) const override { FailFromError(c, error); }
};

class CStarting final : public CLoggedState {
public:
    CStarting() : CLoggedState("HTTPCallStateMachine::Starting", HTTPCallStateMachine::eSTARTING, "Starting") {}
};

class CEnding final : public CLoggedState {
public:
    CEnding() : CLoggedState("HTTPCallStateMachine::Ending", HTTPCallStateMachine::eENDING, "Ending") {}
    void EndLocal(Context&) const override {}
    void EndRemote(Context& c) const override { Go(c, HTTPCallStateMachine::Ended()); }
};

class CEnded final : public CDefaultState {
public:
    CEnded() : CDefaultState("HTTPCallStateMachine::Ended", HTTPCallStateMachine::eENDED) {}
    void Entry(Context& c) const override
    {
        c.GetOwner().LogState("Ended");
        c.GetOwner().OnEntryEnded();
    }
    void EndLocal(Context&) const override {}
};

class CFailed final : public CDefaultState {
public:
    CFailed() : CDefaultState("HTTPCallStateMachine::Failed", HTTPCallStateMachine::eFAILED) {}
    void Entry(Context& c) const override
    {
        c.GetOwner().LogState("Failed");
        c.GetOwner().ReportCallFailure(CallFailure(c.GetOwner().GetFailureReason()));
    }
    void CallStartFailed(Context&) const override {}
    void ConnectionFailed(Context&, const CHTTPError&) const override {}
    void EndRemote(Context&) const override {}
};

}  // namespace

namespace HTTPCallStateMachine {

// Built at first use, so that no state is used before it exists.
const CHTTPCallSessionState& Idle()
{
    static const CIdle state;
    return state;
}
const CHTTPCallSessionState& Connecting()
{
    static const CConnecting state;
    return state;
}
const CHTTPCallSessionState& Connected()
{
    static const CConnected state;
    return state;
}
const CHTTPCallSessionState& StartAfterConnect()
{
    static const CStartAfterConnect state;
    return state;
}
const CHTTPCallSessionState& Starting()
{
    static const CStarting state;
    return state;
}
const CHTTPCallSessionState& Ending()
{
    static const CEnding state;
    return state;
}
const CHTTPCallSessionState& Ended()
{
    static const CEnded state;
    return state;
}
const CHTTPCallSessionState& Failed()
{
    static const CFailed state;
    return state;
}

}  // namespace HTTPCallStateMachine

CHTTPCallSessionContext::CHTTPCallSessionContext(CHTTPCallSession& owner)
    : statemap::FSMContext(HTTPCallStateMachine::Idle()), m_Owner(owner)
{
}

int CHTTPCallSessionContext::GetStateId() const { return GetState() != nullptr ? GetState()->GetId() : -1; }

#define VT_CALL_EVENT(Name, ...)                                                                      \
    Fire<CHTTPCallSessionState>(#Name, [&](const CHTTPCallSessionState& s) { s.Name(*this __VA_OPT__(, ) __VA_ARGS__); })

void CHTTPCallSessionContext::CallStartFailed() { VT_CALL_EVENT(CallStartFailed); }
void CHTTPCallSessionContext::ConnectionEstablished() { VT_CALL_EVENT(ConnectionEstablished); }
void CHTTPCallSessionContext::ConnectionFailed(const CHTTPError& error) { VT_CALL_EVENT(ConnectionFailed, error); }
void CHTTPCallSessionContext::EndLocal() { VT_CALL_EVENT(EndLocal); }
void CHTTPCallSessionContext::EndRemote() { VT_CALL_EVENT(EndRemote); }
void CHTTPCallSessionContext::Hold() { VT_CALL_EVENT(Hold); }
void CHTTPCallSessionContext::Start() { VT_CALL_EVENT(Start); }
void CHTTPCallSessionContext::StartConnected() { VT_CALL_EVENT(StartConnected); }
void CHTTPCallSessionContext::StartConnecting() { VT_CALL_EVENT(StartConnecting); }

#undef VT_CALL_EVENT

}  // namespace vantorkit
