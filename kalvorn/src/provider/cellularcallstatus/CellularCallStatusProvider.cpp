#include "provider/cellularcallstatus/CellularCallStatusProvider.h"

#include "base/Assert.h"
#include "base/Log.h"

namespace vantorkit {

CCellularCallStatusProvider::CCellularCallStatusProvider(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                         std::shared_ptr<ICellularCallMonitor> monitor,
                                                         bool detectionEnabled)
    : m_pCoreFacilities(std::move(coreFacilities)),
      m_pCellularCallMonitor(std::move(monitor)),
      m_bDetectionEnabled(detectionEnabled)
{
    VT_ASSERT(m_pCoreFacilities != nullptr);
    VT_LOG_DEBUG << "CCellularCallStatusProvider::CCellularCallStatusProvider()";
}

CCellularCallStatusProvider::~CCellularCallStatusProvider()
{
    VT_LOG_DEBUG << "CCellularCallStatusProvider::~CCellularCallStatusProvider()";
}

bool CCellularCallStatusProvider::HasCellularCall()
{
    CAutoSyncLock lock(m_Lock);
    if (m_bRunning && m_pCellularCallMonitor) {
        m_bHasCall = m_pCellularCallMonitor->HasCall();
    }
    return m_bHasCall;
}

}  // namespace vantorkit
