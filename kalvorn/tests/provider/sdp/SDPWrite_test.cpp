// CSDP's writing side: whole sessions to exact SDP texts, each of which the
// SIP library's parser reads back to a stable model and GStreamer's SDP parser
// reads as written; then the m-line rules one by one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/MediaFormat.h"
#include "sipmsg/SdpTestSupport.h"
#include "support/CapturingLogSink.h"
#include "support/GstSdpCheck.h"

namespace vantorkit {
namespace {

using media::CAudioConnection;
using media::CBFCPConnection;
using media::CMediaConnection;
using media::CVideoConnection;
using test::AddConnection;
using test::Config;
using test::Crypto;
using test::Group;
using test::NewSession;
using test::Written;

// Must equal, character for character, the key text that the test helper Crypto() gives the
// AES_256_CM suite. The writer puts it straight after "inline:", so a changed key in the helper
// breaks the exact texts below.
constexpr const char* kBestEffortKey256 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyCgoaKjpKWmp6ipqqusrQ==";
constexpr const char* kBestEffortKey128 = "AQIDBAUGBwgJCgsMDQ4PEKChoqOkpaanqKmqq6yt";

// Both setters show up in the fmtp line as maxaveragebitrate=32000 and useinbandfec=1. The other
// parameters there (stereo, cbr, usedtx) are written with 0 although nothing here sets them.
media::COPUSFormat Opus111()
{
    media::COPUSFormat opus(media::eOPUS_PROFILE_UNSET, 111);
    opus.SetMaxAverageBitrate(32000);
    opus.SetUseInbandFec(true);
    return opus;
}

// Payload type 0 is the static RTP number for PCMU at 8000 Hz. The numbers have to agree with each
// other: 8000 * 20 / 1000 = 160.
media::CAudioFormat Pcmu()
{
    return media::CAudioFormat(0, media::eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1);
}

// Takes the same clock rate and the same last two arguments as Pcmu(), yet its rtpmap is expected
// without a channel count: "telephone-event/8000" against "PCMU/8000/1".
media::CAudioFormat TelephoneEvent()
{
    return media::CAudioFormat(101, media::eCODEC_TYPE_TELEPHONE_EVENT, 8000, 0, 0, 1, -1);
}

// The profile-level-id goes in as a number and comes out as lower-case hex, 42e01f. The default 97
// is also the number the FEC format in the BFCP test names as its protected payload, so the two
// must change together.
media::CH264Format H264(std::uint32_t payloadType = 97)
{
    media::CH264Format h264(payloadType);
    h264.SetProfileLevelId(0x42e01f);
    h264.SetPacketizationMode(1);
    return h264;
}

// Every attribute list of a parsed m-line holds the attribute.
bool HasParsedAttribute(const com::norvane::sip::MediaDescription& media, const std::string& name,
                        const std::string& value)
{
    using com::norvane::sip::AttributeField;
    using com::norvane::sip::RStoreVector;
    // The parser sorts attributes into separate lists by kind. Searching each of them lets the
    // caller ask for "crypto" or "pcfg" without knowing which list received it; a new list in the
    // parser has to be added here or its attributes will be reported as lost.
    for (const RStoreVector* list : {&media.mAttributes, &media.mTcaps, &media.mAcaps, &media.mPcfgs, &media.mRtcpFbs,
                                     &media.mCryptos, &media.mBfcpAttributes}) {
        for (int i = 0; i < list->Count(); ++i) {
            const auto* attribute = list->ItemAs<AttributeField>(i);
            // Name and value must both match exactly, so a value the parser trimmed or reordered
            // counts as missing.
            if (attribute->mName.View() == name && attribute->mValue.View() == value) {
                return true;
            }
        }
    }
    return false;
}

// The SIP library's parser reads each m-line as written (port, formats, every
// attribute where it keeps that kind), and GStreamer reads the text as written.
void ExpectReadableBack(const std::string& written)
{
    auto parsed = com::norvane::sip::test::ParseSdp(written);
    // A fatal assertion leaves only this helper, not the test that called it. It has to come first
    // because the rest reads the parsed model.
    ASSERT_EQ(parsed.result, 1) << written;
    EXPECT_EQ(parsed.invalidStructure, 0u);
    std::istringstream lines(written);
    std::string line;
    // Starts at -1 so that the first "m=" line moves it to 0, and index + 1 is the number of
    // m-lines once the loop ends. With no m-line at all it stays -1 and the expected count is 0.
    int index = -1;
    const com::norvane::sip::MediaDescription* media = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("m=", 0) == 0) {
            media = parsed.Media(++index);
            // Later attribute lines dereference this pointer until the next m-line, so a section
            // the parser dropped must stop the check here.
            ASSERT_NE(media, nullptr) << line;
            std::istringstream words(line.substr(2));
            std::string kind, port, transport, format;
            // Splits on whitespace, so the transport must not be empty. "audio 49170 RTP/AVP 111 0
            // 101" leaves three words for the format count; with an empty transport the first
            // format would be taken as the transport.
            words >> kind >> port >> transport;
            EXPECT_EQ(std::to_string(media->mPort), port) << line;
            int formats = 0;
            while (words >> format) {
                ++formats;
            }
            // A format is held either as a codec or, once, in mFormat. "RTP/AVP 97 98" must add up
            // to 2 and the BFCP line's single "*" to 1.
            EXPECT_EQ(media->CodecCount() + (media->mFormat.IsNull() ? 0 : 1), formats) << line;
            continue;
        }
        // While media is still null the loop is in the session part, so lines such as
        // a=activetalker and a=group are passed over. Inside a section this also skips c= and b=
        // lines, which are left to the GStreamer comparison.
        if (!media || line.rfind("a=", 0) != 0) {
            continue;
        }
        // Only the first colon separates name from value. "a=mid:1" gives "mid" and "1",
        // "a=sendrecv" gives a name with an empty value, and a crypto line keeps the later colon
        // of "inline:" inside its value.
        const auto colon = line.find(':');
        const std::string name = line.substr(2, colon == std::string::npos ? std::string::npos : colon - 2);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (name == "rtpmap") {
            // std::stoul stops at the first character that is not a digit, so "111 opus/48000/2"
            // yields 111. The lookup by payload type then proves that the rtpmap was tied to a
            // format of this m-line.
            const auto* codec = media->findCodec(static_cast<std::uint32_t>(std::stoul(value)));
            ASSERT_NE(codec, nullptr) << line;
            // Looks for the parsed clock rate behind a slash, "/48000" in the example. Encoding
            // name and channel count are not compared here.
            EXPECT_NE(value.find("/" + std::to_string(codec->mClockRate)), std::string::npos) << line;
        } else if (name == "mid") {
            EXPECT_EQ(media->mMid.View(), value);
        } else if (name == "floorid") {
            // The parser splits this attribute into two numbers, so the text is put together
            // again: floor 2 and stream 12 must give "2 mstrm:12".
            EXPECT_EQ(std::to_string(media->mFloorId) + " mstrm:" + std::to_string(media->mFloorStream), value);
        } else if (name == "ptime") {
            EXPECT_EQ(std::to_string(media->mPtime), value);
        } else if (name == "maxptime") {
            EXPECT_EQ(std::to_string(media->mMaxptime), value);
        } else if (name != "fmtp" && name != "sendrecv" && name != "sendonly" && name != "recvonly" &&
                   name != "inactive") {
            // Whatever is left, such as crypto, acap, rtcp-fb, content or label, must be in one of
            // the lists with its exact value. The fmtp and direction attributes are exempt from
            // that search, which leaves them to the GStreamer comparison below.
            EXPECT_TRUE(HasParsedAttribute(*media, name, value)) << line;
        }
    }
    // Catches a section the parser added beyond those in the text; a missing one has already
    // failed in the loop.
    EXPECT_EQ(parsed->MediaCount(), index + 1);

