/*
 * Tests the WebSocket client from its framing helpers up to whole connections. The framing tests
 * compare bytes with RFC 6455 examples and length boundaries. The socket tests run against a
 * Python websockets server, an in-memory stream pair with a prepared byte script, and a raw peer
 * that breaks the protocol by case name. In each of them a CSocketRecorder makes the socket,
 * collects what its delegate hears under one mutex, and lets the test wait on a predicate. A test
 * waits for the open, the messages or the end before it reads the recorded values.
 */
#include "base/http/wavecrest/WCWebSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <json/json.h>

#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCHelpers.h"
#include "platform/streams/NetworkRunLoop.h"
#include "support/LocalPeer.h"
#include "support/MemoryStreamPair.h"
#include "support/ProgramRequirement.h"
#include "support/PythonOracle.h"
#include "support/ScopedEnvironment.h"
#include "support/TestCertificates.h"
#include "support/WebSocketPeer.h"

namespace vantorkit {
namespace {

using namespace std::chrono_literals;
using Data = std::vector<std::uint8_t>;

// The upper limit for one wait, used by the recorder, the polling loops and the futures; a passing
// test does not spend it.
constexpr auto kWait = 10s;

Data Bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// The peer script is run from the source tree, so the tests need the sources at the path they were
// built from.
std::string Script() { return std::string(KIT_SOURCE_DIR) + "/kalvorn/tests/support/wavecrest_peer.py"; }

// ---- RFC 6455 vectors ----

TEST(VTWCFraming, AcceptKeyOfTheRfcExample)
{
    EXPECT_EQ(VTWCAcceptKeyForKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

// 0x81 is the final-frame bit with opcode 1, and 0x85 the mask bit with length 5. The payload is
// XORed with the repeating key: 'H' is 0x48, and 0x48 ^ 0x37 gives 0x7f; the fifth byte uses the
// first key byte again, so 0x6f ^ 0x37 gives 0x58.
TEST(VTWCFraming, MaskedFramesOfTheRfcExamplesAndTheThreeLengthForms)
{
    const std::uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    const Data hello = Bytes("Hello");
    // A single-frame masked text message, and the masked pong that answers "Hello".
    EXPECT_EQ(VTWCMakeFrame(VTWCOpCodeTextFrame, hello.data(), hello.size(), key),
              (Data{0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // Only the first byte differs from the text frame: 0x80 with opcode 10 gives 0x8a.
    EXPECT_EQ(VTWCMakeFrame(VTWCOpCodePong, hello.data(), hello.size(), key),
              (Data{0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}));
    // The lengths sit on both sides of each change of form. Up to 125 the length shares the byte
    // with the mask bit (0x80 + 125 = 0xFD); 126 to 65535 put 126 there and the length in two
    // bytes; from 65536 on it is 127 and eight bytes. Extended lengths have their high byte first.
    struct Case {
        std::size_t length;
        Data head;
    } cases[] = {
        {0, {0x82, 0x80}},
        {125, {0x82, 0xFD}},
        {126, {0x82, 0xFE, 0x00, 0x7E}},
        {256, {0x82, 0xFE, 0x01, 0x00}},
        {65535, {0x82, 0xFE, 0xFF, 0xFF}},
        {65536, {0x82, 0xFF, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Data payload(c.length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // i * 7 alone repeats after 256 bytes; adding i / 256 shifts each block, so index 0
            // holds 0 and index 256 holds 1. A block copied to the wrong place would therefore be
            // noticed.
            payload[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        }
        const Data frame = VTWCMakeFrame(VTWCOpCodeBinaryFrame, payload.data(), payload.size(), key);
        // The 4 is the masking key between header and payload: 125 bytes make a frame of 2 + 4 +
        // 125 = 131.
        ASSERT_EQ(frame.size(), c.head.size() + 4 + c.length) << c.length;
        EXPECT_EQ(Data(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.head.size())), c.head) << c.length;
        EXPECT_EQ(Data(frame.begin() + static_cast<std::ptrdiff_t>(c.head.size()),
                       frame.begin() + static_cast<std::ptrdiff_t>(c.head.size()) + 4),
                  Data(key, key + 4))
            << c.length;
        Data unmasked(frame.end() - static_cast<std::ptrdiff_t>(c.length), frame.end());
        // XOR with the same key undoes itself, so the masking function also unmasks. This alone
        // would not reveal a mask that is wrong in the same way both times, which the loop below
        // checks independently.
        VTWCApplyMask(unmasked.data(), unmasked.size(), key);
        EXPECT_EQ(unmasked, payload) << c.length;
        // Byte by byte, without the word-wise masking.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < c.length; ++i) {
            // Mismatches are counted and compared once, so a broken mask gives one failure instead
            // of up to 65536.
            wrong += frame[c.head.size() + 4 + i] == (payload[i] ^ key[i % 4]) ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0u) << c.length;
    }
}

// The result is the number of bytes that form complete characters, or -1 once no further byte
// could make the text valid. "a\xe1\xbd" gives 1, since a third byte may still come, while
// "\xf4\x90" is refused without waiting for the rest.
TEST(VTWCFraming, Utf8PrefixStopsBeforeAnUnfinishedCharacterAndRefusesWhatCanNeverBeValid)
{
    struct Case {
        // The last case is written as two literals because a hex escape takes every hex digit that
        // follows, and 'a' is one: "\xcea" would not be the intended two bytes.
        std::string bytes;
        std::int64_t expected;
    } cases[] = {
        {"", 0},
        {"Hello", 5},
        {"\xce\xba\xe1\xbd\xb9", 5},    // κό
        {"a\xe1\xbd", 1},              // unfinished 3-byte character
        {"a\xf0\x9f\x98", 1},          // unfinished 4-byte character
        {"\xf4\x8f\xbf\xbf", 4},        // U+10FFFF
        {"\xf4\x90", -1},               // above U+10FFFF, known from the second byte
        {"\xc0\x80", -1},               // overlong
        {"\xe0\x80", -1},               // overlong, known early
        {"\xed\xa0\x80", -1},           // surrogate
        {"\xff", -1},
        {"ok\x80", -1},                 // lone continuation byte
        {"\xce" "a", -1},               // lead byte without its continuation
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VTWCValidUTF8Prefix(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()),
                  c.expected)
            << ::testing::PrintToString(c.bytes);
    }
}

// The ASCII runs are skipped a word at a time: what follows a run of any length is still seen.
TEST(VTWCFraming, Utf8PrefixSeesWhatFollowsAsciiRunsOfEveryLength)
{
    const auto prefix = [](const std::string& text) {
        return VTWCValidUTF8Prefix(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    };
    // Runs of 0 to 99 let the byte of interest fall at every position within a word and after
    // several whole words.
    for (std::size_t run = 0; run < 100; ++run) {
        const std::string ascii(run, 'a');
        // The 40 letters behind the bad byte give the fast path another run to skip, and the error
        // must not be lost in it.
        EXPECT_EQ(prefix(ascii + "\xff" + std::string(40, 'b')), -1) << run;
        // The unfinished character is left out of the count, so the result is the length of the
        // run.
        EXPECT_EQ(prefix(ascii + "\xe1\xbd"), static_cast<std::int64_t>(run)) << run;
        const std::string valid = ascii + "\xce\xba" + std::string(40, 'b');
        EXPECT_EQ(prefix(valid), static_cast<std::int64_t>(valid.size())) << run;
    }
}

TEST(VTWCFraming, CloseCodesAPeerMaySend)
{
    // The accepted values include both edges, 3000 and 4999, of the range open to libraries and
    // applications.
    for (const std::int64_t code : {1000, 1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 3000, 4999}) {
        EXPECT_TRUE(VTWCIsValidCloseCode(code)) << code;
    }
    // 1004, 1005, 1006 and 1015 are reserved by the RFC and must not appear in a close frame; 1012
    // to 1014 are refused here as well. 2999 and 5000 lie just outside the accepted range.
    for (const std::int64_t code : {0, 999, 1004, 1005, 1006, 1012, 1013, 1014, 1015, 2999, 5000, 65535}) {
        EXPECT_FALSE(VTWCIsValidCloseCode(code)) << code;
    }
}

// ---- The socket against peers ----

// The socket's delegate: records what it hears, answers server challenges with a value.
class CSocketRecorder {
public:
    // What didCloseWithCode told. It is kept in an optional, so that a close with code 0 can be
    // told from no close.
    struct Closed {
        std::int64_t code;
        std::string reason;
        bool wasClean;
    };

    // Fills the delegate with callbacks that capture this as a raw pointer, so the recorder must
    // outlive whatever the delegate queue still runs with them. Each callback changes one member
    // through Record, which also wakes the waiting test.
    CSocketRecorder() : m_pDelegate(std::make_shared<VTWCWebSocketDelegate>())
    {
        auto& d = *m_pDelegate;
        d.didOpen = [this](const auto&) { Record([&] { m_bOpened = true; }); };
        d.didReceiveMessage = [this](const auto&, const VTWCWebSocketDelegate::Message& message) {
            Record([&] { m_Messages.push_back(message); });
        };
        d.didFailWithError = [this](const auto&, const platform::streams::ErrorRef& error) {
            Record([&] { m_pError = error; });
        };
        d.didCloseWithCode = [this](const auto&, std::int64_t code, const std::string& reason, bool clean) {
            Record([&] { m_Closed = Closed{code, reason, clean}; });
        };
        d.didReceivePing = [this](const auto&, const Data& data) { Record([&] { m_Pings.push_back(data); }); };
        d.didReceivePong = [this](const auto&, const Data& data) { Record([&] { m_Pongs.push_back(data); }); };
        d.didReceiveAuthenticationChallenge = [this](const auto&, const auto& challenge, auto completion) {
            Record([&] { m_ChallengeCounts.push_back(challenge->failureCount()); });
            // Called after Record has released the mutex: the answer may lead to further
            // callbacks, and the mutex cannot be locked twice by one thread.
            completion("Basic a2l0OmtpdA==");
        };
    }

    // Streams the test makes, instead of a connection; before Make.
    void MakeStreams(std::function<void(platform::streams::NSInputStreamPtr&, platform::streams::NSOutputStreamPtr&)>
                         maker)
    {
        m_pDelegate->needsStreams = [maker](const auto&, auto& input, auto& output, const std::string&,
                                            std::uint32_t) { maker(input, output); };
    }
    // Waits until what the delegate queue holds now has run.
    bool Drain()
    {
        // The promise is shared with the block, so a block that runs after this wait has timed out
        // still finds it alive.
        auto done = std::make_shared<std::promise<void>>();
        m_pQueue->async([done] { done->set_value(); });
        return done->get_future().wait_for(kWait) == std::future_status::ready;
    }

    // The delegate and its queue are set before the socket is returned unopened, so nothing that
    // follows open() is missed. No proxy is used. A test may put another queue in place
    // afterwards, but Drain then no longer covers that socket.
    std::shared_ptr<VTWCWebSocket> Make(const std::string& url, std::shared_ptr<VTWCSecurityPolicy> policy = nullptr)
    {
        auto socket = VTWCWebSocket::initWithURLRequest(platform::urlsession::CUrlRequest(url), {}, policy,
                                                        VTWCProxyTypeNone, "", 0);
        socket->setDelegateDispatchQueue(m_pQueue);
        socket->setDelegate(m_pDelegate);
        return socket;
    }

    template <typename Predicate>
    bool WaitFor(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // The predicate runs with m_Mutex held and has to read the members directly; calling Get
        // from it would lock the mutex a second time. It returns false on time-out.
        return m_Changed.wait_for(lock, kWait, [&] { return predicate(*this); });
    }
    bool WaitForEnd()
    {
        // An end is either a failure or a close, so a test must still check which of the two it
        // got.
        return WaitFor([](const CSocketRecorder& r) { return r.m_pError || r.m_Closed; });
    }
    bool WaitForMessages(std::size_t count)
    {
        return WaitFor([count](const CSocketRecorder& r) { return r.m_Messages.size() >= count; });
    }

    // Returns a copy taken under the lock, named by member pointer as in
    // Get(&CSocketRecorder::m_Pings). The copy does not change while later callbacks go on
    // recording.
    template <typename T>
    T Get(T CSocketRecorder::*member)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return this->*member;
    }

    // These members are public for the predicates and for Get. While the socket is active they are
    // read only through those two, which hold the mutex.
    bool m_bOpened = false;
    std::vector<VTWCWebSocketDelegate::Message> m_Messages;
    platform::streams::ErrorRef m_pError;
    std::optional<Closed> m_Closed;
    std::vector<Data> m_Pings;
    std::vector<Data> m_Pongs;
    std::vector<std::uint64_t> m_ChallengeCounts;

private:
    // Makes the change and wakes the waiters under one lock, so a waiter never sees half a change
    // or misses a wake-up between its check and its sleep.
    template <typename Change>
    void Record(Change change)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        change();
        m_Changed.notify_all();
    }

    std::shared_ptr<VTWCWebSocketDelegate> m_pDelegate;
    // A serial queue runs the callbacks one after another, which is what makes the recorded order
    // meaningful.
    std::shared_ptr<platform::dispatch::Queue> m_pQueue = platform::dispatch::Queue::serial("WC delegate");
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
};

// Lets a test compare message kinds and texts in one list; the bytes of a binary message are not
// shown.
std::string Text(const VTWCWebSocketDelegate::Message& message)
{
    return std::holds_alternative<std::string>(message) ? std::get<std::string>(message) : "<binary>";
}

// The kit's trust decision: the chain up to a trusted root, for the host dialled.
class CHostCheckingPolicy : public VTWCSecurityPolicy {
public:
    // The SSL policy for the domain has to be set before Evaluate, or the host name would not take
    // part in the result. Unspecified counts as success too: it means that the chain is valid and
    // the user has expressed no opinion of their own about it.
    bool evaluateServerTrust(const platform::security::TrustRef& trust, const std::string& domain) override
    {
        trust->SetPolicies({platform::security::Policy::CreateSSL(true, domain)});
        const auto result = trust->Evaluate();
        return result == platform::security::kSecTrustResultProceed ||
               result == platform::security::kSecTrustResultUnspecified;
    }
};

class VTWCWebSocketAgainstWebsockets : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(test::IsPythonAvailable(), "python3");
        KIT_REQUIRE_PYTHON_MODULE("websockets");
    }

    // A socket open on the peer; none when it did not open.
    static std::shared_ptr<VTWCWebSocket> OpenTo(test::CWebSocketPeer& peer, CSocketRecorder& recorder)
    {
        auto socket = recorder.Make("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/");
        socket->open();
        // Waits for either outcome, so a refused connection is noticed at once and not after the
        // whole wait. The caller has to check for null.
        if (!recorder.WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }) ||
            recorder.Get(&CSocketRecorder::m_pError)) {
            return nullptr;
        }
        return socket;
    }

    // Echo, a big and a server-fragmented message of each kind, a ping each way, and a clean close.
    void ExchangeAndClose(const std::string& url, std::shared_ptr<VTWCSecurityPolicy> policy)
    {
        CSocketRecorder recorder;
        const auto socket = recorder.Make(url, std::move(policy));
        socket->open();
        ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }));
        ASSERT_FALSE(recorder.Get(&CSocketRecorder::m_pError))
            << recorder.Get(&CSocketRecorder::m_pError)->description();
        EXPECT_EQ(socket->readyState(), VTWC_OPEN);

