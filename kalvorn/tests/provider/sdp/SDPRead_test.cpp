// Reading a received SDP into a media session: the session lines, the
// matching of m-lines to connections and the grouping checks.
#include <gtest/gtest.h>

#include <string>

#include "SdpSessionBuilder.h"
#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

using media::CMediaSession;
using test::Read;

// Session-level lines shared by most tests. Its c-line gives the media lines after it an address,
// so kAudio and kVideo carry none. Text appended straight after kHead is still at session level;
// text appended after an m-line belongs to that media line.
const std::string kHead = "v=0\no=alice 2890844526 2890842807 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n";
const std::string kAudio = "m=audio 49170 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
const std::string kVideo = "m=video 51372 RTP/AVP 97\na=rtpmap:97 H264/90000\n";

// Reading fills this session. It starts with no connections, so whatever a test finds in it came
// from the SDP or from SetLocalMediaInformation.
CMediaSession NewScratch()
{
    return CMediaSession(nullptr, nullptr, media::eMEDIA_TYPE_NONE);
}

// A new reader per call keeps groups from one SDP out of the next. Tests that inspect the reader,
// seed it or read an answer build their own. The result is the parser's verdict, so rejected input
// returns false.
bool ReadOffer(const std::string& sdp, CMediaSession& session)
{
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    return Read(reader, sdp, session);
}

TEST(SDPRead, OriginBecomesThePeersOrigin)
{
    CMediaSession session = NewScratch();
    ASSERT_TRUE(ReadOffer(kHead + kAudio, session));
    EXPECT_EQ(session.GetRemoteOriginUserName(), "alice");
    EXPECT_EQ(session.GetRemoteSessionId(), 2890844526u);
    EXPECT_EQ(session.GetRemoteSDPVersion(), 2890842807u);
    EXPECT_EQ(session.GetAddressText(), "10.0.0.9");

    // A hyphen is a legal username in an o-line, so it must be accepted; further down, a missing
    // o-line is refused.
    CMediaSession hyphen = NewScratch();
    EXPECT_TRUE(ReadOffer("v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n" + kAudio, hyphen));

    // Created after the two good reads, so the counts of one below belong to the failures that
    // follow. A missing o-line logs twice: once where the line is parsed and once where the whole
    // parse gives up.
    test::CCapturingLogSink log;
    CMediaSession none = NewScratch();
    EXPECT_FALSE(ReadOffer("v=0\ns=-\nc=IN IP4 10.0.0.9\nt=0 0\n" + kAudio, none));
    EXPECT_EQ(log.Matching("CSDP::ParseOriginLine(): There is no username in the o-line in the SDP").size(), 1u);
    EXPECT_EQ(log.Matching("CSDP::ParseSDPInternal(): Unable to parse o-line. Parsing aborted").size(), 1u);

    CMediaSession noMessage = NewScratch();
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    // Empty text still yields a message object, so this reaches the reader's own check for absent
    // SDP. ParseSDP is called directly to hand it that message.
    test::ReceivedSdp empty = test::Receive("");
    ASSERT_NE(empty.message, nullptr);
    EXPECT_FALSE(reader.ParseSDP(*empty.message, noMessage));
    EXPECT_EQ(log.Matching("CSDP::ParseSDP(): There is no SDP information in the message").size(), 1u);
}

TEST(SDPRead, SessionBandwidthFromTheFirstLineOnly)
{
    // AS counts kilobits, so 512 becomes 512000, while TIAS is already in bits and stays 64000. CT
    // yields 0, and in the last case the AS line behind it is not consulted, so the result stays
    // 0.
    struct Case {
        const char* lines;
        std::uint32_t bitrate;
    } const kCases[] = {
        {"b=AS:512\n", 512000}, {"b=TIAS:64000\n", 64000}, {"b=CT:1000\n", 0}, {"b=CT:1000\nb=AS:512\n", 0},
    };
    for (const Case& c : kCases) {
        CMediaSession session = NewScratch();
        // The SDP is spelled out because a b-line belongs between the c-line and the t-line, and
        // kHead already ends with its t-line.
        ASSERT_TRUE(ReadOffer("v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nc=IN IP4 10.0.0.9\n" + std::string(c.lines) +
                                  "t=0 0\n" + kAudio,
                              session));
        EXPECT_EQ(session.GetRemoteSessionBitrate(), c.bitrate) << c.lines;
    }
}

