#include "sipmsg/OptionTag.h"

#include <gtest/gtest.h>

#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::BuilderText;
using test::SipLogCapture;

TEST(OptionTag, UnknownTagsFailButTheKnownOnesAreKept)
{
    SipLogCapture log;
    const std::string text = "timer, 100rel ,foo\r\n";
    Scanner scanner = test::ScannerOn(text);
    std::uint32_t set = 0;
    EXPECT_FALSE(OptionTag::Parse(scanner, set));
    EXPECT_EQ(set, (1u << 20) | 1u);
    EXPECT_EQ(log.Texts(2), std::vector<std::string>{"unknown option tag 'foo'"});
    EXPECT_EQ(scanner.mCurrent, '\r');
}

TEST(OptionTag, ParsesCaseInsensitivelyAndEmptyListsAreEmpty)
{
    for (const auto& [text, expected] : {std::pair<std::string, std::uint32_t>{"Replaces,SDP-ANAT", (1u << 15) | (1u << 17)},
                                         {"", 0u},
                                         {"\r\n", 0u}}) {
        Scanner scanner = test::ScannerOn(text);
        std::uint32_t set = 99;
        EXPECT_TRUE(OptionTag::Parse(scanner, set)) << text;
        EXPECT_EQ(set, expected) << text;
    }
}

TEST(OptionTag, WritesBitsInOrderWithoutBlanks)
{
    Builder builder;
    OptionTag::Write((1u << 20) | 1u, builder);
    EXPECT_EQ(BuilderText(builder), "100rel,timer");
    Builder empty;
    OptionTag::Write(0, empty);
    EXPECT_EQ(BuilderText(empty), "");
}

}  // namespace
}  // namespace com::norvane::sip
