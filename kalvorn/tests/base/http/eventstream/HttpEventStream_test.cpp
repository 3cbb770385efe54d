/*
 * Feeds server-sent event text to CHttpEventStream and compares the events that its handler gets.
 * Write takes the text in chunks of any size, but events reach the handler only when the core loop
 * runs, so the fixture writes first and then runs a manual loop to collect them. The tests cover
 * single lines, cuts at every position, what is kept of an unfinished line, and rewinding. They
 * also cover two bounds: too much waiting for the loop makes Write pause until the loop has run,
 * and a line that grows too long ends the stream.
 */
#include "base/http/eventstream/HttpEventStream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"
#include "support/StderrLogSink.h"

namespace vantorkit {

// Stands outside the unnamed namespace so that GoogleTest finds it through the namespace of
// CServerSentEvent.
void PrintTo(const CServerSentEvent& e, std::ostream* os)
{
    *os << "{id=" << e.m_sId << " event=" << e.m_sEventType << " data=" << e.m_sData << " retry=" << e.m_bHasRetry
        << "/" << e.m_unRetry << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Takes type and data first, as many cases set only these, and moves the id to the front where the
// struct has it. The flag is separate from the number because a retry field that holds no number
// gives true with 0.
CServerSentEvent Event(std::string type, std::string data, std::string id = "", bool hasRetry = false,
                       std::uint32_t retry = 0)
{
    return CServerSentEvent{std::move(id), std::move(type), std::move(data), hasRetry, retry};
}

class HttpEventStreamTest : public ::testing::Test {
protected:
    std::shared_ptr<CHttpEventStream> NewStream()
    {
        // The handler appends to the fixture's events, so streams made one after another in a test
        // share that vector.
        return std::make_shared<CHttpEventStream>(facilities,
                                                  [this](const CServerSentEvent& event) { events.push_back(event); });
    }
    // Runs what the stream posted, on a fresh loop for the next stream (a loop runs once).
    std::vector<CServerSentEvent> Delivered()
    {
        loop->Run();
        loop = std::make_shared<test::CManualEventLoop>();
        // The loop is exchanged inside the shared facilities, so a stream made earlier goes on
        // posting to the new one.
        facilities->SetEventLoop(loop);
        // Everything collected since the last clear is returned, not only what this run brought.
        return events;
    }
    std::vector<CServerSentEvent> Parse(const std::vector<std::string>& chunks)
    {
        const auto stream = NewStream();
        for (const std::string& chunk : chunks) {
            // The whole chunk must be taken. An empty chunk passes as well, since Write then
            // returns 0, which is its size.
            EXPECT_EQ(stream->Write(chunk.data(), chunk.size()), chunk.size());
        }
        return Delivered();
    }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::vector<CServerSentEvent> events;
};

// Every line end, a comment, retry in hexadecimal and as text, fields with and
// without blanks, and an event split over a CRLF.
const std::string kSample =
    ": comment\r\n"
    "event: QHFNotification\n"
    "id:7\r"
    "data:    {\"a\": 1}  \r\n"
    "\r\n"
    "retry: 0x1F\n"
    "event:Ping\r"
    "\r"
    "id: 3\n"
    "data: one\n"
    "data: two\r\n"
    "retry: soon\n"
    "\n";

// In the first event the blanks after the colon go and the two trailing ones stay. In the second,
// 0x1F is 16 + 15 = 31. In the third "two" has replaced "one", and "soon" leaves the retry flag
// set with the number 0.
const std::vector<CServerSentEvent> kSampleEvents = {
    Event("QHFNotification", "{\"a\": 1}  ", "7"),
    Event("Ping", "", "", true, 31),
    Event("", "two", "3", true, 0),
};

TEST_F(HttpEventStreamTest, EverySplitPointOfTheSampleGivesTheSameEvents)
{
    EXPECT_EQ(Parse({kSample}), kSampleEvents);
    // The bound includes the size itself, so the first and last passes write an empty chunk, and
    // those between cut each CRLF once.
    for (std::size_t split = 0; split <= kSample.size(); ++split) {
        // Parse adds to events, so the result of the pass before has to go.
        events.clear();
        EXPECT_EQ(Parse({kSample.substr(0, split), kSample.substr(split)}), kSampleEvents) << "split at " << split;
    }
}

TEST_F(HttpEventStreamTest, OneByteChunksGiveTheSameEvents)
{
    std::vector<std::string> chunks;
    for (const char c : kSample) {
        chunks.emplace_back(1, c);
    }
    EXPECT_EQ(Parse(chunks), kSampleEvents);
}

TEST_F(HttpEventStreamTest, AnEventReachesTheHandlerOnlyAfterWriteHasReturned)
{
    const auto stream = NewStream();
    const std::string text = "data: x\n\n";
    EXPECT_EQ(stream->Write(text.data(), text.size()), text.size());
    EXPECT_THAT(events, IsEmpty());
    EXPECT_THAT(Delivered(), ElementsAre(Event("", "x")));
}

TEST_F(HttpEventStreamTest, ACRLFSplitBetweenWritesEndsOneLine)
{
    // Were the LF an empty line, the event would go before its id.
    EXPECT_THAT(Parse({"data: a\r", "\nid: 1\r", "\n\r", "\n"}), ElementsAre(Event("", "a", "1")));
}

struct LineCase {
    const char* name;
    std::string input;
    std::vector<CServerSentEvent> events;
    const char* warning;  // a part of the one warning expected, or nullptr for none
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class HttpEventStreamLineTest : public HttpEventStreamTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(HttpEventStreamLineTest, ParsesAsTheFormatSays)
{
    const LineCase& c = GetParam();
    EXPECT_EQ(Parse({c.input}), c.events);
    // Matches the words that the warnings of ParseLine and Write have in common, so one from
    // either would be counted.
    const auto warnings = sink.Matching("Skipping unexpected line of chars");
    if (c.warning) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_THAT(warnings[0], ::testing::HasSubstr(c.warning));
    } else {
        EXPECT_THAT(warnings, IsEmpty());
    }
}

// The lengths in the warnings leave out the line end: "foo: bar" counts 8. An empty line completes
// an event only if a known field came before it; otherwise it is itself unexpected, with length 0.
// A field name without a colon is accepted and gives an empty value.
INSTANTIATE_TEST_SUITE_P(
    Table, HttpEventStreamLineTest,
    ::testing::Values(
        LineCase{"SecondDataLineReplacesTheFirst", "data: a\ndata: b\n\n", {Event("", "b")}, nullptr},
        LineCase{"BlanksAfterColonGoTrailingStay", "data:    v  \n\n", {Event("", "v  ")}, nullptr},
        LineCase{"TabsAfterColonGo", "data:\t\tv\n\n", {Event("", "v")}, nullptr},
        LineCase{"BlanksBeforeColonGo", "data  : v\n\n", {Event("", "v")}, nullptr},
        LineCase{"HexadecimalRetry", "retry: 0x1F\n\n", {Event("", "", "", true, 31)}, nullptr},
        LineCase{"DecimalRetry", "retry: 3000\n\n", {Event("", "", "", true, 3000)}, nullptr},
        LineCase{"RetryThatIsNoNumber", "retry: soon\n\n", {Event("", "", "", true, 0)}, nullptr},
        LineCase{"DataWithoutColon", "event: e\ndata\n\n", {Event("e", "")}, nullptr},
        LineCase{"NamesAreCaseSensitive", "Data: x\n", {}, "(length=7):\nData: x"},
        LineCase{"CommentIsUnexpected",
                 ": keep-alive\n",
                 {},
                 "CHttpEventStream::ParseLine(): Skipping unexpected "
                 "line of chars (length=12):\n: keep-alive"},
        LineCase{"EmptyLineWithoutEvent", "\n", {}, "ParseLine(): Skipping unexpected line of chars (length=0):"},
        LineCase{"NoEventWithoutEmptyLine", "event: e\ndata: d\n", {}, nullptr},
        LineCase{"UnknownField", "event: e\nfoo: bar\n\n", {Event("e", "")}, "(length=8):\nfoo: bar"},
        LineCase{"TwoEvents", "id: 1\n\nid: 2\n\n", {Event("", "", "1"), Event("", "", "2")}, nullptr}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST_F(HttpEventStreamTest, ARemainderThatCanStartAFieldIsKeptOthersAreDropped)
{
    // "da" may become "data"; "xyz" can become nothing.
    EXPECT_THAT(Parse({"da", "ta: 1\n\n"}), ElementsAre(Event("", "1")));
    // Checked before the second half, whose warning goes to the same sink.
    EXPECT_THAT(sink.Matching("Skipping"), IsEmpty());
    events.clear();
    EXPECT_THAT(Parse({"xyz", "data: 2\n\n"}), ElementsAre(Event("", "2")));
    // The warning comes from Write, with length 3: the tail was dropped at the end of its chunk,
    // so "data: 2" starts a line of its own.
    const auto dropped = sink.Matching("CHttpEventStream::Write(): Skipping unexpected line of chars (length=3):\nxyz");
    EXPECT_EQ(dropped.size(), 1u);
}

TEST_F(HttpEventStreamTest, WhileAnEventIsPendingAnyRemainderIsKept)
{
    // The event line has begun an event, so "xy" is held although no field starts that way. It
    // joins the next chunk as "xyz: 1", which is reported once as a whole line of 6 characters.
    EXPECT_THAT(Parse({"event: e\nxy", "z: 1\n\n"}), ElementsAre(Event("e", "")));
    EXPECT_EQ(sink.Matching("CHttpEventStream::Write()").size(), 0u);
    EXPECT_EQ(sink.Matching("(length=6):\nxyz: 1").size(), 1u);
}

TEST_F(HttpEventStreamTest, RewindForgetsTheIncompleteLineAndTheEvent)
{
    const auto stream = NewStream();
    const std::string before = "event: lost\ndata: par";
    stream->Write(before.data(), before.size());
    stream->Rewind();
    // With "data: par" forgotten, "tial" is a line of its own that starts no event, and the empty
    // line after it completes nothing. Without the rewind an event of type "lost" would arrive
    // first.
    const std::string after = "tial\n\ndata: kept\n\n";
    stream->Write(after.data(), after.size());
    EXPECT_THAT(Delivered(), ElementsAre(Event("", "kept")));
}

TEST_F(HttpEventStreamTest, ParsedBytesAreNotKept)
{
    const auto stream = NewStream();
    const std::string event = "event: Ping\ndata: " + std::string(1000, 'p') + "\n\n";
    for (int i = 0; i < 2000; ++i) {
        // The core thread takes the waiting events whenever the stream waits for it.
        while (stream->Write(event.data(), event.size()) == 0) {
            // A return of 0 must mean waiting here; if the stream had ended, running the loop
            // would not help and this loop would go on forever.
            ASSERT_TRUE(stream->IsWaiting());
            Delivered();
        }
    }
    // Each event has 12 + 6 + 1000 + 2 = 1020 characters, so 2,040,000 went through, and none may
    // still be held after the last complete event.
    EXPECT_EQ(stream->GetSize(), 0u);
    EXPECT_EQ(Delivered().size(), 2000u);
}

// Events wait for the core thread in one batch; past the bound Write takes nothing, and the
// ready handler runs once the core thread has taken them: the writer goes on from there.
TEST_F(HttpEventStreamTest, PastTheWaitingBoundWriteWaitsForTheCoreThread)
{
    const auto stream = NewStream();
    int ready = 0;
    stream->SetReadyHandler([&] { ++ready; });
    const std::string event = "data: " + std::string(1000, 'w') + "\n\n";
    std::size_t written = 0;
    while (stream->Write(event.data(), event.size()) == event.size()) {
        ++written;
        // Stops the loop if Write never refuses. Twice the bound leaves room, so the refusal need
        // not come at an exact byte.
        ASSERT_LT(written * event.size(), 2 * CHttpEventStream::kMaxWaitingBytes);
    }
    // Write returns 0 both while the stream waits and after it has ended, and only these two flags
    // tell the cases apart.
    EXPECT_TRUE(stream->IsWaiting());
    EXPECT_FALSE(stream->HasEnded());
    EXPECT_GT(written, 100u);
    EXPECT_EQ(ready, 0);
    EXPECT_EQ(Delivered().size(), written);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(stream->IsWaiting());
    // The piece refused before is taken now, and reaches the handler after the others.
    EXPECT_EQ(stream->Write(event.data(), event.size()), event.size());
    EXPECT_EQ(Delivered().size(), written + 1);
    // The handler runs once for each pause; the last write caused none, so the count stays at 1.
    EXPECT_EQ(ready, 1);
}

TEST_F(HttpEventStreamTest, ALineThatNeverEndsEndsTheStreamInsteadOfGrowing)
{
    const auto stream = NewStream();
    const std::string start = "data: ";
    ASSERT_EQ(stream->Write(start.data(), start.size()), start.size());
    // With chunks of 65536 taken whole, 15 of them and the 6 characters of start make 983046; one
    // more would give 1048582, past the 1048576 named in the message.
    const std::string chunk(64 * 1024, 'x');
    std::size_t taken = start.size();
    std::uint64_t written = 0;
    while ((written = stream->Write(chunk.data(), chunk.size())) != 0) {
        taken += written;
        ASSERT_LE(taken, CHttpEventStream::kMaxLineLength);
    }
    EXPECT_TRUE(stream->HasEnded());
    EXPECT_GT(taken + chunk.size(), CHttpEventStream::kMaxLineLength);
    EXPECT_EQ(sink.Matching("A line is longer than 1048576 bytes, ending the event stream.").size(), 1u);
    // The line end comes too late: an ended stream takes nothing more, so neither the long line
    // nor "late" becomes an event.
    const std::string more = "\n\ndata: late\n\n";
    EXPECT_EQ(stream->Write(more.data(), more.size()), 0u);
    EXPECT_THAT(Delivered(), IsEmpty());
}

TEST_F(HttpEventStreamTest, AnEmptyChunkWritesNothing)
{
    const auto stream = NewStream();
    // Here 0 is the size of the chunk and not a refusal; the stream still takes text afterwards.
    EXPECT_EQ(stream->Write("", 0), 0u);
    const std::string text = "data: via string\n\n";
    EXPECT_EQ(stream->Write(text, 0), text.size());
    EXPECT_THAT(Delivered(), ElementsAre(Event("", "via string")));
}

TEST(HttpEventStreamDeathTest, BothConstructorArgumentsAreRequired)
{
    // A death test matches its pattern against what the dying child process writes to stderr, so
    // the log has to go there for the assertion text to be found.
    test::CStderrLogSink toStderr;
    // No loop is needed, since the constructor has to stop the process before any event could be
    // posted.
    const auto facilities = std::make_shared<test::CLoopFacilities>(nullptr);
    EXPECT_DEATH(CHttpEventStream(nullptr, [](const CServerSentEvent&) {}),
                 "Assertion failed: \\(m_pCoreFacilities\\) at .*HttpEventStream\\.cpp:[0-9]+\\. pCoreFacilities "
                 "cannot be empty");
    EXPECT_DEATH(CHttpEventStream(facilities, nullptr),
                 "Assertion failed: \\(m_EventStreamHandler\\) at .*HttpEventStream\\.cpp:[0-9]+\\. "
                 "cbEventStreamHandler cannot be empty");
}

}  // namespace
}  // namespace vantorkit
