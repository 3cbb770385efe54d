// A call's last messages as a host hears them, from a real client and user on a serial
// delegate queue, against the reference call service: a call that fails hears its failure
// and, once ended, its end; a call the host's own shutdown or user removal ends, ends locally.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kalvorn/Kalvorn.h"
#include "support/ProgramRequirement.h"
#include "support/ReferenceService.h"
#include "support/ScopedEnvironment.h"
#include "support/ScratchDirectory.h"
#include "support/TestCertificates.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Error = std::shared_ptr<const platform::foundation::NSError>;

constexpr char kToken[] = "lifecycle-token";

// What the delegates heard, in order, from the delegate queue.
class Heard {
public:
    // Called from delegate callbacks on the queue while the test thread waits. The lock is
    // released before the notification, so the woken thread does not block on it at once.
    void Add(const std::string& event)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Heard.push_back(event);
        }
        m_Changed.notify_all();
    }
    bool WaitFor(const std::string& event, std::chrono::seconds limit = 30s)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate searches the whole history, so an event that came before the wait began
        // also counts, and a wakeup for another event goes on waiting. The result is false if the
        // limit passes without the event.
        return m_Changed.wait_for(lock, limit, [&] {
            return std::find(m_Heard.begin(), m_Heard.end(), event) != m_Heard.end();
        });
    }
    // What was heard from the first event on that starts with the prefix.
    Strings From(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // rfind with position 0 can match only at the beginning, which makes this a prefix test:
        // "ended" finds both "ended local" and "ended remote". Without a match the range is empty,
        // and so is the result.
        const auto first = std::find_if(m_Heard.begin(), m_Heard.end(),
                                        [&](const std::string& event) { return event.rfind(prefix, 0) == 0; });
        return Strings(first, m_Heard.end());
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    Strings m_Heard;
};

class VTCallLifecycleTest : public ::testing::Test {
protected:
    // A client and a registered user, then a call to the service, started.
    void Start(const std::vector<std::string>& switches)
    {
        // The steps follow their dependencies: service, trust, client, user, registration, call. A
        // failed ASSERT returns from this function only, and the test body then continues.
        service = std::make_unique<test::CReferenceService>(kToken, switches);
        ASSERT_TRUE(service->IsRunning()) << "the reference service did not start";
        // The file is known only once the service exists, and the variable has to be set before
        // the client is made, so that the service's certificate authority is trusted.
        trust = std::make_unique<test::CScopedEnvironment>(
            test::CScopedEnvironment::Values{{"SSL_CERT_FILE", service->AuthorityFile()}});
        clientDelegate->clientDidShutdown = [this](auto) { heard->Add("client shut down"); };
        clientDelegate->client_didRemoveUser = [this](auto, auto) { heard->Add("user removed"); };
        client = VTClient::initWithConfiguration(VTClientConfiguration::initWithDataDirectory(directory.Path().string()),
                                                 clientDelegate, queue);
        ASSERT_NE(client, nullptr);
        auto http = VTHTTPUserConfiguration::init();
        http->setEnabled(true);
        http->setHTTPClientConfiguration(VTHTTPClientConfiguration::init());
        auto configuration = VTUserConfiguration::init();
        configuration->setHTTPUserConfiguration(http);
        std::shared_ptr<VTUser> made;
        // The handler runs on the delegate queue and stores the user before it adds the event. The
        // mutex inside Heard then orders that write before the read that follows the wait.
        client->createUserWithConfiguration(configuration, [this, &made](std::shared_ptr<VTUser> created, Error) {
            made = created;
            heard->Add("user made");
        });
        ASSERT_TRUE(heard->WaitFor("user made"));
        user = made;
        ASSERT_NE(user, nullptr);
        // Set before start, so that a fast registration cannot pass unheard.
        registration->userDidRegisterWithAllServers = [this](auto) { heard->Add("registered"); };
        user->setRegistrationDelegate(registration);
        user->start();
        // The call is created only after registration has been reported.
        ASSERT_TRUE(heard->WaitFor("registered"));

        serviceDelegate->callService_didRemoveCall = [this](auto, auto) { heard->Add("call removed"); };
        user->callService()->setDelegate(serviceDelegate);
        callDelegate->callDidEstablish = [this](auto) { heard->Add("established"); };
        callDelegate->call_didFailWithError = [this](auto, Error) { heard->Add("failed"); };
        callDelegate->callDidEnd_reason = [this](auto, std::int64_t reason) {
            // Any reason other than the remote one is recorded as "local".
            heard->Add("ended " + std::string(reason == VTCallEndReasonRemote ? "remote" : "local"));
        };
        auto info = VTCallCreationInfo::init();
        info->setCallType(VTCallTypeHTTPMeetMe);
        info->setServiceGatewayURL(service->URL());
        // The same token is given to the service at its start.
        info->setAuthorizationToken(kToken);
        info->setRemoteAddress("1000");
        call = user->callService()->createCallWithInfo(info);
        ASSERT_NE(call, nullptr);
        // The delegate is in place before the call starts; a failure or an end that comes early is
        // heard too.
        call->setDelegate(callDelegate);
        call->start();
    }
    void TearDown() override
    {
        // Released from the inside out, the call before its user and the user before its client.
        // After a Start that stopped early some of these are null, and resetting them does
        // nothing.
        call.reset();
        user.reset();
        client.reset();
    }

