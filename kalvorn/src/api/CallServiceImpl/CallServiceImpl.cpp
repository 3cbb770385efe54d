/*
 * Carries a user's call service through its life and keeps its books of calls and listeners. The
 * constructor only stores its collaborators and computes first capabilities. Start hooks the
 * service up to the call manager, the cellular provider and the system events, and Shutdown undoes
 * this in stages, ending in the manager's completion. Between the two, lookups and counts read the
 * attached and pending calls under m_lock, and changes go out through Notify. Notify takes m_lock
 * again while callers such as SetActiveCall already hold it, so the code relies on that lock being
 * re-entrant.
 */
#include "api/CallServiceImpl/CallServiceImpl.h"

#include <sstream>

#include "api/DialingRulesImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/callmanager/CallManager.h"
#include "provider/interface/common/Identity.h"
#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit {

// Puts the service under a shared pointer from the first moment, which Start, Shutdown and Notify
// need because they call shared_from_this.
std::shared_ptr<CCallServiceImpl> MakeSharedCallServiceImpl(
    const std::shared_ptr<ICoreFacilities>& coreFacilities, const std::shared_ptr<CCallManager>& callManager,
    const CCallServiceImpl::Identities& identities, const CDialingRulesConfiguration& dialingRules,
    const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
    const std::shared_ptr<INetworkConnectivityUtils>& networkConnectivity,
    const std::shared_ptr<CPowerManagement>& powerManagement, const std::shared_ptr<IConfigProvider>& configProvider,
    const CUserConfiguration& userConfiguration, const CMediaConfiguration& mediaConfiguration,
    const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
    const std::shared_ptr<ICredentialProviderInternal>& credentialProvider)
{
    return std::make_shared<CCallServiceImpl>(coreFacilities, callManager, identities, dialingRules,
                                              cellularCallStatusProvider, networkConnectivity, powerManagement,
                                              configProvider, userConfiguration, mediaConfiguration,
                                              systemEventsProvider, credentialProvider);
}

// No listener is registered here: shared_from_this has no owner to return until construction has
// finished, so that work waits for Start. The keys 0, 1 and 2 put into both capability maps are
// the call types that later updates go through, and VoIP calling begins as denied for each of
// them.
CCallServiceImpl::CCallServiceImpl(const std::shared_ptr<ICoreFacilities>& coreFacilities,
                                   const std::shared_ptr<CCallManager>& callManager, const Identities& identities,
                                   const CDialingRulesConfiguration& dialingRules,
                                   const std::shared_ptr<ICellularCallStatusProvider>& cellularCallStatusProvider,
                                   const std::shared_ptr<INetworkConnectivityUtils>& networkConnectivity,
                                   const std::shared_ptr<CPowerManagement>& powerManagement,
                                   const std::shared_ptr<IConfigProvider>& configProvider,
                                   const CUserConfiguration& userConfiguration,
                                   const CMediaConfiguration& mediaConfiguration,
                                   const std::shared_ptr<CSystemEventsProvider>& systemEventsProvider,
                                   const std::shared_ptr<ICredentialProviderInternal>& credentialProvider)
    : CAppListenable<ICallServiceListener>(coreFacilities, kCallbackKind),
      m_pCoreFacilities(coreFacilities),
      m_pCallManager(callManager),
      m_identities(identities),
      m_pCellularCallStatusProvider(cellularCallStatusProvider),
      m_pNetworkConnectivity(networkConnectivity),
      m_pPowerManagement(powerManagement),
      m_pConfigProvider(configProvider),
      m_userConfiguration(userConfiguration),
      m_mediaConfiguration(mediaConfiguration),
      m_videoCapabilities{{0, CCapability()}, {1, CCapability()}, {2, CCapability()}},
      m_pSystemEventsProvider(systemEventsProvider),
      m_voipCallingCapabilities{{0, CCapability(false, eDENIAL_REASON_INVALID_STATE)},
                                {1, CCapability(false, eDENIAL_REASON_INVALID_STATE)},
                                {2, CCapability(false, eDENIAL_REASON_INVALID_STATE)}},
      m_pCredentialProvider(credentialProvider)
{
    VT_LOG_DEBUG << "CCallServiceImpl::CCallServiceImpl()";
    // With the rules disabled m_pDialingRules stays null, so code that applies them has to check
    // for that. The emergency numbers can be asked for here because the members are already
    // initialized when the body runs.
    if (dialingRules.m_bEnabled) {
        m_pDialingRules = std::make_shared<CDialingRulesImpl>(dialingRules, GetEmergencyNumbers());
    }
    // False keeps these first computations silent. Telling listeners would go through Notify,
    // whose shared_from_this throws while the object is still being constructed.
    UpdateVideoCapabilities(false);
    UpdateVoipCallingCapabilities(false);
    if (m_pCoreFacilities) {
        m_pOperatingMeasurementsCollector = m_pCoreFacilities->GetOperatingMeasurementsCollector();
    }
    // A missing collector is not fatal: the service works without measurement reports, and later
    // uses of the pointer test it first.
    if (!m_pOperatingMeasurementsCollector) {
        VT_LOG_ERROR << "CCallServiceImpl::CCallServiceImpl(): Cannot get OperatingMeasurementsCollector. Operating "
                        "measurements report will not be provided.";
    }
    // The level is checked first so that the list is not built when it would not be logged. The
    // separator is empty for the first number and ", " afterwards, so numbers A and B give [A, B]
    // and an empty set gives [].
    if (IsLogLevelEnabled(eLOG_DEBUG)) {
        std::ostringstream numbers;
        const char* separator = "";
        for (const std::string& number : m_userConfiguration.m_SIPUserConfiguration.m_EmergencyNumbers) {
            numbers << separator << number;
            separator = ", ";
        }
        VT_LOG_DEBUG << "CCallServiceImpl::CCallServiceImpl(): User config emergency numbers = [" << numbers.str()
                     << "]";
    }
}

