#include "platform/streams/SocketStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <functional>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueueRunLoop.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/StreamError.h"
#include "support/LocalPeer.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCertificates.h"

namespace platform::streams {
namespace {

using namespace std::chrono_literals;
using vantorkit::test::CEchoPeer;
using vantorkit::test::CMicrosocksPeer;
using vantorkit::test::CTestCertificates;

constexpr auto kWait = 10s;

// Hears both streams of a pair: what the input delivered, and each event.
class CRecorder : public NSStreamDelegate {
public:
    void streamHandleEvent(const std::shared_ptr<NSStream>& stream, NSStreamEvent event) override
    {
        std::shared_ptr<platform::dispatch::Queue> readingQueue;  // let go of after the lock
        std::lock_guard<std::mutex> lock(m_Mutex);
        readingQueue = m_ReadingQueue.lock();
        const bool onReadingQueue = readingQueue && readingQueue->isCurrent();
        const bool input = stream.get() == m_pInput;
        // Where the socket is read: the network thread, or the queue the input moved to.
        EXPECT_TRUE(CNetworkRunLoop::Shared().IsCurrent() || onReadingQueue);
        m_Events.emplace_back(input, event);
        if (input && event == NSStreamEventHasBytesAvailable) {
            m_BytesOnReadingQueue.push_back(onReadingQueue);
        }
        if (input && event == NSStreamEventHasBytesAvailable) {
            auto* reader = static_cast<NSInputStream*>(stream.get());
            if (m_uAppendLimit != 0) {
                ReadAppending(*reader);
            } else {
                std::uint8_t buffer[4096];
                for (std::int64_t count; (count = reader->read(buffer, sizeof(buffer))) > 0;) {
                    m_Received.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
                }
            }
        }
        m_Changed.notify_all();
    }

    void Watch(const NSInputStreamPtr& input) { m_pInput = input.get(); }
    // The queue the input may be read on.
    void ReadOn(const std::shared_ptr<platform::dispatch::Queue>& queue)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_ReadingQueue = queue;
    }
    // For each bytes event of the input: whether it came on the reading queue.
    std::vector<bool> BytesOnReadingQueue()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_BytesOnReadingQueue;
    }
    // The input is read with readAppending, at most limit bytes a call, into a buffer
    // that is passed on once it holds more than flushAt (so it is by turns empty and not).
    void ReadAppendingBy(std::size_t limit, std::size_t flushAt)
    {
        m_uAppendLimit = limit;
        m_uFlushAt = flushAt;
    }

    bool WaitFor(bool input, NSStreamEvent event)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] {
            for (const auto& [fromInput, seen] : m_Events) {
                if (fromInput == input && seen == event) {
                    return true;
                }
            }
            return false;
        });
    }
    bool WaitForReceived(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_Received == text; });
    }
    std::size_t Count(bool input, NSStreamEvent event)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::size_t count = 0;
        for (const auto& [fromInput, seen] : m_Events) {
            count += fromInput == input && seen == event ? 1 : 0;
        }
        return count;
    }

private:
    void ReadAppending(NSInputStream& reader)
    {
        for (;;) {
            const std::size_t before = m_Pending.size();
            const std::int64_t count = reader.readAppending(m_Pending, m_uAppendLimit);
            EXPECT_EQ(m_Pending.size(), before + static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
            if (m_Pending.size() > m_uFlushAt || count <= 0) {
                m_Received.append(m_Pending.begin(), m_Pending.end());
                m_Pending.clear();
            }
            if (count <= 0) {
                return;
            }
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    const NSStream* m_pInput = nullptr;
    std::size_t m_uAppendLimit = 0;
    std::size_t m_uFlushAt = 0;
    ByteBuffer m_Pending;
    std::vector<std::pair<bool, NSStreamEvent>> m_Events;
    std::string m_Received;
    std::weak_ptr<platform::dispatch::Queue> m_ReadingQueue;
    std::vector<bool> m_BytesOnReadingQueue;
};

struct CPair {
    NSInputStreamPtr input;
    NSOutputStreamPtr output;
    std::shared_ptr<CRecorder> recorder = std::make_shared<CRecorder>();

    CPair(const std::string& host, std::uint32_t port)
    {
        CreatePairWithSocketToHost(host, port, &input, &output);
        recorder->Watch(input);
        input->setDelegate(recorder);
        output->setDelegate(recorder);
        input->scheduleInRunLoop(CNetworkRunLoop::Shared());
        output->scheduleInRunLoop(CNetworkRunLoop::Shared());
    }
    ~CPair()
    {
        input->close();
        output->close();
    }
    void Open()
    {
        output->open();
        input->open();
    }
    // Writes all once there is space; false when the stream fails.
    bool Send(const std::string& text)
    {
        std::size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (sent < text.size() && std::chrono::steady_clock::now() < deadline) {
            if (!output->hasSpaceAvailable()) {
                std::this_thread::yield();
                continue;
            }
            const std::int64_t count =
                output->write(reinterpret_cast<const std::uint8_t*>(text.data()) + sent, text.size() - sent);
            if (count < 0) {
                return false;
            }
            sent += static_cast<std::size_t>(count);
        }
        return sent == text.size();
    }
};

class SocketStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(vantorkit::test::IsPythonAvailable(), "python3");
        ASSERT_TRUE(echo.Start());
    }

    CEchoPeer echo;
};

