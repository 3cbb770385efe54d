/*
 * Checks how a URI string is taken apart into scheme, user, host and parameters, mostly with
 * malformed or incomplete input. Each case builds a fresh URI from text and compares one result,
 * and a part that is not recognised comes back as an empty string.
 */
#include "provider/interface/common/URI.h"

#include <gtest/gtest.h>

namespace vantorkit {
namespace {

TEST(URI, Scheme)
{
    EXPECT_EQ(CURI("tel:+123").GetScheme(), "tel");
    EXPECT_EQ(CURI("sips:u@h").GetScheme(), "sips");
    // Exact comparison.
    EXPECT_EQ(CURI("SIP:usr").GetScheme(), "");
    EXPECT_EQ(CURI("ftp:x").GetScheme(), "");
    EXPECT_EQ(CURI("usr").GetScheme(), "");
}

TEST(URI, StripSchemeAndParameters)
{
    EXPECT_EQ(CURI("sip:usr@h;transport=tls").StripScheme(), "usr@h;transport=tls");
    // Stripping does not need a known scheme: "ftp:" is removed here although GetScheme reports it
    // as empty.
    EXPECT_EQ(CURI("ftp:usr@h").StripScheme(), "usr@h");
    // The colon comes after the at sign.
    EXPECT_EQ(CURI("usr@h:5060").StripScheme(), "usr@h:5060");
    EXPECT_EQ(CURI("usr@h;a=b;c").StripParameters(), "usr@h");
    EXPECT_EQ(CURI("sip:usr@h;transport=tls").StripSchemeAndParameters(), "usr@h");
}

TEST(URI, UserAndHost)
{
    // Repeated prefixes are all skipped, even empty ones, as the next case shows.
    EXPECT_EQ(CURI("sip:sips:usr@h").GetUser(), "usr");
    EXPECT_EQ(CURI("::usr@h").GetUser(), "usr");
    EXPECT_EQ(CURI("sip:usr@[2001:db8::1]:5061;transport=tls").GetHost(), "[2001:db8::1]");
    // A host part with a colon counts.
    EXPECT_EQ(CURI("sip:usr@h:5060").GetHost(), "h");
    EXPECT_EQ(CURI("sip:1234").GetHost(), "");
    // A bare "h" has neither a dot nor a colon and gives no host, unlike "h:5060" above.
    EXPECT_EQ(CURI("sip:usr@h").GetHost(), "");
    EXPECT_EQ(CURI("sip:usr@pbx.example/path").GetHost(), "pbx.example");
    EXPECT_EQ(CURI("sip:usr@[1]").GetHost(), "");
    EXPECT_EQ(CURI("pbx.example").GetHostPart(), "pbx.example");
}

TEST(URI, LettersAndLeadingPlus)
{
    EXPECT_FALSE(CURI("1234@h").UserHasLetters());
    EXPECT_TRUE(CURI("abc@h").UserHasLetters());
    // Without an at sign there is no user to examine, so even letters give false.
    EXPECT_FALSE(CURI("abc").UserHasLetters());
    // The plus stays when only one character follows it; "+12" loses it.
    EXPECT_EQ(CURI("+1").StripLeadingPlus(), "+1");
    EXPECT_EQ(CURI("+12").StripLeadingPlus(), "12");
    EXPECT_EQ(CURI("12").StripLeadingPlus(), "12");
}

}  // namespace
}  // namespace vantorkit
