/*
 * Exercises CProviderCall through a subclass that exposes its protected state and records the
 * operations it starts. The tests follow listeners that change the list while it is being walked,
 * the splitting and reading back of remote addresses, the merge of a call's details into a record
 * someone else owns, the start of queued operations, and the handling of video channels. Most are
 * tables of rows, each run on a new call so that nothing carries over between rows. Log lines are
 * part of the expected behaviour where an input is refused, so their text and, for queued
 * operations, their level are checked too.
 */
#include "provider/interface/call/ProviderCall.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"

namespace vantorkit {
namespace {

// The base with its protected state reachable, and the operations a queued
// operation starts recorded.
class CTestProviderCall : public CProviderCall {
public:
    CTestProviderCall() : CProviderCall(nullptr, "TEST", nullptr) {}

    CCallDetails& Details() { return m_Details; }
    // Counts the stored entries, expired ones included, so a test can tell an entry erased during
    // a walk from one merely skipped. The base is named explicitly to select its listener list.
    std::size_t ListenerCount() const { return CListenable<IProviderCallListener>::m_Listeners.size(); }
    // Writes the queue fields directly, so a test can queue an operation without first bringing
    // the call into a state where that would happen. The mode matters to the video operations
    // alone.
    void Queue(etProviderCallOperation eOperation, etVideoMode eMode = eVIDEO_MODE_NONE)
    {
        m_eQueuedOperation = eOperation;
        m_eQueuedVideoMode = eMode;
    }
    VideoChannels& Channels() { return m_videoChannels; }
    const VideoChannels& PreviousChannels() const { return m_previousVideoChannels; }

    void Accept() override { started.push_back("Accept"); }
    void Hold() override { started.push_back("Hold"); }
    void Unhold() override { started.push_back("Unhold"); }
    // The mode is recorded as its number, so eVIDEO_MODE_SEND_ONLY shows up as "SetVideoMode 3" in
    // the expected strings.
    void SetVideoMode(etVideoMode eMode) override { started.push_back("SetVideoMode " + std::to_string(eMode)); }
    void SetPresentationVideoMode(etVideoMode eMode) override
    {
        started.push_back("SetPresentationVideoMode " + std::to_string(eMode));
    }
    void SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences) override
    {
        // Records how many preferences arrived, not which ones: two pending resolutions give
        // "SetReceiveVideoResolutionPreferences 2".
        started.push_back("SetReceiveVideoResolutionPreferences " + std::to_string(preferences.size()));
    }

    // Entries stand in call order, and an operation started twice leaves two entries, which is how
    // a repeated start is noticed.
    std::vector<std::string> started;
};

// Runs a handler on OnProviderCallStarted.
class CStartedListener : public IEmptyProviderCallListener {
public:
    explicit CStartedListener(std::function<void()> handler) : m_handler(std::move(handler)) {}
    // The call argument is ignored, which is why the tests can report with a null pointer.
    void OnProviderCallStarted(const ProviderCallPtr&) override { m_handler(); }

private:
    std::function<void()> m_handler;
};

TEST(ProviderCall, ListenerWalkSkipsRemovedAndErasesExpiredEntries)
{
    const auto call = std::make_shared<CTestProviderCall>();
    std::vector<std::string> heard;

    // Of these two, whichever runs first lets go of the other, which then expires
    // before its turn.
    std::shared_ptr<CStartedListener> first;
    std::shared_ptr<CStartedListener> second;
    // The capture is by reference, so the handler releases whatever second holds when it runs,
    // although second is still empty at this point.
    first = std::make_shared<CStartedListener>([&] {
        heard.push_back("pair");
        second.reset();
    });
    // Both handlers record the same word, so the expected result does not depend on which of the
    // two is called first.
    second = std::make_shared<CStartedListener>([&] {
        heard.push_back("pair");
        first.reset();
    });
    // Removes itself and adds a newcomer, which is called from the next report on.
    const auto late = std::make_shared<CStartedListener>([&] { heard.push_back("late"); });
    std::shared_ptr<CStartedListener> leaving;
    leaving = std::make_shared<CStartedListener>([&] {
        heard.push_back("leaving");
        // The local shared pointer keeps this listener alive after its removal, so the rest of the
        // handler still runs on a living object.
        call->RemoveListener(std::weak_ptr<IProviderCallListener>(leaving));
        call->AddListener(std::weak_ptr<IProviderCallListener>(late));
    });
    call->AddListener(std::weak_ptr<IProviderCallListener>(first));
    call->AddListener(std::weak_ptr<IProviderCallListener>(second));
    call->AddListener(std::weak_ptr<IProviderCallListener>(leaving));
    // The later counts build on these three entries, so the test stops here if they are not all in
    // place.
    ASSERT_EQ(call->ListenerCount(), 3u);

    call->NotifyCallStarted(nullptr);
    // Sorted because the test makes no promise about the order in which listeners are called.
    std::sort(heard.begin(), heard.end());
    // A single "pair" shows that the expired listener was not called, and the absence of "late"
    // that an entry added during a walk waits for the next one.
    EXPECT_EQ(heard, (std::vector<std::string>{"leaving", "pair"}));
    // The expired entry went during the walk; the newcomer is in.
    EXPECT_EQ(call->ListenerCount(), 2u);

    heard.clear();
    // The survivor of the pair runs again; its reset now meets an empty pointer and does nothing.
    // The listener that removed itself stays silent.
    call->NotifyCallStarted(nullptr);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"late", "pair"}));
}

