#include "sipmsg/URI.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::SipLogCapture;
using test::Written;

struct UriCase {
    const char* name;
    const char* text;
    bool parses;
    std::uint32_t scheme;
    const char* user;
    const char* host;
    std::uint16_t hostType;
    std::uint16_t port;
    const char* written;
};

void PrintTo(const UriCase& c, std::ostream* os)
{
    *os << c.name;
}

class URIRoundTrip : public ::testing::TestWithParam<UriCase> {};

TEST_P(URIRoundTrip, ParsesAndWritesBack)
{
    const UriCase& c = GetParam();
    auto store = NewStore();
    URI uri(store.get());
    ASSERT_EQ(uri.ParseText(c.text), c.parses);
    if (!c.parses) {
        return;
    }
    EXPECT_EQ(uri.mScheme, c.scheme);
    EXPECT_EQ(uri.mUser.View(), c.user);
    EXPECT_EQ(uri.mHost.View(), c.host);
    EXPECT_EQ(uri.mHostType, c.hostType);
    EXPECT_EQ(uri.mPort, c.port);
    EXPECT_EQ(Written(uri), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Uris, URIRoundTrip,
    ::testing::Values(
        UriCase{"SipPortTransportLr", "sip:alice@proxy1:5061;transport=TCP;lr", true, kSchemeSip, "alice", "proxy1",
                kHostName, 5061, "sip:alice@proxy1:5061;transport=tcp;lr"},
        UriCase{"TransportPrefix", "sip:proxy1;transport=t", true, kSchemeSip, "", "proxy1", kHostName, 0,
                "sip:proxy1;transport=tcp"},
        UriCase{"IPv6", "sip:[2001:db8::1]:5060", true, kSchemeSip, "", "2001:db8::1", kHostIPv6, 5060,
                "sip:[2001:db8::1]:5060"},
        UriCase{"IPv4", "sip:192.0.2.4", true, kSchemeSip, "", "192.0.2.4", kHostIPv4, 0, "sip:192.0.2.4"},
        UriCase{"HostStartingWithHyphen", "sip:-bad", false, 0, "", "", 0, 0, ""},
        UriCase{"PortOutOfRange", "sip:h:65537", false, 0, "", "", 0, 0, ""},
        UriCase{"GenericAfterKnown", "sip:bob@host;x-custom=abc;user=phone", true, kSchemeSip, "bob", "host",
                kHostName, 0, "sip:bob@host;user=phone;x-custom=abc"},
        UriCase{"UserIpIsNotWritten", "sip:bob@host;user=ip", true, kSchemeSip, "bob", "host", kHostName, 0,
                "sip:bob@host"},
        UriCase{"UserOtherKeepsItsText", "sip:host;user=dialstring", true, kSchemeSip, "", "host", kHostName, 0,
                "sip:host;user=dialstring"},
        UriCase{"KnownParamsInWritingOrder",
                "sips:alice:pw@host;maddr=239.255.255.1;ttl=15;method=INVITE;uui=abc;+nv-ouri=x", true, kSchemeSips,
                "alice", "host", kHostName, 0, "sips:alice:pw@host;method=INVITE;ttl=15;maddr=239.255.255.1;uui=abc;+nv-ouri=x"},
        UriCase{"Ecma355FeatureTag", "sip:a@b;+U.http://www.ecma.ch/ecma355/new_sdp_by_ingress", true, kSchemeSip,
                "a", "b", kHostName, 0, "sip:a@b;+u.http://www.ecma.ch/ecma355/new_sdp_by_ingress"},
        UriCase{"Headers", "sip:bob@host?subject=hi%20there&priority=urgent", true, kSchemeSip, "bob", "host",
                kHostName, 0, "sip:bob@host?subject=hi%20there&priority=urgent"},
        UriCase{"Tel", "tel:+1-555-0100", true, kSchemeTel, "+1-555-0100", "", kHostNone, 0, "tel:+1-555-0100"},
        UriCase{"TelWithParameter", "tel:7042;phone-context=example.com", true, kSchemeTel, "7042", "", kHostNone,
                0, "tel:7042;phone-context=example.com"},
        UriCase{"Cid", "cid:part1@host", true, kSchemeCid, "part1", "host", kHostName, 0, "cid:part1@host"},
        UriCase{"UrnText", "urn:service:sos", true, kSchemeUrn, "", "", kHostNone, 0, "urn:service:sos"},
        UriCase{"UrnTextWithParameter", "urn:service:sos;x=1", true, kSchemeUrn, "", "", kHostNone, 0,
                "urn:service:sos;x=1"},
        UriCase{"UnknownScheme", "foo:bar@baz", true, kSchemeUnknown, "bar", "baz", kHostName, 0,
                "unknown:bar@baz"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(URI, UrnFeatureForm)
{
    auto store = NewStore();
    URI uri(store.get());
    const std::string text = "<urn:Feature:conf;target=room-1?key=value>;x";
    Scanner scanner = test::ScannerOn(text);
    scanner.Advance(1);
    ASSERT_TRUE(uri.Parse(scanner));
    EXPECT_EQ(uri.mUrnFeature.View(), "conf");
    EXPECT_EQ(uri.mUrnTarget.View(), "room-1");
    EXPECT_EQ(uri.mUrnValue.View(), "value");
    EXPECT_EQ(scanner.mCurrent, '>');
    EXPECT_EQ(scanner.mLimit, 0);
}

TEST(URI, GenericParametersBeyondTheRoomAreDropped)
{
    SipLogCapture log;
    auto store = NewStore();
    URI uri(store.get());
    ASSERT_TRUE(uri.ParseText("sip:h;a=1;b;c=3"));
    EXPECT_EQ(Written(uri), "sip:h;a=1;b");
    EXPECT_TRUE(log.Has("Out of parameter space on URI Parameters, increase parameter max count"));
    EXPECT_EQ(uri.Find("b")->mValue.data, nullptr);
    EXPECT_EQ(uri.Find("c"), nullptr);
}

TEST(URI, WithoutStoreTextsStayInTheParsedText)
{
    const std::string text = "sip:alice@host;transport=udp;x=1";
    URI uri;
    ASSERT_TRUE(uri.ParseText(text.c_str()));
    EXPECT_EQ(uri.mUser.data, text.data() + 4);
    EXPECT_EQ(uri.mTransport, kTransportUdp);
    EXPECT_EQ(uri.ParamCount(), 0);  // generic parameters need a store
}

TEST(URI, MoveToStoreOutlivesTheParsedText)
{
    auto store = NewStore();
    URI uri;
    {
        const std::string text = "sip:alice:pw@host;method=BYE;maddr=m;x=1?h=v";
        ASSERT_TRUE(uri.ParseText(text.c_str()));
        ASSERT_TRUE(uri.MoveToStore(store.get()));
    }
    EXPECT_EQ(Written(uri), "sip:alice:pw@host;method=BYE;maddr=m?h=v");
}

TEST(URI, CopyIntoAnotherStoreCopiesEveryText)
{
    auto store = NewStore();
    auto other = NewStore();
    URI source(store.get());
    ASSERT_TRUE(source.ParseText("sip:bob@host:5060;lr;x=1;y"));
    URI copy(other.get());
    ASSERT_TRUE(copy.Copy(source));
    EXPECT_EQ(Written(copy), Written(source));
    EXPECT_EQ(copy.mStore, other.get());
    const char* begin = other->mBuffer;
    const char* end = other->mBuffer + other->mLength;
    for (TextRef text : {copy.mHost, copy.mUser, copy.Param(0).mName, copy.Param(0).mValue, copy.Param(1).mName}) {
        EXPECT_TRUE(text.data >= begin && text.data < end) << text.View();
    }
}

TEST(URI, CopiesInOneStoreDoNotShareTheirParameterList)
{
    auto store = NewStore();
    URI source(store.get(), 4);
    ASSERT_TRUE(source.ParseText("sip:host;a=1"));
    URI copy(store.get());
    ASSERT_TRUE(copy.Copy(source));
    ASSERT_NE(copy.AddCopy(store.get(), "b", "2"), nullptr);
    ASSERT_NE(source.AddCopy(store.get(), "c", "3"), nullptr);
    EXPECT_EQ(Written(source), "sip:host;a=1;c=3");
    EXPECT_EQ(Written(copy), "sip:host;a=1;b=2");
}

TEST(URI, CopyNeedsAStore)
{
    SipLogCapture log;
    URI source;
    URI copy;
    EXPECT_FALSE(copy.Copy(source));
    EXPECT_TRUE(log.Has("STORE IS NULL"));
}

TEST(URI, UnescapeReplacesPercentEscapes)
{
    auto store = NewStore();
    EXPECT_STREQ(URI::UnescapeURIString(store.get(), "a%20b%3d%zz%4"), "a b=%zz%4");
    SipLogCapture log;
    auto tiny = NewStore(4, 1);
    EXPECT_EQ(URI::UnescapeURIString(tiny.get(), "abcdefgh"), nullptr);
    EXPECT_TRUE(log.Has("URI failed to get buffer allocation"));
}

}  // namespace
}  // namespace com::norvane::sip
