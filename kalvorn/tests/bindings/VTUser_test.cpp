/*
 * Drives a VTUser from both sides: the tests call the listener it registers with a fake native
 * user, as the native side would, and call the host API to see what reaches the fake. CHeard
 * supplies a registration delegate that writes each message into lists, which the tests then
 * compare. Events are expected to have arrived without the main queue being drained. The fixture
 * owns the fake, so its lists can still be read after the VTUser is gone.
 */
#include "bindings/objc/VTUserImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kalvorn/VTError.h"
#include "kalvorn/VTMessageBodyPart.h"
#include "kalvorn/VTServiceStatus.h"
#include "kalvorn/VTSignalingServer.h"
#include "platform/dispatch/Queue.h"
#include "platform/telephony/CallCenter.h"
#include "provider/interface/common/SIPMessageBodyPart.h"
#include "support/FakeUser.h"

namespace vantorkit {
namespace {

using platform::foundation::NSError;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Every message the registration delegate hears, with its arguments.
struct CHeard {
    // events and users grow together with each message, but servers, errors and payloads grow only
    // with messages that carry one. An index into servers is therefore not an index into events:
    // "failed" is the fourth event below but brings the third server.
    std::vector<std::string> events;
    std::vector<std::shared_ptr<VTUser>> users;
    std::vector<std::shared_ptr<VTSignalingServer>> servers;
    std::vector<std::shared_ptr<const NSError>> errors;
    std::vector<std::vector<std::shared_ptr<VTMessageBodyPart>>> payloads;

    // The slots keep a pointer to this object, so it must stay in place and outlive the use of the
    // delegate. Nothing here keeps the delegate itself: the caller must hold the result, because
    // the user refers to it only weakly.
    std::shared_ptr<VTUserRegistrationDelegate> Delegate()
    {
        auto delegate = std::make_shared<VTUserRegistrationDelegate>();
        // Makes a slot that notes the event under the given name. The inner lambda copies the name
        // pointer, since the factory's own parameter is gone by the time the slot runs; the string
        // literals passed in last as long as the program.
        const auto server = [this](const char* name) {
            return [this, name](std::shared_ptr<VTUser> user, std::shared_ptr<VTSignalingServer> server) {
                Heard(name, user);
                servers.push_back(server);
            };
        };
        const auto failure = [this](const char* name) {
            return [this, name](std::shared_ptr<VTUser> user, std::shared_ptr<VTSignalingServer> server,
                                std::shared_ptr<const NSError> error) {
                Heard(name, user);
                servers.push_back(server);
                errors.push_back(error);
            };
        };
        const auto plain = [this](const char* name) {
            return [this, name](std::shared_ptr<VTUser> user) { Heard(name, user); };
        };
        delegate->user_didStartRegistrationWithServer = server("start");
        delegate->user_didRegisterWithServer = server("registered");
        delegate->userDidRegisterWithAllServers = plain("all registered");
        delegate->user_didFailToRegisterWithServer_error = failure("failed");
        // The retry flag goes into the event's name, so comparing the list of events checks the
        // flag as well.
        delegate->userDidFailToRegisterWithAllServers_willRetry = [this](std::shared_ptr<VTUser> user, bool retry) {
            Heard(retry ? "all failed, retrying" : "all failed", user);
        };
        delegate->user_didStartUnregistrationWithServer = server("start unregistration");
        delegate->user_didUnregisterWithServer = server("unregistered");
        delegate->user_didFailToUnregisterWithServer_error = failure("unregistration failed");
        delegate->userDidCompleteUnregistrationWithAllServers = plain("all unregistered");
        delegate->user_didReceiveRegistrationResponsePayload_fromServer =
            [this](std::shared_ptr<VTUser> user, std::vector<std::shared_ptr<VTMessageBodyPart>> payload,
                   std::shared_ptr<VTSignalingServer> server) {
                Heard("payload", user);
                payloads.push_back(std::move(payload));
                servers.push_back(server);
            };
        return delegate;
    }
    // All slots note their event through here, which keeps events and users the same length.
    void Heard(const std::string& event, const std::shared_ptr<VTUser>& user)
    {
        events.push_back(event);
        users.push_back(user);
    }
};

class VTUserTest : public ::testing::Test {
protected:
    // Placed calls are process-wide and would otherwise reach into the next test. They are ended
    // before the queue is drained, so that anything this adds to the queue runs here too.
    ~VTUserTest() override
    {
        platform::telephony::CCellularNetwork::DisconnectAllCalls();
        // What the audio session monitors left on the main queue.
        platform::dispatch::Queue::main()->drain();
    }

