// BFCP negotiation: channels, connections made and updated from them, ports,
// the floor-control server role and state between sessions.
#include "provider/sdp/SDPBFCPHandler.h"

#include <gtest/gtest.h>

#include "SdpSessionBuilder.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// Supplies handlers that differ in transport mode and port range but share one address group
// handler on the loopback host.
class SDPBFCPHandlerTest : public ::testing::Test {
protected:
    // The handler is returned by value and keeps a pointer to the fixture's groups, so it must not
    // outlive the test. The 77 is the user id that later appears in the local BFCP attributes.
    CSDPBFCPHandler Handler(std::int32_t transportMode = CSDPBFCPConfiguration::kTransportUDP,
                            std::uint16_t lowest = 5204, std::uint16_t highest = 5224)
    {
        CSDPBFCPConfiguration configuration;
        configuration.m_usLowestPort = lowest;
        configuration.m_usHighestPort = highest;
        configuration.m_ucEnabled = 1;
        configuration.m_nTransportMode = transportMode;
        return CSDPBFCPHandler(77, configuration, &groups);
    }

    CSDPMediaAddressGroupHandler groups{CTransportAddress("127.0.0.1", 0, eTCP, eIPv4)};
};

// Puts id and state into one number: an enabled channel keeps its id and a disabled one is
// negated, so {1, -2} means that 2 is disabled. This works only for ids other than 0.
std::vector<std::int32_t> Ids(const std::vector<media::CBFCPChannel>& channels)
{
    std::vector<std::int32_t> ids;
    for (const auto& channel : channels) {
        ids.push_back(channel.m_bNegotiatedMediaStatus ? channel.m_nChannelId : -channel.m_nChannelId);
    }
    return ids;
}

// Follows the same rules as audio channels. One channel given for one held is a replacement, while
// a shorter list that contains a known id keeps that entry and disables the rest.
TEST_F(SDPBFCPHandlerTest, ChannelsReplaceDisableOrAppend)
{
    CSDPBFCPHandler handler = Handler();
    EXPECT_TRUE(handler.SetBFCPChannels({media::CBFCPChannel(1)}));
    EXPECT_FALSE(handler.SetBFCPChannels({media::CBFCPChannel(2)}));
    EXPECT_EQ(Ids(handler.GetBFCPChannels()), (std::vector<std::int32_t>{2}));

    CSDPBFCPHandler second = Handler();
    EXPECT_TRUE(second.SetBFCPChannels({media::CBFCPChannel(1), media::CBFCPChannel(2)}));
    EXPECT_FALSE(second.SetBFCPChannels({media::CBFCPChannel(1)}));
    // Channel 2 is not erased, so its index stays valid and the reason for disabling it can be
    // read.
    EXPECT_EQ(Ids(second.GetBFCPChannels()), (std::vector<std::int32_t>{1, -2}));
    EXPECT_EQ(second.GetBFCPChannels()[1].m_eDisabledReason, media::eCHANNEL_DISABLED_NOT_WANTED);
}

// The session has no BFCP line at first, so the handler must create one from its channel. The
// configured transport mode decides both the protocol and the transport of the local address.
TEST_F(SDPBFCPHandlerTest, AnOfferMakesAConnectionWithAFreePort)
{
    struct Case {
        std::int32_t mode;
        std::int32_t protocol;
        std::int32_t transport;
    } const kCases[] = {
        {CSDPBFCPConfiguration::kTransportUDP, media::eMEDIA_PROTOCOL_UDP_BFCP, media::eMEDIA_TRANSPORT_UDP},
        {CSDPBFCPConfiguration::kTransportTCP, media::eMEDIA_PROTOCOL_TCP_BFCP, media::eMEDIA_TRANSPORT_TCP},
    };
    for (const Case& c : kCases) {
        CSDPBFCPHandler handler = Handler(c.mode);
        handler.SetBFCPChannels({media::CBFCPChannel(5)});
        auto session = test::NewSession("127.0.0.1");
        // Takes the first place in the session, which is why the new BFCP line is expected at
        // index 1.
        test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                     {test::Group("127.0.0.1", 4000, 0)});
        ASSERT_TRUE(handler.SetLocalCapabilities(*session, false));
        // The lookup by id shows that the new connection is tied to channel 5 and not just added.
        const media::CBFCPConnection* bfcp = session->GetBFCPConnectionByChannelId(5);
        ASSERT_NE(bfcp, nullptr);
        EXPECT_EQ(bfcp->GetMediaProtocol(), c.protocol);
        EXPECT_EQ(bfcp->GetMediaDescriptionIndex(), 1);
        // In an offer this side starts as a client only and with an active setup; the role of
        // server comes up only when answering.
        EXPECT_EQ(bfcp->GetLocalBFCPAttributes().GetChannelRole(), media::eBFCP_ROLE_CLIENT_ONLY);
        EXPECT_EQ(bfcp->GetLocalBFCPAttributes().GetSetup(), media::eBFCP_SETUP_ACTIVE);
        const media::CTransportAddress& local = bfcp->GetMediaAddressGroups().at(0).m_LocalAddress;
        EXPECT_EQ(local.GetHost(), "127.0.0.1");
        EXPECT_EQ(local.GetTransport(), c.transport);
        // Both ends of the range count as allowed, so 5204 and 5224 are valid results.
        EXPECT_GE(local.GetPort(), 5204);
        EXPECT_LE(local.GetPort(), 5224);
        EXPECT_TRUE(bfcp->GetMediaAddressGroups()[0].m_sMid.empty());
    }
}

