// The kernel's links, addresses and default routes as its routing messages
// (rtnetlink) tell them, and the interface through which the internet is
// reached. The reader checks every length against the buffer it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace platform::network {

struct LinkState {
    std::string name;
    std::uint32_t flags = 0;  // IFF_*
};

struct AddressState {
    int interfaceIndex = 0;
    int family = 0;            // AF_INET or AF_INET6
    std::uint32_t flags = 0;   // IFA_F_*
    std::uint8_t scope = 0;    // RT_SCOPE_*
};

struct DefaultRoute {
    int family = 0;
    int interfaceIndex = 0;
    std::uint32_t priority = 0;
};

struct KernelNetworkState {
    std::map<int, LinkState> links;
    std::vector<AddressState> addresses;
    std::vector<DefaultRoute> defaultRoutes;  // of the main table
};

enum class MessagesResult {
    eMore,   // every message read; a dump goes on
    eDone,   // the end of a dump
    eError,  // an error message, or a message that does not fit
};

// Adds the links, addresses and default routes that the buffer's messages
// announce to the state.
MessagesResult ReadRouteMessages(const std::uint8_t* data, std::size_t size, KernelNetworkState& state);

// The name of the interface through which the internet is reached: the up,
// running, non-loopback interface of the default route of lowest priority that
// has an address of the route's family wider than the link (neither tentative
// nor failed); empty when there is none.
std::string InternetInterfaceName(const KernelNetworkState& state);

}  // namespace platform::network
