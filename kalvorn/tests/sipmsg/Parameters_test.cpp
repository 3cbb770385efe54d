#include "sipmsg/Parameters.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/NetAddress.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::SipLogCapture;
using test::Written;

struct ParametersCase {
    const char* name;
    const char* text;
    bool leading;
    bool parses;
    const char* written;
};

void PrintTo(const ParametersCase& c, std::ostream* os)
{
    *os << c.name;
}

class ParametersParse : public ::testing::TestWithParam<ParametersCase> {};

TEST_P(ParametersParse, ReadsTheList)
{
    const ParametersCase& c = GetParam();
    auto store = NewStore();
    const std::string text = c.text;
    Scanner scanner = test::ScannerOn(text);
    Parameters params(4);
    EXPECT_EQ(params.Parse(scanner, store.get(), ';', c.leading), c.parses);
    EXPECT_EQ(Written(params), c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ParametersParse,
    ::testing::Values(ParametersCase{"Leading", ";Tag=abc ; lr;q=\"0.5\"\r\n", true, true, "tag=abc;lr;q=0.5"},
                      ParametersCase{"WithoutLeading", "a=1;b=2", false, true, "a=1;b=2"},
                      ParametersCase{"TrailingSeparatorFails", ";a=1;", true, false, "a=1"},
                      ParametersCase{"LeadingRequired", "a=1", true, false, ""},
                      ParametersCase{"EmptyFails", ";\r\n", true, false, ""},
                      ParametersCase{"EmptyValueFails", ";a=", true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

class Taking : public Parameters {
public:
    Taking() : Parameters(1) {}
    bool MapParam(const HashKey& key, TextRef value) override
    {
        if (key.mHash == MakeHashKey("expires").mHash) {
            expires = std::string(value.View());
            return true;
        }
        return false;
    }
    std::string expires;
};

TEST(Parameters, OwnerTakesItsParametersAndTheRoomIsFixed)
{
    SipLogCapture log;
    auto store = NewStore();
    const std::string text = ";a=1;expires=60;b=2";
    Scanner scanner = test::ScannerOn(text);
    Taking params;
    EXPECT_TRUE(params.Parse(scanner, store.get(), ';', true));
    EXPECT_EQ(params.expires, "60");
    EXPECT_EQ(Written(params), "a=1");
    EXPECT_TRUE(log.Has("Out of parameter space, increase parameter max count"));
}

TEST(Parameters, GrowableListDoubles)
{
    auto store = NewStore();
    const std::string text = "a=1;b=2;c=3;d=4;e=5";
    Scanner scanner = test::ScannerOn(text);
    Parameters params(2, true);
    ASSERT_TRUE(params.Parse(scanner, store.get(), ';', false));
    EXPECT_EQ(params.ParamCount(), 5);
    EXPECT_EQ(params.mParamCapacity, 8);
    EXPECT_EQ(Written(params), "a=1;b=2;c=3;d=4;e=5");
}

TEST(Parameters, ZeroCapacityTakesNothing)
{
    auto store = NewStore();
    Parameters params(0, true);
    EXPECT_EQ(params.NewEntry(store.get()), nullptr);
    Builder builder;
    EXPECT_FALSE(params.Write(builder));
}

TEST(Parameters, FindAndCopyToAnotherStore)
{
    auto store = NewStore();
    auto other = NewStore();
    Parameters params(3);
    ASSERT_NE(params.AddCopy(store.get(), "maddr", "10.0.0.1"), nullptr);
    ASSERT_NE(params.AddCopy(store.get(), "lr", TextRef()), nullptr);
    EXPECT_EQ(params.Find("lr")->mValue.data, nullptr);
    EXPECT_EQ(params.Find("maddr")->mValue.View(), "10.0.0.1");
    EXPECT_EQ(params.Find("mad"), nullptr);
    ASSERT_TRUE(params.CopyTo(other.get()));
    EXPECT_GE(params.Find("maddr")->mValue.data, other->mBuffer);
    EXPECT_EQ(Written(params), "maddr=10.0.0.1;lr");

    SipLogCapture log;
    auto tiny = NewStore(16, 1);
    EXPECT_FALSE(params.CopyTo(tiny.get()));
    EXPECT_TRUE(log.Has("Out of storage"));
}

struct HostCase {
    const char* name;
    const char* text;
    int mode;
    bool parses;
    const char* host;
    std::uint16_t type;
    std::uint16_t port;
};

void PrintTo(const HostCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetAddressParse : public ::testing::TestWithParam<HostCase> {};

TEST_P(NetAddressParse, FindsHostTypeAndPort)
{
    const HostCase& c = GetParam();
    auto store = NewStore();
    const std::string text = c.text;
    Scanner scanner = test::ScannerOn(text);
    NetAddress address(store.get());
    ASSERT_EQ(address.Parse(scanner, c.mode), c.parses);
    if (c.parses) {
        EXPECT_EQ(address.mHost.View(), c.host);
        EXPECT_EQ(address.mHostType, c.type);
        EXPECT_EQ(address.mPort, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, NetAddressParse,
    ::testing::Values(HostCase{"IPv4", "192.0.2.4:5060", 0, true, "192.0.2.4", kHostIPv4, 5060},
                      HostCase{"Name", "a-1.example.com", 0, true, "a-1.example.com", kHostName, 0},
                      HostCase{"IPv6", "[fe80::1]:5", 0, true, "fe80::1", kHostIPv6, 5},
                      HostCase{"IPv6Unclosed", "[fe80::1", 0, true, "fe80::1", kHostIPv6, 0},
                      HostCase{"LeadingHyphen", "-host", 0, false, "", 0, 0},
                      HostCase{"Empty", ";x", 0, false, "", 0, 0},
                      HostCase{"PortTooLarge", "h:70000", 0, false, "", 0, 0},
                      HostCase{"SdpIPv6", "2001:db8::2\r\nm=", 1, true, "2001:db8::2", kHostIPv6, 0},
                      HostCase{"SdpIPv4", "10.0.0.1/127\r\n", 1, true, "10.0.0.1", kHostIPv4, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NetAddress, WritesBracketsForIPv6)
{
    NetAddress address;
    address.mHost = "::1";
    address.mHostType = kHostIPv6;
    address.mPort = 5060;
    EXPECT_EQ(Written(address), "[::1]:5060");
    address.mHost = "[::1]";
    address.mPort = 0;
    EXPECT_EQ(Written(address), "[::1]");
}

}  // namespace
}  // namespace com::norvane::sip
