/*
 * Checks that a stream configured with a rate of 0 puts no limit on sending, from 0 bytes up to
 * the largest 64-bit count.
 */
#include "platform/pellumar/BandwidthSendStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vantorkit::media {
namespace {

TEST(BandwidthSendStream, TheDefaultStreamAllowsEverySendAtOnce)
{
    CBandwidthSendStream stream;
    stream.Configure(0, true);
    for (const std::uint64_t bytes : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 40,
                                      std::numeric_limits<std::uint64_t>::max()}) {
        // Starts at -1 so that the 0 expected below must have been written by CanSendBytes.
        std::int64_t delayMs = -1;
        EXPECT_TRUE(stream.CanSendBytes(bytes, 0, delayMs)) << bytes;
        EXPECT_EQ(delayMs, 0) << bytes;
    }
    EXPECT_TRUE(stream.ReserveFrameBandwidth(1, 65536, CBandwidthSendStream::kWebsocketFrameReservation));
    EXPECT_EQ(stream.GetMaxStaticRateKbps(), 0);
    EXPECT_EQ(stream.GetMaxDynamicRateKbps(), 0);
}

}  // namespace
}  // namespace vantorkit::media
