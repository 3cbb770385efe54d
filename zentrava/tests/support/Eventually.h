// Waits for a condition that another thread makes true, for at most ten seconds.
#pragma once

#include <chrono>
#include <thread>

namespace Quellin {

template <class Predicate>
bool Eventually(Predicate predicate)
{
    using namespace std::chrono_literals;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace Quellin
