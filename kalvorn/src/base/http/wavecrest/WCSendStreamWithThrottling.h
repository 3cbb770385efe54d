// An output stream that paces what is written to the stream it wraps through a
// bandwidth send stream of the media framework: each write is cut to a chunk
// (2048 bytes unless set), asked of the bandwidth stream and passed on or
// refused; a refusal arms one wake-up after the bandwidth stream's delay, which
// tells the delegate "has space available" again. The stream is its wrapped
// stream's delegate and delivers its own events through the run loops it is
// scheduled in, one at a time, lowest bit first; an event enqueued twice before
// delivery is delivered once.
//
// Threads: events and the wake-up come on the network thread; writes and the
// questions come from the writer's thread. The locks are held only around the
// pending events and around the flags and the timer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "base/http/wavecrest/WCStreamProtocols.h"
#include "platform/dispatch/Queue.h"
#include "platform/streams/Stream.h"

namespace vantorkit {

namespace media {
class CBandwidthSendStream;
}

class WCSendStreamWithThrottling : public platform::streams::NSOutputStream,
                                   public platform::streams::NSStreamDelegate,
                                   public VTWCOutputStreamExtension,
                                   public VTWCSendBandwidthNotification {
public:
    static constexpr std::size_t kDefaultMaximumChunkSize = 2048;
    // Bytes asked of the bandwidth stream by a space check.
    static constexpr std::uint64_t kSpaceCheckBytes = 1024;

    // Configures the bandwidth stream (0, pacing on); opened from the start.
    static std::shared_ptr<WCSendStreamWithThrottling> initWithBandwithManager(
        const std::shared_ptr<media::CBandwidthSendStream>& bandwidthSendStream);
    ~WCSendStreamWithThrottling() override;
    WCSendStreamWithThrottling(const WCSendStreamWithThrottling&) = delete;
    WCSendStreamWithThrottling& operator=(const WCSendStreamWithThrottling&) = delete;

    // This stream becomes the new stream's delegate; the previous one keeps its delegate.
    void setThrottledStream(const platform::streams::NSOutputStreamPtr& stream);
    platform::streams::NSOutputStreamPtr throttledStream() const;

    std::size_t maximumChunkSize() const { return m_ulMaximumChunkSize; }
    // 0 gives the default.
    void setMaximumChunkSize(std::size_t maximumChunkSize);
    platform::streams::NSStreamStatus status() const { return m_Status.load(); }
    void setStatus(platform::streams::NSStreamStatus status) { m_Status = status; }

    // platform::streams::NSOutputStream
    void open() override;
    // No wake-up is armed or delivered after it.
    void close() override;
    std::int64_t write(const std::uint8_t* buffer, std::size_t maxLength) override;
    bool hasSpaceAvailable() const override;
    void scheduleInRunLoop(platform::streams::CNetworkRunLoop& runLoop) override;
    void removeFromRunLoop(platform::streams::CNetworkRunLoop& runLoop) override;
    platform::streams::StreamPropertyValue propertyForKey(const std::string& key) const override;
    bool setProperty(const platform::streams::StreamPropertyValue& value, const std::string& key) override;
    // Those of the wrapped stream; not open before it is set.
    platform::streams::NSStreamStatus streamStatus() const override;
    platform::streams::ErrorRef streamError() const override;

    // VTWCOutputStreamExtension
    std::shared_ptr<VTWCOutputStreamProtocol> underlyingOutput() override { return throttledStream(); }
    std::shared_ptr<VTWCSendBandwidthNotification> bandwidthManagerNotification() override;
    // VTWCSendBandwidthNotification
    void reserveBandwidthForSize(std::uint64_t size, std::uint64_t frameNr) override;

    // As the wrapped stream's delegate; events of any other stream are ignored.
    void streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                           platform::streams::NSStreamEvent event) override;

private:
    explicit WCSendStreamWithThrottling(std::shared_ptr<media::CBandwidthSendStream> bandwidthSendStream);

    std::shared_ptr<WCSendStreamWithThrottling> self() const;
    // Arms the wake-up unless one is pending or the stream is closed.
    void scheduleNotifyReadyToWriteAfterMs(std::int64_t milliseconds) const;
    void notifyReadyToWrite() const;
    void enqueueEvent(std::uint64_t events) const;
    platform::streams::NSStreamEvent dequeueEvent() const;
    // Delivers the pending events (network thread).
    void streamEventTrigger() const;

    const std::shared_ptr<media::CBandwidthSendStream> m_pBandwidthSendStream;

    mutable std::mutex m_PendingEventsLock;
    mutable std::uint64_t m_ulPendingEvents = 0;
    mutable bool m_bTriggerPosted = false;

    mutable std::mutex m_TimerAndFlagsLock;
    mutable bool m_bReadyToWriteScheduled = false;
    bool m_bOpened = false;  // under m_TimerAndFlagsLock
    mutable std::shared_ptr<platform::dispatch::CancelToken> m_pTimer;
    std::set<platform::streams::CNetworkRunLoop*> m_RunLoops;  // under m_TimerAndFlagsLock

    mutable std::mutex m_StreamLock;
    platform::streams::NSOutputStreamPtr m_pThrottledStream;  // under m_StreamLock
    std::size_t m_ulMaximumChunkSize = kDefaultMaximumChunkSize;
    std::atomic<platform::streams::NSStreamStatus> m_Status{platform::streams::NSStreamStatusNotOpen};
};

}  // namespace vantorkit
