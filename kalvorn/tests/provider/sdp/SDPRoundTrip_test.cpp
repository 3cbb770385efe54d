// A session written by CSDP, wrapped in the service connection's SIP text,
// parsed and read back: the peer's view of it is what was offered.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"

namespace vantorkit {
namespace {

using test::AddConnection;
using test::Config;
using test::Crypto;
using test::Group;

std::unique_ptr<media::CMediaSession> OfferedSession()
{
    auto session = test::NewSession();
    auto* audio = AddConnection<media::CAudioConnection>(
        *session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
        {Group("10.0.0.5", 49170, 0, "1"), Group("2001:db8::5", 49172, 1, "2")});
    // The values set here differ from what an untouched format would need to show, and Essentials
    // prints them, so a parameter lost on the way shows up.
    media::COPUSFormat opus(media::eOPUS_PROFILE_UNSET, 111);
    opus.SetMaxAverageBitrate(24000);
    opus.SetStereo(true);
    audio->GetLocalCapabilities().AddFormat(opus);
    audio->GetLocalCapabilities().AddFormat(media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    audio->GetLocalCapabilities().AddFormat(
        media::CAudioFormat(101, media::eCODEC_TYPE_TELEPHONE_EVENT, 8000, 0, 0, 1, -1));
    // Each potential configuration names the attribute capability of its crypto, as its pcfg line says.
    media::CCapabilityConfig first = Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                            {Crypto(1, media::eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, 1)});
    first.AddAttributeIndex(1);
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(first);
    // Differs from the first in suite, index and an added session parameter, so mixing up the two
    // configurations, or dropping the parameter, breaks the comparison at the end of the loop.
    media::CCapabilityConfig second =
        Config(media::eSDP_CONFIG_POTENTIAL, 2, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
               {Crypto(2, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 2,
                       media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP)});
    second.AddAttributeIndex(2);
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(second);

    auto* video = AddConnection<media::CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO,
                                                         media::eMEDIA_PROTOCOL_RTP_AVP,
                                                         {Group("10.0.0.5", 49174, 2, "3")});
    media::CH264Format h264(97);
    h264.SetProfileLevelId(0x42e01f);
    h264.SetPacketizationMode(1);
    h264.SetMaxMbps(108000);
    h264.SetMaxFs(3600);
    h264.SetLevelAsymmetryAllowed(true);
    video->GetLocalCapabilities().AddFormat(h264);
    media::CFECFormat fec(98);
    // Must name the payload type of the H.264 format above, 97, as that is the stream this FEC
    // protects.
    fec.setProtectedPayloadCode(97);
    fec.setFecAlgorithm(1);
    fec.setMaxRSWindowSize(48);
    fec.setMaxRSFecPackets(8);
    video->GetLocalCapabilities().AddFormat(fec);
    video->SetBandwidth(1024000);
    video->AddRtcpFeedbackMode(3);
    // A one-way direction makes the later check meaningful: it must arrive unflipped, as the
    // peer's own direction.
    video->SetMediaState(media::eMEDIA_DIRECTION_RECVONLY);

    auto* bfcp = AddConnection<media::CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP,
                                                       media::eMEDIA_PROTOCOL_UDP_BFCP,
                                                       {Group("10.0.0.5", 5070, 3, "4")});
    bfcp->SetMediaState(media::eMEDIA_DIRECTION_NONE);
    // BFCP has no formats to compare. The test picks out role, setup, user id and the mstrm value
    // after its loop.
    bfcp->GetLocalBFCPAttributes().SetChannelRole(media::eBFCP_ROLE_CLIENT_SERVER);
    bfcp->GetLocalBFCPAttributes().SetSetup(media::eBFCP_SETUP_ACTPASS);
    bfcp->GetLocalBFCPAttributes().SetConfId(1);
    bfcp->GetLocalBFCPAttributes().SetUserId(77);
    bfcp->GetLocalBFCPAttributes().SetFloorIdNum(2);
    bfcp->GetLocalBFCPAttributes().SetFloorIdMstrm(12);
    return session;
}

// What a format says that its SDP carries.
std::string Essentials(const media::CMediaFormat& format)
{
    // Two formats count as equal when these strings match, so a field that is not printed here is
    // not checked. Add new parameters here to have them covered by the round trip.
    std::ostringstream text;
    text << format.GetPayloadType() << " " << format.GetCodecType() << " " << format.GetClockRate();
    if (!format.IsVideo()) {
        text << "/" << format.GetChannels();
    }
    // The casts depend on the concrete class. If the reader built a plain format instead, its
    // string would lack this part and the comparison would fail.
    if (const auto* opus = dynamic_cast<const media::COPUSFormat*>(&format)) {
        text << " opus " << opus->GetMaxAverageBitrate() << " " << opus->GetStereo() << opus->GetUseInbandFec();
    }
    if (const auto* h264 = dynamic_cast<const media::CH264Format*>(&format)) {
        // Hex stays in force on a stream until it is reset. Without the switch back to decimal,
        // 108000 would print as 1a5e0 and be hard to read in a failure.
        text << " h264 " << std::hex << h264->GetProfileLevelId() << std::dec << " " << h264->GetPacketizationMode()
             << " " << h264->GetMaxMbps() << " " << h264->GetMaxFs() << " " << h264->GetLevelAsymmetryAllowed()
             << h264->GetParameterAdd();
    }
    if (const auto* fec = dynamic_cast<const media::CFECFormat*>(&format)) {
        text << " fec " << fec->getProtectedPayloadCode() << " " << fec->getFecAlgorithm() << " "
             << fec->getMaxRSWindowSize() << " " << fec->getMaxRSFecPackets();
    }
    return text.str();
}

