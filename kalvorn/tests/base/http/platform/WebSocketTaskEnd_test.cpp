// The platform WebSocket task's end: a task that ended lets go of its connection at
// once, even while its owner still holds it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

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
    bool m_bCompleted = false;
    bool m_bFailed = false;
    std::int64_t m_nCode = 0;
};

// A listening socket on a free port of 127.0.0.1.
struct CListener {
    CDescriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;

    bool Listen()
    {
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

}  // namespace
}  // namespace vantorkit
