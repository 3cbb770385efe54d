// The output stream into which a streamed "text/event-stream" response body is
// written as it arrives. It splits the body into lines (LF, CR or CRLF, also
// when a CRLF is split between two writes), builds events from the "event",
// "data", "id" and "retry" fields and posts each event, ended by an empty
// line, to the core thread, where the handler runs after Write has returned.
// A second "data" line replaces the first. Written by one thread at a time.
//
// Memory stays bounded: parsed bytes are not kept (nothing reads an event
// stream back), and a line that grows past kMaxLineLength ends the stream:
// that Write and every later one take nothing (return 0), which makes the
// writer fail the transfer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/MemoryIOStream.h"
#include "base/http/eventstream/ServerSentEvent.h"

namespace vantorkit {

class ICoreFacilities;

class CHttpEventStream : public CMemoryIOStream {
public:
    using EventHandler = std::function<void(const CServerSentEvent&)>;

    static constexpr std::size_t kMaxLineLength = 1024 * 1024;

    // Both are required (fatal otherwise).
    CHttpEventStream(const std::shared_ptr<ICoreFacilities>& coreFacilities, EventHandler handler);

    // Parses the chunk; returns its length, or 0 for an empty chunk and once the
    // stream has ended.
    std::uint64_t Write(const void* pBytes, std::uint64_t length) override;
    using CMemoryIOStream::Write;
    // Also forgets the incomplete line and the event being built.
    void Rewind() override;

    // A line grew too long.
    bool HasEnded() const { return m_bEnded; }

private:
    void ParseLine(std::string_view line);
    void KeepOrDropRemainder();

    const std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const EventHandler m_EventStreamHandler;
    std::string m_sLineBuffer;
    std::optional<CServerSentEvent> m_PendingEvent;
    bool m_bLastWasCR = false;
    bool m_bEnded = false;
};

}  // namespace vantorkit
