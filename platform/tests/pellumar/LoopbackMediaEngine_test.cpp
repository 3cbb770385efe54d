// The loopback engine: real UDP ports held per engine session, the record of
// what it was asked, failures on request and what it fills in while running.
#include "platform/pellumar/LoopbackMediaEngine.h"

#include <gtest/gtest.h>

#include <memory>

#include "UdpPort.h"

#include "platform/pellumar/MediaConnection.h"
#include "platform/pellumar/MediaFormat.h"
#include "platform/pellumar/MediaSession.h"

namespace vantorkit::media {
namespace {

// The pointer gives back the reference that Create returned through Release, and does not delete
// the engine itself.
struct EngineRelease {
    void operator()(CLoopbackMediaEngine* engine) const { engine->Release(); }
};
using EnginePtr = std::unique_ptr<CLoopbackMediaEngine, EngineRelease>;

// Adds a connection whose local port is 0, meaning not assigned yet, for the engine to fill in. It
// is set up before the move, after which the session owns it: the returned pointer is valid only
// while the session keeps the connection.
CMediaConnection* Add(CMediaSession& session, std::int32_t type)
{
    MediaConnectionPtr connection = session.CreateMediaConnection(type, eMEDIA_PROTOCOL_RTP_AVP, -1);
    CMediaAddressGroup group;
    group.m_LocalAddress = CTransportAddress("127.0.0.1", 0, eMEDIA_TRANSPORT_UDP, eMEDIA_NETWORK_IPV4);
    connection->SetMediaAddressGroups({group});
    connection->SetMediaState(eMEDIA_DIRECTION_SENDRECV);
    return session.AddMediaConnection(std::move(connection));
}

std::uint16_t PortOf(const CMediaConnection* connection)
{
    // Needs at least one address group, as front() on an empty list is undefined. Add always sets
    // one.
    return connection->GetMediaAddressGroups().front().m_LocalAddress.GetPort();
}

TEST(LoopbackMediaEngine, HoldsRealPortsUntilTheSessionEndsWithoutKeepingThem)
{
    EnginePtr engine(CLoopbackMediaEngine::Create());
    CMediaSession session(nullptr, nullptr, 0);
    session.SetEngineId(7);
    CMediaConnection* audio = Add(session, eMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(engine->CreateSession(session));
    const std::uint16_t audioPort = PortOf(audio);
    ASSERT_NE(audioPort, 0);
    // A second bind fails only if the engine really holds the port, so this tells a reserved port
    // from a number that was merely written into the session.
    EXPECT_FALSE(kit_test::CanBindUdpPort(audioPort));

    // Video added later gets its own port; ports already held stay.
    CMediaConnection* video = Add(session, eMEDIA_TYPE_VIDEO);
    // AddVideo and Mute answer 0 for success, while CreateSession, StartSession and EndSession
    // answer true.
    ASSERT_EQ(engine->AddVideo(session), 0);
    ASSERT_NE(PortOf(video), 0);
    EXPECT_EQ(PortOf(audio), audioPort);
    // Ports are listed under the session's engine id in the order they were reserved, audio before
    // video.
    EXPECT_EQ(engine->GetReservedPorts(7), (std::vector<std::uint16_t>{audioPort, PortOf(video)}));

    ASSERT_TRUE(engine->StartSession(session));
    EXPECT_TRUE(engine->IsStarted(7));
    // The second argument says whether the ports are kept. With true the session stops but its
    // sockets stay bound; a second end with false succeeds on the stopped session and frees them.
    ASSERT_TRUE(engine->EndSession(session, true));
    EXPECT_FALSE(engine->IsStarted(7));
    EXPECT_FALSE(kit_test::CanBindUdpPort(audioPort));  // kept for a restart
    ASSERT_TRUE(engine->EndSession(session, false));
    EXPECT_TRUE(kit_test::CanBindUdpPort(audioPort));
    EXPECT_TRUE(kit_test::CanBindUdpPort(PortOf(video)));
    EXPECT_TRUE(engine->GetReservedPorts(7).empty());

    // Only operations are recorded: the calls to IsStarted and GetReservedPorts in between leave
    // no entry.
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"CreateSession 7", "AddVideo 7", "StartSession 7",
                                                             "EndSession 7 keep", "EndSession 7 release"}));
}

TEST(LoopbackMediaEngine, RequestedFailuresAnswerFailureAndAreStillRecorded)
{
    EnginePtr engine(CLoopbackMediaEngine::Create());
    CMediaSession session(nullptr, nullptr, 0);
    session.SetEngineId(3);
    CMediaConnection* audio = Add(session, eMEDIA_TYPE_AUDIO);
    // Failures are requested by the operation's name and last until switched off with false, so
    // each can cover several calls. SendDTMF is left failing to the end of the test.
    engine->FailOperation("CreateSession");
    engine->FailOperation("Mute");
    engine->FailOperation("SendDTMF");
    EXPECT_FALSE(engine->CreateSession(session));
    // A failed CreateSession must leave the session untouched, so the port is still 0.
    EXPECT_EQ(PortOf(audio), 0);
    // A requested failure of Mute shows as 5, and the muted flag stays as it was.
    EXPECT_EQ(engine->Mute(session, true), 5);
    EXPECT_FALSE(engine->IsMuted(3));
    EXPECT_FALSE(engine->SendDTMF(17, session));
    engine->FailOperation("CreateSession", false);
    engine->FailOperation("Mute", false);
    EXPECT_TRUE(engine->CreateSession(session));
    EXPECT_EQ(engine->Mute(session, true), 0);
    EXPECT_TRUE(engine->IsMuted(3));
    // Failed and successful calls leave the same entry. For Mute and SendDTMF the number is the
    // argument, 1 for true and 17 for the tone, and not the engine id 3.
    EXPECT_EQ(engine->GetRecord(), (std::vector<std::string>{"CreateSession 3", "Mute 1", "SendDTMF 17",
                                                             "CreateSession 3", "Mute 1"}));
    engine->SetHasVideo(false);
    EXPECT_EQ(engine->GetVideoInterface(), nullptr);
    EXPECT_NE(engine->GetAudioInterface(), nullptr);
}

