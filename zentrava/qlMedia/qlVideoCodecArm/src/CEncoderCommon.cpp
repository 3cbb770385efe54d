#include "qlMedia/qlVideoCodecArm/src/CEncoderCommon.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "qlMedia/common/CVideoPacketAllocator.h"
#include "qlMedia/common/TRef.h"
#include "qlMedia/common/qlAssert.h"
#include "qlMedia/common/qlTick.h"
#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"
#include "qlMedia/qlVideoCodecArm/src/PictureConversion.h"

namespace Quellin {

using namespace qlVideo;

namespace {

constexpr std::size_t kRtpHeaderLength = 12;
constexpr unsigned char kFuA = 28;  // NAL unit type of a fragmentation unit
constexpr std::size_t kFuAHeaderLength = 2;

void WriteBigEndian16(unsigned char* bytes, std::uint16_t value)
{
    bytes[0] = static_cast<unsigned char>(value >> 8);
    bytes[1] = static_cast<unsigned char>(value);
}

void WriteBigEndian32(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<unsigned char>(value >> (24 - 8 * i));
    }
}

PlanarTarget PlanarTargetOf(const UMC::VideoData& picture)
{
    return PlanarTarget{picture.GetPlanePointer(0), picture.GetPlanePitch(0), picture.GetPlanePointer(1),
                        picture.GetPlanePointer(2), picture.GetPlanePitch(1), 1};
}

}  // namespace

CEncoderCommon::CEncoderCommon(CQuelVideoEncoder& settings, ICompressedDelivery& sink, qlH26xPayloadTypes payloadType)
    : m_settings(settings), m_sink(sink), m_PayloadType(payloadType)
{
}

CEncoderCommon::~CEncoderCommon() = default;

bool CEncoderCommon::isInitialized() const
{
    return m_bInitialized.load();
}

void CEncoderCommon::setInitialized(bool initialized)
{
    m_bInitialized.store(initialized);
}

void CEncoderCommon::setInitialSequenceNumber(unsigned short sequenceNumber)
{
    m_sequenceNumber.store(sequenceNumber);
}

qlRateControlMethod CEncoderCommon::getRateControlMethod() const
{
    return m_settings.getRateControlMethod();
}

qlMediaHint CEncoderCommon::getMediaHint() const
{
    return m_settings.getMediaHint();
}

ql264Profile CEncoderCommon::getProfile() const
{
    return m_settings.getProfile();
}

qlEncodingComplexity CEncoderCommon::getEncodingComplexity() const
{
    return m_settings.getEncodingComplexity();
}

bool CEncoderCommon::getSynchronousMode() const
{
    return m_settings.getSynchronousMode();
}

qlStatus CEncoderCommon::DeliverFrame(ICompressedVideo* packet)
{
    return m_sink.handleCompressedVideo(packet);
}

qlStatus CEncoderCommon::setNeedParameterUpdate()
{
    return m_settings.setNeedParameterUpdate();
}

qlStatus CEncoderCommon::Init()
{
    try {
        UMC::VideoEncoderParams& record = *this;
        if (isInitialized()) {
            Close();
        }
        unsigned width = 0;
        unsigned height = 0;
        m_settings.getSize(width, height);
        record.width = width;
        record.height = height;
        record.frameRate = m_settings.getFramerate();
        record.bitrate = m_settings.getBitrate();
        record.leakyBucketSize = m_settings.getLeakyBucketSize();
        record.profile = static_cast<std::uint32_t>(m_settings.getProfile());
        const qlStatus result = Init(&record);
        if (result != QL_OK) {
            return result;
        }
        m_inputPicture.Close();
        m_sourcePicture.Close();
        m_inputPicture.Init(width, height, UMC::YUV420);
        const std::size_t outputSize = static_cast<std::size_t>(width) * height * 3 / 2;
        if (outputSize != 0 && !m_outputBuffer.Alloc(outputSize)) {
            return QL_ERR_NO_RESOURCES;
        }
        return QL_OK;
    } catch (const std::bad_alloc&) {
        return QL_ERR_NO_RESOURCES;
    } catch (...) {
        return QL_ERR_FAILED;
    }
}

