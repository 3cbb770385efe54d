// What a call object needs around it in a test: core facilities on a manual
// loop, a recording power management, network and cellular facts the test sets,
// the user's call settings, and the parameters that hand them to a new call.
#pragma once

#include <memory>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit::test {

struct CCallImplEnvironment {
    CCallImplEnvironment()
    {
        parameters.m_pCoreFacilities = hub;
        parameters.m_pConfigurationCapabilities = settings;
        parameters.m_pPowerManagement = power;
        parameters.m_pCellularCallStatusProvider = cellular;
        parameters.m_pNetworkConnectivityUtils = network;
    }

    std::shared_ptr<CManualEventLoop> loop = std::make_shared<CManualEventLoop>();
    std::shared_ptr<CLoopFacilities> hub = std::make_shared<CLoopFacilities>(loop);
    std::shared_ptr<CRecordingPowerManagement> power = std::make_shared<CRecordingPowerManagement>();
    std::shared_ptr<CFakeConnectivity> network = std::make_shared<CFakeConnectivity>();
    std::shared_ptr<CFakeCellularCallStatus> cellular = std::make_shared<CFakeCellularCallStatus>();
    std::shared_ptr<CCallConfigurationCapabilities> settings = std::make_shared<CCallConfigurationCapabilities>();
    CCallImplParameters parameters;
};

}  // namespace vantorkit::test
