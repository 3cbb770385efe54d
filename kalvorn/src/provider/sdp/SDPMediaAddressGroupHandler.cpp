/*
 * Builds the media address groups of an offer and later rewrites the local side of existing
 * groups, working from two stored local addresses, one per IP family. A family can yield a new
 * group only after SetLocalAddress has stored a usable address for it. The Initialize methods pick
 * families and their order, from the address mode or from the groups negotiated for audio, and
 * create groups through AppendGroup, which draws on a line index seed and a mid counter shared by
 * all calls. The remaining methods mostly edit a caller's list in place, changing addresses, ports
 * or flags without adding or removing groups.
 */
#include "provider/sdp/SDPMediaAddressGroupHandler.h"

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/socket/AddressText.h"
#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaSession.h"

namespace vantorkit {
namespace {

constexpr char kClassName[] = "CSDPMediaAddressGroupHandler";

using media::CMediaAddressGroup;

// Tests the full text of the address, whereas IsHostUsable tests the host alone. Creating groups
// depends on the host test; mids and updates of existing groups depend on this one.
bool IsUsable(const CTransportAddress& address)
{
    return GetNetworkAddressType(address.ToString()) != 0;
}

bool IsHostUsable(const CTransportAddress& address)
{
    return GetNetworkAddressType(address.GetHost()) != 0;
}

// Any family other than IPv4 gets the IPv6 form, including a family that was never set.
const char* UnspecifiedHost(std::int32_t family)
{
    return family == media::eMEDIA_NETWORK_IPV4 ? "0.0.0.0" : "::";
}

}  // namespace

CSDPMediaAddressGroupHandler::CSDPMediaAddressGroupHandler(const CTransportAddress& localAddress)
{
    SetLocalAddress(localAddress);
}

void CSDPMediaAddressGroupHandler::SetLocalAddress(const CTransportAddress& address)
{
    // An unusable address is dropped without touching the stored one, so this method cannot be
    // used to clear a family. Groups built earlier keep their old host until one of the update
    // methods runs.
    if (!IsUsable(address)) {
        return;
    }
    if (address.GetNetworkType() == eIPv6) {
        m_V6Address = address;
    } else if (address.GetNetworkType() == eIPv4) {
        m_V4Address = address;
    }
}

bool CSDPMediaAddressGroupHandler::BothAddressesUsable() const
{
    return IsUsable(m_V4Address) && IsUsable(m_V6Address);
}

// Adds one group for the address, or none if its host is unusable. In that case the seed and the
// mid counter do not advance either, so line indexes stay without gaps.
void CSDPMediaAddressGroupHandler::AppendGroup(GroupList& groups, const CTransportAddress& address, std::int32_t family,
                                               bool assignMid, std::uint32_t flags)
{
    if (!IsHostUsable(address)) {
        return;
    }
    CMediaAddressGroup group;
    // The port starts at 0, since only the host is known to be right for media at this point.
    group.m_LocalAddress = media::CTransportAddress(address.GetHost(), 0, media::eMEDIA_TRANSPORT_UDP, family);
    // The group takes the current seed and the next one gets the value after it: with a seed of 4,
    // an IPv4 and an IPv6 group get indexes 4 and 5.
    group.m_nMediaLineIndex = static_cast<std::int32_t>(m_nMediaLineOrderSeed++);
    if (assignMid) {
        GenerateMid(group);
    }
    // Must come after GenerateMid, which sets the flags to 1 itself; in this order the caller's
    // value is the one that stays.
    group.m_unFlags = flags;
    groups.push_back(group);
}

void CSDPMediaAddressGroupHandler::GetV4MediaAddressGroup(GroupList& groups, bool assignMid, std::uint32_t flags)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetV4MediaAddressGroup"};
    AppendGroup(groups, m_V4Address, media::eMEDIA_NETWORK_IPV4, assignMid, flags);
}

void CSDPMediaAddressGroupHandler::GetV6MediaAddressGroup(GroupList& groups, bool assignMid, std::uint32_t flags)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "GetV6MediaAddressGroup"};
    AppendGroup(groups, m_V6Address, media::eMEDIA_NETWORK_IPV6, assignMid, flags);
}