TEST_F(SocketStream, DirectPairCarriesBytesBothWays)
{
    CPair pair("127.0.0.1", echo.Port());
    EXPECT_EQ(pair.input->streamStatus(), NSStreamStatusNotOpen);
    pair.Open();
    ASSERT_TRUE(pair.recorder->WaitFor(true, NSStreamEventOpenCompleted));
    ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
    EXPECT_EQ(pair.output->streamStatus(), NSStreamStatusOpen);
    const std::string text(100000, 'x');
    ASSERT_TRUE(pair.Send("hello " + text));
    EXPECT_TRUE(pair.recorder->WaitForReceived("hello " + text));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(pair.input->propertyForKey(kCFStreamPropertySSLPeerTrust)));
}

// Bytes read by appending arrive whole and in order, whether the reader's buffer is
// empty or not and whether a call takes all that waits or part of it.
TEST_F(SocketStream, ReadAppendingKeepsEveryByteInOrder)
{
    struct Case {
        std::size_t limit;
        std::size_t flushAt;
    };
    std::string text(300000, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251) % 256);
    }
    for (const Case& c : {Case{1000, 0}, Case{1000, 5000}, Case{1 << 20, 0}, Case{1 << 20, 100000}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", flush at " << c.flushAt);
        CPair pair("127.0.0.1", echo.Port());
        pair.recorder->ReadAppendingBy(c.limit, c.flushAt);
        pair.Open();
        ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
        ASSERT_TRUE(pair.Send(text));
        EXPECT_TRUE(pair.recorder->WaitForReceived(text));
    }
}

TEST_F(SocketStream, ThroughSocksWithAndWithoutCredentials)
{
    KIT_REQUIRE_PROGRAM(CMicrosocksPeer::kProgram);
    CMicrosocksPeer open;
    CMicrosocksPeer guarded;
    ASSERT_TRUE(open.Start());
    ASSERT_TRUE(guarded.Start("kit", "secret"));
    const struct {
        const char* name;
        std::uint16_t port;
        std::optional<std::string> user;
        std::optional<std::string> password;
        std::int64_t code;  // 0: the bytes come back
    } cases[] = {
        {"no credentials asked", open.Port(), std::nullopt, std::nullopt, 0},
        {"credentials asked and given", guarded.Port(), "kit", "secret", 0},
        {"a wrong password", guarded.Port(), "kit", "wrong", kCFSOCKS5ErrorBadCredentials},
        {"credentials asked, none given", guarded.Port(), std::nullopt, std::nullopt, kCFSOCKS5ErrorNoAcceptableMethod},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The proxy resolves the name it is given.
        CPair pair("localhost", echo.Port());
        CSOCKSProxyConfiguration socks{"127.0.0.1", c.port, c.user, c.password};
        ASSERT_TRUE(pair.input->setProperty(socks, NSStreamSOCKSProxyConfigurationKey));
        pair.Open();
        if (c.code == 0) {
            ASSERT_TRUE(pair.recorder->WaitFor(true, NSStreamEventOpenCompleted));
            ASSERT_TRUE(pair.Send("through socks"));
            EXPECT_TRUE(pair.recorder->WaitForReceived("through socks"));
            // Too late for another proxy.
            EXPECT_FALSE(pair.output->setProperty(socks, NSStreamSOCKSProxyConfigurationKey));
            continue;
        }
        ASSERT_TRUE(pair.recorder->WaitFor(true, NSStreamEventErrorOccurred));
        ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventErrorOccurred));
        EXPECT_EQ(pair.input->streamStatus(), NSStreamStatusError);
        ASSERT_TRUE(pair.input->streamError());
        EXPECT_EQ(pair.input->streamError()->domain(), kCFErrorDomainCFNetwork);
        EXPECT_EQ(pair.input->streamError()->code(), c.code);
        EXPECT_EQ(pair.recorder->Count(true, NSStreamEventOpenCompleted), 0u);
    }
}

