// The platform WebSocket task with an owner's run loop: open connections run on
// that loop's thread, and on the session's own thread once it stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/RunLoop.h"
#include "platform/websocket/WebSocketSession.h"
#include "support/ProgramRequirement.h"
#include "support/WebSocketPeer.h"

namespace vantorkit {
namespace {

using platform::websocket::CWebSocketMessage;
using platform::websocket::CWebSocketSession;
using platform::websocket::WebSocketTaskPtr;

constexpr auto kWait = std::chrono::seconds(10);

// A thread running its run loop until asked to stop, which it then tells the loop's stop handlers.
class COwnerThread {
public:
    COwnerThread()
    {
        std::promise<std::shared_ptr<platform::runloop::CRunLoop>> made;
        auto loop = made.get_future();
        m_Thread = std::thread([this, &made] {
            const auto current = platform::runloop::CRunLoop::GetCurrent();
            current->AddSource(m_pStop);
            made.set_value(current);
            while (!m_bStop) {
                current->RunOnce(-1);
            }
            m_bRunning = false;
            current->NotifyStopping();
            current->RemoveSource(m_pStop);
        });
        m_pLoop = loop.get();
        m_Id = m_Thread.get_id();
    }
    ~COwnerThread() { Stop(); }

    void Stop()
    {
        m_bStop = true;
        m_pStop->Signal();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    std::shared_ptr<platform::runloop::CRunLoop> LoopWhileRunning() const
    {
        return m_bRunning ? m_pLoop : nullptr;
    }
    std::thread::id Id() const { return m_Id; }

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{true};
    std::shared_ptr<platform::runloop::CRunLoopSource> m_pStop = std::make_shared<platform::runloop::CRunLoopSource>();
    std::shared_ptr<platform::runloop::CRunLoop> m_pLoop;
    std::thread m_Thread;
    std::thread::id m_Id;
};

class CDelegate : public platform::websocket::IWebSocketSessionDelegate {
public:
    void DidOpenWithProtocol(const WebSocketTaskPtr&, const std::string&) override { Note([&] { opened = true; }); }
    void DidCloseWithCode(const WebSocketTaskPtr&, std::int32_t code, const std::string&) override
    {
        Note([&] {
            closeCode = code;
            closeThread = std::this_thread::get_id();
        });
    }
    void DidBecomeInvalidWithError(const platform::urlsession::CUrlError*) override { Note([&] { invalid = true; }); }

