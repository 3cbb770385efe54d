// Every request a host makes of a call is answered exactly once, on the delegate queue:
// a request still pending when the call ends or fails, when its user is removed or when
// the client shuts down (or is let go of) hears the error of that moment, and a request
// made after it is refused with the same error. The native calls are fakes that never
// answer, so only the moment can.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bindings/objc/VTCallServiceImpl.h"
#include "bindings/objc/VTClientImpl.h"
#include "kalvorn/VTAudioDetails.h"
#include "kalvorn/VTCall.h"
#include "kalvorn/VTClientConfiguration.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTUser.h"
#include "kalvorn/VTUserConfiguration.h"
#include "kalvorn/VTVideoDetails.h"
#include "support/CallServiceEnvironment.h"
#include "support/FakeCall.h"
#include "support/FakeUser.h"
#include "support/QueueFlush.h"
#include "support/ScratchDirectory.h"

namespace vantorkit {
namespace {

using platform::dispatch::Queue;
using Error = std::shared_ptr<const platform::foundation::NSError>;

// One answer a handler heard: the error code (0 for none, or for details), on which thread.
struct Answer {
    std::int64_t code = 0;
    std::thread::id thread;
};

class Answers {
public:
    void Heard(const std::string& request, std::int64_t code)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Heard[request].push_back(Answer{code, std::this_thread::get_id()});
    }
    std::map<std::string, std::vector<Answer>> Take()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return std::exchange(m_Heard, {});
    }

private:
    std::mutex m_Mutex;
    std::map<std::string, std::vector<Answer>> m_Heard;
};

// A request of the host, made with handlers that tell the answers what they heard.
using Request = std::function<void(VTCall&, Answers&, const std::string& name)>;

VTCompletionHandler Completion(Answers& answers, const std::string& name)
{
    return [&answers, name](Error error) { answers.Heard(name, error ? error->code() : 0); };
}

VTCallStatusHandler Status(Answers& answers, const std::string& name)
{
    return [&answers, name](std::int64_t status, Error error) {
        answers.Heard(name, error && status == 0 ? error->code() : -status);
    };
}

const std::vector<std::pair<std::string, Request>> kRequests = {
    {"hold", [](VTCall& c, Answers& a, const std::string& n) { c.holdWithCompletionHandler(Completion(a, n)); }},
    {"unhold", [](VTCall& c, Answers& a, const std::string& n) { c.unholdWithCompletionHandler(Completion(a, n)); }},
    {"join", [](VTCall& c, Answers& a, const std::string& n) { c.joinWithStatusHandler(Status(a, n)); }},
    {"deny", [](VTCall& c, Answers& a, const std::string& n) { c.denyWithCompletionHandler(Completion(a, n)); }},
    {"deny with reason", [](VTCall& c, Answers& a, const std::string& n) { c.denyWithReason(2, Completion(a, n)); }},
    {"transfer", [](VTCall& c, Answers& a,
                    const std::string& n) { c.transferToRemoteAddress("sip:bob@example.com", Status(a, n)); }},
    {"transfer to call", [](VTCall& c, Answers& a, const std::string& n) { c.transferToCall(nullptr, Status(a, n)); }},
    {"transfer to voicemail", [](VTCall& c, Answers& a,
                                 const std::string& n) { c.transferToVoicemailForRemoteAddress("1000", Status(a, n)); }},
    {"mute", [](VTCall& c, Answers& a, const std::string& n) { c.muteAudio(true, Completion(a, n)); }},
    {"silence", [](VTCall& c, Answers& a, const std::string& n) { c.silenceSpeaker(true, Completion(a, n)); }},
    {"video mode", [](VTCall& c, Answers& a, const std::string& n) { c.setVideoMode(1, Completion(a, n)); }},
    {"accept video", [](VTCall& c, Answers& a, const std::string& n) { c.acceptVideo(1, Completion(a, n)); }},
    {"deny video", [](VTCall& c, Answers& a, const std::string& n) { c.denyVideoWithCompletionHandler(Completion(a, n)); }},
    {"receive preferences", [](VTCall& c, Answers& a,
                               const std::string& n) { c.setReceiveVideoResolutionPreferences({1}, Completion(a, n)); }},
    {"main preference", [](VTCall& c, Answers& a, const std::string& n) {
         c.setVideoResolutionPreferenceForMainVideoStreaming(1, Completion(a, n));
     }},
    {"audio details", [](VTCall& c, Answers& a, const std::string& n) {
         c.readAudioDetailsWithCompletionHandler([&a, n](std::shared_ptr<VTAudioDetails> details) {
             a.Heard(n, details ? -1 : 0);
         });
     }},
    {"video details", [](VTCall& c, Answers& a, const std::string& n) {
         c.readVideoDetailsWithCompletionHandler([&a, n](std::vector<std::shared_ptr<VTVideoDetails>> details) {
             a.Heard(n, details.empty() ? 0 : -1);
         });
     }},
};

