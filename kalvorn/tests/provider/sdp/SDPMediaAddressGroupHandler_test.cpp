// Media address groups: which alternatives a connection gets by address mode,
// mids and line indices, and how the groups follow address changes and answers.
#include <gtest/gtest.h>

#include <string>

#include "SdpSessionBuilder.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using Groups = CSDPMediaAddressGroupHandler::GroupList;

// Port 0 because the handler is given hosts here; the ports belong to the groups. These are the
// kit's own addresses, a different type from the media::CTransportAddress stored in the groups.
const CTransportAddress kV4("10.0.0.5", 0, eTCP, eIPv4);
const CTransportAddress kV6("2001:db8::5", 0, eTCP, eIPv6);

// Builds a handler that knows the chosen address families. A family left out stays without a
// usable address, which is how the tests reach the fallback cases.
CSDPMediaAddressGroupHandler Handler(std::int32_t mode, bool v4 = true, bool v6 = true)
{
    CSDPMediaAddressGroupHandler handler(v4 ? kV4 : CTransportAddress());
    if (v6) {
        handler.SetLocalAddress(kV6);
    }
    handler.SetMediaAddressMode(mode);
    return handler;
}

// "host/mid/index/flags" per group.
std::string Describe(const Groups& groups)
{
    std::string text;
    for (const media::CMediaAddressGroup& group : groups) {
        text += (text.empty() ? "" : " ") + group.m_LocalAddress.GetHost() + "/" + group.m_sMid + "/" +
                std::to_string(group.m_nMediaLineIndex) + "/" + std::to_string(group.m_unFlags);
    }
    return text;
}

// The preferred modes give one group without a mid and fall back to the other family when theirs
// is missing. The dual-stack modes give two groups with mids 1 and 2 and indices 0 and 1, but
// shrink to a single group without a mid when one family is absent. An unknown mode, 7, gives no
// group.
TEST(SDPMediaAddressGroupHandler, InitialGroupsByMode)
{
    struct Case {
        std::int32_t mode;
        bool v4;
        bool v6;
        const char* expected;
    } const kCases[] = {
        {eMEDIA_ADDRESS_IPV4_PREFERRED, true, true, "10.0.0.5//0/1"},
        {eMEDIA_ADDRESS_IPV4_PREFERRED, false, true, "2001:db8::5//0/1"},
        {eMEDIA_ADDRESS_IPV6_PREFERRED, true, true, "2001:db8::5//0/1"},
        {eMEDIA_ADDRESS_IPV6_PREFERRED, true, false, "10.0.0.5//0/1"},
        {eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST, true, true, "10.0.0.5/1/0/1 2001:db8::5/2/1/1"},
        {eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST, true, true, "2001:db8::5/1/0/1 10.0.0.5/2/1/1"},
        {eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST, true, false, "10.0.0.5//0/1"},
        {7, true, true, ""},
    };
    for (const Case& c : kCases) {
        CSDPMediaAddressGroupHandler handler = Handler(c.mode, c.v4, c.v6);
        Groups groups;
        handler.InitializeMediaAddressGroups(groups);
        EXPECT_EQ(Describe(groups), c.expected) << c.mode << c.v4 << c.v6;
    }
}

// Feeds the handler's groups through the writer: a single connection with two groups becomes two
// m-lines, tied together by their mids. The port is 0 since the handler's addresses carry none.
TEST(SDPMediaAddressGroupHandler, DualStackSessionWritesOneAnatGroup)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST);
    auto session = test::NewSession();
    Groups groups;
    handler.InitializeMediaAddressGroups(groups);
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP, groups);
    audio->GetLocalCapabilities().AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    const std::string written = test::Written(*session);
    EXPECT_NE(written.find("a=group:ANAT 1 2\n"), std::string::npos);
    EXPECT_NE(written.find("m=audio 0 RTP/AVP 0\nc=IN IP6 2001:db8::5\n"), std::string::npos);
}

