// Video negotiation: tiers and limits, the engine's formats in offers, codec
// choice and H.264 parameters in answers, channels, directions and bandwidth.
#include "provider/sdp/SDPVideoHandler.h"

#include <gtest/gtest.h>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "platform/pellumar/MediaCapacityLimitMediator.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::CH264Format;
using media::CVideoChannel;
using media::CVideoConnection;

// Gives one fixed network type for the current network and for any local address, and otherwise
// does nothing. Handing it to the handler as cellular makes the cellular limit apply without a
// real network.
class CFixedConnectivity : public INetworkConnectivityMonitor {
public:
    explicit CFixedConnectivity(etNetworkConnectivityType type) : m_eType(type) {}
    void Start() override {}
    void Shutdown() override {}
    bool IsStarted() override { return true; }
    bool HasNetworkConnectivity() override { return true; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override { return {}; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType) override { return {}; }
    void UpdateNetworkConnectivityStatus() override {}
    etNetworkConnectivityType GetNetworkConnectivityType() override { return m_eType; }
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress&) override { return m_eType; }
    void EnableCellularNetworkInterfaceMonitor(etNetworkConnectivityType) override {}

private:
    etNetworkConnectivityType m_eType;
};

// The number packs profile, constraint flags and level into one byte each. 0x42C01F is profile
// 0x42 with constraints 0xC0 and level 0x1F, which is 31 and stands for level 3.1.
CH264Format H264(std::uint32_t payloadType, std::uint32_t profileLevelId, std::int32_t packetization = 1)
{
    CH264Format format(payloadType);
    format.SetProfileLevelId(profileLevelId);
    format.SetPacketizationMode(packetization);
    return format;
}

media::CH263Format H263(std::int32_t codecType, std::uint32_t payloadType)
{
    media::CH263Format format(codecType, payloadType);
    format.SetCIF(1);
    return format;
}

// Keeps the order of the formats, so comparisons also check which one is preferred.
std::vector<std::uint32_t> PayloadTypes(const media::CMediaCapabilities& capabilities)
{
    std::vector<std::uint32_t> types;
    for (const auto& format : capabilities.GetFormats()) {
        types.push_back(format->GetPayloadType());
    }
    return types;
}

// The handler is given plain pointers to the exchanged session, the address groups and the
// engine's video interface. They all have to outlive it, which is why it is the last member and is
// destroyed first.
class SDPVideoHandlerTest : public ::testing::Test {
protected:
    // Any network allows 2000 kbit/s and cellular 500, and level 0 sets no cap from the
    // resolution.
    void SetUp() override { handler = Make(2000, 500, 0); }
    // The handler goes before the engine because it works with the engine's video interface. The
    // engine is a plain pointer and has to be released by hand.
    void TearDown() override
    {
        handler.reset();
        engine->Release();
    }

    // Tests call this again halfway through to get a handler without earlier channels or
    // preferences. Without a monitor the limit for any network applies.
    std::unique_ptr<CSDPVideoHandler> Make(std::uint32_t anyNetwork, std::uint32_t cellular, std::uint32_t level,
                                           std::shared_ptr<INetworkConnectivityMonitor> monitor = nullptr,
                                           std::shared_ptr<CBandwidthSendManagerVTK> sendManager = nullptr)
    {
        return std::make_unique<CSDPVideoHandler>(engine->GetVideoInterface(), 7, exchanged.get(), nullptr,
                                                  anyNetwork, cellular, level, std::move(monitor),
                                                  std::move(sendManager), nullptr, &groups);
    }

    // A video line of a received offer from 10.0.0.9, with the formats and direction.
    template <class... Formats>
    static CVideoConnection* OfferedLine(media::CMediaSession& session, std::int32_t type, std::int32_t index,
                                         std::int32_t direction, const Formats&... formats)
    {
        media::CMediaAddressGroup group;
        group.m_RemoteAddress = media::CTransportAddress("10.0.0.9", static_cast<std::uint16_t>(5000 + 2 * index),
                                                         media::eMEDIA_TRANSPORT_UDP, media::eMEDIA_NETWORK_IPV4);
        group.m_LocalAddress = media::CTransportAddress("10.0.0.5", 0, media::eMEDIA_TRANSPORT_UDP,
                                                        media::eMEDIA_NETWORK_IPV4);
        group.m_unFlags = 1;
        group.m_nMediaLineIndex = index;
        auto* video = test::AddConnection<CVideoConnection>(session, type, media::eMEDIA_PROTOCOL_RTP_AVP, {group});
        video->SetMediaDescriptionIndex(index);
        // This side's direction is still undecided, while the other side's is what the offer said.
        // An answer is worked out from that starting point.
        video->SetMediaState(media::eMEDIA_DIRECTION_NONE);
        video->SetRemoteMediaState(direction);
        (video->GetRemoteCapabilities().AddFormat(formats), ...);
        // The session owns the line, so the pointer is good only as long as the session lives.
        return video;
    }

    std::unique_ptr<media::CMediaSession> Offer()
    {
        auto session = test::NewSession("10.0.0.9");
        return session;
    }

    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    std::unique_ptr<media::CMediaSession> exchanged = test::NewSession();
    CSDPMediaAddressGroupHandler groups{CTransportAddress("10.0.0.5", 0, eTCP, eIPv4)};
    std::unique_ptr<CSDPVideoHandler> handler;
};

// The pairs sit on both sides of each boundary. The upper value of a step belongs to the lower
// rate: 1025 is tier 1 and 1024 is tier 2. Tiers do not simply grow as the rate falls: 95 down to
// 64 give tier 7, but 63 and less give tier 6 again.
TEST(SDPVideoHandlerTiers, BandwidthSelectsTheEngineTier)
{
    const struct {
        std::uint32_t kbps;
        std::int32_t tier;
    } kCases[] = {{5000, 1}, {1025, 1}, {1024, 2}, {641, 2}, {640, 3}, {385, 3}, {384, 4}, {257, 4}, {256, 5},
                  {129, 5},  {128, 6},  {96, 6},   {95, 7},  {64, 7},  {63, 6},  {50, 6},  {0, 6}};
    for (const auto& c : kCases) {
        EXPECT_EQ(CSDPVideoHandler::GetTierForBandwidth(c.kbps), c.tier) << c.kbps;
    }
}

