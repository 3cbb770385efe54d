// The offer/answer state machine as a table over state, event and guard
// result: the next state, the guards and actions that ran, and the result.
#include "provider/sdp/SDPStateMachine.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace vantorkit {
namespace {

// Answers each guard with the scripted value and records the calls.
class CScriptedActions : public ISDPOfferAnswerActions {
public:
    void ClearOfferAnswer() override { calls.push_back("Clear"); }
    // Scripted values are used up one per call until a single one is left, which then repeats; an
    // empty script means false. {false, true} answers false, then true from there on. These reads
    // are not added to the recorded calls.
    bool IsReOfferPending() const override
    {
        if (pending.empty()) {
            return false;
        }
        const bool value = pending.front();
        if (pending.size() > 1) {
            pending.pop_front();
        }
        return value;
    }
    bool IsInitialOfferAvailable(const CMediaPreferences&, bool& r) override { return Guard("InitialOffer", r); }
    bool IsReOfferGenerated(const CMediaPreferences&, bool& r) override { return Guard("ReOffer", r); }
    bool IsMultiVideoStreamReOfferGenerated(std::int32_t, const CMediaPreferences&, bool& r) override
    {
        return Guard("MultiVideoStreamReOffer", r);
    }
    // The initial flag becomes part of the recorded name, so the table can tell an offer accepted
    // from Idle or Offered from one accepted in Established.
    bool AcceptOfferedSdp(const CMediaPreferences&, bool initial, const CSDPMessage*, bool& r) override
    {
        return Guard(initial ? "AcceptOffer(initial)" : "AcceptOffer", r);
    }
    bool IsOfferValid(const CSDPMessage*, bool& r) override { return Guard("OfferValid", r); }
    bool AnswerSdpAccepted(const CSDPMessage*, bool& r) override { return Guard("Answer", r); }
    bool ReAnswerSdpAccepted(const CSDPMessage*, bool& r) override { return Guard("ReAnswer", r); }
    bool ProgressAnswerActivatesMedia(const CSDPMessage*, bool& r) override { return Guard("Progress", r); }

    // Writes the same value to the result and to the return, and one scripted answer serves all
    // guards that run during an event.
    bool Guard(const char* name, bool& result)
    {
        calls.push_back(name);
        result = answer;
        return answer;
    }