    // Members are destroyed in reverse order, so the directory, which holds the client's data,
    // outlasts the service, the queue and the delegates.
    test::CScratchDirectory directory;
    std::unique_ptr<test::CReferenceService> service;
    std::unique_ptr<test::CScopedEnvironment> trust;
    std::shared_ptr<platform::dispatch::Queue> queue = platform::dispatch::Queue::serial("lifecycle");
    std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    std::shared_ptr<VTClientDelegate> clientDelegate = std::make_shared<VTClientDelegate>();
    std::shared_ptr<VTUserRegistrationDelegate> registration = std::make_shared<VTUserRegistrationDelegate>();
    std::shared_ptr<VTCallServiceDelegate> serviceDelegate = std::make_shared<VTCallServiceDelegate>();
    std::shared_ptr<VTCallDelegate> callDelegate = std::make_shared<VTCallDelegate>();
    std::shared_ptr<VTClient> client;
    std::shared_ptr<VTUser> user;
    std::shared_ptr<VTCall> call;
};

// The last line has no semicolon, as the place of use supplies it. It stands ahead of Start, which
// needs the service.
#define KIT_REQUIRE_REFERENCE_SERVICE()      \
    KIT_REQUIRE_PROGRAM(test::kOpensslPath); \
    KIT_REQUIRE_PYTHON_MODULE("aiohttp")

// The failure first; the end, local, once the host has ended the failed call; then it goes.
TEST_F(VTCallLifecycleTest, AFailedCallHearsItsFailureThenItsEndOnceEnded)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    Start({"--call-outcome", "failure=404000"});
    ASSERT_TRUE(heard->WaitFor("failed"));
    // Ended only after the failure has been heard, because the end must be the result of this call
    // and not of the failure.
    call->end();
    // The removal is the last of the three events, so the list is complete when it is compared.
    ASSERT_TRUE(heard->WaitFor("call removed"));
    // The whole tail is compared, so an extra or repeated event after the failure also breaks the
    // test.
    EXPECT_EQ(heard->From("failed"), (Strings{"failed", "ended local", "call removed"}));
}

// The host's own shutdown (not graceful) or its removal of the user ends the call: this side's doing.
class VTCallEndedByTheHostTest : public VTCallLifecycleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(VTCallEndedByTheHostTest, EndsLocally)
{
    KIT_REQUIRE_REFERENCE_SERVICE();
    const bool removeUser = GetParam();
    Start({});
    // The call must be up before the host acts, so that what ends is a running call and not an
    // attempt.
    ASSERT_TRUE(heard->WaitFor("established"));
    if (removeUser) {
        client->removeUser(user, false);
    } else {
        client->shutdown(false);
    }
    // Each path has its own closing event. The call's end must be in the record by the time that
    // event is heard, since it is not waited for separately.
    ASSERT_TRUE(heard->WaitFor(removeUser ? "user removed" : "client shut down"));
    const Strings ended = heard->From("ended");
    // Stops here if no end was heard, because front() needs an element.
    ASSERT_FALSE(ended.empty());
    // The first end recorded decides: a remote end ahead of the local one would fail.
    EXPECT_EQ(ended.front(), "ended local");
}

// Bool() runs the test with false and with true: false shuts the client down, true removes the
// user. The function turns the values into readable test names.
INSTANTIATE_TEST_SUITE_P(ShutdownOrRemoval, VTCallEndedByTheHostTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "UserRemoved" : "ClientShutDown";
                         });

}  // namespace
}  // namespace vantorkit
