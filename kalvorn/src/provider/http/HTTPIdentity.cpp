/*
 * Carries an HTTP identity from registration to shutdown and creates its calls in between.
 * Registration waits for no server: it prepares the call session manager and reports success at
 * once. CreateSession() joins a connection from the connection manager to a session from the call
 * session manager. A graceful ending with calls or connections left waits in eUNREGISTERING or
 * eSHUTTING_DOWN until ConnectionsShutdownComplete() reports the last connection gone. The state,
 * the flags and both managers are shared without a lock, and Register(), Unregister() and
 * SetMediaResourceAvailability() post their work to the event loop.
 */
#include "provider/http/HTTPIdentity.h"

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {

CHTTPIdentity::CHTTPIdentity(const CHTTPIdentitySettings& settings, const CHTTPProviderSettings& providerSettings,
                             std::shared_ptr<ICoreFacilities> coreFacilities,
                             std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                             std::shared_ptr<CPowerManagement> powerManagement)
    : CIdentity(std::move(coreFacilities)),
      m_Settings(settings),
      m_ProviderSettings(providerSettings),
      m_pNetworkConnectivityMonitor(std::move(networkConnectivityMonitor)),
      m_pPowerManagement(std::move(powerManagement))
{
    VT_LOG_DEBUG << "CHTTPIdentity::CHTTPIdentity()";
}

CHTTPIdentity::~CHTTPIdentity()
{
    VT_LOG_DEBUG << "CHTTPIdentity::~CHTTPIdentity()";
    // The observer was registered as a raw pointer, so it must be withdrawn before the identity is
    // gone. The manager is null if the identity was constructed without Create().
    if (m_pConnectionManager) {
        m_pConnectionManager->RemoveObserver(this);
    }
}

std::shared_ptr<CHTTPIdentity> CHTTPIdentity::Create(std::shared_ptr<ICoreFacilities> coreFacilities,
                                                     const CHTTPIdentitySettings& settings,
                                                     const CHTTPProviderSettings& providerSettings,
                                                     std::shared_ptr<INetworkConnectivityMonitor> networkConnectivityMonitor,
                                                     std::shared_ptr<CPowerManagement> powerManagement,
                                                     std::shared_ptr<CDNSResolverFactory> dnsResolverFactory)
{
    // The core facilities and the connectivity monitor are copied here because both are moved into
    // the connection manager below; moving them now would leave it null pointers.
    auto identity = std::make_shared<CHTTPIdentity>(settings, providerSettings, coreFacilities,
                                                    networkConnectivityMonitor, std::move(powerManagement));
    VT_LOG_DEBUG << "CHTTPIdentity::Create()";
    identity->m_pConnectionManager = std::make_unique<CHTTPConnectionManager>(
        std::move(coreFacilities), providerSettings, std::move(dnsResolverFactory), std::move(networkConnectivityMonitor));
    identity->m_pConnectionManager->AddObserver(identity.get());
    return identity;
}

// The base class's shared_from_this() yields a CIdentity pointer; the downcast holds because the
// object is a CHTTPIdentity.
std::shared_ptr<CHTTPIdentity> CHTTPIdentity::Self()
{
    return std::static_pointer_cast<CHTTPIdentity>(shared_from_this());
}

bool CHTTPIdentity::HasCallSessions() const { return m_pCallSessionManager && m_pCallSessionManager->HasCallSessions(); }

// A connection kept without calls is one ending its service session: it goes once the service
// answered its terminate, or that request timed out.
bool CHTTPIdentity::HasConnectionsEnding() const
{
    // The count stands for ending connections only when no calls are left, so both callers test
    // HasCallSessions() first.
    return m_pConnectionManager && m_pConnectionManager->GetConnectionCount() > 0;
}

bool CHTTPIdentity::HasCallSession(const std::string& sCallId) const
{
    return m_pCallSessionManager && m_pCallSessionManager->HasCallSession(sCallId);
}

// Drops what the media configuration holds by putting a default one in its place. The call session
// manager was given the address of m_Settings, so callers destroy that manager first.
void CHTTPIdentity::ReleaseMediaEngine()
{
    m_Settings.m_MediaConfiguration = CMediaConfiguration();
}

void CHTTPIdentity::Complete()
{
    if (m_Completion) {
        // The member is emptied before the call, so a completion that leads back here cannot run
        // twice. The local copy keeps the function alive even if it lets go of the identity, and
        // nothing of the identity is touched afterwards.
        const auto completion = std::move(m_Completion);
        m_Completion = nullptr;
        completion();
    }
}

// Needs a call session manager; both callers have just seen HasCallSessions() return true, which
// implies one. The ending is finished later, in ConnectionsShutdownComplete().
void CHTTPIdentity::EndCallSessions()
{
    m_pCallSessionManager->EndCallSessions();
    m_pCallSessionManager->ShutdownInternal(true);
}

void CHTTPIdentity::DestroyCallSessionManager()
{
    m_pCallSessionManager.reset();
}

// Either finishes within the call or leaves the state at eSHUTTING_DOWN, in which case the stored
// completion runs later from ConnectionsShutdownComplete() or CutShutdownShort(). From m_bShutDown
// on, CreateSession() refuses new calls, also while the old ones are still ending.
void CHTTPIdentity::ShutdownInternal(bool graceful, std::function<void()> completion)
{
    VT_LOG_DEBUG << "CHTTPIdentity::ShutdownInternal(): Graceful shutdown = " << (graceful ? "yes" : "no");
    m_bShutDown = true;
    m_Completion = std::move(completion);
    switch (m_eState) {
    case eCREATED:
        ReleaseMediaEngine();
        m_eState = eSHUT_DOWN;
        Complete();
        break;
    case eREGISTERED:
        if (graceful && HasCallSessions()) {
            // Set before the calls are ended, so that a report of the last connection's end
            // arriving during EndCallSessions() already finds the waiting state.
            m_eState = eSHUTTING_DOWN;
            EndCallSessions();
            return;
        }
        if (graceful && HasConnectionsEnding()) {
            m_eState = eSHUTTING_DOWN;
            return;
        }
        // Reached when the shutdown is not graceful, or when neither calls nor ending connections
        // are left to wait for.
        EndNow();
        break;
    case eUNREGISTERING:
        if (!graceful) {
            VT_LOG_ERROR << "CHTTPIdentity::ShutdownInternal() Rude shutdown not supported for state 2";
        }
        // The unregistration under way is already ending the calls and connections, so only the
        // state changes, and their end then completes the shutdown.
        m_eState = eSHUTTING_DOWN;
        break;
    case eUNREGISTERED:
        DestroyCallSessionManager();
        ReleaseMediaEngine();
        m_eState = eSHUT_DOWN;
        Complete();
        break;
    case eSHUTTING_DOWN:
        if (!graceful) {
            VT_LOG_ERROR << "CHTTPIdentity::ShutdownInternal() Rude shutdown not supported for state 4";
        }
        break;
    case eSHUT_DOWN:
        // Nothing is left to end, so a repeated shutdown gets its completion at once.
        Complete();
        break;
    }
}

// Gives up the wait of a shutdown already asked for and ends everything now. An unregistration
// without a shutdown has m_bShutDown false and is left to finish by itself.
void CHTTPIdentity::CutShutdownShort()
{
    if (!m_bShutDown || (m_eState != eSHUTTING_DOWN && m_eState != eUNREGISTERING)) {
        return;
    }
    VT_LOG_DEBUG << "CHTTPIdentity::CutShutdownShort()";
    EndNow();
}

// The order matters: sessions were created on raw connection pointers, so they are shut down
// before the connections are destroyed, and the call session manager goes before the settings it
// points to are changed. Complete() comes last because the completion may release the identity.
void CHTTPIdentity::EndNow()
{
    if (HasCallSessions()) {
        m_pCallSessionManager->ShutdownInternal(false);
    }
    // A connection still terminating its service session is not waited for either.
    if (m_pConnectionManager) {
        m_pConnectionManager->DestroyConnections();
    }
    DestroyCallSessionManager();
    ReleaseMediaEngine();
    m_eState = eSHUT_DOWN;
    Complete();
}

// Called by the connection manager as its observer. It finishes whichever ending was waiting; in
// another state, such as eREGISTERED after an ordinary call has ended, it changes nothing.
void CHTTPIdentity::ConnectionsShutdownComplete()
{
    VT_LOG_DEBUG << "CHTTPIdentity::ConnectionsShutdownComplete()";
    if (m_eState == eUNREGISTERING) {
        const std::shared_ptr<CIdentity> self = shared_from_this();
        const CSignalingServer server = PlaceholderServer();
        NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationSuccessful(self, server); });
        NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationComplete(self); });
        m_eState = eUNREGISTERED;
    }
    if (m_eState == eSHUTTING_DOWN) {
        m_eState = eSHUT_DOWN;
        // The connection manager and the call session manager are still telling of the
        // last connection's end, and the completion may let go of this identity: both
        // are finished from the loop.
        std::shared_ptr<CHTTPCallSessionManager> retired(std::move(m_pCallSessionManager));
        // The captured Self() keeps the identity alive until the loop gets here, and the retired
        // manager is destroyed before the completion runs. m_pCallSessionManager is already empty
        // in the meantime, so HasCallSessions() returns false. If another shutdown call has run
        // the completion first, Complete() finds none and does nothing.
        m_pCoreFacilities->PostEventLoopMethod([self = Self(), retired = std::move(retired)]() mutable {
            retired.reset();
            self->Complete();
        });
    }
}

