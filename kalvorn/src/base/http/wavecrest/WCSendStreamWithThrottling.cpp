/*
 * Stands between a writer and a wrapped output stream and lets bytes through as a bandwidth budget
 * allows. A write or space check refused by the budget arms a timer, whose firing raises a space
 * event so that the writer tries again. Events from the wrapped stream and the timer gather as
 * bits in one pending mask, and a pass posted to a run loop hands them to the delegate one by one.
 * Set the wrapped stream before scheduling and opening, since both calls go to the stream held at
 * that moment. Separate locks guard the wrapped stream, the timer with its flags and run loops,
 * and the pending mask.
 */
#include "base/http/wavecrest/WCSendStreamWithThrottling.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "base/Assert.h"
#include "base/Log.h"
#include "platform/pellumar/BandwidthSendStream.h"
#include "platform/streams/NetworkRunLoop.h"

namespace vantorkit {

using platform::streams::CNetworkRunLoop;
using platform::streams::NSStreamEvent;
using platform::streams::NSStreamStatus;

namespace {

// "-[WCSendStreamWithThrottling <selector>] self[0x...] "
struct StreamPrefix {
    const char* selector;
    const void* self;
};

std::ostream& operator<<(std::ostream& os, const StreamPrefix& prefix)
{
    return os << "-[WCSendStreamWithThrottling " << prefix.selector << "] self[" << prefix.self << "] ";
}

}  // namespace

std::shared_ptr<WCSendStreamWithThrottling> WCSendStreamWithThrottling::initWithBandwithManager(
    const std::shared_ptr<media::CBandwidthSendStream>& bandwidthSendStream)
{
    std::shared_ptr<WCSendStreamWithThrottling> stream(new WCSendStreamWithThrottling(bandwidthSendStream));
    VT_LOG_DEBUG << StreamPrefix{"initWithBandwithManager:", stream.get()} << "pBandwidthSendStream["
                 << bandwidthSendStream.get() << "] ";
    return stream;
}

WCSendStreamWithThrottling::WCSendStreamWithThrottling(std::shared_ptr<media::CBandwidthSendStream> bandwidthSendStream)
    : m_pBandwidthSendStream(std::move(bandwidthSendStream))
{
    // The budget object may be null: writes are then cut to the chunk size and nothing else here
    // holds them back.
    if (m_pBandwidthSendStream) {
        m_pBandwidthSendStream->Configure(0, true);
    }
    // Starting as true lets a refusal that comes before the open event arm the wake-up. close()
    // clears the flag and the wrapped stream's OpenCompleted sets it again.
    m_bOpened = true;
}

WCSendStreamWithThrottling::~WCSendStreamWithThrottling()
{
    if (m_pTimer) {
        m_pTimer->cancel();
    }
}

std::shared_ptr<WCSendStreamWithThrottling> WCSendStreamWithThrottling::self() const
{
    // Needs a shared_ptr that already owns the object, so neither the constructor nor the
    // destructor can call it. The const cast is there because const methods also need the pointer,
    // for timers and for event delivery.
    return std::static_pointer_cast<WCSendStreamWithThrottling>(
        std::const_pointer_cast<platform::streams::NSStream>(shared_from_this()));
}

void WCSendStreamWithThrottling::setThrottledStream(const platform::streams::NSOutputStreamPtr& stream)
{
    {
        std::lock_guard<std::mutex> lock(m_StreamLock);
        // Setting the same stream again leaves its delegate as it is.
        if (stream == m_pThrottledStream) {
            return;
        }
        m_pThrottledStream = stream;
    }
    if (stream) {
        const auto me = self();
        // The delegate pointer shares the reference count of this object; a new shared_ptr made
        // from the raw pointer would be a second owner and delete it twice. The call is made after
        // m_StreamLock is released, so a callback from it could take that lock.
        stream->setDelegate(std::shared_ptr<platform::streams::NSStreamDelegate>(me, me.get()));
    }
}

platform::streams::NSOutputStreamPtr WCSendStreamWithThrottling::throttledStream() const
{
    std::lock_guard<std::mutex> lock(m_StreamLock);
    return m_pThrottledStream;
}

void WCSendStreamWithThrottling::setMaximumChunkSize(std::size_t maximumChunkSize)
{
    VT_LOG_DEBUG << StreamPrefix{"setMaximumChunkSize:", this} << "maximumChunkSize[" << maximumChunkSize << "] ";
    // Zero selects the default, because a limit of zero would cut every write to nothing.
    m_ulMaximumChunkSize = maximumChunkSize == 0 ? kDefaultMaximumChunkSize : maximumChunkSize;
}

// ---- Writing ----

std::int64_t WCSendStreamWithThrottling::write(const std::uint8_t* buffer, std::size_t maxLength)
{
    // One call passes on at most one chunk: with a limit of 1000, a call with 2500 bytes offers
    // 1000, and the caller continues from the returned count.
    const std::size_t length = std::min(maxLength, m_ulMaximumChunkSize);
    const auto wrapped = throttledStream();
    // Checked before the budget is asked, so that no bytes are granted which nobody would report
    // back.
    if (!wrapped) {
        return -1;
    }
    if (m_pBandwidthSendStream) {
        std::int64_t delayMs = 0;
        if (!m_pBandwidthSendStream->CanSendBytes(length, 0, delayMs)) {
            VT_ASSERT_MSG(delayMs > 0, "delay>0");
            // Zero tells the caller that the budget is used up for now, not that the stream
            // failed. The timer armed here brings the space event on which to try again.
            scheduleNotifyReadyToWriteAfterMs(delayMs);
            return 0;
        }
    }
    const std::int64_t written = wrapped->write(buffer, static_cast<std::size_t>(static_cast<std::int32_t>(length)));
    if (m_pBandwidthSendStream) {
        if (written >= 0) {
            m_pBandwidthSendStream->ReportBytesSent(static_cast<std::uint64_t>(written), 0);
            // The two reports add up to the length the budget was asked for: with 1000 granted and
            // 600 written, 600 are reported as sent and 400 as not sent. A failed write reports
            // the full length as not sent.
            if (static_cast<std::int64_t>(length) - written > 0) {
                m_pBandwidthSendStream->ReportBytesNotSent(length - static_cast<std::uint64_t>(written), 0);
            }
        } else {
            m_pBandwidthSendStream->ReportBytesNotSent(length, 0);
        }
    }
    return written;
}

bool WCSendStreamWithThrottling::hasSpaceAvailable() const
{
    const auto wrapped = throttledStream();
    if (!wrapped || !wrapped->hasSpaceAvailable()) {
        return false;
    }
    if (!m_pBandwidthSendStream) {
        return true;
    }
    // The size of the coming write is not known here, so a fixed amount is asked for. True is
    // therefore no promise: a larger write can still be refused and return 0. A refusal arms the
    // timer, so this const check has a side effect.
    std::int64_t delayMs = 0;
    if (m_pBandwidthSendStream->CanSendBytes(kSpaceCheckBytes, 0, delayMs)) {
        return true;
    }
    VT_ASSERT_MSG(delayMs > 0, "delay>0");
    scheduleNotifyReadyToWriteAfterMs(delayMs);
    return false;
}

void WCSendStreamWithThrottling::reserveBandwidthForSize(std::uint64_t size, std::uint64_t frameNr)
{
    if (m_pBandwidthSendStream) {
        m_pBandwidthSendStream->ReserveFrameBandwidth(static_cast<std::uint32_t>(frameNr), size,
                                                      media::CBandwidthSendStream::kWebsocketFrameReservation);
    }
}

std::shared_ptr<VTWCSendBandwidthNotification> WCSendStreamWithThrottling::bandwidthManagerNotification()
{
    const auto me = self();
    return std::shared_ptr<VTWCSendBandwidthNotification>(me, me.get());
}

// ---- Wake-up ----

void WCSendStreamWithThrottling::scheduleNotifyReadyToWriteAfterMs(std::int64_t milliseconds) const
{
    std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
    // One wake-up is outstanding at a time and the first one stands: after a refusal with 40 ms, a
    // second one with 10 ms changes nothing. Once closed, no new one is armed.
    if (m_bReadyToWriteScheduled || !m_bOpened) {
        return;
    }
    m_bReadyToWriteScheduled = true;
    if (m_pTimer) {
        m_pTimer->cancel();
        m_pTimer.reset();
    }
    // The stand-in has one network run loop: the timer goes there when the stream is scheduled.
    if (!m_RunLoops.empty()) {
        // The timer holds a weak pointer, so a waiting wake-up does not keep the stream alive, and
        // one that fires too late does nothing.
        std::weak_ptr<const WCSendStreamWithThrottling> weak = self();
        m_pTimer = (*m_RunLoops.begin())->AsyncAfter(std::chrono::milliseconds(milliseconds), [weak] {
            if (const auto stream = weak.lock()) {
                stream->notifyReadyToWrite();
            }
        });
    }
}

void WCSendStreamWithThrottling::notifyReadyToWrite() const
{
    bool opened = false;
    {
        std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
        // Cleared before the event is raised, so that a write made in answer to it can arm the
        // next wake-up if it is refused again. The lock must be released before enqueueEvent,
        // which takes the same non-recursive mutex.
        m_bReadyToWriteScheduled = false;
        opened = m_bOpened;
    }
    if (opened) {
        enqueueEvent(platform::streams::NSStreamEventHasSpaceAvailable);
    }
}

// ---- Events ----

void WCSendStreamWithThrottling::streamHandleEvent(const std::shared_ptr<platform::streams::NSStream>& stream,
                                                   NSStreamEvent event)
{
    // Late events of a stream that has since been replaced are dropped here, and so are this
    // object's own events. The null test is needed because a null sender would equal an unset
    // wrapped stream.
    if (!stream || stream != throttledStream()) {
        return;
    }
    switch (event) {
    case platform::streams::NSStreamEventOpenCompleted:
        VT_LOG_DEBUG << StreamPrefix{"stream:handleEvent:", this} << "NSStreamEventOpenCompleted";
        {
            std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
            m_bOpened = true;
        }
        enqueueEvent(event);
        break;
    case platform::streams::NSStreamEventHasBytesAvailable:
        enqueueEvent(event);
        break;
    // Space in the wrapped stream alone is not enough. When the budget refuses, the event is held
    // back and the delegate hears of space from the timer instead.
    case platform::streams::NSStreamEventHasSpaceAvailable:
        // A refusal has armed the wake-up already.
        if (hasSpaceAvailable()) {
            enqueueEvent(event);
        }
        break;
    case platform::streams::NSStreamEventErrorOccurred:
        VT_LOG_DEBUG << StreamPrefix{"stream:handleEvent:", this} << "NSStreamEventErrorOccurred";
        enqueueEvent(event);
        break;
    case platform::streams::NSStreamEventEndEncountered:
        VT_LOG_DEBUG << StreamPrefix{"stream:handleEvent:", this} << "NSStreamEventEndEncountered";
        enqueueEvent(event);
        break;
    default:
        break;
    }
}

void WCSendStreamWithThrottling::enqueueEvent(std::uint64_t events) const
{
    std::vector<CNetworkRunLoop*> runLoops;
    {
        std::lock_guard<std::mutex> flags(m_TimerAndFlagsLock);
        // The run loops are copied out first, so the flags lock and the pending lock are never
        // held together here.
        runLoops.assign(m_RunLoops.begin(), m_RunLoops.end());
    }
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_PendingEventsLock);
        m_ulPendingEvents |= events;
        // Events raised before the pass runs share it, and equal ones merge: two space events
        // become one delivery. Without a run loop the bits stay pending until a later enqueue
        // finds one.
        post = !m_bTriggerPosted && !runLoops.empty();
        m_bTriggerPosted = m_bTriggerPosted || post;
    }
    // The run-loop source: one delivery pass per signal, however many enqueues came meanwhile.
    if (post) {
        std::weak_ptr<const WCSendStreamWithThrottling> weak = self();
        runLoops.front()->Async([weak] {
            if (const auto stream = weak.lock()) {
                stream->streamEventTrigger();
            }
        });
    }
}