CCallServiceImpl::~CCallServiceImpl()
{
    VT_LOG_DEBUG << "CCallServiceImpl::~CCallServiceImpl()";
    // The collector holds its listeners by plain pointer.
    if (m_pOperatingMeasurementsCollector) {
        // Repeated here although the manager's completion also unregisters, because that
        // completion does nothing once the service is gone, and it does not come at all without a
        // call manager.
        m_pOperatingMeasurementsCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
}

// ---- Start and shutdown ----

void CCallServiceImpl::Start()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Start()";
    // Throws if no shared pointer owns the service. The listener registrations below are made from
    // it as weak pointers, so they do not keep the service alive.
    const std::shared_ptr<CCallServiceImpl> self = shared_from_this();
    if (m_pCallManager) {
        if (m_pOperatingMeasurementsCollector) {
            m_pOperatingMeasurementsCollector->RegisterOperatingMeasurementsCollectorListener(this);
        }
        // Registering comes before starting, so that events the manager raises during its own
        // start already find the service listening. The cellular provider below follows the same
        // order.
        m_pCallManager->RegisterListener(std::weak_ptr<ICallManagerListener>(self));
        m_pCallManager->Start();
    }
    {
        CAutoSyncLock lock(m_lock);
        // The flag changes before the recomputation and under the same lock, so the capabilities
        // are worked out for a started service and no other thread sees the one without the other.
        m_bStarted = true;
        UpdateVoipCallingCapabilities(true);
    }
    if (m_pCellularCallStatusProvider) {
        m_pCellularCallStatusProvider->AddListener(std::weak_ptr<ICellularCallStatusProviderListener>(self));
        m_pCellularCallStatusProvider->Start();
    }
    if (m_pSystemEventsProvider) {
        m_pSystemEventsProvider->AddListener(std::weak_ptr<ISystemEventsListener>(self));
    }
}

