// Host-facing listener list of a public-API object. Listeners are never called
// on the core thread: each notification becomes one record of the application
// callback queue and runs later on the thread that drains it. Destroying the
// list withdraws its records that have not run yet.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/ICoreFacilities.h"
#include "base/SyncLock.h"

namespace vantorkit {

template <class T>
class CAppListenable {
public:
    using Notification = std::function<void(T*)>;

    // Every record the list posts carries the category.
    CAppListenable(std::shared_ptr<ICoreFacilities> coreFacilities, std::int32_t category)
        : m_pCoreFacilities(std::move(coreFacilities)), m_nCategory(category)
    {
    }

    virtual ~CAppListenable()
    {
        if (m_pCoreFacilities) {
            m_pCoreFacilities->RemovePostedApplicationCallbacks(Key(), Key(), m_nCategory);
        }
    }

    CAppListenable(const CAppListenable&) = delete;
    CAppListenable& operator=(const CAppListenable&) = delete;

    virtual void AddListener(T* listener)
    {
        CAutoSyncLock lock(m_Lock);
        if (std::find(m_Listeners.begin(), m_Listeners.end(), listener) == m_Listeners.end()) {
            m_Listeners.push_back(listener);
            m_nCount.store(m_Listeners.size(), std::memory_order_relaxed);
        }
    }

    virtual void RemoveListener(T* listener)
    {
        CAutoSyncLock lock(m_Lock);
        const auto found = std::find(m_Listeners.begin(), m_Listeners.end(), listener);
        if (found != m_Listeners.end()) {
            m_Listeners.erase(found);
            m_nCount.store(m_Listeners.size(), std::memory_order_relaxed);
        }
    }

    // Read without the lock.
    virtual bool HasListeners() { return m_nCount.load(std::memory_order_relaxed) != 0; }

    // Queues one delivery of the call to every listener registered when it runs;
    // name is a constant text for the queue's log lines.
    virtual void NotifyListeners(Notification call, const char* name)
    {
        if (!m_pCoreFacilities) {
            return;
        }
        m_pCoreFacilities->PostApplicationCallback([this, call = std::move(call)] { DeliverNotification(call); },
                                                   name, Key(), Key(), m_nCategory);
    }

    std::int32_t GetCategory() const { return m_nCategory; }

protected:
    // On the draining thread, with the lock held during the calls so that a listener
    // may change the list: one removed during the pass is skipped, one added is not called.
    void DeliverNotification(const Notification& call)
    {
        CAutoSyncLock lock(m_Lock);
        const std::vector<T*> snapshot = m_Listeners;
        for (T* listener : snapshot) {
            if (std::find(m_Listeners.begin(), m_Listeners.end(), listener) != m_Listeners.end()) {
                call(listener);
            }
        }
    }

private:
    const void* Key() const { return this; }

    CSyncLock m_Lock;
    std::vector<T*> m_Listeners;
    std::atomic<std::size_t> m_nCount{0};
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    std::int32_t m_nCategory;
};

}  // namespace vantorkit