    std::string failure;
    const std::string fields = test::GStreamerFields(written, failure);
    // Checked before the fields are compared, so that a parse error is reported with its own
    // message and not as a difference between two field lists.
    ASSERT_TRUE(failure.empty()) << failure;
    EXPECT_EQ(fields, test::FieldsOfText(written));
}

// Best effort means the m-line itself stays RTP/AVP, which a peer without capability negotiation
// can still accept. SRTP is only proposed beside it, through the tcap, acap and pcfg attributes.
TEST(SDPWrite, AudioWithBestEffortSrtpUnderCapabilityNegotiation)
{
    auto session = NewSession();
    auto* audio = AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49170, 0)});
    // The order of these calls is the order of the formats on the m-line, 111 0 101, and of their
    // attribute blocks below it.
    audio->GetLocalCapabilities().AddFormat(Opus111());
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    audio->GetLocalCapabilities().AddFormat(TelephoneEvent());
    // The numbers given here become the references in the text. This configuration is written as
    // "pcfg:1 t=1 a=1" and the next as "pcfg:2 t=1 a=2": each has its own crypto capability, but
    // both point to transport 1, so a single a=tcap line serves them.
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(
        Config(media::eSDP_CONFIG_POTENTIAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
               {Crypto(1, media::eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, 1)}));
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(
        Config(media::eSDP_CONFIG_POTENTIAL, 2, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
               {Crypto(2, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 2)}));

    // Written() yields lines ending in "\n", which is what the expected texts use. FormatSDP()
    // itself ends them with "\r\n", as the multiple-stream test sees when it calls it directly.
    const std::string written = Written(*session);
    EXPECT_EQ(written, std::string("v=0\n"
                                   "o=- 1234 2 IN IP4 10.0.0.5\n"
                                   "s=-\n"
                                   "c=IN IP4 10.0.0.5\n"
                                   "t=0 0\n"
                                   "a=activetalker:1\n"
                                   "m=audio 49170 RTP/AVP 111 0 101\n"
                                   "a=sendrecv\n"
                                   "a=ptime:20\n"
                                   "a=rtpmap:111 opus/48000/2\n"
                                   "a=fmtp:111 maxaveragebitrate=32000; stereo=0; sprop-stereo=0; cbr=0; "
                                   "useinbandfec=1; usedtx=0\n"
                                   "a=minptime:10\n"
                                   "a=maxptime:60\n"
                                   "a=rtpmap:0 PCMU/8000/1\n"
                                   "a=rtpmap:101 telephone-event/8000\n"
                                   "a=tcap:1 RTP/SAVP\n"
                                   "a=acap:1 crypto:1 AES_256_CM_HMAC_SHA1_80 inline:") +
                           kBestEffortKey256 + "\na=acap:2 crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" +
                           kBestEffortKey128 +
                           "\n"
                           "a=pcfg:1 t=1 a=1\n"
                           "a=pcfg:2 t=1 a=2\n");
    EXPECT_EQ(audio->GetMediaDescriptionIndex(), 0);  // assigned by the writer
    ExpectReadableBack(written);
}

