/*
 * Tests the reading of rtnetlink messages into a network state, and the choice of the interface
 * that leads to the Internet. A builder lays out link, address and route messages in one byte
 * buffer, which goes to the reader as if it had come from a socket. The resulting state is then
 * asked for an interface name or a reachability status. Truncated, overlong and error messages
 * must be reported rather than read, and interface names are sorted into Wi-Fi, cellular or
 * neither.
 */
#include "platform/network/RouteMessages.h"

#include <gtest/gtest.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/network/InterfaceKind.h"
#include "platform/network/NetworkReachability.h"

namespace platform::network {
namespace {

// Up is the administrative state and running means the link is operational; a usable interface
// needs both.
constexpr std::uint32_t kUpAndRunning = IFF_UP | IFF_RUNNING;

// Netlink messages as the kernel lays them out.
class CMessages {
public:
    CMessages& Link(int index, const std::string& name, std::uint32_t flags)
    {
        ifinfomsg info{};
        info.ifi_index = index;
        info.ifi_flags = flags;
        Begin(RTM_NEWLINK, &info, sizeof(info));
        // The name is sent with its closing NUL, hence the extra byte.
        Attribute(IFLA_IFNAME, name.c_str(), name.size() + 1);
        return End();
    }
    CMessages& Address(int index, int family, std::uint8_t scope, std::uint32_t flags = 0)
    {
        ifaddrmsg info{};
        info.ifa_family = static_cast<std::uint8_t>(family);
        info.ifa_scope = scope;
        info.ifa_index = static_cast<std::uint32_t>(index);
        Begin(RTM_NEWADDR, &info, sizeof(info));
        // The flags travel in the 32-bit attribute, while the 8-bit ifa_flags field of the header
        // stays 0.
        Attribute(IFA_FLAGS, &flags, sizeof(flags));
        return End();
    }
    // With multipath the interfaces become hops inside one RTA_MULTIPATH attribute; without it
    // each gets an RTA_OIF of its own. A destination length of 0 makes the route a default route.
    CMessages& Route(int family, std::uint8_t dstLength, std::uint32_t table, std::vector<int> interfaces,
                     std::uint32_t priority = 0, bool multipath = false)
    {
        rtmsg info{};
        info.rtm_family = static_cast<std::uint8_t>(family);
        info.rtm_dst_len = dstLength;
        // The table is left unspecified in the header, so the reader has to take it from
        // RTA_TABLE, which has room for numbers above 255.
        info.rtm_table = RT_TABLE_UNSPEC;
        info.rtm_type = RTN_UNICAST;
        Begin(RTM_NEWROUTE, &info, sizeof(info));
        Attribute(RTA_TABLE, &table, sizeof(table));
        Attribute(RTA_PRIORITY, &priority, sizeof(priority));
        if (multipath) {
            std::vector<std::uint8_t> hops;
            for (const int index : interfaces) {
                rtnexthop hop{};
                // The length covers only the hop itself, as no attributes are nested in it. Hops
                // are 8 bytes each, so two of them fill 16 bytes without padding.
                hop.rtnh_len = sizeof(hop);
                hop.rtnh_ifindex = index;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(&hop);
                hops.insert(hops.end(), bytes, bytes + sizeof(hop));
            }
            Attribute(RTA_MULTIPATH, hops.data(), hops.size());
        } else {
            for (const int index : interfaces) {
                Attribute(RTA_OIF, &index, sizeof(index));
            }
        }
        return End();
    }
    // Ends the dump, so it has to be appended after the other messages.
    CMessages& Done()
    {
        const int status = 0;
        Begin(NLMSG_DONE, &status, sizeof(status));
        return End();
    }

    std::vector<std::uint8_t> bytes;

private:
    // Opens a message with its length still 0, because the attributes to come are not known yet;
    // End() fills it in. Messages cannot be nested, since there is one start offset.
    void Begin(std::uint16_t type, const void* body, std::size_t size)
    {
        m_Start = bytes.size();
        nlmsghdr header{};
        header.nlmsg_type = type;
        Append(&header, sizeof(header));
        Append(body, size);
    }
    void Attribute(std::uint16_t type, const void* data, std::size_t size)
    {
        rtattr header{};
        header.rta_type = type;
        // The length counts the header and the data but not the padding. For the name lo with its
        // NUL that is 4 + 3 = 7, while the attribute takes up 8 bytes.
        header.rta_len = static_cast<std::uint16_t>(RTA_LENGTH(size));
        Append(&header, sizeof(header));
        Append(data, size);
    }
    CMessages& End()
    {
        // The length runs from the start of the header to the end of the buffer, padding of the
        // last attribute included.
        const auto length = static_cast<std::uint32_t>(bytes.size() - m_Start);
        std::memcpy(bytes.data() + m_Start + offsetof(nlmsghdr, nlmsg_len), &length, sizeof(length));
        return *this;
    }
    void Append(const void* data, std::size_t size)
    {
        const auto* begin = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), begin, begin + size);
        // Rounds the buffer up to the 4-byte alignment of netlink: 7 bytes become (7 + 3) & ~3 =
        // 8. Messages therefore also start on a multiple of 4.
        bytes.resize((bytes.size() + 3) & ~std::size_t{3}, 0);
    }

