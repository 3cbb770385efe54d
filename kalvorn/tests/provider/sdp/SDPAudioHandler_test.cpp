// Audio negotiation: the engine's formats in offers, one codec and
// telephone-event in answers, hold directions, channels, mute and DTMF.
#include "provider/sdp/SDPAudioHandler.h"

#include <gtest/gtest.h>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "platform/pellumar/MediaFormat.h"
#include "provider/sdp/SDPMediaAddressGroupHandler.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

using media::CAudioFormat;

// The formats differ only in payload type and codec type. The other values are the same
// throughout, so they cannot decide whether two formats match.
CAudioFormat Format(std::uint32_t payloadType, std::int32_t codecType)
{
    return CAudioFormat(payloadType, codecType, 8000, 20, 160, 1, -1);
}

// Sets up a handler on a loopback engine that supports G722 as 9, PCMU as 0 and telephone-event as
// 101. The tests hand it sessions that stand for offers to be written or answered, then look at
// the local side of the audio connection.
class SDPAudioHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The order is part of the setup: G722 stands before PCMU, and the callee's choice of
        // codec depends on it.
        engine->SetAudioCapabilities(EngineFormats({Format(9, media::eCODEC_TYPE_G722), Format(0, media::eCODEC_TYPE_PCMU),
                                                    Format(101, media::eCODEC_TYPE_TELEPHONE_EVENT)}));
        // Differs from the 101 in the engine's format list, so a test can tell the engine's DTMF
        // number from that of a telephone-event format.
        engine->SetDTMFPayloadType(126);
        // The handler gets plain pointers to the exchanged session and the address groups, which
        // the fixture owns, so both must outlive it. The 7 is the id that tests later set on the
        // session to reach the same engine session.
        handler = std::make_unique<CSDPAudioHandler>(facilities, engine->GetAudioInterface(), 7, exchanged.get(),
                                                     nullptr, &groups);
        handler->SetAudioChannels({media::CChannel(1)});
    }
    void TearDown() override
    {
        // The handler uses the engine's audio interface, so it has to be gone before the engine is
        // released.
        handler.reset();
        engine->Release();
    }

    static media::CMediaCapabilities EngineFormats(const std::vector<CAudioFormat>& formats)
    {
        media::CMediaCapabilities capabilities;
        for (const CAudioFormat& format : formats) {
            capabilities.AddFormat(format);
        }
        return capabilities;
    }

    // A received offer's audio line with the formats, in a session of its own.
    std::unique_ptr<media::CMediaSession> OfferWith(const std::vector<CAudioFormat>& formats,
                                                    std::int32_t remoteDirection = media::eMEDIA_DIRECTION_SENDRECV)
    {
        auto session = test::NewSession();
        auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                                   media::eMEDIA_PROTOCOL_RTP_AVP, {});
        audio->SetMediaDescriptionIndex(0);
        // The local direction starts as none, so a direction found later was put there by the
        // handler and not by this setup.
        audio->SetMediaState(media::eMEDIA_DIRECTION_NONE);
        audio->SetRemoteMediaState(remoteDirection);
        for (const CAudioFormat& format : formats) {
            audio->GetRemoteCapabilities().AddFormat(format);
        }
        return session;
    }

    // Returns the payload types in list order, so comparisons check the preference order as well
    // as the content. The session must have an audio connection, as the pointer is used without a
    // check.
    std::vector<std::uint32_t> LocalTypes(const media::CMediaSession& session)
    {
        std::vector<std::uint32_t> types;
        for (const auto& format : session.GetAudioConnection()->GetLocalCapabilities().GetFormats()) {
            types.push_back(format->GetPayloadType());
        }
        return types;
    }

    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    // A raw pointer that no member frees; TearDown gives it back with Release.
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    std::unique_ptr<media::CMediaSession> exchanged = test::NewSession();
    CSDPMediaAddressGroupHandler groups{CTransportAddress("10.0.0.5", 0, eTCP, eIPv4)};
    std::unique_ptr<CSDPAudioHandler> handler;
};

// The line starts without formats or address groups and must receive both: the formats in the
// engine's order, and one group on the host the group handler was built with.
TEST_F(SDPAudioHandlerTest, OfferCarriesTheEngineFormatsAndGroups)
{
    auto session = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_SAVP, {});
    audio->SetMediaDescriptionIndex(0);
    ASSERT_TRUE(handler->SetLocalCapabilities(*session, false, false));
    EXPECT_EQ(LocalTypes(*session), (std::vector<std::uint32_t>{9, 0, 101}));
    // The connection was added as RTP/SAVP, so this shows that the handler sets the protocol
    // itself.
    EXPECT_EQ(audio->GetMediaProtocol(), media::eMEDIA_PROTOCOL_RTP_AVP);
    EXPECT_TRUE(audio->GetMediaState().IsSendRecv());
    ASSERT_EQ(audio->GetMediaAddressGroups().size(), 1u);
    EXPECT_EQ(audio->GetMediaAddressGroups()[0].m_LocalAddress.GetHost(), "10.0.0.5");
    // Making an offer does not change the number used for sending: it is still the engine's 126,
    // not the 101 listed in the offer.
    EXPECT_EQ(handler->GetDTMFPayloadType(), 126u);
}

