// A stream pair in memory for the Wavecrest socket: the other end is a server
// that answers the opening handshake with 101 and the right accept key, then
// gives the scripted bytes, and keeps what the client writes. Its output may be
// held without space, and its input may end once read to the end. Events reach
// the streams' delegates on the network run loop, as those of the platform's.
// Header-only: the fuzz targets use it too.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/wavecrest/WCFraming.h"
#include "base/http/wavecrest/WCStreamProtocols.h"
#include "platform/streams/NetworkRunLoop.h"
#include "platform/streams/Stream.h"

namespace vantorkit::test {

struct CMemoryServer {
    std::mutex mutex;
    std::vector<std::uint8_t> script;  // sent after the handshake's answer
    bool endWhenRead = true;           // the input ends once the client has read everything
    bool space = true;                 // the output takes bytes
    bool spaceAfterAnswer = true;      // ... once the handshake is answered
    std::string written;               // all the client wrote
    std::condition_variable changed;   // notified as the client writes
    std::function<void()> beforeWrite;  // called (without the lock) as each write begins
    std::vector<std::uint64_t> reserved;  // the sizes of the writes announced, in order
    std::size_t answeredAt = 0;        // where in written the handshake ended; 0 before
    std::size_t readLimit = SIZE_MAX;  // bytes one read gives at most
    std::vector<std::uint8_t> toRead;
    std::size_t readOffset = 0;
};

namespace memorystreams {

using namespace platform::streams;

inline void Post(const std::shared_ptr<NSStream>& stream, NSStreamEvent event)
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
    explicit CMemoryStream(std::shared_ptr<CMemoryServer> server) : m_pServer(std::move(server)) {}
    void open() override { m_Status = NSStreamStatusOpen; }
    void close() override { m_Status = NSStreamStatusClosed; }
    void scheduleInRunLoop(CNetworkRunLoop&) override { Post(this->shared_from_this(), NSStreamEventOpenCompleted); }
    void removeFromRunLoop(CNetworkRunLoop&) override {}
    StreamPropertyValue propertyForKey(const std::string&) const override { return std::monostate(); }
    bool setProperty(const StreamPropertyValue&, const std::string&) override { return true; }
    NSStreamStatus streamStatus() const override { return m_Status; }
    ErrorRef streamError() const override { return nullptr; }

protected:
    std::shared_ptr<CMemoryServer> m_pServer;
    std::atomic<NSStreamStatus> m_Status{NSStreamStatusNotOpen};
};

class CMemoryInput : public CMemoryStream<NSInputStream> {
public:
    using CMemoryStream::CMemoryStream;
    std::int64_t read(std::uint8_t* buffer, std::size_t maxLength) override
    {
        return Take(maxLength, [&](const std::uint8_t* bytes, std::size_t count) { std::copy_n(bytes, count, buffer); });
    }
    // Appended as it is taken, without first making room for a whole read.
    std::int64_t readAppending(ByteBuffer& into, std::size_t maxLength) override
    {
        return Take(maxLength,
                    [&](const std::uint8_t* bytes, std::size_t count) { into.insert(into.end(), bytes, bytes + count); });
    }
    bool hasBytesAvailable() const override
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        return m_pServer->readOffset < m_pServer->toRead.size();
    }

private:
    template <typename Sink>
    std::int64_t Take(std::size_t maxLength, Sink sink)
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        const std::size_t count =
            std::min({maxLength, m_pServer->readLimit, m_pServer->toRead.size() - m_pServer->readOffset});
        sink(m_pServer->toRead.data() + m_pServer->readOffset, count);
        m_pServer->readOffset += count;
        if (count > 0 && m_pServer->readOffset == m_pServer->toRead.size() && m_pServer->answeredAt != 0 &&
            m_pServer->endWhenRead) {
            m_Status = NSStreamStatusAtEnd;
            Post(shared_from_this(), NSStreamEventEndEncountered);
        }
        return static_cast<std::int64_t>(count);
    }
};

// Also its own bandwidth notification: it keeps the sizes announced.
class CMemoryOutput : public CMemoryStream<NSOutputStream>,
                      public VTWCOutputStreamExtension,
                      public VTWCSendBandwidthNotification {
public:
    CMemoryOutput(std::shared_ptr<CMemoryServer> server, std::shared_ptr<CMemoryInput> input)
        : CMemoryStream(std::move(server)), m_pInput(std::move(input))
    {
    }
    std::int64_t write(const std::uint8_t* buffer, std::size_t maxLength) override
    {
        std::function<void()> hook;
        {
            std::lock_guard<std::mutex> lock(m_pServer->mutex);
            hook = m_pServer->beforeWrite;
        }
        if (hook) {
            hook();
        }
        bool answered = false;
        {
            std::lock_guard<std::mutex> lock(m_pServer->mutex);
            if (!m_pServer->space) {
                return 0;
            }
            m_pServer->written.append(reinterpret_cast<const char*>(buffer), maxLength);
            m_pServer->changed.notify_all();
            answered = m_pServer->answeredAt == 0 && Answer(*m_pServer);
        }
        if (answered) {
            Post(m_pInput, NSStreamEventHasBytesAvailable);
        }
        return static_cast<std::int64_t>(maxLength);
    }
    bool hasSpaceAvailable() const override
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        return m_pServer->space;
    }
    std::shared_ptr<VTWCOutputStreamProtocol> underlyingOutput() override
    {
        return std::static_pointer_cast<NSOutputStream>(shared_from_this());
    }
    std::shared_ptr<VTWCSendBandwidthNotification> bandwidthManagerNotification() override
    {
        return std::shared_ptr<VTWCSendBandwidthNotification>(shared_from_this(), this);
    }
    void reserveBandwidthForSize(std::uint64_t size, std::uint64_t) override
    {
        std::lock_guard<std::mutex> lock(m_pServer->mutex);
        m_pServer->reserved.push_back(size);
    }
    // Lets the output take bytes again and tells its delegate.
    void GiveSpace()
    {
        {
            std::lock_guard<std::mutex> lock(m_pServer->mutex);
            m_pServer->space = true;
        }
        Post(shared_from_this(), NSStreamEventHasSpaceAvailable);
    }

private:
    // Under the server's lock: answers a complete opening request.
    static bool Answer(CMemoryServer& server)
    {
        const auto end = server.written.find("\r\n\r\n");
        const auto at = server.written.find("Sec-WebSocket-Key: ");
        if (end == std::string::npos || at == std::string::npos) {
            return false;
        }
        const auto keyEnd = server.written.find("\r\n", at);
        const std::string key = server.written.substr(at + 19, keyEnd - at - 19);
        const std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                 "Sec-WebSocket-Accept: " +
                                 VTWCAcceptKeyForKey(key) + "\r\n\r\n";
        server.toRead.assign(head.begin(), head.end());
        server.toRead.insert(server.toRead.end(), server.script.begin(), server.script.end());
        server.answeredAt = end + 4;
        server.space = server.spaceAfterAnswer;
        return true;
    }

    std::shared_ptr<CMemoryInput> m_pInput;
};

}  // namespace memorystreams

// Both streams, on the server given.
inline void MakeMemoryStreamPair(const std::shared_ptr<CMemoryServer>& server,
                                 platform::streams::NSInputStreamPtr& input,
                                 platform::streams::NSOutputStreamPtr& output)
{
    auto memoryInput = std::make_shared<memorystreams::CMemoryInput>(server);
    input = memoryInput;
    output = std::make_shared<memorystreams::CMemoryOutput>(server, memoryInput);
}

}  // namespace vantorkit::test
