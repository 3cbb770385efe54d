// Reading one m-line into its connection: addresses and whether a line is
// used, directions, audio and video formats, BFCP, text and application lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::CMediaSession;

const std::string kHead = "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n";

// Reads into a fresh session, so nothing from an earlier description affects the result. The
// address preference has to be set before the read because it decides which lines count.
CMediaSession ReadAs(std::int32_t type, const std::string& sdp, std::int32_t preference = 0, bool codecs = true)
{
    CMediaSession session(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    CSDP reader(type, false, codecs, 1);
    reader.SetAddressPreference(preference);
    // EXPECT and not ASSERT, since the fatal form can be used only in functions that return void.
    // After a failed read the session is still returned, and the caller's own checks run on it.
    EXPECT_TRUE(test::Read(reader, sdp, session)) << sdp;
    return session;
}

CMediaSession ReadOffer(const std::string& sdp, std::int32_t preference = 0, bool codecs = true)
{
    return ReadAs(eSDP_TYPE_OFFER, sdp, preference, codecs);
}

// The reference points into the connection and is valid only as long as its session. A connection
// without groups makes at() throw instead of reading past the end.
const media::CMediaAddressGroup& FirstGroup(const media::CMediaConnection* connection)
{
    return connection->GetMediaAddressGroups().at(0);
}

// Port 0 disables the group and marks the connection on both sides, yet the protocol, the
// direction and the format are still taken from the line. The peer's a=sendonly is kept as the
// remote side's direction.
TEST(SDPMediaLineReader, PortZeroDisablesButTheLineIsStillRead)
{
    CMediaSession session = ReadOffer(kHead + "m=audio 0 RTP/SAVP 0\na=sendonly\n");
    const media::CAudioConnection* audio = session.GetAudioConnection();
    EXPECT_FALSE(FirstGroup(audio).IsEnabled());
    EXPECT_TRUE(audio->IsDisabledLocally());
    EXPECT_TRUE(audio->IsDisabledRemotely());
    EXPECT_EQ(audio->GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_TRUE(audio->GetMediaState().IsRemoteSendOnly());
    EXPECT_EQ(audio->GetRemoteCapabilities().GetFormatCount(), 1u);
}

TEST(SDPMediaLineReader, HoldByAddressAndTheInactiveAnswerException)
{
    const std::string line = "m=audio 49170 RTP/AVP 0\nc=IN IP4 0.0.0.0\na=inactive\n";
    CMediaSession offer = ReadOffer(kHead + line);
    EXPECT_FALSE(FirstGroup(offer.GetAudioConnection()).IsEnabled());

    // Puts the unspecified address at session level, so the m-line inherits it, whereas the offer
    // above has it in the line's own c= line.
    const std::string held = "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 0.0.0.0\nt=0 0\n";
    CMediaSession answer = ReadAs(eSDP_TYPE_ANSWER, held + "m=audio 49170 RTP/AVP 0\na=inactive\n");
    EXPECT_TRUE(FirstGroup(answer.GetAudioConnection()).IsEnabled());
    CMediaSession answerSendRecv = ReadAs(eSDP_TYPE_ANSWER, held + "m=audio 49170 RTP/AVP 0\n");
    EXPECT_FALSE(FirstGroup(answerSendRecv.GetAudioConnection()).IsEnabled());
}

TEST(SDPMediaLineReader, AnatAlternativeChosenByTheAddressPreference)
{
    const std::string sdp = kHead +
                            "a=group:ANAT 1 2\n"
                            "m=audio 49170 RTP/SAVP 0\na=mid:1\na=sendonly\n"
                            "m=audio 49172 RTP/AVP 8\nc=IN IP6 2001:db8::9\na=mid:2\na=recvonly\n";
    // The first line is read before its alternative is known, so it always counts;
    // the second counts only when the preference names its family.
    struct Case {
        // Values 0 and 2 leave the IPv6 line out of account; 1 and 3 let it count.
        std::int32_t preference;
        std::int32_t protocol;
        std::vector<std::uint32_t> payloadTypes;
        std::int32_t direction;
    } const kCases[] = {
        {0, media::eMEDIA_PROTOCOL_RTP_SAVP, {0}, media::eMEDIA_DIRECTION_SENDONLY},
        {2, media::eMEDIA_PROTOCOL_RTP_SAVP, {0}, media::eMEDIA_DIRECTION_SENDONLY},
        {1, media::eMEDIA_PROTOCOL_RTP_AVP, {0, 8}, media::eMEDIA_DIRECTION_RECVONLY},
        {3, media::eMEDIA_PROTOCOL_RTP_AVP, {0, 8}, media::eMEDIA_DIRECTION_RECVONLY},
    };
    for (const Case& c : kCases) {
        CMediaSession session = ReadOffer(sdp, c.preference);
        // Both m-lines belong to one ANAT group and are folded into one connection, with one
        // address group for each line. The IPv6 address is stored even when the preference passes
        // over that line.
        ASSERT_EQ(session.GetMediaConnectionCount(), 1u) << c.preference;
        const media::CAudioConnection* audio = session.GetAudioConnection();
        ASSERT_EQ(audio->GetMediaAddressGroups().size(), 2u);
        EXPECT_TRUE(audio->GetMediaAddressGroups()[1].m_RemoteAddress.IsIPv6());
        EXPECT_EQ(audio->GetMediaProtocol(), c.protocol) << c.preference;
        EXPECT_EQ(audio->GetMediaState().GetRemoteDirection(), c.direction) << c.preference;
        std::vector<std::uint32_t> payloadTypes;
        for (const auto& format : audio->GetRemoteCapabilities().GetFormats()) {
            payloadTypes.push_back(format->GetPayloadType());
        }
        EXPECT_EQ(payloadTypes, c.payloadTypes) << c.preference;
    }
}

// The m-line says RTP/AVP in both reads, so the port number alone makes the difference; 444 shows
// that neighbouring ports stay UDP.
TEST(SDPMediaLineReader, Port443MeansTls)
{
    // The session is a temporary that lives until the end of this statement, so the group
    // reference must not be kept beyond it.
    EXPECT_EQ(FirstGroup(ReadOffer(kHead + "m=audio 443 RTP/AVP 0\n").GetAudioConnection()).m_RemoteAddress.GetTransport(),
              media::eMEDIA_TRANSPORT_TLS);
    EXPECT_EQ(FirstGroup(ReadOffer(kHead + "m=audio 444 RTP/AVP 0\n").GetAudioConnection()).m_RemoteAddress.GetTransport(),
              media::eMEDIA_TRANSPORT_UDP);
}

// One line mixes static and dynamic numbers, with and without fmtp, to show which values come from
// the text and which are defaults. The formats keep the order of the m-line, so the indices below
// follow 96, 97, 18, 98, 0.
TEST(SDPMediaLineReader, AudioFormats)
{
    CMediaSession session = ReadOffer(kHead +
                                      "m=audio 49170 RTP/AVP 96 97 18 98 0\n"
                                      "a=rtpmap:96 opus/48000/2\na=fmtp:96 maxaveragebitrate=20000;useinbandfec=1\n"
                                      "a=rtpmap:97 opus/48000/2\n"
                                      "a=fmtp:18 annexb=no\n"
                                      "a=rtpmap:98 G729/8000\n"
                                      "a=ptime:30\n");
    const auto& formats = session.GetAudioConnection()->GetRemoteCapabilities();
    ASSERT_EQ(formats.GetFormatCount(), 5u);
    const auto* opus = dynamic_cast<const media::COPUSFormat*>(formats.GetFormat(0));
    ASSERT_NE(opus, nullptr);
    // The fmtp line with a bitrate of 20000 leads to mode 3, while the second Opus format, which
    // has no fmtp line, stays at 0.
    EXPECT_EQ(opus->GetProfileMode(), 3);
    EXPECT_EQ(opus->GetMaxAverageBitrate(), 20000u);
    EXPECT_TRUE(opus->GetUseInbandFec());
    const auto* plain = dynamic_cast<const media::COPUSFormat*>(formats.GetFormat(1));
    EXPECT_EQ(plain->GetProfileMode(), 0);
    // 960 samples are 20 ms at 48000 Hz. The line's ptime of 30 would give 1440, so it does not
    // reach Opus, although it does change PCMU below.
    EXPECT_EQ(plain->GetSamplesPerPacket(), 960);
    EXPECT_EQ(plain->GetPayloadType(), 97u);
    // Number 18 has no rtpmap and is recognized as G729 by its static payload type. Its annexb=no
    // switches annex B off; G729 as 98 says nothing about it and so has it on.
    const auto* noAnnexB = dynamic_cast<const media::CG729Format*>(formats.GetFormat(2));
    ASSERT_NE(noAnnexB, nullptr);
    EXPECT_FALSE(noAnnexB->GetAnnexB());
    EXPECT_TRUE(dynamic_cast<const media::CG729Format*>(formats.GetFormat(3))->GetAnnexB());
    const auto* pcmu = dynamic_cast<const media::CAudioFormat*>(formats.GetFormat(4));
    EXPECT_EQ(pcmu->GetSamplesPerPacket(), 240);  // ptime 30 at 8000 Hz
    EXPECT_EQ(pcmu->GetCodecType(), media::eCODEC_TYPE_PCMU);

    // Without a ptime line the packet time falls back to 20 ms, which is 160 samples at 8000 Hz.
    CMediaSession plainPcmu = ReadOffer(kHead + "m=audio 49170 RTP/AVP 0\n");
    EXPECT_EQ(dynamic_cast<const media::CAudioFormat*>(
                  plainPcmu.GetAudioConnection()->GetRemoteCapabilities().GetFormat(0))
                  ->GetSamplesPerPacket(),
              160);
}

// Payload type 100 is dynamic, so the codec can come only from the rtpmap text. The clock rate
// matters too: G726 is known at 8000 but generic at 16000. Names without a type of their own, such
// as red, are kept as generic formats and not dropped.
TEST(SDPMediaLineReader, CodecTypes)
{
    struct Case {
        const char* rtpmap;
        std::int32_t type;
    } const kCases[] = {
        {"PCMA/8000", media::eCODEC_TYPE_PCMA}, {"G722/8000", media::eCODEC_TYPE_G722},
        {"telephone-event/8000", media::eCODEC_TYPE_TELEPHONE_EVENT}, {"CN/8000", media::eCODEC_TYPE_CN},
        {"iLBC/8000", media::eCODEC_TYPE_ILBC}, {"red/8000", media::eCODEC_TYPE_GENERIC},
        {"G726/8000", media::eCODEC_TYPE_G726_32}, {"G726/16000", media::eCODEC_TYPE_GENERIC},
        {"unknown-codec/8000", media::eCODEC_TYPE_GENERIC},
    };
    for (const Case& c : kCases) {
        CMediaSession session = ReadOffer(kHead + "m=audio 49170 RTP/AVP 100\na=rtpmap:100 " + c.rtpmap + "\n");
        EXPECT_EQ(session.GetAudioConnection()->GetRemoteCapabilities().GetFormat(0)->GetCodecType(), c.type)
            << c.rtpmap;
    }
}

// AS is in kilobits per second and is taken as it is; TIAS is in bits per second, so 500000
// becomes 500. A CT line gives no bandwidth but still counts as an attribute, so the message about
// a missing one appears only when there is no b= line at all.
TEST(SDPMediaLineReader, VideoBandwidth)
{
    struct Case {
        const char* lines;
        std::uint32_t kbps;
        // Only whether this is null is used; the search below looks for the start of the message.
        const char* logged;
    } const kCases[] = {
        {"b=AS:384\n", 384, nullptr},
        {"b=TIAS:500000\n", 500, nullptr},
        {"b=CT:1000\n", 0, nullptr},
        {"", 0, "No bandwidth attribute found. Using default:0"},
    };
    for (const Case& c : kCases) {
        // A new sink for each case keeps a message logged by one from being counted in the next.
        test::CCapturingLogSink log;
        CMediaSession session = ReadOffer(kHead + "m=video 51372 RTP/AVP 97\n" + c.lines + "a=rtpmap:97 H264/90000\n");
        EXPECT_EQ(session.GetVideoConnection()->GetBandwidth(), c.kbps) << c.lines;
        EXPECT_EQ(log.Matching("No bandwidth attribute found").size(), c.logged ? 1u : 0u) << c.lines;
    }
}

// The operation points overrule the b= line. The result is 1536, the maximum bitrate of the second
// point, and not 384 from b=AS or 1792, the sum of both maxima.
TEST(SDPMediaLineReader, ScalableLayersSetTheBandwidthAfterTheBLine)
{
    CMediaSession session = ReadOffer(kHead +
                                      "m=video 51372 RTP/AVP 99\nb=AS:384\na=rtpmap:99 H264-SVC/90000\n"
                                      "a=fmtp:99 sprop-operation-point-info=<1,0,0,0,42c00d,15,320,180,128,256>,"
                                      "<2,0,0,0,42c01f,30,1280,720,1024,1536>\n");
    EXPECT_EQ(session.GetVideoConnection()->GetBandwidth(), 1536u);
}

// Reads the same text twice, once with codec parameters switched off and once with them on.
// Without them the payload type and codec name are still read, but fmtp, feedback, content and
// frame rate keep their unset values; for content that is -1, because 0 is a valid value.
TEST(SDPMediaLineReader, WithoutCodecParametersOnlyFormatsAreRead)
{
    const std::string sdp = kHead +
                            "m=video 51372 RTP/AVP 97\na=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f\n"
                            "a=rtcp-fb:* nack pli\na=content:main\na=framerate:30\n";
    CMediaSession without = ReadOffer(sdp, 0, false);
    const media::CVideoConnection* video = without.GetVideoConnection();
    const auto* h264 = dynamic_cast<const media::CH264Format*>(video->GetRemoteCapabilities().GetFormat(0));
    ASSERT_NE(h264, nullptr);
    EXPECT_EQ(h264->GetPayloadType(), 97u);
    EXPECT_EQ(h264->GetProfile(), media::eH264_PROFILE_UNKNOWN);
    EXPECT_TRUE(video->GetRtcpFeedbackList().empty());
    EXPECT_EQ(video->GetContent(), -1);
    EXPECT_EQ(video->GetFrameRate(), 0u);

    CMediaSession with = ReadOffer(sdp);
    // The pointer now refers to the second session; the first one stays alive, but its connection
    // is no longer looked at.
    video = with.GetVideoConnection();
    EXPECT_EQ(dynamic_cast<const media::CH264Format*>(video->GetRemoteCapabilities().GetFormat(0))->GetProfile(),
              media::eH264_PROFILE_BASELINE);
    EXPECT_EQ(video->GetRtcpFeedbackList().size(), 1u);
    EXPECT_EQ(video->GetContent(), 0);
    // The content line also reaches the video channel, so a=content:main affects two places.
    EXPECT_EQ(video->GetVideoChannel().m_eDirectionType, 1);
    EXPECT_EQ(video->GetFrameRate(), 30u);
}

// A video line has a channel besides the connection's marks. Port 0 has to clear its negotiated
// status and record the remote side as the reason, so that the two agree.
TEST(SDPMediaLineReader, RemotelyDisabledVideoDisablesItsChannel)
{
    CMediaSession session = ReadOffer(kHead + "m=video 0 RTP/AVP 97\na=rtpmap:97 H264/90000\n");
    const media::CVideoConnection* video = session.GetVideoConnection();
    EXPECT_TRUE(video->IsDisabledRemotely());
    EXPECT_FALSE(video->GetVideoChannel().m_bNegotiatedMediaStatus);
    EXPECT_EQ(video->GetVideoChannel().m_eDisabledReason, media::eCHANNEL_DISABLED_REMOTE);
}

// The transport is taken from the protocol name in the m-line, not from the port, which is 5070 in
// each case. The other attributes are the same for all three transports.
TEST(SDPMediaLineReader, BfcpLine)
{
    struct Case {
        const char* transport;
        std::int32_t expected;
    } const kCases[] = {{"TLS/BFCP", media::eMEDIA_TRANSPORT_TLS},
                        {"TCP/BFCP", media::eMEDIA_TRANSPORT_TCP},
                        {"UDP/BFCP", media::eMEDIA_TRANSPORT_UDP}};
    for (const Case& c : kCases) {
        CMediaSession session = ReadOffer(kHead + "m=application 5070 " + c.transport +
                                          " *\na=setup:holdconn\na=connection:new\na=floorctrl:c-only s-only\n"
                                          "a=confid:4\na=userid:9\na=floorid:2 mstrm:12\n");
        const media::CBFCPConnection* bfcp = session.GetBFCPConnection();
        ASSERT_NE(bfcp, nullptr) << c.transport;
        EXPECT_EQ(FirstGroup(bfcp).m_RemoteAddress.GetTransport(), c.expected) << c.transport;
        EXPECT_EQ(FirstGroup(bfcp).m_RemoteAddress.GetPort(), 5070);
        EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetSetup(), 0);
        // The floorctrl line lists two roles, and the pair is stored as one combined value.
        EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetChannelRole(), media::eBFCP_ROLE_CLIENT_ONLY_SERVER_ONLY);
        EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetConfId(), 4u);
        EXPECT_EQ(bfcp->GetRemoteBFCPAttributes().GetUserId(), 9u);
        // The floor and its media stream are stored in the local attributes, while the setup,
        // role, conference and user values above are found in the remote ones.
        EXPECT_EQ(bfcp->GetLocalBFCPAttributes().GetFloorIdNum(), 2u);
        EXPECT_EQ(bfcp->GetLocalBFCPAttributes().GetFloorIdMstrm(), 12u);
    }
}

