#include "base/http/ChannelData.h"

#include <gtest/gtest.h>

#include <string>

namespace vantorkit {
namespace {

TEST(ChannelData, EqualNeedsTheSameContentTypeAndBytes)
{
    const CChannelData text("{}", CChannelData::TEXT);
    const CChannelData sameText("{}", CChannelData::TEXT);
    const CChannelData binary("{}", CChannelData::BINARY);
    const CChannelData otherText("[]", CChannelData::TEXT);
    const CMemoryIOStream plain(std::string("{}"));

    EXPECT_TRUE(text == text);
    EXPECT_TRUE(text == sameText);
    EXPECT_TRUE(static_cast<const IInputStream&>(text) == static_cast<const IInputStream&>(sameText));
    EXPECT_TRUE(static_cast<const IOutputStream&>(text) == static_cast<const IOutputStream&>(sameText));
    EXPECT_FALSE(text == binary);
    EXPECT_FALSE(text == otherText);
    const IIOStream& textStream = text;
    const IIOStream& plainStream = plain;
    EXPECT_FALSE(textStream == plainStream);
    EXPECT_TRUE(plainStream == textStream) << "the plain stream compares bytes only";
}

TEST(ChannelData, ContentTypeNames)
{
    CChannelData data;
    EXPECT_EQ(data.GetContentType(), CChannelData::NOT_RECOGNIZED);
    data.SetContentType(CChannelData::BINARY);
    EXPECT_STREQ(ChannelDataContentTypeToString(data.GetContentType()), "BINARY");
    EXPECT_STREQ(ChannelDataContentTypeToString(CChannelData::TEXT), "TEXT");
    EXPECT_STREQ(ChannelDataContentTypeToString(CChannelData::NOT_RECOGNIZED), "NOT_RECOGNIZED");
}

}  // namespace
}  // namespace vantorkit
