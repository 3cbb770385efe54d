// A signalling server: host name, a port per transport, the failback policy,
// preloaded routes and whether it stays a member of its registration group.
// Immutable. Transports: 0 unspecified, 1 TLS, 2 TCP, 3 UDP.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/NSObject.h"

class VTSignalingServer : public platform::foundation::NSObject {
public:
    // The object's state and its native conversions, defined inside the library.
    struct Impl;

    ~VTSignalingServer() override;

    using TransportTypeToPortMap = std::map<std::uint64_t, std::uint64_t>;

    // A host name is required: without one the assertion handler hears "No host name
    // specified." (and, when it lets the caller go on, the name is empty).
    static std::shared_ptr<VTSignalingServer> initWithTransportType(
        std::uint64_t transportType, std::optional<std::string> hostName, std::uint64_t port,
        std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
        bool isPermanentMemberOfRegistrationGroup);
    static std::shared_ptr<VTSignalingServer> initWithHostName(
        std::optional<std::string> hostName, std::optional<TransportTypeToPortMap> transportTypeToPortMap,
        std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
        bool isPermanentMemberOfRegistrationGroup);
    // No host name: always goes to the assertion handler.
    static std::shared_ptr<VTSignalingServer> init();

    static std::shared_ptr<VTSignalingServer> serverWithHostname(std::optional<std::string> hostName,
                                                                 std::uint64_t failbackPolicy);
    static std::shared_ptr<VTSignalingServer> serverWithTransportType(std::uint64_t transportType,
                                                                      std::optional<std::string> hostName,
                                                                      std::uint64_t port, std::uint64_t failbackPolicy);
    static std::shared_ptr<VTSignalingServer> serverWithTransportType(std::uint64_t transportType,
                                                                      std::optional<std::string> hostName,
                                                                      std::uint64_t port, std::uint64_t failbackPolicy,
                                                                      bool isPermanentMemberOfRegistrationGroup);
    static std::shared_ptr<VTSignalingServer> serverWithTransportType(
        std::uint64_t transportType, std::optional<std::string> hostName, std::uint64_t port,
        std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
        bool isPermanentMemberOfRegistrationGroup);
    static std::shared_ptr<VTSignalingServer> serverWithHostName(
        std::optional<std::string> hostName, std::optional<TransportTypeToPortMap> transportTypeToPortMap,
        std::uint64_t failbackPolicy, std::optional<std::vector<std::string>> preloadedRoutes,
        bool isPermanentMemberOfRegistrationGroup);

    const std::string& hostName() const;
    // 0 automatic, 1 manual.
    std::uint64_t failbackPolicy() const;
    const std::optional<TransportTypeToPortMap>& transportTypeToPortMap() const;
    const std::optional<std::vector<std::string>>& preloadedRoutes() const;
    bool isPermanentMemberOfRegistrationGroup() const;

    // Equal host name, failback policy and ports; routes and membership are not compared.
    bool isEqual(const platform::foundation::NSObject* other) const override;
    std::size_t hash() const override;
    // Per port in transport order "tls://host:5061" (no prefix for transport 0), then
    // " failback: automatic" or " failback: manual".
    std::string description() const override;

private:
    VTSignalingServer();

    std::unique_ptr<Impl> m_pImpl;
};