TEST(ProviderCall, SetRemoteAddressSplitsThePostDialSequenceOfAnOutgoingCall)
{
    struct Case {
        bool incoming;
        const char* address;
        const char* remoteAddress;
        const char* postDial;
    };
    const Case cases[] = {
        {false, "sip:1234,567@example.com", "sip:1234@example.com", ",567"},
        {false, "1234;567,89@example.com", "1234@example.com", ";567,89"},
        {false, "1234,567", "1234", ",567"},
        {false, "sip:alice@example.com", "sip:alice@example.com", ""},
        {true, "sip:1234,567@example.com", "sip:1234,567@example.com", ""},
    };
    for (const Case& c : cases) {
        CTestProviderCall call;
        // An earlier address with its own ",1" comes first, so the rows that expect an empty
        // sequence would also fail on anything left over from it.
        call.SetRemoteAddress("9,1@old.example");
        // The direction is set before the address under test, because the split depends on it.
        call.SetIncoming(c.incoming);
        call.SetRemoteAddress(c.address);
        EXPECT_EQ(call.GetRemoteAddress(), c.remoteAddress) << c.address;
        EXPECT_EQ(call.GetPostDialSequence(), c.postDial) << c.address;
    }
}

TEST(ProviderCall, GetSessionDetailsDerivesTheRemoteNumber)
{
    struct Case {
        const char* address;
        bool exactDomain;
        const char* number;
    };
    // The fourth row down to its letter case matters: with an exact match, Example.com is not
    // example.com, so the number falls back to the user part. The first row has the same host but
    // a loose match and keeps it.
    const Case cases[] = {
        // Dial characters on the user's domain: the address without scheme and parameters.
        {"sip:+1234@Example.com;user=phone", false, "+1234@Example.com"},
        {"tel:*12#", true, "*12#"},
        // Otherwise the user part.
        {"sip:+1234@Example.com", true, "+1234"},
        {"sip:+1234@other.net", false, "+1234"},
        {"sip:alice@example.com", false, "alice"},
    };
    for (const Case& c : cases) {
        CTestProviderCall call;
        // The domain and the match mode must be on the call before the details are read, since
        // they decide which form the number takes.
        call.SetDomain("example.com");
        call.SetExactDomainMatch(c.exactDomain);
        call.SetRemoteAddress(c.address);
        CCallDetails details;
        call.GetSessionDetails(details);
        EXPECT_EQ(details.m_sRemoteNumber, c.number) << c.address;
        // The address itself comes back unchanged, scheme and parameters included. The semicolon
        // after the host is not taken for the start of a post-dial sequence.
        EXPECT_EQ(details.m_sRemoteAddress, c.address);
    }
}

