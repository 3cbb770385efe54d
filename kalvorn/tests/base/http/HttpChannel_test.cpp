#include "base/http/HttpChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/http/HttpCookieStore.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"
#include "support/StderrLogSink.h"

namespace vantorkit {
namespace {

using test::CChannelRecorder;
using test::CRecordingHttpSession;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TestChannel = CHTTPChannel<std::string, std::string, CHTTPPollingManagerFactory::eDUAL>;

const CEndpointInfo kEndpoint("https://service.example.com/poll");

class HttpChannelTest : public ::testing::Test {
protected:
    std::shared_ptr<TestChannel> MakeChannel(std::int32_t maximumPollTimeouts)
    {
        auto channel = std::make_shared<TestChannel>(facilities, nullptr, converters, converters, binaryConverter, "N",
                                                     maximumPollTimeouts, false);
        channel->AddStateObserver(&recorder);
        channel->AddDataObserver(&recorder);
        channels.push_back(channel);
        return channel;
    }
    // A channel's timer holds it until it is closed.
    ~HttpChannelTest() override
    {
        for (const auto& channel : channels) {
            channel->Close();
        }
        facilities->Release();
    }
    void Steps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }
    // A channel whose polls ask for event streams.
    std::shared_ptr<TestChannel> MakeStreamingChannel()
    {
        const auto channel = MakeChannel(-1);
        factory->kind = CHTTPRequest::EVENT_STREAM;
        channel->SetPollRequestFactory(factory);
        channel->SetServerSentEventConverter(converters);
        return channel;
    }
    std::shared_ptr<CRecordingHttpSession> Polling() const { return facilities->HttpSession("N-polling"); }
    std::shared_ptr<CRecordingHttpSession> Sending() const { return facilities->HttpSession("N-sending"); }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    std::shared_ptr<test::CTextConverters> converters = std::make_shared<test::CTextConverters>();
    std::shared_ptr<test::CBinaryResponseConverter> binaryConverter =
        std::make_shared<test::CBinaryResponseConverter>();
    std::shared_ptr<test::CPollFactory> factory = std::make_shared<test::CPollFactory>();
    CChannelRecorder recorder;
    std::vector<std::shared_ptr<TestChannel>> channels;
};

TEST_F(HttpChannelTest, OpenSendsTheFirstPollBeforeTheObserversHearConnected)
{
    const auto channel = MakeChannel(-1);
    channel->SetPollRequestFactory(factory);
    Steps({
        [&] {
            channel->Open(kEndpoint);
            ASSERT_EQ(Polling()->sends.size(), 1u);
            EXPECT_EQ(Polling()->sends[0].request.m_EndpointInfo.GetURL(), kEndpoint.GetURL());
            EXPECT_THAT(recorder.heard, IsEmpty());
        },
        [&] { EXPECT_THAT(recorder.heard, ElementsAre("connected")); },
        [&] { channel->Close(); },
    });
}

TEST_F(HttpChannelTest, OpeningAnOpenChannelThrowsAndKeepsTheFirstEndpoint)
{
    const auto channel = MakeChannel(-1);
    Steps({
        [&] {
            channel->Open(kEndpoint);
            try {
                channel->Open(CEndpointInfo("https://other.example.com/"));
                ADD_FAILURE() << "no exception";
            } catch (const std::logic_error& error) {
                EXPECT_STREQ(error.what(), "Channel is already open.");
            }
            EXPECT_EQ(channel->GetEndpoint().GetURL(), kEndpoint.GetURL());
        },
        [&] { EXPECT_THAT(recorder.heard, ElementsAre("connected")); },
    });
}

TEST_F(HttpChannelTest, ClosingANeverOpenedChannelStillReportsClosed)
{
    const auto channel = MakeChannel(-1);
    Steps({[&] { channel->Close(); }, [&] { EXPECT_THAT(recorder.heard, ElementsAre("closed")); }});
}

TEST_F(HttpChannelTest, SendingOnAClosedChannelOnlyTellsTheObserversLater)
{
    const auto channel = MakeChannel(-1);
    int completions = 0;
    Steps({
        [&] {
            channel->Send("1:/x", [&](const CChannelError&) { ++completions; });
            EXPECT_THAT(recorder.heard, IsEmpty());
        },
        [&] {
            EXPECT_THAT(recorder.heard, ElementsAre("error eCHANNEL_DISCONNECTED: Channel is not connected"));
            EXPECT_EQ(completions, 0);
            EXPECT_THAT(Sending()->sends, IsEmpty());
        },
    });
}

// ---- Poll time-outs ----

struct TimeoutCase {
    const char* name;
    std::int32_t maximum;
    // Each poll's outcome: 'T' time-out, 'A' answer, 'L' connection lost.
    const char* outcomes;
    std::vector<std::string> heard;  // besides "connected"
    std::size_t polls;               // polls sent in all
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class HttpChannelTimeoutTest : public HttpChannelTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(HttpChannelTimeoutTest, TimeoutsAreRetriedUpToTheMaximum)
{
    const TimeoutCase& c = GetParam();
    const auto channel = MakeChannel(c.maximum);
    channel->SetPollRequestFactory(factory);
    std::vector<std::function<void()>> steps{[&] { channel->Open(kEndpoint); }};
    for (const char* outcome = c.outcomes; *outcome != '\0'; ++outcome) {
        steps.push_back([&, outcome] {
            // Polling stopped by a reported error is started again by the owner.
            if (!Polling()->At(SIZE_MAX).onResponse) {
                channel->Poll();
            }
            if (*outcome == 'A') {
                Polling()->Answer(200);
            } else if (*outcome == 'T') {
                Polling()->Fail(CChannelError("timed out", CChannelError::eCONNECTION_TIMEOUT));
            } else {
                Polling()->Fail(CChannelError("lost", CChannelError::eCONNECTION_LOST));
            }
            Polling()->At(SIZE_MAX).onResponse = nullptr;
        });
    }
    Steps(steps);
    std::vector<std::string> expected{"connected"};
    expected.insert(expected.end(), c.heard.begin(), c.heard.end());
    EXPECT_EQ(recorder.heard, expected);
    EXPECT_EQ(Polling()->sends.size(), c.polls);
}

const std::string kTimeout = "error eCONNECTION_TIMEOUT: timed out";

INSTANTIATE_TEST_SUITE_P(
    Table, HttpChannelTimeoutTest,
    ::testing::Values(TimeoutCase{"ThirdOfThreeIsReported", 3, "TTT", {kTimeout}, 3},
                      TimeoutCase{"CountRestartsAfterAReport", 3, "TTTTTT", {kTimeout, kTimeout}, 6},
                      TimeoutCase{"AnAnswerResetsTheCount", 3, "TTATTT", {"data response 200", kTimeout}, 6},
                      TimeoutCase{"NegativeNeverReports", -1, "TTTTT", {}, 6},
                      TimeoutCase{"ZeroReportsTheFirst", 0, "T", {kTimeout}, 1},
                      TimeoutCase{"OneReportsTheFirst", 1, "T", {kTimeout}, 1},
                      TimeoutCase{"OtherErrorsAreReportedAtOnce", 3, "LT", {"error eCONNECTION_LOST: lost"}, 3}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

TEST_F(HttpChannelTest, ThePollingIntervalSpacesThePolls)
{
    const auto channel = MakeChannel(-1);
    factory->intervalSeconds = 2;
    channel->SetPollRequestFactory(factory);
    std::uint64_t answeredAt = 0;
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] {
            answeredAt = loop->GetCurrentTimeMs();
            Polling()->Answer(200);
        },
        [&] {
            ASSERT_EQ(Polling()->sends.size(), 2u);
            EXPECT_EQ(loop->GetCurrentTimeMs() - answeredAt, 2000u);
            channel->Close();
            EXPECT_EQ(std::static_pointer_cast<test::CRecordedTask>(Polling()->sends[1].task)->cancels, 1);
        },
    });
}

TEST_F(HttpChannelTest, AnIntervalOfZeroPollsOnTheNextTurn)
{
    const auto channel = MakeChannel(-1);
    channel->SetPollRequestFactory(factory);
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] { Polling()->Answer(200); },
        [&] { Polling()->Answer(503); },
        [&] {
            EXPECT_EQ(Polling()->sends.size(), 3u);
            EXPECT_LE(loop->GetCurrentTimeMs(), 1000u + 2u);
            channel->Close();
        },
        [&] { EXPECT_EQ(Polling()->sends.size(), 3u); },
    });
    // An error status reaches the converter as data.
    EXPECT_THAT(recorder.heard, ElementsAre("connected", "data response 200", "data response 503", "closed"));
}

