/*
 * Drives one host call over a fake native call and checks requests, events and converted values. A
 * request goes straight to the fake, which logs the operation as text, and its handler stays
 * pending until a matching event, the call's end or the call's destruction. Events raised on the
 * fake wait in the hub's queue, and answers the call gives by itself wait on the main queue, so a
 * test must drain before it looks at what was heard. Handlers append to one list, which makes the
 * order across delegate and handlers checkable. Only one request of a kind may be pending, which
 * is why many tests complete or clear one before asking again.
 */
#include "bindings/objc/VTCallImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kalvorn/VTAudioDetails.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTUserToUserInformation.h"
#include "kalvorn/VTVideoChannel.h"
#include "support/FakeCall.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using platform::foundation::NSError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Error = std::shared_ptr<const NSError>;

class VTCallTest : public ::testing::Test {
protected:
    // The members' initialisers have run by the time this body does, so both the call and the
    // delegate exist.
    VTCallTest() { call->setDelegate(delegate); }

    // One drain of the callback queue, as the client's delegate queue runs it, then the
    // answers the call gave itself on the delegate queue (the main queue: this call was made
    // without a call service).
    void Drain()
    {
        hub->ProcessAllCallbacks();
        // Drained after the callbacks, so an answer that a callback puts on the main queue is
        // heard in the same drain.
        Answers();
    }
    static void Answers() { platform::dispatch::Queue::main()->drain(); }
    // Queues the event for the call's listeners and returns; no handler runs before the next
    // drain. The event is called with the listener and the native call itself.
    template <class Event>
    void Raise(Event event)
    {
        native->Raise(event);
    }
    // A completion handler that writes what it hears.
    VTCompletionHandler Completion(const std::string& name)
    {
        // Writes the name and the outcome: "hold ok" without an error, "hold 3" for an error with
        // code 3. The name is copied because the handler may run long after this function
        // returned.
        return [this, name](Error error) {
            heard.push_back(name + (error ? " " + std::to_string(error->code()) : " ok"));
        };
    }
    // Puts the status between the name and the outcome: "join 1 ok" is progress 1 without an
    // error, "attended 0 3" a refusal with status 0 and code 3.
    VTCallStatusHandler Status(const std::string& name)
    {
        return [this, name](std::int64_t status, Error error) {
            heard.push_back(name + " " + std::to_string(status) + (error ? " " + std::to_string(error->code()) : " ok"));
        };
    }

    // Each of the first four members is built from one declared before it, so their order must
    // stay: loop, hub, native call, host call.
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    // The id 7 is what the description test finds in "Call 7".
    std::shared_ptr<test::CFakeCall> native = std::make_shared<test::CFakeCall>(hub, 7);
    std::shared_ptr<VTCall> call = VTCall::Impl::callForNativeCall(native);
    std::shared_ptr<VTCallDelegate> delegate = std::make_shared<VTCallDelegate>();
    std::vector<std::string> heard;
};

TEST_F(VTCallTest, OneObjectPerNativeCallWhileItLives)
{
    EXPECT_EQ(VTCall::init(), nullptr);
    EXPECT_EQ(VTCall::Impl::callForNativeCall(nullptr), nullptr);
    EXPECT_EQ(VTCall::Impl::callForNativeCall(native), call);
    EXPECT_EQ(VTCall::Impl::nativeCall(*call), native);
    // This was the last strong reference, so the wrapper is destroyed here while the native call
    // lives on.
    call.reset();
    // The native call keeps its wrapper weakly, and the wrapper's listener went with it: a
    // new wrapper, the only one to hear the call.
    EXPECT_FALSE(native->HasListeners());
    const std::shared_ptr<VTCall> second = VTCall::Impl::callForNativeCall(native);
    ASSERT_NE(second, nullptr);
    // The delegate belonged to the wrapper that went, so the new one has to be given it again.
    second->setDelegate(delegate);
    delegate->callDidStart = [&](std::shared_ptr<VTCall> started) {
        // Comparing objects rather than counting messages shows that the event reached the new
        // wrapper.
        heard.push_back(started == second ? "second" : "another");
    };
    Raise([](ICallListener& listener, const auto& self) { listener.OnCallStarted(self); });
    Drain();
    EXPECT_THAT(heard, ElementsAre("second"));
}