// Mids continue from the counter, so 4 leads to 5 and 6. Line indices start at 0 and 1, are moved
// up to 5, and refuse to go back to 3, since a lower seed could give an index twice. The extra
// IPv6 group then takes mid 7 and index 5.
TEST(SDPMediaAddressGroupHandler, MidsAndIndicesKeepGrowing)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST);
    handler.SetMidCounter(4);  // the highest mid the session holds
    Groups groups;
    handler.InitializeMediaAddressGroups(groups);
    handler.ResetMediaLineOrderSeedValue(5);
    handler.ResetMediaLineOrderSeedValue(3);  // refused
    EXPECT_EQ(handler.GetMediaLineOrderSeed(), 5u);
    handler.GetV6MediaAddressGroup(groups, true, 0);
    EXPECT_EQ(Describe(groups), "10.0.0.5/5/0/1 2001:db8::5/6/1/1 2001:db8::5/7/5/0");
}

// The order of families comes from the negotiated audio connection, IPv6 first, and not from the
// handler's IPv4-first mode. Mids and indices are new: with counter and seed both at 2, the groups
// get mids 3 and 4 and indices 2 and 3.
TEST(SDPMediaAddressGroupHandler, GroupsFollowingNegotiatedAudio)
{
    auto session = test::NewSession();
    test::AddConnection<media::CAudioConnection>(
        *session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
        {test::Group("2001:db8::5", 49170, 0, "1"), test::Group("10.0.0.5", 49172, 1, "2")});
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST);
    handler.SetMidCounter(2);
    handler.ResetMediaLineOrderSeedValue(2);
    Groups groups;
    handler.InitializeMediaAddressGroupsForOfferUsingNegotiatedMedia(groups, *session);
    EXPECT_EQ(Describe(groups), "2001:db8::5/3/2/1 10.0.0.5/4/3/1");
}

// Covers three outcomes in one call: a replaced address, a preserved one and an unspecified one.
TEST(SDPMediaAddressGroupHandler, LocalAddressesFollowTheHandlersAddresses)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_IPV4_PREFERRED, true, false);
    Groups groups = {test::Group("10.0.0.1", 4000, 0), test::Group("2001:db8::1", 4002, 1),
                     test::Group("10.0.0.1", 4004, 2, "", 0)};
    // The local address is IPv4 and the remote one IPv6, so the expected "::" shows that the
    // remote side decides the family of a disabled group.
    groups[2].m_RemoteAddress = media::CTransportAddress("2001:db8::9", 5000, 0, media::eMEDIA_NETWORK_IPV6);
    test::CCapturingLogSink log;
    handler.UpdateLocalAddressInMediaAddressGroup(groups);
    // IPv4 is taken, IPv6 is not usable yet and is kept, the disabled one goes unspecified in the peer's family.
    EXPECT_EQ(Describe(groups), "10.0.0.5//0/1 2001:db8::1//1/1 :://2/0");
    // The host is replaced, but the port already assigned to the group stays.
    EXPECT_EQ(groups[0].m_LocalAddress.GetPort(), 4000);
    EXPECT_EQ(log.Matching("IPV6 media address not yet valid, preserving existing address: 2001:db8::1").size(), 1u);
}

// Both groups start enabled with unspecified local addresses. The answer fills in both addresses,
// but in IPv6-first mode only the IPv6 group stays enabled and the IPv4 flag drops to 0.
TEST(SDPMediaAddressGroupHandler, AnAnswerEnablesTheModesFirstFamily)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_DUAL_STACK_IPV6_FIRST);
    Groups groups = {test::Group("0.0.0.0", 4000, 0, "1"), test::Group("::", 4002, 1, "2")};
    groups[0].m_RemoteAddress = media::CTransportAddress("10.0.0.9", 5000, 0, media::eMEDIA_NETWORK_IPV4);
    groups[1].m_RemoteAddress = media::CTransportAddress("2001:db8::9", 5002, 0, media::eMEDIA_NETWORK_IPV6);
    // The same list is passed as both arguments, so the update has to work when they are one
    // object.
    handler.UpdateMediaAddressGroups(groups, groups, true);
    EXPECT_EQ(Describe(groups), "10.0.0.5/1/0/0 2001:db8::5/2/1/1");

    // One group: the family the peer used, or the other one when that is not usable here.
    CSDPMediaAddressGroupHandler v4Only = Handler(eMEDIA_ADDRESS_IPV4_PREFERRED, true, false);
    // Starts disabled and without a host, so both the address and the enabled flag in the result
    // must come from the update.
    Groups single = {test::Group("", 4000, 0, "", 0)};
    single[0].m_RemoteAddress = media::CTransportAddress("2001:db8::9", 5000, 0, media::eMEDIA_NETWORK_IPV6);
    v4Only.UpdateMediaAddressGroups(single, single, true);
    EXPECT_EQ(Describe(single), "10.0.0.5//0/1");
}

