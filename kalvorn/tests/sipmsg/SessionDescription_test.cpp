#include "sipmsg/SessionDescription.h"

#include <gtest/gtest.h>

#include <string>

#include "SdpTestSupport.h"
#include "sipmsg/SdpKeywords.h"

namespace com::norvane::sip {
namespace {

using test::ParseSdp;

class SessionDescriptionTest : public ::testing::Test {
protected:
    // Vector increment 0: lists grow by the default 3.
    SessionDescriptionTest() : store(test::NewMessage(8192, 0)), sdp(test::NewSdp(store.get())) {}

    Codec* NewCodec()
    {
        MediaDescription* media = sdp->MediaCount() ? sdp->MediaAt(0) : sdp->newMedia();
        Codec* codec = media->newCodec();
        codec->mMedia = media;
        return codec;
    }

    test::MessagePtr store;
    SessionDescription* sdp;
};

TEST_F(SessionDescriptionTest, ListKeepsOneItemInlineThenGrowsByTheIncrement)
{
    AttributeField* first = sdp->newAttribute();
    EXPECT_EQ(sdp->mAttributes.mCapacity, 1);
    EXPECT_EQ(sdp->mAttributes.mItems, first);
    AttributeField* second = sdp->newAttribute();
    EXPECT_EQ(sdp->mAttributes.mCapacity, 4);
    EXPECT_EQ(sdp->mAttributes.ItemAs<AttributeField>(0), first);
    EXPECT_EQ(sdp->mAttributes.ItemAs<AttributeField>(1), second);
    EXPECT_EQ(second->mLetter, static_cast<std::uint32_t>('a'));
    EXPECT_EQ(second->mStore, static_cast<RStoreBase*>(store.get()));
}

TEST_F(SessionDescriptionTest, ClearRestoresVersionAndDirection)
{
    auto parsed = ParseSdp("v=0\r\ns=name\r\na=inactive\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n");
    EXPECT_EQ(parsed->mVersion, 0u);
    parsed->Clear();
    EXPECT_EQ(parsed->mVersion, 1u);
    EXPECT_EQ(parsed->mDirection, kDirectionSendRecv);
    EXPECT_TRUE(parsed->mSessionName.mText.IsNull());
    EXPECT_EQ(parsed->MediaCount(), 0);
    EXPECT_EQ(parsed->mTimes.Count(), 0);
    EXPECT_EQ(parsed->mCurrentMedia, nullptr);
    EXPECT_TRUE(parsed->IsEmpty());
}

TEST_F(SessionDescriptionTest, SetPayloadTypeUsesTheStaticTable)
{
    Codec* codec = NewCodec();
    EXPECT_TRUE(codec->setPayloadType(0));
    EXPECT_EQ(codec->mEncoding, kEncodingPcmu);
    EXPECT_EQ(codec->mClockRate, 8000u);
    EXPECT_EQ(codec->mChannels, 1);
    EXPECT_FALSE(codec->setPayloadType(19));
    EXPECT_EQ(codec->mPayloadType, 19);
    EXPECT_EQ(codec->mEncoding, kEncodingPcmu);
    EXPECT_TRUE(codec->setPayloadType(10));
    EXPECT_EQ(codec->mEncoding, kEncodingL16);
    EXPECT_EQ(codec->mChannels, 2);
    EXPECT_FALSE(codec->setPayloadType(96));
}

TEST_F(SessionDescriptionTest, SetEncodingNameAppliesDefaults)
{
    Codec* codec = NewCodec();
    codec->setEncodingName("bt656");
    EXPECT_EQ(codec->mEncoding, 1);
    EXPECT_EQ(codec->mClockRate, 8000u);
    codec->setEncodingName("opus");
    EXPECT_EQ(codec->mClockRate, 48000u);
    codec->mClockRate = 12345;
    codec->setEncodingName("g726-32");
    EXPECT_EQ(codec->mClockRate, 12345u);
    EXPECT_EQ(codec->mBitrate, 6);  // "32000"
    codec->setEncodingName("mpv");
    EXPECT_EQ(codec->mClockRate, 90000u);
    codec->setEncodingName("OPUS");  // names are matched as given
    EXPECT_EQ(codec->mEncoding, kEncodingNone);
    EXPECT_EQ(codec->mEncodingName.View(), "OPUS");
    codec->setEncodingName("pcmu");
    EXPECT_TRUE(codec->mEncodingName.IsNull());
}

TEST_F(SessionDescriptionTest, GettersWithoutParametersGiveZero)
{
    Codec* codec = NewCodec();
    codec->setEncodingName("h264");
    EXPECT_EQ(CodecParams::GetH264Parameter(codec, H264Parameter::kMaxFs), 0u);
    EXPECT_EQ(CodecParams::GetOpusParameter(codec, OpusParameter::kStereo), 0u);
    EXPECT_EQ(CodecParams::GetVideoParameter(codec, VideoParameter::kCif16), 0u);
    EXPECT_EQ(CodecParams::GetCustomEntries(codec), nullptr);
    EXPECT_EQ(CodecParams::GetH264Parameter(nullptr, H264Parameter::kMaxFs), 0u);
    CodecParams* params = codec->getCodecParams();
    ASSERT_NE(params, nullptr);
    EXPECT_EQ(codec->getCodecParams(), params);
}

TEST_F(SessionDescriptionTest, AttributeLookups)
{
    sdp->addAttribute("group", "ANAT 1 2");
    sdp->addAttribute("tool", TextRef());
    sdp->addGroupAttribute("BUNDLE a b");
    EXPECT_STREQ(sdp->findAttribute("GROUP"), "ANAT 1 2");
    EXPECT_STREQ(sdp->findAttribute("tool"), "");
    EXPECT_EQ(sdp->findAttribute("mid"), nullptr);
    EXPECT_EQ(sdp->getAttributeCount("Group"), 2);
    ASSERT_NE(sdp->getGroupAttribute(1), nullptr);
    EXPECT_EQ(sdp->getGroupAttribute(1)->mValue.View(), "BUNDLE a b");
    EXPECT_EQ(sdp->getGroupAttribute(2), nullptr);

    MediaDescription* media = sdp->newMedia();
    EXPECT_TRUE(media->addAttribute("content", "main"));
    EXPECT_STREQ(media->findAttribute("content"), "main");
    EXPECT_EQ(media->findAttribute("Content"), nullptr);
}

TEST_F(SessionDescriptionTest, AddersFailCleanlyWhenTheStoreIsFull)
{
    test::SipLogCapture log;
    auto tiny = test::NewMessage(sizeof(SessionDescription) + 64);
    SessionDescription* small = test::NewSdp(tiny.get());
    ASSERT_NE(small, nullptr);
    const std::string value(200, 'v');
    EXPECT_EQ(small->addAttribute("x", value.c_str()), nullptr);
    EXPECT_TRUE(log.Has("Can't allocate new attribute"));
    EXPECT_EQ(small->newMedia(), nullptr);
    EXPECT_EQ(small->CopyTo(tiny.get()), nullptr);
}

TEST_F(SessionDescriptionTest, CodecCopyKeepsParametersAndTexts)
{
    Codec* codec = NewCodec();
    codec->setEncodingName("x-codec");
    codec->getCodecParams()->mH264.mMaxMbps = 40500;
    codec->getCodecParams()->AddCopy(store.get(), "a1", "1");
    auto other = test::NewMessage(4096);
    Codec* copy = codec->Copy(other.get());
    ASSERT_NE(copy, nullptr);
    store.reset();
    EXPECT_EQ(copy->mEncodingName.View(), "x-codec");
    EXPECT_EQ(copy->mParams->mH264.mMaxMbps, 40500u);
    ASSERT_EQ(copy->mParams->ParamCount(), 1);
    EXPECT_EQ(copy->mParams->Param(0).mValue.View(), "1");
}

}  // namespace
}  // namespace com::norvane::sip
