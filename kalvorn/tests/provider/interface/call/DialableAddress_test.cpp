/*
 * Runs a table of addresses through IsDialableAddress against the fixed domain example.com,
 * covering bare dial strings, SIP addresses with matching and foreign hosts, and empty input.
 */
#include "provider/interface/call/DialableAddress.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

TEST(DialableAddress, DialCharactersOnTheUsersDomain)
{
    struct Case {
        const char* address;
        // With true, pbx.EXAMPLE.com is refused for example.com; with false, a host that ends in
        // the domain passes, letter case aside.
        bool exactDomain;
        bool dialable;
    };
    const Case cases[] = {
        {"+1 234", false, false},
        {"*67#1234,,5;6", false, true},
        {"sip:1234@example.com;user=phone", true, true},
        {"sip:1234@pbx.EXAMPLE.com", false, true},
        {"sip:1234@pbx.EXAMPLE.com", true, false},
        {"sip:1234@example.org", false, false},
        // The domain ends the host, not the other way round.
        {"sip:1234@com", false, false},
        {"sip:alice@example.com", false, false},
        {"sip:@example.com", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsDialableAddress(c.address, "example.com", c.exactDomain), c.dialable) << c.address;
    }
}

}  // namespace
}  // namespace vantorkit
