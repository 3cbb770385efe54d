// Call sessions made by a session manager on connections of their own connection
// manager, over scripted REST and WebSocket sessions, inside one run of a manual
// event loop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "platform/pellumar/LoopbackMediaEngine.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/http/connection/ScriptedService.h"
#include "provider/http/protocol/HTTPChannelData.h"
#include "provider/http/protocol/ProtocolTestSupport.h"
#include "provider/http/session/HTTPCallSessionManager.h"
#include "provider/interface/call/ConferenceDetails.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "support/CapturingLogSink.h"

namespace vantorkit::test {

using Strings = std::vector<std::string>;

// Facilities whose connections may be given a local address of the test's choosing.
class CSessionFacilities : public CChannelFacilities {
public:
    using CChannelFacilities::CChannelFacilities;
    std::string ResolveLocalIP(const std::string& serverURL, bool allowIPv6, bool preferRemoteIPv6) override
    {
        return localIP ? *localIP : CChannelFacilities::ResolveLocalIP(serverURL, allowIPv6, preferRemoteIPv6);
    }
    std::uint32_t GetProxyMode() override { return proxyMode; }
    std::shared_ptr<ICredentialProvider> CreateProxyCredentialProvider() override { return proxyCredentialProvider; }
    std::optional<std::string> localIP;
    std::uint32_t proxyMode = 0;
    // What a session gets as the "Proxy" credential provider.
    std::shared_ptr<ICredentialProvider> proxyCredentialProvider;
};

// The events of a call in the order heard: "state <n>", "started", "remote alerting <early media>",
// "established", "capabilities", "failed <code>", "ended <reason>", "remote party <address>/<name>",
// "conference <0|1>", "collaboration <url>", "conference requested <video>".
class CCallEventRecorder : public CProviderCallRecorder {
public:
    void OnProviderCallStarted(const ProviderCallPtr&) override { Add("started"); }
    void OnProviderCallRemoteAlerting(const ProviderCallPtr&, bool bEarlyMedia) override
    {
        Add("remote alerting " + std::to_string(bEarlyMedia));
    }
    void OnProviderCallEstablished(const ProviderCallPtr&) override { Add("established"); }
    void OnProviderCallCapabilitiesChanged(const ProviderCallPtr&) override { Add("capabilities"); }
    void OnProviderCallRemoteAddressChanged(const ProviderCallPtr&, const std::string& sAddress,
                                            const std::string& sName, bool) override
    {
        Add("remote party " + sAddress + "/" + sName);
    }
    void OnProviderCallConferenceStatusChanged(const ProviderCallPtr&, bool bConference, bool) override
    {
        Add("conference " + std::to_string(bConference));
    }
    void OnProviderCallCollaborationDetailsChanged(const ProviderCallPtr&, const BaseCollabDetails& details,
                                                   bool) override
    {
        Add("collaboration " + details.m_sText1);
    }
    void OnProviderCallConferenceRequested(const ProviderCallPtr&,
                                           const std::shared_ptr<CConferenceDetails>& details) override
    {
        Add("conference requested " + std::to_string(details->m_bVideo));
    }

    // The mid-call operations' outcomes: "held", "unheld", "service unavailable", "service available".
    void OnProviderCallHeld(const ProviderCallPtr&) override { Add("held"); }
    void OnProviderCallUnheld(const ProviderCallPtr&) override { Add("unheld"); }
    void OnProviderCallServiceUnavailable(const ProviderCallPtr&) override { Add("service unavailable"); }
    void OnProviderCallServiceAvailable(const ProviderCallPtr&) override { Add("service available"); }

