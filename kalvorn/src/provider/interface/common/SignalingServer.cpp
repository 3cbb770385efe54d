/*
 * Builds a server's address text, host name and port map from one of three inputs: a transport
 * with host and port, a host name with a finished port map, or a single address text that is taken
 * apart. All three constructors keep eSIGNALING_TRANSPORT_NONE out of the port map.
 */
#include "provider/interface/common/SignalingServer.h"

#include "base/socket/AddressText.h"

namespace vantorkit {

namespace {

const char* TransportPrefix(etSignalingServerTransportType transport)
{
    switch (transport) {
    case eSIGNALING_TRANSPORT_TCP:
        return "tcp://";
    case eSIGNALING_TRANSPORT_UDP:
        return "udp://";
    case eSIGNALING_TRANSPORT_TLS:
        return "tls://";
    default:
        return "";
    }
}

// Whatever is neither UDP nor TLS counts as TCP, so the result is never eSIGNALING_TRANSPORT_NONE.
etSignalingServerTransportType FromTransportType(etTransportType transport)
{
    switch (transport) {
    case eUDP:
        return eSIGNALING_TRANSPORT_UDP;
    case eTLS:
        return eSIGNALING_TRANSPORT_TLS;
    default:
        return eSIGNALING_TRANSPORT_TCP;
    }
}

}  // namespace

CSignalingServer::CSignalingServer(etSignalingServerTransportType transport, const std::string& host,
                                   std::uint16_t port, std::int32_t failbackPolicy,
                                   const TransportAddresses& addresses, const Routes& routes, bool permanentMember)
    : m_sAddress(TransportPrefix(transport) + host),
      m_nFailbackPolicy(failbackPolicy),
      m_TransportAddresses(addresses),
      m_PreloadedRoutes(routes),
      m_bPermanentMemberOfRegistrationGroup(permanentMember)
{
    if (port != 0) {
        m_sAddress += ":" + std::to_string(port);
        if (transport != eSIGNALING_TRANSPORT_NONE) {
            m_TransportPorts[transport] = port;
        }
    }
}

CSignalingServer::CSignalingServer(const std::string& hostName, const TransportPorts& ports,
                                   std::int32_t failbackPolicy, const Routes& routes, bool permanentMember)
    : m_sAddress(hostName),
      m_sHostName(hostName),
      m_nFailbackPolicy(failbackPolicy),
      m_TransportPorts(ports),
      m_PreloadedRoutes(routes),
      m_bPermanentMemberOfRegistrationGroup(permanentMember)
{
    m_TransportPorts.erase(eSIGNALING_TRANSPORT_NONE);
}

CSignalingServer::CSignalingServer(const std::string& addressText, std::int32_t failbackPolicy,
                                   const TransportAddresses& addresses, const Routes& routes, bool permanentMember)
    : m_sAddress(addressText),
      m_sHostName(addressText),
      m_nFailbackPolicy(failbackPolicy),
      m_TransportAddresses(addresses),
      m_PreloadedRoutes(routes),
      m_bPermanentMemberOfRegistrationGroup(permanentMember)
{
    std::uint16_t port = 0;
    ParseTransportAddressString(addressText, port, &m_sHostName, nullptr);
    etTransportType transport = eTCP;
    std::string rest;
    // Without a prefix there is no transport to file the port under: the map stays empty and the
    // port remains visible in the address only.
    if (ParseTransportPrefix(m_sHostName, transport, &rest)) {
        m_sHostName = rest;
        m_TransportPorts[FromTransportType(transport)] = port;
    }
}

}  // namespace vantorkit