qlStatus CEncoderCommon::UpdateCodecParameters(unsigned bitrate, unsigned frameRate, unsigned leakyBucketSize,
                                               bool dynamicFrameRate, unsigned width, unsigned height)
{
    UMC::H264EncoderParams record;
    const qlStatus info = GetInfo(&record);
    if (info != QL_OK) {
        return info;
    }
    if (auto* h264 = UMC::DynamicCast<UMC::H264EncoderParams>(&record)) {
        h264->bitrate = bitrate;
        h264->frameRate = frameRate;
        h264->leakyBucketSize = leakyBucketSize;
        h264->dynamicFrameRate = dynamicFrameRate;
    } else if (auto* video = UMC::DynamicCast<UMC::VideoEncoderParams>(&record)) {
        video->bitrate = bitrate;
        video->frameRate = frameRate;
    } else {
        return QL_OK;
    }
    record.width = width;
    record.height = height;
    return SetParams(&record);
}

void CEncoderCommon::buildRTPHeader(unsigned char* header, bool marker, std::uint32_t timestamp)
{
    header[0] = 0x80;
    header[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | (static_cast<unsigned>(m_PayloadType) & 0x7F));
    const auto sequence = static_cast<std::uint16_t>(m_sequenceNumber.fetch_add(1) + 1);
    WriteBigEndian16(header + 2, sequence);
    WriteBigEndian32(header + 4, timestamp);
    WriteBigEndian32(header + 8, m_settings.getSynchronizationSource());
}

qlStatus CEncoderCommon::SendNalUnitsAsRTP(CVideoPacketAllocator& pool, const NalUnit* units, std::size_t count,
                                           std::uint32_t timestamp, bool keyFrame, int temporalId,
                                           std::uint32_t processingTime)
{
    for (std::size_t index = 0; index < count; ++index) {
        const NalUnit& unit = units[index];
        if (unit.length == 0) {
            continue;
        }
        const bool lastUnit = index + 1 == count;
        std::size_t offset = 0;  // bytes of the unit sent so far
        do {
            CPacketBuffer* buffer = pool.GetBuffer();
            if (buffer == nullptr) {
                return QL_ERR_NO_RESOURCES;
            }
            const std::size_t startBytes = m_settings.getSBytes();
            const std::size_t endBytes = m_settings.getEBytes();
            const std::size_t reserve = startBytes + endBytes;
            // A packet never exceeds the packet size, and stays below the buffer's capacity.
            const std::size_t limit = std::min(m_settings.getPacketSize(), buffer->getCapacity() - 1);
            std::size_t header = 0;
            std::size_t chunk = unit.length;
            if (offset == 0 && reserve < limit && unit.length <= limit - reserve) {
                offset = unit.length;  // a single NAL unit packet
            } else {
                if (reserve + kFuAHeaderLength >= limit || unit.length < 2) {
                    buffer->Release();
                    return QL_ERR_BAD_PARAM;
                }
                if (offset == 0) {
                    offset = 1;  // the NAL header travels in the FU indicator and header
                }
                header = kFuAHeaderLength;
                chunk = std::min(limit - reserve - header, unit.length - offset);
                offset += chunk;
            }
            const bool unitDone = offset == unit.length;
            unsigned char* bytes = buffer->getBuffer();
            const std::size_t length = reserve + header + chunk;
            buildRTPHeader(bytes, lastUnit && unitDone, timestamp);
            if (startBytes > kRtpHeaderLength) {
                std::memset(bytes + kRtpHeaderLength, 0, startBytes - kRtpHeaderLength);
            }
            unsigned char* payload = bytes + startBytes;
            if (header != 0) {
                const bool first = offset - chunk == 1;
                payload[0] = static_cast<unsigned char>((unit.data[0] & 0xE0) | kFuA);
                payload[1] = static_cast<unsigned char>((first ? 0x80 : 0) | (unitDone ? 0x40 : 0) | (unit.data[0] & 0x1F));
            }
            std::memcpy(payload + header, unit.data + (offset - chunk), chunk);
            std::memset(payload + header + chunk, 0, endBytes);
            buffer->setHeaderLength(startBytes);
            buffer->setTemporalID(temporalId);
            buffer->setProcessingTime(processingTime);
            buffer->setTimestamp(timestamp);
            buffer->setLength(length);
            buffer->setKeyFrame(keyFrame);
            DeliverFrame(buffer);
            buffer->Release();
        } while (offset < unit.length);
    }
    return QL_OK;
}

