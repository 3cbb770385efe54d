/*
 * Decides how a service connection moves between its states and which owner action runs on the
 * way. Each event method of the context passes the event to the current state object, whose
 * override picks the target; entering the target then calls the owner. The state objects hold no
 * connection data and are shared by all contexts, so everything particular to a connection is
 * reached through the context. An event without an override leaves the state as it is.
 */
#include "provider/http/connection/HTTPConnectionSM.h"

namespace vantorkit {
namespace {

using Context = CHTTPConnectionContext;
using statemap::FSMContext;

void Go(Context& context, const CHTTPConnectionState& target)
{
    FSMContext::Transition<CHTTPConnectionState>(context, target);
}

// Every state but CONNECTED: give a use back between leaving and entering RELEASED.
void ReleaseAUse(Context& context)
{
    // The lambda runs while no state is current, and the context is still needed afterwards to
    // enter RELEASED. ReleaseUse must therefore not destroy the owner on the spot, even when it
    // gives back the last use.
    FSMContext::Transition<CHTTPConnectionState>(context, HTTPConnectionSM::RELEASED(), [&context] { context.GetOwner().ReleaseUse(); });
}

class CIdle final : public CHTTPConnectionState {
public:
    CIdle() : CHTTPConnectionState("HTTPConnectionSM::IDLE", HTTPConnectionSM::eIDLE) {}
    void Connect(Context& c) const override { Go(c, HTTPConnectionSM::CONNECTING()); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
};

// A failure or a suspend before the first success ends in RELEASED; the recoverable states are
// reached only after the connection has been CONNECTED once.
class CConnecting final : public CHTTPConnectionState {
public:
    CConnecting() : CHTTPConnectionState("HTTPConnectionSM::CONNECTING", HTTPConnectionSM::eCONNECTING) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntryConnecting(); }
    void Disconnect(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnConnectionFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void OnConnectionSuccessful(Context& c) const override { Go(c, HTTPConnectionSM::CONNECTED()); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void Suspend(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
};

class CConnected final : public CHTTPConnectionState {
public:
    CConnected() : CHTTPConnectionState("HTTPConnectionSM::CONNECTED", HTTPConnectionSM::eCONNECTED) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntryConnected(); }
    void Disconnect(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    // No use is given back here: it stays held while SHUTDOWN terminates the session, and a
    // further GracefulShutdown event returns it.
    void GracefulShutdown(Context& c) const override { Go(c, HTTPConnectionSM::SHUTDOWN()); }
    void OnConnectionFailed(Context& c) const override { Go(c, HTTPConnectionSM::DISCONNECTED()); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void Suspend(Context& c) const override { Go(c, HTTPConnectionSM::SUSPENDED()); }
};

// Connection results are ignored here, so a late success or failure cannot pull the connection out
// of suspension.
class CSuspended final : public CHTTPConnectionState {
public:
    CSuspended() : CHTTPConnectionState("HTTPConnectionSM::SUSPENDED", HTTPConnectionSM::eSUSPENDED) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntrySuspended(); }
    void Disconnect(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void Resume(Context& c) const override { Go(c, HTTPConnectionSM::RESUMING()); }
};

// Unlike in CONNECTING, a failure leads to DISCONNECTED, from which a later success can still
// restore the connection.
class CResuming final : public CHTTPConnectionState {
public:
    CResuming() : CHTTPConnectionState("HTTPConnectionSM::RESUMING", HTTPConnectionSM::eRESUMING) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntryResuming(); }
    void Disconnect(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnConnectionFailed(Context& c) const override { Go(c, HTTPConnectionSM::DISCONNECTED()); }
    void OnConnectionSuccessful(Context& c) const override { Go(c, HTTPConnectionSM::CONNECTED()); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void Suspend(Context& c) const override { Go(c, HTTPConnectionSM::SUSPENDED()); }
};

// A repeated failure is ignored, so it does not run the entry action again.
class CDisconnected final : public CHTTPConnectionState {
public:
    CDisconnected() : CHTTPConnectionState("HTTPConnectionSM::DISCONNECTED", HTTPConnectionSM::eDISCONNECTED) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntryDisconnected(); }
    void Disconnect(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnConnectionSuccessful(Context& c) const override { Go(c, HTTPConnectionSM::CONNECTED()); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
    void Suspend(Context& c) const override { Go(c, HTTPConnectionSM::SUSPENDED()); }
};

// No event leads out of this state. GracefulShutdown still gives a use back, so each remaining
// user of a shared connection can return its own.
class CReleased final : public CHTTPConnectionState {
public:
    CReleased() : CHTTPConnectionState("HTTPConnectionSM::RELEASED", HTTPConnectionSM::eRELEASED) {}
    void Entry(Context& c) const override { c.GetOwner().OnEntryReleased(); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
};

// Disconnect, Suspend and connection failures are ignored, so they do not interrupt the
// termination under way.
class CShutdown final : public CHTTPConnectionState {
public:
    CShutdown() : CHTTPConnectionState("HTTPConnectionSM::SHUTDOWN", HTTPConnectionSM::eSHUTDOWN) {}
    void Entry(Context& c) const override { c.GetOwner().SendTerminateSessionRequest(); }
    void GracefulShutdown(Context& c) const override { ReleaseAUse(c); }
    void OnSessionRefreshFailed(Context& c) const override { Go(c, HTTPConnectionSM::RELEASED()); }
};

template <typename TState>
const CHTTPConnectionState& Instance()
{
    // The object is deliberately not deleted, so contexts used during static destruction still
    // find their state. Initialisation of a local static is thread-safe and happens once per state
    // type.
    static const TState& state = *new TState();
    return state;
}

}  // namespace

namespace HTTPConnectionSM {

// Functions instead of global objects create each state at first use, so a context built during
// static initialisation does not depend on initialisation order.
const CHTTPConnectionState& IDLE() { return Instance<CIdle>(); }
const CHTTPConnectionState& CONNECTING() { return Instance<CConnecting>(); }
const CHTTPConnectionState& CONNECTED() { return Instance<CConnected>(); }
const CHTTPConnectionState& SUSPENDED() { return Instance<CSuspended>(); }
const CHTTPConnectionState& RESUMING() { return Instance<CResuming>(); }
const CHTTPConnectionState& DISCONNECTED() { return Instance<CDisconnected>(); }
const CHTTPConnectionState& RELEASED() { return Instance<CReleased>(); }
const CHTTPConnectionState& SHUTDOWN() { return Instance<CShutdown>(); }

}  // namespace HTTPConnectionSM

// The owner is kept by reference and must outlive the context. It is not called here, so an owner
// may pass itself while it is still being constructed.
CHTTPConnectionContext::CHTTPConnectionContext(IHTTPConnectionStateActions& owner)
    : statemap::FSMContext(HTTPConnectionSM::IDLE()), m_Owner(owner)
{
}

int CHTTPConnectionContext::GetStateId() const
{
    // IDLE has id 0, so -1 cannot be mistaken for a state.
    return GetState() != nullptr ? GetState()->GetId() : -1;
}

// Only IDLE reacts, so a second Connect does not start the connection again.
void CHTTPConnectionContext::Connect()
{
    Fire<CHTTPConnectionState>("Connect", [this](const CHTTPConnectionState& s) { s.Connect(*this); });
}

void CHTTPConnectionContext::Disconnect()
{
    Fire<CHTTPConnectionState>("Disconnect", [this](const CHTTPConnectionState& s) { s.Disconnect(*this); });
}

void CHTTPConnectionContext::GracefulShutdown()
{
    Fire<CHTTPConnectionState>("GracefulShutdown", [this](const CHTTPConnectionState& s) { s.GracefulShutdown(*this); });
}

void CHTTPConnectionContext::OnConnectionFailed()
{
    Fire<CHTTPConnectionState>("OnConnectionFailed", [this](const CHTTPConnectionState& s) { s.OnConnectionFailed(*this); });
}

void CHTTPConnectionContext::OnConnectionSuccessful()
{
    Fire<CHTTPConnectionState>("OnConnectionSuccessful", [this](const CHTTPConnectionState& s) { s.OnConnectionSuccessful(*this); });
}

// Every state but RELEASED goes to RELEASED, without ReleaseUse: the machine leaves the use count
// alone here.
void CHTTPConnectionContext::OnSessionRefreshFailed()
{
    Fire<CHTTPConnectionState>("OnSessionRefreshFailed", [this](const CHTTPConnectionState& s) { s.OnSessionRefreshFailed(*this); });
}

void CHTTPConnectionContext::Resume()
{
    Fire<CHTTPConnectionState>("Resume", [this](const CHTTPConnectionState& s) { s.Resume(*this); });
}

// CONNECTED, RESUMING and DISCONNECTED become SUSPENDED, while CONNECTING is released.
void CHTTPConnectionContext::Suspend()
{
    Fire<CHTTPConnectionState>("Suspend", [this](const CHTTPConnectionState& s) { s.Suspend(*this); });
}

}  // namespace vantorkit