// A higher level number is a tighter cap: level 2 allows 1024 kbit/s, level 4 allows 384 and level
// 6 allows 128. The higher of the configured and the preferred level counts, and the result is the
// smaller of its cap and the network's limit.
TEST_F(SDPVideoHandlerTest, TheLimitIsTheNetworksCappedByTheResolutionLevel)
{
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 2000u);  // configured and preferred level 0
    handler = Make(2000, 500, 2);
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 1024u);
    handler->SetVideoResolutionPreference(1);  // level 4 over level 2
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 384u);
    handler->SetVideoResolutionPreference(3);  // level 1 is below level 2: the configured one holds
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 1024u);
    handler->SetVideoResolutionPreference(9);  // ignored
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 1024u);
    // A preference stays with its handler, so a new one is needed to see preference 0 without the
    // configured level 2.
    handler = Make(2000, 500, 0);
    handler->SetVideoResolutionPreference(0);  // level 6
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 128u);
    handler = Make(2000, 500, 0, std::make_shared<CFixedConnectivity>(eCONNECTIVITY_CELLULAR));
    EXPECT_EQ(handler->GetVideoBandwidthLimitKbps(), 500u);
}

TEST_F(SDPVideoHandlerTest, AnOfferCarriesTheTiersFormatsFeedbackAndBandwidth)
{
    // 640 kbit/s is the highest rate that still selects tier 3, so the expected profile and
    // parameter sets below are those of tier 3.
    handler = Make(640, 500, 0);
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    auto session = test::NewSession();
    // The first flag is false because no offer was received, so this side's own offer is built.
    // With true the handler answers the lines the session already has.
    ASSERT_TRUE(handler->SetLocalCapabilities(*session, false, false));
    CVideoConnection* video = session->GetVideoConnection();
    ASSERT_NE(video, nullptr);  // made for the channel
    EXPECT_EQ(video->GetChannelId(), 1);
    const auto* h264 = dynamic_cast<const CH264Format*>(video->GetLocalCapabilities().GetFormat(0));
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->GetProfileLevelId(), media::CLoopbackMediaEngine::GetVideoTier(3)->m_unProfileLevelId);
    EXPECT_EQ(h264->GetSpropParameterSets(), media::CLoopbackMediaEngine::GetVideoTier(3)->m_sSpropParameterSets);
    // Not multi-stream: no scalable format; the FEC format stays.
    EXPECT_EQ(video->GetLocalCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_H264_SVC), nullptr);
    // The FEC format is looked up by the payload type of the H.264 format it protects, so the two
    // have to agree.
    EXPECT_NE(video->GetLocalCapabilities().FindFecFormatBasedOnPayloadCode(h264->GetPayloadType()), nullptr);
    EXPECT_EQ(video->GetRtcpFeedbackList().size(), 3u);  // nack pli, ccm fir, ccm tmmbr
    EXPECT_EQ(video->GetBandwidth(), 640u);              // the limit is below level 3.1's rate
    EXPECT_EQ(video->GetMediaCapacityLimitMediator()->GetMediaCapacityLimit(media::eAppConfigLimit), 640);
    ASSERT_EQ(video->GetMediaAddressGroups().size(), 1u);
    EXPECT_EQ(video->GetMediaAddressGroups()[0].m_LocalAddress.GetHost(), "10.0.0.5");
    video->GetMediaAddressGroups()[0].m_LocalAddress.SetPort(4000);  // as the engine reserves it
    // Checks the text that goes out on the wire. Payload type 100 carries profile 0x64 at level
    // 0x1f, and the parameter sets have to appear in the same fmtp line.
    const std::string written = test::Written(*session);
    EXPECT_NE(written.find("a=fmtp:100 profile-level-id=64001f;packetization-mode=1;level-asymmetry-allowed=1;"
                           "sprop-parameter-sets=Z2QAH6y0B4CL9wgAAAMACAAAAwHkeMGV,aO88sA=="),
              std::string::npos)
        << written;
}

TEST_F(SDPVideoHandlerTest, CallerPreferenceFollowsTheOfferCalleePreferenceTheEngine)
{
    // The engine prefers H.264 and the offer lists H.263 first, so the two orders disagree and the
    // flag alone decides which codec is answered.
    media::CMediaCapabilities ours;
    ours.AddFormat(H264(97, 0x42C01F));
    ours.AddFormat(H263(media::eCODEC_TYPE_H263_1998, 115));
    engine->SetMainVideoCapabilities(ours);
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    for (const bool caller : {true, false}) {
        auto offer = Offer();
        CVideoConnection* video = OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 0, media::eMEDIA_DIRECTION_SENDRECV,
                                              H263(media::eCODEC_TYPE_H263_1998, 99), H264(126, 0x42C01F));
        ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, caller));
        ASSERT_EQ(video->GetLocalCapabilities().GetFormatCount(), 1u) << caller;
        EXPECT_EQ(video->GetLocalCapabilities().GetFormat(0)->GetCodecType(),
                  caller ? media::eCODEC_TYPE_H263_1998 : media::eCODEC_TYPE_H264);
        // The answer uses the offer's payload number, 99 or 126, and not the engine's own 115 or
        // 97. The remote capabilities are cut down to the same single format, so both directions
        // agree on one codec.
        EXPECT_EQ(PayloadTypes(video->GetLocalCapabilities()), (std::vector<std::uint32_t>{caller ? 99u : 126u}));
        EXPECT_EQ(PayloadTypes(video->GetRemoteCapabilities()), (std::vector<std::uint32_t>{caller ? 99u : 126u}));
    }
}