// One field: its value on the call, its value in the record filled, and whether
// the record keeps its own.
struct FieldCase {
    const char* name;
    // Fills both records before the details are read, so the outcome shows which side won.
    std::function<void(CCallDetails& call, CCallDetails& out)> set;
    std::function<bool(const CCallDetails& out)> hasCallValue;
    std::function<bool(const CCallDetails& out)> hasOwnValue;
    bool kept;
};

// The two values have to differ, otherwise both checks would hold and the row would prove nothing.
// Callers name T explicitly, so that a literal such as "call" is stored and compared as a
// std::string rather than as a pointer.
template <class T>
FieldCase Field(const char* name, T CCallDetails::*member, T callValue, T ownValue, bool kept)
{
    // The lambdas capture by value because they are run long after this function's parameters are
    // gone.
    return {name,
            [=](CCallDetails& call, CCallDetails& out) {
                call.*member = callValue;
                out.*member = ownValue;
            },
            [=](const CCallDetails& out) { return out.*member == callValue; },
            [=](const CCallDetails& out) { return out.*member == ownValue; }, kept};
}

// Does the same as Field for dates, but compares them by GetTime(), with 1000 on the call and 2000
// in the record.
FieldCase Date(const char* name, CDateTime CCallDetails::*member, bool kept)
{
    return {name,
            [=](CCallDetails& call, CCallDetails& out) {
                call.*member = CDateTime(1000);
                out.*member = CDateTime(2000);
            },
            [=](const CCallDetails& out) { return (out.*member).GetTime() == 1000; },
            [=](const CCallDetails& out) { return (out.*member).GetTime() == 2000; }, kept};
}

// These name the expected outcome seen from the record being filled: its own value survives, or
// the call's replaces it.
constexpr bool kKept = true;
constexpr bool kCopied = false;

// The field name is used twice, as the text shown on failure and as the member pointer, so the two
// cannot drift apart.
#define TEXT_FIELD(field, kept) Field<std::string>(#field, &CCallDetails::field, "call", "own", kept)
// The call holds true and the record false, so a kept flag must still be false afterwards. A field
// that needs the opposite pair calls Field directly, as m_bVideoCapable does.
#define FLAG_FIELD(field, kept) Field<bool>(#field, &CCallDetails::field, true, false, kept)
#define NUMBER_FIELD(field, kept) Field<std::int32_t>(#field, &CCallDetails::field, 7, 9, kept)

