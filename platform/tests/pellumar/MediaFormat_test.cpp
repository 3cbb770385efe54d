// Formats of the media framework: H.264 conversions and limits, the
// compatibility test, copies and the OPUS profiles.
#include "platform/pellumar/MediaFormat.h"

#include <gtest/gtest.h>

namespace vantorkit::media {
namespace {

TEST(MediaFormat, H264ProfileAndLevelConversionsRoundTrip)
{
    // Each number is a profile_idc that must survive the way to the enum and back. One without a
    // profile, such as 244, becomes unknown, and unknown converts back to 0.
    for (std::uint32_t idc : {66u, 77u, 100u, 88u, 83u, 86u}) {
        EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(CH264Format::ConvertParamToH264Profile(idc)), idc);
    }
    EXPECT_EQ(CH264Format::ConvertParamToH264Profile(244), eH264_PROFILE_UNKNOWN);
    EXPECT_EQ(CH264Format::ConvertH264ProfileToParam(eH264_PROFILE_UNKNOWN), 0u);
    // The parameter is ten times the level, so 31 means 3.1. No level 3.3 exists, hence 33 gives
    // none.
    EXPECT_EQ(CH264Format::ConvertParamToH264Level(31), eH264_LEVEL_3_1);
    EXPECT_EQ(CH264Format::ConvertParamToH264Level(33), eH264_LEVEL_NONE);
    EXPECT_EQ(CH264Format::ConvertParamToH264Level(0), eH264_LEVEL_NONE);
    EXPECT_EQ(CH264Format::ConvertH264LevelToParam(eH264_LEVEL_NONE), 0u);
    EXPECT_EQ(CH264Format::ConvertH264ParamToPacketizationType(1), 1);
    EXPECT_EQ(CH264Format::ConvertH264ParamToPacketizationType(3), eH264_PACKETIZATION_NONE);