// ---- Response kinds ----

TEST_F(HttpChannelTest, ThePollResponseKindChoosesTheConverter)
{
    const auto detector = std::make_shared<test::CTypeDetector>();
    const auto channel = MakeChannel(-1);
    channel->SetPollRequestFactory(factory);
    channel->SetResponseTypeDetector(detector);
    factory->kind = CHTTPRequest::BINARY;
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] {
            factory->kind = CHTTPRequest::NOT_SPECIFIED;
            Polling()->Answer(201);
        },
        [&] {
            detector->binary = true;
            Polling()->Answer(202);
        },
        [&] {
            detector->binary = false;
            Polling()->Answer(203);
        },
        [&] {
            channel->SetResponseTypeDetector(nullptr);
            Polling()->Answer(204);
        },
    });
    EXPECT_THAT(recorder.heard,
                ElementsAre("connected", "data binary response 201", "data binary response 202", "data response 203",
                            "error eUNABLE_TO_HANDLE_RESPONSE: Type of the response could be not determined: type "
                            "detector was not registered on the HTTP channel."));
    EXPECT_EQ(Polling()->sends.size(), 4u);  // no poll after the undetermined one
}

TEST_F(HttpChannelTest, ASentItemRunsItsCompletionOnceAnsweredOrFailed)
{
    const auto channel = MakeChannel(-1);
    std::vector<std::string> completions;
    const auto record = [&](const CChannelError& error) {
        std::ostringstream text;
        text << error;
        completions.push_back(text.str());
    };
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] {
            channel->Send("1:/text", record);
            channel->Send("0:/binary", record);
            channel->Send("3:/detect", record);
            channel->Send("1:/fails", record);
            ASSERT_EQ(Sending()->sends.size(), 4u);
            EXPECT_EQ(Sending()->sends[0].request.m_EndpointInfo.GetURL(), kEndpoint.GetURL() + "/text");
            Sending()->Answer(200, 0);
            Sending()->Answer(200, 1);
            Sending()->Answer(200, 2);
            Sending()->Fail(CChannelError("refused", CChannelError::eCONNECTION_TERMINATED_ERROR_REFUSED), 3);
        },
    });
    EXPECT_THAT(completions, ElementsAre("eNO_ERROR", "eNO_ERROR",
                                         "eUNABLE_TO_HANDLE_RESPONSE: Response type detector was not registered",
                                         "eCONNECTION_TERMINATED_ERROR_REFUSED: refused"));
    EXPECT_THAT(recorder.heard,
                ElementsAre("connected", "data response 200", "data binary response 200",
                            "error eUNABLE_TO_HANDLE_RESPONSE: Response type detector was not registered",
                            "error eCONNECTION_TERMINATED_ERROR_REFUSED: refused"));
}