// Counterpart of the best-effort test: with SRTP required, the m-line names RTP/SAVP and the keys
// are plain a=crypto lines, with no capability attributes at all.
TEST(SDPWrite, EnforcedSrtpPutsPlainCryptoOnASecureLine)
{
    auto session = NewSession();
    auto* audio = AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_SAVP,
                                                  {Group("10.0.0.5", 49170, 0)});
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    audio->GetLocalCapabilities().AddFormat(TelephoneEvent());
    // An m-line configuration takes no part in negotiation, so its numbers and the capability
    // numbers of its cryptos are -1, and no tcap, acap or pcfg is written. The session parameter
    // belongs to one crypto: UNENCRYPTED_SRTCP follows the first key and is absent after the
    // second.
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(Config(
        media::eSDP_CONFIG_MLINE_SRTP, -1, -1, media::eMEDIA_PROTOCOL_RTP_SAVP,
        {Crypto(1, media::eCRYPTO_SUITE_AES_256_CM_HMAC_SHA1_80, -1, media::eCRYPTO_SESSION_PARAM_UNENCRYPTED_SRTCP),
         Crypto(2, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, -1)}));

    const std::string written = Written(*session);
    EXPECT_EQ(written, std::string("v=0\n"
                                   "o=- 1234 2 IN IP4 10.0.0.5\n"
                                   "s=-\n"
                                   "c=IN IP4 10.0.0.5\n"
                                   "t=0 0\n"
                                   "a=activetalker:1\n"
                                   "m=audio 49170 RTP/SAVP 0 101\n"
                                   "a=sendrecv\n"
                                   "a=rtpmap:0 PCMU/8000/1\n"
                                   "a=rtpmap:101 telephone-event/8000\n"
                                   "a=crypto:1 AES_256_CM_HMAC_SHA1_80 inline:") +
                           kBestEffortKey256 + " UNENCRYPTED_SRTCP\na=crypto:2 AES_CM_128_HMAC_SHA1_80 inline:" +
                           kBestEffortKey128 + "\n");
    ExpectReadableBack(written);
}

