#include "base/CurrentTime.h"

#include <atomic>

#include "base/SystemServices.h"

namespace vantorkit {
namespace {

std::atomic<CurrentTimeSource> g_Source{nullptr};

}  // namespace

std::uint64_t CurrentTimeMilliseconds()
{
    if (const CurrentTimeSource source = g_Source.load()) {
        return source();
    }
    return GetMonotonicTime() / 1000000;
}

void SetCurrentTimeSource(CurrentTimeSource source) { g_Source.store(source); }

}  // namespace vantorkit
