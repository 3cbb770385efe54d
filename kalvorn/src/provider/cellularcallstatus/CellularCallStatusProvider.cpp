/*
 * Keeps one flag for whether a cellular call exists and turns its changes, along with the
 * monitor's call events, into listener notifications. The flag is updated under m_Lock, either by
 * polling the monitor or from an event it reports. Listeners are not called there: each
 * notification is posted to the core facilities' event loop, and the posted method takes no lock.
 * The object must be owned by a shared_ptr before Start or any event, since both depend on
 * shared_from_this.
 */
#include "provider/cellularcallstatus/CellularCallStatusProvider.h"

#include "base/Assert.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/cellularcallstatus/CellularCallMonitorImpl.h"

namespace vantorkit {

namespace {
constexpr char kPrefix[] = "CCellularCallStatusProvider::";
}  // namespace

std::shared_ptr<ICellularCallMonitor> CreateCellularCallMonitor(const std::weak_ptr<ICellularCallEventListener>& listener,
                                                                bool detectionEnabled)
{
    if (detectionEnabled) {
        return std::make_shared<objc::CCellularCallMonitorImpl>(listener);
    }
    return std::make_shared<CDefaultCellularCallMonitor>();
}

CCellularCallStatusProvider::CCellularCallStatusProvider(std::shared_ptr<ICoreFacilities> pCoreFacilities,
                                                         std::shared_ptr<ICellularCallMonitor> monitor,
                                                         bool detectionEnabled)
    : m_pCoreFacilities(pCoreFacilities),
      m_pCellularCallMonitor(std::move(monitor)),
      m_bDetectionEnabled(detectionEnabled)
{
    // The initialiser copies this parameter instead of moving it, so the check still sees the
    // pointer that was passed in.
    VT_ASSERT(pCoreFacilities != NULL);
    VT_LOG_DEBUG << kPrefix << "CCellularCallStatusProvider()";
}

CCellularCallStatusProvider::~CCellularCallStatusProvider()
{
    VT_LOG_DEBUG << kPrefix << "~CCellularCallStatusProvider()";
    CAutoSyncLock lock(m_Lock);
    if (m_pCellularCallMonitor) {
        m_pCellularCallMonitor->Stop();
    }
}

bool CCellularCallStatusProvider::HasCellularCall()
{
    CAutoSyncLock lock(m_Lock);
    RefreshFromMonitor();
    return m_bHasCall;
}

void CCellularCallStatusProvider::Start()
{
    VT_LOG_DEBUG << kPrefix << "Start()";
    CAutoSyncLock lock(m_Lock);
    if (m_bRunning) {
        VT_LOG_DEBUG << kPrefix << "Start() Already running.";
        return;
    }
    // Made here and not in the constructor because shared_from_this needs an existing shared
    // owner. The monitor receives it as a weak_ptr, so the two do not keep each other alive.
    if (!m_pCellularCallMonitor) {
        m_pCellularCallMonitor = CreateCellularCallMonitor(
            std::static_pointer_cast<ICellularCallEventListener>(shared_from_this()), m_bDetectionEnabled);
    }
    m_pCellularCallMonitor->Start();
    m_bRunning = true;
    // Read after the monitor's Start because the telephony monitor answers false until then. This
    // catches a call that was already up; with none, the flag stays false and nothing is posted.
    SetHasCellularCall(m_pCellularCallMonitor->HasCall());
}

void CCellularCallStatusProvider::Shutdown()
{
    VT_LOG_DEBUG << kPrefix << "Shutdown()";
    CAutoSyncLock lock(m_Lock);
    m_bRunning = false;
    if (m_pCellularCallMonitor) {
        m_pCellularCallMonitor->Stop();
        // Dropping the monitor makes the next Start create a new one, even if the first was
        // supplied through the constructor.
        m_pCellularCallMonitor.reset();
    }
}

bool CCellularCallStatusProvider::IsStarted()
{
    CAutoSyncLock lock(m_Lock);
    return m_bRunning;
}

void CCellularCallStatusProvider::Resume()
{
    CAutoSyncLock lock(m_Lock);
    RefreshFromMonitor();
}

void CCellularCallStatusProvider::RefreshFromMonitor()
{
    // Without this guard a stopped provider would lose its last known state.
    if (m_bRunning && m_pCellularCallMonitor) {
        SetHasCellularCall(m_pCellularCallMonitor->HasCall());
    }
}

void CCellularCallStatusProvider::SetHasCellularCall(bool hasCall)
{
    // Polls and events may report the same state repeatedly; only a change is posted. For example,
    // true, true, false from an initial false posts two notifications.
    if (hasCall == m_bHasCall) {
        return;
    }
    VT_LOG_DEBUG << kPrefix << "SetHasCellularCall() Notifying CellularCallStatusChange, bHasCall = "
                 << (hasCall ? "true" : "false");
    m_bHasCall = hasCall;
    // The posted method holds a strong reference, so the provider cannot be destroyed before it
    // has run. hasCall is captured by value, so listeners get the state of that change even if the
    // flag has moved on since.
    std::shared_ptr<CCellularCallStatusProvider> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), hasCall] {
        VT_LOG_DEBUG << kPrefix << "OnCallStatusChangeInternal()";
        self->NotifyLiveListeners(
            [hasCall](ICellularCallStatusProviderListener& listener) { listener.OnCellularCallStatusChange(hasCall); });
    });
}

// internalName is kept as a bare pointer until the posted method runs, so pass a string literal.
// ListenerCall is a plain function pointer, so a lambda given here cannot capture anything.
void CCellularCallStatusProvider::PostToListeners(const char* internalName, ListenerCall call)
{
    std::shared_ptr<CCellularCallStatusProvider> self = shared_from_this();
    m_pCoreFacilities->PostEventLoopMethod([self = std::move(self), internalName, call] {
        VT_LOG_DEBUG << kPrefix << internalName << "()";
        self->NotifyLiveListeners(call);
    });
}

void CCellularCallStatusProvider::OnIncomingCall()
{
    VT_LOG_DEBUG << kPrefix << "OnIncomingCall()";
    CAutoSyncLock lock(m_Lock);
    // Posts the status change, if there is one, ahead of the event itself. A second incoming call
    // while the flag is already true posts only the event.
    SetHasCellularCall(true);
    PostToListeners("OnIncomingCellularCallInternal",
                    [](ICellularCallStatusProviderListener& listener) { listener.OnIncomingCellularCall(); });
}

void CCellularCallStatusProvider::OnActiveCall()
{
    VT_LOG_DEBUG << kPrefix << "OnActiveCall()";
    CAutoSyncLock lock(m_Lock);
    SetHasCellularCall(true);
    PostToListeners("OnActiveCellularCallInternal",
                    [](ICellularCallStatusProviderListener& listener) { listener.OnActiveCellularCall(); });
}

void CCellularCallStatusProvider::OnDisconnectedCall()
{
    VT_LOG_DEBUG << kPrefix << "OnDisconnectedCall()";
    // With two calls, ending one leaves HasCall true, so listeners get the disconnect event but no
    // status change. After Shutdown there is no monitor, and a late report sets the flag to false.
    CAutoSyncLock lock(m_Lock);
    // Another cellular call may remain.
    SetHasCellularCall(m_pCellularCallMonitor && m_pCellularCallMonitor->HasCall());
    PostToListeners("OnDisconnectedCellularCallInternal",
                    [](ICellularCallStatusProviderListener& listener) { listener.OnDisconnectedCellularCall(); });
}

}  // namespace vantorkit
