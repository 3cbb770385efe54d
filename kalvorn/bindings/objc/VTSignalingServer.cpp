/*
 * Builds host-side signaling servers, either from caller arguments or from a native record, and
 * turns them back into native records. The public factories funnel into initWithTransportType or
 * initWithHostName, which both fill the new object through Impl::initialize, while
 * initWithNativeSignalingServer writes the fields directly. Transport types, ports and failback
 * policy are stored as the caller gave them and are narrowed only in nativeSignalingServer.
 * Equality, hash and description therefore work on the wide host values. Once a factory has
 * returned, the methods here only read the fields.
 */
#include "bindings/objc/VTSignalingServerImpl.h"

#include <functional>

#include "platform/foundation/AssertionHandler.h"
#include "provider/interface/common/SignalingServer.h"

using vantorkit::CSignalingServer;

namespace {

constexpr char kClassName[] = "VTSignalingServer";

// Host transport types 1 TLS, 2 TCP, 3 UDP; anything else is native 0.
vantorkit::etSignalingServerTransportType NativeTransportType(std::uint64_t transportType)
{
    switch (transportType) {
        case 1:
            return vantorkit::eSIGNALING_TRANSPORT_TLS;
        case 2:
            return vantorkit::eSIGNALING_TRANSPORT_TCP;
        case 3:
            return vantorkit::eSIGNALING_TRANSPORT_UDP;
        default:
            return vantorkit::eSIGNALING_TRANSPORT_NONE;
    }
}

// Reverses NativeTransportType for the three named transports. Other values do not survive a round
// trip: host type 7 becomes native NONE and comes back as 0.
std::uint64_t HostTransportType(vantorkit::etSignalingServerTransportType transportType)
{
    switch (transportType) {
        case vantorkit::eSIGNALING_TRANSPORT_TLS:
            return 1;
        case vantorkit::eSIGNALING_TRANSPORT_TCP:
            return 2;
        case vantorkit::eSIGNALING_TRANSPORT_UDP:
            return 3;
        default:
            return 0;
    }
}

// An unknown type gives an empty prefix, so its entry in description() begins with the host name.
const char* TransportPrefix(std::uint64_t transportType)
{
    switch (transportType) {
        case 1:
            return "tls://";
        case 2:
            return "tcp://";
        case 3:
            return "udp://";
        default:
            return "";
    }
}

}  // namespace

VTSignalingServer::VTSignalingServer() : m_pImpl(std::make_unique<Impl>()) {}
VTSignalingServer::~VTSignalingServer() = default;

// Both construction paths from caller arguments end here, which keeps the missing-host check in
// one place. Nothing else is checked: an unknown transport type, a port above 65535 or a failback
// policy above 1 is stored unchanged.
void VTSignalingServer::Impl::initialize(std::optional<std::string> hostName,
                                         std::optional<TransportTypeToPortMap> ports, std::uint64_t failbackPolicy,
                                         std::optional<std::vector<std::string>> preloadedRoutes,
                                         bool isPermanentMemberOfRegistrationGroup)
{
    if (!hostName) {
        platform::foundation::AssertionHandler::handleFailure(
            "-[VTSignalingServer initWithHostName:transportTypeToPortMap:failbackPolicy:preloadedRoutes:"
            "isPermanentMemberOfRegistrationGroup:]",
            kClassName, __LINE__, "No host name specified.");
    }
    // value_or covers the case where the assertion handler returns, so the other methods can treat
    // the host name as a plain string.
    m_sHostName = hostName.value_or(std::string());
    m_unFailbackPolicy = failbackPolicy;
    m_TransportTypeToPortMap = std::move(ports);
    m_PreloadedRoutes = std::move(preloadedRoutes);
    m_bPermanentMemberOfRegistrationGroup = isPermanentMemberOfRegistrationGroup;
}

// Wraps the single transport and port in a one-entry map, so type 1 with port 5061 gives {1:
// 5061}. The map is present whatever the two values are.
std::shared_ptr<VTSignalingServer> VTSignalingServer::initWithTransportType(
    std::uint64_t transportType, std::optional<std::string> hostName, std::uint64_t port, std::uint64_t failbackPolicy,
    std::optional<std::vector<std::string>> preloadedRoutes, bool isPermanentMemberOfRegistrationGroup)
{
    std::shared_ptr<VTSignalingServer> server(new VTSignalingServer());
    server->m_pImpl->initialize(std::move(hostName), TransportTypeToPortMap{{transportType, port}}, failbackPolicy,
                                std::move(preloadedRoutes), isPermanentMemberOfRegistrationGroup);
    return server;
}