TEST_F(SocketStream, RefusedConnectionFailsBothStreams)
{
    const std::uint16_t port = vantorkit::test::ClosedLoopbackPort();
    CPair pair("127.0.0.1", port);
    pair.Open();
    ASSERT_TRUE(pair.recorder->WaitFor(true, NSStreamEventErrorOccurred));
    ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventErrorOccurred));
    ASSERT_TRUE(pair.output->streamError());
    EXPECT_EQ(pair.output->streamError()->domain(), kNSPOSIXErrorDomain);
    EXPECT_EQ(pair.output->streamError()->code(), ECONNREFUSED);
    std::uint8_t byte = 0;
    EXPECT_EQ(pair.output->write(&byte, 1), -1);
    EXPECT_EQ(pair.input->read(&byte, 1), -1);
}

// What the streams do for TLS: they check the chain and the name themselves when the settings
// ask for it (default), or leave the judgement to the owner, through the peer trust.
class SecureSocketStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(vantorkit::test::IsPythonAvailable(), "python3");
        KIT_REQUIRE_PROGRAM(vantorkit::test::kOpensslPath);
        ASSERT_TRUE(certificates.MakeAuthority("ca"));
        ASSERT_TRUE(certificates.MakeAuthority("other"));
        ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
        const auto leaf = certificates.LeafFiles("server");
        ASSERT_TRUE(echo.Start(leaf.certificate, leaf.key));
    }

    CTestCertificates certificates;
    CEchoPeer echo;
};

TEST_F(SecureSocketStream, VerifiesUnlessToldNotTo)
{
    const struct {
        const char* name;
        const char* roots;  // the system's trusted roots
        bool validates;
        std::optional<std::string> peerName;
        bool afterOpen;  // TLS starts on the open connection
        bool opens;
    } cases[] = {
        {"trusted chain and name", "ca", true, std::nullopt, false, true},
        {"trusted, started on the open connection", "ca", true, std::nullopt, true, true},
        {"unknown authority", "other", true, std::nullopt, false, false},
        {"another name", "ca", true, "elsewhere.test", false, false},
        {"unknown authority, not checked by the stream", "other", false, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vantorkit::test::CScopedEnvironment roots({{"SSL_CERT_FILE", certificates.AuthorityFile(c.roots)},
                                                   {"SSL_CERT_DIR", certificates.Directory() + "/none"}});
        CPair pair("127.0.0.1", echo.Port());
        const auto secure = [&] {
            CSSLSettings settings;
            settings.validatesCertificateChain = c.validates;
            settings.peerName = c.peerName;
            EXPECT_TRUE(pair.output->setProperty(settings, kCFStreamPropertySSLSettings));
            EXPECT_TRUE(pair.output->setProperty(std::string(kCFStreamSocketSecurityLevelTLSv1_2),
                                                 kCFStreamPropertySocketSecurityLevel));
        };
        if (!c.afterOpen) {
            secure();
        }
        pair.Open();
        if (c.afterOpen) {
            ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
            secure();
        }
        if (!c.opens) {
            ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventErrorOccurred));
            ASSERT_TRUE(pair.output->streamError());
            EXPECT_EQ(pair.output->streamError()->code(), errSSLXCertChainInvalid);
            EXPECT_TRUE(std::holds_alternative<std::monostate>(pair.input->propertyForKey(kCFStreamPropertySSLPeerTrust)));
            continue;
        }
        ASSERT_TRUE(pair.Send("secret words"));
        EXPECT_TRUE(pair.recorder->WaitForReceived("secret words"));
        const auto trust = pair.input->propertyForKey(kCFStreamPropertySSLPeerTrust);
        ASSERT_TRUE(std::holds_alternative<platform::security::TrustRef>(trust));
        EXPECT_EQ(std::get<platform::security::TrustRef>(trust)->GetCertificateCount(), 1u);
        // Too late to change how TLS is done.
        EXPECT_FALSE(pair.input->setProperty(CSSLSettings{}, kCFStreamPropertySSLSettings));
    }
}

// Writing on over TLS to a peer that went away fails the stream; it raises no SIGPIPE.
TEST_F(SecureSocketStream, WritingToAPeerThatWentAwayFailsWithoutASignal)
{
    vantorkit::test::CScopedEnvironment roots({{"SSL_CERT_FILE", certificates.AuthorityFile("ca")},
                                               {"SSL_CERT_DIR", certificates.Directory() + "/none"}});
    CPair pair("127.0.0.1", echo.Port());
    ASSERT_TRUE(pair.output->setProperty(std::string(kCFStreamSocketSecurityLevelTLSv1_2),
                                         kCFStreamPropertySocketSecurityLevel));
    pair.Open();
    ASSERT_TRUE(pair.Send("hello"));
    ASSERT_TRUE(pair.recorder->WaitForReceived("hello"));
    echo.Stop();
    const std::string chunk(16 * 1024, 'x');
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::int64_t written = 0;
    while (written >= 0 && std::chrono::steady_clock::now() < deadline) {
        written = pair.output->write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
        std::this_thread::yield();  // the peer's end reaches the socket
    }
    EXPECT_EQ(written, -1);
    EXPECT_EQ(pair.output->streamStatus(), NSStreamStatusError);
}

