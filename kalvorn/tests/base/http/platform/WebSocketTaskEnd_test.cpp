// The platform WebSocket task against a raw peer: a task that ended lets go of its
// connection at once, even while its owner still holds it; messages the socket cannot take
// at once still leave whole and in order.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/websocket/WebSocketSession.h"

namespace vantorkit {
namespace {

using platform::websocket::CWebSocketSession;
using platform::websocket::WebSocketTaskPtr;

constexpr int kWaitMs = 10000;

class CDescriptor {
public:
    explicit CDescriptor(int descriptor = -1) : m_nDescriptor(descriptor) {}
    ~CDescriptor()
    {
        if (m_nDescriptor >= 0) {
            ::close(m_nDescriptor);
        }
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_nDescriptor; }

private:
    int m_nDescriptor;
};

// True once the descriptor is readable (or hung up) within the wait.
bool Readable(int descriptor)
{
    pollfd watched{descriptor, POLLIN, 0};
    return ::poll(&watched, 1, kWaitMs) == 1;
}

class CCompletion : public platform::websocket::IWebSocketSessionDelegate {
public:
    void DidOpenWithProtocol(const WebSocketTaskPtr&, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bOpened = true;
        m_Changed.notify_all();
    }
    // True when the task opened within the wait (before it completed).
    bool WaitForOpen()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_bOpened || m_bCompleted; });
        return m_bOpened;
    }
    // True when the task completed, with an error or not, within the wait.
    bool WaitForEnd()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_bCompleted; });
    }
    void DidCompleteWithError(const WebSocketTaskPtr&, const platform::urlsession::CUrlError* error) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_bCompleted = true;
        m_bFailed = error != nullptr;
        m_nCode = error != nullptr ? error->code : 0;
        m_Changed.notify_all();
    }
    // True when the task completed with an error within the wait.
    bool WaitForFailure()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_bCompleted; }) &&
               m_bFailed;
    }
    std::int64_t Code()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_nCode;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bOpened = false;
    bool m_bCompleted = false;
    bool m_bFailed = false;
    std::int64_t m_nCode = 0;
};

// A listening socket on a free port of 127.0.0.1.
struct CListener {
    CDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
    int receiveBuffer = 0;  // bytes of the accepted sockets' receive buffer; 0: the system's

    bool Listen()
    {
        if (receiveBuffer > 0 &&
            ::setsockopt(socket.Get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer)) != 0) {
            return false;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (socket.Get() < 0 || ::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket.Get(), 1) != 0 ||
            ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return false;
        }
        port = ntohs(address.sin_port);
        return true;
    }
};

// Reads the client's opening request on the peer's side; empty when none comes.
std::string ReadOpeningRequest(int peer)
{
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (!Readable(peer)) {
            return {};
        }
        const ssize_t got = ::recv(peer, chunk, sizeof(chunk), 0);
        if (got <= 0) {
            return {};
        }
        request.append(chunk, static_cast<std::size_t>(got));
    }
    return request;
}