        // The completion below refers to these locals, and its effect is read only after the fifth
        // message has come back.
        std::mutex mutex;
        int completed = 0;
        // 70000 is more than 65535, so the frame needs the 64-bit length form.
        const Data binary(70000, 0xA5);
        EXPECT_TRUE(socket->sendString("hello", [&](const platform::streams::ErrorRef& error) {
            EXPECT_FALSE(error);
            std::lock_guard<std::mutex> lock(mutex);
            ++completed;
        }));
        EXPECT_TRUE(socket->sendData(binary, nullptr));
        // This text and the next two are commands to the peer: send 70000 binary bytes, send
        // 100000 characters in 7 fragments, and send a ping with "abc".
        EXPECT_TRUE(socket->sendString("big:70000:binary", nullptr));
        EXPECT_TRUE(socket->sendString("fragment:7:100000", nullptr));
        EXPECT_TRUE(socket->sendString("ping:abc", nullptr));
        // Five sends and five messages: two echoes, the big one, the fragmented one put together,
        // and the text the peer sends once its ping was answered.
        ASSERT_TRUE(recorder.WaitForMessages(5));
        const auto messages = recorder.Get(&CSocketRecorder::m_Messages);
        EXPECT_EQ(Text(messages[0]), "hello");
        EXPECT_EQ(std::get<Data>(messages[1]), binary);
        EXPECT_EQ(std::get<Data>(messages[2]), Data(70000, 0x01));
        EXPECT_EQ(Text(messages[3]), std::string(100000, 'f'));
        // The server's ping was answered (its pong reached the server) and heard first.
        EXPECT_EQ(Text(messages[4]), "pong:abc");
        EXPECT_EQ(recorder.Get(&CSocketRecorder::m_Pings), std::vector<Data>{Bytes("abc")});
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(completed, 1);
        }
        ASSERT_TRUE(socket->sendPing(Bytes("mine"), nullptr));
        ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return !r.m_Pongs.empty(); }));
        EXPECT_EQ(recorder.Get(&CSocketRecorder::m_Pongs)[0], Bytes("mine"));

        socket->close();
        ASSERT_TRUE(recorder.WaitForEnd());
        const auto closed = recorder.Get(&CSocketRecorder::m_Closed);
        ASSERT_TRUE(closed);
        // close() without a code counts as 1000, and the peer's answer brings the same code back.
        EXPECT_EQ(closed->code, 1000);
        EXPECT_TRUE(closed->wasClean);
        // After a clean close the state reads CLOSING, not CLOSED; the time-out test at the end
        // shows the case that does reach CLOSED.
        EXPECT_EQ(socket->readyState(), VTWC_CLOSING);
        EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_pError));
    }
};