    // An offset rather than a pointer, because the vector may move its storage while a message
    // grows.
    std::size_t m_Start = 0;
};

// An empty expected name means that no interface leads to the Internet.
struct InternetCase {
    const char* name;
    CMessages messages;
    std::string expected;
};

// The common ground of the cases: loopback is 1, en0 is 2 and pdp_ip0 is 3, with IPv4 addresses
// only. Cases for IPv6 must add an address, and index 9 stands for an interface that does not
// exist.
CMessages TwoLinks()
{
    CMessages messages;
    messages.Link(1, "lo", IFF_UP | IFF_RUNNING | IFF_LOOPBACK)
        .Link(2, "en0", kUpAndRunning)
        .Link(3, "pdp_ip0", kUpAndRunning)
        .Address(1, AF_INET, RT_SCOPE_HOST)
        .Address(2, AF_INET, RT_SCOPE_UNIVERSE)
        .Address(3, AF_INET, RT_SCOPE_UNIVERSE);
    return messages;
}

TEST(RouteMessages, TheDefaultRouteOfLowestPriorityThroughAUsableInterfaceLeadsToTheInternet)
{
    // A later link message for the same index replaces the earlier flags. In the case without
    // carrier, en0 loses IFF_RUNNING, so its route of priority 1 is passed over and the one of
    // priority 9 through pdp_ip0 is taken.
    std::vector<InternetCase> cases = {
        {"one default route", TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {2}), "en0"},
        {"lowest priority wins", TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {2}, 600).Route(AF_INET, 0, RT_TABLE_MAIN, {3}, 100),
         "pdp_ip0"},
        {"a prefix route is no default", TwoLinks().Route(AF_INET, 24, RT_TABLE_MAIN, {2}), ""},
        {"another table is not looked at", TwoLinks().Route(AF_INET, 0, RT_TABLE_LOCAL, {2}), ""},
        {"loopback leads nowhere", TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {1}), ""},
        {"an unknown interface leads nowhere", TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {9}), ""},
        {"a link without carrier is skipped",
         TwoLinks().Link(2, "en0", IFF_UP).Route(AF_INET, 0, RT_TABLE_MAIN, {2}, 1).Route(AF_INET, 0, RT_TABLE_MAIN, {3}, 9),
         "pdp_ip0"},
        {"a link that is down leads nowhere", TwoLinks().Link(2, "en0", IFF_RUNNING).Route(AF_INET, 0, RT_TABLE_MAIN, {2}),
         ""},
        {"an IPv6 route needs an IPv6 address wider than the link",
         TwoLinks().Address(2, AF_INET6, RT_SCOPE_LINK).Route(AF_INET6, 0, RT_TABLE_MAIN, {2}), ""},
        {"a tentative IPv6 address is not usable yet",
         TwoLinks().Address(2, AF_INET6, RT_SCOPE_UNIVERSE, IFA_F_TENTATIVE).Route(AF_INET6, 0, RT_TABLE_MAIN, {2}), ""},
        {"a global IPv6 address",
         TwoLinks().Address(2, AF_INET6, RT_SCOPE_UNIVERSE).Route(AF_INET6, 0, RT_TABLE_MAIN, {2}), "en0"},
        {"multipath: any hop that is usable", TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {9, 3}, 0, true), "pdp_ip0"},
    };
    for (InternetCase& test : cases) {
        test.messages.Done();
        // A fresh state for each case, so that links and routes of the previous one do not carry
        // over.
        KernelNetworkState state;
        EXPECT_EQ(ReadRouteMessages(test.messages.bytes.data(), test.messages.bytes.size(), state), MessagesResult::eDone)
            << test.name;
        EXPECT_EQ(InternetInterfaceName(state), test.expected) << test.name;
    }
}