TEST(ProviderCall, GetSessionDetailsKeepsWhatBelongsToTheRecordsOwner)
{
    // A field whose outcome depends on its content has two rows. For m_sReference, "call" replaces
    // "own", but an empty value on the call leaves "own" standing. For m_sLocalDialedNumber it is
    // the record's side that decides: "own" stays, an empty one is filled.
    const FieldCase cases[] = {
        // Kept.
        TEXT_FIELD(m_sCarriedText1, kKept),
        TEXT_FIELD(m_sCarriedText2, kKept),
        TEXT_FIELD(m_sCarriedText3, kKept),
        TEXT_FIELD(m_sCarriedText4, kKept),
        TEXT_FIELD(m_sCarriedText5, kKept),
        FLAG_FIELD(m_bCarriedFlag1, kKept),
        FLAG_FIELD(m_bIgnored, kKept),
        FLAG_FIELD(m_bMissed, kKept),
        FLAG_FIELD(m_bAudioMuted, kKept),
        FLAG_FIELD(m_bSpeakerSilenced, kKept),
        Field<etCallState>("m_eState", &CCallDetails::m_eState, eCALL_STATE_HELD, eCALL_STATE_ESTABLISHED, kKept),
        Field<std::uint32_t>("m_unCallId", &CCallDetails::m_unCallId, 7, 9, kKept),
        TEXT_FIELD(m_sCarriedText9, kKept),
        TEXT_FIELD(m_sCarriedText10, kKept),
        TEXT_FIELD(m_sCarriedText11, kKept),
        {"m_audioDetails",
         [](CCallDetails& call, CCallDetails& out) {
             // One member stands for the whole audio record here, since the two sides differ in
             // nothing else.
             call.m_audioDetails.m_sCodecName = "call";
             out.m_audioDetails.m_sCodecName = "own";
         },
         [](const CCallDetails& out) { return out.m_audioDetails.m_sCodecName == "call"; },
         [](const CCallDetails& out) { return out.m_audioDetails.m_sCodecName == "own"; }, kKept},
        {"m_videoDetails",
         [](CCallDetails& call, CCallDetails& out) {
             // The sizes tell the lists apart: one entry is the call's list, two are the record's
             // own.
             call.m_videoDetails.resize(1);
             out.m_videoDetails.resize(2);
         },
         [](const CCallDetails& out) { return out.m_videoDetails.size() == 1; },
         [](const CCallDetails& out) { return out.m_videoDetails.size() == 2; }, kKept},
        Date("m_establishedTime", &CCallDetails::m_establishedTime, kKept),
        Date("m_carriedDate1", &CCallDetails::m_carriedDate1, kKept),
        Date("m_heldTime", &CCallDetails::m_heldTime, kKept),
        Date("m_endTime", &CCallDetails::m_endTime, kKept),
        FLAG_FIELD(m_bAnswered, kKept),
        FLAG_FIELD(m_bStickyFlag, kKept),
        Field<bool>("m_bVideoCapable", &CCallDetails::m_bVideoCapable, false, true, kKept),
        FLAG_FIELD(m_bStartHeld, kKept),
        FLAG_FIELD(m_bCarriedFlag4, kKept),
        Field<std::vector<std::uint32_t>>("m_carriedList", &CCallDetails::m_carriedList, {1}, {2, 3}, kKept),
        TEXT_FIELD(m_sPostDialSequence, kKept),
        TEXT_FIELD(m_sCarriedText12, kKept),
        TEXT_FIELD(m_sTdlpURL, kKept),
        TEXT_FIELD(m_sMeetingToken, kKept),
        NUMBER_FIELD(m_nAuxiliaryKind, kKept),
        TEXT_FIELD(m_sAuxiliaryValue, kKept),
        TEXT_FIELD(m_sContextId, kKept),
        TEXT_FIELD(m_sCarriedText18, kKept),
        TEXT_FIELD(m_sCarriedText19, kKept),
        TEXT_FIELD(m_sCarriedText20, kKept),
        TEXT_FIELD(m_sCarriedText22, kKept),
        FLAG_FIELD(m_bIgnoredWhileRemote, kKept),
        FLAG_FIELD(m_bConferenceSecondFlag, kKept),
        Field<etCallRecordingState>("m_eRecordingState", &CCallDetails::m_eRecordingState, eCALL_RECORDING_ACTIVE,
                                    eCALL_RECORDING_PAUSED, kKept),
        // Copied.
        TEXT_FIELD(m_sANI, kCopied),
        TEXT_FIELD(m_sCallID, kCopied),
        TEXT_FIELD(m_sGlobalSessionId, kCopied),
        TEXT_FIELD(m_sDialogId, kCopied),
        TEXT_FIELD(m_sRemoteUserAndHost, kCopied),
        TEXT_FIELD(m_sCarriedText8, kCopied),
        NUMBER_FIELD(m_nLineAppearanceId, kCopied),
        TEXT_FIELD(m_sSubject, kCopied),
        Field<std::map<std::string, std::string>>("m_extraProperties", &CCallDetails::m_extraProperties,
                                                  {{"a", "b"}}, {}, kCopied),
        FLAG_FIELD(m_bIncoming, kCopied),
        FLAG_FIELD(m_bCarriedFlag2, kCopied),
        FLAG_FIELD(m_bConference, kCopied),
        FLAG_FIELD(m_bRemote, kCopied),
        FLAG_FIELD(m_bEarlyMedia, kCopied),
        FLAG_FIELD(m_bHeldRemotely, kCopied),
        FLAG_FIELD(m_bInternalOperationInProgress, kCopied),
        FLAG_FIELD(m_bSharedControl, kCopied),
        FLAG_FIELD(m_bOtherPhoneMode, kCopied),
        NUMBER_FIELD(m_eAlertType, kCopied),
        FLAG_FIELD(m_bCarriedFlag5, kCopied),
        Field<etVideoMode>("m_eVideoMode", &CCallDetails::m_eVideoMode, eVIDEO_MODE_SEND_ONLY, eVIDEO_MODE_NONE,
                           kCopied),
        NUMBER_FIELD(m_nMultiVideoStreamSupportVersion, kCopied),
        FLAG_FIELD(m_bPickupCall, kCopied),
        FLAG_FIELD(m_bTeamButtonCall, kCopied),
        NUMBER_FIELD(m_nAbbreviatedDelayedRingCycles, kCopied),
        TEXT_FIELD(m_sConferenceId, kCopied),
        TEXT_FIELD(m_sConferencePasscode, kCopied),
        TEXT_FIELD(m_sPortalToken, kCopied),
        NUMBER_FIELD(m_eCallType, kCopied),
        FLAG_FIELD(m_bPresentationOnlyMode, kCopied),
        NUMBER_FIELD(m_ePrecedenceLevel, kCopied),
        TEXT_FIELD(m_sMeetMeUserName, kCopied),
        TEXT_FIELD(m_sPortalURL, kCopied),
        TEXT_FIELD(m_sCarriedText13, kCopied),
        TEXT_FIELD(m_sCarriedText16, kCopied),
        TEXT_FIELD(m_sAlternateRemoteNumber, kCopied),
        TEXT_FIELD(m_sAlternateMatchNumber, kCopied),
        NUMBER_FIELD(m_nCarriedNumber6, kCopied),
        // Copied only into a record without one of its own.
        TEXT_FIELD(m_sLocalDialedNumber, kKept),
        Field<std::string>("m_sLocalDialedNumber (none of its own)", &CCallDetails::m_sLocalDialedNumber, "call",
                           "", kCopied),
        // Copied only when the call has one.
        TEXT_FIELD(m_sReference, kCopied),
        Field<std::string>("m_sReference (none on the call)", &CCallDetails::m_sReference, "", "own", kKept),
        // A group, copied only into a record whose first text of it is empty.
        {"group into a record with its first text",
         [](CCallDetails& call, CCallDetails& out) {
             // The record's number is left alone here, so the 5 expected below is the value a new
             // CCallDetails starts with.
             call.m_sCarriedText14 = "call";
             call.m_nCarriedNumber2 = 7;
             call.m_sCarriedText15 = "call";
             out.m_sCarriedText14 = "own";
             out.m_sCarriedText15 = "own";
         },
         [](const CCallDetails& out) { return out.m_sCarriedText14 == "call"; },
         [](const CCallDetails& out) {
             // All three members have to be the record's own, as the group is taken or left as a
             // whole.
             return out.m_sCarriedText14 == "own" && out.m_nCarriedNumber2 == 5 && out.m_sCarriedText15 == "own";
         },
         kKept},
        {"group into a record without its first text",
         [](CCallDetails& call, CCallDetails& out) {
             call.m_sCarriedText14 = "call";
             call.m_nCarriedNumber2 = 7;
             call.m_sCarriedText15 = "call";
             // The record's first text stays empty, which lets the group in. Its third member is
             // filled on purpose, to show that it is overwritten even though it had a value.
             out.m_sCarriedText15 = "own";
         },
         [](const CCallDetails& out) {
             return out.m_sCarriedText14 == "call" && out.m_nCarriedNumber2 == 7 && out.m_sCarriedText15 == "call";
         },
         [](const CCallDetails& out) { return out.m_sCarriedText15 == "own"; }, kCopied},
        // The start time is the call's when set.
        Date("m_startTime", &CCallDetails::m_startTime, kCopied),
    };
    for (const FieldCase& c : cases) {
        // A new call and a new record for each row keep one field's values from influencing the
        // next.
        CTestProviderCall call;
        CCallDetails out;
        c.set(call.Details(), out);
        call.GetSessionDetails(out);
        // Just one of the two predicates is evaluated, the one that matches the expected outcome.
        if (c.kept) {
            EXPECT_TRUE(c.hasOwnValue(out)) << c.name << " was not kept";
        } else {
            EXPECT_TRUE(c.hasCallValue(out)) << c.name << " was not copied";
        }
    }
}

