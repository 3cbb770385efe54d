// Observers of the notifications of one object, by name: added and removed by
// token from any thread, called on the poster's thread in the order they were
// added, outside the lock. An observer may still be running on another thread
// when its removal returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::uikit {

using ObserverToken = std::uint64_t;

template <typename Name>
class CObservers {
public:
    ObserverToken Add(Name name, std::function<void()> observer)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const ObserverToken token = m_NextToken++;
        m_Observers.emplace(token, std::make_pair(name, std::move(observer)));
        return token;
    }

    void Remove(ObserverToken token)
    {
        std::function<void()> removed;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            const auto found = m_Observers.find(token);
            if (found == m_Observers.end()) {
                return;
            }
            removed = std::move(found->second.second);
            m_Observers.erase(found);
        }
        // Destroyed outside the lock: it may hold the owner of another observer.
    }

    void Post(Name name)
    {
        std::vector<std::function<void()>> observers;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            for (const auto& [token, entry] : m_Observers) {
                if (entry.first == name) {
                    observers.push_back(entry.second);
                }
            }
        }
        for (const std::function<void()>& observer : observers) {
            observer();
        }
    }

private:
    std::mutex m_Mutex;
    std::map<ObserverToken, std::pair<Name, std::function<void()>>> m_Observers;
    ObserverToken m_NextToken = 1;
};

}  // namespace platform::uikit
