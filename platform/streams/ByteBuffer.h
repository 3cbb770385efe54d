// A byte vector whose growth leaves the new bytes unset: room that a read is
// about to fill is not zeroed first.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace platform::streams {

template <class T>
class CUninitializedAllocator : public std::allocator<T> {
public:
    template <class U>
    struct rebind {
        using other = CUninitializedAllocator<U>;
    };
    using std::allocator<T>::allocator;

    template <class U>
    void construct(U* where) noexcept
    {
        ::new (static_cast<void*>(where)) U;
    }
    template <class U, class... Args>
    void construct(U* where, Args&&... args)
    {
        ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<std::uint8_t, CUninitializedAllocator<std::uint8_t>>;

}  // namespace platform::streams
