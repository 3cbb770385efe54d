/*
 * Turns the call's BFCP channels into floor control lines on a media session, giving each its
 * role, setup, address and local port. SetLocalCapabilities is the way in: the first channel and
 * the configuration decide whether connections are updated from the channels, an offered line is
 * refused, or the session is left alone. The channel list is kept between negotiations and has to
 * be filled through SetBFCPChannels beforehand. Address groups come from the shared group handler
 * and ports from a selector built on the configured range. Two further methods carry negotiated
 * state between sessions and correct the type of received video lines.
 */
#include "provider/sdp/SDPBFCPHandler.h"

#include <sstream>

#include "base/Log.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"
#include "provider/sdp/CallLog.h"
#include "provider/sdp/ChannelMerge.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"

namespace vantorkit {
namespace {

constexpr char kClassName[] = "CSDPBFCPHandler";
using Prefix = CCallLog<kClassName>;

// ": name[value] " for the first value of a line, "name[value] " after it.
struct Value {
    bool first;
    const char* name;
    std::string value;
    friend std::ostream& operator<<(std::ostream& os, const Value& value)
    {
        return os << (value.first ? ": " : "") << value.name << "[" << value.value << "] ";
    }
};

// Null is written as 0 explicitly, because the text a stream prints for a null pointer differs
// between standard libraries.
std::string AddressOf(const void* pointer)
{
    std::ostringstream text;
    text << pointer;
    return pointer ? text.str() : "0";
}

}  // namespace

// The group handler is kept as a plain pointer and may be null; each use below tests it first.
CSDPBFCPHandler::CSDPBFCPHandler(std::uint32_t callId, const CSDPBFCPConfiguration& configuration,
                                 CSDPMediaAddressGroupHandler* addressGroupHandler)
    : m_nCallId(callId),
      m_Configuration(configuration),
      m_PortSelector(CPortRange(configuration.m_usLowestPort, configuration.m_usHighestPort), true),
      m_pAddressGroupHandler(addressGroupHandler)
{
}

void CSDPBFCPHandler::SetLocalAddress(const std::string& address)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "SetLocalAddress"} << Value{true, "sLocalAddress", address};
    m_sLocalAddress = address;
}

bool CSDPBFCPHandler::SetBFCPChannels(const std::vector<media::CBFCPChannel>& channels)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "SetBFCPChannels"} << Value{true, "bfcpChannels.size()", std::to_string(channels.size())};
    // Read before the merge, since the result tells the caller that the first channels have
    // arrived. Adding to a list that already had some returns false.
    const bool wasEmpty = m_BFCPChannels.empty();
    const std::size_t appended = MergeChannels(m_BFCPChannels, channels);
    for (std::size_t i = 0; i < appended; ++i) {
        VT_LOG_DEBUG << Prefix{m_nCallId, "SetBFCPChannels"} << ": Adding BFCPChannel";
    }
    return wasEmpty && appended != 0;
}

bool CSDPBFCPHandler::SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "SetLocalCapabilities"}
                 << Value{true, "bFilterByRemoteCapabilities", filterByRemoteCapabilities ? "1" : "0"}
                 << Value{false, "m_BFCPChannels.size()", std::to_string(m_BFCPChannels.size())};
    // Only the first channel is examined, and it decides for the whole list. Channels are used
    // when it is negotiated or was disabled for a reason other than not being wanted; a first
    // channel that is simply not wanted is treated like an empty list.
    if (!m_BFCPChannels.empty() && (m_BFCPChannels.front().m_bNegotiatedMediaStatus ||
                                    m_BFCPChannels.front().m_eDisabledReason != media::eCHANNEL_DISABLED_NOT_WANTED)) {
        // An enabled value other than 1 counts as success and leaves the session unchanged.
        return m_Configuration.m_ucEnabled == 1 ? UpdateBFCPConnectionsFromBFCPChannels(session, filterByRemoteCapabilities)
                                                : true;
    }
    // An answer must keep a line for each one offered, so an unwanted BFCP line is refused and not
    // dropped. An offer can simply leave it out.
    if (filterByRemoteCapabilities) {
        VT_LOG_DEBUG << Prefix{m_nCallId, "SetLocalCapabilities"} << ": Adding a BFCP Connection";
        AddDisabledBFCPConnection(session);
    } else {
        VT_LOG_DEBUG << Prefix{m_nCallId, "SetLocalCapabilities"}
                     << ": No BFCP Channels. Unable to signal bfcp capabilities.";
    }
    return true;
}

