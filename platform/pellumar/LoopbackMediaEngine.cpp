#include "platform/pellumar/LoopbackMediaEngine.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"

namespace vantorkit::media {

CLoopbackMediaEngine* CLoopbackMediaEngine::Create()
{
    return new CLoopbackMediaEngine();
}

CLoopbackMediaEngine::CLoopbackMediaEngine() : m_AudioCapabilities(DefaultAudioCapabilities()) {}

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
    Record("StartSession " + std::to_string(session.GetEngineId()));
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

std::int32_t CLoopbackMediaEngine::SessionUpdate(std::int32_t callId, const std::string& data)
{
    Record("SessionUpdate " + std::to_string(callId) + " " + std::to_string(data.size()));
    return Fails("SessionUpdate") ? -1 : 0;
}

std::int32_t CLoopbackMediaEngine::SessionRelease(std::int32_t callId)
{
    Record("SessionRelease " + std::to_string(callId));
    return Fails("SessionRelease") ? -1 : 0;
}

}  // namespace vantorkit::media
