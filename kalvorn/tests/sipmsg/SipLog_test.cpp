#include "sipmsg/SipLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace com::norvane::sip {
namespace {

std::vector<std::string> gLines;

void Record(int level, const char* tag, const char* text)
{
    gLines.push_back(std::to_string(level) + "|" + tag + "|" + text);
}

class SipLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        gLines.clear();
        SetSipLibraryLogCallback(&Record);
    }
    void TearDown() override
    {
        SetSipLibraryLogCallback(nullptr);
        SetSipLibraryLogMask(nullptr, 0xFFFFFFFFu);
    }
};

TEST_F(SipLog, SilentWithoutACallback)
{
    SetSipLibraryLogCallback(nullptr);
    SipLibraryLogText(0, "tag", "text");
    EXPECT_FALSE(SipLibraryLogEnabled(0));
    EXPECT_TRUE(gLines.empty());
}

TEST_F(SipLog, MaskFiltersTracesButNeverErrors)
{
    const std::uint32_t off = 0;
    SetSipLibraryLogMask(&off, 0xFFFFFFFFu);
    SipLibraryLogText(2, "t", "trace");
    SipLibraryLogText(0, "t", "error");
    const std::uint32_t on = 4;
    SetSipLibraryLogMask(&on, 4);
    SipLibraryLog(2, "t", "count=%d", 3);
    SipLibraryLogMissing(0, "gone");
    EXPECT_EQ(gLines, (std::vector<std::string>{"0|t|error", "2|t|count=3", "0|Missing|gone"}));
}

TEST_F(SipLog, FormattedTextIsCut)
{
    const std::string longText(2000, 'x');
    SipLibraryLog(0, "t", "%s", longText.c_str());
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].size(), std::string("0|t|").size() + 1022);
}

}  // namespace
}  // namespace com::norvane::sip
