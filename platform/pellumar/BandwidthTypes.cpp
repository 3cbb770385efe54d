/*
 * Names the stream types for logs and supplies the millisecond clock for bandwidth metering, which
 * a process-wide function pointer can replace.
 */
#include "platform/pellumar/BandwidthTypes.h"

#include <atomic>
#include <chrono>

namespace vantorkit::media {
namespace {

// Atomic because the source may be swapped while media threads read the clock.
std::atomic<MediaClockSource> g_ClockSource{nullptr};

}  // namespace

const char* GetBandwidthStreamTypeStr(std::int32_t type)
{
    switch (type) {
    case eBST_NONE:
        return "eBST_NONE";
    case eBST_AUDIO:
        return "eBST_AUDIO";
    case eBST_VIDEO_MAIN:
        return "eBST_VIDEO_MAIN";
    case eBST_VIDEO_PRESENTATION:
        return "eBST_VIDEO_PRESENTATION";
    case eBST_DATA_PRESENTATION:
        return "eBST_DATA_PRESENTATION";
    default:
        return "eBST_UNDEFINED";
    }
}

std::int64_t MediaClockMilliseconds()
{
    // Loaded once, so a concurrent reset to null cannot fall between the test and the call.
    if (const MediaClockSource source = g_ClockSource.load()) {
        return source();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetMediaClockSource(MediaClockSource source) { g_ClockSource.store(source); }

}  // namespace vantorkit::media