TEST(ProviderCall, GetSessionDetailsGivesACallNeverStartedTheCurrentTime)
{
    CTestProviderCall call;
    CCallDetails out;
    // The clock is read before and after the call, and the start time must lie between the two
    // readings, so the test needs no fixed time or tolerance.
    const std::int64_t before = CDateTime::Now().GetTime();
    call.GetSessionDetails(out);
    EXPECT_GE(out.m_startTime.GetTime(), before);
    EXPECT_LE(out.m_startTime.GetTime(), CDateTime::Now().GetTime());
}

TEST(ProviderCall, StartQueuedOperationStartsTheOperationOnce)
{
    struct Case {
        etProviderCallOperation operation;
        std::vector<std::string> started;
    };
    const Case cases[] = {
        {ePROVIDER_CALL_OPERATION_ACCEPT, {"Accept"}},
        {ePROVIDER_CALL_OPERATION_HOLD, {"Hold"}},
        {ePROVIDER_CALL_OPERATION_UNHOLD, {"Unhold"}},
        {ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET, {"SetVideoMode 3"}},
        {ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES, {"SetReceiveVideoResolutionPreferences 2"}},
        {ePROVIDER_CALL_OPERATION_PRESENTATION_VIDEO_SET, {"SetPresentationVideoMode 3"}},
    };
    for (const Case& c : cases) {
        CTestProviderCall call;
        // Set for every row, though it shows only in the resolution row, where the two entries
        // give the recorded count of 2.
        call.SetPendingVideoPreferences({media::eVIDEO_RESOLUTION_720P, media::eVIDEO_RESOLUTION_180P});
        call.Queue(c.operation, eVIDEO_MODE_SEND_ONLY);
        call.StartQueuedOperationIfAny();
        // The second start must find the queue empty; if the first had left the operation in
        // place, the recorded list would hold it twice.
        call.StartQueuedOperationIfAny();
        EXPECT_EQ(call.started, c.started) << CProviderCall::GetOperationName(c.operation);
        EXPECT_EQ(call.GetQueuedOperation(), ePROVIDER_CALL_OPERATION_NONE);
    }
}

