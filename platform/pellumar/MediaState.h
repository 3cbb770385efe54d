// The direction of a connection: what this side asks for (local) and what the
// peer said (remote); the negotiated direction combines the two.
#pragma once

#include <cstdint>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

class CMediaState {
public:
    CMediaState() = default;
    explicit CMediaState(std::int32_t local, std::int32_t remote = eMEDIA_DIRECTION_NONE)
        : m_eLocal(local), m_eRemote(remote)
    {
    }

    std::int32_t GetLocalDirection() const { return m_eLocal; }
    void SetLocalDirection(std::int32_t direction) { m_eLocal = direction; }
    std::int32_t GetRemoteDirection() const { return m_eRemote; }
    void SetRemoteDirection(std::int32_t direction) { m_eRemote = direction; }

    bool IsIdle() const { return m_eLocal == eMEDIA_DIRECTION_NONE; }
    bool IsSendRecv() const { return m_eLocal == eMEDIA_DIRECTION_SENDRECV; }
    bool IsLocalSendOnly() const { return m_eLocal == eMEDIA_DIRECTION_SENDONLY; }
    bool IsLocalRecvOnly() const { return m_eLocal == eMEDIA_DIRECTION_RECVONLY; }
    bool IsInactive() const { return m_eLocal == eMEDIA_DIRECTION_INACTIVE; }
    bool IsRemoteSendRecv() const { return m_eRemote == eMEDIA_DIRECTION_SENDRECV; }
    bool IsRemoteSendOnly() const { return m_eRemote == eMEDIA_DIRECTION_SENDONLY; }
    bool IsRemoteRecvOnly() const { return m_eRemote == eMEDIA_DIRECTION_RECVONLY; }
    bool IsRemoteInactive() const { return m_eRemote == eMEDIA_DIRECTION_INACTIVE; }

    // This side sends when it asks to send and the peer receives, and receives
    // when it asks to and the peer sends; a peer that said nothing yet agrees.
    std::int32_t GetNegotiatedDirection() const;

    bool operator==(const CMediaState& other) const
    {
        return m_eLocal == other.m_eLocal && m_eRemote == other.m_eRemote;
    }

private:
    std::int32_t m_eLocal = eMEDIA_DIRECTION_NONE;
    std::int32_t m_eRemote = eMEDIA_DIRECTION_NONE;
};

}  // namespace vantorkit::media
