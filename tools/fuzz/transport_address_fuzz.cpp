// fuzz-lib: kalvorn_static
// Address texts into the transport prefix and host:port parsers, the transport address and
// the socket address; an accepted numeric address must write a text that reads back the same.
// Host names as a connection's remote: the socket address of a name, the network stand-in's
// endpoint and its checks of names and numeric addresses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/SystemServices.h"
#include "base/TransportAddress.h"
#include "base/socket/AddressText.h"
#include "base/socket/SocketAddress.h"
#include "platform/nw/Endpoint.h"
#include "platform/nw/Resolver.h"

using namespace vantorkit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    etTransportType transport = eTCP;
    std::string rest;
    ParseTransportPrefix(text, transport, &rest);

    std::uint16_t port = 0;
    std::string host;
    etNetworkType family = eIPv4;
    ParseTransportAddressString(text, port, &host, &family);
    ParseTransportAddressString(rest, port, nullptr, nullptr);

    CTransportAddress address;
    if (address.Set(text, 5060, eUDP, eIPv4)) {
        address.ToString();
        // Only the characters of an accepted host are checked; a host that really is an
        // address must read back from the written text unchanged.
        CSocketAddress socketAddress;
        if (socketAddress.FillSockAddr(address)) {
            socketAddress.FromSockAddr();
            CTransportAddress again;
            if (!again.Set(address.ToString(), address.GetPort(), address.GetTransport(), address.GetNetworkType()) ||
                again.ToString() != address.ToString() || again.GetHost() != address.GetHost()) {
                std::abort();
            }
        }
    }

    CSocketAddress named;
    if (named.SetHostName(text, 5061, eTLS) && named.GetHost() != text) {
        std::abort();
    }
    named.FillSockAddrOrName(address);
    platform::nw::IsInvalidDomainName(text);
    platform::nw::NumericAddress(text, 5060);
    platform::nw::Endpoint::CreateHost(text, text);

    const std::size_t half = size / 2;
    AreIPAddressesEqual(text.substr(0, half), text.substr(half));
    return 0;
}