TEST(ProviderCall, StartQueuedOperationLogsWhatItCannotStart)
{
    // Created before the call, so that it is in place for everything the call logs.
    test::CCapturingLogSink log;
    CTestProviderCall call;
    // This operation has a name but cannot be started from the queue. It is still removed, so it
    // cannot block a later one.
    call.Queue(ePROVIDER_CALL_OPERATION_SENDDIGITS);
    call.StartQueuedOperation();
    EXPECT_TRUE(call.started.empty());
    EXPECT_EQ(call.GetQueuedOperation(), ePROVIDER_CALL_OPERATION_NONE);
    EXPECT_EQ(log.Matching("CProviderCall::StartQueuedOperation(): StartQueuedOperation(): SENDDIGITS").size(), 1u);
    ASSERT_EQ(log.Matching("Unsupported operation was queued.").size(), 1u);

    // A value without a name is logged as UNKNOWN and then refused in the same way. The sink keeps
    // earlier lines, so the count of refusals rises from 1 to 2.
    call.Queue(static_cast<etProviderCallOperation>(20));
    call.StartQueuedOperation();
    EXPECT_EQ(log.Matching("StartQueuedOperation(): UNKNOWN").size(), 1u);
    EXPECT_EQ(log.Matching("Unsupported operation was queued.").size(), 2u);

    // The queue was emptied by the refusal above, so this start takes the path for nothing queued.
    call.StartQueuedOperation();
    EXPECT_EQ(log.Matching("StartQueuedOperation(): No operation queued. ").size(), 1u);
    EXPECT_TRUE(call.started.empty());
    // Refusing an operation is logged at level 0 and finding none at level 1. Other lines may have
    // any level.
    for (const auto& line : log.Lines()) {
        if (line.text.find("Unsupported operation") != std::string::npos) {
            EXPECT_EQ(line.level, 0);
        } else if (line.text.find("No operation queued") != std::string::npos) {
            EXPECT_EQ(line.level, 1);
        }
    }
}

