#include "sipmsg/ViaHeader.h"

#include <gtest/gtest.h>

#include "HeaderTestSupport.h"
#include "sipmsg/Keywords.h"

namespace com::norvane::sip {
namespace {

using test::HeaderCase;
using test::HeaderRoundTrip;

INSTANTIATE_TEST_SUITE_P(
    Via, HeaderRoundTrip,
    ::testing::Values(
        HeaderCase{"RportWithoutValue", "Via: SIP/2.0/UDP pc33.example.com:5060;branch=z9hG4bK776asdhds;rport", true,
                   "Via: SIP/2.0/UDP pc33.example.com:5060;branch=z9hG4bK776asdhds\r\n"},
        HeaderCase{"KnownParamsInWritingOrder",
                   "Via: SIP/2.0/TCP h;received=192.0.2.1;rport=5070;maddr=224.2.0.1;ttl=16;branch=b;alias;x=1", true,
                   "Via: SIP/2.0/TCP h;ttl=16;alias;branch=b;maddr=224.2.0.1;received=192.0.2.1;rport=5070;x=1\r\n"},
        HeaderCase{"SpacesAroundSlashes", "v: sip / 2.0 / tls [2001:db8::9]:5061", true,
                   "Via: SIP/2.0/TLS [2001:db8::9]:5061\r\n"},
        HeaderCase{"UnknownTransport", "Via: SIP/2.0/FOO h", true, "Via: SIP/2.0/NONE h\r\n"},
        HeaderCase{"TwoValues", "Via: SIP/2.0/UDP a.example.com;branch=1, SIP/2.0/UDP b.example.com;branch=2", true,
                   "Via: SIP/2.0/UDP a.example.com;branch=1\r\nVia: SIP/2.0/UDP b.example.com;branch=2\r\n"},
        HeaderCase{"RoomForTwoGenericParams", "Via: SIP/2.0/UDP h;a;b;c", true, "Via: SIP/2.0/UDP h;a;b\r\n"},
        HeaderCase{"NoSlash", "Via: SIP 2.0/UDP h", false, ""},
        HeaderCase{"NoVersion", "Via: SIP//UDP h", false, ""}),
    test::CaseName);

TEST(ViaHeader, KeepsTransportAndSentBy)
{
    auto parsed = test::ParseHeaderLine("Via: SIP/2.0/udp 192.0.2.4:5062;branch=z9");
    ASSERT_TRUE(parsed.parsed);
    const auto* via = parsed.As<ViaHeader>();
    EXPECT_EQ(via->mTransport, kTransportUdp);
    EXPECT_EQ(via->mSentBy.mHost.View(), "192.0.2.4");
    EXPECT_EQ(via->mSentBy.mPort, 5062);
    EXPECT_EQ(via->mRport, 0);
}

}  // namespace
}  // namespace com::norvane::sip