void CHTTPIdentity::Suspend()
{
    VT_LOG_DEBUG << "CHTTPIdentity::Suspend()";
    if (m_pConnectionManager) {
        m_pConnectionManager->Suspend();
    }
    // Makes CreateSession() refuse new calls; the existing sessions are not touched here.
    m_bSuspended = true;
}

void CHTTPIdentity::Resume()
{
    VT_LOG_DEBUG << "CHTTPIdentity::Resume()";
    if (m_pConnectionManager) {
        m_pConnectionManager->Resume();
    }
    // Cleared only after the connection manager has resumed, so CreateSession() is not let through
    // to one still suspended.
    m_bSuspended = false;
}

// The registration callbacks take a server, but this identity registers with none, so they are
// given a fixed host name with no ports.
CSignalingServer CHTTPIdentity::PlaceholderServer()
{
    return CSignalingServer(kPlaceholderServerHostName, CSignalingServer::TransportPorts(), 0);
}

void CHTTPIdentity::Register()
{
    // The posted call holds only a weak pointer, so an identity released before the loop runs is
    // neither kept alive nor touched. The state is tested when the call runs, not when it is
    // posted.
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            static_cast<CHTTPIdentity&>(*self).RegisterInternal();
        }
    });
}

void CHTTPIdentity::RegisterInternal()
{
    VT_LOG_DEBUG << "CHTTPIdentity::RegisterInternal()";
    if (m_eState != eCREATED && m_eState != eUNREGISTERED && m_eState != eSHUT_DOWN) {
        VT_LOG_ERROR << "CHTTPIdentity::RegisterInternal(): Wrong state for registration: " << m_eState;
        return;
    }
    const std::shared_ptr<CIdentity> self = shared_from_this();
    const CSignalingServer server = PlaceholderServer();
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnRegistrationInProgress(self, server); });
    // Unregistration keeps the manager, so registering again reuses it with its listeners; after a
    // shutdown it is gone and is made anew.
    if (!m_pCallSessionManager) {
        m_pCallSessionManager = std::make_unique<CHTTPCallSessionManager>(
            &m_Settings, this, m_pCoreFacilities, m_pNetworkConnectivityMonitor, m_pPowerManagement);
        // Listeners added before the first registration are known only to the identity, so a new
        // manager must be given them here. Later ones reach it through AddListener().
        for (const std::weak_ptr<IHTTPIdentityCallListener>& listener : m_Listeners) {
            m_pCallSessionManager->AddListener(listener);
        }
        m_pCallSessionManager->SetMediaResourceAvailability(m_bMediaResourceAvailable);
        m_pCallSessionManager->SetIdentityValue(m_pConnectionManager.get());
    }
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnRegistrationSuccessful(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnAllRegistrationsSuccessful(self); });
    // Set after the listeners were told. A listener may still call Unregister() from its callback,
    // because that is posted and so finds eREGISTERED when it runs.
    m_eState = eREGISTERED;
}