// Works on the connection the session already has. It creates none, and does nothing when there is
// none to refuse.
void CSDPBFCPHandler::AddDisabledBFCPConnection(media::CMediaSession& session)
{
    media::CBFCPConnection* connection = session.GetBFCPConnection();
    VT_LOG_DEBUG << Prefix{m_nCallId, "AddDisabledBFCPConnection"}
                 << Value{true, "pConnection", AddressOf(connection)};
    if (connection) {
        // The peer's formats are echoed so that the refused line still names a format.
        connection->GetLocalCapabilities() = connection->GetRemoteCapabilities();
        connection->Disable();
    }
}

// Gives each channel a connection: the one with its ID, else one with no channel yet, else, in an
// offer only, a new one. A failed creation returns false at once, and connections handled earlier
// in the loop keep their changes.
bool CSDPBFCPHandler::UpdateBFCPConnectionsFromBFCPChannels(media::CMediaSession& session,
                                                            bool filterByRemoteCapabilities)
{
    constexpr const char* kOperation = "UpdateBFCPConnectionsFromBFCPChannels";
    VT_LOG_DEBUG << Prefix{m_nCallId, kOperation}
                 << Value{true, "bFilterByRemoteCapabilities", filterByRemoteCapabilities ? "1" : "0"}
                 << Value{false, "m_BFCPChannels.size()", std::to_string(m_BFCPChannels.size())};
    for (const media::CBFCPChannel& channel : m_BFCPChannels) {
        media::CBFCPConnection* connection = session.GetBFCPConnectionByChannelId(channel.m_nChannelId);
        VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": mediaSession.GetBFCPConnectionByChannelId() "
                     << Value{false, "nChannelId", std::to_string(channel.m_nChannelId)}
                     << Value{false, "pBFCPConnection", AddressOf(connection)};
        // A connection that still carries the invalid channel ID is taken over before a new one is
        // considered, so a line already in the session is not duplicated.
        if (!connection) {
            connection = session.GetBFCPConnectionByChannelId(media::CMediaConnection::GetInvalidChannelId());
        }
        // An answer cannot add lines the offer did not have, so a channel without a connection is
        // passed over.
        if (!connection && filterByRemoteCapabilities) {
            continue;
        }
        if (!connection) {
            VT_LOG_DEBUG << Prefix{m_nCallId, kOperation} << ": Adding bfcp Connection for Channel [channel id= "
                         << channel.m_nChannelId << "]";
            // Every mode other than TCP yields the UDP protocol here, including the disabled mode,
            // for which AddPortInBFCPConnection later declines to choose a port.
            const bool tcp = m_Configuration.m_nTransportMode == CSDPBFCPConfiguration::kTransportTCP;
            media::MediaConnectionPtr created = session.CreateMediaConnection(
                media::eMEDIA_TYPE_BFCP, tcp ? media::eMEDIA_PROTOCOL_TCP_BFCP : media::eMEDIA_PROTOCOL_UDP_BFCP,
                static_cast<std::int32_t>(session.GetMediaConnectionCount()));
            // The cast also gives null when nothing was created, so one test covers both failures.
            auto* bfcp = dynamic_cast<media::CBFCPConnection*>(created.get());
            if (!bfcp) {
                VT_LOG_ERROR << "UpdateBFCPConnectionsFromBFCPChannels: Failed to create BFCP connection";
                return false;
            }
            bfcp->SetBFCPChannel(channel, false);
            std::vector<media::CMediaAddressGroup> groups;
            const media::CAudioConnection* audio = session.GetAudioConnection();
            if (m_pAddressGroupHandler) {
                m_pAddressGroupHandler->AddV4MediaAddressGroup(groups,
                                                               audio && m_pAddressGroupHandler->IsMidInUse(*audio));
            }
            // Without a group handler the list is still empty, so creation fails here too. The new
            // connection has not been added to the session yet and is destroyed on return.
            if (groups.empty()) {
                VT_LOG_ERROR << "UpdateBFCPConnectionsFromBFCPChannels: Failed to create BFCP connection";
                return false;
            }
            if (tcp) {
                groups.front().m_LocalAddress.SetTransport(media::eMEDIA_TRANSPORT_TCP);
            }
            bfcp->SetMediaAddressGroups(std::move(groups));
            // In a new offer this side is a floor control client and, being active, the one that
            // opens the connection.
            bfcp->GetLocalBFCPAttributes().SetChannelRole(media::eBFCP_ROLE_CLIENT_ONLY);
            bfcp->GetLocalBFCPAttributes().SetSetup(media::eBFCP_SETUP_ACTIVE);
            // Ownership passes to the session, and the rest of the loop uses the pointer it
            // returns. The static cast relies on the type check made above.
            connection = static_cast<media::CBFCPConnection*>(session.AddMediaConnection(std::move(created)));
        } else {
            UpdateBFCPConnectionFromChannel(*connection, channel, filterByRemoteCapabilities);
        }
        // New and existing connections meet here. Only the first group is marked as IPv4, and the
        // port is added last, once the group and the disabled state are settled.
        auto& groups = connection->GetMediaAddressGroups();
        if (!groups.empty()) {
            groups.front().m_LocalAddress.SetNetworkType(media::eMEDIA_NETWORK_IPV4);
            if (m_pAddressGroupHandler) {
                m_pAddressGroupHandler->UpdateLocalAddressInMediaAddressGroup(groups);
            }
        }
        AddPortInBFCPConnection(*connection);
    }
    return true;
}

