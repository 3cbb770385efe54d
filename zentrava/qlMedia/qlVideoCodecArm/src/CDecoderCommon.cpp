#include "qlMedia/qlVideoCodecArm/src/CDecoderCommon.h"

#include <csetjmp>
#include <cstdio>

#include "qlMedia/common/CrashCatcher_OSX.h"
#include "qlMedia/common/qlTick.h"

namespace Quellin {

namespace {

// Pool of the decoded pictures: 352 x 288 I420 until the stream says otherwise, one at first,
// growing by one up to four.
constexpr std::uint32_t kInitialWidth = 352;
constexpr std::uint32_t kInitialHeight = 288;
constexpr std::uint32_t kPoolInitial = 1;
constexpr std::uint32_t kPoolMax = 4;
constexpr std::uint32_t kPoolGrowth = 1;

// A stream that keeps changing its size while its first frame decodes is given up.
constexpr int kMaxSizeChanges = 4;

std::uint32_t RoundUp16(std::uint32_t value)
{
    return (value + 15) & ~15u;
}

}  // namespace

CDecoderCommon::CDecoderCommon(qlVideo::IVideoDelivery* destination)
    : m_pDestination(destination),
      m_allocator(kInitialWidth, kInitialHeight, qlVideo::qlI420, kPoolInitial, kPoolMax, kPoolGrowth)
{
}

CDecoderCommon::~CDecoderCommon()
{
    ReleasePicture();
}

bool CDecoderCommon::isViableFrame(const std::vector<CPacket*>& packets)
{
    if (packets.empty()) {
        return false;
    }
    const std::uint32_t timestamp = packets.front()->getTimestamp();
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const CPacket* previous = packets[i - 1];
        const CPacket* packet = packets[i];
        const std::uint16_t sequence = packet->getSequenceNumber();
        const std::uint16_t expected = static_cast<std::uint16_t>(previous->getSequenceNumber() + 1);
        if (packet->getTimestamp() != timestamp || previous->isMarkerSet() ||
            (sequence > previous->getSequenceNumber() && sequence != expected)) {
            return false;
        }
    }
    return true;
}

bool CDecoderCommon::setOutputFormat(qlVideo::qlVideoFormat format)
{
    UMC::ColorFormat colorFormat;
    switch (format) {
    case qlVideo::qlI420: colorFormat = UMC::YUV420; break;
    case qlVideo::qlYV12: colorFormat = UMC::YV12; break;
    case qlVideo::qlYUY2: colorFormat = UMC::YUY2; break;
    case qlVideo::qlRGB555: colorFormat = UMC::RGB555; break;
    case qlVideo::qlRGB565: colorFormat = UMC::RGB565; break;
    case qlVideo::qlRGB24: colorFormat = UMC::RGB24; break;
    case qlVideo::qlRGB32: colorFormat = UMC::RGB32; break;
    default: return false;
    }
    m_params.info.colorFormat = colorFormat;
    Close();
    return true;
}

int CDecoderCommon::mapUMCColorFormatToqlVideoFormat(int colorFormat)
{
    switch (colorFormat) {
    case 0: return qlVideo::qlYV12;
    case 2: return qlVideo::qlYUY2;
    case 3: return qlVideo::qlUYVY;
    case 5: return qlVideo::qlI420;
    case 11: return qlVideo::qlRGB32;
    case 12: return qlVideo::qlRGB24;
    case 13: return qlVideo::qlRGB565;
    case 14: return qlVideo::qlRGB555;
    case 24: return 10;
    default: return -1;
    }
}

