// The media address groups of a call: which address alternatives (IPv4, IPv6
// or both, grouped with ANAT) a new connection offers, their mids and m-line
// positions, and how they follow the local addresses and the peer's answer.
// Core thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/TransportAddress.h"
#include "platform/pellumar/MediaAddressGroup.h"

namespace vantorkit {

namespace media {
class CMediaConnection;
class CMediaSession;
}  // namespace media

// How a call uses its local addresses.
enum etMediaAddressMode : std::int32_t {
    eMEDIA_ADDRESS_IPV4_PREFERRED = 0,
    eMEDIA_ADDRESS_IPV6_PREFERRED = 1,
    eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST = 2,
    eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST = 3,
};

class CSDPMediaAddressGroupHandler {
public:
    using GroupList = std::vector<media::CMediaAddressGroup>;

    explicit CSDPMediaAddressGroupHandler(const CTransportAddress& localAddress);

    // A usable host replaces the stored address of its family; anything else changes nothing.
    void SetLocalAddress(const CTransportAddress& address);
    const CTransportAddress& GetV4Address() const { return m_V4Address; }
    const CTransportAddress& GetV6Address() const { return m_V6Address; }

    std::uint32_t GetMidCounter() const { return m_nMidCounter; }
    void SetMidCounter(std::uint32_t counter) { m_nMidCounter = counter; }
    std::int32_t GetMediaAddressMode() const { return m_eMediaAddressMode; }
    void SetMediaAddressMode(std::int32_t mode) { m_eMediaAddressMode = mode; }
    std::uint32_t GetMediaLineOrderSeed() const { return m_nMediaLineOrderSeed; }

    // The default groups of a new connection, by mode.
    void InitializeMediaAddressGroups(GroupList& groups);
    // Groups that follow the addressing of the session's negotiated audio.
    void InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia(GroupList& groups,
                                                                  const media::CMediaSession& session);
    // Append one group for the family's address, when it is usable.
    void GetV4MediaAddressGroup(GroupList& groups, bool assignMid, std::uint32_t flags);
    void GetV6MediaAddressGroup(GroupList& groups, bool assignMid, std::uint32_t flags);
    void AddV4MediaAddressGroup(GroupList& groups, bool assignMid) { GetV4MediaAddressGroup(groups, assignMid, 1); }
    // The connection's first group has a mid.
    bool IsMidInUse(const media::CMediaConnection& connection) const;
    // Enables the group and, for a dual-stack call with both addresses usable, gives it the next mid.
    void GenerateMid(media::CMediaAddressGroup& group);
    // The seed only grows; a lower one is refused.
    void ResetMediaLineOrderSeedValue(std::uint32_t seed);

    void UpdateMediaAddressGroups(GroupList& groups, const GroupList& activeGroups, bool apply);
    void UpdateMediaAddressGroupAsPerMediaAddressMode(GroupList& groups, bool apply);
    void UpdateLocalAddressInMediaAddressGroup(GroupList& groups);
    void ApplyV4Address(GroupList& groups, std::uint32_t flags);
    void ApplyV6Address(GroupList& groups, std::uint32_t flags);
    void EnableUsableMediaAddressGroups(GroupList& groups, std::uint32_t flags);
    void DisableMediaAddressGroups(GroupList& groups, bool keepPort);
    void SetUnspecifiedLocalAddress(media::CMediaAddressGroup& group, bool keepPort);
    void ClearLocalAddresses(GroupList& groups);
    void ClearLocalPorts(GroupList& groups);

private:
    void AppendGroup(GroupList& groups, const CTransportAddress& address, std::int32_t family, bool assignMid,
                     std::uint32_t flags);
    bool BothAddressesUsable() const;

    CTransportAddress m_V4Address;
    CTransportAddress m_V6Address;
    std::uint32_t m_nMidCounter = 0;
    std::int32_t m_eMediaAddressMode = eMEDIA_ADDRESS_IPV4_PREFERRED;
    std::uint32_t m_nMediaLineOrderSeed = 0;
};

}  // namespace vantorkit
