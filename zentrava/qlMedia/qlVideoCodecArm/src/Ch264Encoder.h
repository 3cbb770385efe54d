// Ch264Encoder: the H.264 driver of the encoder object. It maps the encoder settings to x264
// parameters, hands the caller's pictures to the spatial layer encoder (one x264 encoder per
// layer) and sends the NAL units in the forms of CEncoderCommon.
//
// Every engine operation (open, close, reconfigure, encode and send) holds the recursive engine
// lock, so the packet sink is called with it held, in the encoding thread.
#pragma once

#include <vector>

#include "qlMedia/common/CVideoFrameAllocator.h"
#include "qlMedia/common/CVideoPacketAllocator.h"
#include "qlMedia/common/TRef.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/qlVideoCodecArm/src/CEncoderCommon.h"
#include "qlMedia/svc/x264_spatial.h"

namespace Quellin {

class Ch264Encoder : public CEncoderCommon {
public:
    // Packet buffers of the pool, in bytes.
    static constexpr std::size_t kPacketBufferSize = 1600;

    // layers: null for a single-layer encoder; otherwise copied with its layer array.
    Ch264Encoder(CQuelVideoEncoder& settings, qlVideo::ICompressedDelivery& sink,
                 qlVideo::qlH26xPayloadTypes payloadType, const qlVideo::qlSvcLayers* layers);
    // The engine must have been closed.
    ~Ch264Encoder() override;

    operator UMC::VideoEncoderParams&() override;
    operator UMC::VideoEncoderParams*() override;
    using CEncoderCommon::Init;
    // SetParams, then Open; initialised when Open succeeds. Open's result.
    qlVideo::qlStatus Init(UMC::BaseCodecParams* record) override;
    qlVideo::qlStatus Open();
    qlVideo::qlStatus Close() override;
    // Closes and re-opens with the parameters the engine had.
    qlVideo::qlStatus Reset() override;
    qlVideo::qlStatus GetInfo(UMC::BaseCodecParams* record) override;
    qlVideo::qlStatus GetFrame(UMC::MediaData* in, UMC::MediaData* out) override;
    qlVideo::qlStatus SendFrameAsRTP(const unsigned char* data, std::size_t length, unsigned timestamp, bool keyFrame,
                                     int temporalId, long long processingTime) override;
    // Maps a video encoder record and the settings to x264 parameters and applies them to an
    // open engine: in place, or by re-opening when the picture size changed or layers are set.
    qlVideo::qlStatus SetParams(UMC::BaseCodecParams* record) override;
    // Replaces a UYVY picture by an NV12 copy from the picture pool.
    qlVideo::qlStatus convertFrameFromUYVYtoNV12(TRef<qlVideo::IVideoFrame>& picture);
    qlVideo::qlStatus compressFrame(qlVideo::IVideoFrame* frame, bool forceKeyFrame) override;

    // The engine (null while closed) and its parameters, for inspection; hold the engine lock.
    x264_svc_encoder_t* getEngine() const { return m_pEngine; }
    const x264_svc_param_t& getEngineParameters() const { return m_engineParams; }
    const qlMutex& getEngineLock() const { return m_engineLock; }

private:
    qlVideo::qlStatus OpenEngine();
    qlVideo::qlStatus CloseEngine();
    // Sends the picture's NAL units in the form the payload type asks for.
    qlVideo::qlStatus SendPicture(const x264_nal_t* nals, int count, int size, const x264_svc_picture_t& output,
                                  std::uint32_t timestamp, bool forceKeyFrame, std::uint32_t encodeTime);

    UMC::H264EncoderParams m_params;
    CVideoPacketAllocator m_packetPool;
    CVideoFrameAllocator m_picturePool;
    qlMutex m_engineLock{true};
    x264_svc_encoder_t* m_pEngine = nullptr;
    x264_svc_param_t m_engineParams{};
    UMC::VideoEncoderParams m_recordCopy;
    bool m_bHasLayers = false;
    qlVideo::qlSvcLayers m_layers{};
    std::vector<qlVideo::qlSpatialLayer> m_spatialLayers;
    std::vector<NalUnit> m_units;  // reused for every picture, under the engine lock
};

}  // namespace Quellin