    CH264Format format;
    // Three bytes in one number: 0x42 is 66, the Baseline profile, 0xe0 holds the constraint
    // flags, and 0x1f is 31, level 3.1. Reading it back must keep the flags too.
    format.SetProfileLevelId(0x42e01f);
    EXPECT_EQ(format.GetProfile(), eH264_PROFILE_BASELINE);
    EXPECT_EQ(format.GetProfileIop(), 0xe0);
    EXPECT_EQ(format.GetLevel(), eH264_LEVEL_3_1);
    EXPECT_EQ(format.GetProfileLevelId(), 0x42e01fu);
}

TEST(MediaFormat, TiasFollowsTheLevelsMaximumBitRate)
{
    // H.264 Table A-1 MaxBR, kbit/s; the High profile's factor is 1.25.
    EXPECT_EQ(CH264Format::GetTIASByProfileLevel(eH264_PROFILE_BASELINE, eH264_LEVEL_1_2), 384u);
    EXPECT_EQ(CH264Format::GetTIASByProfileLevel(eH264_PROFILE_BASELINE, eH264_LEVEL_3_1), 14000u);
    // The same level as the line before with the High factor applied: 14000 * 1.25 = 17500.
    EXPECT_EQ(CH264Format::GetTIASByProfileLevel(eH264_PROFILE_HIGH, eH264_LEVEL_3_1), 17500u);
    EXPECT_EQ(CH264Format::GetTIASByProfileLevel(eH264_PROFILE_BASELINE, eH264_LEVEL_NONE), 0u);
}

TEST(MediaFormat, CompatibilityOfVideoFormats)
{
    CH264Format baseline;
    baseline.SetProfileLevelId(0x42e01f);
    baseline.SetPacketizationMode(1);
    CH264Format high = baseline;
    // 0x64 is 100, the High profile, at the same level 0x1f as the baseline format.
    high.SetProfileLevelId(0x64001f);
    CH264Format unknown;
    unknown.SetPacketizationMode(1);
    CH264Format singleNal = baseline;
    singleNal.SetPacketizationMode(-1);  // absent is mode 0
    CH264Format modeZero = baseline;
    modeZero.SetPacketizationMode(0);
    EXPECT_TRUE(baseline.IsCompatible(baseline));
    EXPECT_FALSE(baseline.IsCompatible(high));
    // A format without a profile is accepted by one that has it, as long as the packetization
    // modes agree.
    EXPECT_TRUE(baseline.IsCompatible(unknown));
    EXPECT_FALSE(baseline.IsCompatible(singleNal));
    EXPECT_TRUE(singleNal.IsCompatible(modeZero));
    CH263Format h263(eCODEC_TYPE_H263_1998, 34);
    EXPECT_FALSE(baseline.IsCompatible(h263));
    // For H.263 the codec type decides and the payload type does not: 34 goes with 96, but
    // H263_1998 does not go with H263.
    EXPECT_TRUE(h263.IsCompatible(CH263Format(eCODEC_TYPE_H263_1998, 96)));
    EXPECT_FALSE(h263.IsCompatible(CH263Format(eCODEC_TYPE_H263, 34)));
}

TEST(MediaFormat, ClonesKeepTheirKindAndFields)
{
    CH264SVCFormat svc(99);
    COperationPointDescriptor point;
    point.m_nHeight = 720;
    // The low byte is the level: 0x1f is 31 for the 720 point, and 0x1e is 30 for the 360 point
    // added next.
    point.m_nProfileLevelId = 0x53001f;
    svc.AddOperationPoint(point);
    point.m_nHeight = 360;
    point.m_nProfileLevelId = 0x53001e;
    svc.AddOperationPoint(point);
    const MediaFormatPtr copy = svc.clone();
    // The clone is held through the base type, so the cast shows that the derived kind was kept.
    ASSERT_NE(dynamic_cast<CH264SVCFormat*>(copy.get()), nullptr);
    EXPECT_TRUE(copy->Equals(svc));
    EXPECT_EQ(copy->GetCodecString(), "H264-SVC");

    CH264SVCFormat trimmed = svc;
    // Answers whether anything was removed: true while the 720 point is there, false the second
    // time, when only 360 is left.
    EXPECT_TRUE(trimmed.RemoveLayersAbove360p());
    EXPECT_EQ(trimmed.GetOperationPoints().size(), 1u);
    EXPECT_FALSE(trimmed.Equals(svc));
    EXPECT_FALSE(trimmed.RemoveLayersAbove360p());
    CH264SVCFormat byLevel = svc;
    // The limit itself is allowed: level 31 goes and level 30 stays.
    EXPECT_TRUE(byLevel.RemoveLayersAboveLevel(30));
    EXPECT_EQ(byLevel.GetOperationPoints().back().m_nHeight, 360);
}

TEST(MediaFormat, OpusDefaultsReadBackAsTheirProfile)
{
    for (std::int32_t profile = 1; profile <= 4; ++profile) {
        const COPUSFormat format = COPUSFormat::GetDefaultFormat(profile);
        EXPECT_EQ(format.GetProfileMode(), profile);
        EXPECT_EQ(format.GetPayloadType(), 116u);
        const std::uint32_t bitrate = format.GetMaxAverageBitrate();
        // Sorts the default bit rate into four tiers by lower bounds, so 20000 gives 3 and 19999
        // gives 2. Each profile's default must fall into the tier of its own number.
        const std::int32_t tier = bitrate >= 24000 ? 4 : bitrate >= 20000 ? 3 : bitrate >= 16000 ? 2 : 1;
        EXPECT_EQ(tier, profile);
    }
    // Profile 0 lies outside 1 to 4 and reads back as unset. A format built without values reports
    // its bit rate as not given.
    EXPECT_EQ(COPUSFormat::GetDefaultFormat(0).GetProfileMode(), eOPUS_PROFILE_UNSET);
    EXPECT_EQ(COPUSFormat().GetMaxAverageBitrate(), COPUSFormat::kNotGiven);
}

}  // namespace
}  // namespace vantorkit::media
