/*
 * Turns the events of one call's offer/answer exchange into calls on the owner and moves between
 * three states. The context passes an event through Fire to the current state object, which either
 * asks a guard first and picks the target from its answer, or leaves the state first and runs the
 * action while no state is current. The state objects hold no call data and are shared between
 * contexts; what belongs to a call sits in the context and its owner. The owner writes `result`,
 * so an event that a state ignores leaves it as the caller set it.
 */
#include "provider/sdp/SDPStateMachine.h"

namespace vantorkit {
namespace {

using Context = CSDPOfferAnswerManagerContext;
using Preferences = CMediaPreferences;
using MachineState = CSDPOfferAnswerManagerState;
using statemap::FSMContext;

// External transition: the guard already ran; Exit, then the target and its Entry.
void Go(Context& context, const MachineState& target)
{
    FSMContext::Transition<MachineState>(context, target);
}

// Exit first, then the action with no state current, then the target and its Entry.
template <typename TAction>
void ExitFirst(Context& context, const MachineState& target, TAction&& action)
{
    FSMContext::Transition<MachineState>(context, target, std::forward<TAction>(action));
}

// Answers to the initial offer or a re-offer; `pendingTarget` is where a
// re-answer goes, null when the state ignores it.
void HandleAnswer(Context& c, const CSDPMessage* message, bool& result, const MachineState* pendingTarget)
{
    ISDPOfferAnswerActions& owner = c.GetOwner();
    // The answer to an initial offer is judged before the state is left: accepted leads to
    // Established, refused to Idle. The short circuit keeps AnswerSdpAccepted from running on a
    // re-answer, and the second test then tells a refusal from a pending re-offer.
    if (!owner.IsReOfferPending() && owner.AnswerSdpAccepted(message, result)) {
        Go(c, SDPStateMachine::Established());
    } else if (!owner.IsReOfferPending()) {
        Go(c, SDPStateMachine::Idle());
    } else if (pendingTarget) {
        // The target does not depend on what ReAnswerSdpAccepted returns; a refused re-answer
        // reaches the caller through `result` and does not send the machine to Idle.
        ExitFirst(c, *pendingTarget, [&] { owner.ReAnswerSdpAccepted(message, result); });
    }
}

// Every state ends the session the same way.
class CSessionState : public MachineState {
public:
    using MachineState::MachineState;
    void EndSdpSession(Context& c) const override { Go(c, SDPStateMachine::Idle()); }
};

// Offered and Established take progress answers and multi-stream re-offers alike.
class CNegotiatingState : public CSessionState {
public:
    using CSessionState::CSessionState;
    void AcceptProgressAnswer(Context& c, const CSDPMessage* m, bool& r) const override
    {
        // A progress answer that activates no media leads to Offered even from Established.
        Go(c, c.GetOwner().ProgressAnswerActivatesMedia(m, r) ? SDPStateMachine::Established()
                                                               : SDPStateMachine::Offered());
    }
    void ConstructMultiVideoStreamOffer(Context& c, std::int32_t type, const Preferences& p, bool& r) const override
    {
        // The return value is dropped, so the machine is in Offered afterwards even if no offer
        // was generated; `result` tells the caller.
        ExitFirst(c, SDPStateMachine::Offered(), [&] { c.GetOwner().IsMultiVideoStreamReOfferGenerated(type, p, r); });
    }
};

class CIdle final : public CSessionState {
public:
    CIdle() : CSessionState("SDPStateMachine::Idle", SDPStateMachine::eIDLE) {}
    // Runs after a refused offer or a failed construction too, because Idle to Idle is a full
    // transition here, so leftovers are cleared before the next event.
    void Entry(Context& c) const override { c.GetOwner().ClearOfferAnswer(); }
    void AcceptOffer(Context& c, const Preferences& p, const CSDPMessage* m, bool& r) const override
    {
        Go(c, c.GetOwner().AcceptOfferedSdp(p, true, m, r) ? SDPStateMachine::Established() : SDPStateMachine::Idle());
    }
    void ConstructOffer(Context& c, const Preferences& p, bool& r) const override
    {
        Go(c, c.GetOwner().IsInitialOfferAvailable(p, r) ? SDPStateMachine::Offered() : SDPStateMachine::Idle());
    }
    void ValidateOffer(Context& c, const CSDPMessage* m, bool& r) const override
    {
        // Offers are validated in Idle alone; the other two states inherit the empty default.
        FSMContext::Loopback(c, [&] { c.GetOwner().IsOfferValid(m, r); });
    }
};

class COffered final : public CNegotiatingState {
public:
    COffered() : CNegotiatingState("SDPStateMachine::Offered", SDPStateMachine::eOFFERED) {}
    void AcceptAnswer(Context& c, const CSDPMessage* m, bool& r) const override
    {
        HandleAnswer(c, m, r, &SDPStateMachine::Established());
    }
    void AcceptOffer(Context& c, const Preferences& p, const CSDPMessage* m, bool& r) const override
    {
        // An offer that arrives while the local one is still open is treated as an initial one; if
        // it is refused, the machine goes on waiting in Offered.
        Go(c, c.GetOwner().AcceptOfferedSdp(p, true, m, r) ? SDPStateMachine::Established() : SDPStateMachine::Offered());
    }
    void ConstructOffer(Context& c, const Preferences& p, bool& r) const override
    {
        // A further offer before the answer counts as a re-offer, and the machine ends in Offered
        // whether or not one was generated.
        ExitFirst(c, SDPStateMachine::Offered(), [&] { c.GetOwner().IsReOfferGenerated(p, r); });
    }
};

class CEstablished final : public CNegotiatingState {
public:
    CEstablished() : CNegotiatingState("SDPStateMachine::Established", SDPStateMachine::eESTABLISHED) {}
    // The null target means that an answer arriving while a re-offer is pending is ignored in this
    // state.
    void AcceptAnswer(Context& c, const CSDPMessage* m, bool& r) const override { HandleAnswer(c, m, r, nullptr); }
    void AcceptOffer(Context& c, const Preferences& p, const CSDPMessage* m, bool& r) const override
    {
        // A refused re-offer leaves the session Established, since the return value does not
        // choose the target.
        ExitFirst(c, SDPStateMachine::Established(), [&] { c.GetOwner().AcceptOfferedSdp(p, false, m, r); });
    }
    void ConstructOffer(Context& c, const Preferences& p, bool& r) const override
    {
        // Unlike in Offered, the guard runs before the state is left, so a failed re-offer keeps
        // the session Established.
        Go(c, c.GetOwner().IsReOfferGenerated(p, r) ? SDPStateMachine::Offered() : SDPStateMachine::Established());
    }
};

template <typename TState>
const MachineState& Instance()
{
    // One object per state type, made on first use and not destroyed, so references held by
    // contexts stay valid during static destruction.
    static const TState& state = *new TState();
    return state;
}

}  // namespace

namespace SDPStateMachine {

const CSDPOfferAnswerManagerState& Idle() { return Instance<CIdle>(); }
const CSDPOfferAnswerManagerState& Offered() { return Instance<COffered>(); }
const CSDPOfferAnswerManagerState& Established() { return Instance<CEstablished>(); }

}  // namespace SDPStateMachine

CSDPOfferAnswerManagerContext::CSDPOfferAnswerManagerContext(ISDPOfferAnswerActions& owner)
    : statemap::FSMContext(SDPStateMachine::Idle()), m_Owner(owner)
{
}

int CSDPOfferAnswerManagerContext::GetStateId() const
{
    return GetState() != nullptr ? GetState()->GetId() : -1;
}

const char* CSDPOfferAnswerManagerContext::GetStateName() const
{
    // Empty rather than null while a transition runs, so the text can be logged directly.
    return GetState() != nullptr ? GetState()->GetName() : "";
}

void CSDPOfferAnswerManagerContext::AcceptAnswer(const CSDPMessage* message, bool& result)
{
    Fire<MachineState>("AcceptAnswer", [&](const MachineState& s) { s.AcceptAnswer(*this, message, result); });
}

void CSDPOfferAnswerManagerContext::AcceptOffer(const CMediaPreferences& preferences, const CSDPMessage* message,
                                                bool& result)
{
    Fire<MachineState>("AcceptOffer", [&](const MachineState& s) { s.AcceptOffer(*this, preferences, message, result); });
}

void CSDPOfferAnswerManagerContext::AcceptProgressAnswer(const CSDPMessage* message, bool& result)
{
    Fire<MachineState>("AcceptProgressAnswer", [&](const MachineState& s) { s.AcceptProgressAnswer(*this, message, result); });
}

void CSDPOfferAnswerManagerContext::ConstructMultiVideoStreamOffer(std::int32_t offerType,
                                                                   const CMediaPreferences& preferences, bool& result)
{
    Fire<MachineState>("ConstructMultiVideoStreamOffer",
                [&](const MachineState& s) { s.ConstructMultiVideoStreamOffer(*this, offerType, preferences, result); });
}

void CSDPOfferAnswerManagerContext::ConstructOffer(const CMediaPreferences& preferences, bool& result)
{
    Fire<MachineState>("ConstructOffer", [&](const MachineState& s) { s.ConstructOffer(*this, preferences, result); });
}

void CSDPOfferAnswerManagerContext::EndSdpSession()
{
    Fire<MachineState>("EndSdpSession", [&](const MachineState& s) { s.EndSdpSession(*this); });
}

void CSDPOfferAnswerManagerContext::ValidateOffer(const CSDPMessage* message, bool& result)
{
    Fire<MachineState>("ValidateOffer", [&](const MachineState& s) { s.ValidateOffer(*this, message, result); });
}

}  // namespace vantorkit
