/*
 * Gives the text for BFCP role and setup codes, with a fallback for unknown ones, and compares two
 * sets of attributes.
 */
#include "platform/pellumar/BFCPAttributes.h"

namespace vantorkit::media {

const char* CBFCPAttributes::GetChannelRoleStr(std::int32_t role)
{
    switch (role) {
    case eBFCP_ROLE_CLIENT_ONLY:
        return "c-only";
    case eBFCP_ROLE_SERVER_ONLY:
        return "s-only";
    case eBFCP_ROLE_CLIENT_SERVER:
        return "c-s";
    case eBFCP_ROLE_CLIENT_ONLY_SERVER_ONLY:
        return "c-only s-only";
    // eBFCP_ROLE_NONE has no case of its own and ends up here together with unknown values.
    default:
        return "none";
    }
}

const char* CBFCPAttributes::GetSetupStr(std::int32_t setup)
{
    switch (setup) {
    case eBFCP_SETUP_ACTIVE:
        return "active";
    case eBFCP_SETUP_PASSIVE:
        return "passive";
    case eBFCP_SETUP_ACTPASS:
        return "actpass";
    default:
        return "holdconn";
    }
}

// Equality needs all six fields, so sides with the same role and setup still differ when one floor
// id does.
bool CBFCPAttributes::operator==(const CBFCPAttributes& other) const
{
    return m_nChannelRole == other.m_nChannelRole && m_nSetup == other.m_nSetup && m_unConfId == other.m_unConfId &&
           m_unUserId == other.m_unUserId && m_unFloorIdNum == other.m_unFloorIdNum &&
           m_unFloorIdMstrm == other.m_unFloorIdMstrm;
}

}  // namespace vantorkit::media