TEST_F(SDPVideoHandlerTest, H264LevelsAndLimitsOfAnAnswer)
{
    // Levels are compared first. With equal levels the macroblock rate decides: 108000 against
    // 50000 becomes 50000 on both sides, unless the offer allows asymmetry and each side keeps its
    // own value.
    struct Case {
        std::uint32_t localLevel;
        std::uint32_t localMbps;
        std::uint32_t remoteLevel;
        std::uint32_t remoteMbps;
        bool remoteAsymmetry;
        std::uint32_t answeredLevel;  // the local format's
        std::uint32_t answeredMbps;
        std::uint32_t keptRemoteLevel;  // the remote format kept in the connection
        std::uint32_t keptRemoteMbps;
    } const kCases[] = {
        {30, 40500, 31, 108000, false, 30, 40500, 30, 40500},  // local below: the remote side takes ours
        {31, 108000, 31, 50000, true, 31, 108000, 31, 50000},  // asymmetry: each side keeps its own
        {31, 108000, 31, 50000, false, 31, 50000, 31, 50000},  // no asymmetry: the lower wins
        {31, 108000, 30, 40500, false, 30, 40500, 30, 40500},  // local above, no asymmetry: down to theirs
        {31, 108000, 30, 40500, true, 31, 108000, 30, 40500},  // local above with asymmetry: kept
    };
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    for (const Case& c : kCases) {
        // The level fills the low byte: 0x42C000 with level 30 is 0x42C01E. The remote format uses
        // constraint byte 0xE0 instead of 0xC0, so the check below can tell whose constraints were
        // answered.
        CH264Format local = H264(97, 0x42C000 | c.localLevel);
        local.SetMaxMbps(c.localMbps);
        media::CMediaCapabilities ours;
        ours.AddFormat(local);
        engine->SetMainVideoCapabilities(ours);
        CH264Format remote = H264(96, 0x42E000 | c.remoteLevel);
        remote.SetMaxMbps(c.remoteMbps);
        remote.SetLevelAsymmetryAllowed(c.remoteAsymmetry);
        auto offer = Offer();
        CVideoConnection* video =
            OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 0, media::eMEDIA_DIRECTION_SENDRECV, remote);
        ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
        const auto* answered = dynamic_cast<const CH264Format*>(video->GetLocalCapabilities().GetFormat(0));
        const auto* kept = dynamic_cast<const CH264Format*>(video->GetRemoteCapabilities().GetFormat(0));
        ASSERT_TRUE(answered && kept);
        EXPECT_EQ(answered->GetLevel(), c.answeredLevel) << c.localLevel << "/" << c.remoteLevel;
        EXPECT_EQ(answered->GetMaxMbps(), c.answeredMbps) << c.localLevel << "/" << c.remoteLevel;
        EXPECT_EQ(kept->GetLevel(), c.keptRemoteLevel) << c.localLevel << "/" << c.remoteLevel;
        EXPECT_EQ(kept->GetMaxMbps(), c.keptRemoteMbps) << c.localLevel << "/" << c.remoteLevel;
        EXPECT_EQ(answered->GetPayloadType(), 96u);
        EXPECT_EQ(answered->GetProfileIop(), 0xE0);  // the remote side's constraints
        // Asymmetry is answered only where the offer allowed it.
        EXPECT_EQ(answered->GetLevelAsymmetryAllowed(), c.remoteAsymmetry);
    }
}

TEST_F(SDPVideoHandlerTest, AnOfferedLineWithPortZeroIsAnsweredWithPortZeroAndOneFormat)
{
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    auto offer = test::NewSession();
    // The video line has port 0 and lists formats 0 and 8, neither of which is a video codec this
    // side could match.
    ASSERT_TRUE(test::Read(reader,
                           "v=0\no=peer 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n"
                           "m=audio 5000 RTP/AVP 0\nm=video 0 RTP/AVP 0 8\n",
                           *offer));
    test::CCapturingLogSink log;
    // A refused video line does not make the whole answer fail: the call still succeeds and the
    // audio line can go ahead.
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    handler->SetMediaStatusAndDirectionForAnswer(*offer);
    CVideoConnection* video = offer->GetVideoConnection();
    ASSERT_NE(video, nullptr);
    EXPECT_TRUE(video->IsDisabledLocally());
    // A media line has to name at least one format even when it is refused, so the first offered
    // one is kept and the line is written as "m=video 0 RTP/AVP 0".
    EXPECT_EQ(video->GetLocalCapabilities().GetFormatCount(), 1u);
    EXPECT_EQ(video->GetVideoChannel().m_eDisabledReason, media::eCHANNEL_DISABLED_REMOTE);
    // The refusal is recorded on the line's channel and also in the handler's own list, where
    // callers read the channel state.
    EXPECT_EQ(handler->GetVideoChannels()[0].m_eDisabledReason, media::eCHANNEL_DISABLED_REMOTE);
    EXPECT_FALSE(handler->GetVideoChannels()[0].m_bNegotiatedMediaStatus);
    EXPECT_EQ(log.Matching("There is no codec match between local and remote capabilities").size(), 1u);
    EXPECT_NE(test::Written(*offer, eSDP_TYPE_ANSWER).find("m=video 0 RTP/AVP 0\n"), std::string::npos);
}

// The cases show what the result tells: 0 for no change, 2 where video is taken away or stops
// being sent, 3 where a stream is added or wanted again, and 1 for a different resolution or
// channel id.
TEST_F(SDPVideoHandlerTest, SetVideoChannelsTellsWhatChanged)
{
    auto main = [](std::int32_t id, bool enabled = true, std::int32_t direction = media::eMEDIA_DIRECTION_SENDRECV) {
        CVideoChannel channel(id, enabled, direction);
        // Disabled channels get a reason that differs from a remote refusal, because the refusal
        // alone counts as a wish for more video when the user still wants it.
        if (!enabled) {
            channel.m_eDisabledReason = media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE;
        }
        return channel;
    };
    CVideoChannel remotelyDisabled(1, false);
    remotelyDisabled.m_eDisabledReason = media::eCHANNEL_DISABLED_REMOTE;
    CVideoChannel smaller = main(2);
    smaller.m_eConfiguredResolution = media::eVIDEO_RESOLUTION_360P;
    struct Case {
        const char* name;
        std::vector<CVideoChannel> current;
        std::vector<CVideoChannel> input;
        bool wantsVideo;
        std::uint8_t result;
    } const kCases[] = {
        {"identical", {main(1)}, {main(1)}, true, 0},
        {"emptied", {main(1)}, {}, true, 2},
        {"none enabled", {main(1)}, {main(1, false)}, true, 2},
        {"remote refusal, user wants video", {}, {remotelyDisabled}, true, 3},
        {"remote refusal, user does not", {}, {remotelyDisabled}, false, 2},
        {"one more", {main(1)}, {main(1), main(2)}, true, 3},
        {"one of two disabled", {main(1), main(2)}, {main(1), main(2, false)}, true, 2},
        {"stops sending", {main(1)}, {main(1, true, media::eMEDIA_DIRECTION_RECVONLY)}, true, 2},
        {"enabled again", {main(1), main(2, false)}, {main(1), main(2)}, true, 3},
        {"other resolution", {main(1), main(2)}, {main(1), smaller}, true, 1},
        {"replaced id", {main(1)}, {main(3)}, true, 1},
    };
    for (const Case& c : kCases) {
        // The outcome depends on the channels the handler already holds, so no case may inherit
        // those of the one before.
        handler = Make(2000, 500, 0);
        if (!c.current.empty()) {
            handler->SetVideoChannels(c.current, true);
        }
        test::CCapturingLogSink log;
        EXPECT_EQ(handler->SetVideoChannels(c.input, c.wantsVideo), c.result) << c.name;
        if (c.result == 0 && !c.current.empty()) {
            EXPECT_EQ(log.Matching("Input video channels are identical to current m_VideoChannels.").size(), 1u);
        }
    }
    // A channel the input leaves out is disabled as not wanted.
    handler->SetVideoChannels({main(1), main(2)}, true);
    handler->SetVideoChannels({main(2)}, true);
    // Channel 1 stays in the list at its old place with a reason for being disabled. Leaving a
    // channel out of the input does not remove it.
    ASSERT_EQ(handler->GetVideoChannels().size(), 2u);
    EXPECT_EQ(handler->GetVideoChannels()[0].m_eDisabledReason, media::eCHANNEL_DISABLED_NOT_WANTED);
}