// What ends the calls' requests, and the code they hear: details requests hear no details (0).
struct Moment {
    const char* name;
    std::int64_t code;
};
const Moment kMoments[] = {{"call ended", VTErrorCodeInvalidState},
                           {"call failed", VTErrorCodeInvalidState},
                           {"call removed", VTErrorCodeInvalidState},
                           {"user removed", VTErrorCodeCancelled},
                           {"host removes the user", VTErrorCodeCancelled},
                           {"client shut down", VTErrorCodeClientShutDown},
                           {"host shuts the client down", VTErrorCodeClientShutDown},
                           {"client let go of", VTErrorCodeClientShutDown}};

std::int64_t Expected(const std::string& request, std::int64_t code)
{
    return request.find("details") != std::string::npos ? 0 : code;
}

// A real client on a private delegate queue, with one user over a native call service (a
// real one, whose calls here are fakes made by the test, one per request).
class VTCallRequestsTest : public test::CallServiceTest {
protected:
    void SetUp() override
    {
        StartService();
        native->callService = service;
        auto clientDelegate = std::make_shared<VTClientDelegate>();
        clientDelegate->clientDidShutdown = [this](std::shared_ptr<VTClient>) {
            std::lock_guard<std::mutex> lock(shutdownMutex);
            shutDown = true;
            shutdownChanged.notify_all();
        };
        delegate = clientDelegate;
        auto configuration = VTClientConfiguration::initWithDataDirectory(directory.Path().string());
        client = VTClient::initWithConfiguration(configuration, delegate, queue);
        ASSERT_NE(client, nullptr);
        user = VTClient::Impl::addNativeUser(*client, native);
        ASSERT_NE(user, nullptr);
        ASSERT_NE(user->callService(), nullptr);
        queueThread = test::FlushQueue(queue);
    }
    void TearDown() override
    {
        calls.clear();
        user.reset();
        client.reset();
        test::FlushQueue(queue);
    }

    // One call per request, listed by the user's call service, which answers on the delegate queue.
    void MakeCalls()
    {
        for (std::size_t i = 0; i < kRequests.size(); ++i) {
            auto fake = std::make_shared<test::CFakeCall>(hub, static_cast<std::uint32_t>(100 + i));
            fakes.push_back(fake);
            calls.push_back(VTCallService::Impl::callForNativeCall(*user->callService(), fake));
        }
    }
    void Ask(const char* phase)
    {
        for (std::size_t i = 0; i < kRequests.size(); ++i) {
            kRequests[i].second(*calls[i], answers, kRequests[i].first + " " + phase);
        }
    }
    void AskForAUser()
    {
        client->createUserWithConfiguration(VTUserConfiguration::init(), [this](std::shared_ptr<VTUser> made, Error error) {
            answers.Heard(made ? "created" : "creation", error ? error->code() : 0);
        });
    }
    // The creation, and nothing else, heard once that the client has shut down, on the delegate queue.
    void ExpectTheClientsShutdownOnce()
    {
        test::FlushQueue(queue);
        std::map<std::string, std::vector<Answer>> heard = answers.Take();
        ASSERT_EQ(heard["creation"].size(), 1U);
        EXPECT_EQ(heard["creation"][0].code, VTErrorCodeClientShutDown);
        EXPECT_EQ(heard["creation"][0].thread, queueThread);
        EXPECT_EQ(heard.size(), 1U);
    }
    void EndTheCalls()
    {
        for (const auto& fake : fakes) {
            fake->Raise([](ICallListener& l, const auto& s) { l.OnCallEnded(s, eEND_CALL_REASON_LOCAL); });
        }
        hub->ProcessAllCallbacks();
    }
    void Happen(const Moment& moment)
    {
        const std::string name = moment.name;
        if (name == "call ended") {
            EndTheCalls();
        } else if (name == "call failed") {
            for (const auto& fake : fakes) {
                fake->Raise([](ICallListener& l, const auto& s) { l.OnCallFailed(s, CallFailure()); });
            }
            hub->ProcessAllCallbacks();
        } else if (name == "call removed") {
            // The native service lets go of the calls without an end or a failure of theirs
            // (an attachment timer that expired, say).
            queue->async([this] {
                for (const auto& fake : fakes) {
                    VTCallService::Impl::removeNativeCall(*user->callService(), fake);
                }
            });
        } else if (name == "host removes the user" || name == "host shuts the client down") {
            // The host asks; the native side then ends the calls before it reports the user
            // gone or the client shut down: the requests hear what the host did, not the ends.
            if (name == "host removes the user") {
                client->removeUser(user, false);
            } else {
                client->shutdown(false);
            }
            EndTheCalls();
            if (name == "host removes the user") {
                queue->async([this] { VTClient::Impl::removeNativeUser(*client, native); });
            }
        } else if (name == "user removed") {
            queue->async([this] { VTClient::Impl::removeNativeUser(*client, native); });
        } else if (name == "client shut down") {
            client->shutdown(true);
            std::unique_lock<std::mutex> lock(shutdownMutex);
            ASSERT_TRUE(shutdownChanged.wait_for(lock, std::chrono::seconds(30), [&] { return shutDown; }));
        } else {
            client.reset();
        }
        test::FlushQueue(queue);
    }