NSStreamEvent WCSendStreamWithThrottling::dequeueEvent() const
{
    std::lock_guard<std::mutex> lock(m_PendingEventsLock);
    // Finding the mask empty and clearing the posted flag happen under one lock. An event enqueued
    // at the same time is either seen by this pass or posts a new one, so it cannot be stranded
    // between them.
    if (m_ulPendingEvents == 0) {
        m_bTriggerPosted = false;
        return platform::streams::NSStreamEventNone;
    }
    // Isolates the lowest set bit, so events leave in ascending order of their values, not in
    // order of arrival. With 20 pending, 20 & (~20 + 1) gives 4, and 16 remains for the next call.
    const std::uint64_t lowest = m_ulPendingEvents & (~m_ulPendingEvents + 1);
    m_ulPendingEvents &= ~lowest;
    return static_cast<NSStreamEvent>(lowest);
}

void WCSendStreamWithThrottling::streamEventTrigger() const
{
    if (m_Status == platform::streams::NSStreamStatusClosed) {
        VT_LOG_DEBUG << StreamPrefix{"streamEventTrigger", this} << "NSStreamStatusClosed";
        // The pass ends without draining the mask, so the flag is cleared by hand; left set, it
        // would keep later enqueues from posting.
        std::lock_guard<std::mutex> lock(m_PendingEventsLock);
        m_bTriggerPosted = false;
        return;
    }
    // Keeps the object alive while the delegate runs, even if the delegate drops its last
    // reference. The delegate is fetched anew for each event, so one replaced during the pass
    // receives the rest.
    const auto me = self();
    for (NSStreamEvent event = dequeueEvent(); event != platform::streams::NSStreamEventNone;
         event = dequeueEvent()) {
        // Without a delegate of its own the stream is its own delegate, and ignores its own events.
        if (const auto target = delegate()) {
            target->streamHandleEvent(me, event);
        }
    }
}

