#include "kalvorn/VTDNSTransportAddress.h"

std::shared_ptr<VTDNSTransportAddress> VTDNSTransportAddress::initWithAddress(std::string address,
                                                                              std::uint64_t port,
                                                                              std::uint64_t transport)
{
    std::shared_ptr<VTDNSTransportAddress> value(new VTDNSTransportAddress());
    value->m_sAddress = std::move(address);
    value->m_ullPort = port;
    value->m_ullTransport = transport;
    return value;
}