    test::CScratchDirectory directory;
    std::shared_ptr<Queue> queue = Queue::serial("delegate");
    std::thread::id queueThread;
    std::shared_ptr<test::CFakeUser> native = std::make_shared<test::CFakeUser>("1");
    std::shared_ptr<VTClientDelegate> delegate;
    std::shared_ptr<VTClient> client;
    std::shared_ptr<VTUser> user;
    std::vector<std::shared_ptr<test::CFakeCall>> fakes;
    std::vector<std::shared_ptr<VTCall>> calls;
    Answers answers;
    std::mutex shutdownMutex;
    std::condition_variable shutdownChanged;
    bool shutDown = false;
};

class VTCallRequestsAtAMomentTest : public VTCallRequestsTest, public ::testing::WithParamInterface<Moment> {};

TEST_P(VTCallRequestsAtAMomentTest, EveryRequestIsAnsweredOnceOnTheDelegateQueue)
{
    const Moment& moment = GetParam();
    ASSERT_NE(queueThread, std::thread::id());
    MakeCalls();
    Ask("before");
    test::FlushQueue(queue);
    EXPECT_TRUE(answers.Take().empty()) << "answered before anything happened";
    Happen(moment);
    Ask("after");
    test::FlushQueue(queue);
    std::map<std::string, std::vector<Answer>> heard = answers.Take();
    for (const auto& [request, ask] : kRequests) {
        for (const char* phase : {"before", "after"}) {
            const std::string name = request + " " + phase;
            SCOPED_TRACE(name);
            ASSERT_EQ(heard[name].size(), 1U) << "answers";
            EXPECT_EQ(heard[name][0].code, Expected(request, moment.code));
            EXPECT_EQ(heard[name][0].thread, queueThread) << "not on the delegate queue";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, VTCallRequestsAtAMomentTest, ::testing::ValuesIn(kMoments),
                         [](const ::testing::TestParamInfo<Moment>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A request refused because one of its kind is pending is answered on the delegate queue
// too, never on the caller's thread (where it would run beside, or inside, the queue's work).
TEST_F(VTCallRequestsTest, RefusalsAreAnsweredOnTheDelegateQueue)
{
    MakeCalls();
    Ask("first");
    Ask("second");
    test::FlushQueue(queue);
    std::map<std::string, std::vector<Answer>> heard = answers.Take();
    for (const auto& [request, ask] : kRequests) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(heard[request + " first"].empty());
        if (request.find("details") != std::string::npos) {
            // Several may be asked at once; none is refused.
            EXPECT_TRUE(heard[request + " second"].empty());
            continue;
        }
        ASSERT_EQ(heard[request + " second"].size(), 1U);
        EXPECT_EQ(heard[request + " second"][0].code, VTErrorCodeOperationInProgress);
        EXPECT_EQ(heard[request + " second"][0].thread, queueThread);
    }
    // The native call takes no collaboration: that is said on the delegate queue as well.
    calls[0]->addCollaborationWithCompletionHandler(Completion(answers, "collaboration"));
    test::FlushQueue(queue);
    heard = answers.Take();
    ASSERT_EQ(heard["collaboration"].size(), 1U);
    EXPECT_EQ(heard["collaboration"][0].code, VTErrorCodeNotSupported);
    EXPECT_EQ(heard["collaboration"][0].thread, queueThread);
}

// A user creation the client can no longer report (the host let go of the client first)
// hears, once and on the delegate queue, that the client has shut down. The delegate queue is
// held meanwhile, so that an answer of the native client cannot come first.
TEST_F(VTCallRequestsTest, ACreationUnansweredWhenTheClientGoesHearsItOnTheDelegateQueue)
{
    std::promise<void> release;
    queue->async([held = release.get_future().share()] { held.wait(); });
    AskForAUser();
    client.reset();
    release.set_value();
    ExpectTheClientsShutdownOnce();
}

// A user asked for once the client is shutting down hears so at once, on the delegate queue,
// while the client still lives.
TEST_F(VTCallRequestsTest, ACreationAfterTheShutdownHearsItAtOnce)
{
    client->shutdown(false);
    AskForAUser();
    ExpectTheClientsShutdownOnce();
}

// Collaboration is not taken by the native call: it hears error 6, or once the call is over
// the code that ended it.
TEST_F(VTCallRequestsTest, CollaborationHearsNotSupportedOrTheEndsCode)
{
    MakeCalls();
    calls[0]->addCollaborationWithCompletionHandler(Completion(answers, "before"));
    EndTheCalls();
    calls[0]->addCollaborationWithCompletionHandler(Completion(answers, "after"));
    test::FlushQueue(queue);
    std::map<std::string, std::vector<Answer>> heard = answers.Take();
    ASSERT_EQ(heard["before"].size(), 1U);
    EXPECT_EQ(heard["before"][0].code, VTErrorCodeNotSupported);
    ASSERT_EQ(heard["after"].size(), 1U);
    EXPECT_EQ(heard["after"][0].code, VTErrorCodeInvalidState);
}

}  // namespace
}  // namespace vantorkit
