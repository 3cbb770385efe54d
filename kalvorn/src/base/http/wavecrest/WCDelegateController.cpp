#include "base/http/wavecrest/WCDelegateController.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace vantorkit {

namespace {

// Blocks one hand-over runs at most before it lets the queue's other work go first.
constexpr std::size_t kBlocksPerHandOver = 64;
// A told text's room is kept for the next one up to this size.
constexpr std::size_t kSpareTextRoom = 64 * 1024;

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

    // Any thread; a text's delivery takes back the room of an earlier text into spare.
    void Deliver(Entry entry, std::string* spare = nullptr)
    {
        std::shared_ptr<platform::dispatch::Queue> due;
        {
            std::lock_guard<std::mutex> lock(mutex);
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
    }

    // With the mutex held: the queue to hand the waiting blocks to, if one is due.
    std::shared_ptr<platform::dispatch::Queue> DueHandOver()
    {
        if (!handOverQueued && !entries.empty() && holds.load() > 0) {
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
    std::deque<Entry> entries;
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

VTWCDelegateController::VTWCDelegateController()
    : m_pDispatchQueue(platform::dispatch::Queue::main()), m_pOutbox(std::make_shared<Outbox>())
{
}

std::shared_ptr<VTWCWebSocketDelegate> VTWCDelegateController::delegate() const
{
    std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
    return m_pDelegate.lock();
}

void VTWCDelegateController::setDelegate(const std::shared_ptr<VTWCWebSocketDelegate>& delegate)
{
    std::unique_lock<std::shared_mutex> lock(m_AccessMutex);
    m_pDelegate = delegate;
    m_AvailableDelegateMethods = delegate ? MethodsOf(*delegate) : VTWCDelegateAvailableMethods();
}

std::shared_ptr<platform::dispatch::Queue> VTWCDelegateController::dispatchQueue() const
{
    std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
    return m_pDispatchQueue;
}

void VTWCDelegateController::setDispatchQueue(const std::shared_ptr<platform::dispatch::Queue>& queue)
{
    std::unique_lock<std::shared_mutex> lock(m_AccessMutex);
    m_pDispatchQueue = queue ? queue : platform::dispatch::Queue::main();
    m_pOperationQueue.reset();
}

std::shared_ptr<platform::dispatch::OperationQueue> VTWCDelegateController::operationQueue() const
{
    std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
    return m_pOperationQueue;
}

void VTWCDelegateController::setOperationQueue(const std::shared_ptr<platform::dispatch::OperationQueue>& queue)
{
    std::unique_lock<std::shared_mutex> lock(m_AccessMutex);
    m_pOperationQueue = queue;
    m_pDispatchQueue = queue ? nullptr : platform::dispatch::Queue::main();
}

VTWCDelegateAvailableMethods VTWCDelegateController::availableDelegateMethods() const
{
    std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
    return m_AvailableDelegateMethods;
}

void VTWCDelegateController::setAvailableDelegateMethods(VTWCDelegateAvailableMethods methods)
{
    std::unique_lock<std::shared_mutex> lock(m_AccessMutex);
    m_AvailableDelegateMethods = methods;
}

VTWCDelegateController::Target VTWCDelegateController::target() const
{
    Target target;
    std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
    target.delegate = m_pDelegate.lock();
    if (target.delegate) {
        target.methods = m_AvailableDelegateMethods;
    }
    target.queue = m_pDispatchQueue;
    target.operations = m_pOperationQueue;
    return target;
}

void VTWCDelegateController::performDelegateBlock(DelegateBlock block)
{
    Target to = target();
    if (to.operations) {
        to.operations->addOperationWithBlock(
            [block = std::move(block), delegate = std::move(to.delegate), methods = to.methods] {
                block(delegate, methods);
            });
        return;
    }
    if (!to.queue || !block) {
        return;
    }
    m_pOutbox->Deliver(
        {std::move(to.queue), nullptr, std::move(block), std::move(to.delegate), to.methods, nullptr, nullptr, {}});
}

std::string VTWCDelegateController::performDelegateTextBlock(TextBlock block, std::shared_ptr<VTWCWebSocket> socket,
                                                             std::string text)
{
    Target to = target();
    if (to.operations) {
        to.operations->addOperationWithBlock([block, delegate = std::move(to.delegate), methods = to.methods,
                                              socket = std::move(socket),
                                              text = std::move(text)] { block(delegate, methods, socket, text); });
        return {};
    }
    std::string spare;
    if (!to.queue || block == nullptr) {
        return spare;
    }
    m_pOutbox->Deliver({std::move(to.queue), nullptr, nullptr, std::move(to.delegate), to.methods, block,
                        std::move(socket), std::move(text)},
                       &spare);
    return spare;
}

void VTWCDelegateController::performDelegateQueueBlock(std::function<void()> block)
{
    std::shared_ptr<platform::dispatch::Queue> queue;
    std::shared_ptr<platform::dispatch::OperationQueue> operations;
    {
        std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
        queue = m_pDispatchQueue;
        operations = m_pOperationQueue;
    }
    if (operations) {
        operations->addOperationWithBlock(std::move(block));
        return;
    }
    if (!queue || !block) {
        return;
    }
    m_pOutbox->Deliver({std::move(queue), std::move(block), nullptr, nullptr, {}, nullptr, nullptr, {}});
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