// Keeps a missing map and an empty map distinct. transportTypeToPortMap() and isEqual tell them
// apart, while hash() and nativeSignalingServer treat both as no ports.
std::shared_ptr<VTSignalingServer> VTSignalingServer::initWithHostName(
    std::optional<std::string> hostName, std::optional<TransportTypeToPortMap> transportTypeToPortMap,
    std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
    bool isPermanentMemberOfRegistrationGroup)
{
    std::shared_ptr<VTSignalingServer> server(new VTSignalingServer());
    server->m_pImpl->initialize(std::move(hostName), std::move(transportTypeToPortMap), failbackPolicy,
                                std::move(preloadedRoutes), isPermanentMemberOfRegistrationGroup);
    return server;
}

// Passes no host name, so this call reaches the assertion handler. If the handler returns, the
// server has an empty host, no port map and failback policy 0.
std::shared_ptr<VTSignalingServer> VTSignalingServer::init()
{
    return initWithHostName(std::nullopt, std::nullopt, 0, std::nullopt, false);
}

// Type 0 and port 0 enter the map as an ordinary entry. nativeSignalingServer then sees a
// non-empty map and passes the failback policy on, with port 0 under the NONE transport, unlike a
// server that has no map.
std::shared_ptr<VTSignalingServer> VTSignalingServer::serverWithHostname(std::optional<std::string> hostName,
                                                                         std::uint64_t failbackPolicy)
{
    return initWithTransportType(0, std::move(hostName), 0, failbackPolicy, std::nullopt, false);
}

// Routes are left as nullopt, not as an empty list. preloadedRoutes() shows the difference, but
// the native record does not, because nativeSignalingServer replaces nullopt with an empty list.
std::shared_ptr<VTSignalingServer> VTSignalingServer::serverWithTransportType(std::uint64_t transportType,
                                                                              std::optional<std::string> hostName,
                                                                              std::uint64_t port,
                                                                              std::uint64_t failbackPolicy)
{
    return initWithTransportType(transportType, std::move(hostName), port, failbackPolicy, std::nullopt, false);
}

std::shared_ptr<VTSignalingServer> VTSignalingServer::serverWithTransportType(std::uint64_t transportType,
                                                                              std::optional<std::string> hostName,
                                                                              std::uint64_t port,
                                                                              std::uint64_t failbackPolicy,
                                                                              bool isPermanentMemberOfRegistrationGroup)
{
    return initWithTransportType(transportType, std::move(hostName), port, failbackPolicy, std::nullopt,
                                 isPermanentMemberOfRegistrationGroup);
}

std::shared_ptr<VTSignalingServer> VTSignalingServer::serverWithTransportType(
    std::uint64_t transportType, std::optional<std::string> hostName, std::uint64_t port, std::uint64_t failbackPolicy,
    std::optional<std::vector<std::string>> preloadedRoutes, bool isPermanentMemberOfRegistrationGroup)
{
    return initWithTransportType(transportType, std::move(hostName), port, failbackPolicy, std::move(preloadedRoutes),
                                 isPermanentMemberOfRegistrationGroup);
}

std::shared_ptr<VTSignalingServer> VTSignalingServer::serverWithHostName(
    std::optional<std::string> hostName, std::optional<TransportTypeToPortMap> transportTypeToPortMap,
    std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
    bool isPermanentMemberOfRegistrationGroup)
{
    return initWithHostName(std::move(hostName), std::move(transportTypeToPortMap), failbackPolicy,
                            std::move(preloadedRoutes), isPermanentMemberOfRegistrationGroup);
}

// A null record gives a blank object, not a null pointer, so a null check on the result does not
// detect it. initialize is bypassed, so an empty native host name raises no assertion.
std::shared_ptr<VTSignalingServer> VTSignalingServer::Impl::initWithNativeSignalingServer(
    const CSignalingServer* server)
{
    std::shared_ptr<VTSignalingServer> object(new VTSignalingServer());
    Impl& impl = *object->m_pImpl;
    if (server == nullptr) {
        return object;
    }
    impl.m_sHostName = server->GetHostName();
    // Folds every non-zero native policy to 1, so description() of a converted server names one of
    // its two modes.
    impl.m_unFailbackPolicy = server->GetFailbackPolicy() != 0 ? 1 : 0;
    // With no native ports the field stays unset, which sends a later nativeSignalingServer call
    // down its host-only path again.
    if (!server->GetTransportPorts().empty()) {
        TransportTypeToPortMap ports;
        for (const auto& [transport, port] : server->GetTransportPorts()) {
            // Native types other than TLS, TCP and UDP share key 0; if several occur, the one
            // visited last stays.
            ports[HostTransportType(transport)] = port;
        }
        impl.m_TransportTypeToPortMap = std::move(ports);
    }
    impl.m_PreloadedRoutes = server->GetPreloadedRoutes();
    impl.m_bPermanentMemberOfRegistrationGroup = server->IsPermanentMemberOfRegistrationGroup();
    return object;
}

