// Listener list by weak pointer, one entry per owner. No lock of its own: the
// deriving object guards it.
#pragma once

#include <memory>
#include <set>

namespace vantorkit {

template <class T>
class CListenable {
public:
    using ListenerSet = std::set<std::weak_ptr<T>, std::owner_less<std::weak_ptr<T>>>;

    virtual void AddListener(const std::weak_ptr<T>& listener) { m_Listeners.insert(listener); }
    virtual void RemoveListener(const std::weak_ptr<T>& listener) { m_Listeners.erase(listener); }
    virtual ~CListenable() = default;

protected:
    // Calls notify(listener) for each live listener of a copy of the set that
    // is still registered when its turn comes; expired entries are dropped.
    // No lock is taken, so a listener may change the set from its handler.
    template <class Notify>
    void NotifyLiveListeners(Notify&& notify)
    {
        const ListenerSet snapshot = m_Listeners;
        for (const std::weak_ptr<T>& entry : snapshot) {
            if (m_Listeners.find(entry) == m_Listeners.end()) {
                continue;
            }
            if (const std::shared_ptr<T> listener = entry.lock()) {
                notify(*listener);
            } else {
                m_Listeners.erase(entry);
            }
        }
    }

    ListenerSet m_Listeners;
};

}  // namespace vantorkit