// An input opened once the connection stands hears what arrives, with nothing written after.
TEST_F(SocketStream, InputOpenedOnAStandingConnectionHearsBytes)
{
    CPair pair("127.0.0.1", echo.Port());
    pair.output->open();
    ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
    // What the network thread had to do for the output alone is done.
    CNetworkRunLoop::Shared().Sync([] {});
    const std::string text = "ping";
    ASSERT_EQ(pair.output->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 4);
    pair.input->open();
    ASSERT_TRUE(pair.recorder->WaitFor(true, NSStreamEventOpenCompleted));
    EXPECT_TRUE(pair.recorder->WaitForReceived("ping"));
}

// A stream that was not scheduled hears, once scheduled, what still holds.
TEST_F(SocketStream, UnscheduledStreamHearsWhatItMissed)
{
    NSInputStreamPtr input;
    NSOutputStreamPtr output;
    CreatePairWithSocketToHost("127.0.0.1", echo.Port(), &input, &output);
    auto recorder = std::make_shared<CRecorder>();
    recorder->Watch(input);
    input->setDelegate(recorder);
    output->setDelegate(recorder);
    input->scheduleInRunLoop(CNetworkRunLoop::Shared());
    output->open();
    input->open();
    ASSERT_TRUE(recorder->WaitFor(true, NSStreamEventOpenCompleted));
    const std::string text = "ping";
    ASSERT_EQ(output->write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 4);
    ASSERT_TRUE(recorder->WaitForReceived("ping"));
    EXPECT_EQ(recorder->Count(false, NSStreamEventOpenCompleted), 0u);
    output->scheduleInRunLoop(CNetworkRunLoop::Shared());
    EXPECT_TRUE(recorder->WaitFor(false, NSStreamEventOpenCompleted));
    EXPECT_TRUE(recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
    input->close();
    output->close();
}

std::string Patterned(std::size_t size, std::size_t seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 7 + i / 251 + seed) % 256);
    }
    return text;
}

// Once what the queue holds has run, nothing but the caller holds it.
void ExpectLetGoOf(const std::weak_ptr<platform::dispatch::Queue>& weak)
{
    if (auto queue = weak.lock()) {
        std::promise<void> drained;
        queue->async([&] { drained.set_value(); });
        drained.get_future().wait();
        EXPECT_EQ(queue.use_count(), 1);
    }
}

// The input read on a serial queue's thread hears its bytes there; every byte arrives in
// order as the reading moves there and back. The stream holds the queue meanwhile, and lets
// go of it once the reading is back on the network thread.
TEST_F(SocketStream, ReadingQueueCarriesBytesInOrderAcrossMoves)
{
    CPair pair("127.0.0.1", echo.Port());
    pair.Open();
    ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
    const std::string first = Patterned(5000, 1);
    ASSERT_TRUE(pair.Send(first));
    ASSERT_TRUE(pair.recorder->WaitForReceived(first));

    auto queue = platform::dispatch::Queue::serial("reading test");
    const std::weak_ptr<platform::dispatch::Queue> weakQueue = queue;
    pair.recorder->ReadOn(queue);
    ASSERT_TRUE(pair.input->setReadingQueue(queue));
    queue.reset();
    // Beyond what the connection keeps unread: the socket's reading stops and starts again.
    const std::string second = Patterned(300000, 2);
    ASSERT_TRUE(pair.Send(second));
    ASSERT_TRUE(pair.recorder->WaitForReceived(first + second));
    // Bytes read in the pass that also posts a space event go after it, on the network thread;
    // once the space events are told, the bytes of a short write come on the queue.
    CNetworkRunLoop::Shared().Sync([] {});
    const std::string tail = "tail";
    ASSERT_TRUE(pair.Send(tail));
    ASSERT_TRUE(pair.recorder->WaitForReceived(first + second + tail));
    const std::vector<bool> moved = pair.recorder->BytesOnReadingQueue();
    ASSERT_FALSE(moved.empty());
    EXPECT_TRUE(moved.back());
    const auto queueLoop = platform::dispatch::SerialQueueRunLoop(*weakQueue.lock());
    ASSERT_TRUE(queueLoop);
    // The queue's thread is done telling the tail (a move waits for that).
    std::promise<void> told;
    weakQueue.lock()->async([&] { told.set_value(); });
    ASSERT_EQ(told.get_future().wait_for(kWait), std::future_status::ready);
    ASSERT_TRUE(pair.input->setReadingQueue(nullptr));
    // The watch has moved back (the queue's loop watches nothing: its thread would wake for
    // nothing), and the stream has let go of the queue on its thread.
    CNetworkRunLoop::Shared().Sync([] {});
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        EXPECT_FALSE(queueLoop->IsWatching(descriptor)) << descriptor;
    }
    ExpectLetGoOf(weakQueue);
    const std::string third = Patterned(200000, 3);
    ASSERT_TRUE(pair.Send(third));
    ASSERT_TRUE(pair.recorder->WaitForReceived(first + second + tail + third));
    const std::vector<bool> back = pair.recorder->BytesOnReadingQueue();
    ASSERT_GT(back.size(), moved.size());
    EXPECT_EQ(std::count(back.begin() + static_cast<std::ptrdiff_t>(moved.size()), back.end(), true), 0);
}