// A second request of a kind before the first completed is refused at once, whether or not
// the first came with a handler; the native call is asked once.
TEST_F(VTCallTest, SecondHoldBeforeCompletionIsRefusedAtOnce)
{
    for (const bool firstHasHandler : {true, false}) {
        SCOPED_TRACE(firstHasHandler);
        heard.clear();
        // The fake's log grows over both rounds, so the count is taken relative to this value.
        const std::size_t holds = native->Count("Hold");
        call->holdWithCompletionHandler(firstHasHandler ? Completion("first") : nullptr);
        call->holdWithCompletionHandler(Completion("second"));
        // Refused at once, answered on the delegate queue, never on the caller's thread.
        EXPECT_THAT(heard, IsEmpty());
        Answers();
        // Code 3 is the refusal. The first request adds nothing yet, since its event has not been
        // raised.
        EXPECT_THAT(heard, ElementsAre("second 3"));
        EXPECT_EQ(native->Count("Hold"), holds + 1);
        // Completes the first request and so frees the kind; otherwise the second round's first
        // hold would be refused as well.
        Raise([](ICallListener& listener, const auto& self) { listener.OnCallHeld(self); });
        Drain();
        EXPECT_EQ(call->holdHandler(), nullptr);
    }
    const std::shared_ptr<const NSError> refusal = VTMakeError(3);
    EXPECT_EQ(refusal->localizedDescription(), "The operation is already in progress.");
}

// A hold that succeeds: the delegate first, then the handler, which finds the kind free and
// may ask again.
TEST_F(VTCallTest, HeldTellsTheDelegateThenTheHandlerWhichMayHoldAgain)
{
    delegate->callDidHold = [&](std::shared_ptr<VTCall> held) {
        heard.push_back(held == call ? "callDidHold" : "callDidHold of another call");
    };
    call->holdWithCompletionHandler([&](Error error) {
        heard.push_back(error ? "handler with an error" : "handler");
        // The pending handler is cleared before it is run. If it were cleared afterwards, the hold
        // asked for on the next line would be refused, or its handler wiped.
        EXPECT_EQ(call->holdHandler(), nullptr);
        call->holdWithCompletionHandler(Completion("again"));
    });
    Raise([](ICallListener& listener, const auto& self) { listener.OnCallHeld(self); });
    Drain();
    // "again" is missing because the second hold is still pending: it reached the native call, but
    // no second event was raised.
    EXPECT_THAT(heard, ElementsAre("callDidHold", "handler"));
    EXPECT_EQ(native->Count("Hold"), 2U);
    EXPECT_NE(call->holdHandler(), nullptr);
}