void CSDPBFCPHandler::UpdateBFCPConnectionFromChannel(media::CBFCPConnection& connection,
                                                      const media::CBFCPChannel& channel,
                                                      bool filterByRemoteCapabilities)
{
    connection.SetBFCPChannel(channel, filterByRemoteCapabilities);
    // A channel that is not negotiated, or a line the peer has refused, keeps the role and setup
    // it had.
    if (!channel.m_bNegotiatedMediaStatus || connection.IsDisabledRemotely()) {
        return;
    }
    // The two roles must complement each other: a peer that can only be a client needs this side
    // to act as server, and in all other cases this side stays the client.
    if (connection.GetRemoteBFCPAttributes().GetChannelRole() != media::eBFCP_ROLE_CLIENT_ONLY) {
        connection.GetLocalBFCPAttributes().SetChannelRole(media::eBFCP_ROLE_CLIENT_ONLY);
        connection.GetLocalBFCPAttributes().SetSetup(media::eBFCP_SETUP_ACTIVE);
    } else {
        SetFloorControlServerAttributes(connection);
    }
}

// The user ID is the call's ID and the other numbers are constants, so call 7 uses user 7,
// conference 1 and floor 2. The actpass setup leaves it to the peer which side opens the
// connection.
void CSDPBFCPHandler::SetFloorControlServerAttributes(media::CBFCPConnection& connection)
{
    media::CBFCPAttributes& local = connection.GetLocalBFCPAttributes();
    local.SetChannelRole(media::eBFCP_ROLE_CLIENT_SERVER);
    local.SetUserId(m_nCallId);
    local.SetConfId(1);
    local.SetFloorIdNum(2);
    local.SetFloorIdMstrm(12);
    local.SetSetup(media::eBFCP_SETUP_ACTPASS);
}

void CSDPBFCPHandler::AddPortInBFCPConnection(media::CBFCPConnection& connection)
{
    auto& groups = connection.GetMediaAddressGroups();
    if (groups.empty()) {
        return;
    }
    media::CTransportAddress& local = groups.front().m_LocalAddress;
    // Only an enabled line without a port gets one. A port chosen in an earlier negotiation is
    // kept, and a refused line stays at 0.
    if (!connection.IsDisabledLocally() && local.GetPort() == 0) {
        if (m_Configuration.m_nTransportMode == CSDPBFCPConfiguration::kTransportDisabled) {
            // Negotiation is off: no port is chosen and the line keeps port 0.
            VT_LOG_ERROR << Prefix{m_nCallId, "AddPortInBFCPConnection"}
                         << ": Attempting to select port for BFCP when BFCP negotiation is disabled";
        } else {
            local.SetPort(m_PortSelector.SelectPort(m_Configuration.m_nTransportMode ==
                                                    CSDPBFCPConfiguration::kTransportTCP));
        }
    }
    VT_LOG_DEBUG << Prefix{m_nCallId, "AddPortInBFCPConnection"} << ": Local port selected : " << local.GetPort();
}