TEST(SDPRead, MultipleVideoStreamAttributeIgnoresCase)
{
    // The empty string is the case without the attribute, which must report -1 rather than 0; both
    // spellings report version 1.
    for (const char* line : {"a=NV-MSS-V1\n", "a=nv-mss-v1\n", ""}) {
        CMediaSession session = NewScratch();
        ASSERT_TRUE(ReadOffer(kHead + line + kAudio, session));
        EXPECT_EQ(session.GetRemoteMultipleVideoStreamSupportVersion(), *line ? 1 : -1) << line;
    }
}

TEST(SDPRead, GroupingChecks)
{
    // The first line inherits the IPv4 address of kHead and the second brings its own IPv6 one, so
    // the pair offers one stream over two address families, which is what ANAT grouping is for.
    const std::string audio1 = "m=audio 49170 RTP/AVP 0\na=mid:1\n";
    const std::string audio2 = "m=audio 49172 RTP/AVP 0\nc=IN IP6 2001:db8::9\na=mid:2\n";
    // Accepted input needs a mid on both lines, no mid repeated and a line for each grouped mid.
    // In the third case mid 2 stands in two groups; in the fourth the check fires with no group
    // line at all; in the fifth the group names 3 while the lines carry 1 and 2. In the last, the
    // log speaks of skipping the line, yet the read as a whole is refused.
    struct Case {
        const char* name;
        std::string sdp;
        bool accepted;
        const char* logged;
    } const kCases[] = {
        {"ANAT pair", kHead + "a=group:ANAT 1 2\n" + audio1 + audio2, true, nullptr},
        {"line without mid", kHead + "a=group:ANAT 1 2\n" + audio1 + "m=audio 49172 RTP/AVP 0\n", false,
         "Parse Error: mid not present"},
        {"mid twice across group lines", kHead + "a=group:ANAT 1 2\na=group:ANAT 2 3\n" + audio1 + audio2, false,
         "Duplicate mids present. Parse failed"},
        {"same mid on two lines", kHead + audio1 + "m=audio 49172 RTP/AVP 0\na=mid:1\n", false,
         "Parse Error - Duplicate mid's found in m-lines"},
        {"grouped mid without a line", kHead + "a=group:ANAT 1 3\n" + audio1 + audio2, false,
         "Parse Error - Unidentified value found in Group"},
        {"unsupported transport", kHead + "a=group:ANAT 1 2\n" + audio1 + "m=audio 49172 udp 0\na=mid:2\n", false,
         "Unrecognized media protocol encountered at media line[1]. Skipping over."},
    };
    for (const Case& c : kCases) {
        // One sink per case, so a message logged by an earlier case cannot satisfy a later one.
        test::CCapturingLogSink log;
        CMediaSession session = NewScratch();
        EXPECT_EQ(ReadOffer(c.sdp, session), c.accepted) << c.name;
        if (c.logged) {
            EXPECT_FALSE(log.Matching(c.logged).empty()) << c.name;
        }
    }
}

