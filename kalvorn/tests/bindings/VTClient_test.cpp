/*
 * Drives a real client through its life and checks what the host hears, in which order and on
 * which thread. Work started on the client ends on a core thread, and its news is posted to the
 * delegate queue, or to the main queue when none is given. A recording host collects the events
 * there, while the test thread waits on a condition variable. Tests let go of their references,
 * including those the recorder keeps, and flush the queue before they end, since queued blocks may
 * still hold the client. Smaller tests cover log levels, media limits and users added directly.
 */
#include "bindings/objc/VTClientImpl.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api/User.h"
#include "api/tavel/Client_Tavel.h"
#include "bindings/objc/VTClientInternal.h"
#include "bindings/objc/VTMediaEngineLogProvider.h"
#include "bindings/objc/VTUserImpl.h"
#include "bindings/objc/internal/ClientListener.h"
#include "kalvorn/VTClientConfiguration.h"
#include "kalvorn/VTError.h"
#include "kalvorn/VTHTTPUserConfiguration.h"
#include "kalvorn/VTSignalingServer.h"
#include "kalvorn/VTUserConfiguration.h"
#include "platform/foundation/AssertionHandler.h"
#include "platform/pellumar/VTMediaServices.h"
#include "support/FakeUser.h"
#include "support/QueueFlush.h"
#include "support/ScratchDirectory.h"
#include "support/ThreadCount.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using platform::dispatch::Queue;
using platform::foundation::NSError;
// An upper limit only: a wait ends as soon as its condition holds, so the full time is spent just
// when something fails.
constexpr auto kWait = 30s;

// Polls (in real time, briefly) until the object is gone: a completion the core still
// holds may let go of it on the core thread.
template <class T>
bool WaitUntilExpired(const std::weak_ptr<T>& weak)
{
    // The steady clock is not moved by changes of the system time, which could otherwise cut the
    // wait short or stretch it.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!weak.expired()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// What the host hears, with the thread each message came on.
class Host {
public:
    // The delegate's functions capture this object by plain pointer, so a Host must outlive each
    // message that can still arrive through its delegate.
    Host() : delegate(std::make_shared<VTClientDelegate>())
    {
        delegate->clientDidShutdown = [this](std::shared_ptr<VTClient> client) { Heard("shutdown", client); };
        // Heard wakes the waiting test before the user is stored, and the store takes no lock.
        // Read users only after a later event from the same serial queue, or when the calls came
        // on the test's own thread.
        delegate->client_didCreateUser = [this](std::shared_ptr<VTClient> client, std::shared_ptr<VTUser> user) {
            Heard("created " + user->userId(), client);
            users.push_back(user);
        };
        delegate->client_didRemoveUser = [this](std::shared_ptr<VTClient> client, std::shared_ptr<VTUser> user) {
            Heard("removed " + user->userId(), client);
            users.push_back(user);
        };
    }

    // The three lists grow together under one lock, so the same index in each belongs to the same
    // event. The client is kept by a strong reference: clear clients before expecting a client to
    // go away.
    void Heard(const std::string& event, const std::shared_ptr<VTClient>& client = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        threads.push_back(std::this_thread::get_id());
        clients.push_back(client);
        changed.notify_all();
    }
    // Counts events since the Host was made, not since the last wait: after one event, waiting for
    // the next means WaitFor(2). Events that came before the call count as well.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return events.size() >= count; });
    }
    // Looks through the whole list, so it does not matter which other events come before or after
    // the one wanted.
    bool WaitForEvent(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait,
                                [&] { return std::find(events.begin(), events.end(), event) != events.end(); });
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events.size();
    }
    // What the queue held before has run.
    static std::thread::id Flush(const std::shared_ptr<Queue>& queue)
    {
        // The result is the thread the queue runs on, which tests compare with the threads of
        // their events. A default id stands for no thread and fails the check.
        const std::thread::id thread = test::FlushQueue(queue, kWait);
        EXPECT_NE(thread, std::thread::id());
        return thread;
    }

    std::shared_ptr<VTClientDelegate> delegate;
    // Guards events, threads and clients. Tests read them without it once nothing more can be
    // added.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    std::vector<std::shared_ptr<VTClient>> clients;
    std::vector<std::shared_ptr<VTUser>> users;
};