// Connections appear in the order of their m-lines, text first. The red format has no codec type
// of its own and is kept as generic, so the text line still has two formats.
TEST(SDPMediaLineReader, TextAndApplicationLines)
{
    CMediaSession session = ReadOffer(kHead +
                                      "m=text 11000 RTP/AVP 98 100\na=rtpmap:98 t140/1000\na=rtpmap:100 red/1000\n"
                                      "m=application 0 RTP/AVP 0\n");
    ASSERT_EQ(session.GetMediaConnectionCount(), 2u);
    const media::CMediaConnection* text = session.GetMediaConnections()[0];
    EXPECT_EQ(text->GetMediaType(), media::eMEDIA_TYPE_TEXT);
    ASSERT_EQ(text->GetRemoteCapabilities().GetFormatCount(), 2u);
    EXPECT_EQ(text->GetRemoteCapabilities().GetFormat(1)->GetCodecType(), media::eCODEC_TYPE_GENERIC);
    const media::CMediaConnection* application = session.GetMediaConnections()[1];
    EXPECT_EQ(application->GetMediaType(), media::eMEDIA_TYPE_APPLICATION);
    // Port 0 disables the group as it does for audio, but the connection itself is not marked.
    // Code that looks only at the connection's mark would take this line for enabled.
    EXPECT_FALSE(FirstGroup(application).IsEnabled());
    EXPECT_FALSE(application->IsDisabledLocally());  // application lines carry no mark
}

// The attribute is ignored unless the reader was told beforehand to accept it: the same text gives
// 0 with the default reader and 1 with the setting on.
TEST(SDPMediaLineReader, RtcpMuxOnlyWhenTunnelled)
{
    const std::string sdp = kHead + "m=audio 49170 RTP/AVP 0\na=rtcp-mux\n";
    EXPECT_EQ(ReadOffer(sdp).GetAudioConnection()->GetRtcpMux(), 0);
    CMediaSession session(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
    // Built by hand because ReadAs offers no way to set this option, which must be on before the
    // read starts.
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    reader.SetRtcpMuxEnabled(true);
    ASSERT_TRUE(test::Read(reader, sdp, session));
    EXPECT_EQ(session.GetAudioConnection()->GetRtcpMux(), 1);
}

}  // namespace
}  // namespace vantorkit
