// fuzz-lib: kalvorn_static
// Arbitrary server bytes after a good opening handshake, read by the Wavecrest
// WebSocket client from in-memory streams. Every input must end in a close or
// a failure report (a hang aborts), with memory bounded by the message cap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCWebSocket.h"
#include "platform/streams/NetworkRunLoop.h"

namespace {

using namespace platform::streams;

// The server's side: what the client wrote, and the bytes still to be read by it.
struct CServer {
    std::mutex mutex;
    std::string written;
    std::vector<std::uint8_t> toRead;
    std::size_t readOffset = 0;
    std::vector<std::uint8_t> script;
    bool answered = false;
};

void Post(const std::shared_ptr<NSStream>& stream, NSStreamEvent event)
{
    CNetworkRunLoop::Shared().Async([weak = std::weak_ptr<NSStream>(stream), event] {
        const auto target = weak.lock();
        if (const auto delegate = target ? target->delegate() : nullptr) {
            delegate->streamHandleEvent(target, event);
        }
    });
}

template <typename Base>
class CMemoryStream : public Base {
public:
    explicit CMemoryStream(std::shared_ptr<CServer> server) : m_pServer(std::move(server)) {}
    void open() override { m_Status = NSStreamStatusOpen; }
    void close() override { m_Status = NSStreamStatusClosed; }
    void scheduleInRunLoop(CNetworkRunLoop&) override { Post(this->shared_from_this(), NSStreamEventOpenCompleted); }
    void removeFromRunLoop(CNetworkRunLoop&) override {}
    StreamPropertyValue propertyForKey(const std::string&) const override { return std::monostate(); }
    bool setProperty(const StreamPropertyValue&, const std::string&) override { return true; }
    NSStreamStatus streamStatus() const override { return m_Status; }
    ErrorRef streamError() const override { return nullptr; }

protected:
    std::shared_ptr<CServer> m_pServer;
    std::atomic<NSStreamStatus> m_Status{NSStreamStatusNotOpen};
};

class CMemoryInput : public CMemoryStream<NSInputStream> {
public:
    using CMemoryStream::CMemoryStream;
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        const std::size_t count = std::min(maxLength, m_pServer->toRead.size() - m_pServer->readOffset);
        std::copy_n(m_pServer->toRead.begin() + static_cast<std::ptrdiff_t>(m_pServer->readOffset), count, buffer);
        m_pServer->readOffset += count;
        if (count > 0 && m_pServer->readOffset == m_pServer->toRead.size() && m_pServer->answered) {
            m_Status = NSStreamStatusAtEnd;
            Post(shared_from_this(), NSStreamEventEndEncountered);
        }
        return static_cast<std::int64_t>(count);
    }
    bool hasBytesAvailable() const override
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        return m_pServer->readOffset < m_pServer->toRead.size();
    }
};

class CMemoryOutput : public CMemoryStream<NSOutputStream> {
public:
    CMemoryOutput(std::shared_ptr<CServer> server, std::shared_ptr<CMemoryInput> input)
        : CMemoryStream(std::move(server)), m_pInput(std::move(input))
    {
    }
    std::int64_t write(const std::uint8_t* buffer, std::size_t maxLength) override
    {
        bool answer = false;
        {
            std::lock_guard<std::mutex> lock(m_pServer->mutex);
            if (!m_pServer->answered) {
                m_pServer->written.append(reinterpret_cast<const char*>(buffer), maxLength);
                const auto end = m_pServer->written.find("\r\n\r\n");
                const auto at = m_pServer->written.find("Sec-WebSocket-Key: ");
                if (end != std::string::npos && at != std::string::npos) {
                    const auto keyEnd = m_pServer->written.find("\r\n", at);
                    const std::string key = m_pServer->written.substr(at + 19, keyEnd - at - 19);
                    const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                                             "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
                                             vantorkit::VTWCAcceptKeyForKey(key) + "\r\n\r\n";
                    m_pServer->toRead.assign(head.begin(), head.end());
                    m_pServer->toRead.insert(m_pServer->toRead.end(), m_pServer->script.begin(),
                                             m_pServer->script.end());
                    m_pServer->answered = true;
                    answer = true;
                }
            }
        }
        if (answer) {
            Post(m_pInput, NSStreamEventHasBytesAvailable);
        }
        return static_cast<std::int64_t>(maxLength);
    }
    bool hasSpaceAvailable() const override { return true; }

private:
    std::shared_ptr<CMemoryInput> m_pInput;
};

struct CEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    void Set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
        changed.notify_all();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vantorkit;
    static const auto queue = platform::dispatch::Queue::serial("WC fuzz delegate");
    const auto server = std::make_shared<CServer>();
    server->script.assign(data, data + size);
    const auto end = std::make_shared<CEnd>();

    auto delegate = std::make_shared<VTWCWebSocketDelegate>();
    delegate->needsStreams = [server](const auto&, NSInputStreamPtr& input, NSOutputStreamPtr& output,
                                      const std::string&, std::uint32_t) {
        auto memoryInput = std::make_shared<CMemoryInput>(server);
        input = memoryInput;
        output = std::make_shared<CMemoryOutput>(server, memoryInput);
    };
    delegate->didReceiveMessage = [](const auto&, const auto&) {};
    delegate->didCloseWithCode = [end](const auto&, std::int64_t, const std::string&, bool) { end->Set(); };
    delegate->didFailWithError = [end](const auto&, const ErrorRef&) { end->Set(); };

    auto socket = VTWCWebSocket::initWithURL("ws://fuzz.test/");
    socket->setMaximumMessageSize(256 * 1024);
    socket->setDelegateDispatchQueue(queue);
    socket->setDelegate(delegate);
    socket->open();
    {
        std::unique_lock<std::mutex> lock(end->mutex);
        if (!end->changed.wait_for(lock, std::chrono::seconds(20), [&] { return end->ended; })) {
            std::abort();  // a hang
        }
    }
    // The socket lets itself go once its cleanup has run: each input ends with its memory.
    const std::weak_ptr<VTWCWebSocket> weak = socket;
    socket.reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!weak.expired()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::abort();  // never cleaned up
        }
        std::this_thread::yield();
    }
    return 0;
}