using test::CFakeUser;

class VTClientTest : public ::testing::Test {
protected:
    // The body runs before the members are destroyed, so the scratch directory and the host are
    // still there while the core thread finishes. A test must have let go of its client by then,
    // or the wait fails.
    ~VTClientTest() override
    {
        // The core thread ends after the client has gone.
        EXPECT_TRUE(test::WaitUntilNoThreadNamed("Norvane Vantor "));
        // Handler and level belong to the class, not to one client, so they would carry over into
        // the next test.
        VTClient::setLogHandler(nullptr);
        VTClient::setLogLevel(VTLogLevelError);
    }

    std::shared_ptr<VTClientConfiguration> Configuration(bool cellularCallDetection = true)
    {
        auto configuration = VTClientConfiguration::initWithDataDirectory(directory.Path().string());
        configuration->setCellularCallDetectionEnabled(cellularCallDetection);
        return configuration;
    }

    test::CScratchDirectory directory;
    Host host;
};

TEST_F(VTClientTest, PrivateDelegateQueueHearsTheShutdownOnceOnItsThread)
{
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    // Learnt before the client exists, from a block of the test's own, so that the thread of the
    // shutdown message can be compared with it later.
    const std::thread::id queueThread = Host::Flush(queue);
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->delegateQueue(), queue);
    EXPECT_EQ(client->delegate(), host.delegate);
    ASSERT_NE(client->mediaServices(), nullptr);
    EXPECT_NE(client->mediaServices()->nativeEngine(), nullptr);

    client->shutdown(true);
    ASSERT_TRUE(host.WaitFor(1));
    // The core is gone: it cannot be asked.
    EXPECT_FALSE(client->prepareForBackgroundInterval(1.5));
    // From here the test gives up its strong references one by one, its own and the one recorded
    // with the shutdown event; the weak one then shows whether anybody else still holds the
    // client.
    const std::weak_ptr<VTClient> weak = client;
    client.reset();
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        host.clients.clear();
    }
    // The delegate queue lets go of the client once the drain is over.
    Host::Flush(queue);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(host.events, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(host.threads, std::vector<std::thread::id>{queueThread});
}

TEST_F(VTClientTest, WithoutAQueueNothingArrivesUntilTheMainQueueIsPumped)
{
    const std::shared_ptr<Queue> main = Queue::main();
    // Clears what earlier tests may have left in the shared main queue, so that it is not run as
    // part of this one.
    main->drain();
    // The handler below waits for one of the core's lines, and the level is raised first because
    // the fixture leaves it at Error between tests.
    VTClient::setLogLevel(VTLogLevelInfo);
    // Shared with the handler: the core thread may still write lines after this test.
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        bool shutDown = false;
    };
    auto seen = std::make_shared<Seen>();
    // The log line tells the test that the core has finished without pumping the main queue, which
    // would deliver the very notice that must still be waiting. Both fragments have to be in the
    // same line.
    VTClient::setLogHandler([seen](VTLogLevel, std::optional<std::string>, std::string message) {
        if (message.find("CCoreFacilities") != std::string::npos &&
            message.find("::OnShutdownComplete()") != std::string::npos) {
            std::lock_guard<std::mutex> lock(seen->mutex);
            seen->shutDown = true;
            seen->changed.notify_all();
        }
    });
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->delegateQueue(), main);
    client->shutdown(true);
    {
        std::unique_lock<std::mutex> lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, kWait, [&] { return seen->shutDown; }));
    }
    // The core has finished; its notice waits in the main queue.
    EXPECT_EQ(host.Count(), 0u);
    // The main queue runs its blocks on the thread that pumps it, so the shutdown is recorded with
    // the test's own thread id.
    EXPECT_TRUE(main->runUntil([&] { return host.Count() > 0; }, kWait));
    EXPECT_EQ(host.events, std::vector<std::string>{"shutdown"});
    EXPECT_EQ(host.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(host.clients, std::vector<std::shared_ptr<VTClient>>{client});
    // The recorded reference goes first, then the test's; the drain runs blocks that may still be
    // queued and hold the client.
    host.clients.clear();
    client.reset();
    main->drain();
}