TEST_F(VTWCWebSocketAgainstWebsockets, PlainExchangeAndCleanClose)
{
    test::CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start({}));
    ExchangeAndClose("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/", nullptr);
}

// Each text is assembled where an earlier one was: long after short, short after long,
// empty, characters of several bytes, and one beyond what is kept for the next.
TEST_F(VTWCWebSocketAgainstWebsockets, TextsOfChangingLengthsArriveWholeAndInOrder)
{
    test::CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start({}));
    CSocketRecorder recorder;
    const auto socket = OpenTo(peer, recorder);
    ASSERT_TRUE(socket);
    std::string accented;
    for (int i = 0; i < 5000; ++i) {
        // Two bytes and three bytes per pair, so 5000 rounds make 25000 bytes in which buffer
        // limits can fall inside a character.
        accented += "\xC3\xA9\xE2\x82\xAC";  // é€
    }
    // The last text is 7 bytes: one pair of 5 and the 2-byte character after it, so the cut falls
    // between characters and the text stays valid UTF-8.
    const std::vector<std::string> texts = {std::string(3000, 'a'), "b", accented, "", "dd",
                                            std::string(70000, 'e'), std::string(100, 'f'), accented.substr(0, 7)};
    for (const auto& text : texts) {
        ASSERT_TRUE(socket->sendString(text, nullptr));
    }
    ASSERT_TRUE(recorder.WaitForMessages(texts.size()));
    const auto messages = recorder.Get(&CSocketRecorder::m_Messages);
    ASSERT_EQ(messages.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(Text(messages[i]), texts[i]) << "text " << i;
    }
    socket->close();
    EXPECT_TRUE(recorder.WaitForEnd());
}

// Senders on several threads at once, with frames the socket takes at once, in part, or only
// after others: every text arrives whole and in its sender's order, and each completion is
// told once, without an error.
TEST_F(VTWCWebSocketAgainstWebsockets, SendsFromSeveralThreadsArriveWholeAndInEachSendersOrder)
{
    test::CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start({}));
    CSocketRecorder recorder;
    const auto socket = OpenTo(peer, recorder);
    ASSERT_TRUE(socket);
    constexpr int kSenders = 4;
    constexpr int kTexts = 60;
    // The index is (sender + i) % 5, so senders at the same step use different sizes: text 1 of
    // sender 1 takes index 2, which is 70000 bytes.
    const std::size_t lengths[] = {10, 1000, 70000, 3, 200000};
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < kSenders; ++sender) {
        senders.emplace_back([&, sender] {
            for (int i = 0; i < kTexts; ++i) {
                std::string text = std::to_string(sender) + ":" + std::to_string(i) + ":";
                // max keeps the head whole where the wanted length is shorter: "0:3:" has 4
                // characters, but its length from the table is 3. Cutting it would lose the
                // numbers that the check below relies on.
                text.resize(std::max(text.size(), lengths[(sender + i) % std::size(lengths)]), 'x');
                socket->sendString(text, [&](const platform::streams::ErrorRef& error) {
                    // Atomic counters, because this block does not rely on which thread runs it.
                    ++(error ? failed : completed);
                });
            }
        });
    }
    for (auto& thread : senders) {
        thread.join();
    }
    ASSERT_TRUE(recorder.WaitForMessages(kSenders * kTexts));
    // The number each sender's next text must carry. Texts of different senders may mix freely,
    // but within one sender a gap, a repeat or a swap fails the comparison of heads.
    int next[kSenders] = {};
    for (const auto& message : recorder.Get(&CSocketRecorder::m_Messages)) {
        const std::string text = Text(message);
        // stoi stops at the first colon, so "2:17:xxx" gives sender 2.
        const int sender = std::stoi(text);
        ASSERT_TRUE(sender >= 0 && sender < kSenders) << text.substr(0, 20);
        const std::string head = std::to_string(sender) + ":" + std::to_string(next[sender]) + ":";
        ASSERT_EQ(text.substr(0, head.size()), head);
        std::string whole = head;
        // Rebuilds the text by the sender's own formula, so a truncated message or one mixed with
        // another sender's bytes is found.
        whole.resize(std::max(whole.size(), lengths[(sender + next[sender]) % std::size(lengths)]), 'x');
        ASSERT_EQ(text, whole) << head;
        ++next[sender];
    }
    // The last echo can arrive before the last completion has run; draining the delegate queue
    // lets the counts settle. The completions also refer to these locals.
    ASSERT_TRUE(recorder.Drain());
    EXPECT_EQ(completed.load(), kSenders * kTexts);
    EXPECT_EQ(failed.load(), 0);
    socket->close();
    EXPECT_TRUE(recorder.WaitForEnd());
}