void CHTTPIdentity::Unregister()
{
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf)] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            static_cast<CHTTPIdentity&>(*self).UnregisterInternal();
        }
    });
}

// Reports progress at once, but success only when no calls or ending connections remain. Otherwise
// the last two notices are sent by ConnectionsShutdownComplete().
void CHTTPIdentity::UnregisterInternal()
{
    VT_LOG_DEBUG << "CHTTPIdentity::UnregisterInternal()";
    if (m_eState != eREGISTERED) {
        return;
    }
    const std::shared_ptr<CIdentity> self = shared_from_this();
    const CSignalingServer server = PlaceholderServer();
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationInProgress(self, server); });
    if (HasCallSessions()) {
        m_eState = eUNREGISTERING;
        EndCallSessions();
        return;
    }
    // The calls are gone but a connection is still ending its service session; there is nothing to
    // start, only its end to wait for.
    if (HasConnectionsEnding()) {
        m_eState = eUNREGISTERING;
        return;
    }
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationSuccessful(self, server); });
    NotifyRegistrationListeners([&](IIdentityRegistrationListener& l) { l.OnUnregistrationComplete(self); });
    m_eState = eUNREGISTERED;
}

void CHTTPIdentity::SetMediaResourceAvailability(bool available)
{
    std::weak_ptr<CIdentity> weakSelf = weak_from_this();
    m_pCoreFacilities->PostEventLoopMethod([weakSelf = std::move(weakSelf), available] {
        if (const std::shared_ptr<CIdentity> self = weakSelf.lock()) {
            auto& identity = static_cast<CHTTPIdentity&>(*self);
            // Kept in the identity even without a call session manager, because RegisterInternal()
            // passes the value on to the one it makes. IsMediaResourceAvailable() returns the old
            // value until the loop has run this.
            identity.m_bMediaResourceAvailable = available;
            if (identity.m_pCallSessionManager) {
                identity.m_pCallSessionManager->SetMediaResourceAvailability(available);
            }
        }
    });
}

