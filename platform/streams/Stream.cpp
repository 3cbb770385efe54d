#include "platform/streams/Stream.h"

#include <algorithm>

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

std::int64_t NSInputStream::readAppending(ByteBuffer& into, std::size_t maxLength)
{
    const std::size_t before = into.size();
    into.resize(before + maxLength);
    const std::int64_t read = this->read(into.data() + before, maxLength);
    into.resize(before + static_cast<std::size_t>(std::max<std::int64_t>(read, 0)));
    return read;
}

}  // namespace platform::streams
