// The run loop a serial queue's thread waits in between its blocks: descriptors
// watched there are handled on the queue's thread, as the queue (isCurrent holds),
// between two of its blocks, so that work they queue to it runs without a wake-up.
#pragma once

#include <memory>

#include "platform/dispatch/Queue.h"
#include "platform/runloop/RunLoop.h"

namespace platform::dispatch {

// The serial queue's run loop; null for the main and the global queue. Watch and
// unwatch there from any thread; the callbacks run on the queue's thread.
std::shared_ptr<platform::runloop::CRunLoop> SerialQueueRunLoop(const Queue& queue);

}  // namespace platform::dispatch