TEST_F(VTClientTest, LogLevelAndHandlerCarryLibraryLinesWithLevelAndTag)
{
    // A value that names no level is taken as Error, and the media framework's level follows each
    // change: 1 for Error, 3 for Debug.
    VTClient::setLogLevel(static_cast<VTLogLevel>(7));
    EXPECT_EQ(VTClient::logLevel(), VTLogLevelError);
    EXPECT_EQ(VTMediaServicesInstance::logLevel(), 1);
    VTClient::setLogLevel(VTLogLevelDebug);
    EXPECT_EQ(VTClient::logLevel(), VTLogLevelDebug);
    EXPECT_EQ(VTMediaServicesInstance::logLevel(), 3);
    VTClient::setLogLevel(VTLogLevelInfo);

    using Line = std::tuple<VTLogLevel, std::optional<std::string>, std::string>;
    // Shared with the handler: the core thread may still write lines after this test.
    struct Lines {
        std::mutex mutex;
        std::vector<Line> lines;
    };
    auto heard = std::make_shared<Lines>();
    VTClient::setLogHandler([heard](VTLogLevel level, std::optional<std::string> tag, std::string message) {
        std::lock_guard<std::mutex> lock(heard->mutex);
        heard->lines.emplace_back(level, std::move(tag), std::move(message));
    });
    EXPECT_TRUE(VTClient::logHandler());
    // The empty delegate is deliberate here: only the log is looked at, and lines must come
    // without anyone to tell events to.
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), {}, Queue::serial("q"));
    ASSERT_NE(client, nullptr);
    // The media framework's lines come in through the shared log provider.
    VTMediaServicesInstance::logProvider()->onLogMessage("media line", 2, std::string("Media"));
    // The level is Info at this point, yet a Debug line the host logs itself is expected to reach
    // the handler.
    VTClient::log(VTLogLevelDebug, std::nullopt, "host line");
    client.reset();

    // Held for all the checks below, as the core thread may still add lines and move the vector's
    // storage while it is being searched.
    std::lock_guard<std::mutex> lock(heard->mutex);
    const std::vector<Line>& lines = heard->lines;
    // The core's own lines: its level, no tag.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const Line& line) {
        return std::get<2>(line).find("CClient::Create()") != std::string::npos && std::get<0>(line) == VTLogLevelInfo &&
               !std::get<1>(line);
    }));
    // Level 2 of the media framework arrives as Warning, and the tag is kept, unlike the core's
    // own lines, which have none.
    EXPECT_NE(std::find(lines.begin(), lines.end(), Line{VTLogLevelWarning, "Media", "media line"}), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), Line{VTLogLevelDebug, std::nullopt, "host line"}), lines.end());
    // Nothing below the level is built.
    for (const auto& line : lines) {
        EXPECT_LE(std::get<0>(line), VTLogLevelDebug);
    }
}

// Letting go of the client ends its queue of host callbacks before its native client shuts
// down: what the shutdown would still tell the host is refused (the queue's error line says
// so), and nothing reaches the host, however long it pumps the queue later.
TEST_F(VTClientTest, LettingGoEndsTheHostCallbacksBeforeTheShutdown)
{
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    auto heard = std::make_shared<Lines>();
    // Keeps error lines only, as the refusal is reported at that level. The list is shared with
    // the handler, which can outlive this function's locals.
    VTClient::setLogHandler([heard](VTLogLevel level, std::optional<std::string>, std::string message) {
        if (level == VTLogLevelError) {
            std::lock_guard<std::mutex> lock(heard->mutex);
            heard->lines.push_back(std::move(message));
        }
    });
    // No queue is given, so callbacks would go to the main queue, which nobody pumps until the end
    // of the test.
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, nullptr);
    ASSERT_NE(client, nullptr);
    // The refusal is logged before this returns, so the lines can be searched at once without a
    // wait.
    client.reset();
    {
        std::lock_guard<std::mutex> lock(heard->mutex);
        EXPECT_TRUE(std::any_of(heard->lines.begin(), heard->lines.end(), [](const std::string& line) {
            return line.find("ignoring posted callback") != std::string::npos &&
                   line.find("OnClientShutdown") != std::string::npos;
        })) << "the shutdown's notice was not refused";
    }
    Queue::main()->drain();
    EXPECT_EQ(host.Count(), 0U);
}

