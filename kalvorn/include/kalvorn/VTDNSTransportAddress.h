// A transport address as the host application gives it for an RFC 3263 resolution:
// a numeric address text, a port and a transport (0 UDP, 1 TCP, any other TLS). Immutable.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/NSObject.h"

class VTDNSTransportAddress : public platform::foundation::NSObject {
public:
    // The object's state, defined inside the library.
    struct Impl;

    ~VTDNSTransportAddress() override;

    static std::shared_ptr<VTDNSTransportAddress> initWithAddress(std::string address, std::uint64_t port,
                                                                  std::uint64_t transport);

    const std::string& address() const;
    std::uint64_t port() const;
    std::uint64_t transport() const;

private:
    VTDNSTransportAddress();

    std::unique_ptr<Impl> m_pImpl;
};
