/*
 * Decodes buffers of rtnetlink messages into links, addresses and default routes, and picks the
 * interface that leads to the internet. ReadRouteMessages passes each message to the reader of its
 * type, which copies the fixed struct and then walks the attributes behind it. Lengths found in
 * the data are checked against the bytes left before they are used. The state gathers over several
 * calls, and InternetInterfaceName needs links, addresses and routes together, so it belongs after
 * the last buffer.
 */
#include "platform/network/RouteMessages.h"

#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

namespace platform::network {

namespace {

// A span of the buffer; reads copy, so nothing depends on the buffer's alignment.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size;

    template <typename T>
    bool Read(T& value) const
    {
        if (size < sizeof(T)) {
            return false;
        }
        std::memcpy(&value, data, sizeof(T));
        return true;
    }
    // An offset past the end gives an empty span: the last element may lack its padding, and 12
    // into 10 bytes must end the walk.
    Bytes From(std::size_t offset) const { return offset >= size ? Bytes{data + size, 0} : Bytes{data + offset, size - offset}; }
};

// Rounds up to the netlink alignment: 5 becomes 8, and 8 stays 8.
std::size_t Align4(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Calls visit(type, payload) for each attribute in the span; false when one does not fit.
template <typename Visit>
bool ForEachAttribute(Bytes attributes, Visit visit)
{
    // Fewer bytes than an attribute header at the end are ignored and still count as fitting.
    while (attributes.size >= sizeof(rtattr)) {
        rtattr header{};
        attributes.Read(header);
        // A length below the header's own would make the payload size wrap around, and a length of
        // 0 would never advance the loop.
        if (header.rta_len < sizeof(rtattr) || header.rta_len > attributes.size) {
            return false;
        }
        // The payload leaves out the padding: the name "lo" with its null has length 4 + 3 = 7, so
        // the payload is 3 bytes and the next attribute starts 8 bytes on.
        visit(header.rta_type, Bytes{attributes.data + sizeof(rtattr), header.rta_len - sizeof(rtattr)});
        attributes = attributes.From(Align4(header.rta_len));
    }
    return true;
}

std::optional<std::uint32_t> ReadU32(Bytes payload)
{
    // A payload shorter than four bytes gives nothing, and callers then keep the value they had.
    std::uint32_t value = 0;
    return payload.Read(value) ? std::optional<std::uint32_t>(value) : std::nullopt;
}

bool ReadLink(Bytes message, KernelNetworkState& state)
{
    ifinfomsg info{};
    if (!message.Read(info)) {
        return false;
    }
    LinkState link;
    link.flags = info.ifi_flags;
    const bool fits = ForEachAttribute(message.From(Align4(sizeof(info))), [&](std::uint16_t type, Bytes payload) {
        if (type == IFLA_IFNAME) {
            const auto* text = reinterpret_cast<const char*>(payload.data);
            // The length is bounded by the payload, so a name without a null does not read on into
            // the next attribute.
            link.name.assign(text, strnlen(text, payload.size));
        }
    });
    // A later message for the same index replaces the link. It is stored even when an attribute
    // did not fit; the false result then ends the reading.
    state.links[info.ifi_index] = std::move(link);
    return fits;
}

bool ReadAddress(Bytes message, KernelNetworkState& state)
{
    ifaddrmsg info{};
    if (!message.Read(info)) {
        return false;
    }
    AddressState address;
    address.interfaceIndex = static_cast<int>(info.ifa_index);
    address.family = info.ifa_family;
    address.flags = info.ifa_flags;
    address.scope = info.ifa_scope;
    const bool fits = ForEachAttribute(message.From(Align4(sizeof(info))), [&](std::uint16_t type, Bytes payload) {
        if (type == IFA_FLAGS) {
            // The struct has room for only eight flag bits; this attribute carries all 32 and
            // takes their place.
            address.flags = ReadU32(payload).value_or(address.flags);
        }
    });
    state.addresses.push_back(address);
    return fits;
}

bool ReadRoute(Bytes message, KernelNetworkState& state)
{
    rtmsg info{};
    if (!message.Read(info)) {
        return false;
    }
    // The struct's table field is one byte, so a larger table number comes in RTA_TABLE, which
    // wins when present.
    std::uint32_t table = info.rtm_table;
    // A route that names no priority keeps 0, the most preferred value.
    std::uint32_t priority = 0;
    std::vector<int> interfaces;
    bool nexthopsFit = true;
    const bool fits = ForEachAttribute(message.From(Align4(sizeof(info))), [&](std::uint16_t type, Bytes payload) {
        if (type == RTA_TABLE) {
            table = ReadU32(payload).value_or(table);
        } else if (type == RTA_PRIORITY) {
            priority = ReadU32(payload).value_or(priority);
        } else if (type == RTA_OIF) {
            if (const std::optional<std::uint32_t> index = ReadU32(payload)) {
                interfaces.push_back(static_cast<int>(*index));
            }
        } else if (type == RTA_MULTIPATH) {
            // A multipath route lists its next hops here, each with its own length and perhaps
            // nested attributes, which the step by rtnh_len skips. The hop's length needs the same
            // checks as an attribute's.
            while (payload.size >= sizeof(rtnexthop)) {
                rtnexthop hop{};
                payload.Read(hop);
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > payload.size) {
                    nexthopsFit = false;
                    break;
                }
                interfaces.push_back(hop.rtnh_ifindex);
                payload = payload.From(Align4(hop.rtnh_len));
            }
        }
    });
    // A destination prefix of length 0 matches every address. The unicast test leaves out routes
    // that reject or drop traffic, and other tables than the main one are not considered.
    const bool isDefault = info.rtm_dst_len == 0 && info.rtm_type == RTN_UNICAST && table == RT_TABLE_MAIN &&
                           (info.rtm_family == AF_INET || info.rtm_family == AF_INET6);
    if (isDefault) {
        // A route with two next hops becomes two entries of equal priority, so either interface
        // can be chosen.
        for (const int index : interfaces) {
            state.defaultRoutes.push_back(DefaultRoute{info.rtm_family, index, priority});
        }
    }
    return fits && nexthopsFit;
}

bool HasRoutableAddress(const KernelNetworkState& state, int interfaceIndex, int family)
{
    for (const AddressState& address : state.addresses) {
        // Scope values grow as the reach narrows, so this admits global addresses and refuses
        // link-local and host ones. An IPv6 address still being checked for duplicates, or found
        // to be one, cannot carry traffic yet.
        if (address.interfaceIndex == interfaceIndex && address.family == family && address.scope < RT_SCOPE_LINK &&
            (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

MessagesResult ReadRouteMessages(const std::uint8_t* data, std::size_t size, KernelNetworkState& state)
{
    // Null data is read as an empty buffer, which gives eMore.
    Bytes rest{data, data == nullptr ? 0 : size};
    while (rest.size > 0) {
        nlmsghdr header{};
        if (!rest.Read(header) || header.nlmsg_len < sizeof(header) || header.nlmsg_len > rest.size) {
            return MessagesResult::eError;
        }
        // A message of length 40 leaves a payload of 24 after the 16-byte header.
        const Bytes message{rest.data + NLMSG_HDRLEN, header.nlmsg_len - std::min<std::size_t>(NLMSG_HDRLEN, header.nlmsg_len)};
        bool fits = true;
        switch (header.nlmsg_type) {
        case NLMSG_DONE:
            // The end mark ends the reading at once; bytes behind it are not looked at.
            return MessagesResult::eDone;
        case NLMSG_ERROR: {
            nlmsgerr error{};
            // An error code of 0 is an acknowledgement, so reading goes on.
            if (!message.Read(error) || error.error != 0) {
                return MessagesResult::eError;
            }
            break;
        }
        case RTM_NEWLINK:
            fits = ReadLink(message, state);
            break;
        case RTM_NEWADDR:
            fits = ReadAddress(message, state);
            break;
        case RTM_NEWROUTE:
            fits = ReadRoute(message, state);
            break;
        default:
            break;
        }
        if (!fits) {
            // What was read before the failure stays in the state, so after eError it may be
            // incomplete.
            return MessagesResult::eError;
        }
        rest = rest.From(Align4(header.nlmsg_len));
    }
    // The buffer ended between messages without an end mark: the rest of the answer is still to
    // come.
    return MessagesResult::eMore;
}

std::string InternetInterfaceName(const KernelNetworkState& state)
{
    const DefaultRoute* best = nullptr;
    for (const DefaultRoute& route : state.defaultRoutes) {
        const auto link = state.links.find(route.interfaceIndex);
        if (link == state.links.end()) {
            continue;
        }
        const std::uint32_t flags = link->second.flags;
        // The address must be of the route's own family: an IPv6 default route does not count on
        // an interface with only an IPv4 address.
        if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0 ||
            !HasRoutableAddress(state, route.interfaceIndex, route.family)) {
            continue;
        }
        // The lower priority wins, 100 before 600, across both families; on a tie the route listed
        // first stays.
        if (best == nullptr || route.priority < best->priority) {
            best = &route;
        }
    }
    // The lookup cannot fail, since a route becomes best only after its link was found.
    return best == nullptr ? std::string() : state.links.at(best->interfaceIndex).name;
}

}  // namespace platform::network