// Host threads racing for one kind: exactly one request reaches the native call.
TEST_F(VTCallTest, ConcurrentHoldsPassOnce)
{
    constexpr int kThreads = 8;
    std::atomic<int> refused{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            // The threads wait here until all of them have been started, so that their requests
            // come as close together as possible.
            while (!go.load()) {
                std::this_thread::yield();
            }
            call->holdWithCompletionHandler([&](Error error) {
                if (error && error->code() == 3) {
                    ++refused;
                }
            });
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The refusals sit on the main queue, so the counter stays at zero until this drain, which
    // runs after the threads have been joined.
    Answers();
    EXPECT_EQ(native->Count("Hold"), 1U);
    // Of eight requests one passes and seven are refused. The one that passed is never answered
    // here, so it cannot disturb the count.
    EXPECT_EQ(refused.load(), kThreads - 1);
}

TEST_F(VTCallTest, JoinProgressKeepsTheHandlerAndSuccessClearsIt)
{
    call->joinWithStatusHandler(Status("join"));
    Raise([](ICallListener& listener, const auto& self) { listener.OnCallJoinProgressUpdate(self, etJoinStatus{1}); });
    Raise([](ICallListener& listener, const auto& self) { listener.OnCallJoinProgressUpdate(self, etJoinStatus{2}); });
    Drain();
    // A status update answers the handler without using it up, unlike a completion handler, which
    // is answered once.
    EXPECT_NE(call->joinHandler(), nullptr);
    Raise([](ICallListener& listener, const auto& self) { listener.OnCallJoined(self); });
    Drain();
    // Success has no status of its own in the event; the handler hears it as status 3.
    EXPECT_THAT(heard, ElementsAre("join 1 ok", "join 2 ok", "join 3 ok"));
    EXPECT_EQ(call->joinHandler(), nullptr);
    EXPECT_EQ(native->Count("Join"), 1U);
}

// Each request, the native operation it becomes, and the event that completes it with what
// its handler hears.
TEST_F(VTCallTest, RequestsCompleteOnTheirEvents)
{
    using Event = std::function<void(ICallListener&, const std::shared_ptr<ICall>&)>;
    // A request is given both kinds of handler and uses the one its method takes. The operation is
    // the exact text the fake logs, and the last field is what the handler should write.
    struct Case {
        std::function<void(VTCall&, VTCompletionHandler, VTCallStatusHandler)> request;
        std::string operation;
        Event event;
        std::string heard;
    };
    // The protocol code 403 has to come out again in the error's user info, where the completion
    // handler below looks for it.
    const CallFailure failure(eCALL_ERROR_NOT_AUTHORISED, 403, "Forbidden");
    // Some rows also show a conversion: deny reason 9 is sent as 480 and video mode 6 as 0. A
    // transfer without the rules argument is logged with "rules", and a missing voicemail address
    // is sent as empty text. A transfer that ends, well or badly, reports status 6.
    const Case cases[] = {
        {[](VTCall& c, auto h, auto) { c.holdWithCompletionHandler(h); }, "Hold",
         [failure](ICallListener& l, const auto& s) { l.OnCallHoldFailed(s, failure); }, "failed"},
        {[](VTCall& c, auto h, auto) { c.unholdWithCompletionHandler(h); }, "Unhold",
         [](ICallListener& l, const auto& s) { l.OnCallUnheld(s); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.unholdWithCompletionHandler(h); }, "Unhold",
         [failure](ICallListener& l, const auto& s) { l.OnCallUnholdFailed(s, failure); }, "failed"},
        {[](VTCall& c, auto h, auto) { c.muteAudio(true, h); }, "MuteAudio true",
         [](ICallListener& l, const auto& s) { l.OnCallAudioMuteStatusChanged(s, true); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.silenceSpeaker(false, h); }, "SilenceSpeaker false",
         [failure](ICallListener& l, const auto& s) { l.OnCallSpeakerSilenceFailed(s, false, failure); }, "failed"},
        {[](VTCall& c, auto h, auto) { c.denyWithReason(9, h); }, "Deny 480",
         [](ICallListener& l, const auto& s) { l.OnCallDenied(s); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.denyWithCompletionHandler(h); }, "Deny",
         [failure](ICallListener& l, const auto& s) { l.OnCallDenialFailed(s, failure); }, "failed"},
        {[](VTCall& c, auto h, auto) { c.setVideoMode(6, h); }, "SetVideoMode 0",
         [](ICallListener& l, const auto& s) { l.OnCallVideoModeSet(s, eVIDEO_MODE_NONE); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.acceptVideo(3, h); }, "AcceptVideo 3",
         [failure](ICallListener& l, const auto& s) { l.OnCallAcceptVideoFailed(s, eVIDEO_MODE_NONE, failure); },
         "failed"},
        {[](VTCall& c, auto h, auto) { c.denyVideoWithCompletionHandler(h); }, "DenyVideo",
         [](ICallListener& l, const auto& s) { l.OnCallIncomingVideoAddRequestDenied(s); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.setReceiveVideoResolutionPreferences({2, 4}, h); },
         "SetReceiveVideoResolutionPreferences 2 4",
         [](ICallListener& l, const auto& s) { l.OnCallReceiveVideoResolutionPreferencesSet(s, {}); }, "ok"},
        {[](VTCall& c, auto h, auto) { c.setVideoResolutionPreferenceForMainVideoStreaming(3, h); },
         "SetVideoResolutionPreference 3",
         [failure](ICallListener& l, const auto& s) { l.OnCallSetVideoResolutionPreferenceFailed(s, 3, failure); },
         "failed"},
        {[](VTCall& c, auto, auto h) { c.transferToRemoteAddress("sip:bob", h); }, "UnattendedTransfer sip:bob rules",
         [failure](ICallListener& l, const auto& s) { l.OnCallTransferFailed(s, failure); }, "6 failed"},
        {[](VTCall& c, auto, auto h) { c.transferToVoicemailForRemoteAddress(std::nullopt, false, h); },
         "UnattendedTransferToVoicemail ",
         [](ICallListener& l, const auto& s) { l.OnCallTransferSuccessful(s); }, "6 ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        std::vector<std::string> outcome;
        const auto completion = [&outcome](Error error) {
            outcome.push_back(error ? "failed" : "ok");
            if (error) {
                // The lookup throws if the key is missing, so an error without a protocol code
                // fails the test too.
                EXPECT_EQ(std::get<std::int64_t>(error->userInfo().at(VTProtocolErrorCodeKey)), 403);
            }
        };
        const auto status = [&outcome](std::int64_t value, Error error) {
            outcome.push_back(std::to_string(value) + (error ? " failed" : " ok"));
        };
        // Operations such as "Unhold" occur in more than one row, so the count is compared with
        // its value before this row.
        const std::size_t before = native->Count(c.operation);
        c.request(*call, completion, status);
        EXPECT_EQ(native->Count(c.operation), before + 1);
        Raise(c.event);
        Drain();
        EXPECT_THAT(outcome, ElementsAre(c.heard));
        // Free again: the next request of the kind goes out.
        c.request(*call, nullptr, nullptr);
        // A refused request never reaches the fake, so a second logged operation proves that the
        // event freed the kind.
        EXPECT_EQ(native->Count(c.operation), before + 2);
        // Completes the second request as well, because later rows use the same kinds: both
        // unholds, both denials and both transfers would otherwise be refused.
        Raise(c.event);
        Drain();
    }
}

// The receive preferences share one kind, and so do the three transfers.
TEST_F(VTCallTest, KindsSharedBetweenRequests)
{
    // With the argument false the fake logs the address alone, without "rules".
    call->transferToRemoteAddress("sip:bob", false, Status("unattended"));
    call->transferToCall(nullptr, Status("attended"));
    // A request without a handler still occupies its kind, so the multi-stream request after it is
    // refused.
    call->setReceiveVideoResolutionPreferences({1}, nullptr);
    call->setReceiveVideoResolutionPreferencesForMultiVideoStreaming({2}, Completion("multi"));
    Answers();
    EXPECT_THAT(heard, ElementsAre("attended 0 3", "multi 3"));
    // Two operations for four requests: the refused ones never got as far as the native call.
    EXPECT_THAT(native->Operations(),
                ElementsAre("UnattendedTransfer sip:bob", "SetReceiveVideoResolutionPreferences 1"));
    // Progress keeps the transfer pending.
    Raise([](ICallListener& l, const auto& s) { l.OnCallTransferProgressUpdate(s, etTransferStatus{9}); });
    // Status 4 is passed on as it is, while the 9 raised before it is heard as 0.
    Raise([](ICallListener& l, const auto& s) { l.OnCallTransferProgressUpdate(s, etTransferStatus{4}); });
    Drain();
    EXPECT_THAT(heard, ElementsAre("attended 0 3", "multi 3", "unattended 0 ok", "unattended 4 ok"));
    EXPECT_NE(call->transferHandler(), nullptr);
}

TEST_F(VTCallTest, ArgumentsReachTheNativeCallConverted)
{
    // The reasons 0, 1, 2 and 3 are sent as 403, 480, 486 and 603; 9 and -1 fall back to 480, the
    // same as reason 1.
    for (const std::int64_t reason : {0, 1, 2, 3, 9, -1}) {
        call->denyWithReason(reason, nullptr);
        // No event completes these denials, so the kind is freed by hand. Without this only the
        // first reason would reach the native call.
        call->setDenyHandler(nullptr);
    }
    // Modes 0, 1 and 5 go through unchanged; 6 and -2 are sent as 0. The handler is cleared each
    // time for the same reason as above.
    for (const std::int64_t mode : {0, 1, 5, 6, -2}) {
        call->setVideoMode(mode, nullptr);
        call->setSetVideoModeHandler(nullptr);
    }
    call->addRemoteAddressDigit(12);
    // Digit 20 is sent as 13, where digit 12 was sent as it is; unlike an unknown DTMF key, it is
    // not dropped.
    call->addRemoteAddressDigit(20);
    // The DTMF keys are 0 to 15: anything else is not sent.
    for (const std::int64_t key : {-1, 16, 99}) {
        call->sendDigit(key);
    }
    // Both ends of the range are keys.
    for (const std::int64_t key : {VTDTMFKeyZero, VTDTMFKeyPound, VTDTMFKeyD}) {
        call->sendDigit(key);
    }
    // An absent address is sent as empty text, so the logged operation ends in a space.
    call->setRemoteAddress(std::nullopt);
    call->setSubject("hello");
    EXPECT_THAT(native->Operations(),
                ElementsAre("Deny 403", "Deny 480", "Deny 486", "Deny 603", "Deny 480", "Deny 480", "SetVideoMode 0",
                            "SetVideoMode 1", "SetVideoMode 5", "SetVideoMode 0", "SetVideoMode 0",
                            "AddRemoteAddressDigit 12", "AddRemoteAddressDigit 13", "SendDigits 0", "SendDigits 11",
                            "SendDigits 15", "SetRemoteAddress ", "SetSubject hello"));
}

// Events raised back to back arrive in the order raised, from one drain, with the pending
// handler completed at its event's place.
TEST_F(VTCallTest, EventsArriveInOrderFromOneDrain)
{
    delegate->callDidStart = [&](auto) { heard.push_back("start"); };
    delegate->callDidBeginRemoteAlerting_withEarlyMedia = [&](auto, bool early) {
        heard.push_back(early ? "alerting with media" : "alerting");
    };
    delegate->callDidEstablish = [&](auto) { heard.push_back("established"); };
    delegate->callDidHold = [&](auto) { heard.push_back("held"); };
    delegate->callServiceDidBecomeUnavailable = [&](auto) { heard.push_back("service unavailable"); };
    delegate->callDidEnd_reason = [&](auto, std::int64_t reason) { heard.push_back("ended " + std::to_string(reason)); };
    // Hold and unhold are separate kinds and can be pending together. Only the hold gets its event
    // below; the unhold is left for the call's end to answer.
    call->holdWithCompletionHandler(Completion("hold"));
    call->unholdWithCompletionHandler(Completion("unhold"));
    Raise([](ICallListener& l, const auto& s) { l.OnCallStarted(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallRemoteAlerting(s, true); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallEstablished(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallHeld(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallServiceUnavailable(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallEnded(s, eEND_CALL_REASON_REMOTE); });
    // Six events have been raised by now, yet none has been delivered.
    EXPECT_THAT(heard, IsEmpty());
    Drain();
    // The request still pending when the call ended hears so after the end.
    EXPECT_THAT(heard, ElementsAre("start", "alerting with media", "established", "held", "hold ok",
                                   "service unavailable", "ended 1", "unhold 5"));
    // Being answered by the end also frees the kind, just as an event of its own would.
    EXPECT_EQ(call->unholdHandler(), nullptr);
}

// What the call keeps from its events, whether or not a delegate hears them.
TEST_F(VTCallTest, ChannelsAndExtraPropertiesAreKeptWithoutADelegate)
{
    // Set before the first read, because the call asks the native side only once and keeps the
    // result.
    native->extraProperties = {{"a", "1"}};
    EXPECT_EQ(call->extraProperties(), (std::map<std::string, std::string>{{"a", "1"}}));
    EXPECT_EQ(call->extraProperties().size(), 1U);
    // Two reads above, one native request: the second was served from the kept copy.
    EXPECT_EQ(native->Count("GetExtraProperties"), 1U);
    media::CVideoChannel channel;
    channel.m_nChannelId = 4;
    Raise([channel](ICallListener& l, const auto& s) { l.OnCallVideoChannelsUpdated(s, {channel}); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallExtraPropertiesChanged(s, {{"b", "2"}}); });
    Drain();
    ASSERT_EQ(call->videoChannels().size(), 1U);
    EXPECT_EQ(call->videoChannels()[0]->channelId(), 4);
    // The event replaces the kept map as a whole, so "a" is gone, and the native call is still not
    // asked a second time.
    EXPECT_EQ(call->extraProperties(), (std::map<std::string, std::string>{{"b", "2"}}));
    EXPECT_EQ(native->Count("GetExtraProperties"), 1U);
}

TEST_F(VTCallTest, DetailsHandlersRunOnceAndGoWithTheCall)
{
    // Without a handler there is nobody to tell, so the native call is not asked at all.
    call->readAudioDetailsWithCompletionHandler(nullptr);
    EXPECT_EQ(native->Count("ReadAudioDetails"), 0U);
    int answers = 0;
    call->readAudioDetailsWithCompletionHandler([&](std::shared_ptr<VTAudioDetails> details) {
        ++answers;
        EXPECT_NE(details, nullptr);
    });
    ASSERT_EQ(native->contexts.size(), 1U);
    // The native call hands this pointer back with its answer, and it is how the answer finds its
    // handler.
    void* context = native->contexts[0];
    // A null context matches no request, the first real one runs the handler and uses it up, and
    // the repeat finds nothing. That leaves one answer out of three events.
    for (void* given : {static_cast<void*>(nullptr), context, context}) {
        // The pointer is captured by value, since the event runs at the drain, after the loop has
        // ended.
        Raise([given](ICallListener& l, const auto& s) { l.OnCallAudioDetailsAvailable(s, {}, given); });
    }
    Drain();
    EXPECT_EQ(answers, 1);
    // The native call takes no collaboration: the handler hears so, once, on the delegate queue.
    std::vector<std::int64_t> collaboration;
    call->addCollaborationWithCompletionHandler([&](Error error) { collaboration.push_back(error ? error->code() : 0); });
    EXPECT_THAT(collaboration, IsEmpty());
    Answers();
    EXPECT_THAT(collaboration, ElementsAre(6));
    // A request never answered goes with the call: no leak, and no answer after it.
    call->readVideoDetailsWithCompletionHandler([&](auto) { ++answers; });
    ASSERT_EQ(native->contexts.size(), 2U);
    void* video = native->contexts[1];
    call.reset();
    // The context now belongs to a request that went with the call. No listener is left to receive
    // it, so the pointer is not looked up.
    Raise([video](ICallListener& l, const auto& s) { l.OnCallVideoDetailsAvailable(s, {}, video); });
    Drain();
    EXPECT_EQ(answers, 1);
}

// A mute or silence request is answered by the change (or the failure) of the state it asked
// for; a change the other way, from elsewhere, leaves it pending.
TEST_F(VTCallTest, MuteAndSilenceAreAnsweredByTheStateTheyAskedFor)
{
    using Event = std::function<void(ICallListener&, const std::shared_ptr<ICall>&)>;
    // This failure carries no protocol code; the handlers are expected to hear the
    // operation-failed code.
    const CallFailure failure(eCALL_ERROR_OPERATION_FAILED);
    struct Case {
        const char* name;
        std::function<void(VTCall&, VTCompletionHandler)> request;
        Event other;   // the state the request did not ask for
        Event asked;   // the state it asked for
    };
    const Case cases[] = {
        {"mute", [](VTCall& c, auto h) { c.muteAudio(true, h); },
         [](ICallListener& l, const auto& s) { l.OnCallAudioMuteStatusChanged(s, false); },
         [](ICallListener& l, const auto& s) { l.OnCallAudioMuteStatusChanged(s, true); }},
        {"unmute fails", [](VTCall& c, auto h) { c.muteAudio(false, h); },
         [failure](ICallListener& l, const auto& s) { l.OnCallAudioMuteFailed(s, true, failure); },
         [failure](ICallListener& l, const auto& s) { l.OnCallAudioMuteFailed(s, false, failure); }},
        {"silence", [](VTCall& c, auto h) { c.silenceSpeaker(true, h); },
         [](ICallListener& l, const auto& s) { l.OnCallSpeakerSilenceStatusChanged(s, false); },
         [](ICallListener& l, const auto& s) { l.OnCallSpeakerSilenceStatusChanged(s, true); }},
        {"unsilence fails", [](VTCall& c, auto h) { c.silenceSpeaker(false, h); },
         [failure](ICallListener& l, const auto& s) { l.OnCallSpeakerSilenceFailed(s, true, failure); },
         [failure](ICallListener& l, const auto& s) { l.OnCallSpeakerSilenceFailed(s, false, failure); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        c.request(*call, Completion(c.name));
        // The failure events name the state that was asked for, not the current one, so a failure
        // for the opposite state must not answer the request either.
        Raise(c.other);
        Drain();
        EXPECT_THAT(heard, IsEmpty());
        Raise(c.asked);
        Drain();
        // The case name decides the expected text: names containing "fails" expect the error code,
        // the others "ok".
        EXPECT_THAT(heard, ElementsAre(std::string(c.name) + (std::string(c.name).find("fails") != std::string::npos
                                                                  ? " " + std::to_string(VTErrorCodeOperationFailed)
                                                                  : " ok")));
    }
}

// A details request races the call's end from another thread: each is answered exactly once,
// by the call's end when it came first, never left waiting.
TEST_F(VTCallTest, DetailsRequestsRacingTheCallsEndAreAnsweredOnce)
{
    constexpr int kRounds = 5000;
    constexpr int kRequests = 8;
    for (int round = 0; round < kRounds; ++round) {
        // A new native call is needed in each round, because a call that has ended answers later
        // requests at once and leaves nothing to race. Ids start at 1000.
        auto racing = std::make_shared<test::CFakeCall>(hub, static_cast<std::uint32_t>(1000 + round));
        const std::shared_ptr<VTCall> raced = VTCall::Impl::callForNativeCall(racing);
        std::atomic<int> answers{0};
        std::atomic<bool> go{false};
        std::thread asking([&] {
            while (!go.load()) {
            }
            for (int i = 0; i < kRequests; ++i) {
                // The counter is a local of the round, so the answers have to be drained before
                // the round ends.
                raced->readAudioDetailsWithCompletionHandler([&](auto) { ++answers; });
            }
        });
        // Both start at once; the end comes a little later each round, so that the rounds
        // place it all along the requests.
        go = true;
        // Being volatile, the variable keeps the compiler from removing the delay loop.
        [[maybe_unused]] volatile int spun = 0;
        // The delay grows by 10 spins a round, from 0 to 990, and then starts over: round 137
        // spins 370 times. Over 5000 rounds each delay is tried 50 times.
        for (int spin = 0; spin < (round % 100) * 10; ++spin) {
            spun = spin;
        }
        // Ends the call directly on this thread instead of through a queued event, so that it
        // really runs beside the requests.
        VTCall::Impl::of(*raced).finish(VTErrorCodeInvalidState);
        // Joined before the drain, so that the eight requests have all been made and no answer can
        // be queued after it.
        asking.join();
        Answers();
        // Asked before the end, the end answers them (the native call here never does); asked
        // after it, they are answered at once.
        ASSERT_EQ(answers.load(), kRequests) << "round " << round;
    }
}

TEST_F(VTCallTest, AnEventAfterTheCallWentSendsNothing)
{
    delegate->callDidEstablish = [&](auto) { heard.push_back("established"); };
    // Raised while the call still exists and delivered after it has gone: the queued event must
    // not keep the call alive or reach its delegate.
    Raise([](ICallListener& l, const auto& s) { l.OnCallEstablished(s); });
    call.reset();
    Drain();
    EXPECT_THAT(heard, IsEmpty());
}

// The host may let go of its last reference inside a message: the call and its listener go
// at the message's end, and the events queued after it reach nobody.
TEST_F(VTCallTest, TheHostMayLetGoOfTheCallInsideAMessage)
{
    delegate->callDidEstablish = [&](std::shared_ptr<VTCall>) {
        heard.push_back("established");
        // Drops the fixture's reference while the call is delivering a message. The handler's own
        // parameter still holds the call, so it lives until the handler returns.
        call.reset();
    };
    delegate->callDidEnd_reason = [&](auto, std::int64_t) { heard.push_back("ended"); };
    call->holdWithCompletionHandler(Completion("hold"));
    Raise([](ICallListener& l, const auto& s) { l.OnCallEstablished(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallHeld(s); });
    Raise([](ICallListener& l, const auto& s) { l.OnCallEnded(s, eEND_CALL_REASON_LOCAL); });
    Drain();
    // Neither the end nor an answer to the pending hold is heard, because the listener went with
    // the call before the later events were delivered.
    EXPECT_THAT(heard, ElementsAre("established"));
    EXPECT_FALSE(native->HasListeners());
}

TEST_F(VTCallTest, NativeValuesReadAsHostValues)
{
    struct Case {
        std::int64_t got;
        std::int64_t want;
    };
    // Native and host numbers differ, so a plain cast would not do: call states 2 and 3 map to
    // named host states, alert type 14 reads as 15 and 15 as 0, and incoming video status swaps 0
    // and 1. Values such as precedence 9 or video status 7 show what a number without a
    // counterpart of its own becomes.
    const Case cases[] = {
        {VTCall::Impl::mapCallState(2), VTCallStateRemoteAlerting},
        {VTCall::Impl::mapCallState(3), VTCallStateAlerting},
        {VTCall::Impl::mapCallState(14), VTCallStateEnded},
        {VTCall::Impl::mapPrecedenceLevel(-1), 0},
        {VTCall::Impl::mapPrecedenceLevel(6), 4},
        {VTCall::Impl::mapPrecedenceLevel(9), 1},
        {VTCall::Impl::mapPreemptionReason(-1), 0},
        {VTCall::Impl::mapPreemptionReason(5), 1},
        {VTCall::Impl::mapIncomingVideoStatus(0), 1},
        {VTCall::Impl::mapIncomingVideoStatus(1), 0},
        {VTCall::Impl::mapIncomingVideoStatus(7), 2},
        {VTCall::Impl::mapAlertType(14), 15},
        {VTCall::Impl::mapAlertType(15), 0},
        {VTCall::Impl::mapVTAllowedVideoDirectionForAllowedVideoDirection(2), 3},
        {VTCall::Impl::mapSupervisorCallType(1), 2},
        {VTCall::Impl::mapCallEndReason(eEND_CALL_REASON_LOCAL), 0},
        {VTCall::Impl::mapCallEndReason(eEND_CALL_REASON_REMOTE), 1},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index in the message tells which row failed, since the rows have no names.
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
    }
    // Changed on the fake after the host call was made, so the state is read from the native call
    // when asked for, not kept.
    native->state = eCALL_STATE_REMOTE_ALERTING;
    EXPECT_EQ(VTCall::stringForCallState(call->state()), "Remote alerting");
}

TEST_F(VTCallTest, DescriptionNamesTheRemotePartyOnlyWhenThereIsOne)
{
    // Without a remote party the text goes straight from the redirection flag to the supervisor
    // type, with no colon and no empty brackets.
    EXPECT_EQ(call->description(),
              "Call 7 (Idle) CanAutoAnswer <false> IsAutoAnswerEnabled <false> IsServiceObserving <false> "
              "IsRonaOrRoofRedirection <false> supervisorCallType <ConsultSupervisor>");
    native->remoteAddress = "sip:bob@example.com";
    native->remoteDisplayName = "Bob";
    // Only the part around the remote party is compared; the name and the address are inserted
    // between two fields that were adjacent before.
    EXPECT_THAT(call->description(), ::testing::HasSubstr("<false>: Bob <sip:bob@example.com> supervisorCallType"));
}

TEST_F(VTCallTest, UserToUserInformationOnlyWhenTheCallCarriesSome)
{
    // A call that carries none gives null rather than an empty object, so a host has to test for
    // it.
    EXPECT_EQ(call->userToUserInformation(), nullptr);
    native->userToUserInformation = "C8=00FA";
    const std::shared_ptr<VTUserToUserInformation> information = call->userToUserInformation();
    ASSERT_NE(information, nullptr);
    EXPECT_EQ(information->fullUserToUserInformation(), "C8=00FA");
    // The call was never established in this test, and the missing date is an empty optional, not
    // a zero date.
    EXPECT_FALSE(call->establishedDate().has_value());
}

}  // namespace
}  // namespace vantorkit
