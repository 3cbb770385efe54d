#include "base/Listenable.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/Observable.h"

namespace vantorkit {
namespace {

struct IPing {
    virtual ~IPing() = default;
    virtual void Ping() = 0;
};

struct Pinged : IPing {
    int pings = 0;
    std::function<void()> onPing;
    void Ping() override
    {
        ++pings;
        if (onPing) {
            onPing();
        }
    }
};

struct Listenable : CListenable<IPing> {
    std::size_t Size() const { return m_Listeners.size(); }
    void PingAll()
    {
        NotifyLiveListeners([](IPing& listener) { listener.Ping(); });
    }
};

struct Observable : CObservable<IPing> {
    std::size_t Size() const { return m_Observers.size(); }
    void PingAll()
    {
        NotifyRegisteredObservers([](IPing& observer) { observer.Ping(); });
    }
};

TEST(Listenable, OneEntryPerOwnerAndDeadEntriesCanBeRemoved)
{
    Listenable set;
    auto listener = std::make_shared<Pinged>();
    std::weak_ptr<IPing> weak = listener;
    set.AddListener(weak);
    set.AddListener(listener);
    EXPECT_EQ(set.Size(), 1u);
    listener.reset();
    set.RemoveListener(weak);
    EXPECT_EQ(set.Size(), 0u);
}

TEST(Listenable, NotifyDropsDeadEntriesAndSkipsListenersRemovedMeanwhile)
{
    Listenable set;
    auto first = std::make_shared<Pinged>();
    auto second = std::make_shared<Pinged>();
    auto dead = std::make_shared<Pinged>();
    set.AddListener(first);
    set.AddListener(second);
    set.AddListener(dead);
    dead.reset();
    // Whichever is called first removes the other one.
    first->onPing = [&] { set.RemoveListener(second); };
    second->onPing = [&] { set.RemoveListener(first); };
    set.PingAll();
    EXPECT_EQ(first->pings + second->pings, 1);
    EXPECT_EQ(set.Size(), 1u);
}

TEST(Observable, OneEntryPerObserverAndOneRemovalRemovesIt)
{
    Observable set;
    Pinged observer;
    set.AddObserver(&observer);
    set.AddObserver(&observer);
    EXPECT_EQ(set.Size(), 1u);
    set.PingAll();
    EXPECT_EQ(observer.pings, 1);
    set.RemoveObserver(&observer);
    EXPECT_EQ(set.Size(), 0u);
    set.RemoveObserver(&observer);
    EXPECT_EQ(set.Size(), 0u);
}

TEST(Observable, ObserverRemovedDuringNotificationIsNotCalled)
{
    Observable set;
    Pinged first;
    Pinged second;
    set.AddObserver(&first);
    set.AddObserver(&second);
    first.onPing = [&] { set.RemoveObserver(&second); };
    second.onPing = [&] { set.RemoveObserver(&first); };
    set.PingAll();
    EXPECT_EQ(first.pings + second.pings, 1);
}

}  // namespace
}  // namespace vantorkit
