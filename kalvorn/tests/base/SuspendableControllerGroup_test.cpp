#include "base/SuspendableControllerGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// A controller that suspends its suspendables (the group among them) when told to.
class FakeController : public ISuspendableController {
public:
    void SubscribeSuspendable(const std::weak_ptr<ISuspendable>& suspendable) override { subscribed = suspendable; }
    void UnsubscribeSuspendable(const std::weak_ptr<ISuspendable>&) override { subscribed.reset(); }
    etSuspendState GetState() override { return state; }

    void Set(etSuspendState newState, bool networkChange = false)
    {
        state = newState;
        if (const auto suspendable = subscribed.lock()) {
            if (newState == eRESUMED) {
                suspendable->Resume();
            } else if (networkChange) {
                suspendable->SuspendForNetworkChange();
            } else {
                suspendable->Suspend();
            }
        }
    }

    etSuspendState state = eRESUMED;
    std::weak_ptr<ISuspendable> subscribed;
};

class Recorder : public ISuspendable {
public:
    void Suspend() override { calls.push_back("suspend"); }
    void Resume() override { calls.push_back("resume"); }
    void SuspendForNetworkChange() override { calls.push_back("network change"); }
    std::vector<std::string> calls;
};

class SuspendableControllerGroupTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeController> first = std::make_shared<FakeController>();
    std::shared_ptr<FakeController> second = std::make_shared<FakeController>();
    std::shared_ptr<CSuspendableControllerGroup> group =
        CSuspendableControllerGroup::CreateSuspendableControllerGroup({first, second});
    std::shared_ptr<Recorder> object = std::make_shared<Recorder>();

    void SetUp() override { group->SubscribeSuspendable(object); }
};

struct Step {
    int member;  // 1 or 2
    etSuspendState state;
    std::vector<std::string> callsAfter;
};

TEST_F(SuspendableControllerGroupTest, ObjectsAreSuspendedWhileAnyMemberIsSuspended)
{
    const std::vector<Step> steps = {
        {1, eSUSPENDED, {"suspend"}},
        {2, eSUSPENDED, {"suspend"}},
        {1, eRESUMED, {"suspend"}},
        {2, eRESUMED, {"suspend", "resume"}},
    };
    for (const Step& step : steps) {
        (step.member == 1 ? first : second)->Set(step.state);
        EXPECT_EQ(object->calls, step.callsAfter) << "member " << step.member << " -> " << step.state;
    }
    EXPECT_EQ(group->GetAggregatedState(), eRESUMED);
}

TEST_F(SuspendableControllerGroupTest, NetworkChangeIsPassedOnAsSuch)
{
    first->Set(eSUSPENDED, true);
    EXPECT_EQ(object->calls, (std::vector<std::string>{"network change"}));
}

TEST_F(SuspendableControllerGroupTest, ReleasedObjectIsDroppedWithoutACall)
{
    auto other = std::make_shared<Recorder>();
    group->SubscribeSuspendable(other);
    std::weak_ptr<Recorder> gone = object;
    object.reset();
    first->Set(eSUSPENDED);
    EXPECT_TRUE(gone.expired());
    EXPECT_EQ(other->calls, (std::vector<std::string>{"suspend"}));
}

TEST_F(SuspendableControllerGroupTest, MembershipErrorsAndSilentStateChanges)
{
    test::CCapturingLogSink sink(3);
    EXPECT_EQ(CSuspendableControllerGroup::CreateSuspendableControllerGroup({})->GetState(), eRESUMED);

    group->SubscribeSuspendableController(first);
    EXPECT_EQ(sink.Matching("CSuspendableControllerGroup::SubscribeSuspendableController(): Can't subscribe "
                            "SuspendableController, already subscribed.")
                  .size(),
              1u);
    auto stranger = std::make_shared<FakeController>();
    group->UnsubscribeSuspendableController(stranger);
    EXPECT_EQ(sink.Matching("CSuspendableControllerGroup::UnsubscribeSuspendableController(): Can't unsubscribe "
                            "SuspendableController, not subscribed.")
                  .size(),
              1u);

    // A member's state taken silently, then a change that agrees with it: no calls.
    first->state = eSUSPENDED;
    group->UpdateAggregatedSuspendState();
    EXPECT_EQ(group->GetAggregatedState(), eSUSPENDED);
    EXPECT_EQ(sink.Matching("CSuspendableControllerGroup::UpdateAggregatedSuspendState(): current state: eSUSPENDED")
                  .size(),
              1u);
    group->OnControllerSuspended();
    EXPECT_TRUE(object->calls.empty());

    group->UnsubscribeAll();
    EXPECT_EQ(group->GetAggregatedState(), eRESUMED);
    EXPECT_EQ(group->GetState(), eRESUMED);
    EXPECT_TRUE(first->subscribed.expired());
    EXPECT_TRUE(object->calls.empty());
}

}  // namespace
}  // namespace vantorkit
