// The state machine of a service connection: eight states, eight events, and
// the connection's entry actions. The connection implements the actions; the
// machine decides which one runs.
#pragma once

#include "base/statemap/StateMap.h"

namespace vantorkit {

class CHTTPConnectionContext;

// What the machine asks of its connection.
class IHTTPConnectionStateActions {
public:
    virtual ~IHTTPConnectionStateActions() = default;

    virtual void OnEntryConnecting() = 0;
    virtual void OnEntryConnected() = 0;
    virtual void OnEntrySuspended() = 0;
    virtual void OnEntryResuming() = 0;
    virtual void OnEntryDisconnected() = 0;
    virtual void OnEntryReleased() = 0;
    // Entry of SHUTDOWN.
    virtual void SendTerminateSessionRequest() = 0;
    // Gives one use back; the last one destroys the connection (deferred).
    virtual void ReleaseUse() = 0;
};

class CHTTPConnectionState : public statemap::State {
public:
    using statemap::State::State;

    virtual void Entry(CHTTPConnectionContext&) const {}
    virtual void Exit(CHTTPConnectionContext&) const {}
    // An event a state does not handle does nothing.
    virtual void Connect(CHTTPConnectionContext&) const {}
    virtual void Disconnect(CHTTPConnectionContext&) const {}
    virtual void GracefulShutdown(CHTTPConnectionContext&) const {}
    virtual void OnConnectionFailed(CHTTPConnectionContext&) const {}
    virtual void OnConnectionSuccessful(CHTTPConnectionContext&) const {}
    virtual void OnSessionRefreshFailed(CHTTPConnectionContext&) const {}
    virtual void Resume(CHTTPConnectionContext&) const {}
    virtual void Suspend(CHTTPConnectionContext&) const {}
    virtual void Default(CHTTPConnectionContext&) const {}
};

namespace HTTPConnectionSM {

enum etStateId : int {
    eIDLE = 0,
    eCONNECTING = 1,
    eCONNECTED = 2,
    eSUSPENDED = 3,
    eRESUMING = 4,
    eDISCONNECTED = 5,
    eRELEASED = 6,
    eSHUTDOWN = 7,
};

// The state objects, one per process; their names are "HTTPConnectionSM::<STATE>".
const CHTTPConnectionState& IDLE();
const CHTTPConnectionState& CONNECTING();
const CHTTPConnectionState& CONNECTED();
const CHTTPConnectionState& SUSPENDED();
const CHTTPConnectionState& RESUMING();
const CHTTPConnectionState& DISCONNECTED();
const CHTTPConnectionState& RELEASED();
const CHTTPConnectionState& SHUTDOWN();

}  // namespace HTTPConnectionSM

class CHTTPConnectionContext : public statemap::FSMContext {
public:
    // Starts in IDLE, whose entry does nothing.
    explicit CHTTPConnectionContext(IHTTPConnectionStateActions& owner);

    IHTTPConnectionStateActions& GetOwner() const { return m_Owner; }
    // The current state's id, or -1 while a transition runs.
    int GetStateId() const;

    void Connect();
    void Disconnect();
    void GracefulShutdown();
    void OnConnectionFailed();
    void OnConnectionSuccessful();
    void OnSessionRefreshFailed();
    void Resume();
    void Suspend();

private:
    IHTTPConnectionStateActions& m_Owner;
};

}  // namespace vantorkit
