// The thread that runs a CEventLoop.
#pragma once

#include <memory>
#include <string>

#include "base/Thread.h"

namespace vantorkit {

class CEventLoop;

class CEventLoopThread : public CThread {
public:
    CEventLoopThread();
    ~CEventLoopThread() override;

    // Starts the thread running the loop; true also when it already runs.
    bool Start(const std::string& name, const std::shared_ptr<CEventLoop>& loop);
    // Stops the loop and waits up to 2000 ms for the thread.
    bool Stop();
    // On the loop thread itself, 1 at once.
    int End(std::uint32_t waitTimeMs) override;

private:
    static void* ProcessingLoop(void* argument);

    std::shared_ptr<CEventLoop> m_pEventLoop;
};

}  // namespace vantorkit
