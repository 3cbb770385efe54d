#include "base/http/wavecrest/WCDelegateController.h"

#include <mutex>

namespace vantorkit {

namespace {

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

VTWCDelegateController::VTWCDelegateController() : m_pDispatchQueue(platform::dispatch::Queue::main()) {}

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

void VTWCDelegateController::performDelegateBlock(DelegateBlock block)
{
    std::shared_ptr<VTWCWebSocketDelegate> delegate;
    VTWCDelegateAvailableMethods methods;
    {
        std::shared_lock<std::shared_mutex> lock(m_AccessMutex);
        delegate = m_pDelegate.lock();
        if (delegate) {
            methods = m_AvailableDelegateMethods;
        }
    }
    performDelegateQueueBlock([block = std::move(block), delegate, methods] { block(delegate, methods); });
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
    if (queue) {
        queue->async(std::move(block));
    } else if (operations) {
        operations->addOperationWithBlock(std::move(block));
    }
}

}  // namespace vantorkit
