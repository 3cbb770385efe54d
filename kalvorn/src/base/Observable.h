// Observer list by plain pointer; observers register and unregister
// themselves and outlive their registration. No lock of its own.
#pragma once

#include <set>

namespace vantorkit {

template <class T>
class CObservable {
public:
    using ObserverSet = std::set<T*>;

    virtual void AddObserver(T* observer) { m_Observers.insert(observer); }
    virtual void RemoveObserver(T* observer) { m_Observers.erase(observer); }
    bool IsRegistered(T* observer) const { return m_Observers.count(observer) != 0; }
    virtual ~CObservable() = default;

protected:
    // Calls notify(observer) for each observer of a copy of the set that is
    // still registered when its turn comes.
    template <class Notify>
    void NotifyRegisteredObservers(Notify&& notify)
    {
        const ObserverSet snapshot = m_Observers;
        for (T* observer : snapshot) {
            if (m_Observers.find(observer) != m_Observers.end()) {
                notify(*observer);
            }
        }
    }

    ObserverSet m_Observers;
};

}  // namespace vantorkit