TEST(LoopbackMediaEngine, RunningSessionLearnsDtmfCodecAndVideoSending)
{
    EnginePtr engine(CLoopbackMediaEngine::Create());
    CMediaSession session(nullptr, nullptr, 0);
    session.SetEngineId(1);
    CMediaConnection* audio = Add(session, eMEDIA_TYPE_AUDIO);
    audio->GetLocalCapabilities().AddFormat(CAudioFormat(0, eCODEC_TYPE_PCMU, 8000, 20, 160, 1, -1));
    // The engine has to find the telephone-event format among the local capabilities: payload type
    // 101 is expected in the DTMF info below, not the 0 of the PCMU format that precedes it.
    audio->GetLocalCapabilities().AddFormat(CAudioFormat(101, eCODEC_TYPE_TELEPHONE_EVENT, 8000, 0, 0, 1, -1));
    auto* sending = dynamic_cast<CVideoConnection*>(Add(session, eMEDIA_TYPE_VIDEO));
    auto* receiving = dynamic_cast<CVideoConnection*>(Add(session, eMEDIA_TYPE_VIDEO));
    // Add makes both video connections send and receive. Turning this one to receive-only is the
    // single difference behind the transmit states 2 and 0 below.
    receiving->SetMediaState(eMEDIA_DIRECTION_RECVONLY);
    // Started without CreateSession or AddVideo, so all the values checked below come from
    // StartSession alone.
    ASSERT_TRUE(engine->StartSession(session));
    ASSERT_TRUE(audio->GetDTMFInfo().has_value());
    EXPECT_EQ(audio->GetDTMFInfo()->m_unPayloadType, 101u);
    ASSERT_TRUE(audio->GetVoIPInfo().has_value());
    EXPECT_EQ(sending->GetTxState(), 2);
    EXPECT_EQ(receiving->GetTxState(), 0);
}

// The far end's video events and key-frame requests go to the listener registered for the
// channel, held weakly: none for another channel, after the key-frame listener is
// unregistered, or once a listener has gone.
TEST(LoopbackMediaEngine, VideoEventsReachTheListenerOfTheirChannel)
{
    // One object serves both interfaces and writes to one list, so the order of events across the
    // two registrations can be checked as well.
    struct CListener : IVideoChannelSourceChangeListener, IKeyFrameRequestListener {
        void OnVideoChannelSourceChanged(std::uint32_t channel, std::uint32_t source) override
        {
            heard.push_back("source " + std::to_string(channel) + " " + std::to_string(source));
        }
        void OnVideoChannelVideoStoppedRemotely(std::uint32_t channel) override
        {
            heard.push_back("stopped " + std::to_string(channel));
        }
        void OnVideoChannelVideoStartedRemotely(std::uint32_t channel) override
        {
            heard.push_back("started " + std::to_string(channel));
        }
        void OnKeyFrameRequested(std::int32_t channel) override
        {
            heard.push_back("key frame " + std::to_string(channel));
        }
        std::vector<std::string> heard;
    };
    EnginePtr engine(CLoopbackMediaEngine::Create());
    auto listener = std::make_shared<CListener>();
    const std::int32_t channel = engine->CreateVideoChannel();
    engine->RegisterVideoSourceChangeListener(channel, listener);
    engine->RegisterKeyFrameRequestListener(channel, listener);
    EXPECT_TRUE(engine->ReportVideoSourceChanged(channel, 77));
    EXPECT_TRUE(engine->ReportVideoStartedRemotely(channel));
    EXPECT_TRUE(engine->ReportVideoStoppedRemotely(channel));
    EXPECT_TRUE(engine->ReportKeyFrameRequest(channel));
    // Nobody is registered for the next channel number, so the report answers false, and the list
    // compared below shows that this listener did not hear it.
    EXPECT_FALSE(engine->ReportKeyFrameRequest(channel + 1));
    // Removes only the key-frame registration. The one for source changes stays, so the false
    // answer at the end of the test can come only from the listener having gone.
    engine->UnregisterKeyFrameRequestListener(channel);
    EXPECT_FALSE(engine->ReportKeyFrameRequest(channel));
    const std::string sId = std::to_string(channel);
    EXPECT_EQ(listener->heard, (std::vector<std::string>{"source " + sId + " 77", "started " + sId, "stopped " + sId,
                                                         "key frame " + sId}));
    // This was the last strong pointer. Had the engine held the listener strongly, the report
    // below would still be delivered.
    listener.reset();
    EXPECT_FALSE(engine->ReportVideoStartedRemotely(channel)) << "the listener has gone";
}

}  // namespace
}  // namespace vantorkit::media
