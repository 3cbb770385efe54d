/*
 * Keeps a call's media connections in one ordered list and merges new local or peer descriptions
 * into it. Connections enter through AddMediaConnection, or as clones when a merge finds no
 * partner for a description. Both merges rely on Counterpart, which pairs by media description
 * index or by list position, so the order of the list matters. The lookups scan that list and hand
 * out raw pointers, which last only while the session keeps the connection. Nothing here locks the
 * list.
 */
#include "platform/pellumar/MediaSession.h"

#include <atomic>
#include <ctime>
#include <sstream>

#include "platform/pellumar/BandwidthSendManager.h"

namespace vantorkit::media {
namespace {

// Seconds of the wall clock (RFC 4566 suggests an NTP time), made unique per process.
std::uint64_t NewSessionId()
{
    // Two sessions started within one second still get different ids: at clock second 1000,
    // counter values 4 and 5 give 1004 and 1005. Relaxed order is enough because only the
    // counter's own value matters and no other data is published through it.
    static std::atomic<std::uint64_t> s_ullCounter{0};
    return static_cast<std::uint64_t>(std::time(nullptr)) + s_ullCounter.fetch_add(1, std::memory_order_relaxed);
}

// Filters by media type first and by class second. Both tests count, since
// SetReceivedMediaInformation can change the type of an existing object; one whose class is not T
// is left out instead of being returned as null.
template <class T>
std::vector<T*> ConnectionsAs(const std::vector<MediaConnectionPtr>& connections, bool (*wanted)(std::int32_t))
{
    std::vector<T*> found;
    for (const MediaConnectionPtr& connection : connections) {
        if (wanted(connection->GetMediaType())) {
            if (auto* typed = dynamic_cast<T*>(connection.get())) {
                found.push_back(typed);
            }
        }
    }
    return found;
}

bool IsVideoType(std::int32_t type)
{
    return type == eMEDIA_TYPE_VIDEO || type == eMEDIA_TYPE_PRESENTATION_VIDEO;
}

}  // namespace

// The body relies on m_pSendManager being set already, because CreateMediaConnection asks it for
// the mediator. A type without a class yields null, which AddMediaConnection ignores, so the list
// then starts empty. The index -1 means no media description is assigned yet, and a merge can
// reach this connection by position.
CMediaSession::CMediaSession(std::shared_ptr<CBandwidthSendManager> sendManager,
                             std::shared_ptr<CBandwidthReceiveManager> receiveManager, std::int32_t mediaType)
    : m_pSendManager(std::move(sendManager)),
      m_pReceiveManager(std::move(receiveManager)),
      m_nMediaType(mediaType),
      m_ullSessionId(NewSessionId())
{
    // A session of a media type starts with one connection of it.
    AddMediaConnection(CreateMediaConnection(mediaType, eMEDIA_PROTOCOL_RTP_AVP, -1));
}

// The session's defaulted copy goes through here: the copy gets its own connections, yet shares
// both bandwidth managers and keeps the same session id.
CMediaConnectionList::CMediaConnectionList(const CMediaConnectionList& other)
{
    m_Items.reserve(other.m_Items.size());
    for (const MediaConnectionPtr& connection : other.m_Items) {
        m_Items.push_back(connection->clone());
    }
}

CMediaConnectionList& CMediaConnectionList::operator=(const CMediaConnectionList& other)
{
    if (this != &other) {
        // Cloning finishes before the swap, so an exception while cloning leaves this list as it
        // was. The old connections go away with the local copy, and pointers obtained from them
        // earlier become invalid.
        CMediaConnectionList copy(other);
        m_Items.swap(copy.m_Items);
    }
    return *this;
}

void CMediaSession::SetRemoteOrigin(const std::string& userName, std::uint64_t sessionId, std::uint32_t version)
{
    m_sRemoteUserName = userName;
    m_ullRemoteSessionId = sessionId;
    m_unRemoteSDPVersion = version;
}

void CMediaSession::SetIdentity(const std::string& identity)
{
    m_sIdentity[0] = identity;
    m_sIdentity[1] = identity;
}

void CMediaSession::SetLocalAddress(const std::string& host)
{
    // Replaces the whole address, so a port set before is reset to 0.
    m_LocalAddress = CTransportAddress(host, 0, eMEDIA_TRANSPORT_TCP, eMEDIA_NETWORK_IPV4);
}

std::int32_t CMediaSession::GetMultipleVideoStreamSupportVersion() const
{
    // Anything below 1 counts as no support, 0 included. Local 1 with remote 2 gives 1; local 1
    // with remote -1 gives -1.
    if (m_nLocalMSSVersion < 1 || m_nRemoteMSSVersion < 1) {
        return -1;
    }
    return m_nLocalMSSVersion < m_nRemoteMSSVersion ? m_nLocalMSSVersion : m_nRemoteMSSVersion;
}

std::vector<CMediaConnection*> CMediaSession::GetMediaConnections() const
{
    std::vector<CMediaConnection*> connections;
    connections.reserve(m_Connections.m_Items.size());
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        connections.push_back(connection.get());
    }
    return connections;
}

