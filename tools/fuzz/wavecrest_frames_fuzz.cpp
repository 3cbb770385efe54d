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

#include "../../kalvorn/tests/support/MemoryStreamPair.h"
#include "base/http/wavecrest/WCWebSocket.h"

namespace {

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
    const auto server = std::make_shared<test::CMemoryServer>();
    server->script.assign(data, data + size);
    const auto end = std::make_shared<CEnd>();

    auto delegate = std::make_shared<VTWCWebSocketDelegate>();
    delegate->needsStreams = [server](const auto&, platform::streams::NSInputStreamPtr& input,
                                      platform::streams::NSOutputStreamPtr& output, const std::string&,
                                      std::uint32_t) { test::MakeMemoryStreamPair(server, input, output); };
    delegate->didReceiveMessage = [](const auto&, const auto&) {};
    delegate->didCloseWithCode = [end](const auto&, std::int64_t, const std::string&, bool) { end->Set(); };
    delegate->didFailWithError = [end](const auto&, const platform::streams::ErrorRef&) { end->Set(); };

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
    // The socket lets itself go once its cleanup has run; the last reference is dropped here, so
    // that its work queue's thread is joined (not left to end on its own) before the next input.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (socket.use_count() > 1) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::abort();  // never cleaned up
        }
        std::this_thread::yield();
    }
    socket.reset();
    return 0;
}
