// CDecoderCommon: the base of the decoder drivers that sit between the decoder object and a
// decoding engine. It holds the picture sink, a picture allocator (at most four pictures out at a
// time), the platform's decoder parameter and picture-description records and the layer and
// concealment settings, and offers a generic decode path for drivers built on the platform's
// decoder interface (Init, GetFrame, GetInfo, Close). Ch264Decoder replaces that path with its
// own. One thread decodes at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/umc/CodecParams.h"
#include "platform/umc/VideoData.h"
#include "qlMedia/common/CImageBuffer.h"
#include "qlMedia/common/CVideoFrameAllocator.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedFrame.h"
#include "qlMedia/qlVideoCodecArm/src/CPacket.h"
#include "qlVideo.h"

namespace Quellin {

class CDecoderCommon {
public:
    // destination receives every decoded picture; it is not counted and must outlive the driver.
    explicit CDecoderCommon(qlVideo::IVideoDelivery* destination);
    virtual ~CDecoderCommon();
    CDecoderCommon(const CDecoderCommon&) = delete;
    CDecoderCommon& operator=(const CDecoderCommon&) = delete;

    // Whether the packets of one timestamp form a whole frame: in timestamp, after no marker, with
    // consecutive sequence numbers.
    virtual bool isViableFrame(const std::vector<CPacket*>& packets);
    // Initialises the engine and decodes the frame's first picture into *picture (which the
    // caller releases), initialising again while the engine reports a new picture size.
    virtual qlVideo::qlStatus DecodeFirstFrame(CCompressedFrame* frame, CImageBuffer** picture);
    // Decodes one frame under the crash guard and hands the picture to the destination.
    virtual qlVideo::qlStatus DecodeFrame(CCompressedFrame* frame);
    // Formats 0, 1, 2, 4, 5, 6 and 7; false for others.
    virtual bool setOutputFormat(qlVideo::qlVideoFormat format);

    virtual bool isInitialized() = 0;
    virtual qlVideo::qlStatus Init(UMC::BaseCodecParams* params) = 0;
    // Decodes from in (null: drains the engine) into the picture description out.
    virtual qlVideo::qlStatus GetFrame(UMC::MediaData* in, UMC::VideoData* out) = 0;
    virtual qlVideo::qlStatus GetInfo(UMC::VideoDecoderParams* info) = 0;
    virtual qlVideo::qlStatus Close() = 0;
    virtual qlVideo::qlStatus Reset() = 0;
    virtual qlVideo::qlStatus SetParams(UMC::BaseCodecParams* params) = 0;
    virtual qlVideo::qlStatus SetSpatialConcealment(std::uint32_t on) = 0;
    virtual qlVideo::qlStatus SetMotionEstimationConcealment(std::uint32_t on) = 0;
    virtual qlVideo::qlStatus SetDropHighTemporalLayer(std::uint32_t on) = 0;
    virtual qlVideo::qlStatus SetMaxTemporalID(std::uint32_t id) = 0;
    virtual qlVideo::qlStatus SetMaxDependencyID(std::uint32_t id) = 0;
    virtual qlVideo::qlStatus SetMaxQualityID(std::uint32_t id) = 0;
    // Writes the access unit of packets into frame; true when it holds at least one byte.
    virtual bool buildFrame(const std::vector<CPacket*>& packets, CCompressedFrame* frame) = 0;
    virtual qlVideo::qlStatus startRecording(const char* path);
    virtual qlVideo::qlStatus stopRecording();

    // The picture format of a platform colour format, -1 when there is none.
    static int mapUMCColorFormatToqlVideoFormat(int colorFormat);

protected:
    // Points the description at the picture's planes.
    static void SetVideoDataForFrame(UMC::VideoData* description, CImageBuffer* picture);
    // Renews the picture pool for the clip size (rounded up to 16) and colour format.
    void UpdateAllocator();
    // Sets the picture's processing time (since start, a tick) and timestamp and hands it to the
    // destination.
    void DeliverPicture(CImageBuffer* picture, std::int64_t startTick, std::uint32_t timestamp);

    qlVideo::IVideoDelivery* m_pDestination;
    UMC::VideoData m_pictureDescription;
    UMC::H264VideoDecoderParams m_params;
    std::uint32_t m_maxTemporalId = 0;
    std::uint32_t m_maxDependencyId = 0;
    std::uint32_t m_maxQualityId = 0;
    std::uint32_t m_spatialConcealment = 0;
    std::uint32_t m_motionEstimationConcealment = 0;
    std::uint32_t m_dropHighTemporalLayer = 0;
    CVideoFrameAllocator m_allocator;

private:
    qlVideo::qlStatus DecodeFrameGuarded(CCompressedFrame* frame);
    void ReleasePicture();

    // The picture of the frame being decoded by the generic path, and what the engine reports.
    CImageBuffer* m_pPicture = nullptr;
    UMC::VideoDecoderParams m_reportedInfo;
};

}  // namespace Quellin