void CSDPMediaAddressGroupHandler::GenerateMid(CMediaAddressGroup& group)
{
    group.m_unFlags = 1;
    // A mid is given only when two families are really on offer, which takes a dual-stack mode and
    // a usable address for both. Otherwise m_sMid stays empty, which IsMidInUse later reads as "no
    // mids". With the counter at 2, the next mid is "3".
    if (BothAddressesUsable() && (m_eMediaAddressMode == eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST ||
                                  m_eMediaAddressMode == eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST)) {
        group.m_sMid = ToString(++m_nMidCounter);
    }
}

// Appends to the list without clearing it. The preferred modes add at most one group and turn to
// the other family only when the preferred host is unusable. The dual-stack modes try both, and
// the order of the calls decides which family gets the lower line index.
void CSDPMediaAddressGroupHandler::InitializeMediaAddressGroups(GroupList& groups)
{
    switch (m_eMediaAddressMode) {
    case eMEDIA_ADDRESS_IPV4_PREFERRED:
        if (IsHostUsable(m_V4Address)) {
            GetV4MediaAddressGroup(groups, true, 1);
        } else {
            GetV6MediaAddressGroup(groups, true, 1);
        }
        break;
    case eMEDIA_ADDRESS_IPV6_PREFERRED:
        if (IsHostUsable(m_V6Address)) {
            GetV6MediaAddressGroup(groups, true, 1);
        } else {
            GetV4MediaAddressGroup(groups, true, 1);
        }
        break;
    case eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST:
        GetV4MediaAddressGroup(groups, true, 1);
        GetV6MediaAddressGroup(groups, true, 1);
        break;
    case eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST:
        GetV6MediaAddressGroup(groups, true, 1);
        GetV4MediaAddressGroup(groups, true, 1);
        break;
    default:
        break;
    }
}

// Repeats the address families of the audio connection's groups in the same order, so that a new
// offer matches what was negotiated. Without audio or without groups it starts afresh from the
// address mode.
void CSDPMediaAddressGroupHandler::InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia(
    GroupList& groups, const media::CMediaSession& session)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia"};
    const media::CAudioConnection* audio = session.GetAudioConnection();
    if (!audio || audio->GetMediaAddressGroups().empty()) {
        InitializeMediaAddressGroups(groups);
        return;
    }
    // The first group stands for the whole list. Old mids are not copied; new ones come from the
    // counter, and only if GenerateMid's conditions still hold.
    const bool useMids = !audio->GetMediaAddressGroups().front().m_sMid.empty();
    if (!useMids) {
        VT_LOG_DEBUG << CLogMethod{kClassName, "InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia"}
                     << "Update Mid = 0";
    }
    // A family whose stored address is no longer usable adds nothing, so the new list can be
    // shorter than the negotiated one. Only the family is taken over; host and line index are new.
    for (const CMediaAddressGroup& audioGroup : audio->GetMediaAddressGroups()) {
        if (audioGroup.m_LocalAddress.GetNetworkType() == media::eMEDIA_NETWORK_IPV4) {
            GetV4MediaAddressGroup(groups, useMids, 1);
        } else {
            GetV6MediaAddressGroup(groups, useMids, 1);
        }
    }
}

bool CSDPMediaAddressGroupHandler::IsMidInUse(const media::CMediaConnection& connection) const
{
    const auto& groups = connection.GetMediaAddressGroups();
    return !groups.empty() && !groups.front().m_sMid.empty();
}

void CSDPMediaAddressGroupHandler::ResetMediaLineOrderSeedValue(std::uint32_t seed)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "ResetMediaLineOrderSeedValue"} << "Previous Seed = " << m_nMediaLineOrderSeed
                 << "New Seed = " << seed;
    // The seed may only stay or grow, which keeps line indexes already handed out from being used
    // again. With a seed of 4, a request for 6 is taken and one for 2 is logged and ignored.
    if (seed >= m_nMediaLineOrderSeed) {
        m_nMediaLineOrderSeed = seed;
    } else {
        VT_LOG_ERROR << CLogMethod{kClassName, "ResetMediaLineOrderSeedValue"}
                     << ": New seed cant be less than old one";
    }
}