    bool answer = true;
    // Mutable because the const query above removes values from it.
    mutable std::deque<bool> pending;
    std::vector<std::string> calls;
};

enum Event { kAnswer, kOffer, kProgress, kMultiStream, kConstruct, kEnd, kValidate };

// Turns a table entry into a call on the machine. Messages can be null because the scripted guards
// never look at them. Ending the session has no result parameter, so the caller's value stays as
// it was.
void Fire(CSDPOfferAnswerManagerContext& machine, Event event, bool& result)
{
    const CMediaPreferences preferences;
    switch (event) {
    case kAnswer:
        machine.AcceptAnswer(nullptr, result);
        break;
    case kOffer:
        machine.AcceptOffer(preferences, nullptr, result);
        break;
    case kProgress:
        machine.AcceptProgressAnswer(nullptr, result);
        break;
    case kMultiStream:
        machine.ConstructMultiVideoStreamOffer(3, preferences, result);
        break;
    case kConstruct:
        machine.ConstructOffer(preferences, result);
        break;
    case kEnd:
        machine.EndSdpSession();
        break;
    case kValidate:
        machine.ValidateOffer(nullptr, result);
        break;
    }
}

// What a failed guard does depends on the state. A refused offer clears in Idle but leaves Offered
// untouched, and a failed progress answer moves Established back to Offered. A multi-stream offer
// moves Established to Offered even when its guard says false.
TEST(SDPStateMachine, TransitionsOverStateEventAndGuard)
{
    using namespace SDPStateMachine;
    using Calls = std::vector<std::string>;
    const bool kPreset = true;  // a result the machine leaves alone when it ignores the event
    // In the row with pending {false, true}, the first read is false, so the Answer guard runs and
    // fails. The second read is true, so ReAnswer runs instead of Clear, and the machine ends in
    // Established although the result is false.
    struct Row {
        int state;
        Event event;
        bool guard;
        std::deque<bool> pending;
        int next;
        Calls calls;
        // The variable starts as true, so an expected false proves that the machine wrote it.
        // Where true is expected, the recorded calls show whether the event was handled or
        // ignored.
        bool result;
    } const kRows[] = {
        {eIDLE, kAnswer, true, {}, eIDLE, {}, kPreset},
        {eIDLE, kOffer, true, {}, eESTABLISHED, {"AcceptOffer(initial)"}, true},
        {eIDLE, kOffer, false, {}, eIDLE, {"AcceptOffer(initial)", "Clear"}, false},
        {eIDLE, kProgress, false, {}, eIDLE, {}, kPreset},
        {eIDLE, kMultiStream, false, {}, eIDLE, {}, kPreset},
        {eIDLE, kConstruct, true, {}, eOFFERED, {"InitialOffer"}, true},
        {eIDLE, kConstruct, false, {}, eIDLE, {"InitialOffer", "Clear"}, false},
        {eIDLE, kEnd, true, {}, eIDLE, {"Clear"}, kPreset},
        {eIDLE, kValidate, false, {}, eIDLE, {"OfferValid"}, false},  // internal: no Entry
        {eOFFERED, kAnswer, true, {false}, eESTABLISHED, {"Answer"}, true},
        {eOFFERED, kAnswer, false, {false}, eIDLE, {"Answer", "Clear"}, false},
        {eOFFERED, kAnswer, false, {true}, eESTABLISHED, {"ReAnswer"}, false},
        {eOFFERED, kAnswer, false, {false, true}, eESTABLISHED, {"Answer", "ReAnswer"}, false},  // read again
        {eOFFERED, kOffer, true, {}, eESTABLISHED, {"AcceptOffer(initial)"}, true},
        {eOFFERED, kOffer, false, {}, eOFFERED, {"AcceptOffer(initial)"}, false},
        {eOFFERED, kProgress, true, {}, eESTABLISHED, {"Progress"}, true},
        {eOFFERED, kProgress, false, {}, eOFFERED, {"Progress"}, false},
        {eOFFERED, kMultiStream, false, {}, eOFFERED, {"MultiVideoStreamReOffer"}, false},
        {eOFFERED, kConstruct, false, {}, eOFFERED, {"ReOffer"}, false},
        {eOFFERED, kEnd, true, {}, eIDLE, {"Clear"}, kPreset},
        {eOFFERED, kValidate, false, {}, eOFFERED, {}, kPreset},
        {eESTABLISHED, kAnswer, true, {false}, eESTABLISHED, {"Answer"}, true},
        {eESTABLISHED, kAnswer, false, {false}, eIDLE, {"Answer", "Clear"}, false},
        {eESTABLISHED, kAnswer, false, {true}, eESTABLISHED, {}, kPreset},
        {eESTABLISHED, kOffer, false, {}, eESTABLISHED, {"AcceptOffer"}, false},
        {eESTABLISHED, kProgress, true, {}, eESTABLISHED, {"Progress"}, true},
        {eESTABLISHED, kProgress, false, {}, eOFFERED, {"Progress"}, false},
        {eESTABLISHED, kMultiStream, false, {}, eOFFERED, {"MultiVideoStreamReOffer"}, false},
        {eESTABLISHED, kConstruct, true, {}, eOFFERED, {"ReOffer"}, true},
        {eESTABLISHED, kConstruct, false, {}, eESTABLISHED, {"ReOffer"}, false},
        {eESTABLISHED, kEnd, true, {}, eIDLE, {"Clear"}, kPreset},
        {eESTABLISHED, kValidate, false, {}, eESTABLISHED, {}, kPreset},
    };
    int row = 0;
    for (const Row& r : kRows) {
        CScriptedActions actions;
        CSDPOfferAnswerManagerContext machine(actions);
        bool ignored = false;
        // Start states are reached through ordinary events. From Idle, constructing an offer leads
        // to Offered and accepting one leads to Established. This relies on the default scripted
        // answer of true, so the row's own guard value may be set only afterwards.
        if (r.state == eOFFERED) {
            Fire(machine, kConstruct, ignored);
        } else if (r.state == eESTABLISHED) {
            Fire(machine, kOffer, ignored);
        }
        ASSERT_EQ(machine.GetStateId(), r.state) << row;
        // Drops the calls made while reaching the start state, so that the row's event alone is
        // compared.
        actions.calls.clear();
        actions.answer = r.guard;
        actions.pending = r.pending;
        bool result = kPreset;
        Fire(machine, r.event, result);
        EXPECT_EQ(machine.GetStateId(), r.next) << "row " << row;
        EXPECT_EQ(actions.calls, r.calls) << "row " << row;
        EXPECT_EQ(result, r.result) << "row " << row;
        ++row;
    }
}

TEST(SDPStateMachine, StatesAndTheirNames)
{
    CScriptedActions actions;
    CSDPOfferAnswerManagerContext machine(actions);
    EXPECT_STREQ(machine.GetStateName(), "SDPStateMachine::Idle");
    EXPECT_TRUE(actions.calls.empty());  // the start state's entry does not run
    EXPECT_STREQ(SDPStateMachine::Offered().GetName(), "SDPStateMachine::Offered");
    EXPECT_EQ(SDPStateMachine::Established().GetId(), 2);
    bool result = false;
    machine.ConstructOffer(CMediaPreferences(), result);
    EXPECT_EQ(machine.GetTransition(), "ConstructOffer");
    // The comparison is by address, so a state has to be one shared object that its accessor
    // returns again and again.
    EXPECT_EQ(machine.GetPreviousState(), &SDPStateMachine::Idle());
}

}  // namespace
}  // namespace vantorkit
