// An operation queue: blocks run on the global queue's threads, started in the
// order they were added, at most maxConcurrentOperationCount at a time (no
// limit by default; 1 makes the queue serial).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace platform::dispatch {

class OperationQueue {
public:
    using Block = std::function<void()>;
    static constexpr std::size_t kDefaultMaxConcurrentOperationCount = 0;  // no limit

    static std::shared_ptr<OperationQueue> create();

    // From any thread; an empty block is ignored.
    void addOperationWithBlock(Block block);
    std::size_t maxConcurrentOperationCount() const;
    void setMaxConcurrentOperationCount(std::size_t count);

    struct State;

private:
    OperationQueue();

    std::shared_ptr<State> m_pState;
};

}  // namespace platform::dispatch
