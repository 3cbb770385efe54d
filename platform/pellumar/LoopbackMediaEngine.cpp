#include "platform/pellumar/LoopbackMediaEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"

namespace vantorkit::media {

CLoopbackMediaEngine* CLoopbackMediaEngine::Create()
{
    return new CLoopbackMediaEngine();
}

namespace {

// What the engine's encoder writes at each tier (x264 through the video codec
// library: its presets leave 720p and larger pictures in constrained baseline).
constexpr CLoopbackVideoTier kVideoTiers[IVideoEngine::kTierCount] = {
    {1280, 720, 30, 1500, 0x42C01F, "Z0LAH9oBQBboQAAAAwBAAAAPI8YMqA==,aM48gA=="},
    {1280, 720, 30, 1024, 0x42C01F, "Z0LAH9oBQBboQAAAAwBAAAAPI8YMqA==,aM48gA=="},
    {960, 540, 30, 640, 0x64001F, "Z2QAH6y0B4CL9wgAAAMACAAAAwHkeMGV,aO88sA=="},
    {640, 360, 30, 384, 0x64001E, "Z2QAHqy0BQF/ywgAAAMACAAAAwHkeLF1,aO88sA=="},
    {480, 270, 30, 256, 0x640015, "Z2QAFay0DwR/UIAAAAMAgAAAHkeLF1A=,aO88sA=="},
    {320, 180, 15, 128, 0x64000C, "Z2QADKy0Cgz88IAAAAMAgAAAD0eKFVA=,aO88sA=="},
    {320, 180, 15, 95, 0x64000C, "Z2QADKy0Cgz88IAAAAMAgAAAD0eKFVA=,aO88sA=="},
};
constexpr CLoopbackVideoTier kPresentationTier = {1280, 720, 15, 1200, 0x42C01F,
                                                  "Z0LAH9oBQBboQAAAAwBAAAAHo8YMqA==,aM48gA=="};

constexpr std::uint32_t kHighPayloadType = 100;
constexpr std::uint32_t kBaselinePayloadType = 97;
constexpr std::uint32_t kSVCPayloadType = 98;
constexpr std::uint32_t kFECPayloadType = 118;
constexpr std::int32_t kFECAlgorithmQlRs = 3;

std::unique_ptr<CH264Format> TierFormat(const CLoopbackVideoTier& tier)
{
    const bool high = (tier.m_unProfileLevelId >> 16) == 100;
    auto format = std::make_unique<CH264Format>(high ? kHighPayloadType : kBaselinePayloadType);
    format->SetProfileLevelId(tier.m_unProfileLevelId);
    format->SetPacketizationMode(eH264_PACKETIZATION_NON_INTERLEAVED);
    format->SetLevelAsymmetryAllowed(true);
    format->SetSpropParameterSets(tier.m_sSpropParameterSets);
    return format;
}

COperationPointDescriptor OperationPoint(std::int32_t id, std::int32_t profileLevelId, std::int32_t width,
                                         std::int32_t height, std::int32_t fps, std::int32_t kbps)
{
    COperationPointDescriptor point;
    point.m_nLayerId = id;
    point.m_nTemporalId = 0;
    point.m_nDependencyId = id;
    point.m_nQualityId = 0;
    point.m_nProfileLevelId = profileLevelId;
    point.m_nAverageFrameRate = fps;
    point.m_nWidth = width;
    point.m_nHeight = height;
    point.m_nAverageBitrate = kbps;
    point.m_nMaxBitrate = kbps;
    return point;
}

CMSSReceiveVideoCapability ReceiveCapability(std::uint32_t level, std::int32_t resolution, std::uint32_t bitrate,
                                             std::int32_t streamId)
{
    CMSSReceiveVideoCapability capability;
    capability.m_nProfile = eH264_PROFILE_HIGH;
    capability.m_unLevel = level;
    capability.m_nResolution = resolution;
    capability.m_unBitrate = bitrate;
    capability.m_nStreamId = streamId;
    return capability;
}

}  // namespace

const CLoopbackVideoTier* CLoopbackMediaEngine::GetVideoTier(std::int32_t tier)
{
    return tier >= 1 && tier <= IVideoEngine::kTierCount ? &kVideoTiers[tier - 1] : nullptr;
}

const CLoopbackVideoTier& CLoopbackMediaEngine::GetPresentationVideoTier() { return kPresentationTier; }

CLoopbackMediaEngine::CLoopbackMediaEngine() : m_AudioCapabilities(DefaultAudioCapabilities())
{
    m_ReceiveCapabilities[0] = {ReceiveCapability(eH264_LEVEL_3_1, eVIDEO_RESOLUTION_720P, 1200000, 2),
                                ReceiveCapability(eH264_LEVEL_3, eVIDEO_RESOLUTION_360P, 512000, 3),
                                ReceiveCapability(eH264_LEVEL_3, eVIDEO_RESOLUTION_360P, 512000, 4),
                                ReceiveCapability(eH264_LEVEL_1_2, eVIDEO_RESOLUTION_180P, 128000, 5)};
    m_ReceiveCapabilities[1] = {ReceiveCapability(eH264_LEVEL_3, eVIDEO_RESOLUTION_360P, 512000, 2),
                                ReceiveCapability(eH264_LEVEL_1_2, eVIDEO_RESOLUTION_180P, 128000, 3)};
}

CLoopbackMediaEngine::~CLoopbackMediaEngine()
{
    for (auto& entry : m_Sessions) {
        CloseSockets(entry.second);
    }
}

CMediaCapabilities CLoopbackMediaEngine::DefaultAudioCapabilities()
{
    CMediaCapabilities capabilities;
    capabilities.AddFormat(COPUSFormat::GetDefaultFormat(eOPUS_PROFILE_4));
    capabilities.AddFormat(CAudioFormat(9, eCODEC_TYPE_G722, 8000, 20, 160, 1, -1));
    capabilities.AddFormat(CAudioFormat(0, eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    capabilities.AddFormat(CAudioFormat(8, eCODEC_TYPE_PCMA, 8000, 20, 160, 1, -1));
    capabilities.AddFormat(CG729Format(18));
    capabilities.AddFormat(CAudioFormat(101, eCODEC_TYPE_TELEPHONE_EVENT, 8000, 0, 0, 1, -1));
    return capabilities;
}

std::uint32_t CLoopbackMediaEngine::AddRef()
{
    return m_unReferences.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint32_t CLoopbackMediaEngine::Release()
{
    const std::uint32_t remaining = m_unReferences.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining == 0) {
        delete this;
    }
    return remaining;
}

void CLoopbackMediaEngine::SetMediaEngineListener(IMediaEngineListener* listener)
{
    m_pListener.store(listener);
}

void CLoopbackMediaEngine::Record(const std::string& line)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Record.push_back(line);
}

bool CLoopbackMediaEngine::Fails(const std::string& name) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Failures.count(name) != 0;
}

std::vector<std::string> CLoopbackMediaEngine::GetRecord() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Record;
}

