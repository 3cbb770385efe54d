// The operations the call layer asks of a session: DTMF digits, hold and unhold
// gating, the refused deny and transfers, mute and silence, media resources and
// the number of video participants.
#include <gtest/gtest.h>

#include "provider/http/session/CallSessionTestSupport.h"
#include "provider/sdp/SDPOfferAnswerManager.h"

namespace vantorkit {
namespace {

using test::CCallEventRecorder;
using test::Steps;
using test::Strings;
// Joins two step lists so that the second runs after the first; nested calls read from the outside
// in, as the order of the run.
constexpr auto Then = test::CScriptedLoop::Then;
using CallSessionOperationsTest = test::CallSessionCallTest;
namespace SM = HTTPCallStateMachine;

// The engine's DTMF lines, in order.
Strings SentTones(const media::CLoopbackMediaEngine& engine)
{
    Strings tones;
    for (const std::string& line : engine.GetRecord()) {
        // Searching backwards from position 0 can only match at the very start, so this is a
        // prefix test: a line that merely contains the text is left out.
        if (line.rfind("SendDTMF ", 0) == 0) {
            tones.push_back(line);
        }
    }
    return tones;
}

// Covers both sides of the start: digits sent too early are lost rather than queued, and later
// ones keep their order within a call and across calls.
TEST_F(CallSessionOperationsTest, DigitsReachTheEngineInOrderOnceTheMediaRuns)
{
    const Steps beforeTheStart = {[&] {
        session->SendDigits({eDTMF_1});
        EXPECT_EQ(log.Matching("SendDigits(): CSDPOfferAnswerManager not created or its CDTMFPlayer not accessible; "
                               "aborting SendDigits command")
                      .size(),
                  1u);
        EXPECT_TRUE(SentTones(*engine).empty()) << "digits before the call started are dropped";
    }};
    const Steps established = {[&] {
        engine->ClearRecord();
        // The engine's number is the telephone event code plus 16: "1" is event 1 and gives 17,
        // "*" is event 10 and gives 26, "#" is 11 and gives 27, D is 15 and gives 31.
        session->SendDigits({eDTMF_POUND, eDTMF_1, eDTMF_0, eDTMF_STAR, eDTMF_D});
        session->SendDigits({eDTMF_9});
        session->SendDigits({});
        EXPECT_EQ(SentTones(*engine), (Strings{"SendDTMF 27", "SendDTMF 17", "SendDTMF 16", "SendDTMF 26",
                                               "SendDTMF 31", "SendDTMF 25"}));
        // A command is logged once, not once per digit: the five digits give a single line, which
        // quotes the first of them.
        EXPECT_EQ(log.Matching("SendDigits(): Called for DTMF tone command \"#\"").size(), 1u);
        // The log is not cleared between the steps, so a count of 2 also shows that the command
        // dropped before the start never got as far as this line.
        EXPECT_EQ(log.Matching("SendDigits(): Called for DTMF tone command").size(), 2u) << "none for no digits";
    }};
    Run(Then(Connected(), Then(beforeTheStart, Then(Established(), established))));
}

// Hold and unhold are refused (holding or unholding, then failure 1) while an established
// call awaits its connectivity check; otherwise they go to the machine, which here cannot
// act on them and reports 13.
TEST_F(CallSessionOperationsTest, HoldAndUnholdAreGatedByTheConnectivityCheck)
{
    struct Case {
        bool bHold;
        etProviderCallState eState;
        std::uint32_t unCheck;
        Strings heard;
    };
    // The gate needs both conditions. Rows one and three differ only in the check, which turns
    // failure 1 into 13; row four still awaits the check but is held, not established, so it
    // passes the gate too.
    const std::vector<Case> cases = {
        {true, ePROVIDER_CALL_STATE_ESTABLISHED, CHTTPCallSession::eSTUN_CHECK_AWAITED, {"state 5", "hold failed 1"}},
        {false, ePROVIDER_CALL_STATE_ESTABLISHED, CHTTPCallSession::eSTUN_CHECK_AWAITED, {"state 7", "unhold failed 1"}},
        {true, ePROVIDER_CALL_STATE_ESTABLISHED, CHTTPCallSession::eSTUN_CHECK_DONE, {"state 5", "hold failed 13"}},
        {false, ePROVIDER_CALL_STATE_HELD, CHTTPCallSession::eSTUN_CHECK_AWAITED, {"state 7", "unhold failed 13"}},
        {false, ePROVIDER_CALL_STATE_IDLE, CHTTPCallSession::eSTUN_CHECK_DONE, {"state 7", "unhold failed 13"}},
    };
    Run({[&] {
        for (const Case& c : cases) {
            // Each row gets a session of its own, so neither the state nor the events of one row
            // can leak into the next.
            const auto call = Session(Connection());
            call->UpdateCallStateAndCapabilities(c.eState, false);
            call->SetStunCheckState(c.unCheck);
            // The recorder is attached after the state has been set up; otherwise that change
            // could be heard as well and the exact lists would not match.
            const auto recorder = CCallEventRecorder::On(call);
            if (c.bHold) {
                call->Hold();
            } else {
                call->Unhold();
            }
            EXPECT_EQ(recorder->heard, c.heard) << (c.bHold ? "hold" : "unhold") << " in " << c.eState;
            // The state set above is the one the call reports. The machine has its own, still
            // connecting here even in the established rows, which is why it cannot act on the
            // request.
            EXPECT_EQ(call->GetMachineStateId(), SM::eCONNECTING) << "the machine keeps its state";
        }
    }});
}

// The same four requests are made before the start and again once established. The exact list
// shows one failure per request, already heard when the calls return.
TEST_F(CallSessionOperationsTest, DenyAndTransfersAreRefusedAtOnceInEveryState)
{
    const auto refuseAll = [&] {
        heard->heard.clear();
        session->Deny(eCALL_DENIAL_REASON_BUSY);
        session->UnattendedTransfer("sip:carol@example.com");
        // A null call and, below, an empty address get the same 22 as a well-formed target: the
        // refusal does not depend on the argument.
        session->AttendedTransfer(nullptr);
        session->UnattendedTransferToVoicemail("");
        EXPECT_EQ(heard->heard,
                  (Strings{"denial failed 13", "transfer failed 22", "transfer failed 22", "transfer failed 22"}));
    };
    const Steps established = {[&] {
        const auto state = session->GetMachineStateId();
        refuseAll();
        EXPECT_EQ(session->GetMachineStateId(), state);
    }};
    Run(Then(Connected(), Then({refuseAll}, Then(Established(), established))));
}

// In the failure events the first number is the value asked for (1 mute, 0 unmute) and the second
// the reason.
TEST_F(CallSessionOperationsTest, MuteAndSilenceReportTheirOutcome)
{
    const Steps beforeTheStart = {[&] {
        // The details answer; mute fails with 13, silence only logs.
        EXPECT_FALSE(session->IsAudioMuted());
        EXPECT_FALSE(session->IsSpeakerSilenced());
        EXPECT_FALSE(session->MuteAudio(true));
        EXPECT_FALSE(session->SilenceSpeaker(true));
        EXPECT_EQ(heard->heard, (Strings{"mute failed 1 13"}));
        // One line from the mute and one from the silence; the two queries before them add none.
        EXPECT_EQ(log.Matching("m_pMedia is NULL. Has the created call been started ?").size(), 2u);
    }};
    const Steps established = {[&] {
        heard->heard.clear();
        const auto nEngineSession = static_cast<std::int32_t>(session->GetSessionId());
        EXPECT_TRUE(session->MuteAudio(true));
        EXPECT_TRUE(session->IsAudioMuted());
        EXPECT_TRUE(engine->IsMuted(nEngineSession));
        // Asking for the value already set is a failure with 13, not a silent success, and leaves
        // the call muted.
        EXPECT_FALSE(session->MuteAudio(true)) << "already muted";
        EXPECT_TRUE(session->SilenceSpeaker(true));
        EXPECT_TRUE(session->IsSpeakerSilenced());
        EXPECT_FALSE(session->SilenceSpeaker(true)) << "already silenced";
        // Makes the engine itself refuse the unmute, which is reported as 2 instead of 13.
        engine->FailOperation("Mute");
        EXPECT_FALSE(session->MuteAudio(false));
        // The muted flag follows the engine's outcome, not the request, so a failed unmute leaves
        // it set.
        EXPECT_TRUE(session->IsAudioMuted());
        // Each success is followed by a capabilities event; the failures bring none.
        EXPECT_EQ(heard->heard, (Strings{"mute 1", "capabilities", "mute failed 1 13", "silence 1", "capabilities",
                                         "silence failed 1 13", "mute failed 0 2"}));
    }};
    Run(Then(Connected(), Then(beforeTheStart, Then(Established(), established))));
}

// Before the call has started the count is kept and nothing else happens; a free
// resource only matters to a session waiting for it.
TEST_F(CallSessionOperationsTest, ParticipantsAndResourcesBeforeTheStartOnlyStoreTheirValues)
{
    Run({[&] {
        const auto call = Session(Connection());
        const auto recorder = CCallEventRecorder::On(call);
        call->ProcessNumberOfVideoParticipantsChange(3);
        EXPECT_EQ(call->GetNumberOfVideoParticipants(), 3u);
        // Going from taken to free is the change that would start the media of a waiting call;
        // this one never waited.
        call->SetMediaResourceAvailability(false);
        call->SetMediaResourceAvailability(true);
        EXPECT_TRUE(recorder->heard.empty());
        // The empty logs show that no event reached the machine out of turn and that no media
        // start was tried and failed.
        EXPECT_TRUE(log.Matching("Unexpected event").empty());
        EXPECT_TRUE(log.Matching("failed to start media").empty());
    }});
}

// Hears when a session's media started after a wait.
class CMediaStartObserver : public IHTTPCallSessionObserver {
public:
    void OnHTTPCallSessionCreated(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPCallSessionStarted(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPCallSessionEstablished(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPCallSessionEnded(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPRequestToStartSession(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPRequestToStartTunneling(const std::shared_ptr<CHTTPCallSession>&) override {}
    void OnHTTPSessionMediaStarted(const std::shared_ptr<CHTTPCallSession>&) override { ++started; }
    void OnHTTPSessionWaitingForMediaResourceAvailablility(const std::shared_ptr<CHTTPCallSession>&) override {}
    // A count rather than a flag, so that a second, unwanted start would show.
    int started = 0;
};

// A session waiting for media resources starts its media once they are free; media that
// cannot start then fails the call with 24.
TEST_F(CallSessionOperationsTest, FreedResourcesStartTheMediaOfAWaitingCall)
{
    CMediaStartObserver observer;
    const Steps established = {[&] {
        CProviderCall& call = *session;
        const auto nEngineSession = static_cast<std::int32_t>(session->GetSessionId());
        session->AddObserver(&observer);
        heard->heard.clear();
        // The resources were taken: the media ended, the call waits.
        session->GetOfferAnswerManager()->End(false);
        // Without this the start expected below would prove nothing, as the media might simply
        // have kept running.
        ASSERT_FALSE(engine->IsStarted(nEngineSession));
        call.SetWaitingForMediaResourceAvailability(true);
        session->SetMediaResourceAvailability(false);
        session->SetMediaResourceAvailability(true);
        EXPECT_EQ(observer.started, 1);
        // A successful restart is told to the session's observers only; the call's listener hears
        // nothing.
        EXPECT_TRUE(heard->heard.empty());

        // The restart above set the media running again, so it is ended once more before the
        // failing attempt.
        session->GetOfferAnswerManager()->End(false);
        engine->FailOperation("StartSession");
        call.SetWaitingForMediaResourceAvailability(true);
        session->SetMediaResourceAvailability(true);
        EXPECT_EQ(heard->heard, (Strings{"capabilities", "state 12", "failed 24"}));
        EXPECT_EQ(log.Matching("SetMediaResourceAvailability: failed to start media.").size(), 1u);
        // The failed attempt also used up the wait: freeing the resources again neither retries
        // the media nor reports a second failure, so the three events stay three.
        session->SetMediaResourceAvailability(true);
        EXPECT_EQ(heard->heard.size(), 3u) << "no longer waiting";
        EXPECT_EQ(observer.started, 1);
        // The session was given the address of a local object, so it is taken off before the
        // test's end destroys it.
        session->RemoveObserver(&observer);
    }};
    Run(Then(Connected(), Then(Established(), established)));
}

}  // namespace
}  // namespace vantorkit
