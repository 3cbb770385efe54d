// Runs a manual loop on the test thread with a clock that moves only by waiting:
// each action runs when the loop clock reaches its time (milliseconds after the
// clock's reading at the start), and the loop stops once no action is left and
// nothing is due.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "support/ManualEventLoop.h"

namespace vantorkit::test {

using LoopActions = std::multimap<std::uint64_t, std::function<void()>>;

void RunLoopActions(CManualEventLoop& loop, LoopActions actions);

}  // namespace vantorkit::test