void CLoopbackMediaEngine::ClearRecord()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Record.clear();
}

void CLoopbackMediaEngine::FailOperation(const std::string& name, bool fail)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (fail) {
        m_Failures.insert(name);
    } else {
        m_Failures.erase(name);
    }
}

void CLoopbackMediaEngine::SetAudioCapabilities(const CMediaCapabilities& capabilities)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_AudioCapabilities = capabilities;
}

void CLoopbackMediaEngine::SetDTMFPayloadType(std::uint32_t payloadType)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_unDTMFPayloadType = payloadType;
}

void CLoopbackMediaEngine::SetActiveTalkerValue(std::uint32_t value)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_unActiveTalkerValue = value;
}

std::vector<std::uint16_t> CLoopbackMediaEngine::GetReservedPorts(std::int32_t engineSessionId) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(engineSessionId);
    return found == m_Sessions.end() ? std::vector<std::uint16_t>() : found->second.m_Ports;
}

bool CLoopbackMediaEngine::IsStarted(std::int32_t engineSessionId) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(engineSessionId);
    return found != m_Sessions.end() && found->second.m_bStarted;
}

bool CLoopbackMediaEngine::IsMuted(std::int32_t engineSessionId) const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(engineSessionId);
    return found != m_Sessions.end() && found->second.m_bMuted;
}

std::uint16_t CLoopbackMediaEngine::ReservePort(CEngineSession& session, bool ipv6)
{
    const int socketFd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0) {
        return 0;
    }
    sockaddr_storage address{};
    socklen_t length = 0;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    if (::bind(socketFd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(socketFd);
        return 0;
    }
    const std::uint16_t port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    session.m_Sockets.push_back(socketFd);
    session.m_Ports.push_back(port);
    return port;
}