    // The local operations' outcomes: "unhold failed <code>", "denial failed <code>", "transfer failed
    // <code>", "mute <0|1>", "mute failed <0|1> <code>", "silence <0|1>", "silence failed <0|1> <code>".
    void OnProviderCallUnholdFailed(const ProviderCallPtr&, CallFailure failure) override
    {
        Add("unhold failed " + std::to_string(failure.m_eError));
    }
    void OnProviderCallDenialFailed(const ProviderCallPtr&, CallFailure failure) override
    {
        Add("denial failed " + std::to_string(failure.m_eError));
    }
    void OnProviderCallTransferFailed(const ProviderCallPtr&, CallFailure failure) override
    {
        Add("transfer failed " + std::to_string(failure.m_eError));
    }
    void OnProviderCallAudioMuteStatusChanged(const ProviderCallPtr&, bool bMuted) override
    {
        Add("mute " + std::to_string(bMuted));
    }
    void OnProviderCallAudioMuteFailed(const ProviderCallPtr&, bool bMute, CallFailure failure) override
    {
        Add("mute failed " + std::to_string(bMute) + " " + std::to_string(failure.m_eError));
    }
    void OnProviderCallSpeakerSilenceStatusChanged(const ProviderCallPtr&, bool bSilenced) override
    {
        Add("silence " + std::to_string(bSilenced));
    }
    void OnProviderCallSpeakerSilenceFailed(const ProviderCallPtr&, bool bSilence, CallFailure failure) override
    {
        Add("silence failed " + std::to_string(bSilence) + " " + std::to_string(failure.m_eError));
    }

    // The video mode's outcome: "video mode <mode>", "video mode failed <mode> <code>".
    void OnProviderCallVideoModeSet(const ProviderCallPtr&, etVideoMode eMode) override
    {
        Add("video mode " + std::to_string(eMode));
    }
    void OnProviderCallSetVideoModeFailed(const ProviderCallPtr&, etVideoMode eMode, CallFailure failure) override
    {
        Add("video mode failed " + std::to_string(eMode) + " " + std::to_string(failure.m_eError));
    }

    static std::shared_ptr<CCallEventRecorder> On(const std::shared_ptr<CProviderCall>& call)
    {
        auto recorder = std::make_shared<CCallEventRecorder>();
        call->AddListener(recorder);
        return recorder;
    }
};

class CRecordingHelper : public IHTTPCallSessionManagerHelper {
public:
    void OnRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session, bool value) override
    {
        heard.push_back(session->GetCallId() + (value ? " true" : " false"));
    }
    Strings heard;
};

class CallSessionTest : public ::testing::Test {
protected:
    CallSessionTest() { manager->SetIdentityValue(&connections); }
    ~CallSessionTest() override { facilities->Release(); }

    CHTTPConnection* Connection(const std::string& token = "t")
    {
        return connections.CreateConnection("alice", "", service::kServerURL, token, nullptr, 0);
    }
    std::shared_ptr<CHTTPCallSession> Session(CHTTPConnection* pConnection,
                                              const CProviderCallCreationInfo& info = CProviderCallCreationInfo())
    {
        return manager->InstantiateCallSession(CHTTPProviderSettings(), pConnection, false, nullptr, info);
    }
    // The steps, then every session cleared and every connection let go of.
    void Run(const Steps& steps)
    {
        script.Run(CScriptedLoop::Then(steps, {[this] {
            if (manager) {
                manager->ClearCallSessions();
            }
        }}));
    }

    CCapturingLogSink log;
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CSessionFacilities> facilities = std::make_shared<CSessionFacilities>(loop);
    CScriptedLoop script{loop};
    CScriptedService service{facilities};
    CHTTPIdentitySettings configuration;
    CRecordingHelper helper;
    CHTTPConnectionManager connections{facilities, CHTTPProviderSettings(), nullptr, nullptr};
    std::unique_ptr<CHTTPCallSessionManager> manager =
        std::make_unique<CHTTPCallSessionManager>(&configuration, &helper, facilities, nullptr, nullptr);
};

