/*
 * Drives CWebsocketChannel against a scripted session instead of a network one. The fixture's
 * facilities keep the sessions made for its channels, and one recorder listens to a channel as
 * both state and data observer. Tests call the channel and read what the session recorded, or
 * raise events on the session and read what the recorder heard. Work that the channel posts runs
 * only when a test steps the manual loop, which is how the order of a failed send is checked.
 */
#include "base/http/WebsocketChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/http/CredentialProvider.h"
#include "base/http/HttpCookieStore.h"
#include "platform/pellumar/BandwidthSendStream.h"
#include "support/CapturingLogSink.h"
#include "support/ChannelTestSupport.h"
#include "support/FakeCredentialProvider.h"

namespace vantorkit {
namespace {

using test::CChannelRecorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using TestChannel = CWebsocketChannel<std::string, std::string>;

const CEndpointInfo kEndpoint("wss://service.example.com/ws");

class WebsocketChannelTest : public ::testing::Test {
protected:
    std::shared_ptr<TestChannel> MakeChannel(const std::string& name = "proto", std::uint16_t flags = 0x0001)
    {
        // One converter object fills all three converter parameters, and one recorder is
        // registered for state and for data, so recorder.heard holds both kinds of event in a
        // single sequence.
        auto channel = std::make_shared<TestChannel>(facilities, provider, converters, converters, converters, name,
                                                     throttle, flags);
        channel->AddStateObserver(&recorder);
        channel->AddDataObserver(&recorder);
        return channel;
    }
    // Refers to the session made last, so it changes with each MakeChannel call; back() needs a
    // channel to have been made before.
    test::CScriptedWebsocketSession& Session() { return *facilities->websocketSessions.back(); }
    void Steps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }
    // The body runs before any member is destroyed, so the facilities are released while the loop
    // and the sink still exist.
    ~WebsocketChannelTest() override { facilities->Release(); }

