// CQuelVideoEncoder: the object behind qlH26xEncoder. It keeps the encoder settings, a queue of
// at most two pictures waiting to be encoded (the newest wins), its H.264 driver and, in
// asynchronous mode, a worker that encodes one queued picture each time its wait of
// 1000 / frame rate milliseconds times out. In synchronous mode each encodeFrame encodes at once
// in the caller's thread. Packets reach the destination in the encoding thread.
//
// Setters of rates and size take effect at the next encoding step; the other setters stop a
// running worker, store the value and start again (the driver re-opens, so the next picture
// is a key frame). start() after stop() re-opens the driver and resumes.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "qlMedia/common/CReferenceCountedObject.h"
#include "qlMedia/common/TRef.h"
#include "qlMedia/common/qlAtomic.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/common/qlThread.h"
#include "qlMedia/qlVideoCodecArm/src/CEncoderCommon.h"
#include "qlVideo.h"

namespace Quellin {

class CQuelVideoEncoder : public TReferenceCounted<qlVideo::qlH26xEncoder, qlVideo::ICompressedDelivery>,
                          public qlThread {
public:
    static constexpr unsigned kDefaultWidth = 352;
    static constexpr unsigned kDefaultHeight = 288;
    static constexpr unsigned kDefaultFramerate = 30;
    static constexpr unsigned kDefaultBitrate = 384000;
    static constexpr std::size_t kDefaultPacketSize = 1512;
    static constexpr std::size_t kRtpHeaderLength = 12;
    static constexpr unsigned kMaxLeakyBucketSize = 1000;

    // A new encoder with one reference, or null for a format other than qlH264 and qlH264SVC
    // or when memory runs out. layers: for qlH264SVC (null: four temporal layers, one spatial).
    static qlVideo::qlH26xEncoder* createInstance(qlVideo::qlH26xEncoderFormat format,
                                                  qlVideo::qlH26xPayloadTypes payloadType, bool synchronous,
                                                  const qlVideo::qlSvcLayers* layers);

    // qlH26xEncoder
    qlVideo::qlStatus handleVideoFrame(qlVideo::IVideoFrame* frame) override;
    qlVideo::qlStatus encodeFrame(qlVideo::IVideoFrame* frame) override;
    qlVideo::qlStatus encodeFrame(const unsigned char* data, std::size_t length, std::size_t, unsigned) override;
    qlVideo::qlStatus createKeyframe() override;
    qlVideo::qlStatus start() override;
    void stop() override;
    qlVideo::qlStatus setSize(unsigned width, unsigned height) override;
    qlVideo::qlStatus setBitrate(unsigned bitsPerSecond) override;
    qlVideo::qlStatus setFramerate(unsigned framesPerSecond) override;
    qlVideo::qlStatus setDynamicFramerateEstimation(unsigned enable) override;
    qlVideo::qlStatus setQuality(unsigned quality) override;
    qlVideo::qlStatus setKeyframeRate(unsigned rate) override;
    qlVideo::qlStatus setIFrameDistance(unsigned distance) override;
    qlVideo::qlStatus setPacketSize(std::size_t bytes) override;
    // With an RTP payload type, fewer than 12 bytes (the RTP header) are refused.
    qlVideo::qlStatus setSBytes(std::size_t bytes) override;
    qlVideo::qlStatus setEBytes(std::size_t bytes) override;
    qlVideo::qlStatus setSynchronizationSource(unsigned ssrc) override;
    qlVideo::qlStatus setRateControlMethod(qlVideo::qlRateControlMethod method) override;
    qlVideo::qlStatus setMediaHint(qlVideo::qlMediaHint hint) override;
    qlVideo::qlStatus setProfile(qlVideo::ql264Profile profile) override;
    qlVideo::qlStatus setEncodingComplexity(qlVideo::qlEncodingComplexity complexity) override;
    qlVideo::qlStatus setDestination(qlVideo::ICompressedDelivery* destination) override;
    qlVideo::qlStatus setInputFormat(qlVideo::qlVideoFormat format) override;
    qlVideo::qlStatus getSize(unsigned& width, unsigned& height) const override;
    unsigned getBitrate() const override { return m_bitrate; }
    unsigned getFramerate() const override { return m_framerate; }
    bool getDynamicFramerateEstimation() const override { return m_dynamicFramerate != 0; }
    unsigned getQuality() const override { return m_quality; }
    unsigned getKeyframeRate() const override { return m_keyframeRate; }
    unsigned getIFrameDistance() const override { return m_iFrameDistance; }
    std::size_t getPacketSize() const override { return m_packetSize; }
    std::size_t getSBytes() const override { return m_startBytes; }
    std::size_t getEBytes() const override { return m_endBytes; }
    unsigned getSynchronizationSource() const override { return m_ssrc; }
    qlVideo::qlRateControlMethod getRateControlMethod() const override { return m_rateControlMethod; }
    qlVideo::qlMediaHint getMediaHint() const override { return m_mediaHint; }
    qlVideo::ql264Profile getProfile() const override { return m_profile; }
    qlVideo::qlEncodingComplexity getEncodingComplexity() const override { return m_encodingComplexity; }
    qlVideo::qlVideoFormat getInputFormat() const override { return m_inputFormat; }
    bool getSynchronousMode() const override { return m_bSynchronous; }
    qlVideo::qlStatus setLeakyBucketSize(unsigned size) override;
    qlVideo::qlStatus setNumThreads(unsigned threads) override;
    unsigned getLeakyBucketSize() const override { return m_leakyBucketSize; }
    unsigned getNumThreads() const override { return m_numThreads; }
    // False for rate control methods 3 and 4.
    bool getSkipEnable() const override;
    bool isStarted() const override;
    qlVideo::qlStatus setInitialSequenceNumber(const unsigned short& sequenceNumber) override;

    // The driver asks for the rate settings to be pushed again before the next picture.
    virtual qlVideo::qlStatus setNeedParameterUpdate();
    // ICompressedDelivery: the driver's packets, passed on to the destination.
    qlVideo::qlStatus handleCompressedVideo(qlVideo::ICompressedVideo* packet) override;

    // The driver, for inspection.
    CEncoderCommon* getDriver() const { return m_pDriver.get(); }
    std::size_t getQueuedFrames() const { return m_frameQueue.size(); }
    // A setter changed a rate setting that the next picture pushes into the driver.
    bool isParameterUpdatePending() const { return !m_parameterUpdate.IsFlagReset(); }

protected:
    ~CQuelVideoEncoder() override;
    // One encoding step: the oldest queued picture, with the pending rate update and key-frame
    // request.
    int idleProc() override;

private:
    // Pictures waiting to be encoded; the queue holds one reference on each.
    class CFrameQueue {
    public:
        virtual ~CFrameQueue();
        // Takes a reference on the frame.
        void push_back(qlVideo::IVideoFrame* frame);
        // The oldest frame with the queue's reference passed to the caller, or null.
        qlVideo::IVideoFrame* pop_front();
        std::size_t size() const;
        void clear();

    private:
        qlMutex m_mutex{true};
        std::deque<qlVideo::IVideoFrame*> m_frames;
    };

    // Stops a running worker for a setter and starts it again at the end of the setter.
    class CThreadAutoStopStart {
    public:
        explicit CThreadAutoStopStart(CQuelVideoEncoder& encoder);
        virtual ~CThreadAutoStopStart() = default;
        // 0 when the worker was not running, else the result of start().
        qlVideo::qlStatus restart();

    private:
        CQuelVideoEncoder& m_encoder;
        bool m_bWasRunning;
    };

    CQuelVideoEncoder(qlVideo::qlH26xEncoderFormat format, qlVideo::qlH26xPayloadTypes payloadType, bool synchronous,
                      const qlVideo::qlSvcLayers* layers);
    // Stores value under the settings lock; flags a parameter update when it changed.
    template <class T>
    qlVideo::qlStatus UpdateSetting(std::atomic<T>& setting, T value);
    // Stops the worker, stores the value and restarts the worker when it was running.
    template <class T>
    qlVideo::qlStatus StopAndStore(std::atomic<T>& setting, T value);
    qlVideo::qlStatus UpdateCodecParameters();

    qlMutex m_settingsLock{true};
    std::unique_ptr<CEncoderCommon> m_pDriver;
    const bool m_bSynchronous;
    const qlVideo::qlH26xPayloadTypes m_payloadType;
    std::atomic<std::uint8_t> m_dynamicFramerate{0};
    qlMutex m_destinationLock{false};
    TRef<qlVideo::ICompressedDelivery> m_destination;
    std::atomic<qlVideo::qlVideoFormat> m_inputFormat{qlVideo::qlI420};
    std::atomic<unsigned> m_width{kDefaultWidth};
    std::atomic<unsigned> m_height{kDefaultHeight};
    std::atomic<unsigned> m_framerate{kDefaultFramerate};
    std::atomic<unsigned> m_bitrate{kDefaultBitrate};
    std::atomic<unsigned> m_quality{0};
    std::atomic<unsigned> m_keyframeRate{0};
    std::atomic<unsigned> m_iFrameDistance{1200};
    std::atomic<std::size_t> m_packetSize{kDefaultPacketSize};
    std::atomic<std::size_t> m_startBytes{kRtpHeaderLength};
    std::atomic<std::size_t> m_endBytes{0};
    std::atomic<unsigned> m_ssrc{0};
    std::atomic<qlVideo::qlRateControlMethod> m_rateControlMethod{qlVideo::qlRateControlDefault};
    std::atomic<qlVideo::qlMediaHint> m_mediaHint{qlVideo::qlMediaHintDefault};
    std::atomic<qlVideo::ql264Profile> m_profile{qlVideo::ql264Baseline};
    std::atomic<qlVideo::qlEncodingComplexity> m_encodingComplexity{qlVideo::qlEncodingComplexityDefault};
    AtomicFlag m_keyFrameRequest;
    AtomicFlag m_parameterUpdate;
    CFrameQueue m_frameQueue;
    std::atomic<unsigned> m_leakyBucketSize{100};
    std::atomic<unsigned> m_numThreads{1};
    // Set by stop() on an initialised driver: start() may open it again.
    std::atomic<bool> m_bStopped{false};
    qlMutex m_startLock{true};  // serialises start and stop
};

}  // namespace Quellin