// One connection with two address groups becomes two m-lines with the same formats, tied together
// by their mids in an ANAT group. The line indices run on across connections: audio holds 0 and 1,
// video 2 and 3.
TEST(SDPWrite, DualStackGroupsEachAlternativeAndUnspecifiesADisabledOne)
{
    auto session = NewSession();
    auto* audio = AddConnection<CAudioConnection>(
        *session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
        {Group("10.0.0.5", 49170, 0, "1"), Group("2001:db8::5", 49172, 1, "2")});
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    // The last argument 0 disables the IPv6 alternative. Its m-line stays, with port 0 and the
    // address "::", but its mid is left out of the group, which is why "a=group:ANAT 3" has a
    // single member. Unlike a disabled audio line, it still carries its direction and format
    // attributes.
    auto* video = AddConnection<CVideoConnection>(
        *session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
        {Group("10.0.0.5", 49174, 2, "3"), Group("2001:db8::5", 49176, 3, "4", 0)});
    video->GetLocalCapabilities().AddFormat(H264());
    // Set once on the connection but written on both of its m-lines, the disabled one included.
    video->SetBandwidth(512000);

    // Each line with a mid carries its own c= line, even where the address is the same as the
    // session's.
    const std::string written = Written(*session);
    EXPECT_EQ(written,
              "v=0\n"
              "o=- 1234 2 IN IP4 10.0.0.5\n"
              "s=-\n"
              "c=IN IP4 10.0.0.5\n"
              "t=0 0\n"
              "a=activetalker:1\n"
              "a=group:ANAT 1 2\n"
              "a=group:ANAT 3\n"
              "m=audio 49170 RTP/AVP 0\n"
              "c=IN IP4 10.0.0.5\n"
              "a=sendrecv\n"
              "a=rtpmap:0 PCMU/8000/1\n"
              "a=mid:1\n"
              "m=audio 49172 RTP/AVP 0\n"
              "c=IN IP6 2001:db8::5\n"
              "a=sendrecv\n"
              "a=rtpmap:0 PCMU/8000/1\n"
              "a=mid:2\n"
              "m=video 49174 RTP/AVP 97\n"
              "c=IN IP4 10.0.0.5\n"
              "b=TIAS:512000\n"
              "a=sendrecv\n"
              "a=rtpmap:97 H264/90000\n"
              "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n"
              "a=mid:3\n"
              "m=video 0 RTP/AVP 97\n"
              "c=IN IP6 ::\n"
              "b=TIAS:512000\n"
              "a=sendrecv\n"
              "a=rtpmap:97 H264/90000\n"
              "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n"
              "a=mid:4\n");
    ExpectReadableBack(written);
}