    test::CCapturingLogSink sink{3};
    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CChannelFacilities> facilities = std::make_shared<test::CChannelFacilities>(loop);
    std::shared_ptr<test::CTextConverters> converters = std::make_shared<test::CTextConverters>();
    std::shared_ptr<test::CFakeCredentialProvider> provider = std::make_shared<test::CFakeCredentialProvider>();
    std::shared_ptr<media::CBandwidthSendStream> throttle = std::make_shared<media::CBandwidthSendStream>();
    // Registered by address, so it has to outlive the channels; these are locals of the test
    // bodies and go before the fixture does.
    CChannelRecorder recorder;
};

// Pairs a flags value with the two session switches expected from it: 0x0001 sets voip, 0x0100
// sets wavecrest, 0x0101 sets both and 0x0000 neither.
struct FlagCase {
    std::uint16_t flags;
    bool voip;
    bool wavecrest;
};

TEST_F(WebsocketChannelTest, TheSessionIsMadeFromTheFlagsAndGetsWhatTheChannelWasGiven)
{
    for (const FlagCase& c : {FlagCase{0x0000, false, false}, FlagCase{0x0001, true, false},
                              FlagCase{0x0100, false, true}, FlagCase{0x0101, true, true}}) {
        const auto channel = MakeChannel("proto", c.flags);
        EXPECT_EQ(Session().voip, c.voip) << c.flags;
        EXPECT_EQ(Session().wavecrest, c.wavecrest) << c.flags;
        EXPECT_EQ(Session().GetSubProtocol(), "proto");
        EXPECT_EQ(Session().GetCredentialProvider(), provider);
        EXPECT_EQ(Session().GetBandwidthSendStream(), throttle);
    }
    const auto unnamed = MakeChannel("");
    EXPECT_EQ(Session().GetSubProtocol(), "");
}

TEST_F(WebsocketChannelTest, OpenCloseSuspendResumeAndTheCookieStoreGoToTheSession)
{
    const auto channel = MakeChannel();
    const auto store = CreateHTTPCookieStore(1);
    channel->Open(kEndpoint);
    channel->SetCookieStore(store);
    channel->Suspend();
    channel->Resume();
    channel->Close();
    EXPECT_THAT(Session().opened, ElementsAre(kEndpoint.GetURL()));
    EXPECT_EQ(Session().GetCookieStore(), store);
    EXPECT_EQ(Session().suspends, 1);
    EXPECT_EQ(Session().resumes, 1);
    EXPECT_EQ(Session().closes, 1);
}

TEST_F(WebsocketChannelTest, SendingBeforeConnectedFailsTheCompletionThenTellsTheObservers)
{
    const auto channel = MakeChannel();
    std::vector<std::string> order;
    Steps({
        [&] {
            // The completion notes how many events the observers had heard when it ran; 0 shows
            // that it comes ahead of the error they get for the same send.
            channel->Send("hello", [&](const CChannelError& error) {
                std::ostringstream text;
                text << error;
                order.push_back("completion " + text.str());
                order.push_back("observers heard " + std::to_string(recorder.heard.size()));
            });
            // A null completion is accepted: this send fails too, and shows only as the second
            // error the observers hear.
            channel->Send("no completion", nullptr);
            // Still inside the step that sent: nothing may have been called yet, so a caller is
            // not re-entered from its own Send.
            EXPECT_THAT(order, IsEmpty());
        },
    });
    EXPECT_THAT(order,
                ElementsAre("completion eCHANNEL_DISCONNECTED: Channel is not connected yet.", "observers heard 0"));
    EXPECT_THAT(recorder.heard, ElementsAre("error eCHANNEL_DISCONNECTED: Channel is not connected yet.",
                                            "error eCHANNEL_DISCONNECTED: Channel is not connected yet."));
    EXPECT_THAT(Session().sent, IsEmpty());
}

TEST_F(WebsocketChannelTest, ConnectedItemsGoAsTextOrBinaryByTheirContentType)
{
    const auto channel = MakeChannel();
    int completions = 0;
    // The channel learns from this report that it is connected; without it both sends below would
    // fail.
    Session().OnConnected();
    channel->Send("text item", [&](const CChannelError&) { ++completions; });
    channel->Send("binary item", nullptr);
    ASSERT_EQ(Session().sent.size(), 2u);
    EXPECT_TRUE(Session().sent[0].text);
    EXPECT_EQ(Session().sent[0].bytes, "text item");
    EXPECT_FALSE(Session().sent[1].text);
    EXPECT_EQ(Session().sent[1].bytes, "binary item");
    // The session keeps the completion it was handed; running it by hand plays the end of the
    // send, and the count shows that the caller's function is reached.
    Session().sent[0].completion(CChannelError());
    EXPECT_EQ(completions, 1);
}

TEST_F(WebsocketChannelTest, SessionReportsReachTheObserversAtOnce)
{
    // The loop is not run in this test, so whatever the recorder holds was heard during the
    // session calls themselves.
    const auto channel = MakeChannel();
    Session().OnConnected();
    Session().ReceiveText("t");
    Session().ReceiveData({'b', '1'});
    Session().OnError(CChannelError("lost", CChannelError::eCONNECTION_LOST));
    EXPECT_TRUE(channel->IsConnected());  // until the session reports the close
    Session().OnClosed();
    EXPECT_FALSE(channel->IsConnected());
    EXPECT_THAT(recorder.heard,
                ElementsAre("connected", "data text t", "data binary b1", "error eCONNECTION_LOST: lost", "closed"));
}

TEST_F(WebsocketChannelTest, TheChannelLeavesTheSessionsObserversWhenItGoes)
{
    auto channel = MakeChannel();
    // This reference keeps the session usable after the channel has gone. Were the channel still
    // registered with it, the calls below would go to a destroyed object.
    const std::shared_ptr<test::CScriptedWebsocketSession> session = facilities->websocketSessions.back();
    channel.reset();
    session->OnConnected();
    session->ReceiveText("t");
    EXPECT_THAT(recorder.heard, IsEmpty());
}

}  // namespace
}  // namespace vantorkit
