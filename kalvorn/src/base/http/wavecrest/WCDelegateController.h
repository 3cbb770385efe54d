// The delegate of a WebSocket of the package, and the controller that records
// which of its operations the delegate implements and runs them on the
// delegate's queue: the dispatch queue (the main queue unless set), or the
// operation queue when one is set instead.
//
// A delegate implements an operation by setting its slot; the flags of
// VTWCDelegateAvailableMethods are taken when the delegate is set. The
// controller holds the delegate weakly, and strongly from the moment a block
// for it is posted until the block has run. It may be used from any thread:
// its settings are under the lock that also keeps the blocks waiting, so that a
// block on its way takes one lock.
//
// Blocks for a dispatch queue run in the order they were performed, several per
// hand-over: while one hand-over is queued or running, later blocks join it. A
// hold (DeliveryHold) keeps the hand-over back until the holder lets go, so that
// the queue's thread is not woken while the holder still works (and holds what the
// blocks will want); on a serial queue's own thread, which such a hand-over does
// not wake, it goes at once.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/streams/Stream.h"

namespace vantorkit {

class VTWCWebSocket;
class VTWCWebSocketAuthenticationChallenge;

struct VTWCDelegateAvailableMethods {
    bool didReceiveMessage : 1;
    bool didReceiveMessageWithString : 1;
    bool didReceiveMessageWithData : 1;
    bool didOpen : 1;
    bool didFailWithError : 1;
    bool didCloseWithCode : 1;
    bool didReceivePing : 1;
    bool didReceivePong : 1;
    bool shouldConvertTextFrameToString : 1;
    bool didReceiveAuthenticationChallenge : 1;
    bool didReceiveProxyAuthChallenge : 1;
    bool needsStreams : 1;
    bool didOpenStreams : 1;

    VTWCDelegateAvailableMethods()
        : didReceiveMessage(false), didReceiveMessageWithString(false), didReceiveMessageWithData(false),
          didOpen(false), didFailWithError(false), didCloseWithCode(false), didReceivePing(false),
          didReceivePong(false), shouldConvertTextFrameToString(false), didReceiveAuthenticationChallenge(false),
          didReceiveProxyAuthChallenge(false), needsStreams(false), didOpenStreams(false)
    {
    }
};

// Every operation is optional.
class VTWCWebSocketDelegate {
public:
    using Socket = std::shared_ptr<VTWCWebSocket>;
    using Data = std::vector<std::uint8_t>;
    using Message = std::variant<std::string, Data>;
    using Challenge = std::shared_ptr<VTWCWebSocketAuthenticationChallenge>;
    // Takes the Authorization (or Proxy-Authorization) value; none gives up.
    using ChallengeCompletion = std::function<void(const std::optional<std::string>& value)>;

    virtual ~VTWCWebSocketDelegate() = default;

    std::function<void(const Socket&, const Message&)> didReceiveMessage;
    std::function<void(const Socket&, const std::string&)> didReceiveMessageWithString;
    std::function<void(const Socket&, const Data&)> didReceiveMessageWithData;
    std::function<void(const Socket&)> didOpenStreams;
    std::function<void(const Socket&)> didOpen;
    std::function<void(const Socket&, const platform::streams::ErrorRef&)> didFailWithError;
    std::function<void(const Socket&, std::int64_t code, const std::string& reason, bool wasClean)> didCloseWithCode;
    std::function<void(const Socket&, const Data&)> didReceivePing;
    std::function<void(const Socket&, const Data&)> didReceivePong;
    std::function<bool(const Socket&)> shouldConvertTextFrameToString;
    std::function<void(const Socket&, const Challenge&, ChallengeCompletion)> didReceiveAuthenticationChallenge;
    std::function<void(const Socket&, const Challenge&, ChallengeCompletion)> didReceiveProxyAuthChallenge;
    std::function<void(const Socket&, platform::streams::NSInputStreamPtr& input,
                       platform::streams::NSOutputStreamPtr& output, const std::string& host, std::uint32_t port)>
        needsStreams;
};

class VTWCDelegateController {
public:
    using DelegateBlock =
        std::function<void(const std::shared_ptr<VTWCWebSocketDelegate>& delegate, VTWCDelegateAvailableMethods)>;

    VTWCDelegateController();

    std::shared_ptr<VTWCWebSocketDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<VTWCWebSocketDelegate>& delegate);
    // None restores the main queue and clears the operation queue.
    std::shared_ptr<platform::dispatch::Queue> dispatchQueue() const;
    void setDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue);
    // A queue clears the dispatch queue; none restores the main queue.
    std::shared_ptr<platform::dispatch::OperationQueue> operationQueue() const;
    void setOperationQueue(const std::shared_ptr<platform::dispatch::OperationQueue>& queue);
    VTWCDelegateAvailableMethods availableDelegateMethods() const;
    void setAvailableDelegateMethods(VTWCDelegateAvailableMethods methods);

    // Runs the block on the delegate's queue with the delegate and its flags as they are
    // now; once the delegate is gone the flags are all clear.
    void performDelegateBlock(DelegateBlock block);
    void performDelegateQueueBlock(std::function<void()> block);
    // As performDelegateBlock, for a received text: the text and the socket travel with the
    // block. Answers an empty string with the room of a text told before (if one has come
    // back from the queue), for the next text to be assembled in.
    using TextBlock = void (*)(const std::shared_ptr<VTWCWebSocketDelegate>& delegate, VTWCDelegateAvailableMethods,
                               const std::shared_ptr<VTWCWebSocket>& socket, const std::string& text);
    std::string performDelegateTextBlock(TextBlock block, std::shared_ptr<VTWCWebSocket> socket, std::string text);

    // Any thread; holds nest.
    void holdDeliveries();
    void releaseDeliveries();

    struct Outbox;

private:
    // The settings live with the blocks waiting, under the one lock a block takes on its way.
    const std::shared_ptr<Outbox> m_pOutbox;
};

// Holds the controller's deliveries for its lifetime; declare it before the locks it outlives.
class VTWCDeliveryHold {
public:
    explicit VTWCDeliveryHold(VTWCDelegateController& controller) : m_Controller(controller)
    {
        m_Controller.holdDeliveries();
    }
    ~VTWCDeliveryHold() { m_Controller.releaseDeliveries(); }
    VTWCDeliveryHold(const VTWCDeliveryHold&) = delete;
    VTWCDeliveryHold& operator=(const VTWCDeliveryHold&) = delete;

private:
    VTWCDelegateController& m_Controller;
};

}  // namespace vantorkit