void CCallServiceImpl::Shutdown(const ShutdownCompletion& completion)
{
    VT_LOG_DEBUG << "CCallServiceImpl::Shutdown()";
    const std::shared_ptr<CCallServiceImpl> self = shared_from_this();
    {
        // The service counts as stopped before any collaborator is told to stop. The completion is
        // also stored before the manager's shutdown begins, since OnCallManagerShutdownCompleted
        // reads it from the member.
        CAutoSyncLock lock(m_lock);
        m_bShutdownRequested = true;
        m_bStarted = false;
        UpdateVoipCallingCapabilities(true);
        m_shutdownCallback = completion;
        m_lineAppearances.clear();
    }
    // Reverse of Start: the service leaves the provider's listeners first and then shuts it down.
    // The registration with the call manager is treated differently and stays until the manager
    // reports completion, so its events can still arrive while it shuts down.
    if (m_pCellularCallStatusProvider) {
        m_pCellularCallStatusProvider->RemoveListener(std::weak_ptr<ICellularCallStatusProviderListener>(self));
        m_pCellularCallStatusProvider->Shutdown();
    }
    if (m_pSystemEventsProvider) {
        m_pSystemEventsProvider->RemoveListener(std::weak_ptr<ISystemEventsListener>(self));
    }
    if (m_pCallManager) {
        // Held weakly: a service let go of before the manager answers hears nothing.
        std::weak_ptr<CCallServiceImpl> weakSelf = self;
        m_pCallManager->Shutdown([weakSelf = std::move(weakSelf)] {
            if (const std::shared_ptr<CCallServiceImpl> service = weakSelf.lock()) {
                service->OnCallManagerShutdownCompleted();
            }
        });
    } else if (completion) {
        VT_LOG_DEBUG << "CCallServiceImpl::Shutdown(): No Call Manager configured. Report shutdown completed.";
        completion();
    }
}

// Second half of Shutdown, run from the completion handed to the call manager. That lambda holds a
// strong pointer for the length of the call, so shared_from_this works here, and m_pCallManager is
// set because the lambda is passed on only when there is a manager.
void CCallServiceImpl::OnCallManagerShutdownCompleted()
{
    if (m_pOperatingMeasurementsCollector) {
        m_pOperatingMeasurementsCollector->UnregisterOperatingMeasurementsCollectorListener(this);
    }
    m_pCallManager->UnregisterListener(std::weak_ptr<ICallManagerListener>(shared_from_this()));
    ShutdownCompletion callback;
    {
        CAutoSyncLock lock(m_lock);
        if (m_bShutdownRequested) {
            // Copied under the lock and called after it is released, so the owner's code does not
            // run with m_lock held. If Cleanup came first the stored completion is empty and
            // nothing is called.
            callback = m_shutdownCallback;
        }
    }
    if (callback) {
        callback();
    } else {
        VT_LOG_DEBUG << "CCallServiceImpl::OnCallManagerShutdownCompleted(): ShutdownCallback is NULL or Shutdown "
                        "was not called for.";
    }
}

void CCallServiceImpl::Cleanup()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Cleanup()";
    // Swapping with empty locals clears the members in one short locked step. The locals are
    // declared outside the locked block so that they outlive it.
    CallSet calls;
    ShutdownCompletion callback;
    {
        CAutoSyncLock lock(m_lock);
        calls.swap(m_calls);
        callback.swap(m_shutdownCallback);
    }
    // Released here, outside the lock: what they hold may call back.
}

// The capabilities are recomputed and told before the call manager is suspended. The lock is
// released before the manager is called.
void CCallServiceImpl::Suspend()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Suspend()";
    {
        CAutoSyncLock lock(m_lock);
        UpdateVideoCapabilities(true);
        UpdateVoipCallingCapabilities(true);
    }
    if (m_pCallManager) {
        m_pCallManager->Suspend();
    }
}

void CCallServiceImpl::Resume()
{
    VT_LOG_DEBUG << "CCallServiceImpl::Resume()";
    {
        // Recomputed before the loop below, which asks for the capability of each call's type, and
        // before the manager resumes.
        CAutoSyncLock lock(m_lock);
        UpdateVideoCapabilities(true);
        UpdateVoipCallingCapabilities(true);
    }
    // A local call whose type may use Wi-Fi only ends when the device is off Wi-Fi.
    for (const std::shared_ptr<CCallImpl>& call : CopyCalls()) {
        const etCallState eState = call->GetState();
        // Remote calls are left alone, as are local calls in other states, such as one still
        // initiating. A held local call goes on to the capability check.
        if (call->IsRemote() || (eState != eCALL_STATE_ESTABLISHED && eState != eCALL_STATE_HELD &&
                                 eState != eCALL_STATE_FAR_END_RENEGOTIATING)) {
            continue;
        }
        const etCallType eType = call->GetCallType();
        const CCapability capability = GetVoipCallingCapabilityForCallType(eType);
        // Other denial reasons do not end the call. A held call whose type is denied with
        // eDENIAL_REASON_WIFI_UNAVAILABLE is ended, while one denied with
        // eDENIAL_REASON_INVALID_STATE continues. End runs without m_lock, and since the loop
        // walks a copy, a call leaving m_calls meanwhile does not disturb it.
        if (capability.GetDenialReason() == eDENIAL_REASON_WIFI_UNAVAILABLE) {
            VT_LOG_DEBUG << "CCallServiceImpl::Resume(): Ending Call[" << call->GetCallId()
                         << "]VoIP Calling Capability for [" << GetCallTypeName(eType) << "][" << capability << "]";
            call->End();
        }
    }
    if (m_pCallManager) {
        m_pCallManager->Resume();
    }
}

