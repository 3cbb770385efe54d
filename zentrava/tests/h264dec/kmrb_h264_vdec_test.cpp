#include "h264dec/Source/kmrb_h264_vdec.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "h264dec/DecoderHarness.h"
#include "h264dec/Source/context.h"
#include "h264dec/Source/memory.h"

using h264test::DecoderHarness;

TEST(KmrbH264VdecTest, MemorySizeForOneFrame)
{
    KMRB_H264_MemRecord mem{};
    KMRB_H264_GetMem_Size(&mem, 1);
    EXPECT_EQ(mem.contextSize, 3023360u);
    EXPECT_EQ(mem.arenaSize, 3241920u);
    EXPECT_LE(sizeof(H264DecContext), mem.contextSize);
}

struct InitCase {
    const char* name;
    void (*change)(KMRB_H264_InitParams&, KMRB_H264_MemRecord&);
    int32_t expected;
};

void PrintTo(const InitCase& c, std::ostream* os)
{
    *os << c.name;
}

class InitValidationTest : public testing::TestWithParam<InitCase> {};

TEST_P(InitValidationTest, RefusesOrAccepts)
{
    DecoderHarness harness;
    KMRB_H264_InitParams params = DecoderHarness::DefaultParams();
    GetParam().change(params, *harness.mem());
    EXPECT_EQ(KMRB_H264_VDEC_Init(harness.mem(), &params, 0), GetParam().expected);
    if (GetParam().expected != 0) {
        // A refused Init leaves the context cleared and unusable.
        EXPECT_EQ(harness.ctx()->magic, 0u);
        EXPECT_EQ(harness.Process({0, 0, 1, 0x09, 0xF0}).result, -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InitValidationTest,
    testing::Values(
        InitCase{"defaults", [](KMRB_H264_InitParams&, KMRB_H264_MemRecord&) {}, 0},
        InitCase{"maxFrameMbs3840", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.maxFrameMbs = 3840; }, 0},
        InitCase{"maxFrameMbs3841", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.maxFrameMbs = 3841; }, -1},
        InitCase{"chroma0", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.chromaFormat = 0; }, -1},
        InitCase{"chroma2", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.chromaFormat = 2; }, -1},
        InitCase{"modeD1", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.modeD = 1; }, 0},
        InitCase{"modeD2", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.modeD = 2; }, -1},
        InitCase{"modeD3", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.modeD = 3; }, 0},
        InitCase{"modeD4", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.modeD = 4; }, -1},
        InitCase{"limitC10", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.limitC = 10; }, -1},
        InitCase{"limitB14000001",
                 [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.limitB = 14000001; }, -1},
        InitCase{"limitA5", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.limitA = 5; }, -1},
        InitCase{"negativeLimitsPass",
                 [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) {
                     p.limitA = -7;
                     p.limitB = -1;
                     p.limitC = -100;
                 },
                 0},
        InitCase{"copyLayout1", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.copyLayout = 1; }, 0},
        InitCase{"copyLayout2", [](KMRB_H264_InitParams& p, KMRB_H264_MemRecord&) { p.copyLayout = 2; }, -1},
        InitCase{"nullArena", [](KMRB_H264_InitParams&, KMRB_H264_MemRecord& m) { m.arenaMemory = nullptr; }, -1},
        InitCase{"shortContext",
                 [](KMRB_H264_InitParams&, KMRB_H264_MemRecord& m) { m.contextSize = KMRB_H264_CONTEXT_SIZE - 1; },
                 -1}));

TEST(KmrbH264VdecTest, InitKeepsDefaultsForZeroFields)
{
    DecoderHarness harness;
    KMRB_H264_InitParams params{};
    params.chromaFormat = 1;
    params.limitA = 2;
    ASSERT_EQ(harness.Init(params), 0);
    const DecoderOptions& opt = harness.ctx()->options;
    EXPECT_EQ(opt.maxFrameMbs, 3840u);
    EXPECT_EQ(opt.limitA, 2);
    EXPECT_EQ(opt.limitB, 14000000);
    EXPECT_EQ(opt.limitC, 9);
    EXPECT_EQ(harness.ctx()->pocStep, 2);
    EXPECT_EQ(harness.ctx()->current_mb_nr, -4712);
    EXPECT_EQ(harness.ctx()->oldSlice.frame_num, 0x7FFFFFFFu);
}

struct ProcessInputCase {
    const char* name;
    void (*change)(KMRB_H264_InArgs&, KMRB_H264_OutArgs&);
};

void PrintTo(const ProcessInputCase& c, std::ostream* os)
{
    *os << c.name;
}

class ProcessInputTest : public testing::TestWithParam<ProcessInputCase> {};