TEST_F(SDPVideoHandlerTest, NegotiatedDirectionsOfTheChannels)
{
    using namespace media;
    // The final direction is what the requested and the pending one have in common: send-only with
    // receive-only leaves inactive, send-receive with receive-only leaves receive-only. A request
    // of NONE sets no restriction, while a pending NONE counts as inactive.
    struct Case {
        std::int32_t requested;
        std::int32_t pending;
        std::int32_t final;
        bool enabled;  // the channel starts disabled
    } const kCases[] = {
        {eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_INACTIVE, true},
        {eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_SENDONLY, true},
        {eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_INACTIVE, true},
        {eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_RECVONLY, true},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_SENDRECV, true},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_RECVONLY, true},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE, false},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_NONE, eMEDIA_DIRECTION_INACTIVE, false},
        {eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_INACTIVE, false},
        {eMEDIA_DIRECTION_NONE, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_RECVONLY, false},
    };
    for (const Case& c : kCases) {
        handler = Make(2000, 500, 0);
        CVideoChannel channel(1, false, c.requested);
        channel.m_eDisabledReason = eCHANNEL_DISABLED_CANNOT_NEGOTIATE;
        channel.m_eNegotiatedMediaDirection = eMEDIA_DIRECTION_NONE;
        // The enabled channel goes in first, and the second call then updates the same id to the
        // disabled state. The handler therefore already knows the channel when the line's enabled
        // one is merged in.
        handler->SetVideoChannels({CVideoChannel(1)}, true);
        handler->SetVideoChannels({channel}, true);
        auto session = test::NewSession();
        auto* video = test::AddConnection<CVideoConnection>(*session, eMEDIA_TYPE_PRESENTATION_VIDEO,
                                                            eMEDIA_PROTOCOL_RTP_AVP, {test::Group("10.0.0.5", 4000, 0)});
        video->SetVideoChannel(CVideoChannel(1), false);  // the line's channel is enabled
        video->SetMediaState(c.pending);
        handler->UpdateVideoChannelsWithNegotiatedInfo(*session);
        const CVideoChannel& result = handler->GetVideoChannels()[0];
        EXPECT_EQ(result.m_eNegotiatedMediaDirection, c.final) << c.requested << "/" << c.pending;
        EXPECT_EQ(result.m_bNegotiatedMediaStatus, c.enabled) << c.requested << "/" << c.pending;
        // The agreed direction is written back to the line as well, so the channel and the session
        // description cannot disagree.
        EXPECT_EQ(video->GetMediaState().GetLocalDirection(), c.final) << c.requested << "/" << c.pending;
    }
}

TEST_F(SDPVideoHandlerTest, SendingMainVideoTakesTheNegotiatedRateIntoItsMediator)
{
    handler = Make(800, 500, 0);
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    auto session = test::NewSession();
    auto* video = test::AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO,
                                                        media::eMEDIA_PROTOCOL_RTP_AVP, {test::Group("10.0.0.5", 4000, 0)});
    video->SetVideoChannel(CVideoChannel(1), false);
    video->GetLocalCapabilities().AddFormat(H264(97, 0x42C01E));   // level 3.0: 10000 kbit/s
    video->GetRemoteCapabilities().AddFormat(H264(97, 0x42C028));  // level 4.0
    // The setter takes bit/s while the getter answers in kbit/s. The candidates are therefore
    // 10000 from level 3.0, 2000 from the line and 800 from the handler's limit.
    video->SetBandwidth(2000000);
    auto& mediator = *video->GetMediaCapacityLimitMediator();
    // Set before the update so that there is an older, lower limit for the negotiated rate to
    // replace.
    mediator.SetMediaCapacityLimit(media::eCongestionReportLimit, 300);
    test::CCapturingLogSink log;
    handler->UpdateVideoChannelsWithNegotiatedInfo(*session);
    EXPECT_EQ(log.Matching("Mismatched H264 profile levels - remote:4 local:3").size(), 1u);
    // The kept remote format is lowered from level 40 to the local 30. The log shows whole levels
    // only, hence 4 and 3.
    EXPECT_EQ(dynamic_cast<const CH264Format*>(video->GetRemoteCapabilities().GetFormat(0))->GetLevel(), 30u);
    EXPECT_EQ(video->GetBandwidth(), 800u);  // the configured limit is the lowest
    EXPECT_EQ(mediator.GetMediaCapacityLimit(media::eSDPNegotiationLimit), 800);
    // A lower limit of another origin is raised to the negotiated rate.
    EXPECT_EQ(mediator.GetMediaCapacityLimit(media::eCongestionReportLimit), 800);
    EXPECT_EQ(log.Matching("resetting dynamic bandwidth limit from:300 to negotiated rate:800 for limiting "
                           "factor:CongestionReportLimit")
                  .size(),
              1u);
}

