/*
 * Holds an address, port and transport as one value, filled by initWithAddress and read through
 * getters.
 */
#include "bindings/objc/VTDNSTransportAddressImpl.h"

VTDNSTransportAddress::VTDNSTransportAddress() : m_pImpl(std::make_unique<Impl>()) {}
VTDNSTransportAddress::~VTDNSTransportAddress() = default;

// Nothing is checked here: an empty address or a port such as 70000 is stored as given, so code
// that needs a valid range has to test for it.
std::shared_ptr<VTDNSTransportAddress> VTDNSTransportAddress::initWithAddress(std::string address,
                                                                              std::uint64_t port,
                                                                              std::uint64_t transport)
{
    std::shared_ptr<VTDNSTransportAddress> value(new VTDNSTransportAddress());
    Impl& impl = *value->m_pImpl;
    impl.m_sAddress = std::move(address);
    impl.m_ullPort = port;
    impl.m_ullTransport = transport;
    return value;
}

const std::string& VTDNSTransportAddress::address() const { return m_pImpl->m_sAddress; }
std::uint64_t VTDNSTransportAddress::port() const { return m_pImpl->m_ullPort; }
std::uint64_t VTDNSTransportAddress::transport() const { return m_pImpl->m_ullTransport; }