// ---- Scheduling, opening and closing ----

void WCSendStreamWithThrottling::scheduleInRunLoop(CNetworkRunLoop& runLoop)
{
    VT_LOG_DEBUG << StreamPrefix{"scheduleInRunLoop:forMode:", this} << "aRunLoop[" << &runLoop << "] ";
    if (const auto wrapped = throttledStream()) {
        wrapped->scheduleInRunLoop(runLoop);
    }
    std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
    m_RunLoops.insert(&runLoop);
}

void WCSendStreamWithThrottling::removeFromRunLoop(CNetworkRunLoop& runLoop)
{
    VT_LOG_DEBUG << StreamPrefix{"removeFromRunLoop:forMode:", this} << "aRunLoop[" << &runLoop << "] ";
    if (const auto wrapped = throttledStream()) {
        wrapped->removeFromRunLoop(runLoop);
    }
    std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
    m_RunLoops.erase(&runLoop);
}

void WCSendStreamWithThrottling::open()
{
    const auto wrapped = throttledStream();
    VT_LOG_DEBUG << StreamPrefix{"open", this} << "_throttledStream[" << wrapped.get() << "] _bandwidthSendStream["
                 << m_pBandwidthSendStream.get() << "] ";
    if (wrapped) {
        wrapped->open();
    }
}

