// The process's end as the kit sees it. A host may keep a client in a global, whose
// destructor runs after every exit handler registered while the program ran: the kit's
// own (the dispatch queues' stop, the network loop's park, the thread registry's reaper)
// would then stop what the client still uses. Each of them first runs the work given to
// AtProcessEnd, once, whichever of them comes first; the bindings let go of the clients
// still alive there.
#pragma once

#include <functional>

namespace platform::system {

// Adds work for the process's end (from any thread, before it ends).
void AtProcessEnd(std::function<void()> work);
// Runs the work once, in the order given; later calls return at once. The kit's exit
// handlers call it first.
void RunProcessEndWork();
// Initialises OpenSSL, the first time without its own exit clean-up: threads that are still
// finishing when the process ends may use its state, which therefore is never freed. A
// program that initialised OpenSSL before the kit keeps its own choice.
void KeepOpenSSLState();

}  // namespace platform::system
