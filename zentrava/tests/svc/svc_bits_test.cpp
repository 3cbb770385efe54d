// The bit writer's copy of a bit range: every alignment of writer and source gives the bits the
// reader reads one by one. The RBSP of a payload loses its emulation prevention bytes only.
#include "qlMedia/svc/svc_bits.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BitWriterCopy, EveryAlignmentCopiesTheRange)
{
    std::vector<std::uint8_t> source(24);
    for (std::size_t i = 0; i < source.size(); ++i) {
        source[i] = static_cast<std::uint8_t>(0x9D * (i + 1) ^ 0x5A);
    }
    for (unsigned lead = 0; lead < 8; ++lead) {
        for (std::size_t from = 0; from < 16; ++from) {
            for (std::size_t count : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 120u}) {
                std::vector<std::uint8_t> written;
                svc::BitWriter writer(written);
                writer.u(lead, 0x55);
                writer.copyBits(source.data(), from, count);
                ASSERT_EQ(writer.position(), lead + count);
                svc::BitReader copy(written.data(), written.size());
                copy.u(lead);
                svc::BitReader original(source.data(), source.size());
                original.u(static_cast<unsigned>(from));
                for (std::size_t bit = 0; bit < count; ++bit) {
                    ASSERT_EQ(copy.u(1), original.u(1)) << "lead " << lead << " from " << from << " count " << count
                                                        << " bit " << bit;
                }
            }
        }
    }
}

TEST(Unescape, DropsOnlyTheThirdByteOfZeroZeroThree)
{
    using Bytes = std::vector<std::uint8_t>;
    const struct {
        Bytes payload;
        Bytes rbsp;
    } cases[] = {
        {{}, {}},
        {{0xAB, 0xCD}, {0xAB, 0xCD}},
        {{0x41, 0x00, 0x00, 0x03, 0x01, 0x7F}, {0x41, 0x00, 0x00, 0x01, 0x7F}},
        {{0x00, 0x00, 0x03, 0x03}, {0x00, 0x00, 0x03}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0x55, 0x00, 0x03, 0x00, 0x00}, {0x55, 0x00, 0x03, 0x00, 0x00}},
        {{0x00, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes rbsp = {0xEE};  // replaced
        svc::Unescape(c.payload.data(), c.payload.size(), rbsp);
        EXPECT_EQ(rbsp, c.rbsp);
    }
}

}  // namespace
