#include "sipmsg/Address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "SipTestSupport.h"
#include "sipmsg/AngleURIList.h"
#include "sipmsg/Keywords.h"
#include "sipmsg/OutboundServerAddress.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::SipLogCapture;
using test::Written;

struct AddressCase {
    const char* name;
    const char* text;
    bool parses;
    const char* displayName;
    const char* written;
    const char* rest;  // what the scanner has left
};

void PrintTo(const AddressCase& c, std::ostream* os)
{
    *os << c.name;
}

class AddressParse : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressParse, ParsesAndWritesBack)
{
    const AddressCase& c = GetParam();
    auto store = NewStore();
    const std::string text = c.text;
    Scanner scanner = test::ScannerOn(text);
    Address address(store.get());
    ASSERT_EQ(address.Parse(scanner), c.parses);
    if (!c.parses) {
        return;
    }
    EXPECT_EQ(address.mDisplayName.View(), c.displayName);
    EXPECT_EQ(Written(address), c.written);
    EXPECT_EQ(std::string(scanner.mBuffer + scanner.mPos), c.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressParse,
    ::testing::Values(
        AddressCase{"TokenDisplayName", "Bob <sip:bob@host>;tag=1", true, "Bob", "\"Bob\" <sip:bob@host>", ";tag=1"},
        AddressCase{"QuotedDisplayName", "\"Bob\" <sip:bob@host>", true, "Bob", "\"Bob\" <sip:bob@host>", ""},
        AddressCase{"DisplayNameTokensJoined", "Bob \t Smith<sip:bob@host>", true, "Bob Smith",
                    "\"Bob Smith\" <sip:bob@host>", ""},
        AddressCase{"AngleOnly", " <sips:[::1]:5061;transport=tls> ;x", true, "", "<sips:[::1]:5061;transport=tls>", " ;x"},
        AddressCase{"AddrSpec", "sip:bob@host;tag=9", true, "", "<sip:bob@host;tag=9>", ""},
        AddressCase{"HttpInAngles", "<http://host/path>;purpose=icon", true, "", "<http://host/path>", ";purpose=icon"},
        AddressCase{"DisplayNameOnly", "+1 555", true, "+1 555", "\"+1 555\" <unknown:>", ""},
        AddressCase{"NumberBeforeAngle", "1234 <tel:1234>", true, "1234", "\"1234\" <tel:1234>", ""},
        AddressCase{"UnclosedAngle", "<sip:bob@host", false, "", "", ""},
        AddressCase{"UnknownSchemeWithoutAngle", "foo:bar", false, "", "", ""},
        AddressCase{"UpperCaseSchemeIsADisplayName", "SIP:bob@host", false, "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Address, HttpHostKeepsEverythingUpToTheAngle)
{
    auto store = NewStore();
    const std::string text = "<http://host/path>";
    Scanner scanner = test::ScannerOn(text);
    Address address(store.get());
    ASSERT_TRUE(address.Parse(scanner));
    EXPECT_EQ(address.mScheme, kSchemeHttp);
    EXPECT_EQ(address.mHost.View(), "//host/path");
    EXPECT_EQ(address.mPort, 0);
}

TEST(Address, FailuresAreLogged)
{
    SipLogCapture log;
    auto store = NewStore();
    for (const std::string text : {"\"Bob\" <sip:bob@host", "Bob sip:bob"}) {
        Scanner scanner = test::ScannerOn(text);
        Address address(store.get());
        EXPECT_FALSE(address.Parse(scanner)) << text;
    }
    EXPECT_TRUE(log.Has("Expected closing '>' on this Address."));
    EXPECT_TRUE(log.Has("Expected an address"));
    EXPECT_TRUE(log.Has("Expected a display name tokens"));
}

TEST(Address, CopyTakesTheDisplayNameIntoItsStore)
{
    auto store = NewStore();
    auto other = NewStore();
    const std::string text = "\"Alice A\" <sip:alice@host>";
    Scanner scanner = test::ScannerOn(text);
    Address source(store.get());
    ASSERT_TRUE(source.Parse(scanner));
    Address copy(other.get());
    ASSERT_TRUE(copy.Copy(source));
    EXPECT_EQ(Written(copy), "\"Alice A\" <sip:alice@host>");
    EXPECT_GE(copy.mDisplayName.data, other->mBuffer);
    EXPECT_LT(copy.mDisplayName.data, other->mBuffer + other->mLength);
}

TEST(Address, NameAddrFormIsRequiredWhereAsked)
{
    auto store = NewStore();
    const std::string text = "sip:proxy;lr";
    Scanner scanner = test::ScannerOn(text);
    Address address(store.get());
    EXPECT_FALSE(address.ParseNameAddr(scanner));
}

TEST(OutboundServerAddress, TakesItsParametersAndAlternates)
{
    auto store = NewStore();
    const std::string text = "<sip:ob1.example.com;transport=tls>;max-simul-reg=2;group-id=7;perm=yes;x=1,"
                             " <sip:ob2.example.com>,<sip:ob3.example.com:5070>\r\n";
    Scanner scanner = test::ScannerOn(text);
    OutboundServerAddress server(store.get());
    ASSERT_TRUE(server.Parse(scanner));
    EXPECT_EQ(server.mMaxSimulReg, 2);
    EXPECT_EQ(server.mGroupId, 7);
    EXPECT_EQ(server.mPerm, 1);
    EXPECT_EQ(Written(static_cast<const URI&>(server)), "sip:ob1.example.com;transport=tls;x=1");
    ASSERT_EQ(server.mAlternateCount, 2);
    EXPECT_EQ(Written(server.mAlternates[0]), "sip:ob2.example.com");
    EXPECT_EQ(Written(server.mAlternates[1]), "sip:ob3.example.com:5070");

    auto other = NewStore();
    OutboundServerAddress copy(other.get());
    ASSERT_TRUE(copy.Copy(server));
    EXPECT_EQ(copy.mAlternateCount, 2);
    EXPECT_EQ(copy.mGroupId, 7);
    EXPECT_EQ(Written(copy.mAlternates[1]), "sip:ob3.example.com:5070");
}

TEST(AngleURIList, ReadsAndWritesEveryEntry)
{
    auto store = NewStore();
    const std::string text = "<sip:a@h1>, <sip:b@h2;lr>,<tel:+1234>,<sip:c@h3>\r\n";
    Scanner scanner = test::ScannerOn(text);
    AngleURIList list(store.get(), 1);
    ASSERT_TRUE(list.Parse(scanner));
    EXPECT_EQ(list.mCount, 4);
    EXPECT_EQ(list.mLast, &list.mEntries[3]);
    EXPECT_EQ(Written(list), "<sip:a@h1>,<sip:b@h2;lr>,<tel:+1234>,<sip:c@h3>");

    AngleURIList copy(store.get());
    ASSERT_TRUE(copy.Copy(list));
    EXPECT_EQ(Written(copy), Written(list));

    const std::string bad = "sip:a@h1";
    Scanner badScanner = test::ScannerOn(bad);
    AngleURIList empty(store.get());
    EXPECT_FALSE(empty.Parse(badScanner));
}

}  // namespace
}  // namespace com::norvane::sip