// Calls the same handler twice on the same line, first for an offer and then for an answer. Having
// no channels is not an error in either case, so both calls return true.
TEST_F(SDPBFCPHandlerTest, WithoutChannelsAnOfferedLineIsDeclined)
{
    CSDPBFCPHandler handler = Handler();
    auto session = test::NewSession();
    auto* bfcp = test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP,
                                                             media::eMEDIA_PROTOCOL_TCP_BFCP,
                                                             {test::Group("10.0.0.5", 5070, 0)});
    // Gives the refused line one remote format to take over, which is the one counted on the local
    // side below.
    bfcp->GetRemoteCapabilities().AddFormat(media::CMediaFormat(0, media::eCODEC_TYPE_GENERIC));
    test::CCapturingLogSink log;
    EXPECT_TRUE(handler.SetLocalCapabilities(*session, false));
    EXPECT_EQ(log.Matching("No BFCP Channels. Unable to signal bfcp capabilities.").size(), 1u);
    // For an offer the handler only logs that it has nothing to signal and leaves the line
    // enabled.
    EXPECT_FALSE(bfcp->IsDisabledLocally());
    EXPECT_TRUE(handler.SetLocalCapabilities(*session, true));
    EXPECT_TRUE(bfcp->IsDisabledLocally());
    EXPECT_EQ(bfcp->GetLocalCapabilities().GetFormatCount(), 1u);
    // Declining replaces the 5070 set above with port 0, which marks a refused line in SDP.
    EXPECT_EQ(bfcp->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
}

// BFCP needs one side to control the floor. When the peer says it is only a client, this side has
// to take the server role and hand out the conference and floor ids.
TEST_F(SDPBFCPHandlerTest, AClientOnlyPeerMakesThisSideTheFloorControlServer)
{
    CSDPBFCPHandler handler = Handler();
    handler.SetBFCPChannels({media::CBFCPChannel(5)});
    auto session = test::NewSession("127.0.0.1");
    auto* bfcp = test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP,
                                                             media::eMEDIA_PROTOCOL_TCP_BFCP,
                                                             {test::Group("127.0.0.1", 0, 0)});
    // Set before the answer is made, because the local role is derived from it.
    bfcp->GetRemoteBFCPAttributes().SetChannelRole(media::eBFCP_ROLE_CLIENT_ONLY);
    ASSERT_TRUE(handler.SetLocalCapabilities(*session, true));  // claimed by the channel as the unclaimed line
    const media::CBFCPAttributes& local = bfcp->GetLocalBFCPAttributes();
    EXPECT_EQ(bfcp->GetChannelId(), 5);
    // The role covers client and server together, so this side can still ask for the floor itself.
    EXPECT_EQ(local.GetChannelRole(), media::eBFCP_ROLE_CLIENT_SERVER);
    // Comes from the constructor argument in the fixture, whereas the ids below are assigned by
    // the handler.
    EXPECT_EQ(local.GetUserId(), 77u);
    EXPECT_EQ(local.GetConfId(), 1u);
    EXPECT_EQ(local.GetFloorIdNum(), 2u);
    EXPECT_EQ(local.GetFloorIdMstrm(), 12u);
    // Unlike the active setup of an offer, this leaves it to the peer which side opens the
    // connection.
    EXPECT_EQ(local.GetSetup(), media::eBFCP_SETUP_ACTPASS);
    // The group was added with port 0, so another value proves that the handler chose a port.
    EXPECT_NE(bfcp->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
}