// ---- Listeners ----

void CCallServiceImpl::AddListener(ICallServiceListener* listener)
{
    if (listener != nullptr) {
        CAppListenable<ICallServiceListener>::AddListener(listener);
    }
}

void CCallServiceImpl::RemoveListener(ICallServiceListener* listener)
{
    if (listener != nullptr) {
        CAppListenable<ICallServiceListener>::RemoveListener(listener);
    }
}

// The direct list is guarded by m_lock, which Notify also holds while it walks that list.
void CCallServiceImpl::AddListener(const std::weak_ptr<ICallServiceListener>& listener)
{
    CAutoSyncLock lock(m_lock);
    CListenable<ICallServiceListener>::AddListener(listener);
}

void CCallServiceImpl::RemoveListener(const std::weak_ptr<ICallServiceListener>& listener)
{
    CAutoSyncLock lock(m_lock);
    CListenable<ICallServiceListener>::RemoveListener(listener);
}

void CCallServiceImpl::Notify(const char* sName, const ListenerEvent& event)
{
    // The queued lambda owns this pointer and a copy of the event, so the service lives until the
    // host listeners have been told. The direct call further down may capture by reference because
    // it finishes before Notify returns.
    const std::shared_ptr<ICallService> self = shared_from_this();
    CAppListenable<ICallServiceListener>::NotifyListeners(
        [self, event](ICallServiceListener* listener) { event(*listener, self); }, sName);
    CAutoSyncLock lock(m_lock);
    NotifyLiveListeners([&](ICallServiceListener& listener) { event(listener, self); });
}

void CCallServiceImpl::NotifyCall(const char* sName,
                                  void (ICallServiceListener::*event)(const std::shared_ptr<ICallService>&,
                                                                      const std::shared_ptr<ICall>&),
                                  const std::shared_ptr<ICall>& call)
{
    // Both the member pointer and the shared call are captured by value, which keeps the call
    // alive until the queued event is delivered.
    Notify(sName, [event, call](ICallServiceListener& listener, const std::shared_ptr<ICallService>& service) {
        (listener.*event)(service, call);
    });
}

// ---- The active call ----

void CCallServiceImpl::SetActiveCall(const std::shared_ptr<ICall>& call)
{
    CAutoSyncLock lock(m_lock);
    const std::shared_ptr<ICall> current = m_pActiveCall.lock();
    // The active call is held weakly, so one that has been destroyed reads as null. Setting null
    // after that counts as no change and sends no event.
    if (current == call) {
        return;
    }
    m_pActiveCall = call;
    if (call) {
        VT_LOG_DEBUG << "CCallServiceImpl::SetActiveCall(): Active call is Changed to [" << call->GetCallId() << "]";
    } else {
        VT_LOG_DEBUG << "CCallServiceImpl::SetActiveCall(): Active call is Changed to [NULL]";
    }
    // Sent with the lock still held, so that changes made by two threads are announced in the
    // order they were stored.
    NotifyCall("OnCallServiceActiveCallChanged", &ICallServiceListener::OnCallServiceActiveCallChanged, call);
}

std::shared_ptr<ICall> CCallServiceImpl::GetActiveCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::GetActiveCall()";
    CAutoSyncLock lock(m_lock);
    // Null when no call is active or when the active one no longer exists.
    return m_pActiveCall.lock();
}

// ---- The calls ----

CCallServiceImpl::CallSet CCallServiceImpl::CopyCalls()
{
    CAutoSyncLock lock(m_lock);
    return m_calls;
}

void CCallServiceImpl::AddCall(const std::shared_ptr<CCallImpl>& call)
{
    CAutoSyncLock lock(m_lock);
    // The container is a set, so adding the same call again changes nothing. The pending calls are
    // not touched; moving a call out of them is a separate step.
    m_calls.insert(call);
}