TEST(ProviderCall, EmptyIdentifiersAreIgnored)
{
    test::CCapturingLogSink log;
    CTestProviderCall call;
    call.SetCallId("c1");
    call.SetGlobalSessionId("g1");
    call.SetDialogId("d1");
    // The empty values come after valid ones, so the checks can tell an ignored change from a
    // cleared identifier.
    call.SetCallId("");
    call.SetGlobalSessionId("");
    call.SetDialogId("");
    EXPECT_EQ(call.GetDetails().m_sCallID, "c1");
    EXPECT_EQ(call.GetDetails().m_sGlobalSessionId, "g1");
    EXPECT_EQ(call.GetDetails().m_sDialogId, "d1");
    EXPECT_EQ(log.Matching("CProviderCall::SetCallId(): New call id is empty. This change is ignored.").size(), 1u);
    EXPECT_EQ(log.Matching("New global session id is empty. This change is ignored.").size(), 1u);
    EXPECT_EQ(log.Matching("New dialog id is empty. This change is ignored.").size(), 1u);
    // One match means that the accepted id was logged and the ignored one was not reported as a
    // change.
    EXPECT_EQ(log.Matching("CProviderCall::SetDialogId(): Dialog id: d1").size(), 1u);
}

// An id alone builds an enabled channel that sends and receives; the disabled variant is derived
// from it and carries a reason, which the tests later expect to see replaced.
media::CVideoChannel Channel(std::int32_t id, bool enabled)
{
    media::CVideoChannel channel(id);
    if (!enabled) {
        channel.Disable(media::eCHANNEL_DISABLED_NOT_WANTED);
    }
    return channel;
}

TEST(ProviderCall, ReceivePreferencesEnableAndDisableTheReceiveChannels)
{
    using media::eVIDEO_RESOLUTION_180P;
    using media::eVIDEO_RESOLUTION_360P;
    using media::eVIDEO_RESOLUTION_720P;
    // One main channel and four receive channels, the last two disabled.
    const CProviderCall::VideoChannels channels = {Channel(1, true), Channel(2, true), Channel(3, true),
                                                   Channel(4, false), Channel(5, false)};
    {
        CTestProviderCall call;
        call.SetVideoChannels(channels);
        call.ProcessMidCallReceiveVideoResolutionPreferences({eVIDEO_RESOLUTION_720P, eVIDEO_RESOLUTION_360P,
                                                              eVIDEO_RESOLUTION_360P, eVIDEO_RESOLUTION_180P,
                                                              eVIDEO_RESOLUTION_180P, eVIDEO_RESOLUTION_180P});
        // Six preferences meet four receive channels, so the last two are dropped and 720p, 360p,
        // 360p and 180p remain.
        EXPECT_EQ(call.GetPendingReceiveVideoPreferences().size(), 4u);
        // The channels are saved as they were before the preferences changed them, disabled ones
        // included.
        EXPECT_TRUE(call.PreviousChannels() == channels);
        // Index 0 is the main channel and takes no preference, so channel i is paired with
        // preference i - 1.
        for (std::size_t i = 1; i < 5; ++i) {
            const media::CVideoChannel& channel = call.Channels()[i];
            EXPECT_TRUE(channel.m_bNegotiatedMediaStatus) << i;
            EXPECT_EQ(channel.m_eConfiguredResolution, call.GetPendingReceiveVideoPreferences()[i - 1]);
        }
        // This channel was disabled before. Being enabled by a preference makes it receive-only
        // and clears its disabled reason.
        EXPECT_EQ(call.Channels()[3].m_eRequestedMediaDirection, media::eMEDIA_DIRECTION_RECVONLY);
        EXPECT_EQ(call.Channels()[3].m_eDisabledReason, media::eCHANNEL_DISABLED_NONE);
        // An enabled channel keeps its direction.
        EXPECT_EQ(call.Channels()[1].m_eRequestedMediaDirection, media::eMEDIA_DIRECTION_SENDRECV);
    }
    {
        CTestProviderCall call;
        call.SetVideoChannels(channels);
        // With two preferences for four receive channels, the first two stay enabled and the
        // remaining two have none to serve.
        call.ProcessMidCallReceiveVideoResolutionPreferences({eVIDEO_RESOLUTION_720P, eVIDEO_RESOLUTION_360P});
        EXPECT_TRUE(call.Channels()[1].m_bNegotiatedMediaStatus);
        EXPECT_TRUE(call.Channels()[2].m_bNegotiatedMediaStatus);
        for (std::size_t i = 3; i < 5; ++i) {
            EXPECT_FALSE(call.Channels()[i].m_bNegotiatedMediaStatus);
            // The reason given by Channel() is replaced, so the channel now counts as disabled by
            // the preferences.
            EXPECT_EQ(call.Channels()[i].m_eDisabledReason, media::eCHANNEL_DISABLED_RECEIVE_PREFERENCES);
        }
    }
    {
        // One main channel: no multi-stream call, nothing changes.
        CTestProviderCall call;
        // The second channel carries a presentation and does not count as a further main channel.
        // Neither the preferences nor the previous channels are stored, so the call is left
        // untouched.
        call.SetVideoChannels({Channel(1, true), media::CVideoChannel(2, true, media::eMEDIA_DIRECTION_SENDRECV,
                                                                      media::CVideoChannel::kContentPresentation)});
        call.ProcessMidCallReceiveVideoResolutionPreferences({eVIDEO_RESOLUTION_720P});
        EXPECT_TRUE(call.GetPendingReceiveVideoPreferences().empty());
        EXPECT_TRUE(call.PreviousChannels().empty());
    }
}

