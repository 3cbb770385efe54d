// Ch264Decoder: the H.264 decoder driver. It owns the decoder core's memory (context, picture
// arena, unescaping scratch), feeds each access unit to the core under the crash guard, copies
// the picture the core puts out into a pooled I420 picture, tracks which pictures of a group of
// eight are damaged, and delivers the good ones. It also depacketizes (Ch264FrameBuilder) and can
// record every access unit it decodes to an Annex B file.
//
// After a fault caught by the guard the core is initialised afresh before the next frame.
#pragma once

#include <cstdint>
#include <cstdio>

#include "h264dec/Source/kmrb_h264_vdec.h"
#include "qlMedia/common/qlMutex.h"
#include "qlMedia/qlVideoCodecArm/src/CDecoderCommon.h"
#include "qlMedia/qlVideoCodecArm/src/Ch264FrameBuilder.h"

namespace Quellin {

class Ch264Decoder : public CDecoderCommon {
public:
    // Allocates the core's memory; throws std::bad_alloc when it cannot be had.
    explicit Ch264Decoder(qlVideo::IVideoDelivery* destination);
    ~Ch264Decoder() override;

    // Every list is decoded: a damaged frame still carries usable NAL units.
    bool isViableFrame(const std::vector<CPacket*>& packets) override;
    // QL_OK; QL_ERR_PICTURE_LOST when the frame gave no picture or a picture it depends on was
    // lost; QL_ERR_BUFFER_SHORT when no picture buffer was free; QL_ERR_DECODE when the core
    // failed or crashed; QL_ERR_FAILED when the core cannot be initialised.
    qlVideo::qlStatus DecodeFrame(CCompressedFrame* frame) override;

    bool isInitialized() override { return m_initialized; }
    qlVideo::qlStatus Init(UMC::BaseCodecParams* params) override;
    qlVideo::qlStatus GetFrame(UMC::MediaData* in, UMC::VideoData* out) override;
    qlVideo::qlStatus GetInfo(UMC::VideoDecoderParams* info) override;
    qlVideo::qlStatus Close() override;
    qlVideo::qlStatus Reset() override;
    qlVideo::qlStatus SetParams(UMC::BaseCodecParams* params) override;
    qlVideo::qlStatus SetSpatialConcealment(std::uint32_t on) override;
    qlVideo::qlStatus SetMotionEstimationConcealment(std::uint32_t on) override;
    qlVideo::qlStatus SetDropHighTemporalLayer(std::uint32_t on) override;
    qlVideo::qlStatus SetMaxTemporalID(std::uint32_t id) override;
    qlVideo::qlStatus SetMaxDependencyID(std::uint32_t id) override;
    qlVideo::qlStatus SetMaxQualityID(std::uint32_t id) override;
    bool buildFrame(const std::vector<CPacket*>& packets, CCompressedFrame* frame) override;
    // Closes an open recording and opens path afresh; QL_ERR_FAILED when it cannot be opened.
    qlVideo::qlStatus startRecording(const char* path) override;
    qlVideo::qlStatus stopRecording() override;

    // The core's display callback: copies the cropped picture into a pooled picture, which
    // becomes the current one (none when the pool is empty). Returns 0.
    virtual std::int32_t PutDisplayImage(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                         std::int32_t lumaPitch, std::int32_t chromaPitch, std::int32_t width,
                                         std::int32_t height);
    // Marks the output picture in the loss table of a group of eight pictures and drops it when
    // it depends on a damaged one; QL_ERR_PICTURE_LOST while a reference picture is lost.
    virtual qlVideo::qlStatus ProcessFrameLoss();

protected:
    // The core's decode call over m_in and m_out (overridden by tests to reach the guard).
    virtual std::int32_t ProcessCore();

    KMRB_H264_MemRecord m_mem{};
    KMRB_H264_InitParams m_initParams{};
    KMRB_H264_HeaderInfo m_header{};
    KMRB_H264_InArgs m_in{};
    KMRB_H264_OutArgs m_out{};

private:
    static std::int32_t PutDisplayImageCallback(void* user, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                                                std::int32_t lumaStride, std::int32_t chromaStride,
                                                std::int32_t width, std::int32_t height);
    // The decode loop over the access unit in m_in; runs under the guard.
    qlVideo::qlStatus DecodeAccessUnit();
    // Replaces the arena by one of the size the stream needs and initialises the core again.
    bool GrowArena();
    // Makes the scratch hold at least length bytes.
    bool ReserveScratch(std::int32_t length);
    void ReleaseCurrentPicture();
    void Record(const std::uint8_t* data, std::size_t length);

    bool m_initialized = false;
    CImageBuffer* m_pCurrent = nullptr;
    UMC::VideoStreamInfo m_streamInfo;
    Ch264FrameBuilder m_builder;
    qlMutex m_recordingLock{false};
    std::FILE* m_pRecording = nullptr;
    bool m_lossTable[8] = {};
    std::int64_t m_previousPosition = 0;
};

}  // namespace Quellin