// The offer lists PCMU before G722 while the engine has them the other way round, so the codec
// chosen reveals whose order was followed. An answer holds one codec plus telephone-event.
TEST_F(SDPAudioHandlerTest, AnswerChoosesByCallerOrCalleePreference)
{
    const std::vector<CAudioFormat> offered = {Format(0, media::eCODEC_TYPE_PCMU), Format(9, media::eCODEC_TYPE_G722),
                                               Format(96, media::eCODEC_TYPE_TELEPHONE_EVENT)};
    auto caller = OfferWith(offered);
    ASSERT_TRUE(handler->SetLocalCapabilities(*caller, true, true));
    // With the last argument true the order of the offer wins, which gives PCMU as 0.
    // Telephone-event takes the peer's 96, not the engine's 101.
    EXPECT_EQ(LocalTypes(*caller), (std::vector<std::uint32_t>{0, 96}));
    EXPECT_EQ(handler->GetDTMFPayloadType(), 96u);

    auto callee = OfferWith(offered);
    ASSERT_TRUE(handler->SetLocalCapabilities(*callee, true, false));
    // With the last argument false the engine's order wins, so the same offer now gives G722 as 9.
    EXPECT_EQ(LocalTypes(*callee), (std::vector<std::uint32_t>{9, 96}));
}

// The codec matches although the numbers differ, 18 in the engine and 97 in the offer. The answer
// has to use the peer's number and its Annex B setting.
TEST_F(SDPAudioHandlerTest, AnswerTakesThePeersPayloadTypeAndAnnexB)
{
    engine->SetAudioCapabilities(EngineFormats({}));
    media::CMediaCapabilities withG729;
    withG729.AddFormat(media::CG729Format(18));
    engine->SetAudioCapabilities(withG729);
    auto session = test::NewSession();
    auto* audio = test::AddConnection<media::CAudioConnection>(*session, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_AVP, {});
    media::CG729Format theirs(97);
    theirs.SetAnnexB(false);
    audio->GetRemoteCapabilities().AddFormat(theirs);
    test::CCapturingLogSink log;
    ASSERT_TRUE(handler->SetLocalCapabilities(*session, true, true));
    // The cast succeeds only if the chosen format kept its G729 type; stored as a plain audio
    // format, it would have lost the Annex B setting.
    const auto* chosen = dynamic_cast<const media::CG729Format*>(audio->GetLocalCapabilities().GetFormat(0));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->GetPayloadType(), 97u);
    EXPECT_FALSE(chosen->GetAnnexB());
    EXPECT_EQ(log.Matching("Unable to locate telephony event in the incoming capabilities list").size(), 1u);
    EXPECT_EQ(handler->GetDTMFPayloadType(), 126u);  // kept without telephone-event
}

// The engine knows G722 and PCMU and the offer has PCMA alone, so no codec is left and the answer
// must fail with a logged reason.
TEST_F(SDPAudioHandlerTest, NoCommonCodecFailsTheAnswer)
{
    auto session = OfferWith({Format(8, media::eCODEC_TYPE_PCMA)});
    test::CCapturingLogSink log;
    EXPECT_FALSE(handler->SetLocalCapabilities(*session, true, true));
    EXPECT_EQ(log.Matching("There is no codec match between local and remote caps").size(), 1u);
}

// The first part checks the answer for each offered direction with a channel that is not on hold.
// The second puts the channel on hold and checks that the offer takes its direction from the
// channel.
TEST_F(SDPAudioHandlerTest, AnswerDirections)
{
    // Send-only is answered with receive-only, while receive-only and inactive both lead to
    // inactive.
    struct Case {
        std::int32_t remote;
        std::int32_t answer;
    } const kCases[] = {
        {media::eMEDIA_DIRECTION_SENDRECV, media::eMEDIA_DIRECTION_SENDRECV},
        {media::eMEDIA_DIRECTION_SENDONLY, media::eMEDIA_DIRECTION_RECVONLY},
        {media::eMEDIA_DIRECTION_RECVONLY, media::eMEDIA_DIRECTION_INACTIVE},
        {media::eMEDIA_DIRECTION_INACTIVE, media::eMEDIA_DIRECTION_INACTIVE},
    };
    for (const Case& c : kCases) {
        // Each case gets a new session, so no direction is left over from the case before; the
        // handler is shared.
        auto session = OfferWith({Format(0, media::eCODEC_TYPE_PCMU)}, c.remote);
        handler->SetMediaStatusAndDirectionForAnswer(*session);
        EXPECT_EQ(session->GetAudioConnection()->GetMediaState().GetLocalDirection(), c.answer) << c.remote;
    }
    media::CChannel held(1, true, media::eMEDIA_DIRECTION_SENDONLY);
    handler->SetAudioChannels({held});
    auto offer = OfferWith({});
    handler->SetMediaDirectionForOffer(*offer);
    EXPECT_TRUE(offer->GetAudioConnection()->GetMediaState().IsLocalSendOnly());
}

