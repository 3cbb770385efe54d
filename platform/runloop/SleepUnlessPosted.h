// The wait of a thread that others post work to. Unless posted() (read under
// the posters' mutex) finds work, the thread marks itself sleeping under that
// mutex and calls sleep(), which returns when woken or when its own limit has
// passed. Posters read `sleeping` under the same mutex and wake the thread only
// while it is set: work posted before the mark is seen by posted(). A thread
// with nothing to do thus sleeps in the kernel, and a post to a thread that is
// awake costs no wake-up.
#pragma once

#include <mutex>

namespace platform::runloop {

template <class Mutex, class Posted, class Sleep>
void SleepUnlessPosted(Mutex& mutex, bool& sleeping, Posted&& posted, Sleep&& sleep)
{
    {
        std::lock_guard<Mutex> lock(mutex);
        if (posted()) {
            return;
        }
        sleeping = true;
    }
    sleep();
    std::lock_guard<Mutex> lock(mutex);
    sleeping = false;
}

}  // namespace platform::runloop
