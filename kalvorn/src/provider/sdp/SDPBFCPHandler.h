// BFCP negotiation of a call's content sharing (RFC 4583): the call's BFCP
// channels, the BFCP connections of a session made and updated from them, their
// local ports, the floor-control role, and BFCP state carried between the
// manager's sessions. Core thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/PortSelector.h"
#include "platform/pellumar/Channel.h"

namespace vantorkit {

class CSDPMediaAddressGroupHandler;

namespace media {
class CBFCPConnection;
class CMediaConnection;
class CMediaSession;
}  // namespace media

// The call's BFCP settings.
struct CSDPBFCPConfiguration {
    enum : std::int32_t { kTransportDisabled = 0, kTransportUDP = 1, kTransportTCP = 2 };

    std::uint16_t m_usLowestPort = 0;
    std::uint16_t m_usHighestPort = 0;
    std::uint8_t m_ucEnabled = 0;
    std::int32_t m_nTransportMode = kTransportUDP;
};

class CSDPBFCPHandler {
public:
    CSDPBFCPHandler(std::uint32_t callId, const CSDPBFCPConfiguration& configuration,
                    CSDPMediaAddressGroupHandler* addressGroupHandler);
    virtual ~CSDPBFCPHandler() = default;

    void SetLocalAddress(const std::string& address);
    // True when the list was empty and channels were added.
    bool SetBFCPChannels(const std::vector<media::CBFCPChannel>& channels);
    const std::vector<media::CBFCPChannel>& GetBFCPChannels() const { return m_BFCPChannels; }
    bool SetLocalCapabilities(media::CMediaSession& session, bool filterByRemoteCapabilities);
    // Answers an offered BFCP line declined, with the offered formats.
    void AddDisabledBFCPConnection(media::CMediaSession& session);
    bool UpdateBFCPConnectionsFromBFCPChannels(media::CMediaSession& session, bool filterByRemoteCapabilities);
    void UpdateBFCPConnectionFromChannel(media::CBFCPConnection& connection, const media::CBFCPChannel& channel,
                                         bool filterByRemoteCapabilities);
    // This side becomes the floor-control server.
    void SetFloorControlServerAttributes(media::CBFCPConnection& connection);
    void AddPortInBFCPConnection(media::CBFCPConnection& connection);
    void CopyStateInformation(media::CMediaSession& from, media::CMediaSession& to);
    // A received main-video line whose counterpart here is presentation video becomes presentation video.
    void ValidateRemoteConnections(media::CMediaSession& session,
                                   const std::vector<media::CMediaConnection*>& received);

private:
    std::uint32_t m_nCallId;
    std::string m_sLocalAddress;
    CSDPBFCPConfiguration m_Configuration;
    std::vector<media::CBFCPChannel> m_BFCPChannels;
    CPortSelector m_PortSelector;
    CSDPMediaAddressGroupHandler* m_pAddressGroupHandler;
};

}  // namespace vantorkit
