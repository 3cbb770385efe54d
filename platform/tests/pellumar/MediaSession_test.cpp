// The session model: copies, lookups, and how this side's and the peer's
// information reach the session.
#include "platform/pellumar/MediaSession.h"

#include <gtest/gtest.h>

namespace vantorkit::media {
namespace {

CMediaAddressGroup Group(const std::string& host, std::uint16_t port, std::int32_t index, const std::string& mid = "")
{
    CMediaAddressGroup group;
    group.m_LocalAddress = CTransportAddress(host, port, eMEDIA_TRANSPORT_UDP, eMEDIA_NETWORK_IPV4);
    group.m_nMediaLineIndex = index;
    group.m_sMid = mid;
    group.m_unFlags = 1;
    return group;
}

CMediaSession SessionWithAudioAndVideo()
{
    CMediaSession session(nullptr, nullptr, 0);
    auto audio = session.CreateMediaConnection(eMEDIA_TYPE_AUDIO, eMEDIA_PROTOCOL_RTP_AVP, 0);
    audio->AddMediaAddressGroup(Group("10.0.0.5", 4000, 0, "1"));
    audio->GetLocalCapabilities().AddFormat(CAudioFormat(0, eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    session.AddMediaConnection(std::move(audio));
    auto video = session.CreateMediaConnection(eMEDIA_TYPE_VIDEO, eMEDIA_PROTOCOL_RTP_AVP, 1);
    static_cast<CVideoConnection&>(*video).SetVideoChannel(CVideoChannel(7), false);
    video->AddMediaAddressGroup(Group("10.0.0.5", 4002, 1, "2"));
    session.AddMediaConnection(std::move(video));
    return session;
}

TEST(MediaSession, CopiesOwnTheirConnections)
{
    CMediaSession session = SessionWithAudioAndVideo();
    CMediaSession copy = session;
    ASSERT_EQ(copy.GetMediaConnectionCount(), 2u);
    EXPECT_NE(copy.GetAudioConnection(), session.GetAudioConnection());
    copy.GetAudioConnection()->Disable();
    EXPECT_FALSE(session.GetAudioConnection()->IsDisabledLocally());
    EXPECT_EQ(session.GetAudioConnection()->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 4000);
    EXPECT_EQ(copy.GetAudioConnection()->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
    session = copy;
    EXPECT_TRUE(session.GetAudioConnection()->IsDisabledLocally());
}

TEST(MediaSession, Lookups)
{
    CMediaSession session = SessionWithAudioAndVideo();
    EXPECT_EQ(session.GetConnectionFromMID("2"), session.GetVideoConnection());
    EXPECT_EQ(session.GetConnectionFromMID(""), nullptr);
    EXPECT_EQ(session.GetConnectionByMediaDescriptionIndex(0), session.GetAudioConnection());
    EXPECT_EQ(session.GetVideoConnectionByChannelId(7), session.GetVideoConnection());
    EXPECT_EQ(session.GetBFCPConnection(), nullptr);
    EXPECT_EQ(session.GetVideoConnectionsByType(eMEDIA_TYPE_PRESENTATION_VIDEO).size(), 0u);
    EXPECT_EQ(session.CreateMediaConnection(512, eMEDIA_PROTOCOL_RTP_AVP, 2), nullptr);
    session.SetLocalMultipleVideoStreamSupportVersion(1);
    EXPECT_EQ(session.GetMultipleVideoStreamSupportVersion(), -1);
    session.SetRemoteMultipleVideoStreamSupportVersion(1);
    EXPECT_EQ(session.GetMultipleVideoStreamSupportVersion(), 1);
}

TEST(MediaSession, ReceivedInformationKeepsThisSidesPart)
{
    CMediaSession active = SessionWithAudioAndVideo();
    CMediaSession received(nullptr, nullptr, eMEDIA_TYPE_NONE);
    auto audio = received.CreateMediaConnection(eMEDIA_TYPE_AUDIO, eMEDIA_PROTOCOL_RTP_SAVP, 0);
    audio->GetRemoteCapabilities().AddFormat(CAudioFormat(8, eCODEC_TYPE_PCMA, 8000, 20, 160, 1, -1));
    audio->SetRemoteMediaState(eMEDIA_DIRECTION_SENDONLY);
    received.AddMediaConnection(std::move(audio));
    auto text = received.CreateMediaConnection(eMEDIA_TYPE_TEXT, eMEDIA_PROTOCOL_RTP_AVP, 2);
    text->SetDisabledLocally(true);  // the peer's port 0
    received.AddMediaConnection(std::move(text));

    active.SetReceivedMediaInformation(received.GetMediaConnections(), false);
    CAudioConnection* mine = active.GetAudioConnection();
    EXPECT_EQ(mine->GetMediaProtocol(), eMEDIA_PROTOCOL_RTP_AVP);  // an answer leaves the protocol
    EXPECT_EQ(mine->GetLocalCapabilities().GetFormat(0)->GetPayloadType(), 0u);
    EXPECT_EQ(mine->GetRemoteCapabilities().GetFormat(0)->GetPayloadType(), 8u);
    EXPECT_TRUE(mine->GetMediaState().IsRemoteSendOnly());
    ASSERT_EQ(active.GetMediaConnectionCount(), 3u);
    EXPECT_TRUE(active.GetConnectionByMediaDescriptionIndex(2)->IsDisabledRemotely());
    EXPECT_TRUE(active.IsMediaConnectionEqual(active.GetMediaConnections()));
    EXPECT_FALSE(active.IsMediaConnectionEqual(received.GetMediaConnections()));

    active.SetReceivedMediaInformation(received.GetMediaConnections(), true);
    EXPECT_EQ(mine->GetMediaProtocol(), eMEDIA_PROTOCOL_RTP_SAVP);  // an offer sets it
}

TEST(MediaSession, ASessionOfAMediaTypeStartsWithOneConnectionOfIt)
{
    const CMediaSession audio(nullptr, nullptr, eMEDIA_TYPE_AUDIO);
    ASSERT_EQ(audio.GetMediaConnectionCount(), 1u);
    ASSERT_NE(audio.GetAudioConnection(), nullptr);
    EXPECT_EQ(audio.GetAudioConnection()->GetMediaProtocol(), eMEDIA_PROTOCOL_RTP_AVP);
    const CMediaSession video(nullptr, nullptr, eMEDIA_TYPE_VIDEO);
    ASSERT_NE(video.GetVideoConnection(), nullptr);
    EXPECT_NE(video.GetVideoConnection()->GetMediaCapacityLimitMediator(), nullptr);
    EXPECT_EQ(CMediaSession(nullptr, nullptr, 0).GetMediaConnectionCount(), 0u);
}

TEST(MediaSession, LocalInformationMatchesGroupsByMid)
{
    CMediaSession pending = SessionWithAudioAndVideo();
    CMediaSession active(nullptr, nullptr, 0);
    active.SetLocalMediaInformation(pending.GetMediaConnections());
    ASSERT_EQ(active.GetMediaConnectionCount(), 2u);
    CAudioConnection* audio = active.GetAudioConnection();
    audio->GetMediaAddressGroups()[0].m_RemoteAddress = CTransportAddress("10.0.0.9", 5000, 0, eMEDIA_NETWORK_IPV4);
    pending.GetAudioConnection()->GetMediaAddressGroups()[0].m_LocalAddress.SetPort(4100);
    pending.GetAudioConnection()->AddMediaAddressGroup(Group("2001:db8::5", 4102, 2, "3"));
    active.SetLocalMediaInformation(pending.GetMediaConnections());
    const auto& groups = audio->GetMediaAddressGroups();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].m_LocalAddress.GetPort(), 4100);
    EXPECT_EQ(groups[0].m_RemoteAddress.GetPort(), 5000);  // the peer's part stays
    EXPECT_EQ(groups[1].m_sMid, "3");
}

TEST(MediaSession, DirectionsNegotiateBetweenBothSides)
{
    struct Case {
        std::int32_t local;
        std::int32_t remote;
        std::int32_t negotiated;
    } const kCases[] = {
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_NONE, eMEDIA_DIRECTION_SENDRECV},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_SENDONLY},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_RECVONLY},
        {eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_INACTIVE},
        {eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_RECVONLY},
        {eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE},
        {eMEDIA_DIRECTION_NONE, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_NONE},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(CMediaState(c.local, c.remote).GetNegotiatedDirection(), c.negotiated) << c.local << c.remote;
    }
}