// The host's media settings over the record's limits: the resolution only when it names
// one (0 to 7), the other limits always, cut to what the record holds.
TEST(VTClientMediaLimits, HostSettingsOverTheRecord)
{
    // The host's values have 64 bits and the record's 32, which is why the expected values have a
    // narrower type.
    struct Case {
        std::int64_t resolution;
        std::int64_t anyNetwork;
        std::int32_t expectedResolution;
        std::int32_t expectedAnyNetwork;
    };
    // 1 << 40 does not fit 32 bits and is cut to INT32_MAX, its negative to INT32_MIN. A negative
    // resolution is not refused: -2 goes through as it is, while 8 and 100 leave the record's 3.
    const Case cases[] = {
        {0, 2000, 0, 2000},   {5, 0, 5, 0},       {7, -1, 7, -1},
        {8, 2000, 3, 2000},  // 8 names no resolution: the record's stays
        {100, 1LL << 40, 3, INT32_MAX}, {-2, -(1LL << 40), -2, INT32_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.resolution);
        CMediaConfiguration record;
        // No case asks for 3, so finding it in the result means that the record's resolution was
        // left alone.
        record.m_nMaxVideoResolution = 3;
        auto video = VTVoIPConfigurationVideo::init();
        video->setMaxVideoResolution(c.resolution);
        video->setAnyNetworkBandwidthLimitKbps(c.anyNetwork);
        video->setCellularNetworkBandwidthLimitKbps(64);
        auto audio = VTVoIPConfigurationAudio::init();
        audio->setDtmfPayloadType(101);
        const CMediaConfiguration limits = objc::WithHostMediaLimits(record, audio.get(), video.get());
        EXPECT_EQ(limits.m_nMaxVideoResolution, c.expectedResolution);
        EXPECT_EQ(limits.m_nAnyNetworkBandwidthLimit, c.expectedAnyNetwork);
        EXPECT_EQ(limits.m_nCellularBandwidthLimit, 64);
        EXPECT_EQ(limits.m_nDTMFPayloadType, 101);
    }
    // Without the host's settings every value reads as 0, as its nil objects would.
    CMediaConfiguration record;
    record.m_nMaxVideoResolution = 3;
    // The resolution becomes 0 instead of staying 3, because 0 is a value that names a resolution
    // and so replaces the record's.
    const CMediaConfiguration limits = objc::WithHostMediaLimits(record, nullptr, nullptr);
    EXPECT_EQ(limits.m_nMaxVideoResolution, 0);
    EXPECT_EQ(limits.m_nAnyNetworkBandwidthLimit, 0);
    EXPECT_EQ(limits.m_nDTMFPayloadType, 0);
}

TEST(VTMediaEngineLogProvider, LevelConversions)
{
    // The last pair is a level outside the table, which falls back to 1, the same as level 0.
    // Levels 2 and 3 share media level 3, so the way back cannot tell them apart: 2 becomes 3 and
    // returns as 3.
    const std::vector<std::pair<std::int64_t, std::int64_t>> toMedia = {{0, 1}, {1, 2}, {2, 3}, {3, 3}, {9, 1}};
    for (const auto& [level, media] : toMedia) {
        EXPECT_EQ(VTMediaEngineLogProvider::convertFromVTLogLevel(static_cast<VTLogLevel>(level)), media) << level;
    }
    // Media 0 maps to 3, not to the lowest level. Values outside 0 to 5, such as 9 and -1, are
    // taken as level 0, so an unknown line is reported as an error and not lost.
    const std::vector<std::pair<std::int64_t, std::int64_t>> fromMedia = {{0, 3}, {1, 0}, {2, 1}, {3, 3},
                                                                          {4, 3}, {5, 3}, {9, 0}, {-1, 0}};
    for (const auto& [media, level] : fromMedia) {
        EXPECT_EQ(VTMediaEngineLogProvider::convertFromVTMediaLogLevel(media), static_cast<VTLogLevel>(level)) << media;
    }
}