void WCSendStreamWithThrottling::close()
{
    const auto wrapped = throttledStream();
    VT_LOG_DEBUG << StreamPrefix{"close", this} << "_throttledStream[" << wrapped.get() << "] _bandwidthSendStream["
                 << m_pBandwidthSendStream.get() << "] ";
    std::set<CNetworkRunLoop*> runLoops;
    {
        std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
        // Works on a copy because removeFromRunLoop erases from m_RunLoops and takes this same
        // lock: iterating the set itself would invalidate the iterator, and holding the lock would
        // deadlock.
        runLoops = m_RunLoops;
    }
    for (CNetworkRunLoop* runLoop : runLoops) {
        removeFromRunLoop(*runLoop);
    }
    if (wrapped) {
        wrapped->close();
    }
    std::lock_guard<std::mutex> lock(m_TimerAndFlagsLock);
    // Cleared under the lock that scheduling takes, so a refusal either arms its timer before this
    // point and has it cancelled below, or finds the flag false and arms none.
    m_bOpened = false;
    if (m_pTimer) {
        m_pTimer->cancel();
        m_pTimer.reset();
    }
}

// ---- Pass-through ----

platform::streams::StreamPropertyValue WCSendStreamWithThrottling::propertyForKey(const std::string& key) const
{
    const auto wrapped = throttledStream();
    return wrapped ? wrapped->propertyForKey(key) : platform::streams::StreamPropertyValue();
}

bool WCSendStreamWithThrottling::setProperty(const platform::streams::StreamPropertyValue& value,
                                             const std::string& key)
{
    const auto wrapped = throttledStream();
    return wrapped && wrapped->setProperty(value, key);
}

NSStreamStatus WCSendStreamWithThrottling::streamStatus() const
{
    // The pointer is read once and kept, so a swap by setThrottledStream on another thread cannot
    // make it null between the test and the call.
    const auto wrapped = throttledStream();
    return wrapped ? wrapped->streamStatus() : m_Status.load();
}

platform::streams::ErrorRef WCSendStreamWithThrottling::streamError() const
{
    const auto wrapped = throttledStream();
    return wrapped ? wrapped->streamError() : nullptr;
}

}  // namespace vantorkit