// The BFCP line is what makes the two video lines carry a=content and a=label, so that the floor
// can refer to one of them.
TEST(SDPWrite, VideoWithFecAndContentBesideABfcpLine)
{
    auto session = NewSession();
    // Becomes the session-level b=TIAS line, which SDP places between c= and t=. It is independent
    // of the per-line values: 1024000 and 256000 do not add up to it.
    session->SetTotalVideoBandwidth(2000000);
    AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49170, 0)})
        ->GetLocalCapabilities()
        .AddFormat(Pcmu());
    auto* main = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {Group("10.0.0.5", 49172, 1)});
    main->GetLocalCapabilities().AddFormat(H264());
    media::CFECFormat fec(98);
    // Must be the payload type of the H264 format added above, since the fmtp of 98 refers to it
    // as protectedPayload=97.
    fec.setProtectedPayloadCode(97);
    fec.setFecAlgorithm(1);
    fec.setMaxRSWindowSize(48);
    fec.setMaxRSFecPackets(8);
    main->GetLocalCapabilities().AddFormat(fec);
    main->SetBandwidth(1024000);
    // With 3 the text has both "nack pli" and "ccm fir"; the TMMBR call adds the third rtcp-fb
    // line. The slides connection makes neither call, and its section has no rtcp-fb lines.
    main->AddRtcpFeedbackMode(3);
    main->AddSupportTMMBR(true, {-1});
    // Presentation video is still written as m=video. Only content "slides" and label 12 tell it
    // from the main video, which has "main" and 11.
    auto* slides = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_PRESENTATION_VIDEO,
                                                   media::eMEDIA_PROTOCOL_RTP_AVP, {Group("10.0.0.5", 49174, 2)});
    slides->GetLocalCapabilities().AddFormat(H264());
    slides->SetBandwidth(256000);
    auto* bfcp = AddConnection<CBFCPConnection>(*session, media::eMEDIA_TYPE_BFCP, media::eMEDIA_PROTOCOL_TCP_BFCP,
                                                {Group("10.0.0.5", 5070, 3)});
    // With no media direction the BFCP section has no sendrecv or similar line, unlike the audio
    // and video sections above it.
    bfcp->SetMediaState(media::eMEDIA_DIRECTION_NONE);
    media::CBFCPAttributes& attributes = bfcp->GetLocalBFCPAttributes();
    attributes.SetChannelRole(media::eBFCP_ROLE_CLIENT_SERVER);
    attributes.SetSetup(media::eBFCP_SETUP_ACTPASS);
    attributes.SetConfId(1);
    attributes.SetUserId(7);
    attributes.SetFloorIdNum(2);
    // This is the label of the slides line: "floorid:2 mstrm:12" ties floor 2 to the stream with
    // a=label:12. Changing either number alone breaks the link.
    attributes.SetFloorIdMstrm(12);

    const std::string written = Written(*session);
    EXPECT_EQ(written,
              "v=0\n"
              "o=- 1234 2 IN IP4 10.0.0.5\n"
              "s=-\n"
              "c=IN IP4 10.0.0.5\n"
              "b=TIAS:2000000\n"
              "t=0 0\n"
              "a=activetalker:1\n"
              "m=audio 49170 RTP/AVP 0\n"
              "a=sendrecv\n"
              "a=rtpmap:0 PCMU/8000/1\n"
              "m=video 49172 RTP/AVP 97 98\n"
              "b=TIAS:1024000\n"
              "a=sendrecv\n"
              "a=rtpmap:97 H264/90000\n"
              "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n"
              "a=rtpmap:98 ulpfec/90000\n"
              "a=fmtp:98 protectedPayload=97;NvRsAlgo;MaxRsWindowSize=48;MaxRsFecPackets=8\n"
              "a=rtcp-fb:* nack pli\n"
              "a=rtcp-fb:* ccm fir\n"
              "a=rtcp-fb:* ccm tmmbr\n"
              "a=content:main\n"
              "a=label:11\n"
              "m=video 49174 RTP/AVP 97\n"
              "b=TIAS:256000\n"
              "a=sendrecv\n"
              "a=rtpmap:97 H264/90000\n"
              "a=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n"
              "a=content:slides\n"
              "a=label:12\n"
              "m=application 5070 TCP/BFCP *\n"
              "a=setup:actpass\n"
              "a=connection:new\n"
              "a=floorctrl:c-s\n"
              "a=confid:1\n"
              "a=userid:7\n"
              "a=floorid:2 mstrm:12\n");
    ExpectReadableBack(written);
}

// Without connections the text ends after the session lines and still has its c= line. The
// read-back then expects a model with zero media sections.
TEST(SDPWrite, EmptySessionHasOnlyTheSessionLines)
{
    auto session = NewSession();
    const std::string written = Written(*session);
    EXPECT_EQ(written,
              "v=0\n"
              "o=- 1234 2 IN IP4 10.0.0.5\n"
              "s=-\n"
              "c=IN IP4 10.0.0.5\n"
              "t=0 0\n"
              "a=activetalker:1\n");
    ExpectReadableBack(written);
}

// The m-line sections of a written text, after the session part.
std::string MediaPart(const std::string& written)
{
    // Takes the first "m=" anywhere in the text, which works as long as no session line contains
    // these characters. A text without m-lines gives an empty string.
    const auto at = written.find("m=");
    return at == std::string::npos ? std::string() : written.substr(at);
}

TEST(SDPWrite, OnlyIndicesBelowTheGroupCountAreWritten)
{
    // Two groups: indices 0 and 1 are visited; nothing holds 1, and a group at
    // index 2 (the group count) or 3 is never reached.
    for (const std::int32_t beyond : {2, 3}) {
        SCOPED_TRACE(beyond);
        auto session = NewSession();
        AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                        {Group("10.0.0.5", 49170, 0)})
            ->GetLocalCapabilities()
            .AddFormat(Pcmu());
        AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                        {Group("10.0.0.5", 49172, beyond)})
            ->GetLocalCapabilities()
            .AddFormat(Pcmu());
        EXPECT_EQ(MediaPart(Written(*session)), "m=audio 49170 RTP/AVP 0\na=sendrecv\na=rtpmap:0 PCMU/8000/1\n");
        // The static line list has to agree with the written text: the connection that was not
        // reached is absent from both.
        EXPECT_EQ(CSDP::GetMediaLines(*session).size(), 1u);
    }
}