bool CHTTPIdentity::IsMediaResourceAvailable() const { return m_bMediaResourceAvailable; }

// A listener is kept in two places: the identity's own list, used for the notices sent here, and
// the call session manager's. RemoveListener() must therefore take it out of both.
void CHTTPIdentity::AddListener(const std::weak_ptr<IHTTPIdentityCallListener>& listener)
{
    CListenable<IHTTPIdentityCallListener>::AddListener(listener);
    if (m_pCallSessionManager) {
        m_pCallSessionManager->AddListener(listener);
    }
}

void CHTTPIdentity::RemoveListener(const std::weak_ptr<IHTTPIdentityCallListener>& listener)
{
    CListenable<IHTTPIdentityCallListener>::RemoveListener(listener);
    if (m_pCallSessionManager) {
        m_pCallSessionManager->RemoveListener(listener);
    }
}

// Returns null when refused or when the connection or the session cannot be made. An identity not
// yet registered has no call session manager and is refused too. The first reason that applies is
// logged: one both shut down and suspended is reported as shut down.
std::shared_ptr<CHTTPCallSession> CHTTPIdentity::CreateSession(const CProviderCallCreationInfo& info)
{
    const char* sRefusal = nullptr;
    if (m_bShutDown) {
        sRefusal = " Cannot instantiate CallSession: Identity is shut down";
    } else if (m_bSuspended) {
        sRefusal = " Cannot instantiate CallSession: Identity is suspended";
    } else if (!m_pConnectionManager) {
        sRefusal = " ConnectionManager is not available";
    } else if (!m_pCallSessionManager) {
        sRefusal = " SessionManager is not available";
    }
    if (sRefusal != nullptr) {
        VT_LOG_ERROR << "CHTTPIdentity::CreateSession()" << sRefusal;
        return nullptr;
    }
    // Only a meeting call answers the service's challenge, with the user's guest name.
    const std::shared_ptr<ICredentialProviderInternal> credentialProvider =
        info.callType == 1 ? m_Settings.m_pCredentialProvider : nullptr;
    CHTTPConnection* pConnection =
        m_pConnectionManager->CreateConnection(m_Settings.m_sUserId, info.discoveryName, info.serviceGatewayURL,
                                               info.authorizationToken, credentialProvider, m_Settings.m_unMediaAddressMode);
    if (pConnection == nullptr) {
        return nullptr;
    }
    std::shared_ptr<CHTTPCallSession> session =
        m_pCallSessionManager->InstantiateCallSession(m_ProviderSettings, pConnection, false, info.context, info);
    if (!session) {
        return nullptr;
    }
    const std::shared_ptr<CHTTPIdentity> self = Self();
    // Listeners are told before the session is returned, and only of a session that was really
    // made.
    NotifyLiveListeners([&](IHTTPIdentityCallListener& listener) {
        listener.OnHTTPIdentityCallCreated(self, session, session->GetContext());
    });
    return session;
}