TEST_F(VTClientTest, RefusedUserCreationCompletesOnTheDelegateQueueWithItsError)
{
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    const std::thread::id queueThread = Host::Flush(queue);
    auto configuration = Configuration();
    // The client itself is still made with an empty directory; it is the user creation that is
    // refused.
    configuration->setDataDirectory("");
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(configuration, host.delegate, queue);
    ASSERT_NE(client, nullptr);
    std::shared_ptr<const NSError> error;
    bool hadUser = true;
    // The handler writes to locals of the test by reference, so the test has to wait for it before
    // it may return.
    client->createUserWithConfiguration(VTUserConfiguration::init(),
                                        [&](std::shared_ptr<VTUser> user, std::shared_ptr<const NSError> failure) {
                                            hadUser = user != nullptr;
                                            error = failure;
                                            // Comes last: it wakes the test thread, which then
                                            // reads hadUser and error. Its lock also makes the two
                                            // writes above visible there.
                                            host.Heard("completion");
                                        });
    ASSERT_TRUE(host.WaitFor(1));
    EXPECT_FALSE(hadUser);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain(), VTErrorDomain);
    EXPECT_EQ(error->code(), 208);
    EXPECT_EQ(error->localizedDescription(), "The Client data directory is invalid.");
    EXPECT_EQ(host.threads, std::vector<std::thread::id>{queueThread});
    client->shutdown(true);
    ASSERT_TRUE(host.WaitFor(2));
    // No "created" event stands before the completion, as a refused creation has no user to
    // announce.
    EXPECT_EQ(host.events, (std::vector<std::string>{"completion", "shutdown"}));
    host.clients.clear();
    client.reset();
    Host::Flush(queue);
}

TEST_F(VTClientTest, CreatedUserIsAnnouncedThenCompletedOnTheDelegateQueue)
{
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    const std::thread::id queueThread = Host::Flush(queue);
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(false), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    std::shared_ptr<VTUser> completed;
    std::shared_ptr<const NSError> error;
    // The client tells its delegate first and the completion handler second. Both run on the same
    // serial queue, so the order in the event list is the order of the calls.
    client->createUserWithConfiguration(VTUserConfiguration::init(),
                                        [&](std::shared_ptr<VTUser> user, std::shared_ptr<const NSError> failure) {
                                            completed = user;
                                            error = failure;
                                            host.Heard("completion", client);
                                        });
    // The completion is the second event, so by now the earlier announcement has returned and its
    // user is stored.
    ASSERT_TRUE(host.WaitFor(2));
    ASSERT_THAT(host.events, ::testing::SizeIs(2));
    // rfind from position 0 tests for a prefix. The user's id is made by the core, so the rest of
    // the text is not compared.
    EXPECT_EQ(host.events[0].rfind("created ", 0), 0u) << host.events[0];
    EXPECT_EQ(host.events[1], "completion");
    EXPECT_EQ(host.threads, (std::vector<std::thread::id>{queueThread, queueThread}));
    ASSERT_NE(completed, nullptr);
    EXPECT_EQ(error, nullptr);
    ASSERT_THAT(host.users, ::testing::SizeIs(1));
    // The same object must be given to the delegate and to the completion handler, not two
    // wrappers of one native user.
    EXPECT_EQ(host.users[0], completed);
    EXPECT_EQ(host.clients[0], client);
    EXPECT_NE(VTUser::Impl::nativeUser(*completed), nullptr);

    client->shutdown(true);
    // Waits by name instead of by count, so other events heard during the shutdown do not end the
    // wait too early.
    ASSERT_TRUE(host.WaitForEvent("shutdown"));
    host.clients.clear();
    host.users.clear();
    completed.reset();
    client.reset();
    Host::Flush(queue);
}