TEST(SDPRead, GroupsAreKeptOncePerNewMid)
{
    auto active = test::NewSession();
    test::AddConnection<media::CAudioConnection>(*active, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4000, 0, "1"),
                                                  test::Group("2001:db8::5", 4002, 1, "2")});
    CSDP reader(eSDP_TYPE_OFFER, false, true, 1);
    // Seeding alone yields one group, mids 1 and 2, taken from the session's address groups. The
    // offer then repeats that group and adds mid 3. The repeat must not be stored again nor count
    // as a duplicate, so two groups remain and the new one is at index 1.
    reader.SeedGroupsFromSession(*active);
    ASSERT_EQ(reader.GetGroups().size(), 1u);
    CMediaSession session = NewScratch();
    ASSERT_TRUE(Read(reader,
                     kHead + "a=group:ANAT 1 2\na=group:ANAT 3\nm=audio 4000 RTP/AVP 0\na=mid:1\n"
                             "m=audio 4002 RTP/AVP 0\nc=IN IP6 ::1\na=mid:2\nm=video 4004 RTP/AVP 97\na=mid:3\n",
                     session));
    ASSERT_EQ(reader.GetGroups().size(), 2u);
    EXPECT_EQ(reader.GetGroups()[1].m_sSemantics, "ANAT");
    EXPECT_EQ(reader.GetGroups()[1].m_Mids, std::vector<std::string>{"3"});
}

TEST(SDPRead, UnsupportedKindsAreSkippedWithoutTakingAnIndex)
{
    test::CCapturingLogSink log;
    CMediaSession session = NewScratch();
    // The message line comes first, so audio is the second m-line but still gets index 0, and
    // video gets 1. Skipping does not fail the read.
    ASSERT_TRUE(ReadOffer(kHead + "m=message 4000 RTP/AVP 0\n" + kAudio + kVideo, session));
    ASSERT_EQ(session.GetMediaConnectionCount(), 2u);
    EXPECT_EQ(session.GetAudioConnection()->GetMediaDescriptionIndex(), 0);
    EXPECT_EQ(session.GetVideoConnection()->GetMediaDescriptionIndex(), 1);
    EXPECT_EQ(log.Matching(": Unsupported media type (").size(), 1u);
}

TEST(SDPRead, AnswerMatchesLinesByMidAndChecksTheKind)
{
    // Local order is audio with mid 1, then video with mid 2. The answer below lists them the
    // other way round, so matching by position would pair video with the audio connection.
    auto pending = test::NewSession();
    test::AddConnection<media::CAudioConnection>(*pending, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4000, 0, "1")})
        ->SetMediaDescriptionIndex(0);
    test::AddConnection<media::CVideoConnection>(*pending, media::eMEDIA_TYPE_VIDEO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4002, 1, "2")})
        ->SetMediaDescriptionIndex(1);

    CMediaSession answer = NewScratch();
    // Must come before the read, because the lines of an answer are matched against these
    // connections.
    answer.SetLocalMediaInformation(pending->GetMediaConnections());
    CSDP reader(eSDP_TYPE_ANSWER, false, true, 1);
    ASSERT_TRUE(Read(reader, kHead + "m=video 51372 RTP/AVP 97\na=mid:2\nm=audio 49170 RTP/AVP 0\na=mid:1\n", answer));
    EXPECT_EQ(answer.GetMediaConnectionCount(), 2u);
    // The ports show which line reached which connection: 51372 came with mid 2 and 49170 with mid
    // 1.
    EXPECT_EQ(answer.GetVideoConnection()->GetMediaAddressGroups()[0].m_RemoteAddress.GetPort(), 51372);
    EXPECT_EQ(answer.GetAudioConnection()->GetMediaAddressGroups()[0].m_RemoteAddress.GetPort(), 49170);

    test::CCapturingLogSink log;
    CMediaSession wrong = NewScratch();
    wrong.SetLocalMediaInformation(pending->GetMediaConnections());
    CSDP second(eSDP_TYPE_ANSWER, false, true, 1);
    // Mid 2 finds the local video connection, but the line says audio. The kind on the incoming
    // line is the "expected" one in the message.
    EXPECT_FALSE(Read(second, kHead + "m=audio 49170 RTP/AVP 0\na=mid:2\n", wrong));
    EXPECT_EQ(log.Matching("The type of media connection does not match what came in the SDP message: Expected "
                           "audio, but found 2")
                  .size(),
              1u);
}

