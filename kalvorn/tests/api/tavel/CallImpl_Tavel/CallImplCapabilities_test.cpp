/*
 * Checks the getters that say whether a call allows an operation at the moment and, if not, give a
 * reason number. Tables pair a call state with the expected answer; Check() builds a fresh call
 * for each row, puts it into that state through a probe and asks the getter. Many rows break more
 * than one condition at once, so they fix the order in which a getter tests its conditions as well
 * as the result. Automatic answering has a table of its own, which also sets up a delegate, the
 * device type and the screen state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "provider/systemevents/SystemEventsProvider.h"
#include "support/CallImplEnvironment.h"
#include "support/CallImplStateProbe.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/FakeSystemEventsMonitor.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

// The call state names only what differs from the default, an attached and established call with
// nothing pending. Designated initializers must follow the order in which the members are
// declared, which is why state comes after remote in the rows.
struct Row {
    const char* name;
    CallState call;
    CCapability expected;
};

// The second value is the reason, 0 for an allowed operation. Each refusal below has a number of
// its own, so the tables can tell one cause from another.
const CCapability kAllowed(true, 0);
const CCapability kInvalidState(false, 3);
const CCapability kNotSupported(false, 4);
const CCapability kCallIsRemote(false, 5);
const CCapability kCallIsNotRemote(false, 6);
const CCapability kNoAudio(false, 7);
const CCapability kCellular(false, 9);
const CCapability kInProgress(false, 10);
const CCapability kOtherInProgress(false, 11);

class CallImplCapabilitiesTest : public ::testing::Test, protected test::CCallImplEnvironment {
protected:
    // Every row on a fresh call.
    void Check(const std::vector<Row>& rows, const std::function<CCapability(CCallImpl&)>& getter)
    {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const auto call = std::make_shared<CCallImpl>(parameters, true);
            // The cellular fake belongs to the fixture and outlives the row, so it is written for
            // each one; otherwise a true from an earlier row would carry over.
            cellular->hasCall = row.call.cellularCall;
            CCallImplStateProbe::Set(*call, row.call, providerCall);
            EXPECT_EQ(getter(*call), row.expected);
        }
    }

    std::shared_ptr<test::CFakeProviderCall> providerCall = std::make_shared<test::CFakeProviderCall>();
};

// The rows fix this order: service, pending operation, attached provider call, internal operation,
// remote call, state. HoldPending, for example, is also detached but answers kInProgress, so the
// pending operation comes before the attachment. The same operation pending gives kInProgress, a
// different one kOtherInProgress.
TEST_F(CallImplCapabilitiesTest, Hold)
{
    Check(
        {
            {"ServiceUnavailable", {.serviceAvailable = false, .pending = eCALL_OPERATION_HOLD}, kInvalidState},
            {"HoldPending", {.attached = false, .pending = eCALL_OPERATION_HOLD}, kInProgress},
            {"UnholdPending", {.pending = eCALL_OPERATION_UNHOLD}, kOtherInProgress},
            {"NotAttached", {.attached = false, .internalOperation = true}, kInvalidState},
            {"InternalOperation", {.internalOperation = true, .remote = true}, kOtherInProgress},
            {"Remote", {.remote = true, .state = eCALL_STATE_HELD}, kCallIsRemote},
            {"Established", {}, kAllowed},
            {"RenegotiatingFromEstablished",
             {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_ESTABLISHED},
             kAllowed},
            {"RenegotiatingFromHeld",
             {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_HELD},
             kInvalidState},
            {"Held", {.state = eCALL_STATE_HELD}, kInvalidState},
            {"CellularCallDoesNotStopHold", {.cellularCall = true}, kAllowed},
        },
        [](CCallImpl& call) { return call.GetHoldCapability(); });
}

// Compared with hold there are two more checks: presentation-only mode right after the service,
// and a cellular call between the pending operation and the attachment. The CellularCall row is
// detached as well and still answers kCellular, while HoldPending has a cellular call and still
// answers kOtherInProgress.
TEST_F(CallImplCapabilitiesTest, Unhold)
{
    const etCallState held = eCALL_STATE_HELD;
    Check(
        {
            {"ServiceUnavailable", {.serviceAvailable = false, .presentationOnly = true, .state = held},
             kInvalidState},
            {"PresentationOnly", {.presentationOnly = true, .pending = eCALL_OPERATION_UNHOLD, .state = held},
             kNotSupported},
            // Presentation-only mode counts only with an attached provider call.
            {"PresentationOnlyDetached",
             {.attached = false, .presentationOnly = true, .pending = eCALL_OPERATION_UNHOLD, .state = held},
             kInProgress},
            {"HoldPending", {.pending = eCALL_OPERATION_HOLD, .cellularCall = true, .state = held}, kOtherInProgress},
            {"CellularCall", {.attached = false, .cellularCall = true, .state = held}, kCellular},
            {"NotAttached", {.attached = false, .internalOperation = true, .state = held}, kInvalidState},
            {"InternalOperation", {.internalOperation = true, .remote = true, .state = held}, kOtherInProgress},
            {"Remote", {.remote = true, .state = held}, kCallIsRemote},
            {"Held", {.state = held}, kAllowed},
            {"RenegotiatingFromHeld",
             {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = held}, kAllowed},
            {"RenegotiatingFromEstablished",
             {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_ESTABLISHED},
             kInvalidState},
            {"Established", {}, kInvalidState},
        },
        [](CCallImpl& call) { return call.GetUnholdCapability(); });
}

// The call type is tested before a pending operation: MeetMeCall has a transfer pending and still
// answers kNotSupported. Established and held calls may both be transferred, but unlike hold a
// renegotiation refuses even when it began from established.
TEST_F(CallImplCapabilitiesTest, Transfer)
{
    Check(
        {
            {"ServiceUnavailable", {.serviceAvailable = false, .callType = 1}, kInvalidState},
            {"MeetMeCall", {.pending = eCALL_OPERATION_TRANSFER, .callType = 1}, kNotSupported},
            {"TransferPending", {.attached = false, .pending = eCALL_OPERATION_TRANSFER}, kInProgress},
            {"HoldPending", {.pending = eCALL_OPERATION_HOLD}, kOtherInProgress},
            {"NotAttached", {.attached = false, .remote = true}, kInvalidState},
            {"Remote", {.remote = true}, kCallIsRemote},
            {"Established", {}, kAllowed},
            {"Held", {.state = eCALL_STATE_HELD}, kAllowed},
            {"SharedControl", {.sharedControl = true}, kAllowed},
            {"RemoteAlerting", {.state = eCALL_STATE_REMOTE_ALERTING}, kInvalidState},
            {"Renegotiating",
             {.state = eCALL_STATE_FAR_END_RENEGOTIATING, .stateBeforeRenegotiation = eCALL_STATE_ESTABLISHED},
             kInvalidState},
        },
        [](CCallImpl& call) { return call.GetTransferCapability(); });
    // To voicemail: shared control mode refuses after the call type.
    Check(
        {
            {"VoicemailMeetMe", {.serviceAvailable = true, .callType = 1, .sharedControl = true}, kNotSupported},
            {"VoicemailSharedControl", {.pending = eCALL_OPERATION_HOLD, .sharedControl = true}, kNotSupported},
            {"VoicemailEstablished", {}, kAllowed},
        },
        [](CCallImpl& call) { return call.GetTransferToVoicemailCapability(); });
}

TEST_F(CallImplCapabilitiesTest, TransferToAnotherCallAsksTheOtherCallOnlyWhenThisOneAllows)
{
    const auto call = std::make_shared<CCallImpl>(parameters, true);
    const auto other = std::make_shared<CCallImpl>(parameters, true);
    CCallImplStateProbe::Set(*call, {}, providerCall);
    // This call allows the transfer, so the refusal below can only come from the other one, which
    // is still alerting at the far end.
    CCallImplStateProbe::Set(*other, {.state = eCALL_STATE_REMOTE_ALERTING}, providerCall);
    EXPECT_EQ(call->GetTransferToCallCapability(other), kInvalidState);
    // Either call may ask about the other: neither holds its own lock while it asks.
    CCallImplStateProbe::Set(*other, {}, providerCall);
    EXPECT_EQ(call->GetTransferToCallCapability(other), kAllowed);
    EXPECT_EQ(other->GetTransferToCallCapability(call), kAllowed);

    // Neither a remote other call nor shared control on this one stands in the way of a transfer
    // between two calls.
    CCallImplStateProbe::Set(*other, {.remote = true}, providerCall);
    CCallImplStateProbe::Set(*call, {.sharedControl = true}, providerCall);
    EXPECT_EQ(call->GetTransferToCallCapability(other), kAllowed);
    // Now the roles are turned round: the other call is established, and this call's own state
    // refuses.
    CCallImplStateProbe::Set(*call, {.state = eCALL_STATE_ALERTING}, providerCall);
    CCallImplStateProbe::Set(*other, {}, providerCall);
    EXPECT_EQ(call->GetTransferToCallCapability(other), kInvalidState);
}

// Other phone mode comes first, then a pending operation, the attachment, presentation-only mode,
// a remote call, and finally audio. Early media helps only while the far end is alerting: the held
// row has it too and still answers kNoAudio.
TEST_F(CallImplCapabilitiesTest, SendDigit)
{
    const etCallState alerting = eCALL_STATE_REMOTE_ALERTING;
    Check(
        {
            {"OtherPhoneMode", {.pending = eCALL_OPERATION_HOLD, .otherPhone = true}, kNotSupported},
            {"DigitsAskAboutNoPendingOperation", {.attached = false, .pending = eCALL_OPERATION_HOLD},
             kOtherInProgress},
            {"NotAttached", {.attached = false, .presentationOnly = true}, kInvalidState},
            {"PresentationOnly", {.presentationOnly = true, .remote = true}, kNotSupported},
            {"Remote", {.remote = true}, kCallIsRemote},
            {"Established", {}, kAllowed},
            {"RemoteAlertingWithEarlyMedia", {.state = alerting, .earlyMedia = true}, kAllowed},
            {"RemoteAlertingWithoutEarlyMedia", {.state = alerting}, kNoAudio},
            {"Held", {.state = eCALL_STATE_HELD, .earlyMedia = true}, kNoAudio},
        },
        [](CCallImpl& call) { return call.GetSendDigitCapability(); });
}

// Join works the other way round from the other getters: the call has to be remote, and a local
// one is refused. The Remote row is detached and idle yet allowed, so neither the attachment nor
// the state is asked about.
TEST_F(CallImplCapabilitiesTest, Join)
{
    Check(
        {
            {"ServiceUnavailable", {.serviceAvailable = false, .presentationOnly = true}, kInvalidState},
            {"PresentationOnly", {.presentationOnly = true, .pending = eCALL_OPERATION_JOIN}, kNotSupported},
            {"JoinPending", {.pending = eCALL_OPERATION_JOIN, .remote = true}, kInProgress},
            {"HoldPending", {.pending = eCALL_OPERATION_HOLD, .remote = true}, kOtherInProgress},
            {"Remote", {.attached = false, .remote = true, .state = eCALL_STATE_IDLE}, kAllowed},
            {"Local", {}, kCallIsNotRemote},
        },
        [](CCallImpl& call) { return call.JoinCapability(); });
}

TEST_F(CallImplCapabilitiesTest, MuteAndSilence)
{
    // This table serves both mute and silence, so rows that need a target state set muted and
    // silenced together. The order it fixes is other phone mode, remote call, presentation-only
    // mode, then whether the target is already reached. A detached idle call is still allowed to
    // mute.
    const std::vector<Row> mute = {
        {"OtherPhoneMode", {.remote = true, .otherPhone = true}, kNotSupported},
        {"Remote", {.presentationOnly = true, .remote = true}, kCallIsRemote},
        {"PresentationOnly", {.presentationOnly = true, .muted = true, .silenced = true}, kNotSupported},
        {"AlreadyAtTarget", {.muted = true, .silenced = true}, kInvalidState},
        {"Ended", {.state = eCALL_STATE_ENDED}, kInvalidState},
        {"Established", {.sharedControl = true}, kAllowed},
        {"NotAttachedIdle", {.attached = false, .state = eCALL_STATE_IDLE}, kAllowed},
    };
    Check(mute, [](CCallImpl& call) { return call.GetMuteCapability(); });
    // Unmuting needs a muted call, and an ended call refuses even if it is muted.
    Check(
        {
            {"UnmuteNotMuted", {}, kInvalidState},
            {"UnmuteMuted", {.muted = true}, kAllowed},
            {"UnmuteEnded", {.state = eCALL_STATE_ENDED, .muted = true}, kInvalidState},
        },
        [](CCallImpl& call) { return call.GetUnmuteCapability(); });

    // The speaker getters: the same checks, and shared control mode after presentation-only mode.
    std::vector<Row> silence = mute;
    // Index 5 is the Established row, the only one with shared control, which mute ignores and
    // silence refuses. A row inserted above it in the table would shift this index.
    silence[5].expected = kNotSupported;
    Check(silence, [](CCallImpl& call) { return call.GetSilenceSpeakerCapability(); });
    // The first row sets muted alone, which shows that the microphone flag does not count as a
    // silenced speaker.
    Check(
        {
            {"UnsilenceNotSilenced", {.muted = true}, kInvalidState},
            {"UnsilenceSilenced", {.silenced = true}, kAllowed},
            {"UnsilenceSharedControl", {.sharedControl = true, .silenced = true}, kNotSupported},
        },
        [](CCallImpl& call) { return call.GetUnsilenceSpeakerCapability(); });
}

TEST_F(CallImplCapabilitiesTest, DenyIsAlwaysAllowed)
{
    // Service down, provider call detached and call ended, all at once, and denying is still
    // allowed.
    Check({{"Detached", {.serviceAvailable = false, .attached = false, .state = eCALL_STATE_ENDED}, kAllowed}},
          [](CCallImpl& call) { return call.GetDenyCapability(); });
}

// The call settings' delegate as the test sets it.
class CFakeDelegate : public ICallConfigurationCapabilitiesDelegate {
public:
    // Gives the same answer whichever call is asked about; the flag set by the test decides.
    bool HasAnotherLiveCall(const ICall*) override { return anotherLiveCall; }
    bool IsDoNotDisturbActive() override { return doNotDisturb; }
    bool anotherLiveCall = false;
    bool doNotDisturb = false;
};

// The defaults describe a call that can be answered automatically, so a row names only its
// obstacles, and the last row needs just a name. The text begins with a space because it is
// appended to the method name when the log is searched.
struct AutoAnswerRow {
    const char* name;
    bool otherPhone = false;
    bool autoAnswer = true;
    bool anotherLiveCall = false;
    std::int32_t deviceType = 1;
    bool screenLocked = false;
    bool screenSaver = false;
    bool doNotDisturb = false;
    const char* text = " CanAutoAnswer: Yes";
};

TEST_F(CallImplCapabilitiesTest, CanAutoAnswer)
{
    // Most rows also set the obstacle that is tested next, which fixes the order. Mobile, for
    // example, has a locked screen too but must report the mobile device. Device types 0 and 2
    // both count as mobile here, type 1 does not.
    const std::vector<AutoAnswerRow> rows = {
        {.name = "OtherPhoneMode", .otherPhone = true, .autoAnswer = false,
         .text = " CanAutoAnswer: No (as Other Phone Mode is switched on)"},
        {.name = "NotInTheDetails", .autoAnswer = false, .anotherLiveCall = true,
         .text = " CanAutoAnswer: No (as indicated by the call details)"},
        {.name = "AnotherLiveCall", .anotherLiveCall = true, .deviceType = 2,
         .text = " CanAutoAnswer: No (there is another live call)"},
        {.name = "Mobile", .deviceType = 2, .screenLocked = true, .text = " CanAutoAnswer: No (running on a mobile device)"},
        {.name = "PlatformDefaultIsMobile", .deviceType = 0, .text = " CanAutoAnswer: No (running on a mobile device)"},
        {.name = "ScreenLocked", .screenLocked = true, .screenSaver = true,
         .text = " CanAutoAnswer: No (desktop screen is locked)"},
        {.name = "ScreenSaver", .screenSaver = true, .doNotDisturb = true,
         .text = " CanAutoAnswer: No (desktop screensaver is active )"},
        {.name = "DoNotDisturb", .doNotDisturb = true,
         .text = " CanAutoAnswer: No (the user is in 'Do Not Disturb' presence state)"},
        {.name = "Yes"},
    };
    const auto delegate = std::make_shared<CFakeDelegate>();
    const auto monitor = std::make_shared<test::CFakeSystemEventsMonitor>();
    const auto systemEvents = CSystemEventsProvider::Create(hub, monitor, true);
    // The delegate and the system events have to be in place before the loop, because each call in
    // it is built from these parameters.
    settings->m_pDelegate = delegate;
    parameters.m_pSystemEventsProvider = systemEvents;
    for (const AutoAnswerRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A sink for each row, so the count of one further down cannot include lines from earlier
        // rows.
        test::CCapturingLogSink log;
        delegate->anotherLiveCall = row.anotherLiveCall;
        delegate->doNotDisturb = row.doNotDisturb;
        settings->m_nDeviceType = row.deviceType;
        monitor->screenSaver = row.screenSaver;
        // The lock state is announced as an event and remembered by the provider, which is shared
        // by all rows. Without the unlock, the row after ScreenLocked would still find a locked
        // screen.
        if (row.screenLocked) {
            systemEvents->NotifyAboutScreenLock();
        } else {
            systemEvents->NotifyAboutScreenUnlock();
        }
        const auto call = std::make_shared<CCallImpl>(parameters, true);
        CCallImplStateProbe::Set(*call, {.otherPhone = row.otherPhone, .autoAnswer = row.autoAnswer}, providerCall);
        // The expected result is taken from the text: only the row that keeps the default "Yes"
        // may return true. The reason is then checked through the log, because the return value
        // alone does not tell one obstacle from another.
        EXPECT_EQ(call->CanAutoAnswer(), std::string(row.text) == " CanAutoAnswer: Yes");
        EXPECT_EQ(log.Matching(std::string("CCallImpl_Tavel::CanAutoAnswer()") + row.text).size(), 1U);
    }
    test::RunSteps(*loop, {});
}

}  // namespace
}  // namespace vantorkit
