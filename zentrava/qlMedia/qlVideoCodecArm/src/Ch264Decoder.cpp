#include "qlMedia/qlVideoCodecArm/src/Ch264Decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>

#include "qlMedia/common/CrashCatcher_OSX.h"
#include "qlMedia/common/qlTick.h"

namespace Quellin {

namespace {

constexpr std::uint32_t kReferenceFrames = 1;
constexpr std::size_t kContextAlignment = 16;
constexpr std::int32_t kInitialScratch = 65536;

// Error-flag bits of the core that the driver acts on.
constexpr std::uint32_t kMacroblockSyntaxError = 0x80;
constexpr std::uint32_t kLostFramesConcealed = 0x40000;
constexpr std::uint32_t kPictureClosed = 0x80000;
constexpr std::uint32_t kArenaTooSmall = 0x200000;

// A core that hands out pictures without consuming input (concealing lost frames, one per call)
// is given this many calls on the same bytes before the rest of the access unit is given up.
constexpr int kMaxCallsWithoutProgress = 1024;

// Position of the picture each position of a group of eight is predicted from.
constexpr int gopDependency[8] = {0, 0, 0, 2, 0, 4, 4, 6};

void* AllocateAligned(std::size_t alignment, std::size_t size)
{
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void CopyRows(std::uint8_t* destination, std::size_t destinationPitch, const std::uint8_t* source,
              std::int32_t sourcePitch, std::int32_t width, std::int32_t rows)
{
    if (destination == nullptr || source == nullptr || rows <= 0 || width <= 0) {
        return;
    }
    for (std::int32_t row = 0; row < rows; ++row) {
        std::memcpy(destination + row * destinationPitch, source + static_cast<std::ptrdiff_t>(row) * sourcePitch,
                    static_cast<std::size_t>(width));
    }
}

}  // namespace

Ch264Decoder::Ch264Decoder(qlVideo::IVideoDelivery* destination) : CDecoderCommon(destination)
{
    KMRB_H264_GetMem_Size(&m_mem, kReferenceFrames);
    m_mem.contextMemory = AllocateAligned(kContextAlignment, m_mem.contextSize);
    m_mem.arenaMemory = std::malloc(m_mem.arenaSize);
    m_in.rbspBuffer = static_cast<std::uint8_t*>(std::malloc(kInitialScratch));
    m_in.rbspCapacity = kInitialScratch;
    if (m_mem.contextMemory == nullptr || m_mem.arenaMemory == nullptr || m_in.rbspBuffer == nullptr) {
        std::free(m_mem.contextMemory);
        std::free(m_mem.arenaMemory);
        std::free(m_in.rbspBuffer);
        throw std::bad_alloc();
    }
    m_out.displayCallback = &Ch264Decoder::PutDisplayImageCallback;
    m_out.callbackUser = this;
}

Ch264Decoder::~Ch264Decoder()
{
    stopRecording();
    ReleaseCurrentPicture();
    std::free(m_mem.contextMemory);
    std::free(m_mem.arenaMemory);
    std::free(m_in.rbspBuffer);
}

bool Ch264Decoder::isViableFrame(const std::vector<CPacket*>&)
{
    return true;
}

bool Ch264Decoder::buildFrame(const std::vector<CPacket*>& packets, CCompressedFrame* frame)
{
    return m_builder.BuildFrame(packets, frame);
}

qlVideo::qlStatus Ch264Decoder::Init(UMC::BaseCodecParams* params)
{
    SetParams(params);
    m_initialized = false;
    m_initParams = KMRB_H264_InitParams{};
    m_initParams.maxFrameMbs = 0;
    m_initParams.limitA = 4;
    m_initParams.limitB = 0;
    m_initParams.chromaFormat = 1;
    m_initParams.limitC = 9;
    m_initParams.modeD = 0;
    m_initParams.disableDeblocking = 0;
    m_initParams.concealment = 1;  // copy the co-located macroblock
    m_initParams.copyLayout = 0;
    m_initParams.lengthPrefixed = 0;
    m_initParams.configRecord = nullptr;
    m_initParams.configLength = 0;
    if (KMRB_H264_VDEC_Init(&m_mem, &m_initParams, 0) != 0) {
        return qlVideo::QL_ERR_FAILED;
    }
    m_initialized = true;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::GetFrame(UMC::MediaData*, UMC::VideoData*)
{
    return qlVideo::QL_ERR_NOT_SUPPORTED;
}

qlVideo::qlStatus Ch264Decoder::GetInfo(UMC::VideoDecoderParams* info)
{
    if (info != nullptr) {
        info->info = m_streamInfo;
    }
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::Close()
{
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::Reset()
{
    try {
        Close();
        return Init(nullptr);
    } catch (const std::bad_alloc&) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    } catch (...) {
        return qlVideo::QL_ERR_FAILED;
    }
}

qlVideo::qlStatus Ch264Decoder::SetParams(UMC::BaseCodecParams* params)
{
    if (auto* decoderParams = UMC::DynamicCast<UMC::VideoDecoderParams>(params)) {
        m_streamInfo = decoderParams->info;
    }
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetSpatialConcealment(std::uint32_t on)
{
    m_spatialConcealment = on;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetMotionEstimationConcealment(std::uint32_t on)
{
    m_motionEstimationConcealment = on;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetDropHighTemporalLayer(std::uint32_t on)
{
    m_dropHighTemporalLayer = on;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetMaxTemporalID(std::uint32_t id)
{
    m_maxTemporalId = id < 7 ? id : 7;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetMaxDependencyID(std::uint32_t id)
{
    m_maxDependencyId = id < 7 ? id : 7;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::SetMaxQualityID(std::uint32_t id)
{
    m_maxQualityId = id < 15 ? id : 15;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus Ch264Decoder::startRecording(const char* path)
{
    qlAutoLock lock(m_recordingLock);
    if (m_pRecording != nullptr) {
        std::fclose(m_pRecording);
        m_pRecording = nullptr;
    }
    if (path == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    m_pRecording = std::fopen(path, "wb");
    return m_pRecording != nullptr ? qlVideo::QL_OK : qlVideo::QL_ERR_FAILED;
}

qlVideo::qlStatus Ch264Decoder::stopRecording()
{
    qlAutoLock lock(m_recordingLock);
    if (m_pRecording != nullptr) {
        std::fclose(m_pRecording);
        m_pRecording = nullptr;
    }
    return qlVideo::QL_OK;
}

void Ch264Decoder::Record(const std::uint8_t* data, std::size_t length)
{
    qlAutoLock lock(m_recordingLock);
    if (m_pRecording != nullptr) {
        std::fwrite(data, 1, length, m_pRecording);
        std::fflush(m_pRecording);
    }
}

bool Ch264Decoder::ReserveScratch(std::int32_t length)
{
    if (m_in.rbspCapacity >= length) {
        return true;
    }
    std::int64_t capacity = m_in.rbspCapacity;
    while (capacity < length) {
        capacity *= 2;
    }
    capacity = std::min<std::int64_t>(capacity, std::numeric_limits<std::int32_t>::max());
    auto* scratch = static_cast<std::uint8_t*>(std::malloc(static_cast<std::size_t>(capacity)));
    if (scratch == nullptr) {
        return false;
    }
    std::free(m_in.rbspBuffer);
    m_in.rbspBuffer = scratch;
    m_in.rbspCapacity = static_cast<std::int32_t>(capacity);
    return true;
}

qlVideo::qlStatus Ch264Decoder::DecodeFrame(CCompressedFrame* frame)
{
    const std::int64_t start = time_get_tick();
    if (!m_initialized) {
        const qlVideo::qlStatus result = Init(nullptr);
        if (result != qlVideo::QL_OK) {
            return result;
        }
    }
    if (frame == nullptr || frame->GetDataSize() == 0) {
        return qlVideo::QL_ERR_FAILED;
    }
    if (frame->GetDataSize() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        return qlVideo::QL_ERR_BAD_PARAM;
    }
    m_in.data = frame->GetDataPointer();
    m_in.length = static_cast<std::int32_t>(frame->GetDataSize());
    m_in.unitMode = 0;
    Record(m_in.data, frame->GetDataSize());
    if (!ReserveScratch(m_in.length)) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    m_out.copyBuffer = nullptr;
    m_out.displayCallback = &Ch264Decoder::PutDisplayImageCallback;
    m_out.callbackUser = this;

    volatile qlVideo::qlStatus result = qlVideo::QL_OK;
    volatile bool crashed = false;
    {
        CrashCatcher_OSX guard;
        if (sigsetjmp(guard.getJmpBuf(), 1) == 0) {
            result = DecodeAccessUnit();
        } else {
            crashed = true;
            result = qlVideo::QL_ERR_DECODE;
        }
    }
    if (crashed) {
        // The fault may have followed silent damage to the core's state: start it afresh.
        m_initialized = false;
    }
    if (result == qlVideo::QL_ERR_DECODE) {
        ReleaseCurrentPicture();
    }

    if (m_pCurrent != nullptr) {
        if (m_out.hideOutput == 0) {
            DeliverPicture(m_pCurrent, start, frame->getTimestamp());
        }
        ReleaseCurrentPicture();
    }
    return result;
}

// Runs under the crash guard: no objects with destructors here.
qlVideo::qlStatus Ch264Decoder::DecodeAccessUnit()
{
    qlVideo::qlStatus result = qlVideo::QL_OK;
    bool loss = false;
    int callsWithoutProgress = 0;
    for (;;) {
        if (ProcessCore() != 0) {
            if ((m_out.errorFlags & kArenaTooSmall) != 0 && GrowArena()) {
                continue;
            }
            return qlVideo::QL_ERR_DECODE;
        }
        if (m_out.pictureCount == 0) {
            result = qlVideo::QL_ERR_PICTURE_LOST;
            break;
        }
        if (m_out.settled != 0 || (m_out.errorFlags & kMacroblockSyntaxError) != 0) {
            loss = true;
        } else if (m_pCurrent == nullptr) {
            result = qlVideo::QL_ERR_BUFFER_SHORT;
        }
        if (ProcessFrameLoss() == qlVideo::QL_ERR_PICTURE_LOST) {
            loss = true;
        }
        const std::int32_t consumed =
            static_cast<std::int32_t>(std::min<std::uint32_t>(m_out.bytesConsumed, static_cast<std::uint32_t>(m_in.length)));
        if (consumed == 0 && ++callsWithoutProgress >= kMaxCallsWithoutProgress) {
            loss = true;
            break;
        }
        if (consumed != 0) {
            callsWithoutProgress = 0;
        }
        m_in.data += consumed;
        m_in.length -= consumed;
        if (m_in.length <= 0) {
            break;
        }
    }
    return loss ? qlVideo::QL_ERR_PICTURE_LOST : result;
}

std::int32_t Ch264Decoder::ProcessCore()
{
    return KMRB_H264_VDEC_Process(&m_mem, &m_header, &m_in, &m_out);
}

bool Ch264Decoder::GrowArena()
{
    if (m_out.requiredArenaSize <= m_mem.arenaSize) {
        return false;  // a larger arena would not help
    }
    void* arena = std::malloc(m_out.requiredArenaSize);
    if (arena == nullptr) {
        return false;
    }
    std::free(m_mem.arenaMemory);
    m_mem.arenaMemory = arena;
    m_mem.arenaSize = m_out.requiredArenaSize;
    if (KMRB_H264_VDEC_Init(&m_mem, &m_initParams, 0) != 0) {
        m_initialized = false;
        return false;
    }
    return true;
}

std::int32_t Ch264Decoder::PutDisplayImageCallback(void* user, std::uint8_t* y, std::uint8_t* u, std::uint8_t* v,
                                                   std::int32_t lumaStride, std::int32_t chromaStride,
                                                   std::int32_t width, std::int32_t height)
{
    return static_cast<Ch264Decoder*>(user)->PutDisplayImage(y, u, v, lumaStride, chromaStride, width, height);
}

std::int32_t Ch264Decoder::PutDisplayImage(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                           std::int32_t lumaPitch, std::int32_t chromaPitch, std::int32_t width,
                                           std::int32_t height)
{
    CImageBuffer* picture = nullptr;
    if (width > 0 && height > 0) {
        m_allocator.BufferSpecChange(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                     qlVideo::qlI420);
        picture = m_allocator.GetBuffer();
    }
    if (picture != nullptr) {
        CopyRows(picture->getPlane(0), picture->getPlanePitch(0), y, lumaPitch, width, height);
        CopyRows(picture->getPlane(1), picture->getPlanePitch(1), u, chromaPitch, width / 2, height / 2);
        CopyRows(picture->getPlane(2), picture->getPlanePitch(2), v, chromaPitch, width / 2, height / 2);
    }
    ReleaseCurrentPicture();
    m_pCurrent = picture;
    return 0;
}

qlVideo::qlStatus Ch264Decoder::ProcessFrameLoss()
{
    bool damaged = (m_out.errorFlags & (kLostFramesConcealed | kPictureClosed)) != 0;
    const bool idr = m_out.picture.idrFlag != 0;
    if (m_out.numRefFrames == 2) {
        const std::int64_t position = ((m_out.picture.framePoc % 8) + 8) % 8;
        if (position != 0 && m_previousPosition > position) {
            std::fill(std::begin(m_lossTable), std::end(m_lossTable), true);  // a group began without its start
        }
        if (!idr) {
            damaged = damaged || m_lossTable[gopDependency[position]];
        }
        if (position == 0) {
            std::fill(std::begin(m_lossTable), std::end(m_lossTable), true);  // lost until they decode
        }
        if (damaged) {
            ReleaseCurrentPicture();
        }
        m_lossTable[position] = damaged;
        m_previousPosition = position;
    } else if (m_out.outputIsReference != 0) {
        if (!idr) {
            damaged = damaged || m_lossTable[0];
        }
        m_lossTable[0] = damaged;
        m_previousPosition = 0;
    } else {
        damaged = damaged || m_lossTable[0];
        if (damaged) {
            ReleaseCurrentPicture();
        }
        m_lossTable[1] = damaged;
        m_previousPosition = 1;
    }
    return m_lossTable[0] ? qlVideo::QL_ERR_PICTURE_LOST : qlVideo::QL_OK;
}

void Ch264Decoder::ReleaseCurrentPicture()
{
    if (m_pCurrent != nullptr) {
        m_pCurrent->Release();
        m_pCurrent = nullptr;
    }
}

}  // namespace Quellin
