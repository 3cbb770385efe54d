/*
 * Owns a platform monitor and the notifier that serves as its delegate, created as a pair by Start
 * and given up as a pair by Stop, with one mutex guarding both pointers.
 */
#include "provider/cellularcallstatus/CellularCallMonitorImpl.h"

#include "provider/cellularcallstatus/VTCellularCallMonitor.h"

namespace vantorkit::objc {

CCellularCallMonitorImpl::CCellularCallMonitorImpl(std::weak_ptr<ICellularCallEventListener> listener)
    : m_pListener(std::move(listener))
{
}

CCellularCallMonitorImpl::~CCellularCallMonitorImpl() { Stop(); }

bool CCellularCallMonitorImpl::HasCall()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_pMonitor && m_pMonitor->hasCall();
}

void CCellularCallMonitorImpl::Start()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_pNotifier = VTCellularCallNotifier::initWithCellularCallEventListener(m_pListener);
    m_pMonitor = VTCellularCallMonitor::initWithCellularCallMonitorDelegate(m_pNotifier);
    m_pMonitor->startMonitoring();
}

void CCellularCallMonitorImpl::Stop()
{
    // The pair is moved out under the mutex but stopped after its release, so HasCall never waits
    // for stopMonitoring. The local notifier outlives that call, and a second Stop finds nothing
    // to do.
    std::shared_ptr<VTCellularCallMonitor> monitor;
    std::shared_ptr<VTCellularCallNotifier> notifier;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        monitor = std::move(m_pMonitor);
        notifier = std::move(m_pNotifier);
    }
    if (monitor) {
        monitor->stopMonitoring();
    }
}

}  // namespace vantorkit::objc
