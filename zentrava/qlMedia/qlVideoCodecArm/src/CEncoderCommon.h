// CEncoderCommon: the codec driver that the encoder object owns. It brings an encoding engine
// up through the UMC parameter records, pushes rate and size changes into it, and owns the
// wire format of everything the encoder sends:
//   - with a payload type (0 to 127), RTP packets (RFC 3550) of the H.264 payload format
//     (RFC 6184): each NAL unit alone in one packet behind a 12-byte header, the payload at
//     the start-bytes offset and the end-byte reserve behind it (both reserves zeroed); a NAL
//     unit too large for one packet goes out in fragmentation units (FU-A);
//   - with qlNoPayload, one buffer per picture: its NAL units in Annex B form, no header.
// It runs in the thread that encodes; the packet sink is called in that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/umc/CodecParams.h"
#include "platform/umc/VideoData.h"
#include "qlVideo.h"

namespace Quellin {

class CQuelVideoEncoder;
class CVideoPacketAllocator;

class CEncoderCommon {
public:
    // A span of coded bytes: a NAL unit without its start code, or a run of Annex B data.
    struct NalUnit {
        const unsigned char* data;
        std::size_t length;
    };

    // The encoder object is the settings source; neither reference is owned, both outlive the
    // driver.
    CEncoderCommon(CQuelVideoEncoder& settings, qlVideo::ICompressedDelivery& sink,
                   qlVideo::qlH26xPayloadTypes payloadType);
    virtual ~CEncoderCommon();
    CEncoderCommon(const CEncoderCommon&) = delete;
    CEncoderCommon& operator=(const CEncoderCommon&) = delete;

    virtual operator UMC::VideoEncoderParams&() = 0;
    virtual operator UMC::VideoEncoderParams*() = 0;
    // Takes the current values of the subclass (GetInfo), sets these into them and calls
    // SetParams, even when nothing changed.
    virtual qlVideo::qlStatus UpdateCodecParameters(unsigned bitrate, unsigned frameRate, unsigned leakyBucketSize,
                                                    bool dynamicFrameRate, unsigned width, unsigned height);
    // The generic encoding step through GetFrame; drivers that packetize themselves override it.
    virtual qlVideo::qlStatus compressFrame(qlVideo::IVideoFrame* frame, bool forceKeyFrame);
    virtual bool isInitialized() const;
    virtual void setInitialized(bool initialized);
    // Fills the parameter record from the settings source and (re-)opens the engine.
    virtual qlVideo::qlStatus Init();
    virtual qlVideo::qlStatus Init(UMC::BaseCodecParams* record) = 0;
    virtual qlVideo::qlStatus GetFrame(UMC::MediaData* in, UMC::MediaData* out) = 0;
    virtual qlVideo::qlStatus GetInfo(UMC::BaseCodecParams* record) = 0;
    virtual qlVideo::qlStatus Close() = 0;
    virtual qlVideo::qlStatus Reset() = 0;
    virtual qlVideo::qlStatus SetParams(UMC::BaseCodecParams* record) = 0;
    // The next packet carries sequenceNumber + 1.
    virtual void setInitialSequenceNumber(unsigned short sequenceNumber);
    virtual qlVideo::qlRateControlMethod getRateControlMethod() const;
    virtual qlVideo::qlMediaHint getMediaHint() const;
    virtual qlVideo::ql264Profile getProfile() const;
    virtual qlVideo::qlEncodingComplexity getEncodingComplexity() const;
    virtual bool getSynchronousMode() const;
    // Sends one picture's coded data in the no-payload form; for qlNoPayload drivers only.
    virtual qlVideo::qlStatus SendFrame(const unsigned char* data, std::size_t length, unsigned timestamp,
                                        bool keyFrame, int temporalId, unsigned processingTime);
    virtual qlVideo::qlStatus SendFrameAsRTP(const unsigned char* data, std::size_t length, unsigned timestamp,
                                             bool keyFrame, int temporalId, long long processingTime) = 0;
    // Hands the packet to the packet sink; its result.
    virtual qlVideo::qlStatus DeliverFrame(qlVideo::ICompressedVideo* packet);
    virtual qlVideo::qlStatus setNeedParameterUpdate();

protected:
    // Sends one picture's NAL units as RTP packets in buffers of the pool, the marker on the
    // picture's last packet. A NAL unit whose packet would exceed the packet size (or the
    // buffer) goes out in FU-A fragments. QL_ERR_NO_RESOURCES when the pool runs dry and
    // QL_ERR_BAD_PARAM when the reserves leave no room for a fragment; packets already sent
    // stay sent.
    qlVideo::qlStatus SendNalUnitsAsRTP(CVideoPacketAllocator& pool, const NalUnit* units, std::size_t count,
                                        std::uint32_t timestamp, bool keyFrame, int temporalId,
                                        std::uint32_t processingTime);
    // The no-payload form from runs of Annex B bytes, copied back to back.
    qlVideo::qlStatus SendAnnexBFrame(const NalUnit* runs, std::size_t count, std::uint32_t timestamp, bool keyFrame,
                                      int temporalId, std::uint32_t processingTime);
    // Writes the 12-byte RTP header and advances the sequence number.
    void buildRTPHeader(unsigned char* header, bool marker, std::uint32_t timestamp);

    CQuelVideoEncoder& m_settings;
    qlVideo::ICompressedDelivery& m_sink;
    qlVideo::qlH26xPayloadTypes m_PayloadType;
    std::atomic<bool> m_bInitialized{false};
    std::atomic<std::uint16_t> m_sequenceNumber{0};
    // The generic encoding step's pictures and output; the force flag it was called with.
    UMC::VideoData m_inputPicture;
    UMC::VideoData m_sourcePicture;
    UMC::MediaData m_outputBuffer;
    std::uint64_t m_encodeTime = 0;
    bool m_bForceKeyFrame = false;

private:
    // Describes (planar) or converts (packed, NV12) the frame into m_inputPicture.
    qlVideo::qlStatus PrepareInputPicture(qlVideo::IVideoFrame& frame);
};

}  // namespace Quellin
