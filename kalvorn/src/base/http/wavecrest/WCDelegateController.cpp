#include "base/http/wavecrest/WCDelegateController.h"

#include <atomic>
#include <mutex>
#include <optional>

#include "platform/dispatch/GrowingRing.h"
#include "platform/dispatch/SerialQueueRunLoop.h"

namespace vantorkit {

namespace {

// Blocks one hand-over runs at most before it lets the queue's other work go first.
constexpr std::size_t kBlocksPerHandOver = 64;
// A told text's room is kept for the next one up to this size.
constexpr std::size_t kSpareTextRoom = 64 * 1024;

// A serial queue with a run loop: a block queued to it from its own thread wakes nothing.
bool IsSerial(const std::shared_ptr<platform::dispatch::Queue>& queue)
{
    return queue && platform::dispatch::SerialQueueRunLoop(*queue) != nullptr;
}

VTWCDelegateAvailableMethods MethodsOf(const VTWCWebSocketDelegate& delegate)
{
    VTWCDelegateAvailableMethods methods;
    methods.didReceiveMessage = static_cast<bool>(delegate.didReceiveMessage);
    methods.didReceiveMessageWithString = static_cast<bool>(delegate.didReceiveMessageWithString);
    methods.didReceiveMessageWithData = static_cast<bool>(delegate.didReceiveMessageWithData);
    methods.didOpen = static_cast<bool>(delegate.didOpen);
    methods.didFailWithError = static_cast<bool>(delegate.didFailWithError);
    methods.didCloseWithCode = static_cast<bool>(delegate.didCloseWithCode);
    methods.didReceivePing = static_cast<bool>(delegate.didReceivePing);
    methods.didReceivePong = static_cast<bool>(delegate.didReceivePong);
    methods.shouldConvertTextFrameToString = static_cast<bool>(delegate.shouldConvertTextFrameToString);
    methods.didReceiveAuthenticationChallenge = static_cast<bool>(delegate.didReceiveAuthenticationChallenge);
    methods.didReceiveProxyAuthChallenge = static_cast<bool>(delegate.didReceiveProxyAuthChallenge);
    methods.needsStreams = static_cast<bool>(delegate.needsStreams);
    methods.didOpenStreams = static_cast<bool>(delegate.didOpenStreams);
    return methods;
}

}  // namespace

// The blocks waiting for their dispatch queue, in order; at most one hand-over is on a queue.
struct VTWCDelegateController::Outbox : std::enable_shared_from_this<Outbox> {
    // A plain block, a delegate block with the delegate and flags it runs with, or a
    // received text with the function that tells it (no block to allocate).
    struct Entry {
        std::shared_ptr<platform::dispatch::Queue> queue;
        bool serial = false;  // the queue is a serial queue's, with a run loop
        std::function<void()> block;
        DelegateBlock delegateBlock;
        std::shared_ptr<VTWCWebSocketDelegate> delegate;
        VTWCDelegateAvailableMethods methods;
        TextBlock textBlock = nullptr;
        std::shared_ptr<VTWCWebSocket> socket;
        std::string text;

        void operator()()
        {
            if (block) {
                block();
            } else if (textBlock != nullptr) {
                textBlock(delegate, methods, socket, text);
            } else {
                delegateBlock(delegate, methods);
            }
        }
    };

    // Any thread: queues the entry for the dispatch queue set now, with the delegate and its
    // flags as they are now when it wants them; a text's delivery takes back the room of an
    // earlier text into spare. With an operation queue set instead, the entry is not queued:
    // that queue is answered, for the caller to run the entry there.
    std::shared_ptr<platform::dispatch::OperationQueue> Deliver(Entry& entry, bool withDelegate,
                                                               std::string* spare = nullptr)
    {
        std::shared_ptr<platform::dispatch::Queue> due;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (withDelegate) {
                entry.delegate = delegate.lock();
                if (entry.delegate) {
                    entry.methods = methods;
                }
            }
            if (operationQueue) {
                return operationQueue;
            }
            entry.queue = dispatchQueue;
            entry.serial = dispatchQueueSerial;
            if (spare != nullptr && spareText.capacity() > spare->capacity()) {
                *spare = std::move(spareText);
                spareText = std::string();
            }
            entries.push_back(std::move(entry));
            // Holds still standing: the last release sees the mark and hands over.
            heldBack.store(true);
            due = DueHandOver();
        }
        if (due) {
            HandOver(due);
        }
        return nullptr;
    }