TEST(MediaSession, DumpShowsNoSecrets)
{
    CMediaSession session = SessionWithAudioAndVideo();
    const std::uint8_t key[16] = {0x11, 0x22, 0x33, 0x44};
    const std::uint8_t salt[14] = {0x55};
    CCryptoInfo crypto;
    crypto.m_nCryptoSuite = eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80;
    crypto.AddKey(CKeyInfo(key, 16, salt, 14, 0, 0, 0, 0));
    CCapabilityConfig config(eSDP_CONFIG_POTENTIAL, 1, 1, eMEDIA_PROTOCOL_RTP_SAVP);
    config.AddCrypto(crypto);
    session.GetAudioConnection()->GetLocalCapabilities().AddSRTPCapabilityConfig(config);
    session.SetProxyUserName("alice");
    session.SetProxyPassword("secret-password");
    const std::string dump = session.ToString("PENDING OFFER");
    EXPECT_EQ(dump.rfind("PENDING OFFER", 0), 0u);
    EXPECT_NE(dump.find("AES_CM_128_HMAC_SHA1_80"), std::string::npos);
    EXPECT_EQ(dump.find("secret-password"), std::string::npos);
    EXPECT_EQ(dump.find("ESIzRA"), std::string::npos);  // Base64 of the key's first bytes
}

}  // namespace
}  // namespace vantorkit::media