qlStatus CEncoderCommon::SendAnnexBFrame(const NalUnit* runs, std::size_t count, std::uint32_t timestamp,
                                         bool keyFrame, int temporalId, std::uint32_t processingTime)
{
    const std::size_t startBytes = m_settings.getSBytes();
    const std::size_t endBytes = m_settings.getEBytes();
    std::size_t capacity = startBytes + endBytes;
    for (std::size_t i = 0; i < count; ++i) {
        capacity += runs[i].length;
    }
    CCompressedVideo* video =
        CCompressedVideo::createInstance(qlNoPayload, startBytes, capacity, timestamp, keyFrame, temporalId, processingTime);
    if (video == nullptr) {
        return QL_ERR_NO_RESOURCES;
    }
    unsigned char* bytes = video->getBuffer();
    std::memset(bytes, 0, startBytes);
    std::size_t position = startBytes;
    for (std::size_t i = 0; i < count; ++i) {
        if (runs[i].length != 0) {
            std::memcpy(bytes + position, runs[i].data, runs[i].length);
            position += runs[i].length;
        }
    }
    std::memset(bytes + position, 0, endBytes);
    video->setDataLength(capacity);
    DeliverFrame(video);
    video->Release();
    return QL_OK;
}

qlStatus CEncoderCommon::SendFrame(const unsigned char* data, std::size_t length, unsigned timestamp, bool keyFrame,
                                   int temporalId, unsigned processingTime)
{
    QL_ASSERT(m_PayloadType == qlNoPayload);
    const NalUnit run{data, data != nullptr ? length : 0};
    return SendAnnexBFrame(&run, 1, timestamp, keyFrame, temporalId, processingTime);
}

qlStatus CEncoderCommon::PrepareInputPicture(IVideoFrame& frame)
{
    const qlVideoFormat format = frame.getFormat();
    const unsigned width = frame.getPlaneWidth(0);
    const unsigned height = frame.getPlaneHeight(0);
    UMC::ColorFormat packed = UMC::YUV420;
    unsigned bytesPerPixel = 0;
    switch (format) {
    case qlI420:
    case qlYV12:
    case qlNV12:
        break;
    case qlYUY2:
        packed = UMC::YUY2;
        bytesPerPixel = 2;
        break;
    case qlUYVY:
        packed = UMC::UYVY;
        bytesPerPixel = 2;
        break;
    case qlRGB24:
        packed = UMC::RGB24;
        bytesPerPixel = 3;
        break;
    case qlRGB32:
        packed = UMC::RGB32;
        bytesPerPixel = 4;
        break;
    default:
        // Formats 9 and 10 name no sample layout that could be converted.
        return QL_ERR_NOT_SUPPORTED;
    }
    if (width == 0 || height == 0 || !m_inputPicture.Init(width, height, UMC::YUV420)) {
        return QL_ERR_BAD_PARAM;
    }

    if (format == qlI420 || format == qlYV12) {
        if (!PlaneHolds(frame, 0, width, height) || !PlaneHolds(frame, 1, width / 2, height / 2) ||
            !PlaneHolds(frame, 2, width / 2, height / 2)) {
            return QL_ERR_BAD_PARAM;
        }
        // YV12 carries V before U.
        const unsigned u = format == qlYV12 ? 2 : 1;
        const unsigned planes[3] = {0, u, 3 - u};
        for (unsigned plane = 0; plane < 3; ++plane) {
            m_inputPicture.SetPlanePointer(frame.getPlane(planes[plane]), plane);
            m_inputPicture.SetPlanePitch(frame.getPlanePitch(planes[plane]), plane);
        }
        return QL_OK;
    }

    if (format == qlNV12) {
        if (!PlaneHolds(frame, 0, width, height) || !PlaneHolds(frame, 1, width / 2 * 2, height / 2)) {
            return QL_ERR_BAD_PARAM;
        }
        if (!m_inputPicture.Alloc()) {
            return QL_ERR_NO_RESOURCES;
        }
        ConvertNV12(frame.getPlane(0), frame.getPlanePitch(0), frame.getPlane(1), frame.getPlanePitch(1), width, height,
                    PlanarTargetOf(m_inputPicture));
        return QL_OK;
    }

    if (!PlaneHolds(frame, 0, static_cast<std::size_t>(width) * bytesPerPixel, height)) {
        return QL_ERR_BAD_PARAM;
    }
    m_sourcePicture.Init(width, height, packed);
    m_sourcePicture.SetPlanePointer(frame.getPlane(0), 0);
    m_sourcePicture.SetPlanePitch(frame.getPlanePitch(0), 0);
    if (!m_inputPicture.Alloc()) {
        return QL_ERR_NO_RESOURCES;
    }
    const PlanarTarget target = PlanarTargetOf(m_inputPicture);
    if (bytesPerPixel == 2) {
        ConvertPacked422(frame.getPlane(0), frame.getPlanePitch(0), width, height,
                         format == qlUYVY ? PackedOrder::UYVY : PackedOrder::YUYV, target);
    } else {
        ConvertRGB(frame.getPlane(0), frame.getPlanePitch(0), width, height, bytesPerPixel, target);
    }
    return QL_OK;
}