CAudioConnection* CMediaSession::GetAudioConnection() const
{
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        if (connection->GetMediaType() == eMEDIA_TYPE_AUDIO) {
            return dynamic_cast<CAudioConnection*>(connection.get());
        }
    }
    return nullptr;
}

// Presentation video is not considered, so a session with only that returns null.
CVideoConnection* CMediaSession::GetVideoConnection() const
{
    const auto main = GetVideoConnectionsByType(eMEDIA_TYPE_VIDEO);
    return main.empty() ? nullptr : main.front();
}

std::vector<CVideoConnection*> CMediaSession::GetVideoConnections() const
{
    return ConnectionsAs<CVideoConnection>(m_Connections.m_Items, IsVideoType);
}

std::vector<CVideoConnection*> CMediaSession::GetVideoConnectionsByType(std::int32_t mediaType) const
{
    std::vector<CVideoConnection*> found;
    for (CVideoConnection* connection : GetVideoConnections()) {
        if (connection->GetMediaType() == mediaType) {
            found.push_back(connection);
        }
    }
    return found;
}

CVideoConnection* CMediaSession::GetVideoConnectionByChannelId(std::int32_t channelId) const
{
    for (CVideoConnection* connection : GetVideoConnections()) {
        if (connection->GetChannelId() == channelId) {
            return connection;
        }
    }
    return nullptr;
}

CBFCPConnection* CMediaSession::GetBFCPConnection() const
{
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        if (connection->GetMediaType() == eMEDIA_TYPE_BFCP) {
            return dynamic_cast<CBFCPConnection*>(connection.get());
        }
    }
    return nullptr;
}

// Selects by class alone, where GetBFCPConnection first looks at the media type.
CBFCPConnection* CMediaSession::GetBFCPConnectionByChannelId(std::int32_t channelId) const
{
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        auto* bfcp = dynamic_cast<CBFCPConnection*>(connection.get());
        if (bfcp && bfcp->GetChannelId() == channelId) {
            return bfcp;
        }
    }
    return nullptr;
}

CMediaConnection* CMediaSession::GetConnectionFromMID(const std::string& mid) const
{
    // Without this check, an empty mid would match the first group that has none.
    if (mid.empty()) {
        return nullptr;
    }
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        for (const CMediaAddressGroup& group : connection->GetMediaAddressGroups()) {
            if (group.m_sMid == mid) {
                return connection.get();
            }
        }
    }
    return nullptr;
}

// Passing -1 finds the first connection that has no index yet, which is why Counterpart calls this
// only for indexes from 0 up.
CMediaConnection* CMediaSession::GetConnectionByMediaDescriptionIndex(std::int32_t index) const
{
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        if (connection->GetMediaDescriptionIndex() == index) {
            return connection.get();
        }
    }
    return nullptr;
}

bool CMediaSession::HasStreamableVideoConnection() const
{
    for (const CVideoConnection* connection : GetVideoConnections()) {
        if (!connection->IsDisabledLocally() && !connection->IsDisabledRemotely()) {
            // The direction is the negotiated one, so a connection enabled on both sides still
            // does not count while that is inactive or none.
            const std::int32_t direction = connection->GetMediaState().GetNegotiatedDirection();
            if (direction != eMEDIA_DIRECTION_INACTIVE && direction != eMEDIA_DIRECTION_NONE) {
                return true;
            }
        }
    }
    return false;
}

MediaConnectionPtr CMediaSession::CreateMediaConnection(std::int32_t mediaType, std::int32_t protocol,
                                                        std::int32_t mediaDescriptionIndex) const
{
    MediaConnectionPtr connection = CreateConnectionOfType(mediaType, protocol, mediaDescriptionIndex);
    if (auto* video = dynamic_cast<CVideoConnection*>(connection.get())) {
        std::shared_ptr<CMediaCapacityLimitMediator> mediator;
        if (m_pSendManager) {
            mediator = m_pSendManager->GetRateLimitMediatorPtr(
                mediaType == eMEDIA_TYPE_PRESENTATION_VIDEO ? eBST_VIDEO_PRESENTATION : eBST_VIDEO_MAIN);
        }
        // Without a send manager, or when it has no mediator for the stream, the connection gets
        // one of its own, so a video connection made here is never left with a null mediator.
        video->SetMediaCapacityLimitMediator(mediator ? mediator : std::make_shared<CMediaCapacityLimitMediator>());
    }
    return connection;
}

