// A media session: the connections of one call as this side offers them and as
// the peer described them, with the SDP origin of both sides.
//
// The session owns its connections; copying a session copies them. The
// lookups return connections the session keeps (null when there is none).
// Used on one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/TransportAddress.h"

namespace vantorkit::media {

class CBandwidthReceiveManager;
class CBandwidthSendManager;

// Connections owned one by one; a copy copies each.
class CMediaConnectionList {
public:
    CMediaConnectionList() = default;
    CMediaConnectionList(const CMediaConnectionList& other);
    CMediaConnectionList& operator=(const CMediaConnectionList& other);
    CMediaConnectionList(CMediaConnectionList&&) noexcept = default;
    CMediaConnectionList& operator=(CMediaConnectionList&&) noexcept = default;

    std::vector<MediaConnectionPtr> m_Items;
};

class CMediaSession {
public:
    // A session id from the clock, version 0, no engine session, and one connection
    // of the media type (none for a type without connections, such as 0).
    CMediaSession(std::shared_ptr<CBandwidthSendManager> sendManager,
                  std::shared_ptr<CBandwidthReceiveManager> receiveManager, std::int32_t mediaType);
    CMediaSession(const CMediaSession&) = default;
    CMediaSession& operator=(const CMediaSession&) = default;
    ~CMediaSession() = default;

    std::int32_t GetMediaType() const { return m_nMediaType; }
    const std::shared_ptr<CBandwidthSendManager>& GetBandwidthSendManager() const { return m_pSendManager; }
    const std::shared_ptr<CBandwidthReceiveManager>& GetBandwidthReceiveManager() const { return m_pReceiveManager; }

    // This side's origin: what the SDP it writes carries.
    const std::string& GetOriginUserName() const { return m_sOriginUserName; }
    void SetOriginUserName(const std::string& name) { m_sOriginUserName = name; }
    std::uint64_t GetSessionId() const { return m_ullSessionId; }
    void SetSessionId(std::uint64_t id) { m_ullSessionId = id; }
    std::uint32_t GetLocalSessionVersion() const { return m_unLocalSessionVersion; }
    void SetLocalSessionVersion(std::uint32_t version) { m_unLocalSessionVersion = version; }
    void IncrementLocalSessionVersion() { ++m_unLocalSessionVersion; }

    // The peer's origin, from the last SDP read into the session.
    void SetRemoteOrigin(const std::string& userName, std::uint64_t sessionId, std::uint32_t version);
    const std::string& GetRemoteOriginUserName() const { return m_sRemoteUserName; }
    std::uint64_t GetRemoteSessionId() const { return m_ullRemoteSessionId; }
    std::uint32_t GetRemoteSDPVersion() const { return m_unRemoteSDPVersion; }

    // Two texts naming the local identity.
    const std::string& GetIdentity(int which) const { return m_sIdentity[which == 0 ? 0 : 1]; }
    void SetIdentity(const std::string& identity);

    // The engine's session id for this session; -1 while there is none.
    std::int32_t GetEngineId() const { return m_nEngineId; }
    void SetEngineId(std::int32_t id) { m_nEngineId = id; }
    bool HasEngineSession() const { return m_nEngineId != -1; }

    // This side's session-level address.
    const CTransportAddress& GetLocalAddress() const { return m_LocalAddress; }
    void SetLocalAddress(const CTransportAddress& address) { m_LocalAddress = address; }
    void SetLocalAddress(const std::string& host);
    // The peer's session-level address and family as its SDP gave them.
    const std::string& GetAddressText() const { return m_sAddressText; }
    void SetAddressText(const std::string& text) { m_sAddressText = text; }
    std::int32_t GetAddressFamily() const { return m_nAddressFamily; }
    void SetAddressFamily(std::int32_t family) { m_nAddressFamily = family; }

    // Bit rates in bits per second.
    std::uint32_t GetTotalBandwidth() const { return m_unTotalBandwidth; }
    void SetTotalVideoBandwidth(std::uint32_t bitsPerSecond) { m_unTotalBandwidth = bitsPerSecond; }
    std::uint32_t GetRemoteSessionBitrate() const { return m_unRemoteSessionBitrate; }
    void SetRemoteSessionBitrate(std::uint32_t bitsPerSecond) { m_unRemoteSessionBitrate = bitsPerSecond; }
    std::uint32_t GetOverallSessionBitrate() const { return m_unOverallSessionBitrate; }
    void SetOverallSessionBitrate(std::uint32_t bitsPerSecond) { m_unOverallSessionBitrate = bitsPerSecond; }