// The socket is read where its delegate hears it; a delegate queue replaced mid-stream is let
// go of at once (its thread ends with the user's reference), and the messages sent across the
// change all reach the delegate in order.
TEST_F(VTWCWebSocketAgainstWebsockets, ADelegateQueueReplacedMidStreamIsLetGoOfWithoutLosingOrder)
{
    test::CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start({}));
    CSocketRecorder recorder;
    auto first = platform::dispatch::Queue::serial("WC first");
    const std::weak_ptr<platform::dispatch::Queue> weakFirst = first;
    const auto socket = recorder.Make("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/");
    // Takes the place of the queue that Make set, before the socket is opened.
    socket->setDelegateDispatchQueue(first);
    socket->open();
    ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }));
    ASSERT_FALSE(recorder.Get(&CSocketRecorder::m_pError));
    constexpr int kTexts = 150;
    // Lengths vary from almost nothing to about 1800 characters, so reads end at different places
    // in the frames around the change.
    const auto text = [](int i) { return std::to_string(i) + std::string(static_cast<std::size_t>(i % 7) * 300, 'q'); };
    for (int i = 0; i < kTexts; ++i) {
        // At text 75, with echoes of earlier texts possibly still on their way, the queue changes
        // and the test drops its own reference to the first one.
        if (i == kTexts / 2) {
            socket->setDelegateDispatchQueue(platform::dispatch::Queue::serial("WC second"));
            first.reset();
        }
        ASSERT_TRUE(socket->sendString(text(i), nullptr));
    }
    ASSERT_TRUE(recorder.WaitForMessages(kTexts));
    const auto messages = recorder.Get(&CSocketRecorder::m_Messages);
    ASSERT_EQ(messages.size(), static_cast<std::size_t>(kTexts));
    for (int i = 0; i < kTexts; ++i) {
        ASSERT_EQ(Text(messages[static_cast<std::size_t>(i)]), text(i)) << "text " << i;
    }
    // The reading has moved to the second queue, and the first is let go of on its own thread.
    platform::streams::CNetworkRunLoop::Shared().Sync([] {});
    // An expired pointer already proves the release. If the queue still exists, a block is run
    // through it so that earlier work is finished, after which the reference taken here must be
    // the only one.
    if (const auto queue = weakFirst.lock()) {
        std::promise<void> drained;
        queue->async([&] { drained.set_value(); });
        // The block refers to the local promise, so this wait must not be given a time limit that
        // could let the promise die first.
        drained.get_future().wait();
        EXPECT_EQ(queue.use_count(), 1);
    }
    socket->close();
    EXPECT_TRUE(recorder.WaitForEnd());
}

// Several sockets read on one delegate queue while a block holds it: their reads wait (the
// peers' sending is held back by TCP), and once the block ends each socket's messages all
// come, in order.
TEST_F(VTWCWebSocketAgainstWebsockets, SocketsSharingABusyDelegateQueueEachKeepTheirOrder)
{
    constexpr int kSockets = 3;
    constexpr int kTexts = 120;
    const auto shared = platform::dispatch::Queue::serial("WC shared");
    std::vector<std::unique_ptr<test::CWebSocketPeer>> peers;
    std::vector<std::unique_ptr<CSocketRecorder>> recorders;
    std::vector<std::shared_ptr<VTWCWebSocket>> sockets;
    for (int i = 0; i < kSockets; ++i) {
        peers.push_back(std::make_unique<test::CWebSocketPeer>());
        ASSERT_TRUE(peers.back()->Start({}));
        recorders.push_back(std::make_unique<CSocketRecorder>());
        auto socket = recorders.back()->Make("ws://127.0.0.1:" + std::to_string(peers.back()->Port()) + "/");
        // The three sockets now deliver to this one queue, while each still records into its own
        // recorder.
        socket->setDelegateDispatchQueue(shared);
        socket->open();
        ASSERT_TRUE(recorders.back()->WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }));
        ASSERT_FALSE(recorders.back()->Get(&CSocketRecorder::m_pError));
        sockets.push_back(std::move(socket));
    }
    std::promise<void> release;
    // A shared future can be copied into the block, which then needs no reference to the promise.
    std::shared_future<void> released = release.get_future().share();
    // Holds the queue until release is set; nothing else on it can run before that.
    shared->async([released] { released.wait(); });
    // Each 2 KB: more than the connection keeps unread.
    const auto text = [](int socket, int i) {
        std::string made = std::to_string(socket) + ":" + std::to_string(i) + ":";
        // Each socket has its own fill letter, so a message that reached the wrong socket's
        // recorder would be seen in the text as well as in the number.
        made.resize(2000, static_cast<char>('a' + socket));
        return made;
    };
    for (int i = 0; i < kTexts; ++i) {
        for (int k = 0; k < kSockets; ++k) {
            // Sending must still succeed while the delegate queue is held, because this thread
            // would otherwise wait for a release that it only gives further down.
            ASSERT_TRUE(sockets[static_cast<std::size_t>(k)]->sendString(text(k, i), nullptr));
        }
    }
    // Nothing can have been delivered, as the delegate's callbacks need the queue that is being
    // held.
    EXPECT_TRUE(recorders[0]->Get(&CSocketRecorder::m_Messages).empty());
    // Has to come before the waits below, which depend on the queue running again.
    release.set_value();
    for (int k = 0; k < kSockets; ++k) {
        CSocketRecorder& recorder = *recorders[static_cast<std::size_t>(k)];
        ASSERT_TRUE(recorder.WaitForMessages(kTexts)) << "socket " << k;
        const auto messages = recorder.Get(&CSocketRecorder::m_Messages);
        ASSERT_EQ(messages.size(), static_cast<std::size_t>(kTexts));
        for (int i = 0; i < kTexts; ++i) {
            ASSERT_EQ(Text(messages[static_cast<std::size_t>(i)]), text(k, i)) << "socket " << k << ", text " << i;
        }
    }
    for (int k = 0; k < kSockets; ++k) {
        sockets[static_cast<std::size_t>(k)]->close();
        EXPECT_TRUE(recorders[static_cast<std::size_t>(k)]->WaitForEnd());
    }
}

TEST_F(VTWCWebSocketAgainstWebsockets, TlsWithTheChainAndHostChecked)
{
    KIT_REQUIRE_PROGRAM(test::kOpensslPath);
    test::CTestCertificates certificates;
    ASSERT_TRUE(certificates.MakeAuthority("ca"));
    ASSERT_TRUE(certificates.MakeLeaf("ca", "server", true));
    const auto leaf = certificates.LeafFiles("server");
    test::CWebSocketPeer peer;
    test::CWebSocketPeerOptions options;
    options.certificate = leaf.certificate;
    options.key = leaf.key;
    ASSERT_TRUE(peer.Start(options));
    // OpenSSL takes its trusted roots from these two variables. The file names the test's own
    // authority, and the directory is one the test does not fill, so the machine's installed
    // certificates play no part in the result.
    test::CScopedEnvironment roots({{"SSL_CERT_FILE", certificates.AuthorityFile("ca")},
                                    {"SSL_CERT_DIR", certificates.Directory() + "/none"}});
    // Dialled by name, since this host is what the policy is given to compare with the
    // certificate.
    const std::string url = "wss://localhost:" + std::to_string(peer.Port()) + "/";
    ExchangeAndClose(url, std::make_shared<CHostCheckingPolicy>());

    // The package's base policy trusts no server: the socket fails before its handshake.
    CSocketRecorder recorder;
    // The test keeps no reference to this socket, so the outcome has to reach the delegate
    // although the caller has let go of it.
    recorder.Make(url)->open();
    ASSERT_TRUE(recorder.WaitForEnd());
    const auto error = recorder.Get(&CSocketRecorder::m_pError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), NSURLErrorDomain);
    // NSURLErrorServerCertificateUntrusted; a refused trust is told in the URL error domain, not
    // in the socket's own.
    EXPECT_EQ(error->code(), -1202);
    EXPECT_EQ(error->localizedDescription(), "Invalid server certificate.");
    EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_bOpened));
}

