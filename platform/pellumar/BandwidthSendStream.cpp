/*
 * Gives the behaviour of a send stream that does not pace: requests are granted without a wait,
 * reports are dropped and both maximum rates read 0, meaning no limit.
 */
#include "platform/pellumar/BandwidthSendStream.h"

namespace vantorkit::media {

void CBandwidthSendStream::Configure(std::int32_t, bool) {}

bool CBandwidthSendStream::CanSendBytes(std::uint64_t, std::int32_t, std::int64_t& delayMs)
{
    // Set on success too, so the caller's variable keeps no old wait.
    delayMs = 0;
    return true;
}

void CBandwidthSendStream::ReportBytesSent(std::uint64_t, std::int32_t) {}

void CBandwidthSendStream::ReportBytesNotSent(std::uint64_t, std::int32_t) {}

bool CBandwidthSendStream::ReserveFrameBandwidth(std::uint32_t, std::uint64_t, std::int32_t) { return true; }

std::int32_t CBandwidthSendStream::GetMaxStaticRateKbps() const { return 0; }

std::int32_t CBandwidthSendStream::GetMaxDynamicRateKbps() const { return 0; }

}  // namespace vantorkit::media