// A disabled video line goes out with port 0, except in an offer where it has
// a mid and is inactive: there it keeps its port.
TEST(SDPWrite, AnInactiveVideoLineWithAMidKeepsItsPortInAnOffer)
{
    struct Case {
        const char* name;
        std::int32_t type;
        const char* mid;
        std::int32_t direction;
        const char* line;
    } const kCases[] = {
        {"offer, mid, inactive", eSDP_TYPE_OFFER, "3", media::eMEDIA_DIRECTION_INACTIVE, "m=video 49174 RTP/AVP 97\n"},
        {"answer, mid, inactive", eSDP_TYPE_ANSWER, "3", media::eMEDIA_DIRECTION_INACTIVE, "m=video 0 RTP/AVP 97\n"},
        {"offer, no mid, inactive", eSDP_TYPE_OFFER, "", media::eMEDIA_DIRECTION_INACTIVE, "m=video 0 RTP/AVP 97\n"},
        {"offer, mid, sendrecv", eSDP_TYPE_OFFER, "3", media::eMEDIA_DIRECTION_SENDRECV, "m=video 0 RTP/AVP 97\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto session = NewSession();
        auto* video = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO,
                                                      media::eMEDIA_PROTOCOL_RTP_AVP, {Group("10.0.0.5", 49174, 0, c.mid)});
        video->GetLocalCapabilities().AddFormat(H264());
        // The connection is disabled while its group stays enabled, so port 0 comes from the
        // connection's state and not from the group's flags.
        video->SetDisabledLocally(true);
        video->SetMediaState(c.direction);
        // A prefix test: only the m-line matters here, and the attributes after it may differ
        // between the cases. The text is written again for the message only when the check fails.
        EXPECT_EQ(MediaPart(Written(*session, c.type)).rfind(c.line, 0), 0u) << MediaPart(Written(*session, c.type));
    }
}

// Video is added first but holds index 1, and audio is added second with index 0. The text must
// begin with audio.
TEST(SDPWrite, MLinesFollowTheGroupsLineIndicesNotTheConnectionOrder)
{
    auto session = NewSession();
    AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49172, 1)})
        ->GetLocalCapabilities()
        .AddFormat(H264());
    auto* audio = AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49170, 0)});
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    // An index left over from elsewhere does not move the line. The writer logs the mismatch
    // between 5 and 0 and goes on with the group's index.
    audio->SetMediaDescriptionIndex(5);
    // Has to exist before the session is written, or the message would not be captured.
    test::CCapturingLogSink log;
    const std::string media = MediaPart(Written(*session));
    EXPECT_EQ(media.find("m=audio"), 0u);
    EXPECT_NE(media.find("m=video 49172"), std::string::npos);
    EXPECT_EQ(log.Matching("Media connection's media description (5) does not match the expected index (0)").size(),
              1u);
}

TEST(SDPWrite, ConnectionLineRules)
{
    struct Case {
        const char* name;
        const char* host;
        const char* mid;
        // Here 1 leaves the group enabled and 0 disables it. The disabled audio lines lose their
        // direction and rtpmap but keep the mid.
        std::uint32_t flags;
        const char* expected;
    } const kCases[] = {
        {"inherits the session line", "10.0.0.5", "", 1, "m=audio 49170 RTP/AVP 0\na=sendrecv\na=rtpmap:0 PCMU/8000/1\n"},
        {"another host", "10.0.0.9", "", 1,
         "m=audio 49170 RTP/AVP 0\nc=IN IP4 10.0.0.9\na=sendrecv\na=rtpmap:0 PCMU/8000/1\n"},
        {"a mid", "10.0.0.5", "1", 1,
         "m=audio 49170 RTP/AVP 0\nc=IN IP4 10.0.0.5\na=sendrecv\na=rtpmap:0 PCMU/8000/1\na=mid:1\n"},
        {"disabled with a mid", "10.0.0.5", "1", 0, "m=audio 0 RTP/AVP 0\nc=IN IP4 0.0.0.0\na=mid:1\n"},
        {"disabled IPv6 with a mid", "2001:db8::5", "2", 0, "m=audio 0 RTP/AVP 0\nc=IN IP6 ::\na=mid:2\n"},
    };
    for (const Case& c : kCases) {
        auto session = NewSession();
        AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                        {Group(c.host, 49170, 0, c.mid, c.flags)})
            ->GetLocalCapabilities()
            .AddFormat(Pcmu());
        EXPECT_EQ(MediaPart(Written(*session)), c.expected) << c.name;
    }
}

