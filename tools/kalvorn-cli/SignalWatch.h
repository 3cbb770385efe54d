// SIGINT and SIGTERM for a command that must leave the service in order: the handler only notes
// the first signal and writes a byte to a pipe; a thread of the watch reads it and queues an empty
// block on the main queue, which wakes the command's wait, so that the command sees Caught() and
// ends what it started. A second signal ends the process at once, by the signal.
#pragma once

#include <thread>

namespace kalvorn_cli {

class CSignalWatch {
public:
    CSignalWatch() = default;
    // Gives the signals their default actions back.
    ~CSignalWatch();
    CSignalWatch(const CSignalWatch&) = delete;
    CSignalWatch& operator=(const CSignalWatch&) = delete;

    // Installs the handlers (one watch a process); false when that failed.
    bool Start();
    // The first signal caught, 0 before any.
    static int Caught();

private:
    std::thread m_Thread;
    int m_Pipe[2] = {-1, -1};
};

}  // namespace kalvorn_cli
