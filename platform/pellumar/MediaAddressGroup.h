// One address alternative of a media connection: what this side offers
// (local) and what the peer gave (remote) for it, its ANAT mid, whether this
// side uses it, and the position of its m-line in the SDP.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pellumar/TransportAddress.h"

namespace vantorkit::media {

struct CMediaAddressGroup {
    static constexpr std::uint32_t kEnabled = 1;  // bit 0 of the flags

    bool IsEnabled() const { return (m_unFlags & kEnabled) != 0; }
    bool operator==(const CMediaAddressGroup& other) const
    {
        return m_LocalAddress == other.m_LocalAddress && m_RemoteAddress == other.m_RemoteAddress &&
               m_sMid == other.m_sMid && m_unFlags == other.m_unFlags && m_nMediaLineIndex == other.m_nMediaLineIndex;
    }

    CTransportAddress m_LocalAddress;
    CTransportAddress m_RemoteAddress;
    std::string m_sMid;
    std::uint32_t m_unFlags = 0;
    std::int32_t m_nMediaLineIndex = -1;
};

}  // namespace vantorkit::media
