#include "platform/streams/Stream.h"

namespace platform::streams {

std::shared_ptr<NSStreamDelegate> NSStream::delegate() const
{
    std::lock_guard<std::mutex> lock(m_DelegateMutex);
    return m_pDelegate.lock();
}

void NSStream::setDelegate(const std::shared_ptr<NSStreamDelegate>& delegate)
{
    std::lock_guard<std::mutex> lock(m_DelegateMutex);
    m_pDelegate = delegate;
}

}  // namespace platform::streams
