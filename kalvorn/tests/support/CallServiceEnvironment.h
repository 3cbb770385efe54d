// The call service of one HTTP user over a real call manager whose one provider
// is a fake, with the network, cellular and power facts the test sets; the core
// thread is a loop the test runs, the test thread is the host too.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "provider/callmanager/CallManager.h"
#include "support/CallEventRecorder.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit::test {

inline constexpr char kGatewayURL[] = "https://calls.example.com/discovery";

inline std::string Tag(const std::shared_ptr<ICall>& call) { return "#" + std::to_string(call->GetCallId()) + " "; }

inline CCallCreationInfo MeetingCall(const std::string& remoteAddress = "")
{
    CCallCreationInfo info;
    info.callType = eCALL_TYPE_HTTP_MEETME;
    info.serviceGatewayURL = kGatewayURL;
    info.remoteAddress = remoteAddress;
    return info;
}

// The service is made by the test (MakeService, StartService); its host and direct
// listeners record what they hear.
class CallServiceTest : public ::testing::Test {
protected:
    CallServiceTest()
    {
        user.m_HTTPUserConfiguration.m_bEnabled = true;
        user.m_SIPUserConfiguration.m_EmergencyNumbers = {"1-1-2", "911", "call"};
    }
    ~CallServiceTest() override
    {
        if (service) {
            service->RemoveListener(&host);
        }
        hub->ProcessAllCallbacks();
    }

    std::shared_ptr<CCallServiceImpl> MakeService(const std::shared_ptr<CCallManager>& callManager)
    {
        service = MakeSharedCallServiceImpl(hub, callManager, {identity}, CDialingRulesConfiguration(), cellularProvider,
                                            network, power, nullptr, user, media, nullptr, nullptr);
        service->AddListener(&host);
        service->AddListener(std::weak_ptr<ICallServiceListener>(direct));
        return service;
    }
    // A started service whose listeners heard nothing yet.
    void StartService()
    {
        MakeService(manager);
        service->Start();
        hub->ProcessAllCallbacks();
        host.Clear();
        direct->Clear();
    }
    void RunSteps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }

    CCapturingLogSink log;
    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> hub = std::make_shared<CLoopFacilities>(loop);
    std::shared_ptr<CFakeIdentity> identity = std::make_shared<CFakeIdentity>(hub, 2);
    std::shared_ptr<CFakeCallProvider> provider = std::make_shared<CFakeCallProvider>();
    std::shared_ptr<CCallManager> manager = CCallManager::Create({provider});
    std::shared_ptr<CRecordingPowerManagement> power = std::make_shared<CRecordingPowerManagement>();
    std::shared_ptr<CFakeConnectivity> network = std::make_shared<CFakeConnectivity>();
    std::shared_ptr<CFakeCellularCallStatus> cellular = std::make_shared<CFakeCellularCallStatus>();
    // What the service is given; the fake unless the test sets another.
    std::shared_ptr<ICellularCallStatusProvider> cellularProvider = cellular;
    CUserConfiguration user;
    CMediaConfiguration media;
    std::shared_ptr<CCallServiceImpl> service;
    CCallEventRecorder host;
    std::shared_ptr<CCallEventRecorder> direct = std::make_shared<CCallEventRecorder>();
};

}  // namespace vantorkit::test
