/*
 * Drives the connection's state machine through each pair of state and event and compares the
 * outcome with a table. For each pair a new context is built over a recorder of actions, placed in
 * the starting state and given one event; then the state id, the previous state and the recorded
 * journal are checked. The table is indexed by numeric state id and event number, so the
 * enumerators, the name arrays and the table's rows and columns must keep one order. Two further
 * tests hold the ids and names of the states and an event fired from inside an entry action.
 */
#include "provider/http/connection/HTTPConnectionSM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorkit {
namespace {

namespace SM = HTTPConnectionSM;

// Takes the connection's place behind the machine. Each action becomes one journal entry, so a
// test sees which actions ran and in what order.
class CRecordingActions : public IHTTPConnectionStateActions {
public:
    void OnEntryConnecting() override { Add("OnEntryConnecting"); }
    void OnEntryConnected() override { Add("OnEntryConnected"); }
    void OnEntrySuspended() override { Add("OnEntrySuspended"); }
    void OnEntryResuming() override { Add("OnEntryResuming"); }
    void OnEntryDisconnected() override { Add("OnEntryDisconnected"); }
    void OnEntryReleased() override { Add("OnEntryReleased"); }
    void SendTerminateSessionRequest() override { Add("SendTerminateSessionRequest"); }
    // Records as well whether the machine is between two states. With context unset the entry
    // reads "set", so a test that expects "none" has to assign context before it fires the event.
    void ReleaseUse() override
    {
        // The use is given back between leaving and entering: no state is current.
        Add(std::string("ReleaseUse, state ") + (context != nullptr && context->GetState() == nullptr ? "none" : "set"));
    }

    void Add(const std::string& entry) { journal.push_back(entry); }

