// The BFCP attributes of one side of a BFCP connection (RFC 4583): the
// floor-control role, the connection setup, and the conference, user and
// floor ids that the floor-control server announces.
#pragma once

#include <cstdint>

#include "platform/pellumar/MediaTypes.h"

namespace vantorkit::media {

class CBFCPAttributes {
public:
    // "none", "c-only", "s-only", "c-s", "c-only s-only"; "none" for any other value.
    static const char* GetChannelRoleStr(std::int32_t role);
    // "holdconn" for 0, "active", "passive", "actpass"; "holdconn" for any other value.
    static const char* GetSetupStr(std::int32_t setup);

    const char* GetChannelRoleStr() const { return GetChannelRoleStr(m_nChannelRole); }
    const char* GetSetupStr() const { return GetSetupStr(m_nSetup); }

    std::int32_t GetChannelRole() const { return m_nChannelRole; }
    void SetChannelRole(std::int32_t role) { m_nChannelRole = role; }
    std::int32_t GetSetup() const { return m_nSetup; }
    void SetSetup(std::int32_t setup) { m_nSetup = setup; }
    std::uint32_t GetConfId() const { return m_unConfId; }
    void SetConfId(std::uint32_t id) { m_unConfId = id; }
    std::uint32_t GetUserId() const { return m_unUserId; }
    void SetUserId(std::uint32_t id) { m_unUserId = id; }
    std::uint32_t GetFloorIdNum() const { return m_unFloorIdNum; }
    void SetFloorIdNum(std::uint32_t id) { m_unFloorIdNum = id; }
    std::uint32_t GetFloorIdMstrm() const { return m_unFloorIdMstrm; }
    void SetFloorIdMstrm(std::uint32_t stream) { m_unFloorIdMstrm = stream; }

    bool operator==(const CBFCPAttributes& other) const;

private:
    std::int32_t m_nChannelRole = eBFCP_ROLE_NONE;
    std::int32_t m_nSetup = eBFCP_SETUP_NONE;
    std::uint32_t m_unConfId = 0;
    std::uint32_t m_unUserId = 0;
    std::uint32_t m_unFloorIdNum = 0;
    std::uint32_t m_unFloorIdMstrm = 0;
};

}  // namespace vantorkit::media
