// How a SIP user connects: its signalling servers, the local address and ports
// to use, and the connection timing settings.
#pragma once

#include <cstdint>
#include <memory>

#include "base/PortSelector.h"
#include "base/TransportAddress.h"
#include "provider/interface/common/SignalingServer.h"

namespace vantorkit {

class ICertificateManager;

class CConnectionPolicy {
public:
    // signalingEnvironment 1 is the standard environment.
    CConnectionPolicy(const CSignalingServerGroup& servers, std::int32_t signalingEnvironment)
        : m_SignalingServerGroup(servers), m_nSignalingEnvironment(signalingEnvironment)
    {
    }
    virtual ~CConnectionPolicy() = default;
    CConnectionPolicy(const CConnectionPolicy&) = default;
    CConnectionPolicy& operator=(const CConnectionPolicy&) = default;

    CSignalingServerGroup m_SignalingServerGroup;
    CTransportAddress m_LocalAddress;
    std::shared_ptr<ICertificateManager> m_pCertificateManager;
    std::uint16_t m_usSetting1 = 30;
    std::uint16_t m_usSetting2 = 0;
    std::uint16_t m_usSetting3 = 30;
    std::uint16_t m_usSetting4 = 3;
    std::uint16_t m_usSetting5 = 2;
    std::uint16_t m_usSetting6 = 1800;
    std::int32_t m_nSignalingEnvironment;
    CPortRange m_PortRange{0, 0};
    std::uint16_t m_usSetting7 = 3;
};

}  // namespace vantorkit
