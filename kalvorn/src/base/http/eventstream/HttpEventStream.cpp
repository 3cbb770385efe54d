/*
 * Turns the bytes of a streamed response into events on the writing thread and runs the handler
 * for them on the core thread. Write cuts each chunk into lines for ParseLine, which fills one
 * pending event, and an empty line passes that event to Dispatch. Dispatch adds it to a batch
 * shared under a mutex and posts Deliver, which takes the whole batch and calls the handler
 * outside the lock. The line buffer, the pending event and the CR flag belong to the writer and
 * have no lock.
 */
#include "base/http/eventstream/HttpEventStream.h"

#include <utility>

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/StringUtils.h"

namespace vantorkit {
namespace {

constexpr std::string_view kEvent = "event";
constexpr std::string_view kData = "data";
constexpr std::string_view kId = "id";
constexpr std::string_view kRetry = "retry";
constexpr std::string_view kFieldNames[] = {kEvent, kData, kId, kRetry};
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view TrimRightView(std::string_view text)
{
    const std::size_t last = text.find_last_not_of(kWhiteSpace);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view TrimLeftView(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(kWhiteSpace);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

}  // namespace

// The members are set in their declared order, so the shared state copies m_EventStreamHandler
// after it has taken the handler. The parameter has been moved from by then and must not be used
// there.
CHttpEventStream::CHttpEventStream(const std::shared_ptr<ICoreFacilities>& coreFacilities, EventHandler handler)
    : m_pCoreFacilities(coreFacilities),
      m_EventStreamHandler(std::move(handler)),
      m_pWaiting(std::make_shared<CWaiting>(m_EventStreamHandler))
{
    VT_ASSERT_MSG(m_pCoreFacilities, "pCoreFacilities cannot be empty");
    VT_ASSERT_MSG(m_EventStreamHandler, "cbEventStreamHandler cannot be empty");
}

bool CHttpEventStream::IsWaiting() const
{
    std::lock_guard<std::mutex> lock(m_pWaiting->mutex);
    return m_pWaiting->writerRefused;
}

void CHttpEventStream::SetReadyHandler(std::function<void()> handler)
{
    std::lock_guard<std::mutex> lock(m_pWaiting->mutex);
    m_pWaiting->ready = std::move(handler);
}

void CHttpEventStream::Dispatch(CServerSentEvent event)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(m_pWaiting->mutex);
        // The size is taken before the move below, which may leave the event's strings empty.
        m_pWaiting->bytes += sizeof(CServerSentEvent) + event.m_sEventType.size() + event.m_sData.size() +
                             event.m_sId.size();
        m_pWaiting->events.push_back(std::move(event));
        // One posted call serves a whole batch: three events dispatched before Deliver runs make
        // one post, since only the first finds posted false.
        post = !std::exchange(m_pWaiting->posted, true);
    }
    if (post) {
        m_pCoreFacilities->PostEventLoopMethod([waiting = m_pWaiting] { Deliver(waiting); });
    }
}

void CHttpEventStream::Deliver(const std::shared_ptr<CWaiting>& waiting)
{
    std::vector<CServerSentEvent> events;
    std::function<void()> ready;
    {
        std::lock_guard<std::mutex> lock(waiting->mutex);
        // Batch, byte count and posted flag are reset under one lock, so an event dispatched right
        // after it starts a new batch and posts its own call.
        events.swap(waiting->events);
        waiting->bytes = 0;
        waiting->posted = false;
        if (std::exchange(waiting->writerRefused, false)) {
            ready = waiting->ready;
        }
    }
    // The writer reads on while these are handled; what it parses meanwhile waits in a new batch.
    if (ready) {
        // Runs without the mutex, because the handler may lead to Write, which locks the same
        // mutex.
        ready();
    }
    for (const CServerSentEvent& event : events) {
        waiting->handler(event);
    }
}

std::uint64_t CHttpEventStream::Write(const void* pBytes, std::uint64_t length)
{
    if (length == 0 || m_bEnded) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_pWaiting->mutex);
        // Checked once, before any byte is parsed, so a refused chunk can be offered again whole.
        // The limit may be overshot: at 262,143 waiting bytes a chunk is still parsed to its end,
        // at 262,144 it is refused.
        if (m_pWaiting->bytes >= kMaxWaitingBytes) {
            m_pWaiting->writerRefused = true;
            return 0;
        }
    }
    const char* bytes = static_cast<const char*>(pBytes);
    std::uint64_t lineStart = 0;
    for (std::uint64_t i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c != '\r' && c != '\n') {
            continue;
        }
        if (c == '\n' && m_bLastWasCR && i == lineStart) {
            // The LF of a CRLF, possibly split from its CR by the previous write.
            m_bLastWasCR = false;
            lineStart = i + 1;
            continue;
        }
        const std::string_view piece(bytes + lineStart, i - lineStart);
        // A line that lies whole in this chunk is parsed in place; only one begun in an earlier
        // write is joined in the buffer first.
        if (m_sLineBuffer.empty()) {
            ParseLine(piece);
        } else {
            m_sLineBuffer.append(piece);
            ParseLine(m_sLineBuffer);
            m_sLineBuffer.clear();
        }
        m_bLastWasCR = c == '\r';
        lineStart = i + 1;
    }
    if (lineStart < length) {
        m_bLastWasCR = false;
        // Only the unfinished tail is measured. With 1,048,000 bytes buffered, a tail of 1,000
        // makes 1,049,000, over the limit of 1,048,576, and ends the stream. Events completed
        // earlier in the same chunk stay queued although 0 is returned.
        if (m_sLineBuffer.size() + (length - lineStart) > kMaxLineLength) {
            VT_LOG_ERROR << "CHttpEventStream::Write(): A line is longer than " << kMaxLineLength
                         << " bytes, ending the event stream.";
            m_bEnded = true;
            m_sLineBuffer = std::string();
            m_PendingEvent.reset();
            return 0;
        }
        m_sLineBuffer.append(bytes + lineStart, length - lineStart);
    }
    KeepOrDropRemainder();
    return length;
}