TEST(SDPRoundTrip, AnOfferReadsBackAsWritten)
{
    auto offered = OfferedSession();
    // The writer passes false as the third argument where the readers pass true; the type is an
    // offer on both sides, because the peer reads the text as the offer it is.
    CSDP writer(eSDP_TYPE_OFFER, false, false, 1);
    std::string text;
    ASSERT_TRUE(writer.FormatSDP(*offered, text));
    test::ReceivedSdp received = test::Receive(text);
    // Both this pointer and the later reads by index rest on ASSERT checks, which end the test
    // before a bad access.
    ASSERT_NE(received.message, nullptr);
    EXPECT_EQ(received.message->mStatusCode, 0);

    media::CMediaSession remote(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    ASSERT_TRUE(reader.ParseSDP(*received.message, remote));
    EXPECT_EQ(remote.GetRemoteSessionId(), offered->GetSessionId());
    EXPECT_EQ(remote.GetRemoteSDPVersion(), offered->GetLocalSessionVersion());
    ASSERT_EQ(remote.GetMediaConnectionCount(), offered->GetMediaConnectionCount());
    // Audio's two addresses share a group, and video has one to itself although it has a single
    // mid. BFCP's mid 4 appears in no group, hence two groups for three connections.
    ASSERT_EQ(reader.GetGroups().size(), 2u);
    EXPECT_EQ(reader.GetGroups()[0].m_Mids, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(reader.GetGroups()[1].m_Mids, (std::vector<std::string>{"3"}));

    // Pairing by index relies on the reader keeping the offered order; the count check above keeps
    // the index in range.
    for (std::size_t i = 0; i < offered->GetMediaConnectionCount(); ++i) {
        const media::CMediaConnection* mine = offered->GetMediaConnections()[i];
        const media::CMediaConnection* theirs = remote.GetMediaConnections()[i];
        SCOPED_TRACE(media::GetMediaTypeStr(mine->GetMediaType()));
        EXPECT_EQ(theirs->GetMediaType(), mine->GetMediaType());
        // Description indices count connections on the reading side; the groups keep the line positions.
        EXPECT_EQ(theirs->GetMediaDescriptionIndex(), static_cast<std::int32_t>(i));
        EXPECT_EQ(theirs->GetMediaProtocol(), mine->GetMediaProtocol());
        ASSERT_EQ(theirs->GetMediaAddressGroups().size(), mine->GetMediaAddressGroups().size());
        for (std::size_t g = 0; g < mine->GetMediaAddressGroups().size(); ++g) {
            const auto& sent = mine->GetMediaAddressGroups()[g];
            const auto& seen = theirs->GetMediaAddressGroups()[g];
            // The sides swap: what the writer holds as its local address is the remote address for
            // the reader.
            EXPECT_EQ(seen.m_RemoteAddress.GetHost(), sent.m_LocalAddress.GetHost());
            EXPECT_EQ(seen.m_RemoteAddress.GetPort(), sent.m_LocalAddress.GetPort());
            EXPECT_EQ(seen.m_sMid, sent.m_sMid);
            EXPECT_EQ(seen.m_nMediaLineIndex, sent.m_nMediaLineIndex);
        }
        // Leaves out direction, formats and crypto for BFCP, whose attributes are checked after
        // the loop.
        if (mine->GetMediaType() == media::eMEDIA_TYPE_BFCP) {
            continue;
        }
        EXPECT_EQ(theirs->GetMediaState().GetRemoteDirection(), mine->GetMediaState().GetLocalDirection());
        ASSERT_EQ(theirs->GetRemoteCapabilities().GetFormatCount(), mine->GetLocalCapabilities().GetFormatCount());
        for (std::size_t f = 0; f < mine->GetLocalCapabilities().GetFormatCount(); ++f) {
            EXPECT_EQ(Essentials(*theirs->GetRemoteCapabilities().GetFormat(f)),
                      Essentials(*mine->GetLocalCapabilities().GetFormat(f)));
        }
        // Compares the configurations whole, through their own equality, so crypto entries and
        // order count too. Video was given none, so its list must come back without any.
        EXPECT_EQ(theirs->GetRemoteCapabilities().GetSRTPCapabilityConfigs(),
                  mine->GetLocalCapabilities().GetSRTPCapabilityConfigs());
    }

    const auto* video = remote.GetVideoConnection();
    // Set as 1024000 on the offering side and read back as 1024: the received value is a thousand
    // times smaller, so the two must not be compared directly.
    EXPECT_EQ(video->GetBandwidth(), 1024u);
    EXPECT_EQ(video->GetRtcpFeedbackList(), offered->GetVideoConnection()->GetRtcpFeedbackList());
    const auto* bfcp = remote.GetBFCPConnection();
    EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetChannelRole(), media::eBFCP_ROLE_CLIENT_SERVER);
    EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetSetup(), media::eBFCP_SETUP_ACTPASS);
    EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetUserId(), 77u);
    // Unlike the three values above, this one is read from the local attributes of the receiving
    // session, although it was set by the offering side.
    EXPECT_EQ(bfcp->GetLocalBFCPAttributes().GetFloorIdMstrm(), 12u);
}

}  // namespace
}  // namespace vantorkit
