// How a pool of buffers grows when it runs dry: the initial number at first, then the growth
// step at a time, never past the maximum.
#pragma once

#include <algorithm>
#include <cstdint>

namespace Quellin {

struct PoolGrowth {
    std::uint32_t initialNumber;
    std::uint32_t maxNumber;
    std::uint32_t growthStep;

    // How many to make when created exist.
    std::uint32_t NextBatch(std::uint32_t created) const
    {
        if (created >= maxNumber) {
            return 0;
        }
        return created == 0 ? std::min(initialNumber, maxNumber) : std::min(growthStep, maxNumber - created);
    }

    // Makes the next batch with make() (false: out of memory, stop), counting each in created;
    // returns how many it made.
    template <class Make>
    std::uint32_t Grow(std::uint32_t& created, Make make) const
    {
        const std::uint32_t wanted = NextBatch(created);
        std::uint32_t made = 0;
        while (made < wanted && make()) {
            ++made;
            ++created;
        }
        return made;
    }
};

}  // namespace Quellin