CMediaConnection* CMediaSession::AddMediaConnection(MediaConnectionPtr connection)
{
    if (!connection) {
        return nullptr;
    }
    // Growing the vector moves only the owning pointers, not the connections, so raw pointers
    // handed out earlier stay valid.
    m_Connections.m_Items.push_back(std::move(connection));
    return m_Connections.m_Items.back().get();
}

// Position is used only when the given connection has no index. An index that is not found returns
// null and does not fall back to position: index 3 at position 0 never pairs with the first
// connection unless that one has index 3.
CMediaConnection* CMediaSession::Counterpart(const CMediaConnection& connection, std::size_t position) const
{
    if (connection.GetMediaDescriptionIndex() >= 0) {
        return GetConnectionByMediaDescriptionIndex(connection.GetMediaDescriptionIndex());
    }
    return position < m_Connections.m_Items.size() ? m_Connections.m_Items[position].get() : nullptr;
}

void CMediaSession::SetLocalMediaInformation(const std::vector<CMediaConnection*>& connections)
{
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const CMediaConnection* source = connections[i];
        if (!source) {
            continue;
        }
        CMediaConnection* target = Counterpart(*source, i);
        // A partner of another media type is left untouched and nothing is added for it; the
        // peer's merge below changes the type instead.
        if (target && target->GetMediaType() == source->GetMediaType()) {
            target->TakeLocalInformation(*source);
        } else if (!target) {
            // The clone counts for later entries. With one connection kept and three given without
            // indexes, the first updates it, the second finds position 1 free and is appended, and
            // the third does the same at position 2.
            m_Connections.m_Items.push_back(source->clone());
        }
    }
}

// Unlike the local merge, this follows the peer on media type. The existing object is kept when
// its type changes, so pointers to it remain valid.
void CMediaSession::SetReceivedMediaInformation(const std::vector<CMediaConnection*>& connections, bool isOffer)
{
    for (std::size_t i = 0; i < connections.size(); ++i) {
        const CMediaConnection* source = connections[i];
        if (!source) {
            continue;
        }
        CMediaConnection* target = Counterpart(*source, i);
        if (!target) {
            MediaConnectionPtr copy = source->clone();
            // What the peer disabled is disabled by the peer here.
            copy->SetDisabledRemotely(source->IsDisabledLocally() || source->IsDisabledRemotely());
            m_Connections.m_Items.push_back(std::move(copy));
        } else {
            if (target->GetMediaType() != source->GetMediaType()) {
                target->SetMediaType(source->GetMediaType());
            }
            target->TakeRemoteInformation(*source, isOffer);
        }
    }
}

// Changes only session-level values; addresses held by the connections are not touched.
bool CMediaSession::UpdateMediaSessionLocalAddress(const CTransportAddress& address, const std::string& identity)
{
    m_LocalAddress = address;
    SetIdentity(identity);
    return true;
}

// Compares strictly by position, not through Counterpart, so the same connections in another order
// are unequal. A null entry also makes the result false, while two empty lists are equal.
bool CMediaSession::IsMediaConnectionEqual(const std::vector<CMediaConnection*>& connections) const
{
    if (connections.size() != m_Connections.m_Items.size()) {
        return false;
    }
    for (std::size_t i = 0; i < connections.size(); ++i) {
        if (!connections[i] || !m_Connections.m_Items[i]->IsRemoteInformationEqual(*connections[i])) {
            return false;
        }
    }
    return true;
}

std::string CMediaSession::ToString(const std::string& title) const
{
    std::ostringstream text;
    text << title << ": session id=" << m_ullSessionId << " version=" << m_unLocalSessionVersion
         << " remote version=" << m_unRemoteSDPVersion << " engine=" << m_nEngineId << " local=" << m_LocalAddress
         << " mss=" << m_nLocalMSSVersion << "/" << m_nRemoteMSSVersion << " total=" << m_unTotalBandwidth
         << " remote bitrate=" << m_unRemoteSessionBitrate << "\n";
    if (!m_sProxyUserName.empty()) {
        // The mask is fixed text, printed whenever a proxy user is set, so it does not reveal the
        // password's length or whether there is one.
        text << "  proxy user=" << m_sProxyUserName << " password=****\n";
    }
    for (const MediaConnectionPtr& connection : m_Connections.m_Items) {
        text << connection->ToString();
    }
    return text.str();
}

}  // namespace vantorkit::media
