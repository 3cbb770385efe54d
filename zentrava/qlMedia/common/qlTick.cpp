#include "qlMedia/common/qlTick.h"

#include <ctime>

namespace Quellin {

std::int64_t time_get_tick()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t time_get_frequency()
{
    return 1000000;
}

}  // namespace Quellin