bool CLoopbackMediaEngine::ReservePorts(CMediaSession& session, CEngineSession& held, bool video)
{
    for (CMediaConnection* connection : session.GetMediaConnections()) {
        const std::int32_t type = connection->GetMediaType();
        const bool wanted = video ? (type == eMEDIA_TYPE_VIDEO || type == eMEDIA_TYPE_PRESENTATION_VIDEO)
                                  : type == eMEDIA_TYPE_AUDIO;
        if (!wanted || connection->IsDisabledLocally()) {
            continue;
        }
        for (CMediaAddressGroup& group : connection->GetMediaAddressGroups()) {
            if (group.m_LocalAddress.GetPort() != 0) {
                continue;
            }
            const std::uint16_t port = ReservePort(held, group.m_LocalAddress.IsIPv6());
            if (port == 0) {
                return false;
            }
            group.m_LocalAddress.SetPort(port);
        }
    }
    return true;
}

void CLoopbackMediaEngine::CloseSockets(CEngineSession& session)
{
    for (int socketFd : session.m_Sockets) {
        ::close(socketFd);
    }
    session.m_Sockets.clear();
    session.m_Ports.clear();
}

void CLoopbackMediaEngine::FillNegotiatedInformation(CMediaSession& session)
{
    if (CAudioConnection* audio = session.GetAudioConnection()) {
        for (const auto& format : audio->GetLocalCapabilities().GetFormats()) {
            if (format->GetCodecType() == eCODEC_TYPE_TELEPHONE_EVENT) {
                audio->SetDTMFInfo(CDTMFInfo{format->GetPayloadType()});
            } else if (!audio->GetVoIPInfo()) {
                audio->SetVoIPInfo(CVoIPInfo{format->GetCodecString()});
            }
        }
        const auto& configs = audio->GetLocalCapabilities().GetSRTPCapabilityConfigs();
        if (!configs.empty() && !configs.front().GetCryptos().empty()) {
            audio->SetCryptoInfo(configs.front().GetCryptos().front());
        }
    }
    for (CVideoConnection* video : session.GetVideoConnectionsByType(eMEDIA_TYPE_VIDEO)) {
        const std::int32_t direction = video->GetMediaState().GetNegotiatedDirection();
        const bool sends = direction == eMEDIA_DIRECTION_SENDONLY || direction == eMEDIA_DIRECTION_SENDRECV;
        video->SetTxState(sends && !video->IsDisabledLocally() && !video->IsDisabledRemotely() ? 2 : 0);
    }
}

bool CLoopbackMediaEngine::CreateSession(CMediaSession& session)
{
    Record("CreateSession " + std::to_string(session.GetEngineId()));
    if (Fails("CreateSession")) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    CEngineSession& held = m_Sessions[session.GetEngineId()];
    return ReservePorts(session, held, false) && ReservePorts(session, held, true);
}

std::int32_t CLoopbackMediaEngine::AddVideo(CMediaSession& session)
{
    Record("AddVideo " + std::to_string(session.GetEngineId()));
    if (Fails("AddVideo")) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    CEngineSession& held = m_Sessions[session.GetEngineId()];
    return ReservePorts(session, held, true) ? 0 : -1;
}

bool CLoopbackMediaEngine::ModifySession(CMediaSession& session)
{
    Record("ModifySession " + std::to_string(session.GetEngineId()));
    if (Fails("ModifySession")) {
        return false;
    }
    FillNegotiatedInformation(session);
    return true;
}

bool CLoopbackMediaEngine::StartSession(CMediaSession& session)
{
    Record("StartSession " + std::to_string(session.GetEngineId()) +
           (session.GetProxyUserName().empty() ? "" : " proxy user " + session.GetProxyUserName()));
    if (Fails("StartSession")) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Sessions[session.GetEngineId()].m_bStarted = true;
    }
    FillNegotiatedInformation(session);
    return true;
}

bool CLoopbackMediaEngine::EndSession(CMediaSession& session, bool keepReservation)
{
    Record("EndSession " + std::to_string(session.GetEngineId()) + (keepReservation ? " keep" : " release"));
    if (Fails("EndSession")) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(session.GetEngineId());
    if (found == m_Sessions.end()) {
        return true;
    }
    found->second.m_bStarted = false;
    if (!keepReservation) {
        CloseSockets(found->second);
        m_Sessions.erase(found);
    }
    return true;
}

