// CQuelVideoDecoder: the object behind createQlDecoder. The host hands it the RTP packets of one
// H.264 stream (or whole access units, frame type qlNoPayload), one call each; it orders the
// packets by timestamp and sequence number, cuts off each complete frame (all packets of one
// timestamp), has the H.264 driver rebuild and decode it, and passes every picture to the
// destination. Decoding runs on the object's worker (asynchronous mode) or inside the caller's
// call (synchronous mode). Results of later calls report lost pictures (once each) and decoding
// failures (on every call until the next start). A packet that jumps far from the stream is
// held aside until the next packet tells whether it was a stray or the stream moved
// (CStrayPacketFilter), so one stray packet costs no frame but its own.
//
// Threads: decompress, decodePacket and decodeFrame belong to one caller thread at a time;
// stop, setDestination, setOutputFormat and the last Release must not overlap them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>

#include "qlMedia/common/CEvent.h"
#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/qlAtomic.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/common/qlThread.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"
#include "qlMedia/qlVideoCodecArm/src/CDecoderCommon.h"
#include "qlMedia/qlVideoCodecArm/src/CPacket.h"
#include "qlMedia/qlVideoCodecArm/src/CStrayPacketFilter.h"
#include "qlVideo.h"

namespace Quellin {

class CQuelVideoDecoder : public TReferenceCounted<qlVideo::qlH26xDecoder, qlVideo::IVideoDelivery>,
                          public qlThread,
                          private qlThread::ICustomEvent {
public:
    // Packets waiting for their frame to complete are bounded; past either limit the oldest
    // frame's packets are dropped and the call reports a lost picture.
    static constexpr std::size_t kMaxQueuedPackets = 4096;
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    // A new decoder with one reference for the caller, or null for a format other than qlH264
    // and qlH264SVC or when memory runs out.
    static CQuelVideoDecoder* createInstance(qlVideo::qlH26xEncoderFormat format, qlVideo::qlSyncMode mode);

    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override;
    qlVideo::qlStatus decompress(qlVideo::ICompressedVideo* packet) override;
    qlVideo::qlStatus decodePacket(const unsigned char* data, std::size_t length) override;
    qlVideo::qlStatus decodeFrame(const unsigned char* data, std::size_t length, unsigned timestamp) override;
    qlVideo::qlStatus start() override;
    qlVideo::qlStatus stop() override;
    qlVideo::qlStatus startRecording(const char* path) override;
    qlVideo::qlStatus stopRecording() override;
    qlVideo::qlStatus dumpLastFrames(qlVideo::qlStatus reason) override;
    qlVideo::qlStatus setDestination(qlVideo::IVideoDelivery* destination) override;
    qlVideo::qlStatus setOutputFormat(qlVideo::qlVideoFormat format) override;
    qlVideo::qlStatus setTargetLayer(unsigned dependencyId, unsigned qualityId, unsigned temporalId) override;
    qlVideo::qlStatus setConcealmentMethod(qlVideo::qlErrorConcealment method, bool dropHighTemporalLayer) override;
    qlVideo::qlStatus getTargetLayer(unsigned& dependencyId, unsigned& qualityId, unsigned& temporalId) override;
    qlVideo::qlStatus getConcealmentMethod(qlVideo::qlErrorConcealment& method, bool& dropHighTemporalLayer) override;
    qlVideo::qlStatus setLastFramesFilename(const char* path) override;

    // The driver's pictures: forwarded to the destination, dropped without one.
    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override;

protected:
    // Makes the driver that delivers its pictures to the given sink; null when it cannot.
    using DriverFactory = std::function<CDecoderCommon*(qlVideo::IVideoDelivery* destination)>;

    // Throws "Unknown Decoder format" for a format other than 3 and 4 or when no driver can be
    // made. Without a factory the driver is a Ch264Decoder.
    CQuelVideoDecoder(qlVideo::qlH26xEncoderFormat format, bool synchronous, const DriverFactory& factory = {});
    ~CQuelVideoDecoder() override;

    CDecoderCommon* driver() const { return m_pDriver; }

private:
    // The worker's frame event.
    int operator()(void* event) override;

    // The stray filter's decision on a new packet, then the packets it passes.
    qlVideo::qlStatus ScreenPacket(CPacket* packet);
    // Queues a packet the filter passed and checks its sequence number against the last one.
    qlVideo::qlStatus AcceptPacket(CPacket* packet);
    qlVideo::qlStatus DecodePacket(CPacket* packet);
    // Puts the packet in order; false for a copy of a packet already queued.
    bool InsertPacket(CPacket* packet);
    // Drops the packets of the oldest frames while the queue is over its bounds; true when any.
    bool TrimPacketQueue();
    // The next complete frame of the packet queue, or null; with force, the frame of the first
    // packet whether complete or not.
    CCompressedFrame* getFrame(bool force = false);
    // Cuts every queued packet into frames and queues them (the stream moved away from them).
    void FlushPacketQueue();
    void QueueFrame(CCompressedFrame* frame);
    void DecodeFrameInQueue();
    void CleanupQueues();
    // Runs the operation with the worker stopped, and starts it again if it was running.
    template <class Operation>
    qlVideo::qlStatus WithWorkerStopped(Operation operation);

    qlVideo::qlH26xEncoderFormat m_format;
    CDecoderCommon* m_pDriver;
    bool m_synchronous;
    qlVideo::IVideoDelivery* m_pDestination = nullptr;
    CEvent m_frameEvent;
    std::deque<CPacket*> m_packets;
    CStrayPacketFilter m_strayFilter;  // touched only by the thread that calls decompress
    std::size_t m_queuedBytes = 0;
    std::deque<CCompressedFrame*> m_frames;
    qlMutex m_queueMutex{true};
    AtomicFlag m_lossFlag;
    AtomicFlag m_failureFlag;
    std::uint16_t m_nextSequence = 0;
    unsigned m_targetDependencyId = 7;
    unsigned m_targetQualityId = 15;
    unsigned m_targetTemporalId = 7;
    qlVideo::qlErrorConcealment m_concealment = qlVideo::qlConcealNone;
    bool m_dropHighTemporalLayer = true;
    std::minstd_rand m_random;
};

}  // namespace Quellin