// Refreshes hosts only; ports and flags stay as they are. Groups that are not enabled get the
// unspecified host in the family of their remote address, while enabled ones get the stored
// address of their own local family.
void CSDPMediaAddressGroupHandler::UpdateLocalAddressInMediaAddressGroup(GroupList& groups)
{
    constexpr const char* kMethod = "UpdateLocalAddressInMediaAddressGroup";
    for (CMediaAddressGroup& group : groups) {
        media::CTransportAddress& local = group.m_LocalAddress;
        if (!group.IsEnabled()) {
            const std::int32_t family = group.m_RemoteAddress.GetNetworkType();
            local.SetNetworkType(family);
            local.SetHost(UnspecifiedHost(family));
        } else if (local.GetNetworkType() == media::eMEDIA_NETWORK_IPV6 ||
                   local.GetNetworkType() == media::eMEDIA_NETWORK_IPV4) {
            const bool v6 = local.GetNetworkType() == media::eMEDIA_NETWORK_IPV6;
            const CTransportAddress& address = v6 ? m_V6Address : m_V4Address;
            if (IsUsable(address)) {
                VT_LOG_DEBUG << CLogMethod{kClassName, kMethod} << (v6 ? ": IPV6" : ": IPV4")
                             << " media address is now valid, replacing " << local.GetHost() << " with "
                             << address.GetHost();
                local.SetHost(address.GetHost());
            } else {
                // Without a usable stored address the old host is kept, so a temporary loss of one
                // family does not wipe a working group.
                VT_LOG_WARNING << CLogMethod{kClassName, kMethod} << (v6 ? ": IPV6" : ": IPV4")
                               << " media address not yet valid, preserving existing address: " << local.GetHost();
            }
        }
        VT_LOG_DEBUG << CLogMethod{kClassName, kMethod} << ": Local Address - " << local.GetHost()
                     << ", Local NetType - " << local.GetNetworkType();
    }
}

void CSDPMediaAddressGroupHandler::UpdateMediaAddressGroups(GroupList& groups, const GroupList& activeGroups, bool apply)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "UpdateMediaAddressGroups"};
    // Only the sizes of the lists are compared. When they differ, hosts are refreshed and apply
    // has no effect; when they match, addresses and flags are reassigned, provided apply is set.
    if (activeGroups.size() != groups.size()) {
        UpdateLocalAddressInMediaAddressGroup(groups);
    } else {
        UpdateMediaAddressGroupAsPerMediaAddressMode(groups, apply);
    }
}

void CSDPMediaAddressGroupHandler::UpdateMediaAddressGroupAsPerMediaAddressMode(GroupList& groups, bool apply)
{
    VT_LOG_DEBUG << CLogMethod{kClassName, "UpdateMediaAddressGroupAsPerMediaAddressMode"};
    if (!apply || groups.empty()) {
        return;
    }
    // A single group follows the family of its remote address, whatever the address mode is. If
    // there is no usable local address of that family, the group moves to the other one: a remote
    // IPv6 address without local IPv6 gets the IPv4 host and network type.
    if (groups.size() == 1) {
        CMediaAddressGroup& group = groups.front();
        switch (group.m_RemoteAddress.GetNetworkType()) {
        case media::eMEDIA_NETWORK_IPV6:
            if (IsUsable(m_V6Address)) {
                ApplyV6Address(groups, 1);
            } else {
                group.m_LocalAddress.SetHost(m_V4Address.GetHost());
                group.m_LocalAddress.SetNetworkType(media::eMEDIA_NETWORK_IPV4);
                group.m_unFlags = 1;
            }
            break;
        case media::eMEDIA_NETWORK_IPV4:
            if (IsUsable(m_V4Address)) {
                ApplyV4Address(groups, 1);
            } else {
                group.m_LocalAddress.SetHost(m_V6Address.GetHost());
                group.m_LocalAddress.SetNetworkType(media::eMEDIA_NETWORK_IPV6);
                group.m_unFlags = 1;
            }
            break;
        default:
            break;
        }
        return;
    }
    // With several groups, the family named first in the mode gets flags 1 and the other gets 0.
    // For IPv4 first, a remote IPv4 group ends with 1 and a remote IPv6 group with 0. In the other
    // modes several groups are left unchanged.
    if (m_eMediaAddressMode == eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST) {
        ApplyV4Address(groups, 1);
        ApplyV6Address(groups, 0);
    } else if (m_eMediaAddressMode == eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST) {
        ApplyV6Address(groups, 1);
        ApplyV4Address(groups, 0);
    }
}