CMediaCapabilities CLoopbackMediaEngine::GetAudioCapabilities(std::int32_t)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_AudioCapabilities;
}

std::uint32_t CLoopbackMediaEngine::GetDTMFPayloadType()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_unDTMFPayloadType;
}

bool CLoopbackMediaEngine::SendDTMF(std::uint32_t toneCode, const CMediaSession&)
{
    Record("SendDTMF " + std::to_string(toneCode));
    return !Fails("SendDTMF");
}

std::int32_t CLoopbackMediaEngine::Mute(const CMediaSession& session, bool mute)
{
    Record(std::string("Mute ") + (mute ? "1" : "0"));
    if (Fails("Mute")) {
        return 5;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Sessions[session.GetEngineId()].m_bMuted = mute;
    return 0;
}

bool CLoopbackMediaEngine::SilenceSpeaker(const CMediaSession& session, bool silence)
{
    Record(std::string("SilenceSpeaker ") + (silence ? "1" : "0"));
    if (Fails("SilenceSpeaker")) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Sessions[session.GetEngineId()].m_bSpeakerSilenced = silence;
    return true;
}

bool CLoopbackMediaEngine::IsSpeakerSilenced(const CMediaSession& session)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(session.GetEngineId());
    return found != m_Sessions.end() && found->second.m_bSpeakerSilenced;
}

bool CLoopbackMediaEngine::GetStatistics(std::int32_t engineSessionId, CMediaStatistics& statistics)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(engineSessionId);
    if (found == m_Sessions.end()) {
        return false;
    }
    statistics = found->second.m_Statistics;
    return true;
}

std::uint32_t CLoopbackMediaEngine::GetActiveTalkerValue()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_unActiveTalkerValue;
}

std::int32_t CLoopbackMediaEngine::SessionUpdate(std::int32_t callId, IAudioChannelListener* listener)
{
    Record("SessionUpdate " + std::to_string(callId) + (listener != nullptr ? " listener" : ""));
    if (Fails("SessionUpdate")) {
        return -1;
    }
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    if (listener != nullptr) {
        m_AudioChannelListeners[callId] = listener;
    } else {
        m_AudioChannelListeners.erase(callId);
    }
    return 0;
}

std::int32_t CLoopbackMediaEngine::SessionRelease(std::int32_t callId)
{
    Record("SessionRelease " + std::to_string(callId));
    {
        std::lock_guard<std::mutex> guard(m_CallbackLock);
        m_AudioChannelListeners.erase(callId);
    }
    return Fails("SessionRelease") ? -1 : 0;
}

bool CLoopbackMediaEngine::HasAudioChannelListener(std::int32_t callId) const
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    return m_AudioChannelListeners.count(callId) != 0;
}

template <class Report>
void CLoopbackMediaEngine::ReportToAudioListeners(Report&& report)
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    for (const auto& [callId, listener] : m_AudioChannelListeners) {
        report(*listener);
    }
}

void CLoopbackMediaEngine::ReportStunCheckResponse(std::uint32_t sessionId, CChannel::etStunCheckResponse result)
{
    ReportToAudioListeners([&](IAudioChannelListener& l) { l.OnStunCheckResponse(1, sessionId, result); });
}

void CLoopbackMediaEngine::ReportTunnelConnect(std::uint32_t sessionId)
{
    ReportToAudioListeners([&](IAudioChannelListener& l) { l.OnTunnelConnect(1, sessionId); });
}

void CLoopbackMediaEngine::ReportAudioTunnelDisconnect(std::int32_t channelId, std::uint32_t sessionId,
                                                       CChannel::etTunnelDisconnectReason reason)
{
    ReportToAudioListeners([&](IAudioChannelListener& l) { l.OnTunnelDisconnect(channelId, sessionId, reason); });
}

void CLoopbackMediaEngine::ReportIncomingCSRC(std::uint32_t sessionId,
                                              const std::vector<std::uint32_t>& contributingSources)
{
    ReportToAudioListeners(
        [&](IAudioChannelListener& l) { l.OnIncomingCSRCChanged(1, contributingSources, sessionId); });
}

void CLoopbackMediaEngine::SetMainVideoCapabilities(const CMediaCapabilities& capabilities)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_MainVideoCapabilities = capabilities;
}