TEST_F(SDPVideoHandlerTest, AnAnswerOnlyLowersTheBandwidthAndPresentationFollowsTheContentStream)
{
    auto manager = CBandwidthSendManagerVTK::Create(nullptr);
    // Reports a 300 kbit/s limit for the presentation stream before the handler is made. It
    // applies to that stream alone: main video below still gets the full 2000.
    manager->FuncBandwidthLimitChangedReport(media::eBST_DATA_PRESENTATION, media::eAppConfigLimit, 300,
                                             media::eNoLimit, CSDPVideoHandler::kNoLimit);
    handler = Make(2000, 500, 0, nullptr, manager);
    CVideoChannel presentation(2, true, media::eMEDIA_DIRECTION_SENDRECV, CVideoChannel::kContentPresentation);
    handler->SetVideoChannels({CVideoChannel(1), presentation}, true);
    auto session = test::NewSession();
    ASSERT_TRUE(handler->SetLocalCapabilities(*session, false, false));
    const auto mains = session->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    const auto contents = session->GetVideoConnectionsByType(media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    ASSERT_EQ(mains.size(), 1u);
    ASSERT_EQ(contents.size(), 1u);
    EXPECT_EQ(mains[0]->GetBandwidth(), 2000u);  // constrained baseline 3.1 allows 14000
    EXPECT_EQ(contents[0]->GetBandwidth(), 300u);
    // The presentation line keeps only H.264.
    EXPECT_EQ(contents[0]->GetLocalCapabilities().GetFormatCount(), 1u);

    // The second handler has a limit of 1500 and no send manager, so its own limit is the one
    // weighed against the rate already on the line.
    handler = Make(1500, 500, 0);
    handler->SetVideoChannels({CVideoChannel(1)}, true);
    mains[0]->SetVideoChannel(CVideoChannel(1), false);
    mains[0]->GetRemoteCapabilities().AddFormat(H264(97, 0x42C01F));
    // 1000000 bit/s is 1000 kbit/s, which lies below the new limit of 1500 and so has to survive
    // the update.
    mains[0]->SetBandwidth(1000000);
    ASSERT_TRUE(handler->AssociateVideoConnectionsWithVideoChannels(*session, true));
    EXPECT_EQ(mains[0]->GetBandwidth(), 1000u);  // 1500 is not lower
}

TEST_F(SDPVideoHandlerTest, WithoutLocalVideoAnOfferedLineIsRefusedOrLeftInactive)
{
    handler.reset();
    // The null first argument stands for a client without a video engine.
    auto* noVideo = new CSDPVideoHandler(nullptr, 7, exchanged.get(), nullptr, 2000, 500, 0, nullptr, nullptr,
                                         nullptr, &groups);
    handler.reset(noVideo);
    auto offer = Offer();
    CVideoConnection* active =
        OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 0, media::eMEDIA_DIRECTION_SENDRECV, H264(97, 0x42C01F));
    CVideoConnection* inactive =
        OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 1, media::eMEDIA_DIRECTION_INACTIVE, H264(97, 0x42C01F));
    // The active line is refused for good, but the inactive one is kept open because it asks for
    // no media yet and video may be added later.
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    EXPECT_TRUE(active->IsDisabledLocally());
    EXPECT_FALSE(inactive->IsDisabledLocally());
    EXPECT_EQ(inactive->GetMediaState().GetLocalDirection(), media::eMEDIA_DIRECTION_INACTIVE);
    EXPECT_EQ(PayloadTypes(inactive->GetLocalCapabilities()), (std::vector<std::uint32_t>{97}));
    const media::CMediaAddressGroup& group = inactive->GetMediaAddressGroups()[0];
    EXPECT_EQ(group.m_LocalAddress.GetHost(), "0.0.0.0");
    EXPECT_EQ(group.m_LocalAddress.GetPort(), 5002);  // kept while the line's state is open
    EXPECT_FALSE(group.IsEnabled());
    EXPECT_TRUE(handler->IsIndeterminateConnection(1));
    EXPECT_FALSE(handler->IsIndeterminateConnection(0));
    // Adding video later gives the line this side's address again, for the engine to fill in a port.
    handler->ResetIndeterminateConnections(*offer);
    EXPECT_EQ(inactive->GetMediaAddressGroups()[0].m_LocalAddress.GetHost(), "10.0.0.5");
    EXPECT_EQ(inactive->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
    EXPECT_TRUE(inactive->GetMediaAddressGroups()[0].IsEnabled());
    EXPECT_FALSE(handler->IsIndeterminateConnection(1));
    // Nothing else needs an engine.
    EXPECT_FALSE(handler->SendVideoKeyFrame());
    EXPECT_TRUE(handler->GetVideoDetails().empty());
    // With no engine to tell, this only has to get through without touching the null interface.
    handler->DeleteVideoChannels();
}

