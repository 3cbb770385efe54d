// A queue of waiting work in a ring that keeps its room: made for a few at first,
// doubled when full, and given back once it has run dry after holding many, so that
// queuing and taking in the steady state allocate nothing.
#pragma once

#include <algorithm>
#include <boost/circular_buffer.hpp>
#include <cstddef>
#include <utility>

namespace platform::dispatch {

template <typename T>
class CGrowingRing {
public:
    bool empty() const { return m_Ring.empty(); }
    std::size_t size() const { return m_Ring.size(); }
    T& front() { return m_Ring.front(); }
    auto begin() { return m_Ring.begin(); }
    auto end() { return m_Ring.end(); }
    template <typename Iterator>
    void erase(Iterator first, Iterator last)
    {
        m_Ring.erase(first, last);
    }

    // Moved in straight to its place.
    void push_back(T&& item)
    {
        if (m_Ring.full()) {
            m_Ring.set_capacity(std::max(kInitialRoom, m_Ring.capacity() * 2));
        }
        m_Ring.push_back(std::move(item));
    }
    void pop_front() { m_Ring.pop_front(); }

    // Once empty: gives back the room of a ring that held more than it keeps.
    void ReleaseRoomWhenDry()
    {
        if (m_Ring.empty() && m_Ring.capacity() > kMostRoomKept) {
            m_Ring.set_capacity(kInitialRoom);
        }
    }

private:
    static constexpr std::size_t kInitialRoom = 16;
    static constexpr std::size_t kMostRoomKept = 1024;
    boost::circular_buffer<T> m_Ring;
};

}  // namespace platform::dispatch