// The result is true for the first channel set and false for repeating or replacing it. Channel
// handling needs no engine, so the handler here is built with a null one.
TEST_F(SDPAudioHandlerTest, ChannelsAreReplacedDisabledOrAppended)
{
    CSDPAudioHandler fresh(facilities, nullptr, 8, exchanged.get(), nullptr, &groups);
    EXPECT_TRUE(fresh.SetAudioChannels({media::CChannel(1)}));
    EXPECT_FALSE(fresh.SetAudioChannels({media::CChannel(1)}));
    EXPECT_FALSE(fresh.SetAudioChannels({media::CChannel(2)}));  // 2 takes 1's place
    ASSERT_EQ(fresh.GetAudioChannels().size(), 1u);
    EXPECT_EQ(fresh.GetAudioChannels()[0].m_nChannelId, 2);
    // One channel is held and two are given, so the list grows to two; channel 2 does not remain
    // beside them.
    fresh.SetAudioChannels({media::CChannel(3), media::CChannel(4)});
    ASSERT_EQ(fresh.GetAudioChannels().size(), 2u);
    fresh.SetAudioChannels({media::CChannel(4)});
    // Channel 4 is already in the list, so it does not take the place of 3 as 2 did with 1.
    // Channel 3 is no longer wanted, yet its entry stays at index 0, marked as disabled.
    EXPECT_FALSE(fresh.GetAudioChannels()[0].m_bNegotiatedMediaStatus);
    EXPECT_EQ(fresh.GetAudioChannels()[0].m_eDisabledReason, media::eCHANNEL_DISABLED_NOT_WANTED);
}

// The answer settles on the peer's 110. Copying the engine's formats in again for a new offer
// would bring back 101, so the handler has to put the agreed number in its place.
TEST_F(SDPAudioHandlerTest, ReofferKeepsTheAnsweredTelephoneEventNumber)
{
    auto session = OfferWith({Format(0, media::eCODEC_TYPE_PCMU), Format(110, media::eCODEC_TYPE_TELEPHONE_EVENT)});
    ASSERT_TRUE(handler->SetLocalCapabilities(*session, true, true));
    handler->CopyAudioEngineCapabilities(*session);
    const auto* events = session->GetAudioConnection()->GetLocalCapabilities().FindFormatByCodecType(
        media::eCODEC_TYPE_TELEPHONE_EVENT);
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->GetPayloadType(), 110u);
}

// Goes through the engine calls with a working engine, with one failing operation and with no
// engine at all. The last two must give false and a log line.
TEST_F(SDPAudioHandlerTest, MuteSpeakerAndDtmfGoThroughTheEngine)
{
    // Mute is applied to the engine session with this id, which is why the engine is then asked
    // about 7.
    exchanged->SetEngineId(7);
    EXPECT_TRUE(handler->MuteAudio(*exchanged, true));
    EXPECT_TRUE(engine->IsMuted(7));
    engine->FailOperation("Mute");
    test::CCapturingLogSink log;
    EXPECT_FALSE(handler->MuteAudio(*exchanged, false));
    // The 0 is the requested state, unmuted, and the number after the colon is the error from the
    // engine.
    EXPECT_EQ(log.Matching("Error setting audio mute status to 0: 5").size(), 1u);
    EXPECT_TRUE(handler->SilenceSpeaker(*exchanged, true));
    EXPECT_TRUE(handler->IsSpeakerSilenced(*exchanged));

    handler->GetDTMFPlayer().AddDigits({eDTMF_3, eDTMF_POUND});
    // The two keys wait in the player until this call, then go to the engine through the handler.
    handler->StartDTMFPlayer();
    const auto record = engine->GetRecord();
    // The record also holds other engine operations, so only its last two entries are compared.
    // The tones are 16 + 3 = 19 and 27 for the pound key.
    EXPECT_EQ(std::vector<std::string>(record.end() - 2, record.end()),
              (std::vector<std::string>{"SendDTMF 19", "SendDTMF 27"}));

    CSDPAudioHandler noEngine(facilities, nullptr, 8, exchanged.get(), nullptr, &groups);
    EXPECT_FALSE(noEngine.MuteAudio(*exchanged, true));
    EXPECT_FALSE(noEngine.SilenceSpeaker(*exchanged, true));
    EXPECT_FALSE(noEngine.SendDTMF(17));
    EXPECT_FALSE(noEngine.SetLocalCapabilities(*exchanged, false, false));
    // Here the text takes the place of an error number, since there was no engine to return one.
    EXPECT_EQ(log.Matching("Error setting audio mute status to 1: No audio engine").size(), 1u);
    EXPECT_EQ(log.Matching("AudioEngine is NULL. Unable to send DTMF tone: 17").size(), 1u);
}