// SDP pairs the m-lines of offer and answer by position, so a refused line cannot simply be
// dropped. It also needs at least one format, and 0 fills that place when there is none.
TEST(SDPWrite, LocallyDisabledVideoWithoutFormatsIsRefusedWithFormatZero)
{
    auto session = NewSession();
    auto* video = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49172, 0)});
    video->Disable();
    EXPECT_EQ(MediaPart(Written(*session)), "m=video 0 RTP/AVP 0\n");
}

// Nothing disables this video, but with no codec to offer it ends as the same refused line, this
// time with a log message. Because the line is kept, audio remains the second m-line, as its index
// 1 says.
TEST(SDPWrite, EnabledVideoWithoutFormatsStillKeepsItsLine)
{
    auto session = NewSession();
    AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49172, 0)});
    AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49170, 1)})
        ->GetLocalCapabilities()
        .AddFormat(Pcmu());
    test::CCapturingLogSink log;
    const std::string written = Written(*session);
    EXPECT_EQ(MediaPart(written), "m=video 0 RTP/AVP 0\nm=audio 49170 RTP/AVP 0\na=sendrecv\na=rtpmap:0 PCMU/8000/1\n");
    EXPECT_EQ(log.Matching("CSDP::AddVideoLine(): There is no local video codec capability.").size(), 1u);
    ExpectReadableBack(written);
}

TEST(SDPWrite, ContentAndLabelOnlyBesideBfcp)
{
    auto session = NewSession();
    auto* video = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49172, 0)});
    video->GetLocalCapabilities().AddFormat(H264());
    video->SetBandwidth(384000);
    // The same media type gets "a=content:main" in the BFCP test; here the session has no BFCP
    // connection, so nothing is written.
    EXPECT_EQ(MediaPart(Written(*session)).find("a=content"), std::string::npos);
    video->SetContent(2);  // a window of its own is written whatever the session holds
    EXPECT_NE(MediaPart(Written(*session)).find("a=content:window2\n"), std::string::npos);
}

TEST(SDPWrite, ZeroBandwidthsWriteNoBandwidthLine)
{
    auto session = NewSession();
    AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49172, 0)})
        ->GetLocalCapabilities()
        .AddFormat(H264());
    test::CCapturingLogSink log;
    const std::string written = Written(*session);
    // Searches the whole text, so it covers the session level as well as the video line.
    EXPECT_EQ(written.find("b="), std::string::npos);
    // Exactly one message is expected: the missing session bandwidth does not add a second one.
    EXPECT_EQ(log.Matching("CSDP::SetMediaBandwidthLine(): Invalid bandwidth value is passed").size(), 1u);
}

TEST(SDPWrite, UnknownProtocolLeavesTheTransportEmpty)
{
    auto session = NewSession();
    // 42 stands for a protocol value the writer has no name for.
    AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, 42, {Group("10.0.0.5", 49170, 0)})
        ->GetLocalCapabilities()
        .AddFormat(Pcmu());
    test::CCapturingLogSink log;
    // Nothing is written between the two spaces, where the transport belongs. The 20 characters
    // reach just past the line end, "m=audio 49170  0" plus a newline and "a=s", which shows that
    // the format and the attributes still follow.
    EXPECT_EQ(MediaPart(Written(*session)).substr(0, 20), "m=audio 49170  0\na=s");
    EXPECT_EQ(log.Matching("CSDP::SetMediaProtocol: Unknown media protocol definition: UNKNOWN").size(), 1u);
}

