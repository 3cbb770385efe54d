/*
 * Checks the keyword tables that turn SDP words into indexes and indexes back into text.
 * Transport, attribute and fmtp names go through a Scanner first, because their lookups take the
 * lower-cased key it makes, while encoding names and the exact-text tables are searched with plain
 * strings. Encoding names and fmtp keys are separate ranges, and each lookup must refuse words of
 * the other.
 */
#include "sipmsg/SdpKeywords.h"

#include <gtest/gtest.h>

#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

// The key the scanner makes of a token (lower-cased while it is read).
HashKey ScannedKey(Scanner& scanner, const std::string& text)
{
    scanner = test::ScannerOn(text);
    // The extra '/' lets "RTP/AVP" be read as one token instead of ending at "RTP".
    EXPECT_TRUE(scanner.ScanHashTokenOr('/'));
    return scanner.Key();
}

TEST(SdpKeywords, TransportIsMatchedLowerCasedAndWrittenInItsOwnCase)
{
    const std::string text = "RTP/AVP";
    Scanner scanner;
    const int index = FindHashKey(ScannedKey(scanner, text), kSdpTransportKeys);
    EXPECT_EQ(index, kSdpTransportRtpAvp);
    EXPECT_STREQ(kSdpTransportTexts.Name(static_cast<std::uint32_t>(index)), "RTP/AVP");
    const std::string bfcp = "tls/BFCP";
    // "tls/BFCP" matches whatever its case, and the table gives back the spelling used for
    // writing, "TLS/BFCP".
    EXPECT_EQ(FindHashKey(ScannedKey(scanner, bfcp), kSdpTransportKeys), kSdpTransportTlsBfcp);
    EXPECT_STREQ(kSdpTransportTexts.Name(kSdpTransportTlsBfcp), "TLS/BFCP");
}

TEST(SdpKeywords, EncodingNamesComeFromTheFirstRangeOnly)
{
    EXPECT_EQ(FindEncodingName("bt656"), 1);
    EXPECT_EQ(FindEncodingName("dvi4"), kEncodingDvi4);
    EXPECT_EQ(FindEncodingName("l16"), kEncodingL16);
    EXPECT_EQ(FindEncodingName("opus"), kEncodingOpus);
    EXPECT_EQ(FindEncodingName("other"), kEncodingNone);
    EXPECT_EQ(FindEncodingName("max-mbps"), kEncodingNone);
    // The search does not fold case, so the caller must pass a name already in lower case.
    EXPECT_EQ(FindEncodingName("H264"), kEncodingNone);
    // The rate-specific DVI4 encodings share one text, and a search for "dvi4" gives the plain
    // one.
    EXPECT_STREQ(kSdpCodecs.Name(kEncodingDvi4At22050), "dvi4");
}

TEST(SdpKeywords, FmtpKeysComeFromTheSecondRange)
{
    Scanner scanner;
    const std::string maxMbps = "Max-Mbps";
    EXPECT_EQ(FindFmtpKey(ScannedKey(scanner, maxMbps)), kFmtpMaxMbps);
    const std::string fec = "MaxRsFecPackets";
    EXPECT_EQ(FindFmtpKey(ScannedKey(scanner, fec)), kFmtpMaxRsFecPackets);
    const std::string codec = "h264";
    EXPECT_EQ(FindFmtpKey(ScannedKey(scanner, codec)), -1);
}

TEST(SdpKeywords, AttributeNames)
{
    Scanner scanner;
    // "none" is itself a listed attribute name, so its index does not mean that the lookup failed.
    const std::string none = "none";
    EXPECT_EQ(FindHashKey(ScannedKey(scanner, none), kSdpAttributeKeys), kSdpAttrNone);
    const std::string mid = "mid";
    EXPECT_EQ(FindHashKey(ScannedKey(scanner, mid), kSdpAttributeKeys), kSdpAttrMid);
    EXPECT_STREQ(kSdpAttributes.Name(kSdpAttrRtcpFb), "rtcp-fb");
    EXPECT_STREQ(kSdpAttributes.Name(39), "none");
}

TEST(SdpKeywords, StaticPayloadTypes)
{
    EXPECT_EQ(kStaticPayloadTypes[0].encoding, kEncodingPcmu);
    EXPECT_EQ(kStaticPayloadTypes[6].clockRate, 16000u);
    // The static row keeps the plain DVI4 encoding and carries the rate in clockRate.
    EXPECT_EQ(kStaticPayloadTypes[6].encoding, kEncodingDvi4);
    EXPECT_EQ(kStaticPayloadTypes[10].channels, 2);
    EXPECT_EQ(kStaticPayloadTypes[19].encoding, kEncodingNone);
    EXPECT_EQ(kStaticPayloadTypes[34].clockRate, 90000u);
    // A row without an encoding must have clock rate 0, and a row with one must have a rate.
    for (int pt = 0; pt < kStaticPayloadTypeCount; ++pt) {
        const StaticPayloadType& entry = kStaticPayloadTypes[pt];
        EXPECT_EQ(entry.encoding == kEncodingNone, entry.clockRate == 0) << pt;
    }
}

TEST(SdpKeywords, ExactTextTables)
{
    // These tables compare case exactly and give 0 for no match, so "TIAS" is 1 and "tias" is 0.
    EXPECT_EQ(kBandwidthTypes.Find("TIAS"), 1u);
    EXPECT_EQ(kBandwidthTypes.Find("tias"), 0u);
    EXPECT_EQ(kBitrates.Find("G723BOTH"), 3u);
    EXPECT_EQ(kKeyMethods.Find("prompt"), 4u);
    EXPECT_STREQ(kAnnexes.Name(4), "annexb=no");
    EXPECT_STREQ(kDirections.Name(kDirectionInactive), "inactive");
}

}  // namespace
}  // namespace com::norvane::sip
