// What a VTSignalingServer keeps, and its conversions from and to the native server.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bindings/objc/Hidden.h"
#include "kalvorn/VTSignalingServer.h"
#include "provider/interface/common/SignalingServer.h"

struct VT_HIDDEN VTSignalingServer::Impl {
    // From a native record: its host name (not its address text), its ports under
    // the host's transport types (nil when it has none), its routes.
    static std::shared_ptr<VTSignalingServer> initWithNativeSignalingServer(const vantorkit::CSignalingServer* server);
    // Ports keep their low 16 bits. Without ports the record is made from the host
    // name alone (failback 0, no routes, not a permanent member).
    static vantorkit::CSignalingServer nativeSignalingServer(const VTSignalingServer& object);

    // A missing host name goes to the assertion handler (and is empty if it returns).
    void initialize(std::optional<std::string> hostName, std::optional<TransportTypeToPortMap> ports,
                    std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
                    bool isPermanentMemberOfRegistrationGroup);

    std::string m_sHostName;
    std::uint64_t m_unFailbackPolicy = 0;
    std::optional<TransportTypeToPortMap> m_TransportTypeToPortMap;
    std::optional<std::vector<std::string>> m_PreloadedRoutes;
    bool m_bPermanentMemberOfRegistrationGroup = false;
};
