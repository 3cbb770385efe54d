// Signalling servers as the provider interfaces pass them around: one server
// with its addresses and ports, registration groups of servers, and the group
// of registration groups that a user's connection policy holds. Plain values.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/TransportAddress.h"

namespace vantorkit {

enum etSignalingServerTransportType : std::int32_t {
    eSIGNALING_TRANSPORT_NONE = 0,
    eSIGNALING_TRANSPORT_TCP = 1,
    eSIGNALING_TRANSPORT_UDP = 2,
    eSIGNALING_TRANSPORT_TLS = 3,
};

class CSignalingServer {
public:
    using TransportAddresses = std::vector<CTransportAddress>;
    using TransportPorts = std::map<etSignalingServerTransportType, std::uint16_t>;
    using Routes = std::vector<std::string>;

    CSignalingServer() = default;
    // Address: the transport's prefix ("tcp://", "udp://", "tls://"; none for other
    // types), the host and ":port" when the port is not 0. The host name stays empty;
    // the port is entered under the transport when both are not 0.
    CSignalingServer(etSignalingServerTransportType transport, const std::string& host, std::uint16_t port,
                     std::int32_t failbackPolicy, const TransportAddresses& addresses = {},
                     const Routes& routes = {}, bool permanentMember = false);
    // Address and host name are the host name; a port under type 0 is dropped.
    CSignalingServer(const std::string& hostName, const TransportPorts& ports, std::int32_t failbackPolicy,
                     const Routes& routes = {}, bool permanentMember = false);
    // The address is the text; the host name is the text without its port and
    // without a "udp://", "tcp://" or "tls://" prefix (any case), whose transport
    // then receives the port (0 when the text has none).
    CSignalingServer(const std::string& addressText, std::int32_t failbackPolicy,
                     const TransportAddresses& addresses = {}, const Routes& routes = {},
                     bool permanentMember = false);

    const std::string& GetAddress() const { return m_sAddress; }
    const std::string& GetHostName() const { return m_sHostName; }
    // 0 automatic failback, any other value manual.
    std::int32_t GetFailbackPolicy() const { return m_nFailbackPolicy; }
    const TransportAddresses& GetTransportAddresses() const { return m_TransportAddresses; }
    const TransportPorts& GetTransportPorts() const { return m_TransportPorts; }
    const Routes& GetPreloadedRoutes() const { return m_PreloadedRoutes; }
    bool IsPermanentMemberOfRegistrationGroup() const { return m_bPermanentMemberOfRegistrationGroup; }

private:
    std::string m_sAddress;
    std::string m_sHostName;
    std::int32_t m_nFailbackPolicy = 0;
    TransportAddresses m_TransportAddresses;
    TransportPorts m_TransportPorts;
    Routes m_PreloadedRoutes;
    bool m_bPermanentMemberOfRegistrationGroup = false;
};

class CRegistrationGroup {
public:
    CRegistrationGroup() = default;
    explicit CRegistrationGroup(const CSignalingServer& server) : m_Servers{server}, m_unValue(1) {}

    std::vector<CSignalingServer> m_Servers;
    std::uint32_t m_unValue = 0;
};

class CSignalingServerGroup {
public:
    CSignalingServerGroup() = default;
    explicit CSignalingServerGroup(const CSignalingServer& server) : m_RegistrationGroups{CRegistrationGroup(server)}
    {
    }

    std::vector<CRegistrationGroup> m_RegistrationGroups;
};

}  // namespace vantorkit