// The calls are refused before open() has been called, in both ways of reporting: through an error
// pointer and through a completion. The messages name the method that refused, which for sendData
// is `sendDataNoCopy:completion:`.
TEST_F(VTWCWebSocketAgainstWebsockets, SendsBeforeOpenFailWith2005)
{
    test::CWebSocketPeer peer;
    ASSERT_TRUE(peer.Start({}));
    CSocketRecorder recorder;
    const auto socket = recorder.Make("ws://127.0.0.1:" + std::to_string(peer.Port()) + "/");
    platform::streams::ErrorRef error;
    EXPECT_FALSE(socket->sendString("early", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2005);
    EXPECT_EQ(error->localizedDescription(),
              "Invalid State: Cannot call `sendString:error:` until connection is open.");
    EXPECT_FALSE(socket->sendDataNoCopy(Bytes("early"), &error));
    EXPECT_EQ(error->localizedDescription(),
              "Invalid State: Cannot call `sendDataNoCopy:error:` until connection is open.");
    platform::streams::ErrorRef completed;
    // A refused send runs its completion before it returns, so the local can be checked on the
    // next line.
    EXPECT_FALSE(socket->sendData(Bytes("early"), [&](const platform::streams::ErrorRef& e) { completed = e; }));
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->code(), 2005);
    EXPECT_EQ(completed->localizedDescription(),
              "Invalid State: Cannot call `sendDataNoCopy:completion:` until connection is open.");
    EXPECT_FALSE(socket->sendPing({}, &error));
    EXPECT_EQ(error->localizedDescription(), "Invalid State: Cannot call `sendPing:error:` until connection is open.");
}

// The owner may close a socket on one thread while another is about to open it.
TEST(VTWCWebSocket, AnOpenAfterACloseOpensNothing)
{
    CSocketRecorder recorder;
    const auto socket = recorder.Make("ws://127.0.0.1:9/");
    // The promise and the flag are shared with the observer, which could still be running on
    // another thread when the test ends.
    auto left = std::make_shared<std::promise<void>>();
    auto told = std::make_shared<std::atomic<bool>>(false);
    socket->setReadyStateObserver([left, told](VTWCReadyState state) {
        // A promise can be set only once and throws the second time, while the state may change
        // more than once after CONNECTING; the exchange lets just the first change through.
        if (state != VTWC_CONNECTING && !told->exchange(true)) {
            left->set_value();
        }
    });
    auto leftConnecting = left->get_future();
    socket->close();
    // Waits until the close has taken effect, so that the open below truly comes after it and is
    // not racing with it.
    ASSERT_EQ(leftConnecting.wait_for(kWait), std::future_status::ready);
    socket->setReadyStateObserver(nullptr);
    socket->open();
    // An open that did slip through would have its callbacks on this queue; they have run before
    // the checks.
    ASSERT_TRUE(recorder.Drain());
    EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_bOpened));
    EXPECT_NE(socket->readyState(), VTWC_OPEN);
}

// The client's frames in what it wrote after the opening handshake: opcode and unmasked payload.
std::vector<std::pair<int, std::string>> ClientFrames(const std::string& bytes)
{
    std::vector<std::pair<int, std::string>> frames;
    // Each frame here is 2 header bytes, 4 key bytes and the payload. The mask bit is not looked
    // at: client frames are masked by the protocol.
    std::size_t at = 0;
    while (at + 6 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        const std::size_t length = byte(at + 1) & 0x7F;  // the tests' frames are short
        // substr stops at the end of the bytes, so a frame that is only partly written comes out
        // with a short payload. Callers that may look too early have to compare again.
        std::string payload = bytes.substr(at + 6, length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            // The key is at offsets 2 to 5 of the frame and starts afresh with each frame.
            payload[i] = static_cast<char>(payload[i] ^ bytes[at + 2 + i % 4]);
        }
        // The low four bits are the opcode; the final-frame bit is dropped.
        frames.emplace_back(byte(at) & 0x0F, payload);
        at += 6 + length;
    }
    return frames;
}

// A peer that pings while it takes nothing: one pong waits, and answers the newest ping.
TEST(VTWCWebSocket, PongsForAPeerThatTakesNothingDoNotPileUp)
{
    const auto server = std::make_shared<test::CMemoryServer>();
    for (int i = 0; i < 1000; ++i) {
        const std::string payload = "ping " + std::to_string(i);
        // 0x89 is a final frame with opcode 9, a ping. A server's frames are not masked, so the
        // length stands alone in the next byte and no key follows.
        server->script.push_back(0x89);
        server->script.push_back(static_cast<std::uint8_t>(payload.size()));
        server->script.insert(server->script.end(), payload.begin(), payload.end());
    }
    server->endWhenRead = false;
    // The output gets no room after the handshake until GiveSpace is called, so the pongs have to
    // wait.
    server->spaceAfterAnswer = false;
    CSocketRecorder recorder;
    std::shared_ptr<test::memorystreams::CMemoryOutput> output;
    recorder.MakeStreams([&](auto& in, auto& out) {
        test::MakeMemoryStreamPair(server, in, out);
        // Kept so that the test can make room later; the pair is handed to the socket as the
        // general stream type.
        output = std::static_pointer_cast<test::memorystreams::CMemoryOutput>(out);
    });
    const auto socket = recorder.Make("ws://memory.test/");
    socket->open();
    // All 1000 pings are heard although the answers cannot go out: reading does not wait for
    // writing.
    ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return r.m_Pings.size() == 1000; }));
    // The pings' answers are handed to the writer before the text (11 bytes as a frame): two
    // writes, the one being written and the one that answers the newest ping.
    ASSERT_TRUE(recorder.Drain());
    ASSERT_TRUE(socket->sendString("after", nullptr));
    // Copies the sizes under the server's mutex, because the writer adds to them on another
    // thread.
    const auto handed = [&] {
        std::lock_guard<std::mutex> lock(server->mutex);
        return server->reserved;
    };
    const auto until = std::chrono::steady_clock::now() + kWait;
    // The text was sent last, so its 11 bytes at the end mean that the pongs before it have been
    // handed over too. No pong has that size: "ping 0" makes 12 bytes, "ping 999" makes 14.
    while ((handed().empty() || handed().back() != 11) && std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();  // the writer runs on the socket's work queue
    }
    ASSERT_EQ(handed().size(), 4u);  // the opening request, two pongs, the text
    output->GiveSpace();
    // The first pong was already being written when the output filled; one more answers the newest.
    const auto wanted =
        std::vector<std::pair<int, std::string>>{{10, "ping 0"}, {10, "ping 999"}, {1, "after"}};
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::vector<std::pair<int, std::string>> frames;
    while (frames != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();  // the writer runs on the socket's work queue
        std::lock_guard<std::mutex> lock(server->mutex);
        // answeredAt marks where the opening handshake ends in the written bytes; the frames start
        // there.
        frames = ClientFrames(server->written.substr(server->answeredAt));
    }
    EXPECT_EQ(frames, wanted);
    socket->close();
}