// A connection closed while a queue reads it lets go of its socket there: the next one,
// which gets the same descriptor, is read on that queue too.
TEST_F(SocketStream, ClosedStreamLetsGoOfItsSocketOnItsReadingQueue)
{
    const auto queue = platform::dispatch::Queue::serial("reading test");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        CPair pair("127.0.0.1", echo.Port());
        pair.recorder->ReadOn(queue);
        pair.Open();
        ASSERT_TRUE(pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
        ASSERT_TRUE(pair.input->setReadingQueue(queue));
        CNetworkRunLoop::Shared().Sync([] {});
        const std::string text = Patterned(1000, static_cast<std::size_t>(round));
        ASSERT_TRUE(pair.Send(text));
        ASSERT_TRUE(pair.recorder->WaitForReceived(text));
        const std::vector<bool> bytes = pair.recorder->BytesOnReadingQueue();
        ASSERT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes.back());
    }
}

// A gate one thread opens and others wait at (bounded).
class CLatch {
public:
    void Open()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpen = true;
        m_Opened.notify_all();
    }
    bool Wait(std::chrono::nanoseconds timeout = kWait)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Opened.wait_for(lock, timeout, [this] { return m_bOpen; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Opened;
    bool m_bOpen = false;
};

// A block that holds the thread running it until released; it outlasts the test's own
// waits, so that whoever waits for that thread is seen waiting.
struct CHold {
    std::shared_ptr<CLatch> entered = std::make_shared<CLatch>();
    std::shared_ptr<CLatch> release = std::make_shared<CLatch>();

    std::function<void()> Block() const
    {
        return [entered = entered, release = release] {
            entered->Open();
            release->Wait(3 * kWait);
        };
    }
};

// Holds the queue's thread in a block until the latch returned opens.
std::shared_ptr<CLatch> HoldThread(platform::dispatch::Queue& queue)
{
    CHold hold;
    queue.async(hold.Block());
    EXPECT_TRUE(hold.entered->Wait());
    return hold.release;
}

bool WatchesAny(const platform::runloop::CRunLoop& loop)
{
    for (int descriptor = 0; descriptor < 1024; ++descriptor) {
        if (loop.IsWatching(descriptor)) {
            return true;
        }
    }
    return false;
}

// Reads the input on the queue, once the move is made: it waits for the events posted before
// (the open events the input's open posts from the caller's thread, say), whose last one, told
// on the network thread, asks for it again.
bool ReadOnQueue(NSInputStream& input, const std::shared_ptr<platform::dispatch::Queue>& queue)
{
    if (!input.setReadingQueue(queue)) {
        return false;
    }
    const auto loop = platform::dispatch::SerialQueueRunLoop(*queue);
    for (int pass = 0; pass < 3 && !WatchesAny(*loop); ++pass) {
        CNetworkRunLoop::Shared().Sync([] {});
    }
    return WatchesAny(*loop);
}

// Reads one byte (or all) for each bytes event of the input, noting where each event was
// told: 0 on the network thread, i + 1 on queues[i], -1 elsewhere. Once armed, reading the
// byte to hold at keeps the thread that told it there until released.
class CByteReader : public NSStreamDelegate {
public:
    explicit CByteReader(std::vector<std::shared_ptr<platform::dispatch::Queue>> queues)
        : m_Queues(queues.begin(), queues.end())
    {
    }

    void streamHandleEvent(const std::shared_ptr<NSStream>& stream, NSStreamEvent event) override
    {
        if (event != NSStreamEventHasBytesAvailable) {
            return;
        }
        int where = CNetworkRunLoop::Shared().IsCurrent() ? 0 : -1;
        for (std::size_t i = 0; i < m_Queues.size(); ++i) {
            const auto queue = m_Queues[i].lock();
            if (queue && queue->isCurrent()) {
                where = static_cast<int>(i) + 1;
            }
        }
        std::uint8_t bytes[4096];
        const std::int64_t count =
            static_cast<NSInputStream*>(stream.get())->read(bytes, m_bReadAll.load() ? sizeof(bytes) : 1);
        const std::string read(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Told.push_back(where);
            m_Read += read;
            hold = m_bArmed && read.find(m_HoldAt) != std::string::npos;
            m_bArmed = m_bArmed && !hold;
            m_Changed.notify_all();
        }
        if (hold) {
            m_Held.Open();
            m_Release.Wait();
        }
    }

    // Each event reads all that waits (else one byte).
    void ReadAll() { m_bReadAll = true; }
    void HoldAt(char byte)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_HoldAt = byte;
        m_bArmed = true;
    }
    bool WaitHeld() { return m_Held.Wait(); }
    void Release() { m_Release.Open(); }

    bool WaitForRead(const std::string& text)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kWait, [&] { return m_Read == text; });
    }
    std::vector<int> Told()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Told;
    }