// ---- Event streams ----

void WriteBody(const test::CRecordedSend& send, const std::string& body)
{
    ASSERT_NE(send.request.m_pOutputStream, nullptr);
    send.request.m_pOutputStream->Write(body.data(), body.size());
}

TEST_F(HttpChannelTest, AnEventStreamItemCompletesOncePerEventAndOnceAtTheEnd)
{
    const auto channel = MakeChannel(-1);
    channel->SetServerSentEventConverter(converters);
    int completions = 0;
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] {
            channel->Send("2:/events", [&](const CChannelError& error) {
                EXPECT_EQ(error.GetType(), CChannelError::eNO_ERROR);
                ++completions;
            });
            WriteBody(Sending()->sends[0], "data: 1\n\ndata: 2\n\ndata: 3\n\n");
        },
        [&] {
            EXPECT_EQ(completions, 3);
            Sending()->Answer(200);
        },
    });
    EXPECT_EQ(completions, 4);
    EXPECT_THAT(recorder.heard,
                ElementsAre("connected", "data event 1", "data event 2", "data event 3", "data response 200"));
}

TEST_F(HttpChannelTest, WithoutAnEventConverterAnEventStreamIsPlainText)
{
    const auto channel = MakeChannel(-1);
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] {
            channel->Send("2:/events", nullptr);
            EXPECT_EQ(Sending()->sends[0].request.m_pOutputStream, nullptr);
            Sending()->Answer(200);
        },
    });
    EXPECT_THAT(recorder.heard, ElementsAre("connected", "data response 200"));
}