// A frame sent while another sender writes outside the socket's lock waits for that write,
// and is written as it comes back, with no other send or event to set it off.
TEST(VTWCWebSocket, AFrameSentDuringAnotherSendersWriteIsWrittenAsThatWriteComesBack)
{
    const auto server = std::make_shared<test::CMemoryServer>();
    server->endWhenRead = false;
    CSocketRecorder recorder;
    recorder.MakeStreams([&](auto& in, auto& out) { test::MakeMemoryStreamPair(server, in, out); });
    const auto socket = recorder.Make("ws://memory.test/");
    socket->open();
    ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }));
    std::promise<void> writing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // exchange returns false only to the first caller, so just one write is held and the ones
    // after it pass.
    std::atomic<bool> held{false};  // the first write only
    {
        std::lock_guard<std::mutex> lock(server->mutex);
        // Set only after the socket has opened; otherwise the opening request would be the write
        // that is held. The mutex is taken because the stream code runs on other threads.
        server->beforeWrite = [&] {
            if (!held.exchange(true)) {
                writing.set_value();
                released.wait();
            }
        };
    }
    // A separate thread is needed, as its sendString stays inside the held write until the
    // release.
    std::thread firstSender([&] { socket->sendString("first", nullptr); });
    // The second text must not be sent before the first write is known to be under way, or the two
    // could take the ordinary path.
    ASSERT_EQ(writing.get_future().wait_for(kWait), std::future_status::ready);
    // Has to return while the first write is still held: the release comes after it on this same
    // thread, so a send that waited would never end.
    EXPECT_TRUE(socket->sendString("second", nullptr));
    release.set_value();
    firstSender.join();
    const auto wanted = std::vector<std::pair<int, std::string>>{{1, "first"}, {1, "second"}};
    std::unique_lock<std::mutex> lock(server->mutex);
    // Nothing is sent or signalled after the release, so the second frame can only come from the
    // first write's return. The wait releases the mutex while it sleeps.
    EXPECT_TRUE(server->changed.wait_for(lock, kWait, [&] {
        return ClientFrames(server->written.substr(server->answeredAt)).size() >= wanted.size();
    }));
    EXPECT_EQ(ClientFrames(server->written.substr(server->answeredAt)), wanted);
    // The hook refers to locals of this test and close() may write again, so it is removed first.
    // The mutex is then released, so that it is not held during that write.
    server->beforeWrite = nullptr;
    lock.unlock();
    socket->close();
}

// Frames that come a few bytes at a time: headers of each length form, cut anywhere, and
// the payloads after them are read whole.
TEST(VTWCWebSocket, FramesCutAnywhereArriveWhole)
{
    // Builds a server frame: final, unmasked, with the shortest length form. 300 characters give
    // 126, 0x01, 0x2C; 66000 give 127 and eight bytes that end in 0x01, 0x01, 0xD0.
    const auto frame = [](std::uint8_t opcode, const std::string& payload) {
        std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(0x80 | opcode)};
        if (payload.size() < 126) {
            bytes.push_back(static_cast<std::uint8_t>(payload.size()));
        } else {
            const int lengthBytes = payload.size() <= 0xFFFF ? 2 : 8;
            bytes.push_back(lengthBytes == 2 ? 126 : 127);
            // Counts down from the highest byte, so the length goes out with its high byte first:
            // shifts 8 and 0 for two bytes, 56 down to 0 for eight.
            for (int shift = 8 * (lengthBytes - 1); shift >= 0; shift -= 8) {
                bytes.push_back(static_cast<std::uint8_t>(payload.size() >> shift));
            }
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    };
    const std::vector<std::string> texts = {"short", std::string(300, 'm'), std::string(66000, 'l')};
    // None of these read sizes divides the header lengths 2, 4 and 10 evenly except 1 and 5, so
    // the cuts fall in front of, inside and behind the length field.
    for (const std::size_t limit : {1, 3, 5, 7}) {
        const auto server = std::make_shared<test::CMemoryServer>();
        server->readLimit = limit;
        for (const auto& text : texts) {
            const auto bytes = frame(0x1, text);
            server->script.insert(server->script.end(), bytes.begin(), bytes.end());
        }
        // 0x03E8 is 1000, the normal close; it ends the connection so that WaitForEnd has
        // something to wait for.
        const auto close = frame(0x8, std::string("\x03\xE8", 2));
        server->script.insert(server->script.end(), close.begin(), close.end());
        CSocketRecorder recorder;
        recorder.MakeStreams([&](auto& in, auto& out) { test::MakeMemoryStreamPair(server, in, out); });
        const auto socket = recorder.Make("ws://memory.test/");
        socket->open();
        ASSERT_TRUE(recorder.WaitForEnd()) << limit;
        const auto messages = recorder.Get(&CSocketRecorder::m_Messages);
        ASSERT_EQ(messages.size(), texts.size()) << limit;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(Text(messages[i]), texts[i]) << limit << " " << i;
        }
        const auto closed = recorder.Get(&CSocketRecorder::m_Closed);
        ASSERT_TRUE(closed) << limit;
        EXPECT_EQ(closed->code, 1000) << limit;
    }
}

// An extended length is checked alike whether it comes in the read of its frame's first two bytes
// or in a later one: written in more bytes than it needs, or in 64 bits with the top bit set, it
// ends the connection with 1002 before any payload is taken.
TEST(VTWCWebSocket, ExtendedLengthsAreCheckedInWhicheverReadTheyArrive)
{
    const std::vector<std::vector<std::uint8_t>> frames = {
        {0x81, 126, 0x00, 0x7D},                       // 125 in 16 bits
        {0x81, 127, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},     // 65535 in 64 bits
        {0x81, 127, 0x80, 0, 0, 0, 0, 0, 0, 0x7D},     // the top bit set
    };
    for (const auto& frame : frames) {
        // Reads of 1 bring the length byte by byte, reads of 3 split it after its first byte, and
        // SIZE_MAX brings it together with the frame's first two bytes.
        for (const std::size_t limit : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
            SCOPED_TRACE(::testing::Message() << "length byte " << int(frame[1]) << ", reads of " << limit);
            const auto server = std::make_shared<test::CMemoryServer>();
            server->readLimit = limit;
            server->script = frame;
            // A payload the length would announce, were it taken.
            const std::size_t payload = frame[1] == 126 ? 125 : 65535;
            // With these bytes present, a socket that accepted the length would have a payload to
            // deliver, and the check for no messages would fail.
            server->script.insert(server->script.end(), payload, 'p');
            CSocketRecorder recorder;
            recorder.MakeStreams([&](auto& in, auto& out) { test::MakeMemoryStreamPair(server, in, out); });
            const auto socket = recorder.Make("ws://memory.test/");
            socket->open();
            ASSERT_TRUE(recorder.WaitForEnd());
            EXPECT_TRUE(recorder.Get(&CSocketRecorder::m_Messages).empty());
            std::lock_guard<std::mutex> lock(server->mutex);
            // The client's only frame must be its close; an answer of any other kind before it
            // would make the count wrong.
            const auto sent = ClientFrames(server->written.substr(server->answeredAt));
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].first, 0x8);
            // 0x03EA is 1002. Only the first two payload bytes are compared, as a reason text may
            // follow them.
            EXPECT_EQ(sent[0].second.substr(0, 2), std::string("\x03\xEA", 2));
        }
    }
}

// ---- Broken servers (scripted raw peer) ----

class VTWCWebSocketAgainstBrokenServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        KIT_REQUIRE(test::IsPythonAvailable(), "python3");
        // {port} and {dir} are placeholders in the peer's command line. The log goes to the peer's
        // directory, where Record later finds it through File.
        ASSERT_TRUE(peer.Start({test::kPythonPath, Script(), "--port", "{port}", "--log", "{dir}/cases.log"}));
    }

    std::string Url(const std::string& name) const
    {
        // The path names the case, and so tells the script which behaviour to play on that
        // connection.
        return "ws://127.0.0.1:" + std::to_string(peer.Port()) + "/" + name;
    }

    // The peer's record of the case's connection, once the connection has ended.
    Json::Value Record(const std::string& name)
    {
        // The log is opened and read from the start on each round, because the line appears only
        // when the connection has ended. A line that is still incomplete fails to parse and gets
        // another chance in the next round.
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream log(peer.File("cases.log"));
            std::string line;
            while (std::getline(log, line)) {
                Json::Value value;
                std::istringstream in(line);
                if (Json::parseFromStream(Json::CharReaderBuilder(), in, &value, nullptr) &&
                    value["case"].asString() == name) {
                    return value;
                }
            }
            std::this_thread::sleep_for(20ms);  // polls the peer's log file
        }
        // A null value after the time-out; indexing it gives null again, so a missing record makes
        // a comparison fail instead of stopping the run.
        return Json::Value();
    }

    // The code of the client's close frame the peer received; kNoCode for a close frame without
    // one, 0 when none came.
    static constexpr std::int64_t kNoCode = -1;
    std::int64_t ClientCloseCode(const std::string& name)
    {
        // The first close frame decides. The three outcomes are kept apart: a frame with a code, a
        // frame without one as -1, and no close frame or no record as 0.
        const Json::Value record = Record(name);
        for (const auto& frame : record["frames"]) {
            if (frame["opcode"].asInt() == 8) {
                return frame.isMember("code") ? frame["code"].asInt() : kNoCode;
            }
        }
        return 0;
    }

    test::CLocalPeer peer;
};

TEST_F(VTWCWebSocketAgainstBrokenServers, EachCaseEndsWithTheCloseCodeTheProtocolPrescribes)
{
    struct Case {
        const char* name;
        // The two codes can differ. For "close-999" the client answers the unacceptable code with
        // 1002, while the delegate hears the peer's 999. Where the client itself finds the fault
        // in a frame, the delegate hears 0; a peer's close without a code is heard as 1005.
        std::int64_t clientCode;              // what the client's close frame says
        std::int64_t reportedCode;            // what the delegate hears (clean close)
        std::vector<std::string> messages;    // text, or "<binary>"
        // 0 leaves the closing to the peer or to a protocol error.
        std::int64_t closeWith = 0;           // the client closes with this code after the messages
    } cases[] = {
        {"hello", 1000, 1000, {"Hello"}},
        {"hello-fragmented", 1000, 1000, {"Hello"}},
        {"ping-hello", 1000, 1000, {}},
        {"binary-256", 1000, 1000, {"<binary>"}},
        {"binary-65536", 1000, 1000, {"<binary>"}},
        {"ping-125", 1000, 1000, {}},
        {"ping-126", 1002, 0, {}},
        {"ping-fragmented", 1002, 0, {}},
        {"pong-unsolicited", 1000, 1000, {"after"}},
        {"ping-between-fragments", 1000, 1000, {"fragment"}},
        {"rsv1", 1002, 0, {}},
        {"rsv2", 1002, 0, {}},
        {"rsv3-ping", 1002, 0, {}},
        {"opcode-3", 1002, 0, {}},
        {"opcode-11", 1002, 0, {}},
        {"masked", 1002, 0, {}},
        {"continuation-first", 1002, 0, {}},
        {"text-inside-message", 1002, 0, {}},
        {"empty-fragments", 1000, 1000, {"ab"}},
        {"utf8-split", 1000, 1000, {"κόσμε"}},
        {"utf8-invalid-first-fragment", 1007, 0, {}},
        {"utf8-invalid-across-fragments", 1007, 0, {}},
        {"utf8-overlong", 1007, 0, {}},
        {"utf8-surrogate", 1007, 0, {}},
        {"utf8-truncated-end", 1007, 0, {}},
        {"close-empty", 1000, 1005, {}},
        {"close-one-byte", 1002, 0, {}},
        {"close-reason-invalid", 1002, 1000, {}},
        {"close-125", 1000, 1000, {}},
        {"close-126", 1002, 0, {}},
        {"close-1003", 1000, 1003, {}},
        {"close-1007", 1000, 1007, {}},
        {"close-1011", 1000, 1011, {}},
        {"close-3000", 1000, 3000, {}},
        {"close-4999", 1000, 4999, {}},
        {"close-999", 1002, 999, {}},
        {"close-1004", 1002, 1004, {}},
        {"close-1005", 1002, 1005, {}},
        {"close-1006", 1002, 1006, {}},
        {"close-1012", 1002, 1012, {}},
        {"close-1015", 1002, 1015, {}},
        {"close-2999", 1002, 2999, {}},
        {"close-5000", 1002, 5000, {}},
        {"text-126", 1000, 1000, {std::string(126, 't')}},
        {"length-16-bit-for-125", 1002, 0, {}},
        {"length-64-bit-for-65535", 1002, 0, {}},
        {"ping-16-bit-length", 1002, 0, {}},
        {"close-64-bit-length", 1002, 0, {}},
        {"length-top-bit", 1002, 0, {}},
        {"huge-announced", 1009, 0, {}},
        // The client's own close: a code no peer may receive goes as a close without a code,
        // which the peer echoes (reported as 1005).
        {"client-close-1001", 1001, 1001, {"ready"}, 1001},
        {"client-close-4999", 4999, 4999, {"ready"}, 4999},
        {"client-close-999", kNoCode, 1005, {"ready"}, 999},
        {"client-close-1004", kNoCode, 1005, {"ready"}, 1004},
        {"client-close-1005", kNoCode, 1005, {"ready"}, 1005},
        {"client-close-1006", kNoCode, 1005, {"ready"}, 1006},
        {"client-close-1012", kNoCode, 1005, {"ready"}, 1012},
        {"client-close-1015", kNoCode, 1005, {"ready"}, 1015},
        {"client-close-2999", kNoCode, 1005, {"ready"}, 2999},
        {"client-close-5000", kNoCode, 1005, {"ready"}, 5000},
        {"client-close-65535", kNoCode, 1005, {"ready"}, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSocketRecorder recorder;
        const auto socket = recorder.Make(Url(c.name));
        socket->open();
        // The peer's "ready" shows that the connection is up, so the close goes through the
        // WebSocket handshake and does not cut off the opening.
        if (c.closeWith != 0) {
            ASSERT_TRUE(recorder.WaitForMessages(c.messages.size()));
            socket->closeWithCode(c.closeWith, "bye");
        }
        ASSERT_TRUE(recorder.WaitForEnd());
        // Even a protocol violation ends as a close here and not as an error: the client's 1002 or
        // 1007 is still part of an orderly end.
        EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_pError));
        const auto closed = recorder.Get(&CSocketRecorder::m_Closed);
        ASSERT_TRUE(closed);
        EXPECT_EQ(closed->code, c.reportedCode);
        // Clean in each row, also where the client closes because of a fault.
        EXPECT_TRUE(closed->wasClean);
        EXPECT_EQ(socket->readyState(), VTWC_CLOSING);
        std::vector<std::string> texts;
        for (const auto& message : recorder.Get(&CSocketRecorder::m_Messages)) {
            texts.push_back(Text(message));
        }
        EXPECT_EQ(texts, c.messages);
        // Asked for last, since the peer writes its record only once the connection is over.
        EXPECT_EQ(ClientCloseCode(c.name), c.clientCode);
    }
}