void CSDPBFCPHandler::CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "CopyStateInformation"};
    media::CBFCPConnection* source = from.GetBFCPConnection();
    media::CBFCPConnection* target = to.GetBFCPConnection();
    // Both sessions need a BFCP connection; otherwise nothing is copied.
    if (!source || !target) {
        return;
    }
    target->SetMediaState(source->GetMediaState());
    VT_LOG_DEBUG << Prefix{m_nCallId, "CopyStateInformation"} << ": 'From' has Disabled = "
                 << source->IsDisabledLocally() << ", 'To' has Disabled = " << target->IsDisabledLocally();
    target->SetDisabledLocally(source->IsDisabledLocally());
    const media::CBFCPAttributes& remote = source->GetRemoteBFCPAttributes();
    media::CBFCPAttributes& targetLocal = target->GetLocalBFCPAttributes();
    // Unless the peer is a client only, it can act as the floor control server and its numbers are
    // the ones this side must use, so they become the target's local attributes too.
    if (remote.GetChannelRole() != media::eBFCP_ROLE_CLIENT_ONLY) {
        targetLocal.SetUserId(remote.GetUserId());
        targetLocal.SetConfId(remote.GetConfId());
        targetLocal.SetFloorIdNum(remote.GetFloorIdNum());
        targetLocal.SetFloorIdMstrm(remote.GetFloorIdMstrm());
    }
    media::CBFCPAttributes& targetRemote = target->GetRemoteBFCPAttributes();
    // The peer's role is carried over only when it differs from this side's role in the source:
    // client-server against client-only is copied, but client-only on both sides leaves the
    // target's remote role as it was. The IDs below are copied either way.
    if (remote.GetChannelRole() != source->GetLocalBFCPAttributes().GetChannelRole()) {
        targetRemote.SetChannelRole(remote.GetChannelRole());
    }
    targetRemote.SetUserId(remote.GetUserId());
    targetRemote.SetConfId(remote.GetConfId());
    targetRemote.SetFloorIdNum(remote.GetFloorIdNum());
    targetRemote.SetFloorIdMstrm(remote.GetFloorIdMstrm());
}

// SDP announces main and presentation video alike as video, so a received line cannot show which
// it is. The session's own line in the same place can, and its type is applied to the received
// one.
void CSDPBFCPHandler::ValidateRemoteConnections(media::CMediaSession& session,
                                                const std::vector<media::CMediaConnection*>& received)
{
    VT_LOG_DEBUG << Prefix{m_nCallId, "ValidateRemoteConnections"};
    const std::vector<media::CMediaConnection*> mine = session.GetMediaConnections();
    for (std::size_t i = 0; i < received.size(); ++i) {
        media::CMediaConnection* connection = received[i];
        // A null entry is skipped, but the position still advances, which keeps later entries
        // aligned with this side's list.
        if (!connection) {
            continue;
        }
        // A line with an index is paired by that index; one with -1 is paired by position, so the
        // third entry is compared with the third of this side's connections. Beyond the end of
        // that list there is no counterpart and the line stays as it is.
        const media::CMediaConnection* counterpart =
            connection->GetMediaDescriptionIndex() != -1
                ? session.GetConnectionByMediaDescriptionIndex(connection->GetMediaDescriptionIndex())
                : (i < mine.size() ? mine[i] : nullptr);
        // The correction goes one way, from video to presentation video; other mismatches are left
        // unchanged.
        if (counterpart && counterpart->GetMediaType() == media::eMEDIA_TYPE_PRESENTATION_VIDEO &&
            connection->GetMediaType() == media::eMEDIA_TYPE_VIDEO) {
            connection->SetMediaType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
            VT_LOG_DEBUG << "Video type mismatch corrected:" << connection->ToString();
        }
    }
}

}  // namespace vantorkit