// Accepts the opening request: true once the answer has gone out.
bool AcceptOpening(int peer, const std::string& request)
{
    std::string lower = request;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string name = "sec-websocket-key:";
    const std::size_t at = lower.find(name);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t begin = request.find_first_not_of(' ', at + name.size());
    const std::size_t end = request.find("\r\n", begin);
    const std::string key = request.substr(begin, end - begin) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    unsigned char accept[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    EVP_EncodeBlock(accept, digest, SHA_DIGEST_LENGTH);
    const std::string answer = std::string("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                           "Connection: Upgrade\r\nSec-WebSocket-Accept: ") +
                               reinterpret_cast<const char*>(accept) + "\r\n\r\n";
    return ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(answer.size());
}

bool SendRaw(int peer, const std::string& bytes)
{
    return ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The client's end of the peer's connection, found among this process's descriptors; -1 when none.
int ClientEndOf(int peer)
{
    sockaddr_in client{};
    socklen_t length = sizeof(client);
    if (::getpeername(peer, reinterpret_cast<sockaddr*>(&client), &length) != 0) {
        return -1;
    }
    for (int descriptor = 0; descriptor < 4096; ++descriptor) {
        sockaddr_in local{};
        length = sizeof(local);
        if (descriptor != peer && ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) == 0 &&
            local.sin_family == AF_INET && local.sin_port == client.sin_port) {
            return descriptor;
        }
    }
    return -1;
}

// What the peer read of the client's frames.
struct CClientFrames {
    std::vector<std::string> messages;  // unfragmented text messages, in order
    int pings = 0;                      // each answered with a pong
};

// Reads the client's frames on the peer's side until it has the messages and pings asked for;
// false on a frame that is not a masked text message or ping, or when the wait ends first.
bool ReadClientFrames(int peer, std::size_t messages, int pings, CClientFrames& frames)
{
    std::string bytes;
    std::size_t at = 0;
    const auto have = [&](std::size_t count) {
        char chunk[65536];
        while (bytes.size() - at < count) {
            if (!Readable(peer)) {
                return false;
            }
            const ssize_t got = ::recv(peer, chunk, sizeof(chunk), 0);
            if (got <= 0) {
                return false;
            }
            bytes.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    };
    const auto byte = [&](std::size_t offset) { return static_cast<unsigned char>(bytes[at + offset]); };
    while (frames.messages.size() < messages || frames.pings < pings) {
        if (!have(2)) {
            return false;
        }
        const unsigned char first = byte(0);
        const unsigned char second = byte(1);
        if ((first & 0xf0) != 0x80 || (second & 0x80) == 0) {
            return false;  // fragmented, reserved bits, or unmasked
        }
        std::uint64_t length = second & 0x7f;
        std::size_t header = 2;
        const std::size_t extended = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (extended > 0) {
            if (!have(2 + extended)) {
                return false;
            }
            length = 0;
            for (std::size_t i = 0; i < extended; ++i) {
                length = length << 8 | byte(2 + i);
            }
            header += extended;
        }
        if (length > (1u << 20) || !have(header + 4 + length)) {
            return false;
        }
        std::string payload = bytes.substr(at + header + 4, length);
        for (std::size_t i = 0; i < payload.size(); ++i) {
            payload[i] = static_cast<char>(payload[i] ^ bytes[at + header + i % 4]);
        }
        at += header + 4 + length;
        if ((first & 0x0f) == 0x1) {
            frames.messages.push_back(std::move(payload));
        } else if ((first & 0x0f) == 0x9 && payload.empty()) {
            ++frames.pings;
            if (!SendRaw(peer, std::string("\x8a\x00", 2))) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

// The ends of the connections' timers that the session reports, while the test runs.
class CTimerEnds {
public:
    using eTimerEnd = CWebSocketSession::eTimerEnd;
    CTimerEnds()
    {
        CWebSocketSession::SetTimerEndHook([state = m_pState](eTimerEnd end) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->ends.push_back(end);
            state->changed.notify_all();
        });
    }
    ~CTimerEnds() { CWebSocketSession::SetTimerEndHook(nullptr); }
    CTimerEnds(const CTimerEnds&) = delete;
    CTimerEnds& operator=(const CTimerEnds&) = delete;

    // True once a timer of that kind has ended, within the wait.
    bool WaitFor(eTimerEnd end)
    {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        return m_pState->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
            return std::find(m_pState->ends.begin(), m_pState->ends.end(), end) != m_pState->ends.end();
        });
    }

private:
    struct CState {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<eTimerEnd> ends;
    };
    const std::shared_ptr<CState> m_pState = std::make_shared<CState>();
};

// The next message's text, or nothing when the task's receive ends with an error.
class CReceived {
public:
    explicit CReceived(const WebSocketTaskPtr& task)
    {
        task->ReceiveMessage([state = m_pState](std::optional<platform::websocket::CWebSocketMessage> message,
                                                const platform::urlsession::CUrlError*) {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->done = true;
            if (message) {
                state->text = message->bytes;
            }
            state->changed.notify_all();
        });
    }
    // The text, empty when the receive failed or did not end within the wait.
    std::optional<std::string> Wait()
    {
        std::unique_lock<std::mutex> lock(m_pState->mutex);
        m_pState->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_pState->done; });
        return m_pState->text;
    }

private:
    struct CState {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
        std::optional<std::string> text;
    };
    const std::shared_ptr<CState> m_pState = std::make_shared<CState>();
};

// A task of a new session that opens to the test's listener, whose side of the connection the
// test takes.
struct CRawOpening {
    CListener listener;
    const std::shared_ptr<CCompletion> completion = std::make_shared<CCompletion>();
    std::shared_ptr<CWebSocketSession> session;
    WebSocketTaskPtr task;
    std::unique_ptr<CDescriptor> peer;

    // True once the test has the connection.
    bool Start(const platform::websocket::CWebSocketSessionConfiguration& configuration)
    {
        if (!listener.Listen()) {
            return false;
        }
        session = CWebSocketSession::Create(configuration, completion);
        task = session->WebSocketTaskWithRequest(
            platform::urlsession::CUrlRequest("ws://127.0.0.1:" + std::to_string(listener.port) + "/"));
        task->Resume();
        if (!Readable(listener.socket.Get())) {
            return false;
        }
        peer = std::make_unique<CDescriptor>(::accept4(listener.socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
        return peer->Get() >= 0;
    }
    ~CRawOpening()
    {
        if (session) {
            session->InvalidateAndCancel();
        }
    }
};

// The connection time bounds the opening alone: its deadline ends as the upgrade starts, and
// a connection that has been open for longer goes on.
TEST(WebSocketTaskEndTest, TheConnectionTimeEndsWhenTheUpgradeStarts)
{
    CTimerEnds ends;
    platform::websocket::CWebSocketSessionConfiguration configuration;
    configuration.connectTimeout = std::chrono::milliseconds(1000);
    configuration.handshakeTimeout = std::chrono::milliseconds(10 * kWaitMs);
    CRawOpening opening;
    ASSERT_TRUE(opening.Start(configuration));
    const int peer = opening.peer->Get();
    const std::string request = ReadOpeningRequest(peer);
    ASSERT_FALSE(request.empty());
    // Had the deadline gone on, it would have closed the connection by the time it ended.
    ASSERT_TRUE(ends.WaitFor(CTimerEnds::eTimerEnd::eDEADLINE));
    ASSERT_TRUE(AcceptOpening(peer, request));
    ASSERT_TRUE(opening.completion->WaitForOpen());

    CReceived received(opening.task);
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x02hi", 4)));
    EXPECT_EQ(received.Wait(), std::optional<std::string>("hi"));
}

// An open connection whose watch for a failing close ended while it was sound watches again
// once the transport reads: a peer that breaks the protocol after a quiet spell and then never
// answers the client's close frame is cut after the handshake time.
TEST(WebSocketTaskEndTest, AFailingCloseAfterAQuietSpellIsCutAfterTheHandshakeTime)
{
    CTimerEnds ends;
    platform::websocket::CWebSocketSessionConfiguration configuration;
    configuration.handshakeTimeout = std::chrono::milliseconds(1000);
    CRawOpening opening;
    ASSERT_TRUE(opening.Start(configuration));
    const int peer = opening.peer->Get();
    ASSERT_TRUE(AcceptOpening(peer, ReadOpeningRequest(peer)));
    ASSERT_TRUE(opening.completion->WaitForOpen());
    CReceived received(opening.task);
    ASSERT_TRUE(ends.WaitFor(CTimerEnds::eTimerEnd::eWATCH));

    // A text frame with a reserved bit set, which no extension allows.
    ASSERT_TRUE(SendRaw(peer, std::string("\xc1\x01x", 3)));
    // The client's close frame comes; this side stays silent.
    char chunk[4096];
    ASSERT_TRUE(Readable(peer));
    ASSERT_GT(::recv(peer, chunk, sizeof(chunk), 0), 0);
    EXPECT_EQ(static_cast<unsigned char>(chunk[0]), 0x88);
    ASSERT_TRUE(opening.completion->WaitForEnd());
    EXPECT_FALSE(received.Wait().has_value());
    ASSERT_TRUE(Readable(peer));
    EXPECT_LE(::recv(peer, chunk, sizeof(chunk), 0), 0);
}

// A server that declines the upgrade and keeps its side of the connection open: the
// connection ends only when the client closes it.
TEST(WebSocketTaskEndTest, ADeclinedUpgradeClosesTheConnectionWhileTheTaskIsStillHeld)
{
    CListener listener;
    ASSERT_TRUE(listener.Listen());
    const std::string url = "ws://127.0.0.1:" + std::to_string(listener.port) + "/";

    const auto completion = std::make_shared<CCompletion>();
    // The stream's own handshake timer would close the connection after this wait.
    platform::websocket::CWebSocketSessionConfiguration configuration;
    configuration.handshakeTimeout = std::chrono::milliseconds(10 * kWaitMs);
    const auto session = CWebSocketSession::Create(configuration, completion);
    const WebSocketTaskPtr task = session->WebSocketTaskWithRequest(platform::urlsession::CUrlRequest(url));
    task->Resume();

    ASSERT_TRUE(Readable(listener.socket.Get()));
    CDescriptor peer(::accept4(listener.socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer.Get(), 0);
    std::string request;
    char chunk[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ASSERT_TRUE(Readable(peer.Get()));
        const ssize_t got = ::recv(peer.Get(), chunk, sizeof(chunk), 0);
        ASSERT_GT(got, 0);
        request.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string declined = "HTTP/1.1 500 Declined\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(::send(peer.Get(), declined.data(), declined.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(declined.size()));
    ASSERT_TRUE(completion->WaitForFailure());

    // The task is still held here: the client's side has closed all the same.
    ASSERT_TRUE(Readable(peer.Get()));
    EXPECT_LE(::recv(peer.Get(), chunk, sizeof(chunk), 0), 0);

    session->InvalidateAndCancel();
}

// A server that takes the connection and never answers: each step of the opening ends at
// its own limit, the task fails as that step's failure, and the client closes its side.
struct CSilentServerCase {
    const char* name;
    const char* scheme;
    std::chrono::milliseconds connectTimeout;    // connecting and TLS
    std::chrono::milliseconds handshakeTimeout;  // the upgrade's answer
    std::int64_t code;
};

class WebSocketTaskSilentServerTest : public ::testing::TestWithParam<CSilentServerCase> {};

TEST_P(WebSocketTaskSilentServerTest, TheOpeningEndsAtItsLimitAndClosesTheConnection)
{
    const CSilentServerCase& silent = GetParam();
    CListener listener;
    ASSERT_TRUE(listener.Listen());
    const auto completion = std::make_shared<CCompletion>();
    platform::websocket::CWebSocketSessionConfiguration configuration;
    configuration.connectTimeout = silent.connectTimeout;
    configuration.handshakeTimeout = silent.handshakeTimeout;
    const auto session = CWebSocketSession::Create(configuration, completion);
    const WebSocketTaskPtr task = session->WebSocketTaskWithRequest(platform::urlsession::CUrlRequest(
        std::string(silent.scheme) + "://127.0.0.1:" + std::to_string(listener.port) + "/"));
    task->Resume();

    ASSERT_TRUE(Readable(listener.socket.Get()));
    CDescriptor peer(::accept4(listener.socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(peer.Get(), 0);
    ASSERT_TRUE(completion->WaitForFailure());
    EXPECT_EQ(completion->Code(), silent.code);
    // What the client sent (a TLS hello, an upgrade request), then its end.
    char chunk[4096];
    ssize_t got = 0;
    do {
        ASSERT_TRUE(Readable(peer.Get()));
        got = ::recv(peer.Get(), chunk, sizeof(chunk), 0);
    } while (got > 0);
    EXPECT_EQ(got, 0);
    session->InvalidateAndCancel();
}

constexpr std::chrono::milliseconds kShort{200};
constexpr std::chrono::milliseconds kLong{60000};

INSTANTIATE_TEST_SUITE_P(
    Steps, WebSocketTaskSilentServerTest,
    ::testing::Values(
        // The connection time bounds the TLS handshake; its failure reads as TLS's.
        CSilentServerCase{"TlsHandshake", "wss", kShort, kLong, platform::urlsession::eURL_ERROR_SECURE_CONNECTION_FAILED},
        CSilentServerCase{"Upgrade", "ws", kLong, kShort, platform::urlsession::eURL_ERROR_TIMED_OUT}),
    [](const ::testing::TestParamInfo<CSilentServerCase>& info) { return std::string(info.param.name); });

// Opens a connection to the test's peer, which answers the upgrade; `peer` is the peer's end.
bool OpenToThePeer(CRawOpening& opening, int& peer)
{
    if (!opening.Start({})) {
        return false;
    }
    peer = opening.peer->Get();
    return AcceptOpening(peer, ReadOpeningRequest(peer)) && opening.completion->WaitForOpen();
}

// Opens a connection whose socket takes little at once (8 KiB), read by a peer that takes
// much (64 KiB); `peer` is the peer's end.
bool OpenWithASmallSendBuffer(CRawOpening& opening, int& peer)
{
    opening.listener.receiveBuffer = 64 * 1024;
    if (!OpenToThePeer(opening, peer)) {
        return false;
    }
    const int client = ClientEndOf(peer);
    const int sendBuffer = 8 * 1024;
    return client >= 0 && ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof(sendBuffer)) == 0;
}

// Sends made on the session's thread go out at once while the socket takes them. Once the
// socket is full (a small send buffer, a peer that does not read yet), the rest of a message
// waits, and a ping sent meanwhile waits behind it: every message arrives whole and in order
// with the ping between two of them, and each send completes once, in order.
TEST(WebSocketTaskEndTest, MessagesTheSocketCannotTakeAtOnceLeaveWholeAndInOrder)
{
    constexpr std::size_t kMessages = 64;
    const auto text = [](std::size_t index) { return std::to_string(index) + std::string(60000, 'a' + index % 26); };
    CRawOpening opening;
    int peer = -1;
    ASSERT_TRUE(OpenWithASmallSendBuffer(opening, peer));

    struct CSends {
        std::mutex mutex;
        std::condition_variable changed;
        bool issued = false;
        std::vector<std::size_t> completed;
        int failed = 0;
        std::optional<bool> ponged;
    };
    const auto sends = std::make_shared<CSends>();
    const auto note = [sends](auto&& change) {
        std::lock_guard<std::mutex> lock(sends->mutex);
        change(*sends);
        sends->changed.notify_all();
    };
    // The peer's "go" reaches the session's thread, which sends everything from there.
    opening.task->ReceiveMessage([task = opening.task, text, note](
                                     std::optional<platform::websocket::CWebSocketMessage>,
                                     const platform::urlsession::CUrlError*) {
        for (std::size_t index = 0; index < kMessages; ++index) {
            platform::websocket::CWebSocketMessage message;
            message.bytes = text(index);
            task->SendMessage(std::move(message), [note, index](const platform::urlsession::CUrlError* error) {
                note([&](CSends& state) {
                    state.completed.push_back(index);
                    state.failed += error != nullptr ? 1 : 0;
                });
            });
            if (index == kMessages / 2) {
                task->SendPing([note](const platform::urlsession::CUrlError* error) {
                    note([&](CSends& state) { state.ponged = error == nullptr; });
                });
            }
        }
        note([](CSends& state) { state.issued = true; });
    });
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x02go", 4)));
    {
        std::unique_lock<std::mutex> lock(sends->mutex);
        ASSERT_TRUE(sends->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return sends->issued; }));
    }

    // The pong is read by a receive that waits.
    CReceived pending(opening.task);
    CClientFrames frames;
    ASSERT_TRUE(ReadClientFrames(peer, kMessages, 1, frames));
    ASSERT_EQ(frames.messages.size(), kMessages);
    for (std::size_t index = 0; index < kMessages; ++index) {
        EXPECT_EQ(frames.messages[index], text(index)) << "message " << index;
    }
    std::unique_lock<std::mutex> lock(sends->mutex);
    ASSERT_TRUE(sends->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
        return sends->completed.size() == kMessages && sends->ponged.has_value();
    }));
    for (std::size_t index = 0; index < kMessages; ++index) {
        EXPECT_EQ(sends->completed[index], index);
    }
    EXPECT_EQ(sends->failed, 0);
    EXPECT_TRUE(*sends->ponged);
}

// Lent bytes sent on the connection's thread that the socket takes only in part: the message
// leaves whole, its completion comes once it has, and what that completion sends follows it.
TEST(WebSocketTaskEndTest, ALentMessageTheSocketTakesInPartsEndsWholeBeforeWhatItsCompletionSends)
{
    CRawOpening opening;
    int peer = -1;
    ASSERT_TRUE(OpenWithASmallSendBuffer(opening, peer));

    const std::string large(60000, 'q');
    struct CEnds {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> completed;  // in the order the completions came
    };
    const auto ends = std::make_shared<CEnds>();
    const auto ended = [ends](std::string what) {
        std::lock_guard<std::mutex> lock(ends->mutex);
        ends->completed.push_back(std::move(what));
        ends->changed.notify_all();
    };
    using platform::websocket::CWebSocketMessage;
    opening.task->ReceiveMessage([task = opening.task, large, ended](std::optional<CWebSocketMessage>,
                                                                      const platform::urlsession::CUrlError*) {
        std::string lent = large;
        task->SendMessage(CWebSocketMessage::eType::eTEXT, lent.data(), lent.size(),
                          [task, ended](const platform::urlsession::CUrlError* error) {
                              ended(error == nullptr ? "large" : "large failed");
                              std::string after = "after";
                              task->SendMessage(CWebSocketMessage::eType::eTEXT, after.data(), after.size(),
                                                [ended](const platform::urlsession::CUrlError* failed) {
                                                    ended(failed == nullptr ? "after" : "after failed");
                                                });
                              after.assign(after.size(), '#');
                          });
        lent.assign(lent.size(), '#');
    });
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x02go", 4)));

    CClientFrames frames;
    ASSERT_TRUE(ReadClientFrames(peer, 2, 0, frames));
    ASSERT_EQ(frames.messages.size(), 2u);
    EXPECT_TRUE(frames.messages[0] == large) << frames.messages[0].size();
    EXPECT_EQ(frames.messages[1], "after");
    std::unique_lock<std::mutex> lock(ends->mutex);
    ASSERT_TRUE(ends->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                       [&] { return ends->completed.size() == 2; }));
    EXPECT_EQ(ends->completed, (std::vector<std::string>{"large", "after"}));
}

// A message the peer follows at once with the end of its side is read, and the end is heard
// after it, also when both are there before the connection reads again.
TEST(WebSocketTaskEndTest, AMessageAndThePeersEndThatComeTogetherAreBothHeard)
{
    CRawOpening opening;
    int peer = -1;
    ASSERT_TRUE(OpenToThePeer(opening, peer));

    // The first message's completion holds the connection's thread until both have come.
    const auto first = std::make_shared<std::promise<std::string>>();
    auto firstText = first->get_future();
    const auto release = std::make_shared<std::promise<void>>();
    opening.task->ReceiveMessage([first, released = release->get_future().share()](
                                     std::optional<platform::websocket::CWebSocketMessage> message,
                                     const platform::urlsession::CUrlError*) {
        first->set_value(message ? message->bytes : std::string());
        released.wait_for(std::chrono::milliseconds(kWaitMs));
    });
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x03one", 5)));
    ASSERT_EQ(firstText.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(firstText.get(), "one");
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x03two", 5)));
    ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
    CReceived second(opening.task);
    release->set_value();

    EXPECT_EQ(second.Wait(), "two");
    CReceived end(opening.task);
    EXPECT_EQ(end.Wait(), std::nullopt);
    EXPECT_TRUE(opening.completion->WaitForEnd());
}

// The peer's end that comes in one report with its last message is heard by the receive that
// the message's own completion asks for.
TEST(WebSocketTaskEndTest, AnEndThatComesWithTheLastMessageIsHeardByTheReceiveItsCompletionAsks)
{
    CRawOpening opening;
    int peer = -1;
    ASSERT_TRUE(OpenToThePeer(opening, peer));

    // The first message's completion holds the connection's thread until the second message and
    // the end have both come.
    const auto first = std::make_shared<std::promise<void>>();
    auto firstHeard = first->get_future();
    const auto release = std::make_shared<std::promise<void>>();
    opening.task->ReceiveMessage([first, released = release->get_future().share()](
                                     std::optional<platform::websocket::CWebSocketMessage>,
                                     const platform::urlsession::CUrlError*) {
        first->set_value();
        released.wait_for(std::chrono::milliseconds(kWaitMs));
    });
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x03one", 5)));
    ASSERT_EQ(firstHeard.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);

    const auto second = std::make_shared<std::promise<std::string>>();
    auto secondText = second->get_future();
    const auto end = std::make_shared<std::promise<bool>>();
    auto ended = end->get_future();
    const std::weak_ptr<platform::websocket::CWebSocketTask> task = opening.task;
    opening.task->ReceiveMessage([second, end, task](std::optional<platform::websocket::CWebSocketMessage> message,
                                                     const platform::urlsession::CUrlError*) {
        second->set_value(message ? message->bytes : std::string());
        if (const auto held = task.lock()) {
            held->ReceiveMessage([end](std::optional<platform::websocket::CWebSocketMessage> last,
                                       const platform::urlsession::CUrlError* error) {
                end->set_value(!last && error != nullptr);
            });
        }
    });
    ASSERT_TRUE(SendRaw(peer, std::string("\x81\x03two", 5)));
    ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
    release->set_value();

    ASSERT_EQ(secondText.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_EQ(secondText.get(), "two");
    ASSERT_EQ(ended.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
    EXPECT_TRUE(ended.get());
    EXPECT_TRUE(opening.completion->WaitForEnd());
}

// A text frame from the peer (unmasked), of less than 64 KiB.
std::string PeerTextFrame(const std::string& text)
{
    std::string frame("\x81", 1);
    if (text.size() < 126) {
        frame += static_cast<char>(text.size());
    } else {
        frame += static_cast<char>(126);
        frame += static_cast<char>(text.size() >> 8);
        frame += static_cast<char>(text.size() & 0xff);
    }
    return frame + text;
}

// Reads that have had to wait for every message wait for the socket before they read. What
// then comes in one go, more than one read takes, is still read to its end: a message larger
// than the read buffer and the messages behind it; a message that urgent data splits (a read
// stops at its mark); a last message and the peer's end that the reactor reports together.
// `settle` messages, one by one, come before each of the last two cases.
void ReadABurstAndAnEndAfterWaitingReads(int settle)
{
    CRawOpening opening;
    int peer = -1;
    ASSERT_TRUE(OpenToThePeer(opening, peer));

    struct CHeard {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> messages;
        bool ended = false;
        int holds = 0;
        int released = 0;
    };
    const auto heard = std::make_shared<CHeard>();
    // Each message is answered at once, so the connection reads on before the next one comes;
    // "hold" keeps the connection's thread until the test releases it.
    opening.task->ReceiveMessages([heard](platform::websocket::CWebSocketMessage* message,
                                          const platform::urlsession::CUrlError* error) {
        std::unique_lock<std::mutex> lock(heard->mutex);
        if (message != nullptr && message->bytes == "hold") {
            const int hold = ++heard->holds;
            heard->changed.notify_all();
            heard->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                    [&] { return heard->released >= hold; });
        }
        if (message != nullptr && error == nullptr) {
            heard->messages.push_back(message->bytes);
        } else {
            heard->ended = true;
        }
        heard->changed.notify_all();
        return message != nullptr && error == nullptr;
    });
    const auto waitFor = [&](std::size_t count) {
        std::unique_lock<std::mutex> lock(heard->mutex);
        return heard->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                       [&] { return heard->messages.size() >= count || heard->ended; });
    };

    std::vector<std::string> sent;
    const auto oneByOne = [&](int count) {
        for (int index = 0; index < count; ++index) {
            sent.push_back("one by one " + std::to_string(index));
            if (!SendRaw(peer, PeerTextFrame(sent.back())) || !waitFor(sent.size())) {
                return false;
            }
        }
        return true;
    };
    // The bytes `send` writes arrive while the connection's thread is held: the reactor reports
    // them together once it is let go.
    int holds = 0;
    const auto whileHeld = [&](const std::string& text, const std::function<bool()>& send) {
        sent.emplace_back("hold");
        sent.push_back(text);
        const int hold = ++holds;
        if (!SendRaw(peer, PeerTextFrame("hold"))) {
            return false;
        }
        std::unique_lock<std::mutex> lock(heard->mutex);
        if (!heard->changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                     [&] { return heard->holds == hold; }) ||
            !send()) {
            return false;
        }
        heard->released = hold;
        heard->changed.notify_all();
        return true;
    };

    ASSERT_TRUE(oneByOne(8));
    // One segment: the reactor hears of it once.
    std::string burst;
    for (const std::string& text : {std::string(3000, 'l'), std::string("first behind"), std::string("second")}) {
        sent.push_back(text);
        burst += PeerTextFrame(text);
    }
    ASSERT_TRUE(SendRaw(peer, burst));
    ASSERT_TRUE(waitFor(sent.size()));

    ASSERT_TRUE(oneByOne(settle));
    const std::string urgent = PeerTextFrame("split by urgent data");
    ASSERT_TRUE(whileHeld("split by urgent data", [&] {
        return SendRaw(peer, urgent.substr(0, 9)) && ::send(peer, "!", 1, MSG_OOB) == 1 &&
               SendRaw(peer, urgent.substr(9));
    }));
    ASSERT_TRUE(waitFor(sent.size()));

    ASSERT_TRUE(oneByOne(settle));
    ASSERT_TRUE(whileHeld("last", [&] {
        return SendRaw(peer, PeerTextFrame("last")) && ::shutdown(peer, SHUT_WR) == 0;
    }));
    ASSERT_TRUE(waitFor(sent.size()));
    EXPECT_TRUE(opening.completion->WaitForEnd());
    std::lock_guard<std::mutex> lock(heard->mutex);
    EXPECT_EQ(heard->messages, sent);
    EXPECT_TRUE(heard->ended);
}

// Reads that wait at once still try now and then: the last two messages come after a count of
// messages that puts them at each turn of those tries.
TEST(WebSocketTaskEndTest, ReadsThatKeepWaitingStillTakeABurstToItsEnd)
{
    for (const int settle : {5, 6, 7, 8}) {
        SCOPED_TRACE(settle);
        ReadABurstAndAnEndAfterWaitingReads(settle);
    }
}

}  // namespace
}  // namespace vantorkit