TEST_P(ProcessInputTest, RefusedWithoutTouchingTheOutput)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    std::vector<uint8_t> data = {0, 0, 1, 0x09, 0xF0};
    std::vector<uint8_t> rbsp(data.size());
    KMRB_H264_InArgs in{data.data(), rbsp.data(), 5, 5, 0};
    KMRB_H264_OutArgs out{};
    out.displayCallback = [](void*, uint8_t*, uint8_t*, uint8_t*, int32_t, int32_t, int32_t, int32_t) { return 0; };
    out.bytesConsumed = 77;
    out.errorFlags = 0x55;
    GetParam().change(in, out);
    KMRB_H264_HeaderInfo header{};
    header.valid = 9;
    EXPECT_EQ(KMRB_H264_VDEC_Process(harness.mem(), &header, &in, &out), -1);
    EXPECT_EQ(out.bytesConsumed, 77u);
    EXPECT_EQ(out.errorFlags, 0x55u);
    EXPECT_EQ(header.valid, 9u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessInputTest,
    testing::Values(
        ProcessInputCase{"lengthZero", [](KMRB_H264_InArgs& in, KMRB_H264_OutArgs&) { in.length = 0; }},
        ProcessInputCase{"nullData", [](KMRB_H264_InArgs& in, KMRB_H264_OutArgs&) { in.data = nullptr; }},
        ProcessInputCase{"nullRbsp", [](KMRB_H264_InArgs& in, KMRB_H264_OutArgs&) { in.rbspBuffer = nullptr; }},
        ProcessInputCase{"rbspTooSmall", [](KMRB_H264_InArgs& in, KMRB_H264_OutArgs&) { in.rbspCapacity = 4; }},
        ProcessInputCase{"noOutputPath",
                         [](KMRB_H264_InArgs&, KMRB_H264_OutArgs& out) { out.displayCallback = nullptr; }}));

TEST(KmrbH264VdecTest, ProcessBeforeInitIsRefused)
{
    DecoderHarness harness;
    std::memset(harness.ctx(), 0, sizeof(H264DecContext));
    EXPECT_EQ(harness.Process({0, 0, 1, 0x09, 0xF0}).result, -1);
}

TEST(KmrbH264VdecTest, InputWithoutStartCodeConsumesEverything)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    auto r = harness.Process({0x12, 0x34, 0x00, 0x00, 0x01});
    EXPECT_EQ(r.result, -1);
    EXPECT_EQ(r.out.errorFlags, 0x1u);
    EXPECT_EQ(r.out.bytesConsumed, 5u);
}

struct UnitTypeCase {
    uint8_t type;
    int32_t result;
    uint32_t errorFlags;
};

void PrintTo(const UnitTypeCase& c, std::ostream* os)
{
    *os << "type" << int(c.type);
}

class UnitTypeTest : public testing::TestWithParam<UnitTypeCase> {};

TEST_P(UnitTypeTest, HandledOrRefused)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    auto r = harness.Process({0, 0, 0, 1, GetParam().type, 0x80});
    EXPECT_EQ(r.result, GetParam().result);
    EXPECT_EQ(r.out.errorFlags, GetParam().errorFlags);
    EXPECT_EQ(r.out.nalUnits, GetParam().result == 0 ? 1u : 0u);
}

// Ignored units end an input that holds no picture with 0x80000.
INSTANTIATE_TEST_SUITE_P(Cases, UnitTypeTest,
                         testing::Values(UnitTypeCase{0x09, 0, 0x80000}, UnitTypeCase{0x0A, 0, 0x80000},
                                         UnitTypeCase{0x0B, 0, 0x80000}, UnitTypeCase{0x0C, 0, 0x80000},
                                         UnitTypeCase{0x00, -1, 0x2}, UnitTypeCase{0x02, -1, 0x2},
                                         UnitTypeCase{0x04, -1, 0x2}, UnitTypeCase{0x0D, -1, 0x2},
                                         UnitTypeCase{0x0E, -1, 0x2}, UnitTypeCase{0x0F, -1, 0x2},
                                         UnitTypeCase{0x14, -1, 0x2}, UnitTypeCase{0x1F, -1, 0x2}));

TEST(KmrbH264VdecTest, UnitModeOneHandlesOneUnitPerCall)
{
    DecoderHarness harness;
    ASSERT_EQ(harness.Init(), 0);
    std::vector<uint8_t> data = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x0C, 0xFF, 0x80};
    auto r = harness.Process(data, 1);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.out.nalUnits, 1u);
    EXPECT_EQ(r.out.bytesConsumed, 6u);  // at the first zero of the next start code
    EXPECT_EQ(r.out.errorFlags, 0u);
    EXPECT_EQ(r.out.settled, 0u);
}

TEST(KmrbH264VdecTest, ArenaAllocatorStaysExhaustedUntilFreed)
{
    DecoderHarness harness(100);
    ASSERT_EQ(harness.Init(), 0);
    H264DecContext* ctx = harness.ctx();
    uint8_t* first = static_cast<uint8_t*>(qvn_calloc(ctx, 6, 10));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, static_cast<uint8_t*>(harness.mem()->arenaMemory));
    EXPECT_EQ(first[59], 0);  // cleared
    EXPECT_EQ(qvn_calloc(ctx, 60, 1), nullptr);
    EXPECT_EQ(qvn_calloc(ctx, 1, 1), nullptr);
    qvn_mem_free(ctx);
    EXPECT_EQ(qvn_calloc(ctx, 100, 1), first);
    EXPECT_EQ(qvn_calloc(ctx, 0x10000, 0x10000), nullptr);  // no 32-bit wrap-around
}