TEST_F(SDPVideoHandlerTest, ChannelsKeyFramesAndDetailsGoThroughTheEngine)
{
    auto offer = Offer();
    offer->SetEngineId(7);
    OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 0, media::eMEDIA_DIRECTION_SENDRECV, H264(97, 0x42C01F));
    OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 1, media::eMEDIA_DIRECTION_SENDRECV, H264(97, 0x42C01F));
    auto known = test::NewSession();
    auto* old = OfferedLine(*known, media::eMEDIA_TYPE_VIDEO, 0, media::eMEDIA_DIRECTION_SENDRECV);
    old->SetVideoChannel(CVideoChannel(42), false);
    handler->UpdateVideoChannelsInIncomingOffer(*offer, *known, {});
    const auto videos = offer->GetVideoConnections();
    EXPECT_EQ(videos[0]->GetChannelId(), 42);  // the line's channel so far
    EXPECT_EQ(videos[1]->GetChannelId(), 1);   // a new engine channel
    const auto record = engine->GetRecord();
    // Only the new line reaches the engine. The line that took over channel 42 causes neither a
    // create nor a configure call.
    EXPECT_EQ(record, (std::vector<std::string>{"CreateVideoChannel 1", "ConfigureVideoChannel 1"}));
    engine->FailOperation("CreateVideoChannel");
    auto again = Offer();
    // Index 3 is absent from the known session, which forces a channel to be created and so runs
    // into the failure set up above.
    auto* failed = OfferedLine(*again, media::eMEDIA_TYPE_VIDEO, 3, media::eMEDIA_DIRECTION_SENDRECV);
    test::CCapturingLogSink log;
    handler->UpdateVideoChannelsInIncomingOffer(*again, *known, {});
    EXPECT_TRUE(failed->IsDisabledLocally());
    EXPECT_EQ(log.Matching("CSDPVideoHandler::UpdateVideoChannelsInIncomingOffer()Failed CreateVideoChannel").size(),
              1u);

    handler->SetVideoChannels({CVideoChannel(1), CVideoChannel(2, false)}, true);
    exchanged->SetEngineId(9);
    // Key frames and details need a live engine session, so it is created and started before the
    // line with channel 1 is added.
    ASSERT_TRUE(engine->CreateSession(*exchanged));
    ASSERT_TRUE(engine->StartSession(*exchanged));
    test::AddConnection<CVideoConnection>(*exchanged, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                          {test::Group("10.0.0.5", 4000, 0)})
        ->SetVideoChannel(CVideoChannel(1), false);
    EXPECT_TRUE(handler->SendVideoKeyFrame());
    const auto details = handler->GetVideoDetails();
    ASSERT_EQ(details.size(), 1u);  // the enabled channel
    EXPECT_EQ(details[0].m_nChannelId, 1);
    EXPECT_EQ(details[0].m_usLocalPort, 4000);
    // Has to happen while the engine session still exists. Once it has ended and the id is -1, the
    // details can come only from this copy.
    handler->CacheVideoDetails();
    engine->EndSession(*exchanged, false);
    exchanged->SetEngineId(-1);
    EXPECT_EQ(handler->GetVideoDetails().size(), 1u);  // the cached ones
    handler->DeleteVideoChannels();
    EXPECT_TRUE(handler->GetVideoChannels().empty());
    const auto last = engine->GetRecord();
    // The engine also recorded the earlier steps, so just the last two entries are compared. The
    // disabled channel 2 is deleted too, because the engine may hold something for it regardless
    // of its state.
    EXPECT_EQ(std::vector<std::string>(last.end() - 2, last.end()),
              (std::vector<std::string>{"DeleteVideoChannel 1", "DeleteVideoChannel 2"}));
}

TEST_F(SDPVideoHandlerTest, StateCopiesNeedMatchingLinesAndReOffersGetTheEngineFormats)
{
    auto from = test::NewSession();
    auto to = test::NewSession();
    auto* source = test::AddConnection<CVideoConnection>(*from, media::eMEDIA_TYPE_VIDEO,
                                                         media::eMEDIA_PROTOCOL_RTP_SAVP, {test::Group("10.0.0.5", 4000, 0)});
    source->GetMediaCapacityLimitMediator()->SetMediaCapacityLimit(media::eSDPNegotiationLimit, 700);
    source->SetRtcpMux(1);
    source->SetMediaState(media::eMEDIA_DIRECTION_RECVONLY);
    test::CCapturingLogSink log;
    // The target has no video line yet, so the counts are 1 and 0 and the mismatch is logged. Once
    // a matching line is added, the same call goes through.
    handler->CopyStateInformation(*from, *to, true);
    EXPECT_EQ(log.Matching(": Number of video lines do not match. 'From' has = 1, 'To' has = 0").size(), 1u);
    auto* target = test::AddConnection<CVideoConnection>(*to, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                         {test::Group("10.0.0.5", 4000, 0)});
    handler->CopyStateInformation(*from, *to, true);
    // The copy covers more than the direction: the protocol, RTCP multiplexing and the negotiated
    // capacity limit follow as well.
    EXPECT_EQ(target->GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_EQ(target->GetRtcpMux(), 1);
    EXPECT_EQ(target->GetMediaState().GetLocalDirection(), media::eMEDIA_DIRECTION_RECVONLY);
    EXPECT_EQ(target->GetMediaCapacityLimitMediator()->GetMediaCapacityLimit(media::eSDPNegotiationLimit), 700);
    EXPECT_EQ(log.Matching("MediaCapacityLimitMediator limit[700], origin[SDPNegotiationLimit]").size(), 1u);

    // A re-offer: the engine's formats again, and a video line made when there is none.
    auto session = test::NewSession();
    // The flag says whether video is to be kept. With no channels, false leaves the session
    // without a video line, and true makes one.
    handler->CopyVideoEngineCapabilities(*session, false);
    EXPECT_TRUE(session->GetVideoConnections().empty());  // no channels, video not kept
    handler->CopyVideoEngineCapabilities(*session, true);
    ASSERT_EQ(session->GetVideoConnections().size(), 1u);
    EXPECT_NE(session->GetVideoConnection()->GetLocalCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_H264),
              nullptr);
}

// Multiple video streams: an offer with an audio line, the scalable transmit
// line at index 1, optionally BFCP and presentation, then receive lines.
class SDPVideoHandlerMSSTest : public SDPVideoHandlerTest {
protected:
    // The base set-up makes the handler, so it has to run before multi-stream mode is switched on.
    // A handler made later by a test starts without the mode and needs it set again.
    void SetUp() override
    {
        SDPVideoHandlerTest::SetUp();
        handler->SetVideoHandlerMode(true);
    }

    // The scalable stream the remote side can receive, in three layers: 320x180 at 128, 640x360 at
    // 256 and 1280x720 at 512. The widths come out exact because the multiplication precedes the
    // division by 9. The format as a whole carries the profile and level of the top layer.
    static media::CH264SVCFormat RemoteTransmit()
    {
        media::CH264SVCFormat format(99);
        format.SetPacketizationMode(1);
        const std::int32_t heights[] = {180, 360, 720};
        const std::int32_t levels[] = {0x42C00C, 0x53C01E, 0x53C01F};
        for (std::int32_t i = 0; i < 3; ++i) {
            media::COperationPointDescriptor point;
            point.m_nLayerId = i;
            point.m_nProfileLevelId = levels[i];
            point.m_nHeight = heights[i];
            point.m_nWidth = heights[i] * 16 / 9;
            point.m_nMaxBitrate = 128 << i;
            format.AddOperationPoint(point);
        }
        format.SetProfileLevelId(0x53C01F);
        return format;
    }