TEST(ProviderCall, ApplyVideoDirectionKeepsWithinTheChannelsDirectionType)
{
    using media::eMEDIA_DIRECTION_INACTIVE;
    using media::eMEDIA_DIRECTION_RECVONLY;
    using media::eMEDIA_DIRECTION_SENDONLY;
    using media::eMEDIA_DIRECTION_SENDRECV;
    struct Case {
        std::int32_t directionType;
        std::int32_t requested;
        std::int32_t result;
    };
    // The result is the part of the request that the direction type permits. Type 0 permits
    // everything, 2 just receiving and 1 just sending: under type 2, send and receive shrinks to
    // receive-only, and send-only leaves nothing, hence inactive.
    const Case cases[] = {
        {0, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_SENDONLY},
        {0, eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE},
        {2, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_RECVONLY},
        {2, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_INACTIVE},
        {2, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_RECVONLY},
        {2, eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_INACTIVE},
        {1, eMEDIA_DIRECTION_SENDRECV, eMEDIA_DIRECTION_SENDONLY},
        {1, eMEDIA_DIRECTION_RECVONLY, eMEDIA_DIRECTION_INACTIVE},
        {1, eMEDIA_DIRECTION_SENDONLY, eMEDIA_DIRECTION_SENDONLY},
        // A direction type of its own keeps the channel's direction.
        {3, eMEDIA_DIRECTION_INACTIVE, eMEDIA_DIRECTION_RECVONLY},
    };
    for (const Case& c : cases) {
        // Each row starts from receive-only, which is why the type 3 row expects that direction
        // back although inactive was requested.
        media::CVideoChannel channel(1, true, eMEDIA_DIRECTION_RECVONLY);
        channel.m_eDirectionType = c.directionType;
        CProviderCall::ApplyVideoDirection(channel, c.requested);
        EXPECT_EQ(channel.m_eRequestedMediaDirection, c.result) << c.directionType << " " << c.requested;
    }
}

TEST(ProviderCall, DTMFDigitCharacters)
{
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(0), '0');
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(10), '*');
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(11), '#');
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(15), 'D');
    // 15 is the last valid digit; the values just outside the range on either side give a null
    // character instead of a digit.
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(16), '\0');
    EXPECT_EQ(CProviderCall::GetDTMFDigitCharacter(-1), '\0');
}

}  // namespace
}  // namespace vantorkit