void CHttpEventStream::KeepOrDropRemainder()
{
    if (m_sLineBuffer.empty() || m_PendingEvent) {
        return;
    }
    const std::string_view remainder(m_sLineBuffer);
    // The remainder stays if it could still begin a field, comparing only as far as the shorter
    // text goes: "da" and "data: x" both match "data", while "xy" matches no name and is dropped.
    for (const std::string_view name : kFieldNames) {
        const std::size_t common = std::min(remainder.size(), name.size());
        if (remainder.substr(0, common) == name.substr(0, common)) {
            return;
        }
    }
    VT_LOG_WARNING << "CHttpEventStream::Write(): Skipping unexpected line of chars (length=" << remainder.size()
                   << "):\n"
                   << remainder;
    m_sLineBuffer.clear();
}

void CHttpEventStream::ParseLine(std::string_view line)
{
    if (line.empty() && m_PendingEvent) {
        Dispatch(std::move(*m_PendingEvent));
        m_PendingEvent.reset();
        return;
    }
    const std::size_t colon = line.find(':');
    // The line "data : a b " gives the name "data" and the value "a b ", as only the blanks around
    // the colon go. Without a colon the whole line is the name and the value is empty.
    const std::string_view name = TrimRightView(line.substr(0, colon));
    const std::string_view value = colon == std::string_view::npos ? std::string_view()
                                                                   : TrimLeftView(line.substr(colon + 1));
    std::string* field = nullptr;
    if (name == kEvent || name == kData || name == kId || name == kRetry) {
        if (!m_PendingEvent) {
            m_PendingEvent.emplace();
        }
        if (name == kEvent) {
            field = &m_PendingEvent->m_sEventType;
        } else if (name == kData) {
            field = &m_PendingEvent->m_sData;
        } else if (name == kId) {
            field = &m_PendingEvent->m_sId;
        } else {
            m_PendingEvent->m_bHasRetry = true;
            m_PendingEvent->m_unRetry = StringToUInt(std::string(value));
            return;
        }
        field->assign(value);
        return;
    }
    VT_LOG_WARNING << "CHttpEventStream::ParseLine(): Skipping unexpected line of chars (length=" << line.size()
                   << "):\n"
                   << line;
}

// m_bEnded stays set, so a stream ended by an overlong line takes nothing after a rewind either.
void CHttpEventStream::Rewind()
{
    CMemoryIOStream::Rewind();
    m_sLineBuffer.clear();
    m_PendingEvent.reset();
    m_bLastWasCR = false;
}

}  // namespace vantorkit