void CHTTPIdentity::RequestToStartCall(const std::shared_ptr<CProviderCall>& call, bool)
{
    VT_LOG_DEBUG << "CHTTPIdentity::RequestToStartCall()";
    StartAutoHold(call);
}

void CHTTPIdentity::OnRequestToStartSession(const std::shared_ptr<CHTTPCallSession>& session, bool value)
{
    VT_LOG_DEBUG << "CHTTPIdentity::OnRequestToStartSession()";
    // Cleared before anyone is asked to make way, so that a mark found afterwards belongs to this
    // attempt; clearing it later would wipe out what StartAutoHold() sets.
    session->ClearSessionAborted();
    const std::shared_ptr<CHTTPIdentity> self = Self();
    NotifyLiveListeners(
        [&](IHTTPIdentityCallListener& listener) { listener.OnHTTPIdentityRequestToStartCall(self, session, value); });
    StartAutoHold(session);
}

// Makes way for a starting call by holding or ending the identity's other calls. With A
// established and its STUN check no longer awaited, B in remote alerting and C starting, A is
// held, B is ended and C is skipped.
void CHTTPIdentity::StartAutoHold(const std::shared_ptr<CProviderCall>& starting)
{
    VT_LOG_DEBUG << "CHTTPIdentity::StartAutoHold()";
    if (!m_pCallSessionManager) {
        return;
    }
    // A copy, because ending or holding a call may change the manager's own collection during the
    // loop.
    const CHTTPCallSessionManager::CallSessions sessions = m_pCallSessionManager->GetCallSessions();
    for (const auto& [sCallId, other] : sessions) {
        if (!other || other.get() == starting.get()) {
            continue;
        }
        const etProviderCallState eState = other->GetState();
        if (eState == ePROVIDER_CALL_STATE_UNHOLDING) {
            VT_LOG_ERROR << "CHTTPIdentity::StartAutoHold(): Unable to auto - hold a call (" << other->GetCallId()
                         << " that is in Unholding state. Cannot proceed with auto - hold.";
            // A call in the middle of unholding is left alone and the starting call is marked as
            // aborted instead. The loop still goes on to the remaining calls.
            if (starting) {
                starting->SetSessionAborted();
            }
        } else if (eState == ePROVIDER_CALL_STATE_INITIATING || eState == ePROVIDER_CALL_STATE_REMOTE_ALERTING ||
                   (eState == ePROVIDER_CALL_STATE_ESTABLISHED &&
                    other->GetStunCheckState() == CHTTPCallSession::eSTUN_CHECK_AWAITED)) {
            VT_LOG_ERROR << "CHTTPIdentity::StartAutoHold(): A call that is in initiating or ringing state cannot be "
                            "held. Ending the call session";
            // An established call whose STUN check is still awaited counts as being set up, so it
            // is ended here and does not reach the hold branch below.
            other->End();
        } else if (eState == ePROVIDER_CALL_STATE_ESTABLISHED) {
            other->SetIdentityOption(0);
            other->Hold();
        } else {
            VT_LOG_WARNING << "CHTTPIdentity::StartAutoHold(): Nothing is done for call state:"
                           << CProviderCallState::GetStateName(eState);
        }
    }
}

}  // namespace vantorkit