CSignalingServer VTSignalingServer::Impl::nativeSignalingServer(const VTSignalingServer& object)
{
    const Impl& impl = *object.m_pImpl;
    CSignalingServer::TransportPorts ports;
    if (impl.m_TransportTypeToPortMap) {
        // The cast turns port 70597 into 70597 - 65536 = 5061. Host types 0 and 9 both land on
        // NONE and so compete for one entry.
        for (const auto& [transport, port] : *impl.m_TransportTypeToPortMap) {
            // A later key of the same native type replaces an earlier one.
            ports[NativeTransportType(transport)] = static_cast<std::uint16_t>(port);
        }
    }
    if (ports.empty()) {
        // Part of the host text may name a transport and a port.
        return CSignalingServer(impl.m_sHostName, 0);
    }
    const CSignalingServer::Routes routes = impl.m_PreloadedRoutes.value_or(CSignalingServer::Routes());
    // Policies above 1 are narrowed here: 5 becomes 1, and a server rebuilt from this record
    // reports 1.
    return CSignalingServer(impl.m_sHostName, ports, impl.m_unFailbackPolicy != 0 ? 1 : 0, routes,
                            impl.m_bPermanentMemberOfRegistrationGroup);
}

// The cast gives null for a null argument as well as for another type, so both compare unequal.
// Routes and registration group membership take no part: servers that differ only there are equal.
// Ports are compared at full width, so 5061 and 70597 differ here although they give the same
// native port.
bool VTSignalingServer::isEqual(const platform::foundation::NSObject* other) const
{
    const auto* server = dynamic_cast<const VTSignalingServer*>(other);
    return server != nullptr && server->m_pImpl->m_sHostName == m_pImpl->m_sHostName &&
           server->m_pImpl->m_unFailbackPolicy == m_pImpl->m_unFailbackPolicy &&
           server->m_pImpl->m_TransportTypeToPortMap == m_pImpl->m_TransportTypeToPortMap;
}

// Uses only fields that isEqual compares, so equal servers hash alike; a field that isEqual
// ignores must stay out of here too. With the same host and policy, {1: 5061} and {2: 5060}
// collide, since each counts one port, and isEqual has to separate them.
std::size_t VTSignalingServer::hash() const
{
    // A dictionary's hash is its count.
    const std::size_t ports = m_pImpl->m_TransportTypeToPortMap ? m_pImpl->m_TransportTypeToPortMap->size() : 0;
    return std::hash<std::string>()(m_pImpl->m_sHostName) ^ ports ^
           static_cast<std::size_t>(m_pImpl->m_unFailbackPolicy);
}

std::string VTSignalingServer::description() const
{
    std::string text;
    if (m_pImpl->m_TransportTypeToPortMap) {
        for (const auto& [transport, port] : *m_pImpl->m_TransportTypeToPortMap) {
            text += TransportPrefix(transport) + m_pImpl->m_sHostName + ":" + std::to_string(port);
        }
    }
    if (m_pImpl->m_unFailbackPolicy == 0) {
        text += " failback: automatic";
    } else if (m_pImpl->m_unFailbackPolicy == 1) {
        // A policy of 2 or more adds no failback text, although the native record would carry it
        // as 1.
        text += " failback: manual";
    }
    return text;
}

// The getters that return references point into this object's own storage, so a caller must copy
// the value to keep it beyond the server's lifetime.
const std::string& VTSignalingServer::hostName() const { return m_pImpl->m_sHostName; }
std::uint64_t VTSignalingServer::failbackPolicy() const { return m_pImpl->m_unFailbackPolicy; }
const std::optional<VTSignalingServer::TransportTypeToPortMap>& VTSignalingServer::transportTypeToPortMap() const
{
    return m_pImpl->m_TransportTypeToPortMap;
}
const std::optional<std::vector<std::string>>& VTSignalingServer::preloadedRoutes() const
{
    return m_pImpl->m_PreloadedRoutes;
}
bool VTSignalingServer::isPermanentMemberOfRegistrationGroup() const
{
    return m_pImpl->m_bPermanentMemberOfRegistrationGroup;
}