    // With the mutex held: the queue to hand the waiting blocks to, if one is due. Holds keep
    // nothing back from a serial queue whose own thread this is: the hand-over wakes nobody,
    // and runs once the work here is done.
    std::shared_ptr<platform::dispatch::Queue> DueHandOver()
    {
        if (!handOverQueued && !entries.empty() && holds.load() > 0 &&
            !(entries.front().serial && entries.front().queue->isCurrent())) {
            return nullptr;  // the mark stays for the last release
        }
        heldBack.store(false, std::memory_order_relaxed);
        if (handOverQueued || entries.empty()) {
            return nullptr;
        }
        handOverQueued = true;
        // The outbox lives while its hand-over is queued or running.
        keptAlive = shared_from_this();
        target = entries.front().queue.get();
        return entries.front().queue;
    }

    // The hand-over holds nothing but the outbox's address: it costs the queue no allocation.
    void HandOver(const std::shared_ptr<platform::dispatch::Queue>& queue)
    {
        queue->async([this] { Run(); });
    }

    // On the queue: runs the blocks meant for it, each released before the next starts.
    void Run()
    {
        // Set before this hand-over was queued, and changed only by the hand-over that runs.
        const platform::dispatch::Queue* const queue = target;
        std::string told;  // the room of the text told last, for the network side to use again
        for (std::size_t ran = 0;; ++ran) {
            std::optional<Entry> block;
            std::shared_ptr<platform::dispatch::Queue> next;
            std::shared_ptr<Outbox> released;
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (told.capacity() > spareText.capacity() && told.capacity() <= kSpareTextRoom) {
                    told.clear();
                    spareText = std::move(told);
                    told = std::string();
                }
                if (entries.empty()) {
                    entries.ReleaseRoomWhenDry();
                    handOverQueued = false;
                    released = std::move(keptAlive);
                    return;
                }
                if (entries.front().queue.get() != queue || ran == kBlocksPerHandOver) {
                    // The rest goes to its own queue, or behind what waits on this one.
                    next = entries.front().queue;
                    target = next.get();
                } else {
                    block.emplace(std::move(entries.front()));
                    entries.pop_front();
                }
            }
            if (next) {
                HandOver(next);
                return;
            }
            (*block)();
            if (block->textBlock != nullptr) {
                told = std::move(block->text);
            }
        }
    }

    std::mutex mutex;
    // The settings: the delegate, its flags, and its queue (none while an operation queue is set).
    VTWCDelegateAvailableMethods methods;
    std::weak_ptr<VTWCWebSocketDelegate> delegate;
    std::shared_ptr<platform::dispatch::Queue> dispatchQueue = platform::dispatch::Queue::main();
    bool dispatchQueueSerial = false;
    std::shared_ptr<platform::dispatch::OperationQueue> operationQueue;
    // Keeps its room: a block on its way allocates nothing here.
    platform::dispatch::CGrowingRing<Entry> entries;
    bool handOverQueued = false;  // queued or running
    std::atomic<unsigned> holds{0};  // counted without the mutex, read under it
    // Set under the mutex before the holds are looked at, when a block comes; cleared there once
    // nothing waits for a release. A release that ends the last hold and finds it clear has
    // nothing to hand over (of the mark's store and the hold's end, the later sees the other).
    std::atomic<bool> heldBack{false};
    // While a hand-over is queued or running: the outbox itself, and the queue it runs on.
    std::shared_ptr<Outbox> keptAlive;
    const platform::dispatch::Queue* target = nullptr;
    std::string spareText;  // empty, with the room of a text told
};

VTWCDelegateController::VTWCDelegateController() : m_pOutbox(std::make_shared<Outbox>()) {}

std::shared_ptr<VTWCWebSocketDelegate> VTWCDelegateController::delegate() const
{
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    return m_pOutbox->delegate.lock();
}