    std::vector<std::string> journal;
    // Not owned. It can only be assigned after construction, because the context's own constructor
    // already needs the actions.
    const CHTTPConnectionContext* context = nullptr;
};

// Turns a loop index into the state object of that id. Whatever has no case of its own gives
// SHUTDOWN, 7 included, so a new state needs a case here as well as a row in kNext.
const CHTTPConnectionState& StateOf(int id)
{
    switch (id) {
    case SM::eIDLE: return SM::IDLE();
    case SM::eCONNECTING: return SM::CONNECTING();
    case SM::eCONNECTED: return SM::CONNECTED();
    case SM::eSUSPENDED: return SM::SUSPENDED();
    case SM::eRESUMING: return SM::RESUMING();
    case SM::eDISCONNECTED: return SM::DISCONNECTED();
    case SM::eRELEASED: return SM::RELEASED();
    default: return SM::SHUTDOWN();
    }
}

// The action expected on entering a state, by state id. IDLE's text is empty because no cell of
// kNext leads there, and SHUTDOWN's action is the terminate request instead of an OnEntry call.
const char* const kEntryOf[] = {"",
                                "OnEntryConnecting",
                                "OnEntryConnected",
                                "OnEntrySuspended",
                                "OnEntryResuming",
                                "OnEntryDisconnected",
                                "OnEntryReleased",
                                "SendTerminateSessionRequest"};

// The values index kEventNames and the columns of kNext, so a new event goes to the same position
// in all three.
enum Event { kConnect, kDisconnect, kGraceful, kFailed, kSuccessful, kRefreshFailed, kResume, kSuspend };
// Compared with what GetTransition returns, so these must be the machine's exact event names and
// not just labels for failure messages.
const char* const kEventNames[] = {"Connect",          "Disconnect",             "GracefulShutdown",
                                   "OnConnectionFailed", "OnConnectionSuccessful", "OnSessionRefreshFailed",
                                   "Resume",           "Suspend"};

// kSuspend has no case and is reached through the default, as would be a new event that was
// forgotten here.
void FireEvent(CHTTPConnectionContext& context, int event)
{
    switch (event) {
    case kConnect: context.Connect(); break;
    case kDisconnect: context.Disconnect(); break;
    case kGraceful: context.GracefulShutdown(); break;
    case kFailed: context.OnConnectionFailed(); break;
    case kSuccessful: context.OnConnectionSuccessful(); break;
    case kRefreshFailed: context.OnSessionRefreshFailed(); break;
    case kResume: context.Resume(); break;
    default: context.Suspend(); break;
    }
}

// Negative, so that it cannot be mistaken for a state id, which start at 0.
constexpr int X = -1;  // the event does nothing
constexpr int R = SM::eRELEASED;

// Next state per state (rows, by id) and event (columns, in kEventNames order).
const int kNext[8][8] = {
    /* IDLE         */ {SM::eCONNECTING, X, R, X, X, R, X, X},
    /* CONNECTING   */ {X, R, R, R, SM::eCONNECTED, R, X, R},
    /* CONNECTED    */ {X, R, SM::eSHUTDOWN, SM::eDISCONNECTED, X, R, X, SM::eSUSPENDED},
    /* SUSPENDED    */ {X, R, R, X, X, R, SM::eRESUMING, X},
    /* RESUMING     */ {X, R, R, SM::eDISCONNECTED, SM::eCONNECTED, R, X, SM::eSUSPENDED},
    /* DISCONNECTED */ {X, R, R, X, SM::eCONNECTED, R, X, SM::eSUSPENDED},
    /* RELEASED     */ {X, X, R, X, X, X, X, X},
    /* SHUTDOWN     */ {X, X, R, X, X, R, X, X},
};

// Two cells as examples: CONNECTED with GracefulShutdown ends in SHUTDOWN and the journal holds
// just SendTerminateSessionRequest, while CONNECTING with the same event ends in RELEASED and the
// journal holds the release of the use, then OnEntryReleased.
TEST(HTTPConnectionSMTest, EveryStateAndEvent)
{
    for (int state = 0; state < 8; ++state) {
        for (int event = 0; event < 8; ++event) {
            CRecordingActions actions;
            CHTTPConnectionContext context(actions);
            actions.context = &context;
            // Puts the machine into the state without its entry action; an entry from here would
            // show up as an extra line in the journal.
            context.SetState(StateOf(state));
            FireEvent(context, event);
            const std::string what = std::string(StateOf(state).GetName()) + " + " + kEventNames[event];
            // The event's name is recorded even when the state ignores the event, so this holds
            // for the X cells too.
            EXPECT_EQ(context.GetTransition(), kEventNames[event]) << what;
            const int next = kNext[state][event];
            std::vector<std::string> expected;
            if (next == X) {
                EXPECT_EQ(context.GetStateId(), state) << what;
            } else {
                EXPECT_EQ(context.GetStateId(), next) << what;
                // RELEASED with GracefulShutdown has RELEASED on both sides: the state is left and
                // entered again, and its entry action is expected once more.
                EXPECT_EQ(context.GetPreviousState(), &StateOf(state)) << what;
                // A graceful shutdown outside CONNECTED gives a use back before RELEASED is entered.
                if (event == kGraceful && state != SM::eCONNECTED) {
                    expected.push_back("ReleaseUse, state none");
                }
                expected.push_back(kEntryOf[next]);
            }
            EXPECT_EQ(actions.journal, expected) << what;
        }
    }
}

TEST(HTTPConnectionSMTest, StatesAndTheirNames)
{
    CRecordingActions actions;
    CHTTPConnectionContext context(actions);
    EXPECT_EQ(context.GetState(), &SM::IDLE());
    EXPECT_TRUE(actions.journal.empty()) << "IDLE has no entry action";
    const char* const names[] = {"HTTPConnectionSM::IDLE",      "HTTPConnectionSM::CONNECTING",
                                 "HTTPConnectionSM::CONNECTED", "HTTPConnectionSM::SUSPENDED",
                                 "HTTPConnectionSM::RESUMING",  "HTTPConnectionSM::DISCONNECTED",
                                 "HTTPConnectionSM::RELEASED",  "HTTPConnectionSM::SHUTDOWN"};
    for (int id = 0; id < 8; ++id) {
        EXPECT_STREQ(StateOf(id).GetName(), names[id]);
        // Id equal to position is what lets the table test use the loop index as a state id.
        EXPECT_EQ(StateOf(id).GetId(), id);
    }
}

// An entry action may fire the next event itself (a failure found at once):
// the machine is in the new state by then, so the event is taken.
TEST(HTTPConnectionSMTest, EventFromAnEntryActionIsTaken)
{
    class CFailingAtOnce : public CRecordingActions {
    public:
        void OnEntryConnecting() override
        {
            CRecordingActions::OnEntryConnecting();
            context->OnConnectionFailed();
        }
        // Hides the base's const pointer of the same name, since firing an event needs a context
        // that is not const. The base's pointer stays null here.
        CHTTPConnectionContext* context = nullptr;
    } actions;
    CHTTPConnectionContext context(actions);
    actions.context = &context;
    context.Connect();
    // Both entries are present when Connect returns, because the failure is handled inside the
    // entry action of CONNECTING, where the table leads to RELEASED.
    EXPECT_EQ(actions.journal, (std::vector<std::string>{"OnEntryConnecting", "OnEntryReleased"}));
    EXPECT_EQ(context.GetStateId(), SM::eRELEASED);
    EXPECT_EQ(context.GetPreviousState(), &SM::CONNECTING());
}

}  // namespace
}  // namespace vantorkit
