#include "qlMedia/qlVideoCodecArm/src/CQuelVideoDecoder.h"

#include <ctime>
#include <new>
#include <vector>

#include "qlMedia/qlVideoCodecArm/src/CCompressedVideo.h"
#include "qlMedia/qlVideoCodecArm/src/Ch264Decoder.h"
#include "qlMedia/common/qlTick.h"

namespace Quellin {

namespace {

constexpr auto kDecodePacketPayloadType = static_cast<qlVideo::qlH26xPayloadTypes>(96);
constexpr unsigned kMaxLayerId = 8;      // dependency and temporal ids are below
constexpr unsigned kMaxQualityId = 16;  // quality ids are below

}  // namespace

CQuelVideoDecoder* CQuelVideoDecoder::createInstance(qlVideo::qlH26xEncoderFormat format, qlVideo::qlSyncMode mode)
{
    try {
        return new CQuelVideoDecoder(format, mode == qlVideo::qlSync);
    } catch (const char*) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CQuelVideoDecoder::CQuelVideoDecoder(qlVideo::qlH26xEncoderFormat format, bool synchronous,
                                     const DriverFactory& factory)
    : m_format(format),
      m_pDriver(nullptr),
      m_synchronous(synchronous),
      m_random(static_cast<std::minstd_rand::result_type>(std::time(nullptr)))
{
    if (format != qlVideo::qlH264 && format != qlVideo::qlH264SVC) {
        throw "Unknown Decoder format";
    }
    auto* destination = static_cast<qlVideo::IVideoDelivery*>(this);
    m_pDriver = factory ? factory(destination) : new (std::nothrow) Ch264Decoder(destination);
    if (m_pDriver == nullptr) {
        throw "Unknown Decoder format";
    }
    if (!m_synchronous) {
        addCustomEvent(&m_frameEvent, this);
    }
}

CQuelVideoDecoder::~CQuelVideoDecoder()
{
    TerminateThread();
    CleanupQueues();
    if (m_pDestination != nullptr) {
        m_pDestination->Release();
        m_pDestination = nullptr;
    }
    m_pDriver->Close();
    delete m_pDriver;
}

qlVideo::qlStatus CQuelVideoDecoder::handleCompressedVideo(qlVideo::ICompressedVideo* packet)
{
    return static_cast<qlVideo::qlH26xDecoder*>(this)->decompress(packet);
}

qlVideo::qlStatus CQuelVideoDecoder::decompress(qlVideo::ICompressedVideo* packet)
{
    qlVideo::qlStatus result = qlVideo::QL_OK;
    if (packet == nullptr) {
        // Nothing to do.
    } else if (!m_synchronous && !isRunning()) {
        result = qlVideo::QL_ERR_NOT_STARTED;
    } else if (packet->getFrameType() == qlVideo::qlNoPayload) {
        auto* frame = new (std::nothrow) CCompressedFrame(packet);
        if (frame == nullptr) {
            result = qlVideo::QL_ERR_NO_RESOURCES;
        } else if (frame->GetDataSize() == 0) {
            frame->Release();  // nothing to decode
        } else {
            QueueFrame(frame);
        }
    } else {
        auto* wrapper = new (std::nothrow) CCompressedPacket(packet);
        result = wrapper != nullptr ? ScreenPacket(wrapper) : qlVideo::QL_ERR_NO_RESOURCES;
    }
    if (m_lossFlag.Reset()) {
        return qlVideo::QL_ERR_PICTURE_LOST;
    }
    if (!m_failureFlag.IsFlagReset()) {
        return qlVideo::QL_ERR_DECODE;
    }
    return result;
}

qlVideo::qlStatus CQuelVideoDecoder::decodePacket(const unsigned char* data, std::size_t length)
{
    CCompressedVideo* copy =
        CCompressedVideo::createInstance(data, length, static_cast<std::uint32_t>(m_random()), kDecodePacketPayloadType, 0, 0);
    if (copy == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    const qlVideo::qlStatus result = static_cast<qlVideo::qlH26xDecoder*>(this)->decompress(copy);
    copy->Release();
    return result;
}

qlVideo::qlStatus CQuelVideoDecoder::decodeFrame(const unsigned char* data, std::size_t length, unsigned timestamp)
{
    CCompressedVideo* copy = CCompressedVideo::createInstance(data, length, timestamp, qlVideo::qlNoPayload, 0, 0);
    if (copy == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    const qlVideo::qlStatus result = static_cast<qlVideo::qlH26xDecoder*>(this)->decompress(copy);
    copy->Release();
    return result;
}

qlVideo::qlStatus CQuelVideoDecoder::ScreenPacket(CPacket* packet)
{
    const CStrayPacketFilter::Outcome outcome = m_strayFilter.Take(packet, time_get_tick());
    if (outcome.jump) {
        FlushPacketQueue();
    }
    qlVideo::qlStatus result = qlVideo::QL_OK;
    for (int i = 0; i < outcome.passedCount; ++i) {
        const qlVideo::qlStatus accepted = AcceptPacket(outcome.passed[i]);
        if (accepted != qlVideo::QL_OK) {
            result = accepted;
        }
    }
    return result;
}

qlVideo::qlStatus CQuelVideoDecoder::AcceptPacket(CPacket* packet)
{
    const std::uint16_t sequence = packet->getSequenceNumber();
    qlVideo::qlStatus result = DecodePacket(packet);
    if (m_nextSequence != 0 && m_nextSequence != sequence && m_format == qlVideo::qlH264) {
        result = qlVideo::QL_ERR_PICTURE_LOST;
    }
    m_nextSequence = static_cast<std::uint16_t>(sequence + 1);
    return result;
}

qlVideo::qlStatus CQuelVideoDecoder::DecodePacket(CPacket* packet)
{
    if (!m_synchronous && !isRunning()) {
        delete packet;
        return qlVideo::QL_ERR_NOT_STARTED;
    }
    if (packet == nullptr) {
        return qlVideo::QL_ERR_NO_RESOURCES;
    }
    if (!InsertPacket(packet)) {
        delete packet;  // the same packet again
        return qlVideo::QL_OK;
    }
    const bool trimmed = TrimPacketQueue();
    CCompressedFrame* frame = getFrame();
    if (frame != nullptr) {
        if (frame->GetDataSize() != 0) {
            QueueFrame(frame);
        } else {
            frame->Release();
        }
    }
    return trimmed ? qlVideo::QL_ERR_PICTURE_LOST : qlVideo::QL_OK;
}

bool CQuelVideoDecoder::InsertPacket(CPacket* packet)
{
    // Packets mostly arrive in order: search from the back. Inserting keeps the walk bounded
    // whatever the order of far-apart numbers (which is not consistent over the whole range).
    auto position = m_packets.end();
    while (position != m_packets.begin() && CPacket::isGreater(packet, *(position - 1))) {
        --position;
    }
    if (position != m_packets.begin()) {
        const CPacket* before = *(position - 1);
        if (before->getTimestamp() == packet->getTimestamp() &&
            before->getSequenceNumber() == packet->getSequenceNumber()) {
            return false;
        }
    }
    m_packets.insert(position, packet);
    m_queuedBytes += packet->getLength();
    return true;
}

bool CQuelVideoDecoder::TrimPacketQueue()
{
    bool trimmed = false;
    while (!m_packets.empty() && (m_packets.size() > kMaxQueuedPackets || m_queuedBytes > kMaxQueuedBytes)) {
        const std::uint32_t timestamp = m_packets.front()->getTimestamp();
        while (!m_packets.empty() && m_packets.front()->getTimestamp() == timestamp) {
            m_queuedBytes -= m_packets.front()->getLength();
            delete m_packets.front();
            m_packets.pop_front();
        }
        trimmed = true;
    }
    return trimmed;
}

CCompressedFrame* CQuelVideoDecoder::getFrame(bool force)
{
    if (m_packets.empty()) {
        return nullptr;
    }
    const std::uint32_t timestamp = m_packets.front()->getTimestamp();
    bool complete = force || m_packets.back()->isMarkerSet();
    for (std::size_t i = 1; !complete && i < m_packets.size(); ++i) {
        complete = m_packets[i]->getTimestamp() != timestamp;
    }
    if (!complete) {
        return nullptr;  // wait for the marker or a later timestamp
    }

    std::vector<CPacket*> packets;
    while (!m_packets.empty() && m_packets.front()->getTimestamp() == timestamp) {
        packets.push_back(m_packets.front());
        m_queuedBytes -= m_packets.front()->getLength();
        m_packets.pop_front();
    }
    CCompressedFrame* frame = nullptr;
    if (m_pDriver->isViableFrame(packets)) {
        frame = new (std::nothrow) CCompressedFrame();
        if (frame != nullptr) {
            m_pDriver->buildFrame(packets, frame);
            frame->setTimestamp(timestamp);
        }
    }
    for (CPacket* packet : packets) {
        delete packet;
    }
    return frame;
}

void CQuelVideoDecoder::FlushPacketQueue()
{
    while (!m_packets.empty()) {
        CCompressedFrame* frame = getFrame(true);
        if (frame == nullptr) {
            continue;  // not viable: its packets are gone
        }
        if (frame->GetDataSize() != 0) {
            QueueFrame(frame);
        } else {
            frame->Release();
        }
    }
}

void CQuelVideoDecoder::QueueFrame(CCompressedFrame* frame)
{
    {
        qlAutoLock lock(m_queueMutex);
        m_frames.push_back(frame);
    }
    if (m_synchronous) {
        DecodeFrameInQueue();
    } else {
        m_frameEvent.Set();
    }
}

void CQuelVideoDecoder::DecodeFrameInQueue()
{
    m_queueMutex.Lock();
    while (!m_frames.empty()) {
        CCompressedFrame* frame = m_frames.front();
        m_frames.pop_front();
        m_queueMutex.Unlock();
        if (frame == nullptr) {
            return;
        }
        const qlVideo::qlStatus result = m_pDriver->DecodeFrame(frame);
        if (result == qlVideo::QL_ERR_DECODE) {
            m_failureFlag.Set();
        } else if (result == qlVideo::QL_ERR_PICTURE_LOST) {
            m_lossFlag.Set();
        } else {
            m_lossFlag.Reset();  // a loss not yet reported is withdrawn
        }
        frame->Release();
        m_queueMutex.Lock();
    }
    m_queueMutex.Unlock();
}

void CQuelVideoDecoder::CleanupQueues()
{
    m_strayFilter.Reset();
    for (CPacket* packet : m_packets) {
        delete packet;
    }
    m_packets.clear();
    m_queuedBytes = 0;
    qlAutoLock lock(m_queueMutex);
    for (CCompressedFrame* frame : m_frames) {
        if (frame != nullptr) {
            frame->Release();
        }
    }
    m_frames.clear();
}

int CQuelVideoDecoder::operator()(void*)
{
    DecodeFrameInQueue();
    return 0;
}

qlVideo::qlStatus CQuelVideoDecoder::start()
{
    m_pDriver->SetSpatialConcealment(m_concealment != qlVideo::qlConcealNone ? 1 : 0);
    m_pDriver->SetMotionEstimationConcealment(
        m_concealment != qlVideo::qlConcealNone && m_concealment != qlVideo::qlConcealSpatial ? 1 : 0);
    m_pDriver->SetDropHighTemporalLayer(m_dropHighTemporalLayer ? 1 : 0);
    m_pDriver->SetMaxDependencyID(m_targetDependencyId);
    m_pDriver->SetMaxQualityID(m_targetQualityId);
    m_pDriver->SetMaxTemporalID(m_targetTemporalId);
    m_lossFlag.Set();  // the first call after a start reports a lost picture
    m_failureFlag.Reset();
    if (m_synchronous) {
        return qlVideo::QL_OK;
    }
    return CreateThread() ? qlVideo::QL_OK : qlVideo::QL_ERR_FAILED;
}

qlVideo::qlStatus CQuelVideoDecoder::stop()
{
    if (isRunning()) {
        TerminateThread();
    }
    CleanupQueues();
    return m_pDriver->Reset();
}

template <class Operation>
qlVideo::qlStatus CQuelVideoDecoder::WithWorkerStopped(Operation operation)
{
    const bool wasRunning = isRunning();
    if (wasRunning) {
        stop();
    }
    operation();
    return wasRunning ? start() : qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::startRecording(const char* path)
{
    return m_pDriver->startRecording(path);
}

qlVideo::qlStatus CQuelVideoDecoder::stopRecording()
{
    return m_pDriver->stopRecording();
}

qlVideo::qlStatus CQuelVideoDecoder::dumpLastFrames(qlVideo::qlStatus)
{
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::setLastFramesFilename(const char*)
{
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::setDestination(qlVideo::IVideoDelivery* destination)
{
    return WithWorkerStopped([this, destination] {
        if (destination != nullptr) {
            destination->AddRef();
        }
        if (m_pDestination != nullptr) {
            m_pDestination->Release();
        }
        m_pDestination = destination;
    });
}

qlVideo::qlStatus CQuelVideoDecoder::setOutputFormat(qlVideo::qlVideoFormat format)
{
    return WithWorkerStopped([this, format] { m_pDriver->setOutputFormat(format); });
}

qlVideo::qlStatus CQuelVideoDecoder::setTargetLayer(unsigned dependencyId, unsigned qualityId, unsigned temporalId)
{
    if (dependencyId >= kMaxLayerId || temporalId >= kMaxLayerId || qualityId >= kMaxQualityId) {
        return qlVideo::QL_ERR_BAD_PARAM;
    }
    m_targetDependencyId = dependencyId;
    m_targetQualityId = qualityId;
    m_targetTemporalId = temporalId;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::getTargetLayer(unsigned& dependencyId, unsigned& qualityId,
                                                    unsigned& temporalId)
{
    dependencyId = m_targetDependencyId;
    qualityId = m_targetQualityId;
    temporalId = m_targetTemporalId;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::setConcealmentMethod(qlVideo::qlErrorConcealment method,
                                                          bool dropHighTemporalLayer)
{
    m_concealment = method;
    m_dropHighTemporalLayer = dropHighTemporalLayer;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::getConcealmentMethod(qlVideo::qlErrorConcealment& method,
                                                          bool& dropHighTemporalLayer)
{
    method = m_concealment;
    dropHighTemporalLayer = m_dropHighTemporalLayer;
    return qlVideo::QL_OK;
}

qlVideo::qlStatus CQuelVideoDecoder::handleVideoFrame(qlVideo::IVideoFrame* frame)
{
    if (m_pDestination == nullptr) {
        return qlVideo::QL_OK;
    }
    return m_pDestination->handleVideoFrame(frame);
}

}  // namespace Quellin

extern "C" qlVideo::qlH26xDecoder* createQlDecoder(qlVideo::qlH26xEncoderFormat format, qlVideo::qlSyncMode mode)
{
    return Quellin::CQuelVideoDecoder::createInstance(format, mode);
}