CMediaCapabilities CLoopbackMediaEngine::GetMainVideoCapabilities(std::int32_t tier)
{
    CMediaCapabilities capabilities;
    const CLoopbackVideoTier* video = GetVideoTier(tier);
    if (!video) {
        return capabilities;
    }
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_MainVideoCapabilities.GetFormatCount() != 0) {
            return m_MainVideoCapabilities;
        }
    }
    std::unique_ptr<CH264Format> h264 = TierFormat(*video);
    const std::uint32_t protectedType = h264->GetPayloadType();
    capabilities.AddFormat(*h264);
    CH264SVCFormat svc;
    if (GetSVCTransmitCapability(false, svc)) {
        capabilities.AddFormat(svc);
    }
    CFECFormat fec(kFECPayloadType);
    fec.setProtectedPayloadCode(protectedType);
    fec.setFecAlgorithm(kFECAlgorithmQlRs);
    capabilities.AddFormat(fec);
    return capabilities;
}

CMediaCapabilities CLoopbackMediaEngine::GetPresentationVideoCapabilities()
{
    CMediaCapabilities capabilities;
    std::unique_ptr<CH264Format> h264 = TierFormat(kPresentationTier);
    const std::uint32_t protectedType = h264->GetPayloadType();
    capabilities.AddFormat(*h264);
    CH263Format h263(eCODEC_TYPE_H263, 34);
    h263.SetCIF(1);
    h263.SetQCIF(1);
    capabilities.AddFormat(h263);
    CH263Format h263Plus(eCODEC_TYPE_H263_1998, 115);
    h263Plus.SetCIF(1);
    capabilities.AddFormat(h263Plus);
    CH263Format h263v2(eCODEC_TYPE_H263_2000, 116);
    h263v2.SetCIF(1);
    capabilities.AddFormat(h263v2);
    CFECFormat fec(kFECPayloadType);
    fec.setProtectedPayloadCode(protectedType);
    fec.setFecAlgorithm(kFECAlgorithmQlRs);
    capabilities.AddFormat(fec);
    return capabilities;
}

bool CLoopbackMediaEngine::GetSVCTransmitCapability(bool cellular, CH264SVCFormat& format)
{
    format = CH264SVCFormat(kSVCPayloadType);
    format.SetPacketizationMode(eH264_PACKETIZATION_NON_INTERLEAVED);
    format.AddOperationPoint(OperationPoint(0, 0x42C00C, 320, 180, 15, 128));
    format.AddOperationPoint(OperationPoint(1, 0x53C01E, 640, 360, 30, 512));
    if (!cellular) {
        format.AddOperationPoint(OperationPoint(2, 0x53C01F, 1280, 720, 30, 1200));
    }
    format.SetProfileLevelId(static_cast<std::uint32_t>(format.GetOperationPoints().back().m_nProfileLevelId));
    return true;
}

std::vector<CMSSReceiveVideoCapability> CLoopbackMediaEngine::GetMSSReceiveVideoCapabilities(bool cellular)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_ReceiveCapabilities[cellular ? 1 : 0];
}

void CLoopbackMediaEngine::SetMSSReceiveVideoCapabilities(bool cellular,
                                                          const std::vector<CMSSReceiveVideoCapability>& capabilities)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_ReceiveCapabilities[cellular ? 1 : 0] = capabilities;
}

std::int32_t CLoopbackMediaEngine::CreateVideoChannel()
{
    if (Fails("CreateVideoChannel")) {
        Record("CreateVideoChannel -1");
        return -1;
    }
    std::int32_t id = 0;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        id = m_nNextVideoChannelId++;
        m_VideoChannels.emplace(id, std::make_unique<CLoopbackVideoSink>(id));
    }
    Record("CreateVideoChannel " + std::to_string(id));
    return id;
}

bool CLoopbackMediaEngine::ConfigureVideoChannel(std::int32_t channelId,
                                                 const std::weak_ptr<IKeyFrameRequestListener>& keyFrameListener)
{
    Record("ConfigureVideoChannel " + std::to_string(channelId) + (keyFrameListener.expired() ? "" : " listener"));
    if (Fails("ConfigureVideoChannel")) {
        return false;
    }
    if (!keyFrameListener.expired()) {
        std::lock_guard<std::mutex> guard(m_CallbackLock);
        m_KeyFrameListeners[channelId] = keyFrameListener;
    }
    return true;
}

bool CLoopbackMediaEngine::DeleteVideoChannel(std::int32_t channelId)
{
    Record("DeleteVideoChannel " + std::to_string(channelId));
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_VideoChannels.erase(channelId) != 0;
}