// The connection goes into the exchanged session, because that is the one the handler was given
// and reads its details from.
TEST_F(SDPAudioHandlerTest, DetailsWhileMediaRunsAndAfterwards)
{
    auto* audio = test::AddConnection<media::CAudioConnection>(*exchanged, media::eMEDIA_TYPE_AUDIO,
                                                               media::eMEDIA_PROTOCOL_RTP_SAVP,
                                                               {test::Group("10.0.0.5", 0, 0)});
    audio->GetLocalCapabilities().AddFormat(Format(0, media::eCODEC_TYPE_PCMU));
    audio->GetLocalCapabilities().AddFormat(Format(101, media::eCODEC_TYPE_TELEPHONE_EVENT));
    audio->GetLocalCapabilities().AddSRTPCapabilityConfig(
        test::Config(media::eSDP_CONFIG_ACTUAL, 1, 1, media::eMEDIA_PROTOCOL_RTP_SAVP,
                     {test::Crypto(1, media::eCRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32, 1)}));
    media::CAudioDetails details;
    // The session has a complete audio line by now, but without an engine id there is no running
    // media to describe.
    EXPECT_EQ(handler->GetAudioDetails(details), 0);  // no engine session yet
    exchanged->SetEngineId(7);
    ASSERT_TRUE(engine->CreateSession(*exchanged));
    ASSERT_TRUE(engine->StartSession(*exchanged));
    EXPECT_TRUE(handler->IsAudioActive());
    EXPECT_EQ(handler->GetAudioDetails(details), 1);
    EXPECT_NE(details.m_usLocalPort, 0);
    EXPECT_EQ(details.m_sCodecName, "PCMU");
    // This is the number of the telephone-event format in the session, not the engine's 126.
    EXPECT_EQ(details.m_unDTMFPayloadType, 101u);
    EXPECT_EQ(details.m_nEncryptionType, 1);  // suite 2
    EXPECT_TRUE(details.m_bRtcpEncrypted);

    // Has to happen while the engine session is still running, since the values can no longer be
    // read from the engine once it has ended.
    handler->CacheAudioDetails();
    engine->EndSession(*exchanged, false);
    media::CAudioDetails cached;
    // The result 0 says that no media is running, but the structure is still filled from the
    // cache, as the port below shows.
    EXPECT_EQ(handler->GetAudioDetails(cached), 0);
    EXPECT_EQ(cached.m_usLocalPort, details.m_usLocalPort);
}

// Audio has a handler of its own and is left alone, while the text and image lines are refused. A
// refused line stays in the session with port 0.
TEST(SDPOtherMediaHandler, OtherKindsAreRefusedWithTheirFormats)
{
    auto session = test::NewSession();
    for (std::int32_t type : {media::eMEDIA_TYPE_AUDIO, media::eMEDIA_TYPE_TEXT, media::eMEDIA_TYPE_IMAGE}) {
        auto* connection = test::AddConnection<media::CMediaConnection>(*session, type, media::eMEDIA_PROTOCOL_RTP_AVP,
                                                                        {test::Group("10.0.0.5", 4000, 0)});
        connection->GetRemoteCapabilities().AddFormat(media::CMediaFormat(98, media::eCODEC_TYPE_GENERIC));
    }
    CSDPOtherMediaHandler().RejectOtherMediaConnections(*session);
    const auto connections = session->GetMediaConnections();
    EXPECT_FALSE(connections[0]->IsDisabledLocally());
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(connections[i]->IsDisabledLocally());
        // The format is copied from the remote side because a media line in SDP must list at least
        // one format, even when it is refused.
        EXPECT_EQ(connections[i]->GetLocalCapabilities().GetFormat(0)->GetPayloadType(), 98u);
        EXPECT_EQ(connections[i]->GetMediaAddressGroups()[0].m_LocalAddress.GetPort(), 0);
    }
}

}  // namespace
}  // namespace vantorkit