    template <class P>
    bool WaitFor(P&& predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, predicate);
    }
    template <class F>
    void Note(F&& change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change();
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool opened = false;
    bool invalid = false;
    std::optional<std::int32_t> closeCode;
    std::thread::id closeThread;
};

// The owner is asked for from the session's thread, which may outlive the test's scope.
std::function<std::shared_ptr<platform::runloop::CRunLoop>()> OwnerLoopOf(const std::shared_ptr<COwnerThread>& owner)
{
    return [weak = std::weak_ptr<COwnerThread>(owner)]() -> std::shared_ptr<platform::runloop::CRunLoop> {
        const auto held = weak.lock();
        return held ? held->LoopWhileRunning() : nullptr;
    };
}

void ExpectEverySessionThreadEnds()
{
    const auto limit = std::chrono::steady_clock::now() + kWait;
    while (CWebSocketSession::LiveSessions() != 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(CWebSocketSession::LiveSessions(), 0u);
}

// The text of the task's next message, none when it does not come.
std::optional<std::string> NextText(const WebSocketTaskPtr& task)
{
    auto received = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = received->get_future();
    task->ReceiveMessage([received](std::optional<CWebSocketMessage> message, const platform::urlsession::CUrlError*) {
        received->set_value(message ? std::make_optional(message->bytes) : std::nullopt);
    });
    if (result.wait_for(kWait) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

CWebSocketMessage Text(const std::string& text) { return CWebSocketMessage{CWebSocketMessage::eType::eTEXT, text, {}}; }

// One echo round trip: the text that came back and the thread its receive completed on.
std::optional<std::pair<std::string, std::thread::id>> Echo(const WebSocketTaskPtr& task, const std::string& text)
{
    auto received = std::make_shared<std::promise<std::optional<std::pair<std::string, std::thread::id>>>>();
    auto result = received->get_future();
    task->SendMessage(CWebSocketMessage{CWebSocketMessage::eType::eTEXT, text, {}}, nullptr);
    task->ReceiveMessage([received](std::optional<CWebSocketMessage> message, const platform::urlsession::CUrlError*) {
        received->set_value(message ? std::make_optional(std::make_pair(message->bytes, std::this_thread::get_id()))
                                    : std::nullopt);
    });
    if (result.wait_for(kWait) != std::future_status::ready) {
        return std::nullopt;
    }
    return result.get();
}

// A session whose owner is a thread running its loop, with one task open on an echo peer.
class WebSocketTaskOwnerLoopTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE_PYTHON_MODULE("websockets");
        ASSERT_TRUE(peer.Start({})) << peer.PeerLog();
        platform::websocket::CWebSocketSessionConfiguration configuration;
        configuration.ownerRunLoop = OwnerLoopOf(owner);
        session = CWebSocketSession::Create(configuration, delegate);
        task = session->WebSocketTaskWithRequest(platform::urlsession::CUrlRequest(peer.Url("/")));
        task->Resume();
        ASSERT_TRUE(delegate->WaitFor([&] { return delegate->opened; }));
    }

    // Echoes until one completes on the owner's thread (the connection moves there once open).
    // A starved owner's thread has its turn taken over, so this waits for it, not for a count.
    bool EchoesReachTheOwnersLoop() { return EchoesReachTheOwnersLoop(task); }
    bool EchoesReachTheOwnersLoop(const WebSocketTaskPtr& task)
    {
        const auto limit = std::chrono::steady_clock::now() + kWait;
        for (int i = 0; std::chrono::steady_clock::now() < limit; ++i) {
            const auto echo = Echo(task, "m" + std::to_string(i));
            if (!echo || echo->first != "m" + std::to_string(i)) {
                ADD_FAILURE() << "echo " << i << (echo ? " came back as " + echo->first : " did not come back");
                return false;
            }
            if (echo->second == owner->Id()) {
                return true;
            }
        }
        ADD_FAILURE() << "no echo completed on the owner's thread";
        return false;
    }

    test::CWebSocketPeer peer;
    const std::shared_ptr<COwnerThread> owner = std::make_shared<COwnerThread>();
    const std::shared_ptr<CDelegate> delegate = std::make_shared<CDelegate>();
    std::shared_ptr<CWebSocketSession> session;
    WebSocketTaskPtr task;
};

TEST_F(WebSocketTaskOwnerLoopTest, OpenConnectionsRunOnTheOwnersLoopAndGoOnWhenItStops)
{
    const std::thread::id ownerId = owner->Id();
    EXPECT_TRUE(EchoesReachTheOwnersLoop());

    // Its loop stops: the session's own thread carries the connection on.
    owner->Stop();
    for (int i = 0; i < 3; ++i) {
        const auto echo = Echo(task, "after" + std::to_string(i));
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->first, "after" + std::to_string(i));
        EXPECT_NE(echo->second, ownerId);
    }
    task->CancelWithCloseCode(1000, "");
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->closeCode.has_value(); }));
    EXPECT_EQ(*delegate->closeCode, 1000);
    EXPECT_NE(delegate->closeThread, ownerId);
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// A message sent on the thread running the connection goes after one another thread
// sent before it, which still waits there to be handed over.
TEST_F(WebSocketTaskOwnerLoopTest, ASendOnTheRunningThreadGoesBehindOneWaitingFromAnotherThread)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    auto sent = std::make_shared<std::promise<void>>();
    auto sentFuture = sent->get_future();
    task->SendMessage(Text("go"), nullptr);
    task->ReceiveMessage([task = task, sent](std::optional<CWebSocketMessage>, const platform::urlsession::CUrlError*) {
        // The other thread's hand-over can run only after this completion.
        std::thread other([&] { task->SendMessage(Text("first"), nullptr); });
        other.join();
        task->SendMessage(Text("second"), nullptr);
        sent->set_value();
    });
    ASSERT_EQ(sentFuture.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(NextText(task), "first");
    EXPECT_EQ(NextText(task), "second");
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// Sends made one after another from their completions keep the owner's loop busy with
// handlers; an echo that comes back meanwhile is read before they end, not after. The chain
// starts on another thread (its sends are handed over to the loop) or on the loop itself, from
// a receive's completion (its sends may be written at once).
void ExpectAnEchoReadWhileSendsFollowOneAnother(const WebSocketTaskPtr& task, bool startOnTheLoop)
{
    constexpr int kSends = 20000;
    struct CChain {
        WebSocketTaskPtr task;
        std::atomic<int> sent{0};
        std::atomic<bool> echoed{false};
        std::promise<int> sentAtEcho;
        std::promise<void> ended;
        // The session's thread: the next send, until the echo came or all are sent.
        static void Next(const std::shared_ptr<CChain>& chain)
        {
            if (chain->echoed || chain->sent == kSends) {
                chain->ended.set_value();
                return;
            }
            ++chain->sent;
            chain->task->SendMessage(Text("x"), [chain](const platform::urlsession::CUrlError* error) {
                if (error != nullptr) {
                    chain->ended.set_value();
                    return;
                }
                Next(chain);
            });
        }
        void Start(const std::shared_ptr<CChain>& chain)
        {
            task->ReceiveMessage([chain](std::optional<CWebSocketMessage>, const platform::urlsession::CUrlError*) {
                chain->sentAtEcho.set_value(chain->sent);
                chain->echoed = true;
            });
            task->SendMessage(Text("mark"), [chain](const platform::urlsession::CUrlError*) { CChain::Next(chain); });
        }
    };
    auto chain = std::make_shared<CChain>();
    chain->task = task;
    auto echo = chain->sentAtEcho.get_future();
    auto ended = chain->ended.get_future();
    if (startOnTheLoop) {
        task->SendMessage(Text("go"), nullptr);
        task->ReceiveMessage([chain](std::optional<CWebSocketMessage>, const platform::urlsession::CUrlError*) {
            chain->Start(chain);
        });
    } else {
        chain->Start(chain);
    }
    ASSERT_EQ(ended.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(echo.wait_for(kWait), std::future_status::ready);
    EXPECT_LT(echo.get(), kSends);
}

TEST_F(WebSocketTaskOwnerLoopTest, AnEchoIsReadWhileSendsFollowOneAnotherOnTheOwnersLoop)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    ExpectAnEchoReadWhileSendsFollowOneAnother(task, false);
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

TEST_F(WebSocketTaskOwnerLoopTest, AnEchoIsReadWhileSendsStartedOnTheOwnersLoopFollowOneAnother)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    ExpectAnEchoReadWhileSendsFollowOneAnother(task, true);
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// One handler takes the messages that follow, in order, until it answers false: the next
// message then goes to the next receive. A handler still waiting hears the connection's end.
TEST_F(WebSocketTaskOwnerLoopTest, AReceiveHandlerTakesMessagesInOrderUntilItAnswersFalseAndHearsTheEnd)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    struct CTaken {
        std::mutex mutex;
        std::vector<std::string> texts;
        std::promise<void> second;
        std::promise<bool> ended;  // true: the last call brought an error
    };
    auto taken = std::make_shared<CTaken>();
    auto second = taken->second.get_future();
    task->ReceiveMessages([taken](CWebSocketMessage* message, const platform::urlsession::CUrlError*) {
        std::lock_guard<std::mutex> lock(taken->mutex);
        taken->texts.push_back(message ? message->bytes : std::string("<error>"));
        if (taken->texts.size() == 2) {
            taken->second.set_value();
            return false;
        }
        return true;
    });
    for (const char* text : {"a", "b", "c"}) {
        task->SendMessage(Text(text), nullptr);
    }
    ASSERT_EQ(second.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(NextText(task), "c");
    {
        std::lock_guard<std::mutex> lock(taken->mutex);
        EXPECT_EQ(taken->texts, (std::vector<std::string>{"a", "b"}));
    }

    auto ended = taken->ended.get_future();
    task->ReceiveMessages([taken](CWebSocketMessage*, const platform::urlsession::CUrlError* error) {
        if (error != nullptr) {
            taken->ended.set_value(true);
        }
        return true;
    });
    task->CancelWithCloseCode(1000, "");
    ASSERT_EQ(ended.wait_for(kWait), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// A handler may keep a message by moving it out, or leave it, whose room the next message then
// takes: each message comes whole, however much longer the one before was, and a kept one stays
// as it came while the next ones arrive.
TEST_F(WebSocketTaskOwnerLoopTest, AReceiveHandlerKeepsWhatItMovesOutAndEachMessageComesWhole)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    struct CSent {
        std::string text;
        bool binary;
        bool kept;  // moved out by the handler
    };
    const std::vector<CSent> sent = {
        {std::string(3000, 'a'), false, false}, {std::string(2000, 'b'), false, true},
        {std::string(1000, 'c'), false, false}, {std::string(40, 'd'), false, false},
        {std::string(3000, 'e'), true, false},  {std::string(20, 'f'), true, true},
        {std::string(10, 'g'), true, false},    {"h", false, false},
    };
    struct CTaken {
        std::mutex mutex;
        std::vector<std::string> seen;  // as each message came, within the call
        std::vector<CWebSocketMessage> kept;
        std::promise<void> done;
    };
    auto taken = std::make_shared<CTaken>();
    auto done = taken->done.get_future();
    task->ReceiveMessages([taken, sent](CWebSocketMessage* message, const platform::urlsession::CUrlError* error) {
        if (error != nullptr || message == nullptr) {
            return false;
        }
        std::lock_guard<std::mutex> lock(taken->mutex);
        const std::size_t index = taken->seen.size();
        taken->seen.push_back(message->type == CWebSocketMessage::eType::eTEXT
                                  ? message->bytes
                                  : std::string(message->data.begin(), message->data.end()));
        if (index < sent.size() && sent[index].kept) {
            taken->kept.push_back(std::move(*message));
        }
        if (taken->seen.size() == sent.size()) {
            taken->done.set_value();
            return false;
        }
        return true;
    });
    for (const CSent& message : sent) {
        if (message.binary) {
            task->SendMessage(CWebSocketMessage{CWebSocketMessage::eType::eDATA, {},
                                                std::vector<std::uint8_t>(message.text.begin(), message.text.end())},
                              nullptr);
        } else {
            task->SendMessage(Text(message.text), nullptr);
        }
    }
    ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
    {
        std::lock_guard<std::mutex> lock(taken->mutex);
        ASSERT_EQ(taken->seen.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(taken->seen[i], sent[i].text) << i;
        }
        ASSERT_EQ(taken->kept.size(), 2u);
        EXPECT_EQ(taken->kept[0].type, CWebSocketMessage::eType::eTEXT);
        EXPECT_EQ(taken->kept[0].bytes, sent[1].text);
        EXPECT_EQ(taken->kept[1].type, CWebSocketMessage::eType::eDATA);
        EXPECT_EQ(std::string(taken->kept[1].data.begin(), taken->kept[1].data.end()), sent[5].text);
    }
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// A receive asked for from inside the completion of the one before, on the connection's thread,
// starts its read before that completion returns: each message still comes whole and its own.
TEST_F(WebSocketTaskOwnerLoopTest, AReceiveAskedForInsideTheCompletionBeforeGetsItsOwnMessage)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    std::vector<std::string> sent;
    for (const std::size_t size : {700, 1024, 3000, 1024, 20, 5000, 1024}) {
        sent.push_back(std::string(size, static_cast<char>('a' + sent.size())));
    }
    struct CChain {
        WebSocketTaskPtr task;
        std::size_t count = 0;
        std::mutex mutex;
        std::vector<std::string> texts;
        std::promise<void> done;
        static void Next(const std::shared_ptr<CChain>& chain)
        {
            chain->task->ReceiveMessage(
                [chain](std::optional<CWebSocketMessage> message, const platform::urlsession::CUrlError*) {
                    std::size_t taken = 0;
                    {
                        std::lock_guard<std::mutex> lock(chain->mutex);
                        chain->texts.push_back(message ? message->bytes : std::string("<error>"));
                        taken = chain->texts.size();
                    }
                    if (taken == chain->count || !message) {
                        chain->done.set_value();
                        return;
                    }
                    Next(chain);
                });
        }
    };
    auto chain = std::make_shared<CChain>();
    chain->task = task;
    chain->count = sent.size();
    auto done = chain->done.get_future();
    CChain::Next(chain);
    for (const std::string& text : sent) {
        task->SendMessage(Text(text), nullptr);
    }
    ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
    {
        std::lock_guard<std::mutex> lock(chain->mutex);
        ASSERT_EQ(chain->texts.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_TRUE(chain->texts[i] == sent[i]) << i << ": " << chain->texts[i].size() << " bytes";
        }
    }
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// Bytes lent to a send are the caller's again once it returns: whether the message is written
// at once from them, after a write still on its way, over the size written at once, from a send's
// completion or from another thread, the peer gets what they held during the call.
TEST_F(WebSocketTaskOwnerLoopTest, LentBytesAreReadBeforeTheSendReturnsWhereverTheMessageIsWritten)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    const auto textOf = [](std::size_t size, std::size_t shift) {
        std::string text(size, '\0');
        for (std::size_t i = 0; i < size; ++i) {
            text[i] = static_cast<char>('a' + (i + shift) % 26);
        }
        return text;
    };
    std::vector<std::string> sent;
    for (const std::size_t size : {100, 100 * 1024, 200, 60 * 1024, 60 * 1024, 60 * 1024, 300, 5}) {
        sent.push_back(textOf(size, sent.size()));
    }
    const std::string fromCompletion = textOf(50, 7);
    const auto lend = [](const WebSocketTaskPtr& to, const std::string& text,
                         platform::websocket::CWebSocketTask::SendCompletion completion) {
        std::string lent = text;
        to->SendMessage(CWebSocketMessage::eType::eTEXT, lent.data(), lent.size(), std::move(completion));
        lent.assign(lent.size(), '#');
    };
    // Each from its own buffer, overwritten as soon as the call returns. On the connection's
    // thread the first message's completion lends one more, which goes right behind it.
    const auto sendAll = [&](const WebSocketTaskPtr& to, bool fromItsCompletion) {
        for (std::size_t i = 0; i < sent.size(); ++i) {
            platform::websocket::CWebSocketTask::SendCompletion completion;
            if (i == 0 && fromItsCompletion) {
                completion = [to, lend, fromCompletion](const platform::urlsession::CUrlError* error) {
                    if (error == nullptr) {
                        lend(to, fromCompletion, nullptr);
                    }
                };
            }
            lend(to, sent[i], std::move(completion));
        }
    };
    auto lentThere = std::make_shared<std::promise<void>>();
    auto lentThereFuture = lentThere->get_future();
    task->SendMessage(Text("go"), nullptr);
    task->ReceiveMessage([task = task, sendAll, lentThere](std::optional<CWebSocketMessage>,
                                                           const platform::urlsession::CUrlError*) {
        sendAll(task, true);
        lentThere->set_value();
    });
    ASSERT_EQ(lentThereFuture.wait_for(kWait), std::future_status::ready);
    sendAll(task, false);
    std::vector<std::string> expected = sent;
    expected.insert(expected.begin() + 1, fromCompletion);
    expected.insert(expected.end(), sent.begin(), sent.end());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto echo = NextText(task);
        ASSERT_TRUE(echo) << i;
        EXPECT_EQ(echo->size(), expected[i].size()) << i;
        EXPECT_TRUE(*echo == expected[i]) << i;
    }
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// Holds the owner's thread in a source of its own loop, so between two passes of the session:
// an opening that starts meanwhile finds no pass running there.
class COwnerHold {
public:
    explicit COwnerHold(std::shared_ptr<platform::runloop::CRunLoop> loop) : m_pLoop(std::move(loop))
    {
        m_pLoop->AddSource(m_pSource);
    }
    ~COwnerHold()
    {
        Release();
        m_pLoop->RemoveSource(m_pSource);
    }

    // True once the owner's thread is held (after the hold before has ended).
    bool Hold()
    {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        if (!m_pState->changed.wait_for(lock, kWait, [&] { return !m_pState->held; })) {
            return false;
        }
        m_pState->released = false;
        m_pSource->Signal();
        return m_pState->changed.wait_for(lock, kWait, [&] { return m_pState->held; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        m_pState->released = true;
        m_pState->changed.notify_all();
    }

private:
    struct CState {
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;
        bool released = true;
    };
    std::shared_ptr<CState> m_pState = std::make_shared<CState>();
    std::shared_ptr<platform::runloop::CRunLoop> m_pLoop;
    std::shared_ptr<platform::runloop::CRunLoopSource> m_pSource =
        std::make_shared<platform::runloop::CRunLoopSource>([state = m_pState] {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->released) {
                return;
            }
            state->held = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, kWait, [&] { return state->released; });
            state->held = false;
            state->changed.notify_all();
        });
};

// A connection that starts to open takes the I/O from the owner's loop; when it ends at once
// the I/O goes back before the thread that took it has finished. The owner's loop still
// watches for the I/O then: the next echo completes there, not on the session's thread after
// it took a stalled loop's turn over.
TEST_F(WebSocketTaskOwnerLoopTest, IOThatComesBackAtOnceAfterAnOpeningIsStillWatchedOnTheOwnersLoop)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    // True once work posted to the session runs on the owner's thread.
    const auto ownerHasIt = [&] {
        for (int i = 0; i < 50; ++i) {
            auto ran = std::make_shared<std::promise<std::thread::id>>();
            auto where = ran->get_future();
            session->Post([ran] { ran->set_value(std::this_thread::get_id()); });
            if (where.wait_for(kWait) != std::future_status::ready) {
                return false;
            }
            if (where.get() == owner->Id()) {
                return true;
            }
        }
        return false;
    };
    // An echo may come back within the pass that sent it: each round is one chance to miss the
    // watch. Each opening starts while the owner's thread is held between passes, so that it takes
    // the I/O at once; the hold ends as soon as it did. (Should I/O come while the loop is held, the
    // session's thread may take its turn over first: that round has no hand-over to check.)
    const auto ownerLoop = owner->LoopWhileRunning();
    ASSERT_TRUE(ownerLoop);
    COwnerHold hold(ownerLoop);
    int handedOver = 0;
    for (int round = 0; round < 48 && handedOver < 12; ++round) {
        std::atomic<int> handOvers{0};
        std::atomic<bool> cameBack{false};
        // Not a WebSocket URL: the task ends as it starts.
        const auto failing =
            session->WebSocketTaskWithRequest(platform::urlsession::CUrlRequest("ftp://127.0.0.1/"));
        ASSERT_TRUE(hold.Hold());
        CWebSocketSession::SetOpeningHandOverHook([&] {
            ++handOvers;
            hold.Release();
            cameBack = ownerHasIt();
        });
        failing->Resume();
        hold.Release();
        CWebSocketSession::SetOpeningHandOverHook(nullptr);
        if (handOvers.load() == 1) {
            ++handedOver;
            ASSERT_TRUE(cameBack.load());
        }
        const auto echo = Echo(task, "back" + std::to_string(round));
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->first, "back" + std::to_string(round));
        EXPECT_EQ(echo->second, owner->Id()) << "round " << round;
    }
    EXPECT_GT(handedOver, 0);
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ExpectEverySessionThreadEnds();
}

// While the owner's loop waits with an open connection, what else the loop has still runs
// there: a source signalled from another thread, and the connection of a second session
// that the same loop carries.
TEST_F(WebSocketTaskOwnerLoopTest, TheOwnersLoopRunsItsOwnSourcesAndASecondSessionWhileAConnectionWaitsThere)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    struct CPerformed {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
        std::thread::id thread;
    };
    const auto performed = std::make_shared<CPerformed>();
    const auto source = std::make_shared<platform::runloop::CRunLoopSource>([performed] {
        std::lock_guard<std::mutex> lock(performed->mutex);
        ++performed->count;
        performed->thread = std::this_thread::get_id();
        performed->changed.notify_all();
    });
    const auto loop = owner->LoopWhileRunning();
    ASSERT_TRUE(loop);
    ASSERT_TRUE(loop->AddSource(source));
    const auto expectPerformed = [&](int count) {
        source->Signal();
        std::unique_lock<std::mutex> lock(performed->mutex);
        EXPECT_TRUE(performed->changed.wait_for(lock, kWait, [&] { return performed->count == count; }))
            << "signal " << count;
        EXPECT_EQ(performed->thread, owner->Id());
    };
    for (int i = 1; i <= 3; ++i) {
        expectPerformed(i);
        const auto echo = Echo(task, "between" + std::to_string(i));
        ASSERT_TRUE(echo);
        EXPECT_EQ(echo->first, "between" + std::to_string(i));
    }

    const auto otherDelegate = std::make_shared<CDelegate>();
    platform::websocket::CWebSocketSessionConfiguration configuration;
    configuration.ownerRunLoop = OwnerLoopOf(owner);
    auto other = CWebSocketSession::Create(configuration, otherDelegate);
    auto otherTask = other->WebSocketTaskWithRequest(platform::urlsession::CUrlRequest(peer.Url("/")));
    otherTask->Resume();
    ASSERT_TRUE(otherDelegate->WaitFor([&] { return otherDelegate->opened; }));
    EXPECT_TRUE(EchoesReachTheOwnersLoop(otherTask));
    for (int i = 0; i < 3; ++i) {
        for (const auto& each : {task, otherTask}) {
            const auto echo = Echo(each, "both" + std::to_string(i));
            ASSERT_TRUE(echo);
            EXPECT_EQ(echo->first, "both" + std::to_string(i));
            EXPECT_EQ(echo->second, owner->Id());
        }
    }
    expectPerformed(4);
    loop->RemoveSource(source);

    otherTask->CancelWithCloseCode(1000, "");
    other->FinishTasksAndInvalidate();
    ASSERT_TRUE(otherDelegate->WaitFor([&] { return otherDelegate->invalid; }));
    task->CancelWithCloseCode(1000, "");
    session->FinishTasksAndInvalidate();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    otherTask.reset();
    other.reset();
    ExpectEverySessionThreadEnds();
}

// A close made on the owner's loop while the connection runs there ends there, and the
// session's thread ends after the session became invalid.
TEST_F(WebSocketTaskOwnerLoopTest, ACloseOnTheOwnersLoopEndsThereAndTheSessionsThreadEnds)
{
    ASSERT_TRUE(EchoesReachTheOwnersLoop());
    task->CancelWithCloseCode(1000, "bye");
    session->FinishTasksAndInvalidate();
    task.reset();
    session.reset();
    ASSERT_TRUE(delegate->WaitFor([&] { return delegate->invalid; }));
    ASSERT_TRUE(delegate->closeCode.has_value());
    EXPECT_EQ(*delegate->closeCode, 1000);
    EXPECT_EQ(delegate->closeThread, owner->Id());
    ExpectEverySessionThreadEnds();
}

}  // namespace
}  // namespace vantorkit