    // Multiple video streams ("nv-mss-v1"): -1 none, 1 version 1.
    std::int32_t GetLocalMultipleVideoStreamSupportVersion() const { return m_nLocalMSSVersion; }
    void SetLocalMultipleVideoStreamSupportVersion(std::int32_t version) { m_nLocalMSSVersion = version; }
    std::int32_t GetRemoteMultipleVideoStreamSupportVersion() const { return m_nRemoteMSSVersion; }
    void SetRemoteMultipleVideoStreamSupportVersion(std::int32_t version) { m_nRemoteMSSVersion = version; }
    // The version both sides support: the lower of two known versions, else -1.
    std::int32_t GetMultipleVideoStreamSupportVersion() const;

    // Connections, in session order.
    std::vector<CMediaConnection*> GetMediaConnections() const;
    std::size_t GetMediaConnectionCount() const { return m_Connections.m_Items.size(); }
    CAudioConnection* GetAudioConnection() const;
    // The first main video connection.
    CVideoConnection* GetVideoConnection() const;
    // Main and presentation video connections.
    std::vector<CVideoConnection*> GetVideoConnections() const;
    std::vector<CVideoConnection*> GetVideoConnectionsByType(std::int32_t mediaType) const;
    CVideoConnection* GetVideoConnectionByChannelId(std::int32_t channelId) const;
    CBFCPConnection* GetBFCPConnection() const;
    CBFCPConnection* GetBFCPConnectionByChannelId(std::int32_t channelId) const;
    // The connection with a group of that mid.
    CMediaConnection* GetConnectionFromMID(const std::string& mid) const;
    CMediaConnection* GetConnectionByMediaDescriptionIndex(std::int32_t index) const;
    // A video connection enabled on both sides whose direction is not inactive.
    bool HasStreamableVideoConnection() const;

    // A new connection of the type's class that the caller adds (or drops); null
    // for an unknown type. Video connections share the send manager's mediator for
    // their stream when there is one.
    MediaConnectionPtr CreateMediaConnection(std::int32_t mediaType, std::int32_t protocol,
                                             std::int32_t mediaDescriptionIndex) const;
    // The session keeps it; the connection as kept.
    CMediaConnection* AddMediaConnection(MediaConnectionPtr connection);
    void RemoveAllMediaConnections() { m_Connections.m_Items.clear(); }

    // This side's part of the given connections: each one's counterpart (same
    // media description index, else the same position) takes it, and a
    // connection without counterpart is added as a copy.
    void SetLocalMediaInformation(const std::vector<CMediaConnection*>& connections);
    // The peer's part, as read from its SDP (an offer also sets the protocols);
    // a connection without counterpart is added as a copy.
    void SetReceivedMediaInformation(const std::vector<CMediaConnection*>& connections, bool isOffer);
    // The session's address and identity; true.
    bool UpdateMediaSessionLocalAddress(const CTransportAddress& address, const std::string& identity);
    // The given connections describe the same peer as this session's connections.
    bool IsMediaConnectionEqual(const std::vector<CMediaConnection*>& connections) const;

    // Set by the call for tunnelled media through a proxy.
    const std::string& GetTunnelAddress() const { return m_sTunnelAddress; }
    void SetTunnelAddress(const std::string& address) { m_sTunnelAddress = address; }
    const std::string& GetProxyUserName() const { return m_sProxyUserName; }
    void SetProxyUserName(const std::string& name) { m_sProxyUserName = name; }
    const std::string& GetProxyPassword() const { return m_sProxyPassword; }
    void SetProxyPassword(const std::string& password) { m_sProxyPassword = password; }

    // A dump for log lines under the title; no key material, no password.
    std::string ToString(const std::string& title) const;

private:
    CMediaConnection* Counterpart(const CMediaConnection& connection, std::size_t position) const;

    std::shared_ptr<CBandwidthSendManager> m_pSendManager;
    std::shared_ptr<CBandwidthReceiveManager> m_pReceiveManager;
    std::int32_t m_nMediaType;
    std::string m_sOriginUserName;
    std::uint64_t m_ullSessionId;
    std::uint32_t m_unLocalSessionVersion = 0;
    std::string m_sRemoteUserName;
    std::uint64_t m_ullRemoteSessionId = 0;
    std::uint32_t m_unRemoteSDPVersion = 0;
    std::string m_sIdentity[2];
    std::int32_t m_nEngineId = -1;
    CTransportAddress m_LocalAddress;
    std::string m_sAddressText;
    std::int32_t m_nAddressFamily = eMEDIA_NETWORK_IPV4;
    std::uint32_t m_unTotalBandwidth = 0;
    std::uint32_t m_unRemoteSessionBitrate = 0;
    std::uint32_t m_unOverallSessionBitrate = 0;
    std::int32_t m_nLocalMSSVersion = -1;
    std::int32_t m_nRemoteMSSVersion = -1;
    CMediaConnectionList m_Connections;
    std::string m_sTunnelAddress;
    std::string m_sProxyUserName;
    std::string m_sProxyPassword;
};

}  // namespace vantorkit::media