private:
    const std::vector<std::weak_ptr<platform::dispatch::Queue>> m_Queues;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<int> m_Told;
    std::string m_Read;
    std::atomic<bool> m_bReadAll{false};
    char m_HoldAt = 0;
    bool m_bArmed = false;
    CLatch m_Held;
    CLatch m_Release;
};

// Once every block queued on it so far has run.
bool Drain(platform::dispatch::Queue& queue)
{
    auto drained = std::make_shared<CLatch>();
    queue.async([drained] { drained->Open(); });
    return drained->Wait();
}

// The input read on queue first, one byte an event (each read posts the event for the next).
struct CSteppedPair {
    CPair pair;
    std::shared_ptr<platform::dispatch::Queue> first = platform::dispatch::Queue::serial("first reader");
    std::shared_ptr<platform::dispatch::Queue> second = platform::dispatch::Queue::serial("second reader");
    std::shared_ptr<CByteReader> reader = std::make_shared<CByteReader>(
        std::vector<std::shared_ptr<platform::dispatch::Queue>>{first, second});

    explicit CSteppedPair(std::uint32_t port) : pair("127.0.0.1", port) { pair.input->setDelegate(reader); }

    // Open, and read on the first queue from now on.
    bool Start()
    {
        pair.Open();
        return pair.recorder->WaitFor(false, NSStreamEventHasSpaceAvailable) && ReadOnQueue(*pair.input, first);
    }
};

// Where each event was told: all on the first queue, then all on the second, some on each.
void ExpectFirstThenSecond(const std::vector<int>& told)
{
    const auto moved = std::find(told.begin(), told.end(), 2);
    EXPECT_NE(moved, told.begin());
    EXPECT_NE(moved, told.end());
    EXPECT_EQ(std::count(told.begin(), moved, 1), moved - told.begin());
    EXPECT_EQ(std::count(moved, told.end(), 2), told.end() - moved);
}