TEST_F(HttpChannelTest, AStreamedPollDeliversEventsAndPollsAgainWhenItEnds)
{
    const auto channel = MakeStreamingChannel();
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] { WriteBody(Polling()->sends[0], "event: Ping\ndata: a\n\n"); },
        [&] {
            EXPECT_EQ(Polling()->sends.size(), 1u);
            Polling()->Answer(200);
        },
        [&] { EXPECT_EQ(Polling()->sends.size(), 2u); },
    });
    EXPECT_THAT(recorder.heard, ElementsAre("connected", "data event a", "data response 200"));
}

// The factory hears of each poll's end, before it is asked for the interval, whether the poll
// brought anything: an event of a streamed poll, or a successful answer of any other.
TEST_F(HttpChannelTest, ThePollRequestFactoryHearsWhetherAPollBroughtAnything)
{
    const auto channel = MakeStreamingChannel();
    Steps({
        [&] { channel->Open(kEndpoint); },
        [&] { Polling()->Answer(200); },  // an empty stream
        [&] { WriteBody(Polling()->sends[1], "event: Ping\ndata: a\n\n"); },
        [&] { Polling()->Answer(200); },
        [&] { Polling()->Fail(CChannelError("late", CChannelError::eCONNECTION_TIMEOUT)); },
        [&] {
            factory->kind = CHTTPRequest::TEXT;
            Polling()->Answer(503);
        },
        [&] { Polling()->Answer(200); },
        [&] { EXPECT_EQ(Polling()->sends.size(), 6u); },
    });
    EXPECT_THAT(factory->ended, ElementsAre(false, true, false, false, true));
}

TEST_F(HttpChannelTest, SuspendResumeAndTheCookieStoreGoToBothSessions)
{
    const auto channel = MakeChannel(-1);
    channel->Suspend();
    channel->Resume();
    channel->Resume();
    const auto store = CreateHTTPCookieStore(1);
    channel->SetCookieStore(store);
    for (const auto& session : {Sending(), Polling()}) {
        EXPECT_EQ(session->suspends, 1);
        EXPECT_EQ(session->resumes, 2);
        EXPECT_EQ(session->GetCookieStore(), store);
    }
}

TEST(HttpChannelDeathTest, AnUnknownResponseKindIsFatal)
{
    test::CStderrLogSink toStderr;
    auto loop = std::make_shared<test::CManualEventLoop>();
    auto facilities = std::make_shared<test::CChannelFacilities>(loop);
    auto converters = std::make_shared<test::CTextConverters>();
    auto channel =
        std::make_shared<TestChannel>(facilities, nullptr, converters, converters, converters, "N", -1, false);
    channel->Open(kEndpoint);
    EXPECT_DEATH(channel->Send("7:/x", nullptr),
                 "Assertion failed: \\(responseHandler != NULL\\) at .*HttpChannel\\.h:[0-9]+");
    channel->Close();
    facilities->Release();
}

}  // namespace
}  // namespace vantorkit