// The native user of the HTTP call service registers as it starts: its events travel
// through the callback queue to the user's registration delegate on the delegate queue.
TEST_F(VTClientTest, RegistrationOfTheNativeUserReachesTheRegistrationDelegateOnTheDelegateQueue)
{
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    const std::thread::id queueThread = Host::Flush(queue);
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(false), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    const auto configuration = VTUserConfiguration::init();
    const auto http = VTHTTPUserConfiguration::init();
    // Turns on the HTTP call service, whose native user is the one that registers below.
    http->setEnabled(true);
    configuration->setHTTPUserConfiguration(http);
    std::shared_ptr<VTUser> user;
    client->createUserWithConfiguration(configuration, [&](std::shared_ptr<VTUser> created,
                                                           std::shared_ptr<const NSError> failure) {
        EXPECT_EQ(failure, nullptr);
        user = created;
        host.Heard("completion");
    });
    ASSERT_TRUE(host.WaitForEvent("completion"));
    ASSERT_NE(user, nullptr);

    // Used only as a recorder with its lock and waits; its own delegate is never given to the
    // client.
    Host registrations;
    std::vector<std::shared_ptr<VTSignalingServer>> servers;
    auto delegate = std::make_shared<VTUserRegistrationDelegate>();
    delegate->user_didStartRegistrationWithServer = [&](std::shared_ptr<VTUser> who,
                                                        std::shared_ptr<VTSignalingServer> server) {
        EXPECT_EQ(who, user);
        // Stored before Heard, so that once the third event has been counted, both server objects
        // are in the list.
        servers.push_back(server);
        registrations.Heard("start " + server->hostName());
    };
    delegate->user_didRegisterWithServer = [&](std::shared_ptr<VTUser> who, std::shared_ptr<VTSignalingServer> server) {
        EXPECT_EQ(who, user);
        servers.push_back(server);
        registrations.Heard("registered " + server->hostName());
    };
    delegate->userDidRegisterWithAllServers = [&](std::shared_ptr<VTUser> who) {
        EXPECT_EQ(who, user);
        registrations.Heard("all registered");
    };
    // Set before start, as registration begins there and an event sent without a delegate would be
    // missed.
    user->setRegistrationDelegate(delegate);
    user->start();
    ASSERT_TRUE(registrations.WaitFor(3));
    EXPECT_EQ(registrations.events, (std::vector<std::string>{"start http-identity.invalid",
                                                              "registered http-identity.invalid", "all registered"}));
    // Three copies of the queue's thread id: one expected for each of the three events.
    EXPECT_EQ(registrations.threads, (std::vector<std::thread::id>(3, queueThread)));
    // Two servers for three events, because the last message names no server.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_NE(servers[0], servers[1]) << "a new server object for each message";

    user->stop();
    client->shutdown(true);
    ASSERT_TRUE(host.WaitForEvent("shutdown"));
    // This flush lets queued callbacks finish while user, servers and registrations still exist,
    // as the delegate's functions refer to them. The one at the end does the same for blocks that
    // still hold the client.
    Host::Flush(queue);
    host.clients.clear();
    host.users.clear();
    user.reset();
    client.reset();
    Host::Flush(queue);
}

