/*
 * Puts a host call service (the facade) over a native service whose provider is a fake, and checks
 * what the host sees of it. A call is created through the facade or handed to it as a fake native
 * call. The delegate's handlers copy what they hear into the fixture's vectors, and the tests
 * compare those with the facade's own lists. Service callbacks are queued, so nothing reaches the
 * delegate until the hub processes them. The remaining tests cover the conversion of creation info
 * to the native record and the call service a user hands out.
 */
#include "bindings/objc/VTCallServiceImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "api/CallCreationInfo.h"
#include "bindings/objc/VTCallCreationInfoImpl.h"
#include "bindings/objc/VTCallImpl.h"
#include "bindings/objc/VTUserImpl.h"
#include "platform/foundation/AssertionHandler.h"
#include "support/CallServiceEnvironment.h"
#include "support/FakeCall.h"
#include "support/FakeUser.h"

namespace vantorkit {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An absent list and an empty one both give an empty vector here, so tests that care about the
// difference look at the optional itself.
std::vector<std::int64_t> Ids(const std::optional<VTCallService::Calls>& calls)
{
    std::vector<std::int64_t> ids;
    for (const std::shared_ptr<VTCall>& call : calls.value_or(VTCallService::Calls())) {
        ids.push_back(call->callId());
    }
    return ids;
}

std::shared_ptr<VTCallCreationInfo> MeetingInfo()
{
    return VTCallCreationInfo::initMeetMeCallWithConferenceId("room", std::nullopt, std::nullopt, std::nullopt,
                                                              test::kGatewayURL, std::nullopt, std::nullopt,
                                                              "sip:room@example.com", false);
}

// The host's call service over a real native call service whose provider is a fake; the
// test thread is the core thread and the delegate queue.
class VTCallServiceTest : public test::CallServiceTest {
protected:
    void SetUp() override
    {
        StartService();
        // The native service has to be started first: without one the facade is null, and the
        // assertion below then keeps the test body from running.
        facade = VTCallService::Impl::initWithNativeCallService(service);
        ASSERT_NE(facade, nullptr);
        delegate->callService_didCreateCall = [this](auto callService, std::shared_ptr<VTCall> call) {
            EXPECT_EQ(callService, facade);
            created.push_back(call);
        };
        delegate->callService_didRemoveCall = [this](auto, std::shared_ptr<VTCall> call) {
            // No longer listed when the delegate hears it.
            removed.push_back(call);
            // Read inside the handler, because a list read after the test's steps could not show
            // whether the call had left it before the delegate was told.
            listedAtRemoval = Ids(facade->calls());
        };
        facade->setDelegate(delegate);
    }
    // The facade goes while the delegate and the recording vectors its handlers write to still
    // exist.
    void TearDown() override { facade.reset(); }

