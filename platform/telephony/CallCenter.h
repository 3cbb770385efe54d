// The telephony framework's call center on a device without a modem: a
// simulated cellular network that has no calls unless the host or a test places
// one. Every call center sees the device's calls. A call center's event handler
// hears each change of a call's state on the thread that made it (playing the
// telephony framework's callback thread), outside the network's lock; not while
// the application is in the background, where the platform suspends it: those
// changes are missed, and a call center made later sees the calls as they are.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::telephony {

enum class CallState { eDialing, eIncoming, eConnected, eDisconnected };

struct CCall {
    std::string callID;
    CallState callState = CallState::eDialing;
};

class CCallCenter {
public:
    using EventHandler = std::function<void(const CCall&)>;

    CCallCenter();
    ~CCallCenter();
    CCallCenter(const CCallCenter&) = delete;
    CCallCenter& operator=(const CCallCenter&) = delete;

    // The calls that are not disconnected.
    std::vector<CCall> CurrentCalls() const;
    // An empty handler removes it; a handler that is running may finish after.
    void SetCallEventHandler(EventHandler handler);

    struct HandlerSlot;

private:
    std::shared_ptr<HandlerSlot> m_pSlot;
};

// The simulated network, host side.
class CCellularNetwork {
public:
    // A new call, dialing or incoming; its id.
    static std::string PlaceCall(CallState state);
    // Disconnecting a call takes it out of the current calls before the handlers hear of it.
    static void SetCallState(const std::string& callID, CallState state);
    static void DisconnectAllCalls();
};

}  // namespace platform::telephony