void VTWCDelegateController::setDelegate(const std::shared_ptr<VTWCWebSocketDelegate>& delegate)
{
    const VTWCDelegateAvailableMethods methods = delegate ? MethodsOf(*delegate) : VTWCDelegateAvailableMethods();
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    m_pOutbox->delegate = delegate;
    m_pOutbox->methods = methods;
}

std::shared_ptr<platform::dispatch::Queue> VTWCDelegateController::dispatchQueue() const
{
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    return m_pOutbox->dispatchQueue;
}

void VTWCDelegateController::setDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue)
{
    // The queues replaced go once the lock is let go: a queue's end waits for its thread.
    std::shared_ptr<platform::dispatch::Queue> dispatch = queue ? queue : platform::dispatch::Queue::main();
    const bool serial = IsSerial(dispatch);
    std::shared_ptr<platform::dispatch::OperationQueue> operations;
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    m_pOutbox->dispatchQueue.swap(dispatch);
    m_pOutbox->dispatchQueueSerial = serial;
    m_pOutbox->operationQueue.swap(operations);
}

std::shared_ptr<platform::dispatch::OperationQueue> VTWCDelegateController::operationQueue() const
{
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    return m_pOutbox->operationQueue;
}

void VTWCDelegateController::setOperationQueue(const std::shared_ptr<platform::dispatch::OperationQueue>& queue)
{
    std::shared_ptr<platform::dispatch::Queue> dispatch = queue ? nullptr : platform::dispatch::Queue::main();
    std::shared_ptr<platform::dispatch::OperationQueue> operations = queue;
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    m_pOutbox->dispatchQueue.swap(dispatch);
    m_pOutbox->dispatchQueueSerial = false;
    m_pOutbox->operationQueue.swap(operations);
}

VTWCDelegateAvailableMethods VTWCDelegateController::availableDelegateMethods() const
{
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    return m_pOutbox->methods;
}

void VTWCDelegateController::setAvailableDelegateMethods(VTWCDelegateAvailableMethods methods)
{
    std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
    m_pOutbox->methods = methods;
}

void VTWCDelegateController::performDelegateBlock(DelegateBlock block)
{
    if (!block) {
        return;
    }
    Outbox::Entry entry;
    entry.delegateBlock = std::move(block);
    if (const auto operations = m_pOutbox->Deliver(entry, true)) {
        operations->addOperationWithBlock([entry = std::move(entry)]() mutable { entry(); });
    }
}

std::string VTWCDelegateController::performDelegateTextBlock(TextBlock block, std::shared_ptr<VTWCWebSocket> socket,
                                                             std::string text)
{
    std::string spare;
    if (block == nullptr) {
        return spare;
    }
    Outbox::Entry entry;
    entry.textBlock = block;
    entry.socket = std::move(socket);
    entry.text = std::move(text);
    if (const auto operations = m_pOutbox->Deliver(entry, true, &spare)) {
        operations->addOperationWithBlock([entry = std::move(entry)]() mutable { entry(); });
    }
    return spare;
}

void VTWCDelegateController::performDelegateQueueBlock(std::function<void()> block)
{
    if (!block) {
        return;
    }
    Outbox::Entry entry;
    entry.block = std::move(block);
    if (const auto operations = m_pOutbox->Deliver(entry, false)) {
        operations->addOperationWithBlock(std::move(entry.block));
    }
}

void VTWCDelegateController::holdDeliveries() { m_pOutbox->holds.fetch_add(1); }

void VTWCDelegateController::releaseDeliveries()
{
    // The last release hands over what came meanwhile: a block queued while the holds stood saw
    // them under the mutex, which this takes after they ended.
    if (m_pOutbox->holds.fetch_sub(1) != 1 || !m_pOutbox->heldBack.load()) {
        return;
    }
    std::shared_ptr<platform::dispatch::Queue> due;
    {
        std::lock_guard<std::mutex> lock(m_pOutbox->mutex);
        due = m_pOutbox->DueHandOver();
    }
    if (due) {
        m_pOutbox->HandOver(due);
    }
}

}  // namespace vantorkit