// Calls the port selection directly, with a transport mode that disables BFCP. The port must stay
// 0 and the attempt must be logged.
TEST_F(SDPBFCPHandlerTest, WithNegotiationOffNoPortIsChosen)
{
    CSDPBFCPHandler handler = Handler(CSDPBFCPConfiguration::kTransportDisabled);
    auto session = test::NewSession("127.0.0.1");
    auto* bfcp = test::AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP,
                                                             media::eMEDIA_PROTOCOL_TCP_BFCP,
                                                             {test::Group("127.0.0.1", 0, 0)});
    test::CCapturingLogSink log;
    handler.AddPortInBFCPConnection(*bfcp);
    EXPECT_EQ(bfcp->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
    EXPECT_EQ(log.Matching("Attempting to select port for BFCP when BFCP negotiation is disabled").size(), 1u);
}

// Carries what was negotiated in one session over to a fresh one, including the disabled state.
// The target has no attributes set, so what is found there afterwards was copied.
TEST_F(SDPBFCPHandlerTest, StateCopiedBetweenSessions)
{
    CSDPBFCPHandler handler = Handler();
    auto from = test::NewSession();
    auto* source = test::AddConnection<media::CBFCPConnection>(*from, media::eMEDIA_TYPE_BFCP,
                                                               media::eMEDIA_PROTOCOL_TCP_BFCP, {});
    source->SetDisabledLocally(true);
    // The local side gets a role but no ids; those are set on the remote side only, as the peer is
    // the server here.
    source->GetLocalBFCPAttributes().SetChannelRole(media::eBFCP_ROLE_CLIENT_ONLY);
    media::CBFCPAttributes& remote = source->GetRemoteBFCPAttributes();
    remote.SetChannelRole(media::eBFCP_ROLE_SERVER_ONLY);
    remote.SetUserId(9);
    remote.SetConfId(3);
    remote.SetFloorIdNum(4);
    remote.SetFloorIdMstrm(8);
    auto to = test::NewSession();
    auto* target = test::AddConnection<media::CBFCPConnection>(*to, media::eMEDIA_TYPE_BFCP,
                                                               media::eMEDIA_PROTOCOL_TCP_BFCP, {});
    handler.CopyStateInformation(*from, *to);
    EXPECT_TRUE(target->IsDisabledLocally());
    // A client works with the ids given by the server, so the source's remote values, user id 9
    // and floor stream 8, also become the target's local ones.
    EXPECT_EQ(target->GetLocalBFCPAttributes().GetUserId(), 9u);
    EXPECT_EQ(target->GetLocalBFCPAttributes().GetFloorIdMstrm(), 8u);
    EXPECT_EQ(target->GetRemoteBFCPAttributes().GetChannelRole(), media::eBFCP_ROLE_SERVER_ONLY);
    EXPECT_EQ(target->GetRemoteBFCPAttributes().GetConfId(), 3u);
}

// A received video line does not show by its type whether it carries the presentation. The handler
// compares it with the line of the same index in the own session and takes over the presentation
// type from there.
TEST_F(SDPBFCPHandlerTest, AMainVideoLineFacingPresentationBecomesPresentation)
{
    CSDPBFCPHandler handler = Handler();
    auto session = test::NewSession();
    test::AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_PRESENTATION_VIDEO,
                                                 media::eMEDIA_PROTOCOL_RTP_AVP, {})
        ->SetMediaDescriptionIndex(2);
    auto received = test::NewSession();
    auto* video = test::AddConnection<media::CVideoConnection>(*received, media::eMEDIA_TYPE_VIDEO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP, {});
    // The index is what pairs the lines: 2 is the presentation line of the own session, so this
    // connection is the one to change.
    video->SetMediaDescriptionIndex(2);
    auto* other = test::AddConnection<media::CVideoConnection>(*received, media::eMEDIA_TYPE_VIDEO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP, {});
    other->SetMediaDescriptionIndex(5);  // no counterpart
    // The connections are changed in place, so the pointers kept above show the result.
    handler.ValidateRemoteConnections(*session, received->GetMediaConnections());
    EXPECT_EQ(video->GetMediaType(), media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    // With no line at index 5 to compare with, the type stays as it was received.
    EXPECT_EQ(other->GetMediaType(), media::eMEDIA_TYPE_VIDEO);
}

}  // namespace
}  // namespace vantorkit