TEST(SDPRead, ContentSlidesMakesAPresentationConnection)
{
    CMediaSession session = NewScratch();
    // The attribute follows its own m-line, so it applies to that line alone: main stays plain
    // video, slides changes the type, and the third line shows that slides does not carry over.
    ASSERT_TRUE(ReadOffer(kHead + kVideo + "a=content:main\n" + kVideo + "a=content:slides\n" + kVideo, session));
    ASSERT_EQ(session.GetVideoConnections().size(), 3u);
    EXPECT_EQ(session.GetVideoConnections()[0]->GetMediaType(), media::eMEDIA_TYPE_VIDEO);
    EXPECT_EQ(session.GetVideoConnections()[1]->GetMediaType(), media::eMEDIA_TYPE_PRESENTATION_VIDEO);
    EXPECT_EQ(session.GetVideoConnections()[2]->GetMediaType(), media::eMEDIA_TYPE_VIDEO);
}

TEST(SDPRead, FingerprintOnlyOnAMatchedConnection)
{
    auto pending = test::NewSession();
    // No mid is given here or in the SDP, so the pairing cannot rest on one; the connection has
    // description index 0, like the single m-line.
    test::AddConnection<media::CAudioConnection>(*pending, media::eMEDIA_TYPE_AUDIO, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                 {test::Group("10.0.0.5", 4000, 0)})
        ->SetMediaDescriptionIndex(0);
    const std::string sdp = kHead + kAudio + "a=fingerprint:SHA-256 AB:CD:EF\n";
    CMediaSession answer = NewScratch();
    answer.SetLocalMediaInformation(pending->GetMediaConnections());
    CSDP reader(eSDP_TYPE_ANSWER, false, true, 1);
    ASSERT_TRUE(Read(reader, sdp, answer));
    EXPECT_EQ(answer.GetAudioConnection()->GetRemoteFingerprint(), "AB:CD:EF");

    CMediaSession offer = NewScratch();
    // The same text read as an offer has no local connection to match. The read succeeds and the
    // fingerprint stays empty.
    ASSERT_TRUE(ReadOffer(sdp, offer));
    EXPECT_EQ(offer.GetAudioConnection()->GetRemoteFingerprint(), "");
}

TEST(SDPRead, ActiveTalkerSelectsTheAlgorithm)
{
    // Only the value 1 turns the old algorithm off. Zero, a non-number and a missing line all
    // leave it on. The line is at session level, but its effect is read from the audio connection.
    struct Case {
        const char* line;
        bool old;
    } const kCases[] = {{"a=activetalker:1\n", false}, {"a=ActiveTalker:0\n", true}, {"a=activetalker:x\n", true},
                        {"", true}};
    for (const Case& c : kCases) {
        CMediaSession session = NewScratch();
        ASSERT_TRUE(ReadOffer(kHead + c.line + kAudio, session));
        EXPECT_EQ(session.GetAudioConnection()->GetOldActiveTalker(), c.old) << c.line;
    }
}

TEST(SDPRead, AudioWithoutAnyAddressAbortsButVideoDoesNot)
{
    // Same shape as kHead but without the c-line, and the media lines have none either, so no
    // address exists at any level.
    const std::string head = "v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nt=0 0\n";
    test::CCapturingLogSink log;
    CMediaSession video = NewScratch();
    EXPECT_TRUE(ReadOffer(head + kVideo, video));
    CMediaSession audio = NewScratch();
    EXPECT_FALSE(ReadOffer(head + kAudio, audio));
    EXPECT_EQ(log.Matching("CSDP::ParseAudioLine(): No media address provided for the audio session").size(), 1u);
    EXPECT_EQ(log.Matching("Unable to parse audio line (media line index= 0). Parsing aborted.").size(), 1u);
    CMediaSession required = NewScratch();
    // Back to kHead, since audio needs an address to be read at all. The session-level attribute
    // must reach the audio connection.
    ASSERT_TRUE(ReadOffer(kHead + "a=norvane-media-connectivity-check-required\n" + kAudio, required));
    EXPECT_TRUE(required.GetAudioConnection()->GetConnectivityCheckRequired());
}

}  // namespace
}  // namespace vantorkit
