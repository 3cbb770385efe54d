#include "base/AppListenable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/CoreFacilities.h"

namespace vantorkit {
namespace {

struct IGreetingListener {
    virtual ~IGreetingListener() = default;
    virtual void OnGreeting(const std::string& text) = 0;
};

struct Recorder : IGreetingListener {
    std::string name;
    std::vector<std::string>* log;
    std::function<void()> during;
    Recorder(std::string n, std::vector<std::string>* l) : name(std::move(n)), log(l) {}
    void OnGreeting(const std::string& text) override
    {
        log->push_back(name + ":" + text);
        if (during) {
            during();
        }
    }
};

class CGreeter : public CAppListenable<IGreetingListener> {
public:
    using CAppListenable::CAppListenable;
    void Greet(const std::string& text)
    {
        NotifyListeners([text](IGreetingListener* listener) { listener->OnGreeting(text); }, "OnGreeting");
    }
};

// The hub's queue, drained by the test thread; the hub's loop never runs.
class AppListenableTest : public ::testing::Test {
protected:
    std::shared_ptr<CCoreFacilities> hub = CCoreFacilities::Create(false, 0, nullptr);
    std::vector<std::string> log;
};

TEST_F(AppListenableTest, ListenerAddedTwiceIsKeptOnceAndRemovedOnce)
{
    CGreeter greeter(hub, 63);
    Recorder a("a", &log);
    greeter.AddListener(&a);
    greeter.AddListener(&a);
    EXPECT_TRUE(greeter.HasListeners());
    greeter.Greet("hi");
    EXPECT_TRUE(log.empty()) << "nothing runs before the queue is drained";
    hub->ProcessAllCallbacks();
    EXPECT_EQ(log, (std::vector<std::string>{"a:hi"}));

    greeter.RemoveListener(&a);
    EXPECT_FALSE(greeter.HasListeners());
    greeter.Greet("again");
    hub->ProcessAllCallbacks();
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(AppListenableTest, DeliveryReachesOnlyListenersStillRegisteredWhenItRuns)
{
    CGreeter greeter(hub, 4);
    Recorder a("a", &log);
    Recorder b("b", &log);
    Recorder late("late", &log);
    greeter.AddListener(&a);
    greeter.AddListener(&b);
    greeter.Greet("one");
    greeter.RemoveListener(&b);  // after the post, before the delivery
    hub->ProcessAllCallbacks();
    EXPECT_EQ(log, (std::vector<std::string>{"a:one"}));

    // From inside a delivery: a removed listener is skipped, an added one waits.
    log.clear();
    greeter.AddListener(&b);
    a.during = [&] {
        greeter.RemoveListener(&b);
        greeter.AddListener(&late);
    };
    greeter.Greet("two");
    hub->ProcessAllCallbacks();
    EXPECT_EQ(log, (std::vector<std::string>{"a:two"}));
}

TEST_F(AppListenableTest, DestroyingAListWithdrawsOnlyItsOwnRecords)
{
    Recorder a("a", &log);
    Recorder b("b", &log);
    CGreeter kept(hub, 6);
    kept.AddListener(&a);
    CGreeter sameCategory(hub, 6);
    {
        auto dropped = std::make_unique<CGreeter>(hub, 6);
        dropped->AddListener(&b);
        kept.Greet("1");
        dropped->Greet("2");
        sameCategory.Greet("3");
        kept.Greet("4");
        dropped->Greet("5");
    }
    sameCategory.AddListener(&b);
    hub->ProcessAllCallbacks();
    EXPECT_EQ(log, (std::vector<std::string>{"a:1", "b:3", "a:4"}));
}

}  // namespace
}  // namespace vantorkit