IVideoSink* CLoopbackMediaEngine::GetVideoSink(std::int32_t channelId)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_VideoChannels.find(channelId);
    return found != m_VideoChannels.end() ? found->second.get() : nullptr;
}

std::vector<std::int32_t> CLoopbackMediaEngine::GetVideoChannels() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::int32_t> ids;
    for (const auto& [id, sink] : m_VideoChannels) {
        ids.push_back(id);
    }
    return ids;
}

bool CLoopbackMediaEngine::SendKeyFrame(const CMediaSession& session)
{
    Record("SendKeyFrame " + std::to_string(session.GetEngineId()));
    return !Fails("SendKeyFrame") && IsStarted(session.GetEngineId());
}

bool CLoopbackMediaEngine::GetVideoStatistics(const CMediaSession& session, std::int32_t channelId,
                                              CVideoDetails& details)
{
    if (!IsStarted(session.GetEngineId())) {
        return false;
    }
    const CVideoConnection* video = session.GetVideoConnectionByChannelId(channelId);
    if (!video) {
        return false;
    }
    details.m_nChannelId = channelId;
    if (!video->GetMediaAddressGroups().empty()) {
        const CMediaAddressGroup& group = video->GetMediaAddressGroups().front();
        details.m_sLocalAddress = group.m_LocalAddress.GetHost();
        details.m_usLocalPort = group.m_LocalAddress.GetPort();
        details.m_sRemoteAddress = group.m_RemoteAddress.GetHost();
        details.m_usRemotePort = group.m_RemoteAddress.GetPort();
    }
    const auto& formats = video->GetLocalCapabilities().GetFormats();
    if (!formats.empty()) {
        details.m_sCodecName = formats.front()->GetCodecString();
    }
    details.m_unBitrateKbps = video->GetBandwidth();
    std::lock_guard<std::mutex> guard(m_Lock);
    const auto found = m_Sessions.find(session.GetEngineId());
    if (found != m_Sessions.end()) {
        details.m_Statistics = found->second.m_Statistics;
    }
    return true;
}

bool CLoopbackMediaEngine::UpdateConnection(const CMediaSession& session, const CVideoConnection& connection)
{
    Record("UpdateConnection " + std::to_string(session.GetEngineId()) + " " +
           std::to_string(connection.GetChannelId()));
    return !Fails("UpdateConnection");
}

bool CLoopbackMediaEngine::GetRecommendation(std::int32_t resolution, std::uint32_t& profileLevelId,
                                             std::uint32_t& bitsPerSecond)
{
    static constexpr std::uint32_t kRecommended[][2] = {
        {0x64000C, 128000}, {0x64001E, 512000}, {0x64001F, 1200000}, {0x640028, 2500000}};
    if (resolution < eVIDEO_RESOLUTION_180P || resolution > eVIDEO_RESOLUTION_1080P) {
        return false;
    }
    profileLevelId = kRecommended[resolution][0];
    bitsPerSecond = kRecommended[resolution][1];
    return true;
}

void CLoopbackMediaEngine::RegisterVideoSourceChangeListener(
    std::int32_t channelId, const std::weak_ptr<IVideoChannelSourceChangeListener>& listener)
{
    Record("RegisterVideoSourceChangeListener " + std::to_string(channelId));
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    m_SourceChangeListeners[channelId] = listener;
}

void CLoopbackMediaEngine::RegisterKeyFrameRequestListener(std::int32_t channelId,
                                                           const std::weak_ptr<IKeyFrameRequestListener>& listener)
{
    Record("RegisterKeyFrameRequestListener " + std::to_string(channelId));
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    m_KeyFrameListeners[channelId] = listener;
}

void CLoopbackMediaEngine::UnregisterKeyFrameRequestListener(std::int32_t channelId)
{
    Record("UnregisterKeyFrameRequestListener " + std::to_string(channelId));
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    m_KeyFrameListeners.erase(channelId);
}

namespace {

// Tells the live listener of the channel, held for the call but outside the lock.
template <class Listener, class Tell>
bool TellListenerOf(std::mutex& lock, const std::map<std::int32_t, std::weak_ptr<Listener>>& listeners,
                    std::int32_t channelId, Tell tell)
{
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard<std::mutex> guard(lock);
        const auto entry = listeners.find(channelId);
        if (entry != listeners.end()) {
            listener = entry->second.lock();
        }
    }
    if (listener) {
        tell(*listener, static_cast<std::uint32_t>(channelId));
    }
    return listener != nullptr;
}

}  // namespace

