#include "qlMedia/qlVideoCodecArm/src/CQuelVideoEncoder.h"

#include <new>

#include "qlMedia/qlVideoCodecArm/src/Ch264Encoder.h"

namespace Quellin {

using namespace qlVideo;

namespace {

constexpr unsigned kDefaultTemporalLayers = 4;

bool IsRtpPayloadType(qlH26xPayloadTypes payloadType)
{
    return payloadType != qlNoPayload;
}

}  // namespace

// ---- CFrameQueue

CQuelVideoEncoder::CFrameQueue::~CFrameQueue()
{
    clear();
}

void CQuelVideoEncoder::CFrameQueue::push_back(IVideoFrame* frame)
{
    qlAutoLock lock(m_mutex);
    frame->AddRef();
    m_frames.push_back(frame);
}

IVideoFrame* CQuelVideoEncoder::CFrameQueue::pop_front()
{
    qlAutoLock lock(m_mutex);
    if (m_frames.empty()) {
        return nullptr;
    }
    IVideoFrame* frame = m_frames.front();
    m_frames.pop_front();
    return frame;
}

std::size_t CQuelVideoEncoder::CFrameQueue::size() const
{
    qlAutoLock lock(m_mutex);
    return m_frames.size();
}

void CQuelVideoEncoder::CFrameQueue::clear()
{
    while (IVideoFrame* frame = pop_front()) {
        frame->Release();
    }
}

// ---- CThreadAutoStopStart

CQuelVideoEncoder::CThreadAutoStopStart::CThreadAutoStopStart(CQuelVideoEncoder& encoder)
    : m_encoder(encoder), m_bWasRunning(encoder.isRunning())
{
    if (m_bWasRunning) {
        m_encoder.stop();
    }
}

qlStatus CQuelVideoEncoder::CThreadAutoStopStart::restart()
{
    return m_bWasRunning ? m_encoder.start() : QL_OK;
}

// ---- CQuelVideoEncoder

qlH26xEncoder* CQuelVideoEncoder::createInstance(qlH26xEncoderFormat format, qlH26xPayloadTypes payloadType,
                                                 bool synchronous, const qlSvcLayers* layers)
{
    try {
        auto* encoder = new CQuelVideoEncoder(format, payloadType, synchronous, layers);
        if (encoder->m_pDriver == nullptr) {
            encoder->Release();
            return nullptr;
        }
        return encoder;
    } catch (const char*) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

CQuelVideoEncoder::CQuelVideoEncoder(qlH26xEncoderFormat format, qlH26xPayloadTypes payloadType, bool synchronous,
                                     const qlSvcLayers* layers)
    : m_bSynchronous(synchronous), m_payloadType(payloadType)
{
    if (format == qlH264) {
        m_pDriver.reset(new (std::nothrow) Ch264Encoder(*this, *this, payloadType, nullptr));
    } else if (format == qlH264SVC) {
        qlSvcLayers defaults{};
        defaults.numTemporalLayers = kDefaultTemporalLayers;
        m_pDriver.reset(new (std::nothrow) Ch264Encoder(*this, *this, payloadType, layers != nullptr ? layers : &defaults));
    }
    if (m_pDriver == nullptr) {
        throw "Unknown Encoder format";
    }
}

CQuelVideoEncoder::~CQuelVideoEncoder()
{
    TerminateThread();
    m_pDriver->Close();
    m_pDriver.reset();
    m_destination = nullptr;
    m_frameQueue.clear();
}

qlStatus CQuelVideoEncoder::handleVideoFrame(IVideoFrame* frame)
{
    return encodeFrame(frame);
}

qlStatus CQuelVideoEncoder::encodeFrame(IVideoFrame* frame)
{
    if (frame == nullptr) {
        return QL_OK;
    }
    // The newest picture wins: at most one older picture waits.
    while (m_frameQueue.size() >= 2) {
        IVideoFrame* oldest = m_frameQueue.pop_front();
        if (oldest == nullptr) {
            break;
        }
        oldest->Release();
    }
    m_frameQueue.push_back(frame);
    if (m_bSynchronous) {
        idleProc();
    }
    return QL_OK;
}

qlStatus CQuelVideoEncoder::encodeFrame(const unsigned char*, std::size_t, std::size_t, unsigned)
{
    return QL_ERR_NOT_SUPPORTED;
}

qlStatus CQuelVideoEncoder::createKeyframe()
{
    m_keyFrameRequest.Set();
    return QL_OK;
}

int CQuelVideoEncoder::idleProc()
{
    if (m_pDriver == nullptr) {
        return 0;
    }
    IVideoFrame* frame = m_frameQueue.pop_front();
    if (frame == nullptr) {
        return 0;
    }
    const bool update = m_parameterUpdate.Reset();
    const bool keyFrame = m_keyFrameRequest.Reset();
    if (update) {
        UpdateCodecParameters();
    }
    // A key frame asked for stays asked for until a picture is encoded.
    if (m_pDriver->compressFrame(frame, keyFrame) != QL_OK && keyFrame) {
        m_keyFrameRequest.Set();
    }
    frame->Release();
    return 0;
}

qlStatus CQuelVideoEncoder::UpdateCodecParameters()
{
    return m_pDriver->UpdateCodecParameters(m_bitrate, m_framerate, m_leakyBucketSize, m_dynamicFramerate != 0,
                                            m_width, m_height);
}

qlStatus CQuelVideoEncoder::start()
{
    qlAutoLock lock(m_startLock);
    if (m_pDriver->isInitialized() && !m_bStopped) {
        return QL_ERR_FAILED;
    }
    const qlStatus init = m_pDriver->Init();
    if (init != QL_OK) {
        return init;
    }
    m_bStopped = false;
    const qlStatus update = UpdateCodecParameters();
    m_parameterUpdate.Reset();
    m_keyFrameRequest.Set();
    if (m_bSynchronous) {
        return QL_OK;
    }
    if (isRunning()) {
        return update;
    }
    setThreadTimeOut(static_cast<long>(1000 / m_framerate));
    return CreateThread() ? QL_OK : QL_ERR_FAILED;
}

void CQuelVideoEncoder::stop()
{
    TerminateThread();
    if (m_pDriver->isInitialized()) {
        m_bStopped = true;
    }
}

template <class T>
qlStatus CQuelVideoEncoder::UpdateSetting(std::atomic<T>& setting, T value)
{
    qlAutoLock lock(m_settingsLock);
    if (setting.exchange(value) != value) {
        m_parameterUpdate.Set();
    }
    return QL_OK;
}

template <class T>
qlStatus CQuelVideoEncoder::StopAndStore(std::atomic<T>& setting, T value)
{
    CThreadAutoStopStart worker(*this);
    setting = value;
    return worker.restart();
}

qlStatus CQuelVideoEncoder::setSize(unsigned width, unsigned height)
{
    qlAutoLock lock(m_settingsLock);
    const bool changed = m_width.exchange(width) != width;
    if ((m_height.exchange(height) != height) || changed) {
        m_parameterUpdate.Set();
    }
    return QL_OK;
}

qlStatus CQuelVideoEncoder::setBitrate(unsigned bitsPerSecond)
{
    return UpdateSetting(m_bitrate, bitsPerSecond);
}

qlStatus CQuelVideoEncoder::setFramerate(unsigned framesPerSecond)
{
    if (framesPerSecond == 0) {
        return QL_ERR_BAD_PARAM;
    }
    qlAutoLock lock(m_settingsLock);
    if (m_framerate.exchange(framesPerSecond) != framesPerSecond) {
        m_parameterUpdate.Set();
        if (isRunning()) {
            setThreadTimeOut(static_cast<long>(1000 / framesPerSecond));
        }
    }
    return QL_OK;
}

qlStatus CQuelVideoEncoder::setDynamicFramerateEstimation(unsigned enable)
{
    return UpdateSetting(m_dynamicFramerate, static_cast<std::uint8_t>(enable & 0xFF));
}

qlStatus CQuelVideoEncoder::setLeakyBucketSize(unsigned size)
{
    if (size > kMaxLeakyBucketSize) {
        return QL_ERR_BAD_PARAM;
    }
    return UpdateSetting(m_leakyBucketSize, size);
}

qlStatus CQuelVideoEncoder::setNumThreads(unsigned threads)
{
    return UpdateSetting(m_numThreads, threads);
}

qlStatus CQuelVideoEncoder::setQuality(unsigned quality)
{
    return StopAndStore(m_quality, quality);
}

qlStatus CQuelVideoEncoder::setKeyframeRate(unsigned rate)
{
    return StopAndStore(m_keyframeRate, rate);
}

qlStatus CQuelVideoEncoder::setIFrameDistance(unsigned distance)
{
    return StopAndStore(m_iFrameDistance, distance);
}

qlStatus CQuelVideoEncoder::setPacketSize(std::size_t bytes)
{
    return StopAndStore(m_packetSize, bytes);
}

qlStatus CQuelVideoEncoder::setSBytes(std::size_t bytes)
{
    // The payload would overwrite the RTP header.
    if (IsRtpPayloadType(m_payloadType) && bytes < kRtpHeaderLength) {
        return QL_ERR_BAD_PARAM;
    }
    return StopAndStore(m_startBytes, bytes);
}

qlStatus CQuelVideoEncoder::setEBytes(std::size_t bytes)
{
    return StopAndStore(m_endBytes, bytes);
}

qlStatus CQuelVideoEncoder::setSynchronizationSource(unsigned ssrc)
{
    return StopAndStore(m_ssrc, ssrc);
}

qlStatus CQuelVideoEncoder::setRateControlMethod(qlRateControlMethod method)
{
    return StopAndStore(m_rateControlMethod, method);
}

qlStatus CQuelVideoEncoder::setMediaHint(qlMediaHint hint)
{
    return StopAndStore(m_mediaHint, hint);
}

qlStatus CQuelVideoEncoder::setProfile(ql264Profile profile)
{
    return StopAndStore(m_profile, profile);
}

qlStatus CQuelVideoEncoder::setEncodingComplexity(qlEncodingComplexity complexity)
{
    return StopAndStore(m_encodingComplexity, complexity);
}

qlStatus CQuelVideoEncoder::setInputFormat(qlVideoFormat format)
{
    return StopAndStore(m_inputFormat, format);
}

qlStatus CQuelVideoEncoder::setDestination(ICompressedDelivery* destination)
{
    CThreadAutoStopStart worker(*this);
    TRef<ICompressedDelivery> previous;  // released outside the lock
    {
        qlAutoLock lock(m_destinationLock);
        previous = m_destination;
        m_destination = destination;
    }
    return worker.restart();
}

qlStatus CQuelVideoEncoder::getSize(unsigned& width, unsigned& height) const
{
    width = m_width;
    height = m_height;
    return QL_OK;
}

bool CQuelVideoEncoder::getSkipEnable() const
{
    const int method = m_rateControlMethod;
    return method != 3 && method != 4;
}

bool CQuelVideoEncoder::isStarted() const
{
    return m_pDriver->isInitialized();
}

qlStatus CQuelVideoEncoder::setInitialSequenceNumber(const unsigned short& sequenceNumber)
{
    m_pDriver->setInitialSequenceNumber(sequenceNumber);
    return QL_OK;
}

qlStatus CQuelVideoEncoder::setNeedParameterUpdate()
{
    m_parameterUpdate.Set();
    return QL_OK;
}

qlStatus CQuelVideoEncoder::handleCompressedVideo(ICompressedVideo* packet)
{
    TRef<ICompressedDelivery> destination;
    {
        qlAutoLock lock(m_destinationLock);
        destination = m_destination;
    }
    return destination ? destination->handleCompressedVideo(packet) : QL_OK;
}

}  // namespace Quellin
