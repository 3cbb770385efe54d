/*
 * Combines the local and remote directions into the one in force: each direction is split into a
 * sending and a receiving half, and a half survives only if the other side has its counterpart.
 */
#include "platform/pellumar/MediaState.h"

namespace vantorkit::media {
namespace {

bool Sends(std::int32_t direction)
{
    return direction == eMEDIA_DIRECTION_SENDONLY || direction == eMEDIA_DIRECTION_SENDRECV;
}

bool Receives(std::int32_t direction)
{
    return direction == eMEDIA_DIRECTION_RECVONLY || direction == eMEDIA_DIRECTION_SENDRECV;
}

}  // namespace

std::int32_t CMediaState::GetNegotiatedDirection() const
{
    if (m_eLocal == eMEDIA_DIRECTION_NONE) {
        return eMEDIA_DIRECTION_NONE;
    }
    if (m_eRemote == eMEDIA_DIRECTION_NONE) {
        return m_eLocal;
    }
    // Local sendrecv against remote sendonly leaves send false and receive true, so the result is
    // recvonly.
    const bool send = Sends(m_eLocal) && Receives(m_eRemote);
    const bool receive = Receives(m_eLocal) && Sends(m_eRemote);
    if (send && receive) {
        return eMEDIA_DIRECTION_SENDRECV;
    }
    if (send) {
        return eMEDIA_DIRECTION_SENDONLY;
    }
    return receive ? eMEDIA_DIRECTION_RECVONLY : eMEDIA_DIRECTION_INACTIVE;
}

}  // namespace vantorkit::media
