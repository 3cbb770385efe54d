// Call sessions made by a session manager on connections of their own connection
// manager, over scripted REST and WebSocket sessions, inside one run of a manual
// event loop.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "provider/http/HTTPIdentitySettings.h"
#include "provider/http/IdentityTestSupport.h"
#include "provider/http/connection/HTTPConnectionManager.h"
#include "provider/http/connection/ScriptedService.h"
#include "provider/http/session/HTTPCallSessionManager.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "support/CapturingLogSink.h"

namespace vantorkit::test {

using Strings = std::vector<std::string>;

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
    std::shared_ptr<CChannelFacilities> facilities = std::make_shared<CChannelFacilities>(loop);
    CScriptedLoop script{loop};
    CScriptedService service{facilities};
    CHTTPIdentitySettings configuration;
    CRecordingHelper helper;
    CHTTPConnectionManager connections{facilities, CHTTPProviderSettings(), nullptr, nullptr};
    std::unique_ptr<CHTTPCallSessionManager> manager =
        std::make_unique<CHTTPCallSessionManager>(&configuration, &helper, facilities, nullptr, nullptr);
};

}  // namespace vantorkit::test