    // Receive lines get channels 2, 3, ...; the transmit line channel 1.
    std::unique_ptr<media::CMediaSession> MSSOffer(bool bfcpAndPresentation, std::int32_t receiveLines)
    {
        // Also sets the handler's channels to fit the lines it builds, so calling it replaces what
        // a test set before.
        auto offer = Offer();
        offer->SetRemoteMultipleVideoStreamSupportVersion(1);
        test::AddConnection<media::CAudioConnection>(*offer, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                     {})
            ->SetMediaDescriptionIndex(0);
        // Receive-only is the remote side's view: it receives on this line, so this side transmits
        // on it.
        OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, 1, media::eMEDIA_DIRECTION_RECVONLY, RemoteTransmit());
        std::int32_t index = 2;
        std::vector<CVideoChannel> channels = {Channel(1, 1)};
        if (bfcpAndPresentation) {
            test::AddConnection<media::CBFCPConnection>(*offer, media::eMEDIA_TYPE_BFCP,
                                                        media::eMEDIA_PROTOCOL_TCP_BFCP, {})
                ->SetMediaDescriptionIndex(index++);
            // BFCP and presentation take indices 2 and 3, which moves the first receive line from
            // index 2 to 4. Stream ids must not follow that shift.
            OfferedLine(*offer, media::eMEDIA_TYPE_PRESENTATION_VIDEO, index++, media::eMEDIA_DIRECTION_SENDRECV,
                        H264(97, 0x42C01F));
            channels.push_back(CVideoChannel(9, true, media::eMEDIA_DIRECTION_SENDRECV,
                                             CVideoChannel::kContentPresentation));
        }
        for (std::int32_t i = 0; i < receiveLines; ++i) {
            // The remote side sends on these lines. Two H.264 profiles are offered, under payload
            // types 97 and 100, so the handler has to choose.
            OfferedLine(*offer, media::eMEDIA_TYPE_VIDEO, index++, media::eMEDIA_DIRECTION_SENDONLY,
                        H264(97, 0x42C01F), H264(100, 0x64001F));
            channels.push_back(Channel(2 + i, 2));
        }
        handler->SetVideoChannels(channels, true);
        return offer;
    }

    // Stream direction 1 is the transmit stream, which only sends. The other value used here, 2,
    // marks a receive stream.
    static CVideoChannel Channel(std::int32_t id, std::int32_t streamDirection)
    {
        CVideoChannel channel(id, true,
                              streamDirection == 1 ? media::eMEDIA_DIRECTION_SENDONLY : media::eMEDIA_DIRECTION_RECVONLY);
        channel.m_eDirectionType = streamDirection;
        return channel;
    }

    // A refused line shows as -1, so one comparison covers both its resolution and whether it was
    // accepted.
    static std::vector<std::int32_t> Resolutions(const media::CMediaSession& session)
    {
        std::vector<std::int32_t> resolutions;
        for (const CVideoConnection* video : session.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO)) {
            resolutions.push_back(video->IsDisabledLocally() ? -1 : video->GetResolution());
        }
        return resolutions;
    }

    // Null when the capabilities hold no scalable format. Callers that do not check for it rely on
    // an earlier step having negotiated one.
    static const media::CH264SVCFormat* Scalable(const media::CMediaCapabilities& capabilities)
    {
        return dynamic_cast<const media::CH264SVCFormat*>(
            capabilities.FindFormatByCodecType(media::eCODEC_TYPE_H264_SVC));
    }
};

TEST_F(SDPVideoHandlerMSSTest, ReceiveStreamIdsShiftWithBfcpAndPresentation)
{
    using media::eVIDEO_RESOLUTION_360P;
    using media::eVIDEO_RESOLUTION_720P;
    // The same expectations hold in both passes, with the receive lines at indices 2 and 3 and
    // then at 4 and 5.
    for (const bool shifted : {false, true}) {
        auto offer = MSSOffer(shifted, 2);
        ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true)) << shifted;
        const auto mains = offer->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
        ASSERT_EQ(mains.size(), 3u);
        // Streams 2 and 3: the engine's 720p and 360p receive capabilities.
        EXPECT_EQ(Resolutions(*offer), (std::vector<std::int32_t>{eVIDEO_RESOLUTION_720P, eVIDEO_RESOLUTION_720P,
                                                                  eVIDEO_RESOLUTION_360P}))
            << shifted;
        EXPECT_EQ(mains[1]->GetBandwidth(), 1200u);
        EXPECT_EQ(mains[2]->GetBandwidth(), 512u);
        // A High profile receive stream, answered on the offered format the engine's formats match.
        const auto* receive = dynamic_cast<const CH264Format*>(mains[1]->GetLocalCapabilities().GetFormat(0));
        ASSERT_NE(receive, nullptr);
        // Payload type 97 was offered as constrained baseline, yet the answer describes the High
        // profile stream this side can decode, at level 3.1.
        EXPECT_EQ(receive->GetProfile(), media::eH264_PROFILE_HIGH);
        EXPECT_EQ(receive->GetLevel(), 31u);
        EXPECT_EQ(PayloadTypes(mains[1]->GetRemoteCapabilities()), (std::vector<std::uint32_t>{97}));
        // The transmit line answers with the engine's scalable stream.
        const auto* transmit = Scalable(mains[0]->GetLocalCapabilities());
        ASSERT_NE(transmit, nullptr);
        EXPECT_EQ(transmit->GetOperationPoints().size(), 3u);
        EXPECT_EQ(offer->GetTotalBandwidth(), 4000000u);
        EXPECT_TRUE(handler->IsMaxCapabilityPresent());
        // The next pass has to start without the channels and the best-capability session of this
        // one.
        handler = Make(2000, 500, 0);
        handler->SetVideoHandlerMode(true);
    }
}

TEST_F(SDPVideoHandlerMSSTest, PreferencesLimitAndRefuseReceiveStreams)
{
    // The two preferences belong to the first two receive streams, which are streams 2 and 3.
    // Nothing is left for streams 4 and 5.
    handler->SetReceiveVideoResolutionPreferences({media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_360P});
    auto offer = MSSOffer(false, 4);  // streams 2 to 5
    test::CCapturingLogSink log;
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    const auto mains = offer->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    // Stream 2 is lowered to the preferred 360p with the engine's recommendation.
    EXPECT_EQ(mains[1]->GetResolution(), media::eVIDEO_RESOLUTION_360P);
    EXPECT_EQ(mains[1]->GetBandwidth(), 512u);
    EXPECT_EQ(dynamic_cast<const CH264Format*>(mains[1]->GetLocalCapabilities().GetFormat(0))->GetLevel(), 30u);
    // Streams 4 and 5 have no preference: refused with reason 5.
    for (const std::size_t i : {3u, 4u}) {
        EXPECT_TRUE(mains[i]->IsDisabledLocally()) << i;
        EXPECT_EQ(mains[i]->GetVideoChannel().m_eDisabledReason, media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES) << i;
    }
    EXPECT_EQ(log.Matching("Input video connection of stream id [4] cannot be supported based on current client "
                           "video preferences setting.")
                  .size(),
              1u);
    // The best video the call could have ignores the preferences.
    EXPECT_EQ(Resolutions(handler->GetMaxCapabilitySession()),
              (std::vector<std::int32_t>{media::eVIDEO_RESOLUTION_720P, media::eVIDEO_RESOLUTION_720P,
                                         media::eVIDEO_RESOLUTION_360P, media::eVIDEO_RESOLUTION_360P,
                                         media::eVIDEO_RESOLUTION_180P}));
}

