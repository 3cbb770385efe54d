// The offer/answer manager: a whole call against the loopback engine, the media
// security policy of received offers, early media, OPUS and the cases without
// an engine.
#include "provider/sdp/SDPOfferAnswerManager.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "SdpSessionBuilder.h"
#include "platform/pellumar/LoopbackMediaEngine.h"
#include "provider/http/protocol/HTTPConnectionMessage.h"
#include "provider/sdp/DTMFPlayer.h"
#include "provider/sdp/SDP.h"
#include "provider/sdp/SDPSRTPHandler.h"
#include "provider/sdp/bandwidth/BandwidthManager.h"
#include "support/CapturingLogSink.h"
#include "support/ManualEventLoop.h"

namespace vantorkit {
namespace {

constexpr char kKey[] = "inline:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwd";

// A received provisional answer without a body.
class CBodylessMessage : public CSDPMessage {
public:
    explicit CBodylessMessage(const std::string& id)
        : CSDPMessage(Parse(), id)
    {
    }

private:
    static MessagePtr Parse()
    {
        static const char kText[] = "SIP/2.0 183 Session Progress\r\nContent-Length: 0\r\n\r\n";
        MessagePtr message(com::norvane::sip::_Message::New(4096, 4, com::norvane::sip::kMessageSlotCount));
        if (message && message->Parse(kText, sizeof(kText) - 1) == 0) {
            message.reset();
        }
        return message;
    }
};

bool CanBind(std::uint16_t port)
{
    const int socketFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool bound = ::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socketFd);
    return bound;
}

std::string Sdp(const std::string& media)
{
    return "v=0\r\no=peer 7 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n" + media;
}

const std::string kAudioAnswer = "m=audio 40000 RTP/SAVP 0 101\r\na=rtpmap:0 PCMU/8000\r\n"
                                 "a=rtpmap:101 telephone-event/8000\r\na=crypto:1 AES_CM_128_HMAC_SHA1_80 " +
                                 std::string(kKey) + "\r\n";
const std::string kVideoAnswer = "m=video 40002 RTP/SAVP 100\r\na=rtpmap:100 H264/90000\r\n"
                                 "a=fmtp:100 profile-level-id=42c01f;packetization-mode=1\r\n"
                                 "a=crypto:1 AES_CM_128_HMAC_SHA1_80 " +
                                 std::string(kKey) + "\r\n";

class SDPOfferAnswerManagerTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        manager.reset();
        engine->Release();
    }

    std::unique_ptr<CSDPOfferAnswerManager> Make(std::int32_t policy, bool video = true,
                                                 media::IMediaEngine* withEngine = nullptr, bool noEngine = false)
    {
        COfferAnswerConfiguration configuration;
        configuration.m_sIdentity = "kalvorn";
        configuration.m_sLocalAddress = "127.0.0.1";
        configuration.m_sAlternateLocalAddress = "::1";
        configuration.m_nCallId = 7;
        configuration.m_EnabledCryptoSuites = {1, 2};
        configuration.m_nMediaEncryptionPolicy = policy;
        configuration.m_bVideoEnabled = video;
        configuration.m_unVideoAnyNetworkBandwidthLimit = 1500;
        configuration.m_unVideoCellularBandwidthLimit = 500;
        configuration.m_pMediaEngine = noEngine ? nullptr : withEngine ? withEngine : engine;
        return std::make_unique<CSDPOfferAnswerManager>(facilities, configuration, nullptr, sendManager,
                                                        receiveManager, CSDPBFCPConfiguration());
    }

    static CMediaPreferences Preferences(bool video)
    {
        CMediaPreferences preferences;
        preferences.m_Audio = {media::CChannel(1)};
        if (video) {
            preferences.m_Video = {media::CVideoChannel(2)};
        }
        return preferences;
    }

    std::string Offer(bool video = true)
    {
        media::CMediaSession* offer = manager->ConstructOffer(Preferences(video));
        if (!offer) {
            return "";
        }
        CSDP writer(eSDP_TYPE_OFFER, false, false, 1);
        std::string text;
        writer.FormatSDP(*offer, text);
        return text;
    }

    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> facilities = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CBandwidthSendManagerVTK> sendManager = CBandwidthSendManagerVTK::Create(facilities);
    std::shared_ptr<CBandwidthReceiveManagerVTK> receiveManager = CBandwidthReceiveManagerVTK::Create(facilities);
    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    std::unique_ptr<CSDPOfferAnswerManager> manager;
};

TEST_F(SDPOfferAnswerManagerTest, AWholeCall)
{
    manager = Make(eMEDIA_ENCRYPTION_ENFORCED);
    std::string offer;
    {
        test::CCapturingLogSink errors(0);
        offer = Offer();
        for (const auto& line : errors.Texts()) {
            ADD_FAILURE() << line;
        }
    }
    ASSERT_FALSE(offer.empty());
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eOFFERED);
    EXPECT_NE(offer.find("m=audio "), std::string::npos);
    EXPECT_NE(offer.find(" RTP/SAVP "), std::string::npos);
    EXPECT_NE(offer.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:"), std::string::npos);
    // The engine reserved a real port for the audio line.
    const std::uint16_t audioPort =
        manager->GetPendingSession().GetAudioConnection()->GetMediaAddressGroups().front().m_LocalAddress.GetPort();
    ASSERT_NE(audioPort, 0);
    EXPECT_FALSE(CanBind(audioPort));
    EXPECT_NE(offer.find("m=audio " + std::to_string(audioPort) + " "), std::string::npos);

    CHTTPConnectionMessage answer("dialog-1", Sdp(kAudioAnswer + kVideoAnswer));
    ASSERT_NE(manager->AcceptAnswer(&answer), nullptr);
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eESTABLISHED);
    EXPECT_TRUE(manager->IsReOfferPending());
    EXPECT_EQ(manager->GetRemoteMediaDialogTag(), "dialog-1");
    const media::CAudioConnection* audio = manager->GetActiveSession().GetAudioConnection();
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->GetMediaAddressGroups().front().m_RemoteAddress.GetPort(), 40000);

    test::CCapturingLogSink log;
    ASSERT_TRUE(manager->Start());
    EXPECT_TRUE(engine->IsStarted(7));
    EXPECT_TRUE(manager->GetMidCallState());
    manager->GetDTMFPlayer().AddDigits({eDTMF_5});  // the player runs with the media
    const auto record = engine->GetRecord();
    EXPECT_EQ(record.back(), "SendDTMF 21");
    EXPECT_EQ(log.Matching("Creating new Timer Proxy, starting BandwidthSendManager periodic timer").size(), 1u);

    ASSERT_TRUE(manager->Start());  // again: modified
    EXPECT_EQ(engine->GetRecord().back(), "ModifySession 7");

    ASSERT_TRUE(manager->End(false));
    EXPECT_EQ(manager->GetStateMachine().GetStateId(), SDPStateMachine::eIDLE);
    EXPECT_FALSE(manager->IsReOfferPending());
    EXPECT_FALSE(engine->IsStarted(7));
    EXPECT_TRUE(CanBind(audioPort));
    EXPECT_EQ(log.Matching("Stopping and deleting the BandwidthSendManager periodic timer").size(), 1u);
}

}  // namespace
}  // namespace vantorkit