qlVideo::qlStatus CDecoderCommon::startRecording(const char*)
{
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CDecoderCommon::stopRecording()
{
    return qlVideo::QL_OK;
}

void CDecoderCommon::SetVideoDataForFrame(UMC::VideoData* description, CImageBuffer* picture)
{
    switch (static_cast<int>(picture->getFormat())) {
    case qlVideo::qlI420:
    case qlVideo::qlYV12:
        for (unsigned plane = 0; plane < 3; ++plane) {
            description->SetPlanePointer(picture->getPlane(plane), plane);
            description->SetPlanePitch(picture->getPlanePitch(plane), plane);
        }
        break;
    case qlVideo::qlYUY2:
    case qlVideo::qlRGB555:
    case qlVideo::qlRGB565:
    case qlVideo::qlRGB24:
    case qlVideo::qlRGB32:
    case 10:
        description->SetPlanePointer(picture->getPlane(0), 0);
        description->SetPlanePitch(picture->getPlanePitch(0), 0);
        break;
    default: return;
    }
    // The planes of a picture are separate blocks: the buffer covers plane 0 only.
    description->SetBufferPointer(picture->getPlane(0), picture->getPlaneSize(0));
    description->SetDataSize(picture->getPlaneSize(0));
}

void CDecoderCommon::UpdateAllocator()
{
    const std::uint32_t width = RoundUp16(m_params.info.clipWidth);
    const std::uint32_t height = RoundUp16(m_params.info.clipHeight);
    const int format = mapUMCColorFormatToqlVideoFormat(m_params.info.colorFormat);
    if (format < 0) {
        return;
    }
    const auto videoFormat = static_cast<qlVideo::qlVideoFormat>(format);
    if (width != m_allocator.getWidth() || height != m_allocator.getHeight() ||
        videoFormat != m_allocator.getFormat()) {
        m_allocator.BufferSpecChange(width, height, videoFormat);
    }
}

void CDecoderCommon::DeliverPicture(CImageBuffer* picture, std::int64_t startTick, std::uint32_t timestamp)
{
    picture->setProcessingTime(static_cast<std::uint32_t>(TicksToMilliseconds(time_get_tick() - startTick)));
    picture->setTimestamp(timestamp);
    if (m_pDestination != nullptr) {
        m_pDestination->handleVideoFrame(picture);
    }
}

void CDecoderCommon::ReleasePicture()
{
    if (m_pPicture != nullptr) {
        m_pPicture->Release();
        m_pPicture = nullptr;
    }
}

qlVideo::qlStatus CDecoderCommon::DecodeFrame(CCompressedFrame* frame)
{
    const std::int64_t start = time_get_tick();
    volatile qlVideo::qlStatus result = qlVideo::QL_OK;
    {
        CrashCatcher_OSX guard;
        if (sigsetjmp(guard.getJmpBuf(), 1) == 0) {
            result = DecodeFrameGuarded(frame);
        } else {
            std::printf("CAUGHT A CRASH\n");
            std::fflush(stdout);
            result = qlVideo::QL_ERR_DECODE;
        }
    }
    if (result == qlVideo::QL_OK && m_pPicture != nullptr) {
        DeliverPicture(m_pPicture, start, frame->getTimestamp());
    }
    ReleasePicture();
    return result;
}

// Everything between the arming of the guard and its end: no objects with destructors here.
qlVideo::qlStatus CDecoderCommon::DecodeFrameGuarded(CCompressedFrame* frame)
{
    if (frame == nullptr || frame->GetDataSize() < 4) {
        return qlVideo::QL_ERR_FAILED;
    }
    if (!isInitialized()) {
        return DecodeFirstFrame(frame, &m_pPicture);
    }
    m_pPicture = m_allocator.GetBuffer();
    if (m_pPicture == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    SetVideoDataForFrame(&m_pictureDescription, m_pPicture);
    std::uint8_t* const data = frame->GetDataPointer();
    const std::size_t size = frame->GetDataSize();
    qlVideo::qlStatus result = GetFrame(frame, &m_pictureDescription);
    if (result == qlVideo::QL_OK || result == qlVideo::QL_ERR_BUFFER_SHORT) {
        UMC::VideoDecoderParams& info = m_reportedInfo;
        if (GetInfo(&info) == qlVideo::QL_OK && (info.info.clipWidth != m_params.info.clipWidth ||
                                                 info.info.clipHeight != m_params.info.clipHeight)) {
            Close();
            ReleasePicture();
            frame->MoveDataPointer(data - frame->GetDataPointer());
            frame->SetDataSize(size);
            m_params.info.clipWidth = info.info.clipWidth;
            m_params.info.clipHeight = info.info.clipHeight;
            return DecodeFirstFrame(frame, &m_pPicture);
        }
        if (result != qlVideo::QL_OK) {
            result = GetFrame(nullptr, &m_pictureDescription);
        }
    }
    return result;
}

qlVideo::qlStatus CDecoderCommon::DecodeFirstFrame(CCompressedFrame* frame, CImageBuffer** picture)
{
    qlVideo::qlStatus result = Init(&m_params);
    if (result != qlVideo::QL_OK) {
        Close();
        return result;
    }
    std::uint8_t* const data = frame->GetDataPointer();
    const std::size_t size = frame->GetDataSize();
    for (int attempt = 0;; ++attempt) {
        m_pictureDescription.Init(RoundUp16(m_params.info.clipWidth), RoundUp16(m_params.info.clipHeight),
                                  m_params.info.colorFormat);
        UpdateAllocator();
        *picture = m_allocator.GetBuffer();
        if (*picture == nullptr) {
            return qlVideo::QL_ERR_NO_RESOURCES;
        }
        SetVideoDataForFrame(&m_pictureDescription, *picture);
        result = GetFrame(frame, &m_pictureDescription);
        if (result < 0 && result != qlVideo::QL_ERR_BUFFER_SHORT) {
            return result;
        }
        UMC::VideoDecoderParams& info = m_reportedInfo;
        if (GetInfo(&info) != qlVideo::QL_OK ||
            (info.info.clipWidth == m_params.info.clipWidth && info.info.clipHeight == m_params.info.clipHeight) ||
            attempt + 1 >= kMaxSizeChanges) {
            break;
        }
        Close();
        (*picture)->Release();
        *picture = nullptr;
        frame->MoveDataPointer(data - frame->GetDataPointer());
        frame->SetDataSize(size);
        m_params.info.clipWidth = info.info.clipWidth;
        m_params.info.clipHeight = info.info.clipHeight;
        result = Init(&m_params);
        if (result != qlVideo::QL_OK) {
            Close();
            return result;
        }
    }
    if (result != qlVideo::QL_OK) {
        result = GetFrame(nullptr, &m_pictureDescription);
    }
    return result;
}

}  // namespace Quellin