bool CCallServiceImpl::HasHeldCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::HasHeldCall()";
    CAutoSyncLock lock(m_lock);
    // Asks each call for its state with m_lock held, which the lock order allows. Pending calls
    // are not looked at, and an empty set gives false.
    return std::any_of(m_calls.begin(), m_calls.end(),
                       [](const std::shared_ptr<CCallImpl>& call) { return call->GetState() == eCALL_STATE_HELD; });
}

bool CCallServiceImpl::HasInitiatingCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::HasInitiatingCall()";
    CAutoSyncLock lock(m_lock);
    return std::any_of(m_calls.begin(), m_calls.end(), [](const std::shared_ptr<CCallImpl>& call) {
        const etCallState eState = call->GetState();
        // Covers a call from idle until the far end is alerting. Only attached calls count, so a
        // call that is still pending does not make this true.
        return eState == eCALL_STATE_IDLE || eState == eCALL_STATE_INITIATING || eState == eCALL_STATE_REMOTE_ALERTING;
    });
}

std::uint32_t CCallServiceImpl::GetCallCount()
{
    VT_LOG_DEBUG << "CCallServiceImpl::GetCallCount()";
    CAutoSyncLock lock(m_lock);
    // Two attached calls and one pending call give 2.
    return static_cast<std::uint32_t>(m_calls.size());
}

std::vector<std::shared_ptr<ICall>> CCallServiceImpl::GetIgnoredCalls()
{
    VT_LOG_DEBUG << "CCallServiceImpl::GetIgnoredCalls()";
    CAutoSyncLock lock(m_lock);
    std::vector<std::shared_ptr<ICall>> ignored;
    // The set is ordered by pointer, so the result does not follow the order in which the calls
    // arrived.
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call->IsIgnored()) {
            ignored.push_back(call);
        }
    }
    return ignored;
}

// The lookups run on the core thread while host threads add pending calls: they
// take the lock like every other reader of the containers.
std::shared_ptr<ICall> CCallServiceImpl::GetCallById(std::uint32_t unCallId)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call->GetCallId() == unCallId) {
            return call;
        }
    }
    // Pending calls are searched as well, so an outgoing call can be found by its id before its
    // provider call has been attached.
    for (const std::shared_ptr<CCallImpl>& call : m_pendingCalls) {
        if (call->GetCallId() == unCallId) {
            return call;
        }
    }
    return nullptr;
}

std::shared_ptr<ICall> CCallServiceImpl::GetCallByCallIdOrGlobalSessionId(const std::string& sId)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        // Either id is enough for a match. Unlike GetCallById, this looks at attached calls only.
        if (call->GetGlobalSessionId() == sId || call->GetServiceCallId() == sId) {
            return call;
        }
    }
    return nullptr;
}

std::shared_ptr<ICall> CCallServiceImpl::GetCallForProviderCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call->GetProviderCall() == providerCall) {
            return call;
        }
    }
    // Falls back to the pending calls, which FindCallByProviderCall below does not. Use that one
    // when only an attached call will do.
    for (const std::shared_ptr<CCallImpl>& call : m_pendingCalls) {
        if (call->GetProviderCall() == providerCall) {
            return call;
        }
    }
    return nullptr;
}

std::shared_ptr<CCallImpl> CCallServiceImpl::FindCallByProviderCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call->GetProviderCall() == providerCall) {
            return call;
        }
    }
    return nullptr;
}

bool CCallServiceImpl::IsOwnIdentity(const std::shared_ptr<CIdentity>& identity) const
{
    // Compares pointers, not contents: a different CIdentity object with equal values is not the
    // service's own.
    return std::find(m_identities.begin(), m_identities.end(), identity) != m_identities.end();
}

void CCallServiceImpl::ListenTo(const std::shared_ptr<CProviderCall>& providerCall)
{
    // The provider call must not be null. It receives a weak pointer, so listening does not keep
    // the service alive.
    providerCall->AddListener(std::weak_ptr<IProviderCallListener>(shared_from_this()));
}

void CCallServiceImpl::StopListeningTo(const std::shared_ptr<CProviderCall>& providerCall)
{
    // Needs a living shared owner, so it cannot be called from the destructor, where
    // shared_from_this throws.
    providerCall->RemoveListener(std::weak_ptr<IProviderCallListener>(shared_from_this()));
}

}  // namespace vantorkit
