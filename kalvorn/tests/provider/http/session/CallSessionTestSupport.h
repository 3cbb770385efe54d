// Call sessions made by a session manager on connections of their own connection
// manager, over scripted REST and WebSocket sessions, inside one run of a manual
// event loop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pellumar/LoopbackMediaEngine.h"
#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/http/connection/ScriptedService.h"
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
    std::optional<std::string> localIP;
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

}  // namespace vantorkit::test