qlStatus CEncoderCommon::compressFrame(IVideoFrame* frame, bool forceKeyFrame)
{
    if (frame == nullptr) {
        return QL_ERR_NO_RESOURCES;
    }
    TRef<IVideoFrame> hold(frame);
    const qlStatus prepared = PrepareInputPicture(*frame);
    if (prepared != QL_OK) {
        return prepared;
    }
    m_bForceKeyFrame = forceKeyFrame;
    m_inputPicture.SetTime(frame->getTimestamp());
    // Empty the output: take back consumed bytes, then drop the data.
    m_outputBuffer.MoveDataPointer(m_outputBuffer.GetBufferPointer() - m_outputBuffer.GetDataPointer());
    m_outputBuffer.SetDataSize(0);

    const std::int64_t start = time_get_tick();
    qlStatus result = GetFrame(&m_inputPicture, &m_outputBuffer);
    if (result == QL_ERR_BUFFER_SHORT) {
        std::size_t reported = std::max(m_outputBuffer.GetBufferSize(), m_outputBuffer.GetDataSize());
        if (reported == 0) {
            reported = m_inputPicture.GetMappingSize();
        }
        m_outputBuffer.Close();
        if (!m_outputBuffer.Alloc(reported * 2)) {
            return QL_ERR_NO_RESOURCES;
        }
        result = GetFrame(&m_inputPicture, &m_outputBuffer);
    }
    if (result != QL_OK) {
        return result;
    }
    m_encodeTime = static_cast<std::uint64_t>(TicksToMilliseconds(time_get_tick() - start));
    const std::size_t size = m_outputBuffer.GetDataSize();
    if (size == 0) {
        return QL_OK;
    }
    const bool keyFrame = m_outputBuffer.GetFrameType() == UMC::I_PICTURE;
    const int temporalId = m_outputBuffer.GetTemporalId();
    if (m_PayloadType != qlNoPayload) {
        return SendFrameAsRTP(m_outputBuffer.GetDataPointer(), size, frame->getTimestamp(), keyFrame, temporalId,
                              static_cast<long long>(m_encodeTime));
    }
    return SendFrame(m_outputBuffer.GetDataPointer(), size, frame->getTimestamp(), keyFrame, temporalId,
                     static_cast<unsigned>(m_encodeTime));
}

}  // namespace Quellin