TEST(SDPWrite, AnActualConfigurationsProtocolNamesTheTransport)
{
    auto session = NewSession();
    auto* audio = AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49170, 0)});
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    // The connection says RTP/AVP, but an actual configuration is one that has been chosen, so its
    // RTP/SAVP replaces it on the m-line. The potential configurations of the first test leave the
    // m-line as it was.
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(
        Config(media::eSDP_CONFIG_ACTUAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
               {Crypto(1, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, 1)}));
    const std::string media = MediaPart(Written(*session, eSDP_TYPE_ANSWER));
    EXPECT_EQ(media.substr(0, media.find('\n')), "m=audio 49170 RTP/SAVP 0");
}

TEST(SDPWrite, AFormatWithoutAValidPayloadTypeStaysOut)
{
    auto session = NewSession();
    auto* audio = AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49170, 0)});
    audio->GetLocalCapabilities().AddFormat(Pcmu());
    media::COPUSFormat noNumber(media::eOPUS_PROFILE_UNSET, 0xFFFFFFFFu);  // all 32 dynamic numbers were taken
    audio->GetLocalCapabilities().AddFormat(noNumber);
    test::CCapturingLogSink log;
    const std::string media = MediaPart(Written(*session));
    // Opus is missing from the format list and from the attributes too: no rtpmap, fmtp or ptime
    // line is left that would refer to a format not on the m-line.
    EXPECT_EQ(media, "m=audio 49170 RTP/AVP 0\na=sendrecv\na=rtpmap:0 PCMU/8000/1\n");
    EXPECT_EQ(log.Matching("Leaving out opus without a valid payload type").size(), 1u);
}

TEST(SDPWrite, MultipleVideoStreamAttributeOfferAndAnswer)
{
    auto session = NewSession();
    auto* video = AddConnection<CVideoConnection>(*session, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                  {Group("10.0.0.5", 49172, 0)});
    video->GetLocalCapabilities().AddFormat(H264());
    // A nonzero value gives the check for a missing b=TIAS line its meaning, since the same 512000
    // is written in the dual-stack test.
    video->SetBandwidth(512000);
    media::CVideoChannel transmit(1);
    transmit.m_eDirectionType = 1;
    video->SetVideoChannel(transmit, false);
    session->SetLocalMultipleVideoStreamSupportVersion(1);
    const std::string offer = Written(*session);
    // An offer needs only the local support version; the remote one is still unset at this point.
    // The attribute belongs to the session part, right behind a=activetalker.
    EXPECT_NE(offer.find("a=activetalker:1\na=nv-mss-v1\n"), std::string::npos);
    EXPECT_EQ(offer.find("b=TIAS"), std::string::npos);  // the transmit stream of a multi-stream session

    // An answer writes it only when asked to and both sides support it.
    auto answer = [&session](bool multiStreamAnswer) {
        CSDP sdp(eSDP_TYPE_ANSWER, false, true, 1);
        sdp.SetMultipleVideoStreamAnswer(multiStreamAnswer);
        std::string text;
        sdp.FormatSDP(*session, text);
        return text;
    };
    // Asked for, but the remote side has no support version yet. The next two checks have support
    // on both sides and differ only in whether the answer was asked to carry the attribute.
    EXPECT_EQ(answer(true).find("nv-mss-v1"), std::string::npos);
    session->SetRemoteMultipleVideoStreamSupportVersion(1);
    EXPECT_NE(answer(true).find("a=nv-mss-v1\r\n"), std::string::npos);
    EXPECT_EQ(answer(false).find("nv-mss-v1"), std::string::npos);
}

TEST(SDPWrite, OptionsLeaveOutTheirLines)
{
    auto session = NewSession();
    // Two groups with mids would normally give an a=group line, so its absence below is the work
    // of the options.
    AddConnection<CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                    {Group("10.0.0.5", 49170, 0, "1"), Group("2001:db8::5", 49172, 1, "2")})
        ->GetLocalCapabilities()
        .AddFormat(Pcmu());
    CSDP sdp(eSDP_TYPE_OFFER, false, false, 1);
    std::string text;
    ASSERT_TRUE(sdp.FormatSDP(*session, text, CSDPFormatOptions{false, false, false}));
    EXPECT_EQ(text.find("a=activetalker"), std::string::npos);
    EXPECT_EQ(text.find("a=group"), std::string::npos);
    // Leaving out the group line does not remove the mids it would have named.
    EXPECT_NE(text.find("a=mid:2"), std::string::npos);
}

}  // namespace
}  // namespace vantorkit