// Disabling, enabling and clearing touch different parts of a group. Disabling resets the host and
// the flag; enabling sets the flag again but brings no address back; clearing resets the host or
// the port and leaves the flag at 1.
TEST(SDPMediaAddressGroupHandler, DisablingAndClearing)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_DUAL_STACK_IPV4_FIRST);
    Groups groups = {test::Group("10.0.0.5", 4000, 0, "1"), test::Group("2001:db8::5", 4002, 1, "2")};
    groups[0].m_RemoteAddress = media::CTransportAddress("10.0.0.9", 5000, 0, media::eMEDIA_NETWORK_IPV4);
    groups[1].m_RemoteAddress = media::CTransportAddress("2001:db8::9", 5002, 0, media::eMEDIA_NETWORK_IPV6);
    // Works on a copy so that the clearing steps below still start from groups with real addresses
    // and ports.
    Groups disabled = groups;
    handler.DisableMediaAddressGroups(disabled, true);
    EXPECT_EQ(Describe(disabled), "0.0.0.0/1/0/0 ::/2/1/0");
    // The port is now that of the remote address, 5002, and no longer the local 4002.
    EXPECT_EQ(disabled[1].m_LocalAddress.GetPort(), 5002);
    EXPECT_TRUE(disabled[1].m_LocalAddress.IsIPv6());
    handler.EnableUsableMediaAddressGroups(disabled, 1);
    EXPECT_EQ(Describe(disabled), "0.0.0.0/1/0/1 ::/2/1/1");
    handler.ClearLocalAddresses(groups);
    handler.ClearLocalPorts(groups);
    EXPECT_EQ(Describe(groups), "0.0.0.0/1/0/1 ::/2/1/1");
    EXPECT_EQ(groups[0].m_LocalAddress.GetPort(), 0);
}

TEST(SDPMediaAddressGroupHandler, UnusableAddressesNeverReplaceStoredOnes)
{
    CSDPMediaAddressGroupHandler handler = Handler(eMEDIA_ADDRESS_IPV4_PREFERRED);
    handler.SetLocalAddress(CTransportAddress("0.0.0.0", 0, eTCP, eIPv4));
    handler.SetLocalAddress(CTransportAddress("::", 0, eTCP, eIPv6));
    EXPECT_EQ(handler.GetV4Address().GetHost(), "10.0.0.5");
    EXPECT_EQ(handler.GetV6Address().GetHost(), "2001:db8::5");
    handler.SetLocalAddress(CTransportAddress("10.0.0.6", 0, eTCP, eIPv4));
    EXPECT_EQ(handler.GetV4Address().GetHost(), "10.0.0.6");

    auto session = test::NewSession();
    auto* bfcp = test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP,
                                                             media::eMEDIA_PROTOCOL_TCP_BFCP, {});
    // Without groups there is no mid to find; adding one group with mid "3" is enough to change
    // the answer.
    EXPECT_FALSE(handler.IsMidInUse(*bfcp));
    bfcp->AddMediaAddressGroup(test::Group("10.0.0.5", 5070, 0, "3"));
    EXPECT_TRUE(handler.IsMidInUse(*bfcp));
}

}  // namespace
}  // namespace vantorkit