    std::shared_ptr<VTCallService> facade;
    std::shared_ptr<VTCallServiceDelegate> delegate = std::make_shared<VTCallServiceDelegate>();
    std::vector<std::shared_ptr<VTCall>> created;
    std::vector<std::shared_ptr<VTCall>> removed;
    std::vector<std::int64_t> listedAtRemoval;
};

TEST_F(VTCallServiceTest, TheCreatedCallIsTheOneTheDelegateHears)
{
    std::shared_ptr<VTCall> call;
    // The call is made in one step and examined in the next. A failed ASSERT inside a step returns
    // from that lambda only, not from the test.
    RunSteps({
        [&] { call = facade->createCallWithInfo(MeetingInfo()); },
        [&] {
            ASSERT_NE(call, nullptr);
            // Creating a call only queues the news for the delegate; the hub's next run delivers
            // it.
            EXPECT_THAT(created, IsEmpty());
            hub->ProcessAllCallbacks();
            ASSERT_EQ(created.size(), 1U);
            EXPECT_EQ(created[0], call);
            // Going from the host call to its native call and back must end at the same object, or
            // the host would hold two wrappers of one call.
            EXPECT_EQ(VTCallService::Impl::callForNativeCall(*facade, VTCall::Impl::nativeCall(*call)), call);
            EXPECT_THAT(Ids(facade->calls()), ElementsAre(call->callId()));
            ASSERT_EQ(provider->calls.size(), 1U);
            // Reached as the active call, it is the same object again.
            service->OnProviderCallEstablished(provider->calls[0]);
            EXPECT_EQ(facade->activeCall(), call);
            EXPECT_EQ(facade->activeCall(), call);
        },
    });
}

// A call the service refuses to make fails, and is removed: the delegate hears the VTCall it
// knew, no longer listed; the call's own delegate hears the failure first.
TEST_F(VTCallServiceTest, ARemovedCallLeavesTheListBeforeTheDelegateHears)
{
    provider->makesCalls = false;
    std::shared_ptr<VTCall> call;
    auto callDelegate = std::make_shared<VTCallDelegate>();
    std::vector<std::string> heard;
    callDelegate->call_didFailWithError = [&](auto, auto error) {
        // A null error is written as "failed 0", so the last check of this test demands an error
        // that is present and has a nonzero code.
        heard.push_back("failed " + std::to_string(error ? error->code() : 0));
    };
    RunSteps({
        [&] {
            call = facade->createCallWithInfo(MeetingInfo());
            // Set before the start, so that the delegate is in place when the failure arrives.
            call->setDelegate(callDelegate);
            call->start();
        },
        [&] { hub->ProcessAllCallbacks(); },
    });
    // Checked first, since the list recorded at removal would also be empty if no removal had been
    // heard.
    ASSERT_EQ(removed.size(), 1U);
    EXPECT_EQ(removed[0], call);
    EXPECT_THAT(listedAtRemoval, IsEmpty());
    // Once the last call is gone the list is absent rather than empty, as it was before the first
    // call.
    EXPECT_EQ(facade->calls(), std::nullopt);
    ASSERT_EQ(heard.size(), 1U);
    EXPECT_NE(heard[0], "failed 0");
}

TEST_F(VTCallServiceTest, CallsAreListedInAscendingNativeId)
{
    EXPECT_EQ(facade->calls(), std::nullopt);
    EXPECT_EQ(facade->ignoredCalls(), std::nullopt);
    std::vector<std::shared_ptr<test::CFakeCall>> natives;
    // The ids go in as 9, 2, 5, so neither the order of insertion nor its reverse would pass for
    // ascending order. Index 1 is therefore call 2 and index 2 is call 5.
    for (const std::uint32_t id : {9U, 2U, 5U}) {
        natives.push_back(std::make_shared<test::CFakeCall>(hub, id));
        // The returned call is dropped on purpose: asking for it is enough to list it, and the
        // service's own reference keeps it.
        VTCallService::Impl::callForNativeCall(*facade, natives.back());
    }
    EXPECT_THAT(Ids(facade->calls()), ElementsAre(2, 5, 9));
    // With calls present but none ignored, the ignored list exists and is empty; it is absent only
    // while there are no calls, as checked above.
    ASSERT_TRUE(facade->ignoredCalls().has_value());
    EXPECT_THAT(*facade->ignoredCalls(), IsEmpty());
    natives[2]->ignored = true;
    // The flag was set after the call was listed, so it is read from the native call at each
    // request. Call 5 also stays in the full list, as the last check shows.
    EXPECT_THAT(Ids(facade->ignoredCalls()), ElementsAre(5));
    // The service keeps each call alive until it is removed; one never listed changes nothing.
    const VTCall* kept = facade->calls()->front().get();
    EXPECT_EQ(VTCall::Impl::callForNativeCall(natives[1]).get(), kept);
    VTCallService::Impl::removeNativeCall(*facade, std::make_shared<test::CFakeCall>(hub, 4));
    VTCallService::Impl::removeNativeCall(*facade, natives[1]);
    EXPECT_THAT(Ids(facade->calls()), ElementsAre(5, 9));
}

TEST_F(VTCallServiceTest, CreationWithoutInfoAssertsThenGoesOnWithAZeroRecord)
{
    std::vector<std::string> assertions;
    // The handler replaces the default one for the process and writes to a local vector, so it
    // must be taken off again before the test returns.
    platform::foundation::AssertionHandler::setHandler(
        [&](const std::string& function, const std::string&, std::int64_t, const std::string& description) {
            assertions.push_back(function + ": " + description);
        });
    RunSteps({[&] {
        facade->createCallCapabilityForCallCreationInfo(nullptr);
        EXPECT_EQ(facade->createCallWithInfo(nullptr), nullptr);
    }});
    platform::foundation::AssertionHandler::setHandler(nullptr);
    EXPECT_THAT(assertions,
                ElementsAre("-[VTCallService createCallCapabilityForCallCreationInfo:]: Invalid parameter not "
                            "satisfying: callCreationInfo != nil",
                            "-[VTCallService createCallWithInfo:]: Invalid parameter not satisfying: "
                            "callCreationInfo != nil"));
}

TEST(VTCallServiceFacade, RefusedWithoutANativeService)
{
    EXPECT_EQ(VTCallService::init(), nullptr);
    EXPECT_EQ(VTCallService::Impl::initWithNativeCallService(nullptr), nullptr);
    // Pairs of native mode and expected host mode: 0, 1 and 5 pass unchanged, while 6 and -1
    // become 0.
    for (const auto& [native, host] : std::vector<std::pair<std::int32_t, std::int64_t>>{
             {0, 0}, {1, 1}, {5, 5}, {6, 0}, {-1, 0}}) {
        EXPECT_EQ(VTCallService::Impl::mapVideoMode(native), host) << native;
    }
}

TEST(VTCallCreationInfo, ConvertsToTheNativeRecord)
{
    const CCallCreationInfo plain = VTCallCreationInfo::Impl::nativeCallCreationInfo(*VTCallCreationInfo::init());
    EXPECT_TRUE(plain.applyDialingRules);
    EXPECT_EQ(plain.callType, eCALL_TYPE_DEFAULT_REGISTERED_SERVICE);
    // Joined into one string, the four fields compare equal to nothing only if each of them is
    // empty.
    EXPECT_EQ(plain.remoteAddress + plain.serviceGatewayURL + plain.conferenceId + plain.authorizationToken, "");

    const std::shared_ptr<VTCallCreationInfo> guest = VTCallCreationInfo::initWithAuthorizationToken(
        "token", "https://calls.example.com/discovery?x=1", "ctx", "sip:bob@example.com");
    // The host's id has 64 bits and the native one keeps the low 32: 4294967301 arrives as 5.
    guest->setLineAppearanceId((std::int64_t{1} << 32) + 5);
    const CCallCreationInfo record = VTCallCreationInfo::Impl::nativeCallCreationInfo(*guest);
    EXPECT_EQ(record.callType, eCALL_TYPE_HTTP_GUEST_WITH_AUTHORIZATION_TOKEN);
    EXPECT_EQ(record.serviceGatewayURL, "https://calls.example.com/discovery?x=1");
    EXPECT_EQ(record.authorizationToken, "token");
    EXPECT_EQ(record.contextId, "ctx");
    EXPECT_EQ(record.remoteAddress, "sip:bob@example.com");
    EXPECT_EQ(record.lineAppearanceId, 5);

    const std::shared_ptr<VTCallCreationInfo> meeting = MeetingInfo();
    EXPECT_EQ(VTCallCreationInfo::Impl::nativeCallCreationInfo(*meeting).callType, eCALL_TYPE_HTTP_MEETME);
    EXPECT_EQ(VTCallCreationInfo::Impl::nativeCallCreationInfo(*meeting).conferenceId, "room");
    // Type 7 becomes the default registered service, although this info was made as a meeting.
    meeting->setCallType(static_cast<VTCallType>(7));
    EXPECT_EQ(VTCallCreationInfo::Impl::nativeCallCreationInfo(*meeting).callType,
              eCALL_TYPE_DEFAULT_REGISTERED_SERVICE);
}

TEST_F(VTCallServiceTest, TheUserMakesItsCallServiceOnce)
{
    auto user = std::make_shared<test::CFakeUser>();
    EXPECT_EQ(VTUser::Impl::initWithSharedPointer(user, nullptr, false)->callService(), nullptr);
    // A host user made over a native user without a call service has none to offer, so the service
    // is set before the second host user is made.
    user->callService = service;
    const std::shared_ptr<VTUser> host = VTUser::Impl::initWithSharedPointer(user, nullptr, false);
    ASSERT_NE(host->callService(), nullptr);
    EXPECT_EQ(host->callService(), host->callService());
    EXPECT_EQ(VTCallService::Impl::nativeCallService(*host->callService()), service);
}

}  // namespace
}  // namespace vantorkit
