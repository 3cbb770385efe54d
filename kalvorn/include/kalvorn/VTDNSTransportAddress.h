// A transport address as the host application gives it for an RFC 3263 resolution:
// a numeric address text, a port and a transport (0 UDP, 1 TCP, any other TLS). Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTDNSTransportAddress : public platform::foundation::NSObject {
public:
    static std::shared_ptr<VTDNSTransportAddress> initWithAddress(std::string address, std::uint64_t port,
                                                                  std::uint64_t transport);

    const std::string& address() const { return m_sAddress; }
    std::uint64_t port() const { return m_ullPort; }
    std::uint64_t transport() const { return m_ullTransport; }

private:
    VTDNSTransportAddress() = default;

    std::string m_sAddress;
    std::uint64_t m_ullPort = 0;
    std::uint64_t m_ullTransport = 0;
};
