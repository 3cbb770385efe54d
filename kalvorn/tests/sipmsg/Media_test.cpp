#include "sipmsg/Media.h"

#include <gtest/gtest.h>

#include <string>

#include "SipTestSupport.h"
#include "sipmsg/Scanner.h"

namespace com::norvane::sip {
namespace {

using test::NewStore;
using test::Written;

Media Parsed(const std::string& text, RStoreBase* store)
{
    Scanner scanner = test::ScannerOn(text);
    Media media;
    EXPECT_TRUE(media.Parse(scanner, store));
    return media;
}

TEST(Media, KnownTypesBecomeIndices)
{
    const Media media = Parsed("Application/SDP", nullptr);
    EXPECT_EQ(media.mType, 4u);
    EXPECT_EQ(media.mSubtype, 1u);
    EXPECT_EQ(Written(media), "application/sdp");
}

TEST(Media, UnknownSubtypeKeepsItsTextInTheStore)
{
    auto store = NewStore();
    const std::string text = "text/X-Custom;charset=utf-8";
    Media media = Parsed(text, store.get());
    EXPECT_EQ(media.mType, 5u);
    EXPECT_EQ(media.mSubtype, 0u);
    EXPECT_EQ(media.mSubtypeText.View(), "x-custom");
    EXPECT_GE(media.mSubtypeText.data, store->mBuffer);
    media.mCharset = 1;
    EXPECT_EQ(Written(media), "text/x-custom;charset=UTF-8");
}

TEST(Media, UnknownSubtypeWithoutStoreHasNoText)
{
    const Media media = Parsed("image/x-new", nullptr);
    EXPECT_EQ(media.mType, 7u);
    EXPECT_TRUE(media.mSubtypeText.IsNull());
    EXPECT_EQ(Written(media), "image/unknown");
}

TEST(Media, TypeWithoutSubtypeStopsAfterTheType)
{
    const Media media = Parsed("video", nullptr);
    EXPECT_EQ(media.mType, 2u);
    EXPECT_EQ(media.mSubtype, 0u);
}

}  // namespace
}  // namespace com::norvane::sip