// The same with the loopback media engine in the identity's configuration, and channel ids
// prefixed "inst".
class CallSessionMediaTest : public CallSessionTest {
protected:
    CallSessionMediaTest()
    {
        manager.reset();  // made without the engine
        configuration.m_MediaConfiguration = CMediaConfiguration(engine);
        settings.m_sUserAgentInstanceId = "inst";
        manager = std::make_unique<CHTTPCallSessionManager>(&configuration, &helper, facilities, nullptr, nullptr);
        manager->SetIdentityValue(&connections);
    }
    ~CallSessionMediaTest() override { engine->Release(); }

    std::shared_ptr<CHTTPCallSession> NewSession(CHTTPConnection* pConnection,
                                                 const CProviderCallCreationInfo& info = CProviderCallCreationInfo())
    {
        return manager->InstantiateCallSession(settings, pConnection, false, nullptr, info);
    }

    media::CLoopbackMediaEngine* engine = media::CLoopbackMediaEngine::Create();
    CHTTPProviderSettings settings;
};

// A call over a scripted service: connected, answered, established.
constexpr char kAnswer[] =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 40000 RTP/AVP 0\r\na=sendrecv\r\na=rtpmap:0 PCMU/8000\r\n";

// A call action of the service as the text of a telephony notification's data.
inline std::string Action(const std::string& sAction, const std::string& sSdp = "",
                          const std::string& sSdpType = "")
{
    Json::Value action;
    action["action"] = sAction;
    if (!sSdp.empty()) {
        action["actionDetails"]["sdp"] = sSdp;
        action["actionDetails"]["sdpType"] = sSdpType;
    }
    return WriteCompactJson(action);
}

class CallSessionCallTest : public CallSessionMediaTest {
protected:
    std::shared_ptr<CHTTPCallSession> NewSession(const CProviderCallCreationInfo& info = CProviderCallCreationInfo())
    {
        return CallSessionMediaTest::NewSession(connection, info);
    }
    // The body of the last REST request, as JSON.
    Json::Value LastRequestBody() const
    {
        std::string body;
        service.Rest()->At(SIZE_MAX).request.m_Data->Read(body, 0);
        return ParseJson(body);
    }
    // The call action the client sent last on the channel.
    Json::Value LastSentAction() const
    {
        const Json::Value notify = ParseJson(service.Websocket().sent.back().bytes);
        return ParseJson(notify["notify"]["notifications"][0]["contents"]["messageData"].asString());
    }
    std::string LastSentType() const
    {
        const Json::Value notify = ParseJson(service.Websocket().sent.back().bytes);
        return notify["notify"]["notifications"][0]["contents"]["messageType"].asString();
    }
    // A connected connection with one session on it, recorded.
    Steps Connected()
    {
        return CScriptedLoop::Then({[this] {
                                        connection = Connection();
                                        session = NewSession();
                                        heard = CCallEventRecorder::On(session);
                                    }},
                                   service.ConnectSteps());
    }
    // The service takes the call as C1, asks for its media and answers the offer.
    Steps Answered(const std::string& sAnswer = kAnswer)
    {
        return {
            [this] {
                session->Start();
                service.Answer(201, service::kCallType, R"({"callId":"C1"})");
            },
            [this] { service.Websocket().ReceiveText(service::Telephony("C1", "createMediaRequest")); },
            [this, sAnswer] {
                offer = LastSentAction()["actionDetails"]["sdp"].asString();
                service.Websocket().ReceiveText(
                    service::Telephony("C1", "processMediaRequest", Action("INITIAL_MEDIA", sAnswer, "ANSWER")));
            },
        };
    }
    Steps Established(const std::string& sAnswer = kAnswer)
    {
        return CScriptedLoop::Then(Answered(sAnswer), {[this] {
            service.Websocket().ReceiveText(service::Telephony("C1", "callRinging", Action("RINGING")));
            service.Websocket().ReceiveText(service::Telephony("C1", "callEstablished"));
        }});
    }

    CHTTPConnection* connection = nullptr;
    std::shared_ptr<CHTTPCallSession> session;
    std::shared_ptr<CCallEventRecorder> heard;
    std::string offer;
};

}  // namespace vantorkit::test