    // The "4" given here is what the user's description is expected to end with.
    std::shared_ptr<test::CFakeUser> native = std::make_shared<test::CFakeUser>("4");
};

TEST_F(VTUserTest, EveryRegistrationEventReachesTheDelegateWithTheUserAndAFreshServer)
{
    const std::shared_ptr<VTUser> user = VTUser::Impl::initWithSharedPointer(native, nullptr, false);
    ASSERT_THAT(native->registrationListeners, SizeIs(1));
    // The listener belongs to the user's registration and is to be used only while the user is
    // alive.
    IUserRegistrationListener& listener = *native->registrationListeners[0];
    CHeard heard;
    // This local pointer keeps the delegate alive for the whole test.
    const auto delegate = heard.Delegate();
    user->setRegistrationDelegate(delegate);
    EXPECT_EQ(user->registrationDelegate(), delegate);

    const CSignalingServer server("sip.example.org", {{eSIGNALING_TRANSPORT_TLS, 5061}}, 0);
    IUserRegistrationListener::RegistrationFailure failure;
    // Reason 2 is expected to come out as code 100 in VTErrorDomain, with the text checked below.
    failure.m_unReason = 2;
    failure.m_nSecondsUntilRetry = 30;
    // The two parts differ in type, so the checks below notice a changed order.
    const std::vector<std::shared_ptr<CSIPMessageBodyPart>> parts = {
        std::make_shared<CSIPMessageBodyPart>(std::vector<std::uint8_t>{'1'}, "text/plain", "", ""),
        std::make_shared<CSIPMessageBodyPart>(std::vector<std::uint8_t>{'2'}, "application/xml", "", "")};
    listener.OnUserRegistrationInProgress(native, server);
    listener.OnUserRegistrationSuccessful(native, server);
    listener.OnUserAllRegistrationsSuccessful(native);
    listener.OnUserRegistrationFailed(native, server, failure);
    listener.OnUserAllRegistrationsFailed(native, true);
    listener.OnUserUnregistrationInProgress(native, server);
    listener.OnUserUnregistrationSuccessful(native, server);
    listener.OnUserUnregistrationFailed(native, server, failure);
    listener.OnUserUnregistrationComplete(native);
    listener.OnRegistrationResponsePayloadReceived(native, parts, server);
    // An empty payload must still be announced, with an empty list.
    listener.OnRegistrationResponsePayloadReceived(native, {}, server);

    EXPECT_THAT(heard.events, ElementsAre("start", "registered", "all registered", "failed", "all failed, retrying",
                                          "start unregistration", "unregistered", "unregistration failed",
                                          "all unregistered", "payload", "payload"));
    for (const std::shared_ptr<VTUser>& each : heard.users) {
        EXPECT_EQ(each, user);
    }
    // Eight of the eleven events name a server: six about a single server and the two payloads.
    // The three about all servers do not.
    ASSERT_THAT(heard.servers, SizeIs(8));
    for (const std::shared_ptr<VTSignalingServer>& each : heard.servers) {
        ASSERT_NE(each, nullptr);
        EXPECT_EQ(each->hostName(), "sip.example.org");
        // The native TLS transport is expected under key 1 on the host side.
        EXPECT_EQ(each->transportTypeToPortMap(), (VTSignalingServer::TransportTypeToPortMap{{1, 5061}}));
    }
    // Both objects are still held by the list, so different pointers really mean different
    // objects.
    EXPECT_NE(heard.servers[0], heard.servers[1]) << "a new object for each event";
    // Only the two failures of a single server carry an error; "all failed" brings just the retry
    // flag.
    ASSERT_THAT(heard.errors, SizeIs(2));
    EXPECT_EQ(heard.errors[0]->domain(), VTErrorDomain);
    EXPECT_EQ(heard.errors[0]->code(), 100);
    EXPECT_EQ(heard.errors[0]->localizedDescription(), "Could not connect to the server.");
    ASSERT_THAT(heard.payloads, SizeIs(2));
    ASSERT_THAT(heard.payloads[0], SizeIs(2));
    EXPECT_EQ(heard.payloads[0][0]->mimeType(), "text/plain");
    EXPECT_EQ(heard.payloads[0][1]->mimeType(), "application/xml");
    EXPECT_THAT(heard.payloads[1], IsEmpty());
}

TEST_F(VTUserTest, WithoutADelegateOrItsSlotNothingIsSentAndTheListenerGoesWithTheUser)
{
    std::shared_ptr<VTUser> user = VTUser::Impl::initWithSharedPointer(native, nullptr, false);
    // A raw pointer is enough: after the user is gone it is only compared, never followed.
    IUserRegistrationListener* listener = native->registrationListeners.at(0);
    const CSignalingServer server("sip.example.org", {}, 0);
    // No delegate is set yet, so this call must simply do nothing.
    listener->OnUserRegistrationSuccessful(native, server);

    CHeard heard;
    auto delegate = heard.Delegate();
    // One slot is emptied while the delegate stays set. The event for it must be dropped and the
    // next one, whose slot is filled, still delivered.
    delegate->user_didRegisterWithServer = nullptr;
    user->setRegistrationDelegate(delegate);
    listener->OnUserRegistrationSuccessful(native, server);
    listener->OnUserAllRegistrationsSuccessful(native);
    EXPECT_THAT(heard.events, ElementsAre("all registered"));
    // This drops the only strong pointer to the delegate, so the user must now report none.
    delegate.reset();
    EXPECT_EQ(user->registrationDelegate(), nullptr) << "held weakly";
    // The "all registered" event stored a strong pointer to the user. Without clearing it, the
    // reset below would not destroy the user and the listener would stay registered.
    heard.users.clear();

    user.reset();
    EXPECT_THAT(native->registrationListeners, IsEmpty());
    EXPECT_THAT(native->removedRegistrationListeners, ElementsAre(listener));
}

TEST_F(VTUserTest, StartAndStopDriveTheNativeUserAndWithDetectionTheAudioSessionMonitor)
{
    // A cellular call is under way: only a user that watches for them tells its native user.
    platform::telephony::CCellularNetwork::PlaceCall(platform::telephony::CallState::eConnected);
    for (const bool detection : {false, true}) {
        SCOPED_TRACE(detection ? "cellular call detection" : "no detection");
        // Each round has its own fake, because its lists of calls would otherwise carry over.
        const auto watched = std::make_shared<test::CFakeUser>();
        const std::shared_ptr<VTUser> user = VTUser::Impl::initWithSharedPointer(watched, nullptr, detection);
        user->start();
        EXPECT_THAT(watched->calls, ElementsAre("Start"));
        // With detection, the call already under way must be reported once, as not available, when
        // the user starts. Without detection nothing is reported.
        EXPECT_EQ(watched->availability, detection ? std::vector<bool>{false} : std::vector<bool>{});
        user->stop();
        // The second round shows that a stopped user can be started again and that the native user
        // is told each time.
        user->start();
        user->stop();
        EXPECT_THAT(watched->calls, ElementsAre("Start", "Stop", "Start", "Stop"));
    }
}

TEST_F(VTUserTest, ServiceStatusesAndTheServicesThatDoNotExist)
{
    const std::shared_ptr<VTUser> user = VTUser::Impl::initWithSharedPointer(native, nullptr, false);
    // The fake's initial status is expected to read as disabled for reason 1; 0 then means
    // enabled.
    EXPECT_EQ(user->callServiceStatus()->disabledReason(), 1u);
    native->callServiceStatus = 0;
    EXPECT_TRUE(user->callServiceStatus()->enabled());
    native->callServiceStatus = 2;
    EXPECT_EQ(user->callServiceStatus()->disabledReason(), 2u);
    EXPECT_NE(user->callServiceStatus(), user->callServiceStatus()) << "a new object for each question";
    // The fake sets nothing for these services, and each must answer with a disabled status for
    // reason 1, not with null.
    for (const auto& status :
         {user->contactServiceStatus(), user->messagingServiceStatus(), user->collaborationServiceStatus(),
          user->callFeatureServiceStatus(), user->presenceServiceStatus(), user->pushNotificationServiceStatus(),
          user->callLogServiceStatus(), user->voiceMessagingServiceStatus(), user->merrowgateServiceStatus(),
          user->sharedControlServiceStatus(), user->otherPhoneServiceStatus(), user->agentServiceStatus()}) {
        EXPECT_FALSE(status->enabled());
        EXPECT_EQ(status->disabledReason(), 1u);
    }
    // This status is null where the others are objects, so a caller has to test the pointer before
    // asking it anything.
    EXPECT_EQ(user->visualVoiceMailServiceStatus(), nullptr);
    EXPECT_EQ(user->callFeatureService(), nullptr);
    EXPECT_EQ(user->agentService(), nullptr);
    EXPECT_TRUE(user->externalAppIds().empty());
    user->setSignalingServerGroup(nullptr);
    EXPECT_EQ(user->signalingServerGroup(), nullptr);
    EXPECT_EQ(VTUser::Impl::nativeUser(*user), native);
    const std::string description = user->description();
    // rfind with position 0 matches only at the start, which makes it a prefix test. The address
    // in between changes from run to run, so only the two ends are compared.
    EXPECT_EQ(description.rfind("<VTUser: 0x", 0), 0u) << description;
    EXPECT_EQ(description.substr(description.size() - 3), "> 4");
    EXPECT_EQ(VTUser::init(), nullptr);
}

}  // namespace
}  // namespace vantorkit
