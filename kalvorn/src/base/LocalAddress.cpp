#include "base/LocalAddress.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/Log.h"
#include "base/StringUtils.h"
#include "base/SystemServices.h"
#include "base/TransportAddress.h"
#include "base/dns/DNSResolver.h"
#include "base/http/EndpointInfo.h"
#include "base/socket/SocketAddress.h"

namespace vantorkit {
namespace {

constexpr char kAnyIPv4Address[] = "0.0.0.0";
constexpr char kLinePrefix[] = "CCoreFacilities::ResolveLocalIP - ";

void LogSystemError(const char* text, int error)
{
    VT_LOG_ERROR << kLinePrefix << text << error << ", system error string: " << GetErrorText(error);
}

void CloseSocket(int fd)
{
    if (close(fd) != 0) {
        LogSystemError("CLOSESOCKET function failed with error: ", errno);
    }
}

bool IsAnyAddress(const CTransportAddress& address)
{
    return address.GetHost() == "0.0.0.0" || address.GetHost() == "::";
}

// The first address of the list whose text reads as the family.
std::string FirstOfFamily(const std::vector<std::string>& addresses, etNetworkType family)
{
    for (const std::string& address : addresses) {
        CTransportAddress parsed;
        if (parsed.Set(address, 0, eUDP, eIPv4) && parsed.GetNetworkType() == family) {
            return address;
        }
    }
    return {};
}

// A URL keeps the brackets of an IPv6 host; the resolver wants the bare address.
std::string WithoutBrackets(const std::string& host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return host.substr(1, host.size() - 2);
    }
    return host;
}

}  // namespace

std::string ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6,
                           const void* logObject)
{
    auto resolver = std::make_shared<CDNSResolver>(nullptr, false, nullptr);
    return ResolveLocalIP(*resolver, serverURL, allowIPv6, preferRemoteIPv6, logObject);
}

std::string ResolveLocalIP(CDNSResolver& resolver, const std::string& serverURL, bool allowIPv6,
                           bool preferRemoteIPv6, const void* logObject)
{
    const CEndpointInfo endpoint(serverURL);
    const CLogPrefix prefix{"CCoreFacilities", logObject, "ResolveLocalIP"};
    VT_LOG_DEBUG << prefix << "Connecting to server FQDN : " << endpoint.GetHost()
                 << " , port : " << endpoint.GetPort()
                 << " , bPreferRemoteIPv6Address = " << BoolToString(preferRemoteIPv6);

    std::vector<std::string> addresses = resolver.GetHostAddresses(WithoutBrackets(endpoint.GetHost()));

    const CLogPrefix matchPrefix{"CCoreFacilities", logObject, "operator()"};
    const std::string ipv6Address = FirstOfFamily(addresses, eIPv6);
    if (!ipv6Address.empty()) {
        VT_LOG_DEBUG << matchPrefix << "Resolved IPv6 address = " << ipv6Address;
    }
    const std::string ipv4Address = FirstOfFamily(addresses, eIPv4);
    if (!ipv4Address.empty()) {
        VT_LOG_DEBUG << matchPrefix << "Resolved IPv4 address = " << ipv4Address;
    }

    std::string remoteAddress;
    if (allowIPv6 && preferRemoteIPv6 && !ipv6Address.empty()) {
        remoteAddress = ipv6Address;
    } else if (!ipv4Address.empty()) {
        remoteAddress = ipv4Address;
    }

    // Where the network synthesises IPv6 for IPv4 texts, this gives the synthesised form.
    addrinfo* result = nullptr;
    if (getaddrinfo(remoteAddress.c_str(), nullptr, nullptr, &result) == 0) {
        addresses = resolver.AddrInfoToAddressStrings(result);
        freeaddrinfo(result);
    }
    if (const std::string synthesised = FirstOfFamily(addresses, eIPv6); !synthesised.empty()) {
        remoteAddress = synthesised;
    }

    VT_LOG_DEBUG << prefix << "Connecting to server remote IP : " << remoteAddress;
    return ResolveLocalIP(remoteAddress, endpoint.GetPort());
}

std::string ResolveLocalIP(const std::string& remoteAddress, std::uint16_t port)
{
    CSocketAddress remote;
    remote.FillSockAddr(CTransportAddress(remoteAddress, port, eUDP, eIPv4));
    const int fd = socket(remote.GetFamily(), SOCK_DGRAM, 0);
    if (fd < 0) {
        LogSystemError("socket function failed with error: ", errno);
        return kAnyIPv4Address;
    }
    VT_LOG_DEBUG << kLinePrefix << "Created socket";

    // Linux routes a datagram connect to the any-address over loopback; there is no
    // server there, so refuse it as BSD stacks do.
    const bool connected = !IsAnyAddress(remote) && connect(fd, remote.GetSockAddr(), remote.GetSockAddrLength()) == 0;
    if (!connected) {
        LogSystemError("connect function failed with error: ", IsAnyAddress(remote) ? EADDRNOTAVAIL : errno);
        CloseSocket(fd);
        return kAnyIPv4Address;
    }
    VT_LOG_DEBUG << kLinePrefix << "Connected to server " << remoteAddress;

    CSocketAddress local;
    local.FillSockAddr(CTransportAddress(remote.GetFamily() == AF_INET6 ? "::" : "", 0, eUDP,
                                         remote.GetFamily() == AF_INET6 ? eIPv6 : eIPv4));
    socklen_t length = local.GetSockAddrLength();
    if (getsockname(fd, local.GetSockAddr(), &length) != 0) {
        LogSystemError("Unable to obtain the local IP Address information. getsockname returned: ", errno);
        CloseSocket(fd);
        return kAnyIPv4Address;
    }
    VT_LOG_DEBUG << kLinePrefix << "Executed getsockname";
    local.FromSockAddr();
    VT_LOG_DEBUG << kLinePrefix << "Retrieved local IP: " << local.GetHost();
    VT_LOG_DEBUG << kLinePrefix << "Closing socket";
    CloseSocket(fd);
    return local.GetHost();
}

}  // namespace vantorkit
