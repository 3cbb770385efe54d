// A TCP or TLS listener on the local endpoint of its parameters, driven by the
// run loop of the thread that starts it, like Connection. Start binds and
// listens at once: the state handler hears ready (or failed) before Start
// returns. Each connection that arrives goes to the new-connection handler,
// not yet started; the TLS server end runs when the taker starts it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/nw/Connection.h"
#include "platform/nw/Error.h"
#include "platform/nw/Parameters.h"
#include "platform/runloop/RunLoop.h"

namespace platform::nw {

enum class ListenerState : int {
    kInvalid = 0,
    kWaiting = 1,
    kReady = 2,
    kFailed = 3,
    kCancelled = 4,
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    using StateHandler = std::function<void(ListenerState state, const ErrorRef& error)>;
    using NewConnectionHandler = std::function<void(const std::shared_ptr<Connection>& connection)>;

    // Null without parameters. Without a local endpoint it listens on "::" (both families).
    static std::shared_ptr<Listener> Create(const std::shared_ptr<Parameters>& parameters);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    void SetQueue(const std::shared_ptr<runloop::CRunLoop>& runLoop) { m_pRunLoop = runLoop; }
    void SetStateChangedHandler(StateHandler handler) { m_StateHandler = std::move(handler); }
    // Without one, arriving connections are closed.
    void SetNewConnectionHandler(NewConnectionHandler handler) { m_NewConnectionHandler = std::move(handler); }

    void Start();
    // The port it listens on; 0 before ready.
    std::uint16_t GetPort() const { return m_usPort; }
    // Stops listening; the state handler hears cancelled.
    void Cancel();

private:
    explicit Listener(std::shared_ptr<Parameters> parameters) : m_pParameters(std::move(parameters)) {}
    void Accept();
    void Arm();
    void Close();
    void SetState(ListenerState state, const ErrorRef& error);

    std::shared_ptr<Parameters> m_pParameters;
    std::shared_ptr<runloop::CRunLoop> m_pRunLoop;
    StateHandler m_StateHandler;
    NewConnectionHandler m_NewConnectionHandler;
    ListenerState m_eState = ListenerState::kInvalid;
    int m_nSocket = -1;
    std::uint16_t m_usPort = 0;
};

}  // namespace platform::nw
