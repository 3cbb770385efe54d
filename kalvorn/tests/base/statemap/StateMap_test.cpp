#include "base/statemap/StateMap.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/StderrLogSink.h"

namespace vantorkit::statemap {
namespace {

class CLampContext;

// A two-state machine: a lamp that a Toggle switches, with a guard (a broken
// bulb keeps it off) and an action that tries to fire an event mid-transition.
class CLampState : public State {
public:
    using State::State;
    virtual void Entry(CLampContext&) const {}
    virtual void Exit(CLampContext&) const {}
    virtual void Toggle(CLampContext&) const {}
};

class CLampContext : public FSMContext {
public:
    explicit CLampContext(etEventDuringAction eEventDuringAction = etEventDuringAction::eREFUSED_AND_LOGGED);
    void Toggle() { Fire<CLampState>("Toggle", [this](const CLampState& s) { s.Toggle(*this); }); }
    std::vector<std::string> journal;
    bool broken = false;
    bool fireDuringAction = false;
};

class COff final : public CLampState {
public:
    COff() : CLampState("Lamp::Off", 0) {}
    void Entry(CLampContext& c) const override { c.journal.push_back("enter Off"); }
    void Exit(CLampContext& c) const override { c.journal.push_back("exit Off"); }
    void Toggle(CLampContext& c) const override;
};

class COn final : public CLampState {
public:
    COn() : CLampState("Lamp::On", 1) {}
    void Entry(CLampContext& c) const override { c.journal.push_back("enter On"); }
    void Exit(CLampContext& c) const override { c.journal.push_back("exit On"); }
    void Toggle(CLampContext& c) const override;
};

const COff kOff;
const COn kOn;

CLampContext::CLampContext(etEventDuringAction eEventDuringAction) : FSMContext(kOff, eEventDuringAction) {}

void COff::Toggle(CLampContext& c) const
{
    if (c.broken) {  // guard: the transition is not taken
        c.journal.push_back("guard refused");
        return;
    }
    FSMContext::Transition<CLampState>(c, kOn, [&c] {
        c.journal.push_back(std::string("action, state ") + (c.GetState() == nullptr ? "none" : "set"));
        if (c.fireDuringAction) {
            c.Toggle();
        }
    });
}

void COn::Toggle(CLampContext& c) const
{
    FSMContext::Transition<CLampState>(c, kOff);
}

TEST(StateMapTest, TransitionRunsExitActionThenEntry)
{
    CLampContext lamp;
    EXPECT_EQ(lamp.GetState(), &kOff);
    EXPECT_EQ(lamp.GetPreviousState(), nullptr);
    lamp.Toggle();
    EXPECT_EQ(lamp.journal, (std::vector<std::string>{"exit Off", "action, state none", "enter On"}));
    EXPECT_EQ(lamp.GetState(), &kOn);
    EXPECT_EQ(lamp.GetPreviousState(), &kOff);
    EXPECT_EQ(lamp.GetTransition(), "Toggle");
    lamp.Toggle();
    EXPECT_EQ(lamp.GetState(), &kOff);
    EXPECT_EQ(lamp.GetPreviousState(), &kOn);
}

TEST(StateMapTest, GuardKeepsTheState)
{
    CLampContext lamp;
    lamp.broken = true;
    lamp.Toggle();
    EXPECT_EQ(lamp.journal, (std::vector<std::string>{"guard refused"}));
    EXPECT_EQ(lamp.GetState(), &kOff);
}

TEST(StateMapTest, EventDuringATransitionIsRefused)
{
    test::CCapturingLogSink log;
    CLampContext lamp;
    lamp.fireDuringAction = true;
    lamp.Toggle();
    EXPECT_EQ(lamp.journal, (std::vector<std::string>{"exit Off", "action, state none", "enter On"}));
    EXPECT_EQ(lamp.GetState(), &kOn);
    EXPECT_EQ(log.Matching("Unexpected event Toggle").size(), 1u);
}

TEST(StateMapDeathTest, EventDuringATransitionIsFatalWhenTheMachineSaysSo)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::CStderrLogSink sink;
    EXPECT_DEATH(
        {
            CLampContext lamp(FSMContext::etEventDuringAction::eFATAL);
            lamp.fireDuringAction = true;
            lamp.Toggle();
        },
        "Event Toggle fired while transition Toggle is under way");
}

TEST(StateMapTest, LoopbackRunsItsActionWithoutStateExitOrEntry)
{
    CLampContext lamp;
    std::ostringstream debug;
    lamp.SetDebugStream(debug);
    lamp.SetDebugFlag(true);
    FSMContext::Loopback(lamp, [&lamp] {
        lamp.journal.push_back(std::string("action, state ") + (lamp.GetState() == nullptr ? "none" : "set"));
    });
    EXPECT_EQ(lamp.journal, (std::vector<std::string>{"action, state none"}));
    EXPECT_EQ(lamp.GetState(), &kOff);
    EXPECT_EQ(debug.str(), "ENTER STATE     : Lamp::Off\n");
}

TEST(StateMapTest, StackAndDebugStream)
{
    CLampContext lamp;
    std::ostringstream debug;
    lamp.SetDebugStream(debug);
    lamp.SetDebugFlag(true);
    lamp.PushState(kOn);
    EXPECT_EQ(lamp.GetState(), &kOn);
    EXPECT_FALSE(lamp.IsStateStackEmpty());
    lamp.PopState();
    EXPECT_EQ(lamp.GetState(), &kOff);
    EXPECT_TRUE(lamp.IsStateStackEmpty());
    EXPECT_EQ(debug.str(), "ENTER STATE     : Lamp::On\nENTER STATE     : Lamp::Off\n");
}

TEST(StateMapTest, NamesAreCutAtOneHundredCharacters)
{
    const std::string longName(150, 'x');
    const State state(longName.c_str(), 9);
    EXPECT_EQ(std::string(state.GetName()), std::string(100, 'x'));
    EXPECT_EQ(state.GetId(), 9);
}

}  // namespace
}  // namespace vantorkit::statemap