TEST(RouteMessages, ReachabilityFollowsTheKindOfTheInterface)
{
    KernelNetworkState state;
    CMessages wifi = TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {2});
    ReadRouteMessages(wifi.bytes.data(), wifi.bytes.size(), state);
    EXPECT_EQ(StatusOf(state), eReachableViaWiFi);
    // Pointing the stored route at pdp_ip0 changes the answer without new messages, so the status
    // is worked out from the state at each call.
    state.defaultRoutes.front().interfaceIndex = 3;
    EXPECT_EQ(StatusOf(state), eReachableViaWWAN);
    state.defaultRoutes.clear();
    EXPECT_EQ(StatusOf(state), eNotReachable);
}

TEST(RouteMessages, AMessageThatDoesNotFitIsAnError)
{
    const CMessages whole = TwoLinks().Route(AF_INET, 0, RT_TABLE_MAIN, {2}, 0, true);
    // Every cut inside the last message, and lengths that point past the end.
    const std::size_t lastStart = TwoLinks().bytes.size();
    // Starts one byte in, because a cut exactly at lastStart would leave only complete messages.
    for (std::size_t size = lastStart + 1; size < whole.bytes.size(); ++size) {
        KernelNetworkState state;
        EXPECT_EQ(ReadRouteMessages(whole.bytes.data(), size, state), MessagesResult::eError) << size;
    }
    std::vector<std::uint8_t> overlong = whole.bytes;
    const std::uint32_t tooLong = 4096;
    // The length is the first field of a netlink header, so this overwrites it. The route message
    // has 56 bytes, far fewer than the 4096 now claimed.
    std::memcpy(overlong.data() + lastStart, &tooLong, sizeof(tooLong));
    KernelNetworkState state;
    EXPECT_EQ(ReadRouteMessages(overlong.data(), overlong.size(), state), MessagesResult::eError);
    // An empty buffer is no error; the reader just asks for more.
    EXPECT_EQ(ReadRouteMessages(nullptr, 0, state), MessagesResult::eMore);
}

TEST(RouteMessages, AnErrorMessageEndsTheReading)
{
    std::vector<std::uint8_t> bytes(NLMSG_LENGTH(sizeof(nlmsgerr)), 0);
    nlmsghdr header{};
    header.nlmsg_len = static_cast<std::uint32_t>(bytes.size());
    header.nlmsg_type = NLMSG_ERROR;
    nlmsgerr error{};
    // Netlink reports failures as negative errno values; 0 in this field would be an
    // acknowledgement.
    error.error = -EPERM;
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + NLMSG_HDRLEN, &error, sizeof(error));
    KernelNetworkState state;
    EXPECT_EQ(ReadRouteMessages(bytes.data(), bytes.size(), state), MessagesResult::eError);
}

TEST(InterfaceKind, DeviceNamesFirstThenTheLinuxOnes)
{
    // The numbers matter for some names: pdp_ip0 is cellular but pdp_ip1 is not. In veth-en0 the
    // known name is not at the start, so it does not count.
    const std::vector<std::pair<const char*, InterfaceKind>> cases = {
        {"en0", InterfaceKind::eWiFi},        {"en7", InterfaceKind::eWiFi},      {"wlp2s0", InterfaceKind::eWiFi},
        {"pdp_ip0", InterfaceKind::eCellular}, {"pdp_ip1", InterfaceKind::eNone}, {"wwan0", InterfaceKind::eCellular},
        {"rmnet_data0", InterfaceKind::eCellular}, {"ccmni1", InterfaceKind::eCellular}, {"eth0", InterfaceKind::eWiFi},
        {"enp3s0", InterfaceKind::eWiFi},     {"lo", InterfaceKind::eNone},       {"veth-en0", InterfaceKind::eNone},
        {"docker0", InterfaceKind::eNone},    {"br-1", InterfaceKind::eNone},     {"tun0", InterfaceKind::eNone},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(ClassifyInterface(name), kind) << name;
    }
    // The setting is global to the process. It affects eth0 but not en0, which is Wi-Fi by its
    // device name.
    SetWiredInterfacesCountAsWiFi(false);
    EXPECT_EQ(ClassifyInterface("eth0"), InterfaceKind::eNone);
    EXPECT_EQ(ClassifyInterface("en0"), InterfaceKind::eWiFi);
    // Back to the value the table above relies on, so that later tests see eth0 as Wi-Fi again.
    SetWiredInterfacesCountAsWiFi(true);
}

}  // namespace
}  // namespace platform::network
