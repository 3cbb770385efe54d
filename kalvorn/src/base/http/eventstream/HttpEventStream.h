// The output stream into which a streamed "text/event-stream" response body is
// written as it arrives. It splits the body into lines (LF, CR or CRLF, also
// when a CRLF is split between two writes), builds events from the "event",
// "data", "id" and "retry" fields and hands the events, each ended by an empty
// line, to the core thread, where the handler runs after Write has returned.
// A second "data" line replaces the first. Written by one thread at a time.
//
// Events wait for the core thread in one batch, which one posted call takes
// whole. Memory stays bounded: parsed bytes are not kept (nothing reads an
// event stream back); while the waiting batch holds kMaxWaitingBytes or more,
// Write takes nothing (returns 0, IsWaiting) and the ready handler runs on the
// core thread once it has taken the batch, so the writer reads on only then;
// and a line that grows past kMaxLineLength ends the stream: that Write and
// every later one take nothing (return 0, HasEnded), and the writer aborts the
// transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/MemoryIOStream.h"
#include "base/http/eventstream/ServerSentEvent.h"

namespace vantorkit {

class ICoreFacilities;

class CHttpEventStream : public CMemoryIOStream {
public:
    using EventHandler = std::function<void(const CServerSentEvent&)>;

    static constexpr std::size_t kMaxLineLength = 1024 * 1024;
    // The bytes of the events waiting for the core thread (their records and texts) past
    // which Write takes nothing.
    static constexpr std::size_t kMaxWaitingBytes = 256 * 1024;

    // Both are required (fatal otherwise).
    CHttpEventStream(const std::shared_ptr<ICoreFacilities>& coreFacilities, EventHandler handler);

    // Parses the chunk; returns its length, or 0 for an empty chunk, while the
    // waiting events are too many and once the stream has ended.
    std::uint64_t Write(const void* pBytes, std::uint64_t length) override;
    using CMemoryIOStream::Write;
    // Also forgets the incomplete line and the event being built (not the events
    // that wait for the core thread).
    void Rewind() override;

    // A line grew too long.
    bool HasEnded() const { return m_bEnded; }
    // The last Write took nothing because the core thread had not taken the waiting events.
    bool IsWaiting() const;
    // Runs on the core thread when it has taken the waiting events after a Write that
    // took nothing for them. Any thread.
    void SetReadyHandler(std::function<void()> handler);

private:
    // What the writer and the core thread share; posted calls hold it, so events
    // that wait outlive the stream.
    struct CWaiting {
        explicit CWaiting(EventHandler eventHandler) : handler(std::move(eventHandler)) {}
        const EventHandler handler;
        std::mutex mutex;
        std::vector<CServerSentEvent> events;  // the rest under the mutex
        std::size_t bytes = 0;
        bool posted = false;
        bool writerRefused = false;
        std::function<void()> ready;
    };
    static void Deliver(const std::shared_ptr<CWaiting>& waiting);

    void ParseLine(std::string_view line);
    void KeepOrDropRemainder();
    void Dispatch(CServerSentEvent event);

    const std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const EventHandler m_EventStreamHandler;
    const std::shared_ptr<CWaiting> m_pWaiting;
    std::string m_sLineBuffer;
    std::optional<CServerSentEvent> m_PendingEvent;
    bool m_bLastWasCR = false;
    bool m_bEnded = false;
};

}  // namespace vantorkit