TEST_F(VTWCWebSocketAgainstBrokenServers, PingsAreAnsweredWithTheirPayloadAfterTheDelegateHeardThem)
{
    CSocketRecorder recorder;
    recorder.Make(Url("ping-125"))->open();
    ASSERT_TRUE(recorder.WaitForEnd());
    // 125 bytes is the longest payload a control frame may carry; "ping-126" in the table above is
    // refused with 1002.
    EXPECT_EQ(recorder.Get(&CSocketRecorder::m_Pings), std::vector<Data>{Data(125, 'p')});
    const Json::Value record = Record("ping-125");
    ASSERT_GE(record["frames"].size(), 1u);
    // Opcode 10 is a pong, and it must be the client's first frame, ahead of its close.
    EXPECT_EQ(record["frames"][0]["opcode"].asInt(), 10);
    EXPECT_TRUE(record["frames"][0]["masked"].asBool());
    // The log holds payloads in hex, and 'p' is 0x70, so the 125 bytes appear as "70" repeated to
    // 250 characters.
    EXPECT_EQ(record["frames"][0]["payload"].asString(), [] {
        std::string hex;
        for (int i = 0; i < 125; ++i) {
            hex += "70";
        }
        return hex;
    }());
}

TEST_F(VTWCWebSocketAgainstBrokenServers, AMessageOverTheCapClosesWith1009BeforeItIsRead)
{
    // Binary and text messages are assembled apart: each counts against the cap.
    for (const char* name : {"flood", "flood-text"}) {
        SCOPED_TRACE(name);
        CSocketRecorder recorder;
        const auto socket = recorder.Make(Url(name));
        // The cap of 1 MiB is set before the opening, so it applies from the first frame.
        socket->setMaximumMessageSize(1024 * 1024);
        socket->open();
        ASSERT_TRUE(recorder.WaitForEnd());
        // No part of the message reaches the delegate; the close carries 1009 and the reason text
        // instead.
        EXPECT_TRUE(recorder.Get(&CSocketRecorder::m_Messages).empty());
        EXPECT_EQ(ClientCloseCode(name), 1009);
        const Json::Value record = Record(name);
        EXPECT_EQ(record["frames"][0]["reason"].asString(), "Message too big");
    }
}

TEST_F(VTWCWebSocketAgainstBrokenServers, HandshakeAnswers)
{
    struct Case {
        const char* name;
        // 2001 is told for the response's status and for a header that grows too long, 2002 for a
        // 101 whose fields are wrong.
        std::int64_t code;  // 0: opens
        const char* description;
        // The status expected in the error's userInfo; 0 means that the case does not look at it.
        // The endless header is refused with 101, the status that had already been read.
        std::int64_t status;
    } cases[] = {
        // RFC 6455 4.1: the client fails the opening on anything but a 101 with the right fields.
        {"status-200", 2001, "Received bad response code from server: 200.", 200},
        {"status-302", 2001, "Received bad response code from server: 302.", 302},
        {"status-404", 2001, "Received bad response code from server: 404.", 404},
        // The lowest failure status, answered with an empty accept key.
        {"status-400", 2001, "Received bad response code from server: 400.", 400},
        {"upgrade-missing", 2002, "Server did not answer with Upgrade: websocket.", 0},
        {"upgrade-other", 2002, "Server did not answer with Upgrade: websocket.", 0},
        {"upgrade-any-case", 0, "", 0},
        {"connection-missing", 2002, "Server did not answer with Connection: Upgrade.", 0},
        {"connection-other", 2002, "Server did not answer with Connection: Upgrade.", 0},
        {"connection-token-list", 0, "", 0},
        {"bad-accept", 2002, "Invalid Sec-WebSocket-Accept response.", 0},
        {"accept-missing", 2002, "Invalid Sec-WebSocket-Accept response.", 0},
        {"extension-unoffered", 2002, "Server specified Sec-WebSocket-Extensions that weren't requested.", 0},
        {"protocol-unrequested", 2002, "Server specified Sec-WebSocket-Protocol that wasn't requested.", 0},
        // A header that never ends is refused once it passes 64 KiB.
        {"header-endless", 2001, "Received bad response code from server: 101.", 101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSocketRecorder recorder;
        recorder.Make(Url(c.name))->open();
        ASSERT_TRUE(recorder.WaitForEnd());
        const auto error = recorder.Get(&CSocketRecorder::m_pError);
        // WaitForEnd has returned, so without an error the socket was closed. m_bOpened shows that
        // it had opened first and that the header in question was accepted.
        if (c.code == 0) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(recorder.Get(&CSocketRecorder::m_bOpened));
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), VTWCWebSocketErrorDomain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->localizedDescription(), c.description);
        if (c.status != 0) {
            // The status is stored as a 64-bit integer, and std::get throws for any other type.
            EXPECT_EQ(std::get<std::int64_t>(error->userInfo().at(VTWCHTTPResponseErrorKey)), c.status);
        }
        EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_bOpened));
    }
}

// Challenges are answered on the same connection with the same key: 21 of them, then the next
// 401 fails.
TEST_F(VTWCWebSocketAgainstBrokenServers, TwentyOneChallengesAreAnsweredAndTheTwentySecondFails)
{
    {
        CSocketRecorder recorder;
        recorder.Make(Url("auth-21"))->open();
        ASSERT_TRUE(recorder.WaitFor([](const CSocketRecorder& r) { return r.m_bOpened || r.m_pError; }));
        EXPECT_FALSE(recorder.Get(&CSocketRecorder::m_pError));
        const auto counts = recorder.Get(&CSocketRecorder::m_ChallengeCounts);
        ASSERT_EQ(counts.size(), 21u);
        // The count is that of failures before each challenge, so 21 challenges run from 0 to 20.
        EXPECT_EQ(counts.front(), 0u);
        EXPECT_EQ(counts.back(), 20u);
        ASSERT_TRUE(recorder.WaitForEnd());
        const Json::Value record = Record("auth-21");
        // One Authorization value for each challenge; index 20 is the twenty-first and still
        // carries the value the recorder gave.
        EXPECT_EQ(record["authorization"].size(), 21u);
        EXPECT_EQ(record["authorization"][20].asString(), "Basic a2l0OmtpdA==");
        EXPECT_FALSE(record.isMember("key_changed"));
    }
    CSocketRecorder recorder;
    recorder.Make(Url("auth-22"))->open();
    ASSERT_TRUE(recorder.WaitForEnd());
    const auto error = recorder.Get(&CSocketRecorder::m_pError);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 2004);
    EXPECT_EQ(error->localizedDescription(), "not supported authentication method");
    // The twenty-second 401 fails inside the socket without asking the delegate, so the recorder
    // again has 21.
    EXPECT_EQ(recorder.Get(&CSocketRecorder::m_ChallengeCounts).size(), 21u);
}

// A server that neither answers the close nor ends the connection: the connection is dropped
// after the close handshake's time-out.
TEST_F(VTWCWebSocketAgainstBrokenServers, TheCloseHandshakeIsBounded)
{
    CSocketRecorder recorder;
    const auto socket = recorder.Make(Url("no-close-answer"));
    // Shortened and set before the close, so that the time-out passes well within the recorder's
    // own wait.
    socket->setCloseHandshakeTimeout(200ms);
    socket->open();
    // The message proves that the socket is open, so close() starts a close handshake that the
    // peer then leaves unanswered.
    ASSERT_TRUE(recorder.WaitForMessages(1));
    socket->close();
    ASSERT_TRUE(recorder.WaitForEnd());
    const auto closed = recorder.Get(&CSocketRecorder::m_Closed);
    ASSERT_TRUE(closed);
    // 1006 stands for a connection that ended without a close frame from the peer; it is only
    // reported, never sent. The close is therefore not clean, and the state goes on to CLOSED.
    EXPECT_EQ(closed->code, 1006);
    EXPECT_FALSE(closed->wasClean);
    EXPECT_EQ(socket->readyState(), VTWC_CLOSED);
    // The client did send its own close with 1000 before it gave up waiting.
    EXPECT_EQ(ClientCloseCode("no-close-answer"), 1000);
}

}  // namespace
}  // namespace vantorkit