bool CLoopbackMediaEngine::ReportVideoSourceChanged(std::int32_t channelId, std::uint32_t contributingSource)
{
    return TellListenerOf(m_CallbackLock, m_SourceChangeListeners, channelId,
                          [&](IVideoChannelSourceChangeListener& listener, std::uint32_t id) {
                              listener.OnVideoChannelSourceChanged(id, contributingSource);
                          });
}

bool CLoopbackMediaEngine::ReportVideoStoppedRemotely(std::int32_t channelId)
{
    return TellListenerOf(m_CallbackLock, m_SourceChangeListeners, channelId,
                          [](IVideoChannelSourceChangeListener& listener, std::uint32_t id) {
                              listener.OnVideoChannelVideoStoppedRemotely(id);
                          });
}

bool CLoopbackMediaEngine::ReportVideoStartedRemotely(std::int32_t channelId)
{
    return TellListenerOf(m_CallbackLock, m_SourceChangeListeners, channelId,
                          [](IVideoChannelSourceChangeListener& listener, std::uint32_t id) {
                              listener.OnVideoChannelVideoStartedRemotely(id);
                          });
}

bool CLoopbackMediaEngine::ReportKeyFrameRequest(std::int32_t channelId)
{
    return TellListenerOf(m_CallbackLock, m_KeyFrameListeners, channelId,
                          [channelId](IKeyFrameRequestListener& listener, std::uint32_t) {
                              listener.OnKeyFrameRequested(channelId);
                          });
}

void CLoopbackMediaEngine::AddCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate)
{
    Record("AddCPUAdaptiveVideoControllerDelegate");
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    if (delegate != nullptr && std::find(m_Delegates.begin(), m_Delegates.end(), delegate) == m_Delegates.end()) {
        m_Delegates.push_back(delegate);
    }
}

void CLoopbackMediaEngine::RemoveCPUAdaptiveVideoControllerDelegate(ICPUAdaptiveVideoControllerDelegate* delegate)
{
    Record("RemoveCPUAdaptiveVideoControllerDelegate");
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    m_Delegates.erase(std::remove(m_Delegates.begin(), m_Delegates.end(), delegate), m_Delegates.end());
}

void CLoopbackMediaEngine::SetVideoChannelListener(IVideoChannelListener* listener)
{
    Record(listener != nullptr ? "SetVideoChannelListener" : "SetVideoChannelListener none");
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    m_pVideoChannelListener = listener;
}

void CLoopbackMediaEngine::ReportOverload(etOverloadRequest request, const VideoChangeInformation& information)
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    for (ICPUAdaptiveVideoControllerDelegate* delegate : m_Delegates) {
        switch (request) {
        case eOVERLOAD_VIDEO_RESTRICTION_REQUESTED:
            delegate->OnOverloadVideoRestrictionRequested(information);
            break;
        case eOVERLOAD_VIDEO_DEACTIVATION_REQUESTED:
            delegate->OnOverloadVideoDeactivationRequested(information);
            break;
        case eOVERLOAD_VIDEO_RESTRICTION_REMOVED:
            delegate->OnOverloadVideoRestrictionRemoved(information);
            break;
        case eOVERLOAD_VIDEO_ACTIVATION_ALLOWED:
            delegate->OnOverloadVideoActivationAllowed(information);
            break;
        case eOVERLOAD_MSS_CODEC_MAXIMIZED:
            delegate->OnOverloadMSSCodecMaximized(information);
            break;
        }
    }
}

void CLoopbackMediaEngine::ReportTunnelDisconnect(std::int32_t channelId, CChannel::etTunnelDisconnectReason reason)
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    if (m_pVideoChannelListener != nullptr) {
        m_pVideoChannelListener->OnTunnelDisconnect(channelId, reason);
    }
}

std::size_t CLoopbackMediaEngine::GetCPUAdaptiveVideoControllerDelegateCount() const
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    return m_Delegates.size();
}

bool CLoopbackMediaEngine::HasVideoChannelListener() const
{
    std::lock_guard<std::mutex> guard(m_CallbackLock);
    return m_pVideoChannelListener != nullptr;
}

}  // namespace vantorkit::media