TEST_F(VTClientTest, MissingCompletionHandlerGoesToTheAssertionHandler)
{
    std::vector<std::tuple<std::string, std::string, std::int64_t, std::string>> failures;
    // The handler is shared by the whole process and writes to a local vector, so it is taken off
    // again right after the call under test.
    platform::foundation::AssertionHandler::setHandler(
        [&](const std::string& function, const std::string& file, std::int64_t line, const std::string& text) {
            failures.emplace_back(function, file, line, text);
        });
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    // Both arguments are null, but just one failure is expected: a missing configuration is
    // allowed, a missing handler is not.
    client->createUserWithConfiguration(nullptr, nullptr);
    platform::foundation::AssertionHandler::setHandler(nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(std::get<1>(failures[0]), "VTClient_Tavel");
    EXPECT_EQ(std::get<2>(failures[0]), 182);
    EXPECT_EQ(std::get<3>(failures[0]), "Invalid parameter not satisfying: handler != nil");
    // The creation goes on without a handler to tell.
    client->shutdown(true);
    ASSERT_TRUE(host.WaitFor(1));
    EXPECT_EQ(host.events.back(), "shutdown");
    host.clients.clear();
    client.reset();
    Host::Flush(queue);
}

TEST_F(VTClientTest, NativeUsersAndTheAudioSession)
{
    for (const bool detection : {false, true}) {
        SCOPED_TRACE(detection ? "cellular call detection" : "no cellular call detection");
        // A fresh recorder for each round, so events start empty. It is declared before the client
        // and therefore outlives it, as the delegate's functions point into it.
        Host heard;
        std::shared_ptr<VTClient> client =
            VTClient::initWithConfiguration(Configuration(detection), heard.delegate, Queue::serial("delegate"));
        ASSERT_NE(client, nullptr);
        auto first = std::make_shared<CFakeUser>("1");
        auto second = std::make_shared<CFakeUser>("2");
        // A null user gives no wrapper and no event, as the list of events further down shows.
        EXPECT_EQ(VTClient::Impl::addNativeUser(*client, nullptr), nullptr);

        const std::shared_ptr<VTUser> wrapper = VTClient::Impl::addNativeUser(*client, first);
        ASSERT_NE(wrapper, nullptr);
        EXPECT_EQ(VTUser::Impl::nativeUser(*wrapper), first);
        EXPECT_EQ(wrapper->userId(), "1");
        // Without detection this reports true: the first user, told false when added, now hears
        // true. With detection it reports false, which must not reach the user, whose list stays
        // at the one true.
        client->audioSessionDidBecomeActive(!detection);
        VTClient::Impl::addNativeUser(*client, second);
        // With detection each user watches the audio session itself: the host's report is ignored.
        EXPECT_EQ(first->availability, detection ? std::vector<bool>{true} : (std::vector<bool>{false, true}));
        // Added after the report, so without detection this user starts from the state the client
        // remembered and hears true once, never false.
        EXPECT_EQ(second->availability, std::vector<bool>{true});

        VTClient::Impl::removeNativeUser(*client, first);
        // Removing a user again, or one that was never added, does nothing: a single "removed 1"
        // is expected for the three calls.
        VTClient::Impl::removeNativeUser(*client, first);
        VTClient::Impl::removeNativeUser(*client, std::make_shared<CFakeUser>("3"));
        // Compared without waiting, since adding and removing users here tells the delegate before
        // the call returns.
        EXPECT_EQ(heard.events, (std::vector<std::string>{"created 1", "created 2", "removed 1"}));
        // The removal names the VTUser the creation named.
        ASSERT_EQ(heard.users.size(), 3u);
        EXPECT_EQ(heard.users[2], wrapper);
        heard.clients.clear();
        client.reset();
    }
}

TEST_F(VTClientTest, RefusedInitialisersAndEmptyAnswers)
{
    // A client cannot be made without a configuration: the plain initialiser and a null
    // configuration both give null instead of a half-made object.
    EXPECT_EQ(VTClient::init(), nullptr);
    EXPECT_EQ(VTClient::initWithConfiguration(nullptr, host.delegate, nullptr), nullptr);
    EXPECT_EQ(VTUser::init(), nullptr);
    EXPECT_EQ(VTClient::versionString(), "4.39.1 (605.1.10 Build 1244)");

    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), {}, Queue::serial("q"));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->processRemoteNotification({{"aps", "x"}}), nullptr);
    EXPECT_EQ(client->certificateManager(), nullptr);
    EXPECT_EQ(client->downloadService(), nullptr);
    EXPECT_FALSE(client->configuredCipherSuites());
    // The client was made without a delegate, which shows that one can be set afterwards.
    client->setDelegate(host.delegate);
    EXPECT_EQ(client->delegate(), host.delegate);
    const std::shared_ptr<VTUser> user =
        VTUser::Impl::initWithSharedPointer(std::make_shared<CFakeUser>("7"), nullptr, false);
    const std::string description = user->description();
    // The address in the middle changes from run to run, so only the start and the end are
    // compared; the end is the last three characters, the closing bracket, a space and the id.
    EXPECT_EQ(description.rfind("<VTUser: 0x", 0), 0u) << description;
    EXPECT_EQ(description.substr(description.size() - 3), "> 7");
}

