#include "h264dec/Source/output.h"

#include <gtest/gtest.h>

#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/Source/context.h"

namespace {

using h264test::DecoderHarness;

struct Callback {
    int calls = 0;
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    int32_t width = 0;
    int32_t height = 0;

    static int32_t On(void* user, uint8_t* y, uint8_t* u, uint8_t* v, int32_t ls, int32_t cs, int32_t w, int32_t h)
    {
        auto* self = static_cast<Callback*>(user);
        *self = {self->calls + 1, y, u, v, ls, cs, w, h};
        return 0;
    }
};

// A 32x32 picture (2x2 macroblocks) with bordered planes; sample values encode
// their position: Y = row * 32 + column (mod 256), U = 100 + row * 16 + column,
// V = 200 - (row * 16 + column) (mod 256).
class OutputTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(harness_.Init(), 0);
        ctx_ = harness_.ctx();
        PictureGeometry& geo = ctx_->geo;
        geo.width = 32;
        geo.height = 32;
        geo.widthCr = 16;
        geo.heightCr = 16;
        geo.lumaStride = 72;
        geo.lumaRows = 72;
        geo.chromaStride = 36;
        geo.chromaRows = 36;
        luma_.assign(72 * 72, 0);
        cb_.assign(36 * 36, 0);
        cr_.assign(36 * 36, 0);
        pic_.imgY = luma_.data() + 20 * 72 + 20;
        pic_.imgU = cb_.data() + 10 * 36 + 10;
        pic_.imgV = cr_.data() + 10 * 36 + 10;
        for (int r = 0; r < 32; ++r) {
            for (int c = 0; c < 32; ++c) {
                pic_.imgY[r * 72 + c] = static_cast<uint8_t>(r * 32 + c);
            }
        }
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < 16; ++c) {
                pic_.imgU[r * 36 + c] = static_cast<uint8_t>(100 + r * 16 + c);
                pic_.imgV[r * 36 + c] = static_cast<uint8_t>(200 - (r * 16 + c));
            }
        }
        out_.displayCallback = &Callback::On;
        out_.callbackUser = &callback_;
        ctx_->out = &out_;
        fs_.frame = &pic_;
        fs_.frame_num = 7;
        fs_.frame_poc = 14;
        fs_.slice_type = 0;
        fs_.qp = 30;
        fs_.is_reference = 3;
    }

    void Crop(uint16_t left, uint16_t right, uint16_t top, uint16_t bottom)
    {
        pic_.frame_cropping_flag = 1;
        pic_.frame_crop_left_offset = left;
        pic_.frame_crop_right_offset = right;
        pic_.frame_crop_top_offset = top;
        pic_.frame_crop_bottom_offset = bottom;
    }

    DecoderHarness harness_;
    H264DecContext* ctx_ = nullptr;
    std::vector<uint8_t> luma_, cb_, cr_;
    StorablePicture pic_{};
    FrameStore fs_{};
    KMRB_H264_OutArgs out_{};
    Callback callback_;
};

TEST_F(OutputTest, CallbackGetsTheCroppedWindow)
{
    Crop(1, 2, 3, 4);
    write_stored_frame(ctx_, &fs_);
    ASSERT_EQ(callback_.calls, 1);
    EXPECT_EQ(callback_.y, pic_.imgY + 6 * 72 + 2);
    EXPECT_EQ(callback_.u, pic_.imgU + 3 * 36 + 1);
    EXPECT_EQ(callback_.v, pic_.imgV + 3 * 36 + 1);
    EXPECT_EQ(callback_.lumaStride, 72);
    EXPECT_EQ(callback_.chromaStride, 36);
    EXPECT_EQ(callback_.width, 32 - 6);
    EXPECT_EQ(callback_.height, 32 - 14);
    EXPECT_EQ(out_.pictureCount, 1);
    EXPECT_EQ(out_.picture.frameNum, 7u);
    EXPECT_EQ(out_.picture.framePoc, 14);
    EXPECT_EQ(out_.picture.lastQp, 30u);
    EXPECT_EQ(out_.outputReference, 1);
}

TEST_F(OutputTest, OnlyTheFirstPictureOfACallLeaves)
{
    write_stored_frame(ctx_, &fs_);
    fs_.frame_num = 8;
    write_stored_frame(ctx_, &fs_);
    direct_output(ctx_, &pic_);
    EXPECT_EQ(callback_.calls, 1);
    EXPECT_EQ(out_.picture.frameNum, 7u);
}

TEST_F(OutputTest, InventedFramesNeverLeave)
{
    pic_.non_existing = 1;
    write_stored_frame(ctx_, &fs_);
    EXPECT_EQ(callback_.calls, 0);
    EXPECT_EQ(out_.pictureCount, 0);
}

std::vector<uint8_t> ExpectedCopy(int layout, int left, int right, int top, int bottom)
{
    std::vector<uint8_t> bytes;
    for (int r = 2 * top; r < 32 - 2 * bottom; ++r) {
        for (int c = 2 * left; c < 32 - 2 * right; ++c) {
            bytes.push_back(static_cast<uint8_t>(r * 32 + c));
        }
    }
    auto u = [](int r, int c) { return static_cast<uint8_t>(100 + r * 16 + c); };
    auto v = [](int r, int c) { return static_cast<uint8_t>(200 - (r * 16 + c)); };
    if (layout == 0) {
        for (int r = top; r < 16 - bottom; ++r) {
            for (int c = left; c < 16 - right; ++c) {
                bytes.push_back(u(r, c));
            }
        }
        for (int r = top; r < 16 - bottom; ++r) {
            for (int c = left; c < 16 - right; ++c) {
                bytes.push_back(v(r, c));
            }
        }
    } else {
        for (int r = top; r < 16 - bottom; ++r) {
            for (int c = left; c < 16 - right; ++c) {
                bytes.push_back(u(r, c));
                bytes.push_back(v(r, c));
            }
        }
    }
    return bytes;
}

TEST_F(OutputTest, CopyBufferLayouts)
{
    const int crops[][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}};
    for (int layout = 0; layout < 2; ++layout) {
        for (const auto& crop : crops) {
            ctx_->options.copyLayout = layout;
            pic_.frame_cropping_flag = 0;
            if (crop[0] + crop[1] + crop[2] + crop[3] > 0) {
                Crop(crop[0], crop[1], crop[2], crop[3]);
            }
            std::vector<uint8_t> expected = ExpectedCopy(layout, crop[0], crop[1], crop[2], crop[3]);
            std::vector<uint8_t> copy(expected.size() + 16, 0xEE);
            out_.pictureCount = 0;
            out_.copyBuffer = copy.data();
            write_stored_frame(ctx_, &fs_);
            EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + expected.size()), expected)
                << "layout " << layout << " crop " << crop[0];
            EXPECT_EQ(copy[expected.size()], 0xEE);
        }
    }
}

}  // namespace