TEST_F(SDPVideoHandlerMSSTest, AStreamBeyondTheEnginesLastIsRefusedWithReason4)
{
    auto offer = MSSOffer(false, 5);  // streams 2 to 6; the engine decodes up to 5
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    const auto mains = offer->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    // Main lines start with the transmit stream, so position 5 is stream 6 and position 4 is
    // stream 5, the last one the engine takes.
    EXPECT_TRUE(mains[5]->IsDisabledLocally());
    EXPECT_EQ(mains[5]->GetVideoChannel().m_eDisabledReason, media::eCHANNEL_DISABLED_CANNOT_NEGOTIATE);
    EXPECT_FALSE(mains[4]->IsDisabledLocally());
    EXPECT_FALSE(handler->GetVideoRestrictionState());
    // Without any receive capabilities in the engine, video counts as restricted.
    engine->SetMSSReceiveVideoCapabilities(false, {});
    EXPECT_TRUE(handler->GetVideoRestrictionState());
}

TEST_F(SDPVideoHandlerMSSTest, ThreeParticipantsTrimTheTransmitLayersAndTwoRestoreThem)
{
    auto offer = MSSOffer(false, 2);
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    *exchanged = *offer;
    // The exchanged session was overwritten in place, because the handler holds a pointer to that
    // object. The id is the one that shows up in the engine's record below.
    exchanged->SetEngineId(7);
    handler->SetMSSNegotiatedVideoCapabilities(*offer);
    // Finds the transmit line anew on each call, since the participant changes alter the
    // capabilities between the checks.
    auto layers = [this](bool local) {
        const CVideoConnection* transmit = exchanged->GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO)[0];
        return Scalable(local ? transmit->GetLocalCapabilities() : transmit->GetRemoteCapabilities())
            ->GetOperationPoints()
            .size();
    };
    ASSERT_EQ(layers(true), 3u);
    ASSERT_EQ(layers(false), 3u);
    engine->ClearRecord();
    EXPECT_FALSE(handler->ProcessNumberOfVideoParticipantsChange(3));  // applied at once
    EXPECT_EQ(layers(true), 2u);
    EXPECT_EQ(layers(false), 2u);
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"UpdateConnection 7 1"}));
    const CVideoConnection* pending = handler->GetPendingOfferSession(false).GetVideoConnectionsByType(
        media::eMEDIA_TYPE_VIDEO)[0];
    // The stored pending offer is trimmed too, so that a later offer built from it does not bring
    // the dropped layer back.
    EXPECT_EQ(Scalable(pending->GetRemoteCapabilities())->GetOperationPoints().size(), 2u);

    EXPECT_TRUE(handler->ProcessNumberOfVideoParticipantsChange(2));  // needs a re-offer
    EXPECT_EQ(layers(true), 3u);
    EXPECT_EQ(layers(false), 3u);
    // Still the single update from before: restoring the layer changes the descriptions but leaves
    // the engine alone until the re-offer.
    EXPECT_EQ(engine->GetRecord().size(), 1u);
    EXPECT_FALSE(handler->ProcessNumberOfVideoParticipantsChange(2));  // nothing left to restore
}

TEST_F(SDPVideoHandlerMSSTest, AMidCallOfferEnablesAStreamWhoseChannelIsEnabledAgain)
{
    // One preference covers stream 2 only, which leaves streams 3 and 4 refused and gives the
    // later update something to enable.
    handler->SetReceiveVideoResolutionPreferences({media::eVIDEO_RESOLUTION_720P});
    auto offer = MSSOffer(false, 3);  // stream 3 and 4 refused by the preferences
    ASSERT_TRUE(handler->SetLocalCapabilities(*offer, true, true));
    handler->SetMSSNegotiatedVideoCapabilities(*offer);
    const std::uint32_t version = handler->GetPendingOfferSession(false).GetLocalSessionVersion();
    std::vector<CVideoChannel> channels = {Channel(1, 1), Channel(2, 2), Channel(3, 2), Channel(4, 2)};
    // Position 2 is channel 3, whose stream is to come back. Channel 4 is marked as not negotiated
    // and so has to stay refused, which shows that not all refused streams are enabled together.
    channels[2].m_eConfiguredResolution = media::eVIDEO_RESOLUTION_1080P;
    channels[3].m_bNegotiatedMediaStatus = false;
    media::CMediaSession out(nullptr, nullptr, media::eMEDIA_TYPE_AUDIO);
    bool enabled = false;
    ASSERT_TRUE(handler->CreateMidCallMSSMediaOfferBasedOnVideoChannelUpdates(out, channels, enabled));
    EXPECT_TRUE(enabled);
    // A changed offer needs a higher version in its origin line, and one step is enough.
    EXPECT_EQ(out.GetLocalSessionVersion(), version + 1);
    const auto mains = out.GetVideoConnectionsByType(media::eMEDIA_TYPE_VIDEO);
    ASSERT_EQ(mains.size(), 4u);
    EXPECT_FALSE(mains[2]->IsDisabledLocally());
    // 1080p asked, stream 3 decodes 360p: the engine's 360p recommendation.
    EXPECT_EQ(mains[2]->GetResolution(), media::eVIDEO_RESOLUTION_360P);
    EXPECT_EQ(dynamic_cast<const CH264Format*>(
                  mains[2]->GetLocalCapabilities().FindFormatByCodecType(media::eCODEC_TYPE_H264))
                  ->GetProfileLevelId(),
              0x64001Eu);
    EXPECT_EQ(mains[2]->GetBandwidth(), 512u);
    EXPECT_TRUE(mains[3]->IsDisabledLocally());
}

}  // namespace
}  // namespace vantorkit