// A host may let go of its client without a shutdown while a creation is under way: the
// completion still runs, and everything ends with it.
TEST_F(VTClientTest, ClientLetGoOfWithACreationUnderWayEndsCleanly)
{
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    const std::weak_ptr<VTClient> weak = client;
    // The handler captures the fixture's host, which it may use after the client is released; the
    // wait below keeps the fixture alive until it has run.
    client->createUserWithConfiguration(nullptr, [&](std::shared_ptr<VTUser>, std::shared_ptr<const NSError>) {
        host.Heard("completion");
    });
    client.reset();
    ASSERT_TRUE(host.WaitFor(1));
    // Polling is needed, as the last reference may be dropped on the core thread, and flushing the
    // delegate queue does not wait for that thread.
    EXPECT_TRUE(WaitUntilExpired(weak));
    Host::Flush(queue);
    // The completion is all that is heard: neither a created user nor the shutdown is announced to
    // the delegate.
    EXPECT_EQ(host.events, std::vector<std::string>{"completion"});
}

// The native client may outlive its VTClient: a drain block queued on the delegate queue
// holds it. Letting go of the client takes its listener (which goes with it) off the native
// client first, so that nothing the native client still has queued can reach it.
TEST_F(VTClientTest, LettingGoTakesTheListenerOffANativeClientThatLivesOn)
{
    // The delegate queue holds everything queued on it until the gate opens: at the end, or
    // when the test stops early.
    const std::shared_ptr<Queue> queue = Queue::serial("delegate");
    std::promise<void> gate;
    // Blocks the queue's only thread, so later blocks pile up behind it. The future is shared
    // because a plain one can only be moved, while this one lets the block be copied.
    queue->async([opened = gate.get_future().share()] { opened.wait(); });
    // The pointer is null on purpose: a shared_ptr runs its deleter even then, when its last owner
    // lets go. Declared after the gate, it opens it before the gate is destroyed, also when an
    // ASSERT returns early; otherwise the queue would stay blocked.
    std::shared_ptr<void> opener(nullptr, [&gate](void*) { gate.set_value(); });
    std::shared_ptr<VTClient> client = VTClient::initWithConfiguration(Configuration(), host.delegate, queue);
    ASSERT_NE(client, nullptr);
    // This reference keeps the native client alive after the reset, so that it can still be asked
    // about its listener.
    const std::shared_ptr<CClient> native = VTClient::Impl::nativeClient(*client);
    // Compared by address only: the listener is deleted with the client.
    IClientListener* const listener = VTClient::Impl::listener(*client);
    // Makes the later check meaningful: the listener has to be there first for its absence to show
    // that it was taken off.
    ASSERT_TRUE(native->IsListener(listener));
    // Gives the native client work under way, so that something may still be on its way to the
    // listener when the client goes.
    client->createUserWithConfiguration(
        VTUserConfiguration::init(),
        [&](std::shared_ptr<VTUser>, std::shared_ptr<const NSError>) { host.Heard("completion"); });
    client.reset();
    EXPECT_FALSE(native->IsListener(listener));
    // Opens the gate; the flush then runs what has piled up while gate and host still exist.
    opener.reset();
    Host::Flush(queue);
}

}  // namespace
}  // namespace vantorkit