// Moving the reading waits until what the old queue has to tell is told: an event the new
// queue told meanwhile would overtake it, or come while the delegate is still busy there.
TEST_F(SocketStream, ReadingMovesOnceTheOldQueueHasToldItsEvents)
{
    const struct {
        const char* name;
        bool readAll;
        const char* held;  // sent first; the reader holds the first queue's thread on its '|'
    } cases[] = {
        // Reading '|' posts the event for "cd" there.
        {"an event posted", false, "ab|cd"},
        // Nothing is left to post: the bytes told at once by the ready callback are still being heard.
        {"bytes told at once", true, "ab|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSteppedPair stepped(echo.Port());
        if (c.readAll) {
            stepped.reader->ReadAll();
        }
        ASSERT_TRUE(stepped.Start());
        stepped.reader->HoldAt('|');
        ASSERT_TRUE(stepped.pair.Send(c.held));
        ASSERT_TRUE(stepped.reader->WaitHeld());
        ASSERT_TRUE(stepped.pair.input->setReadingQueue(stepped.second));
        CNetworkRunLoop::Shared().Sync([] {});
        // The watch stays on the first queue's loop meanwhile.
        EXPECT_FALSE(WatchesAny(*platform::dispatch::SerialQueueRunLoop(*stepped.second)));
        EXPECT_TRUE(WatchesAny(*platform::dispatch::SerialQueueRunLoop(*stepped.first)));
        ASSERT_TRUE(stepped.pair.Send("ef"));
        stepped.reader->Release();
        const std::string all = std::string(c.held) + "ef";
        ASSERT_TRUE(stepped.reader->WaitForRead(all));
        // The last event told there has asked for the move, which the network thread makes.
        ASSERT_TRUE(Drain(*stepped.first));
        CNetworkRunLoop::Shared().Sync([] {});
        ASSERT_TRUE(stepped.pair.Send("gh"));
        ASSERT_TRUE(stepped.reader->WaitForRead(all + "gh"));
        ExpectFirstThenSecond(stepped.reader->Told());
    }
}

// A ready callback the old queue's loop had begun when the reading moved reads nothing:
// the new queue's loop reads, and tells what it read there.
TEST_F(SocketStream, CallbackBegunBeforeTheReadingMovedReadsNothing)
{
    CSteppedPair stepped(echo.Port());
    ASSERT_TRUE(stepped.Start());
    ASSERT_TRUE(stepped.pair.Send("ab"));
    ASSERT_TRUE(stepped.reader->WaitForRead("ab"));
    // Once watched there, the socket is read on the second queue only when the test lets it.
    const std::shared_ptr<CLatch> secondHeld = HoldThread(*stepped.second);
    // The next callback on the first queue's thread stops before it takes the connection's lock.
    auto begun = std::make_shared<CLatch>();
    auto resume = std::make_shared<CLatch>();
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    const std::weak_ptr<platform::dispatch::Queue> first = stepped.first;
    SetReadyCallbackHook([=] {
        const auto queue = first.lock();
        if (queue && queue->isCurrent() && !stopped->exchange(true)) {
            begun->Open();
            resume->Wait();
        }
    });
    struct Unhook {
        ~Unhook() { SetReadyCallbackHook(nullptr); }
    } unhook;
    ASSERT_TRUE(stepped.pair.Send("cd"));
    ASSERT_TRUE(begun->Wait());
    ASSERT_TRUE(stepped.pair.input->setReadingQueue(stepped.second));
    CNetworkRunLoop::Shared().Sync([] {});
    ASSERT_TRUE(WatchesAny(*platform::dispatch::SerialQueueRunLoop(*stepped.second)));
    const std::size_t toldBefore = stepped.reader->Told().size();
    auto ended = std::make_shared<CLatch>();
    stepped.first->async([ended] { ended->Open(); });
    resume->Open();
    ASSERT_TRUE(ended->Wait());
    EXPECT_EQ(stepped.reader->Told().size(), toldBefore);
    secondHeld->Open();
    ASSERT_TRUE(stepped.reader->WaitForRead("abcd"));
    ExpectFirstThenSecond(stepped.reader->Told());
}

// The stream lets go of a reading queue it was the last to hold on that queue's thread: a
// queue's end waits for its thread, which may be in a block waiting for what the one letting
// go holds (the connection's lock, the network thread).
TEST_F(SocketStream, LettingGoOfAReadingQueueNeverWaitsForItsThread)
{
    const struct {
        const char* name;
        bool readThere;  // the socket is watched in the queue's loop
        bool release;    // the streams go (else the input is given no queue)
    } cases[] = {
        {"replaced before the connection opens", false, false},
        {"streams gone before the connection opens", false, true},
        {"replaced while read there", true, false},
        {"streams gone while read there", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pair = std::make_unique<CPair>("127.0.0.1", echo.Port());
        auto queue = platform::dispatch::Queue::serial("held reader");
        const std::weak_ptr<platform::dispatch::Queue> weakQueue = queue;
        pair->recorder->ReadOn(queue);
        if (c.readThere) {
            pair->Open();
            ASSERT_TRUE(pair->recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
            ASSERT_TRUE(ReadOnQueue(*pair->input, queue));
        } else {
            ASSERT_TRUE(pair->input->setReadingQueue(queue));
        }
        const std::shared_ptr<CLatch> held = HoldThread(*queue);
        queue.reset();
        std::future<void> step = std::async(std::launch::async, [&] {
            if (c.release) {
                pair.reset();
            } else {
                pair->input->setReadingQueue(nullptr);
            }
        });
        const bool stepEnded = step.wait_for(kWait) == std::future_status::ready;
        // A move lets go on the network thread: it goes on too.
        auto networkFree = std::make_shared<CLatch>();
        CNetworkRunLoop::Shared().Async([networkFree] { networkFree->Open(); });
        const bool networkEnded = networkFree->Wait();
        held->Open();
        step.wait();
        EXPECT_TRUE(stepEnded);
        EXPECT_TRUE(networkEnded);
        ExpectLetGoOf(weakQueue);
    }
}

// As above, for the queue a waiting move leaves: once the move is made, and when the streams
// go first. Nothing else holds the queue then: the input's move asked for no queue before.
TEST_F(SocketStream, QueueAWaitingMoveLeavesIsLetGoOfOnItsThread)
{
    for (const bool release : {false, true}) {
        SCOPED_TRACE(release ? "streams gone" : "move made");
        auto pair = std::make_unique<CPair>("127.0.0.1", echo.Port());
        auto queue = platform::dispatch::Queue::serial("held reader");
        const std::weak_ptr<platform::dispatch::Queue> weakQueue = queue;
        pair->recorder->ReadOn(queue);
        // The input's open event waits until it is scheduled again.
        pair->input->removeFromRunLoop(CNetworkRunLoop::Shared());
        pair->Open();
        ASSERT_TRUE(pair->recorder->WaitFor(false, NSStreamEventHasSpaceAvailable));
        ASSERT_TRUE(ReadOnQueue(*pair->input, queue));
        // On the queue, in turn: held (first), the stream's letting go of its reading queue, held
        // (second), the open event, held (third). The network thread looks at the move only once
        // the event is posted: the move waits for it.
        const CHold first;
        const CHold second;
        const CHold third;
        const CHold network;
        queue->async(first.Block());
        ASSERT_TRUE(first.entered->Wait());
        CNetworkRunLoop::Shared().Async(network.Block());
        ASSERT_TRUE(network.entered->Wait());
        ASSERT_TRUE(pair->input->setReadingQueue(nullptr));
        queue->async(second.Block());
        pair->input->scheduleInRunLoop(CNetworkRunLoop::Shared());
        queue->async(third.Block());
        network.release->Open();
        CNetworkRunLoop::Shared().Sync([] {});
        ASSERT_TRUE(WatchesAny(*platform::dispatch::SerialQueueRunLoop(*queue)));
        queue.reset();
        first.release->Open();
        ASSERT_TRUE(second.entered->Wait());
        std::future<void> step;
        if (release) {
            step = std::async(std::launch::async, [&] { pair.reset(); });
        } else {
            // The event told, the move is made on the network thread.
            second.release->Open();
            ASSERT_TRUE(third.entered->Wait());
            step = std::async(std::launch::async, [] {});
        }
        const bool stepEnded = step.wait_for(kWait) == std::future_status::ready;
        auto networkFree = std::make_shared<CLatch>();
        CNetworkRunLoop::Shared().Async([networkFree] { networkFree->Open(); });
        const bool networkEnded = networkFree->Wait();
        second.release->Open();
        third.release->Open();
        step.wait();
        EXPECT_TRUE(stepEnded);
        EXPECT_TRUE(networkEnded);
        ExpectLetGoOf(weakQueue);
    }
}

TEST(NetworkRunLoop, SyncAsyncAndCancelledTimers)
{
    CNetworkRunLoop& loop = CNetworkRunLoop::Shared();
    std::vector<int> order;
    std::mutex mutex;
    loop.Async([&] {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(1);
    });
    auto cancelled = loop.AsyncAfter(20ms, [&] { ADD_FAILURE() << "a cancelled timer fired"; });
    cancelled->cancel();
    loop.Sync([&] {
        // Nested work runs at once on the thread itself.
        loop.Sync([&] { order.push_back(2); });
    });
    std::promise<void> fired;
    // Due after the cancelled one: had that fired, it would have done so first.
    loop.AsyncAfter(40ms, [&] { fired.set_value(); });
    EXPECT_EQ(fired.get_future().wait_for(kWait), std::future_status::ready);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_FALSE(loop.IsCurrent());
}

// Work runs in the order it was asked for, also work asked for from within work and
// from other threads while the loop runs earlier work.
TEST(NetworkRunLoop, AsyncWorkRunsInOrder)
{
    CNetworkRunLoop& loop = CNetworkRunLoop::Shared();
    constexpr int kRounds = 200;
    std::mutex mutex;
    std::vector<int> order;
    std::promise<void> done;
    std::function<void(int)> step = [&](int round) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            order.push_back(round);
        }
        if (round + 1 == kRounds) {
            done.set_value();
        } else {
            loop.Async([&step, round] { step(round + 1); });
        }
    };
    std::vector<int> outside;
    for (int i = 0; i < kRounds; ++i) {
        loop.Async([&, i] {
            std::lock_guard<std::mutex> lock(mutex);
            outside.push_back(i);
        });
        if (i == 0) {
            loop.Async([&step] { step(0); });
        }
    }
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    loop.Sync([] {});
    std::vector<int> expected(kRounds);
    std::iota(expected.begin(), expected.end(), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(outside, expected);
}

}  // namespace
}  // namespace platform::streams