void CSDPMediaAddressGroupHandler::ApplyV4Address(GroupList& groups, std::uint32_t flags)
{
    for (CMediaAddressGroup& group : groups) {
        // Groups are matched by remote family, not local, so a group whose local side was of the
        // other family is switched over here. The network type is therefore set along with the
        // host.
        if (group.m_RemoteAddress.GetNetworkType() == media::eMEDIA_NETWORK_IPV4) {
            group.m_LocalAddress.SetHost(m_V4Address.GetHost());
            group.m_LocalAddress.SetNetworkType(media::eMEDIA_NETWORK_IPV4);
            group.m_unFlags = flags;
        }
    }
}

void CSDPMediaAddressGroupHandler::ApplyV6Address(GroupList& groups, std::uint32_t flags)
{
    for (CMediaAddressGroup& group : groups) {
        if (group.m_RemoteAddress.GetNetworkType() == media::eMEDIA_NETWORK_IPV6) {
            group.m_LocalAddress.SetHost(m_V6Address.GetHost());
            group.m_LocalAddress.SetNetworkType(media::eMEDIA_NETWORK_IPV6);
            group.m_unFlags = flags;
        }
    }
}

void CSDPMediaAddressGroupHandler::EnableUsableMediaAddressGroups(GroupList& groups, std::uint32_t flags)
{
    const bool v4 = IsUsable(m_V4Address);
    const bool v6 = IsUsable(m_V6Address);
    for (CMediaAddressGroup& group : groups) {
        const std::int32_t family = group.m_LocalAddress.GetNetworkType();
        if ((family == media::eMEDIA_NETWORK_IPV4 && v4) || (family == media::eMEDIA_NETWORK_IPV6 && v6)) {
            // Replaces the low byte and keeps the higher bits: 0x0305 with flags 1 becomes 0x0301.
            // Groups whose local family has no usable address keep their flags untouched.
            group.m_unFlags = (group.m_unFlags & ~0xFFu) | (flags & 0xFFu);
        }
    }
}

void CSDPMediaAddressGroupHandler::SetUnspecifiedLocalAddress(CMediaAddressGroup& group, bool keepPort)
{
    // The port that can be kept is the remote one, not the previous local port, because the whole
    // local address is replaced below.
    const std::uint16_t port = keepPort ? group.m_RemoteAddress.GetPort() : 0;
    group.m_LocalAddress =
        media::CTransportAddress(UnspecifiedHost(group.m_RemoteAddress.GetNetworkType()), port,
                                 media::eMEDIA_TRANSPORT_TCP, media::eMEDIA_NETWORK_IPV4);
}

void CSDPMediaAddressGroupHandler::DisableMediaAddressGroups(GroupList& groups, bool keepPort)
{
    for (CMediaAddressGroup& group : groups) {
        SetUnspecifiedLocalAddress(group, keepPort);
        // Clears all the bits, including the higher ones that EnableUsableMediaAddressGroups would
        // preserve, so enabling a group again does not bring them back.
        group.m_unFlags = 0;
    }
}

// Resets the host but keeps the port, the family and the flags. Since the family survives,
// UpdateLocalAddressInMediaAddressGroup can still find the right stored address for an enabled
// group later.
void CSDPMediaAddressGroupHandler::ClearLocalAddresses(GroupList& groups)
{
    for (CMediaAddressGroup& group : groups) {
        const std::int32_t family = group.m_LocalAddress.GetNetworkType();
        if (family == media::eMEDIA_NETWORK_IPV4 || family == media::eMEDIA_NETWORK_IPV6) {
            group.m_LocalAddress.SetHost(UnspecifiedHost(family));
        }
    }
}

void CSDPMediaAddressGroupHandler::ClearLocalPorts(GroupList& groups)
{
    for (CMediaAddressGroup& group : groups) {
        group.m_LocalAddress.SetPort(0);
    }
}

}  // namespace vantorkit
