/*
 * Keeps one call object alive across the provider calls that come and go beneath it, with
 * m_Details as the cached copy that outlives each of them. Attaching, replacing, restoring and
 * taking an incoming call all run through SetProviderCall, which moves the listener registration,
 * carries settings over and then refreshes the cache through ReadDetailsFromProviderCall. Changes
 * reach both listener lists through Notify. These methods call one another with m_Lock held, so
 * the lock must let the same thread in again. The object must already be owned by a shared pointer
 * before a provider call is attached or an event is told.
 */
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"

#include <mutex>

#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/interface/call/DialableAddress.h"
#include "provider/interface/common/URI.h"

namespace vantorkit {
namespace {

constexpr std::int32_t kPowerRequirementKind = 1;

// The local numbers of the calls: a process-wide count from 1.
std::uint32_t NextCallNumber()
{
    // Calls may be created on different threads, and the mutex keeps two of them from getting the
    // same number. The first call gets 1; after 4294967295 the unsigned count wraps to 0.
    static std::mutex mutex;
    static std::uint32_t next = 1;
    std::lock_guard<std::mutex> lock(mutex);
    return next++;
}

const char* TrueFalse(bool value) { return value ? "true" : "false"; }

}  // namespace

CCallImpl::CCallImpl(const CCallImplParameters& parameters, bool bExactDomainMatch)
    : CAppListenable<ICallListener>(parameters.m_pCoreFacilities, kCallbackKind),
      m_pCoreFacilities(parameters.m_pCoreFacilities),
      m_pConfigurationCapabilities(parameters.m_pConfigurationCapabilities),
      m_pDialingRules(parameters.m_pDialingRules),
      m_pPowerManagement(parameters.m_pPowerManagement),
      m_pCellularCallStatusProvider(parameters.m_pCellularCallStatusProvider),
      m_pSystemEventsProvider(parameters.m_pSystemEventsProvider),
      m_pNetworkConnectivityUtils(parameters.m_pNetworkConnectivityUtils),
      m_MediaConfiguration(parameters.m_MediaConfiguration),
      m_bApplyDialingRules(parameters.m_bApplyDialingRules),
      m_bExactDomainMatch(bExactDomainMatch),
      m_sDomain(parameters.m_sDomain)
{
    // The number lives in the details, not in a member of its own, so whatever overwrites the
    // details overwrites it too.
    m_Details.m_unCallId = NextCallNumber();
}

CCallImpl::CCallImpl(const CCallImplParameters& parameters, bool bExactDomainMatch, const CCallDetails& pushDetails)
    : CCallImpl(parameters, bExactDomainMatch)
{
    VT_LOG_ERROR << "CCallImpl_Tavel::CCallImpl(): Push notifications are currently not supported by tavel version "
                    "of this class.";
    // Replaces the details as a whole, including the number the first constructor has just stored.
    m_Details = pushDetails;
}

CCallImpl::~CCallImpl() { VT_LOG_DEBUG << "CCallImpl_Tavel::~CCallImpl()"; }

// ---- Listeners and notification ----

void CCallImpl::AddListener(ICallListener* listener)
{
    if (listener != nullptr) {
        // Both listener bases have a method of this name, so the base is spelled out. This list
        // holds the host's plain pointers, the other one weak pointers.
        CAppListenable<ICallListener>::AddListener(listener);
    }
}

void CCallImpl::RemoveListener(ICallListener* listener)
{
    if (listener != nullptr) {
        CAppListenable<ICallListener>::RemoveListener(listener);
    }
}

// The direct listeners are held weakly: the call does not keep them alive, and one that is gone
// need not have been removed first.
void CCallImpl::AddInternalListener(const std::weak_ptr<ICallListener>& listener)
{
    CAutoSyncLock lock(m_Lock);
    CListenable<ICallListener>::AddListener(listener);
}

void CCallImpl::RemoveInternalListener(const std::weak_ptr<ICallListener>& listener)
{
    CAutoSyncLock lock(m_Lock);
    CListenable<ICallListener>::RemoveListener(listener);
}

void CCallImpl::Notify(const char* sName, const ListenerEvent& event)
{
    CAutoSyncLock lock(m_Lock);
    // The queued event holds this reference, so the call lives until the host listeners have heard
    // it. shared_from_this throws when no shared pointer owns the call, which rules out notifying
    // from the constructor or destructor.
    const std::shared_ptr<ICall> self = shared_from_this();
    // The event is copied into the queued function because it runs after this method has returned;
    // the direct listeners below run now and can use it by reference.
    CAppListenable<ICallListener>::NotifyListeners([self, event](ICallListener* listener) { event(*listener, self); },
                                                   sName);
    NotifyLiveListeners([&](ICallListener& listener) { event(listener, self); });
}

void CCallImpl::ReportCallFailure(CallFailure failure)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::ReportCallFailure()";
    {
        // The state is changed before anyone is told, so a listener that asks for it on hearing
        // the failure finds FAILED.
        CAutoSyncLock lock(m_Lock);
        m_Details.m_eState = eCALL_STATE_FAILED;
    }
    Notify("OnCallFailed", [failure](ICallListener& listener, const std::shared_ptr<ICall>& call) {
        listener.OnCallFailed(call, failure);
    });
}

// ---- Attaching the provider call ----

void CCallImpl::SetProviderCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetProviderCall(), Remote address = " << m_Details.m_sRemoteAddress
                 << ", AttachPending = " << TrueFalse(m_bAttachPending)
                 << ", RemoteNumber = " << m_Details.m_sRemoteNumber;
    // Setting the same provider call again must not register the listener or pass on settings
    // twice. An empty pointer before any attachment also ends here, so the queued operations stay
    // and the first attachment is still awaited.
    if (providerCall == m_pProviderCall) {
        return;
    }
    // The provider call gets a weak reference, so the two objects do not keep each other alive.
    const std::weak_ptr<IProviderCallListener> self(shared_from_this());
    // Done before anything else changes, so later events of the old provider call no longer reach
    // this call.
    if (m_pProviderCall) {
        m_pProviderCall->RemoveListener(self);
    }
    if (!providerCall) {
        if (m_pPowerManagement) {
            m_pPowerManagement->Release(m_unPowerRequirementID, m_unBackgroundTaskLockID);
        }
        // Still reads the provider call being let go of.
        ReadDetailsFromProviderCall();
        // m_bAttachPending stays false, so operations asked after a detach are dropped and not
        // queued. The details just read remain for the getters.
        m_pProviderCall.reset();
        return;
    }

    providerCall->SetDomain(m_sDomain);
    providerCall->SetExactDomainMatch(m_bExactDomainMatch);
    // Three cases meet here: a first attachment takes the branch below with the queue, a
    // replacement copies mute and speaker state, and an attachment after a detach does neither.
    if (!m_bAttachPending) {
        // A replacement takes the mute and speaker state of the call it replaces.
        if (m_pProviderCall) {
            const bool bMuted = m_pProviderCall->IsAudioMuted();
            // The request is made only on a difference: old muted and new unmuted leads to
            // MuteAudio(true), both muted to no request at all.
            if (providerCall->IsAudioMuted() != bMuted) {
                providerCall->MuteAudio(bMuted);
            }
            const bool bSilenced = m_pProviderCall->IsSpeakerSilenced();
            if (providerCall->IsSpeakerSilenced() != bSilenced) {
                providerCall->SilenceSpeaker(bSilenced);
            }
        }
    } else {
        m_bAttachPending = false;
        // The cast relies on the provider's states and the call's states having the same numeric
        // values; a change to one enum must be matched in the other.
        m_Details.m_eState = static_cast<etCallState>(providerCall->GetState());
        // An incoming call that has already ended when it is first attached counts as missed.
        if (providerCall->IsIncoming() && m_Details.m_eState == eCALL_STATE_ENDED) {
            m_Details.m_bMissed = true;
        }
        // An address set before the attachment is passed on; the test keeps an unset one from
        // overwriting the provider call's own.
        if (!m_Details.m_sRemoteAddress.empty()) {
            providerCall->SetRemoteAddress(m_Details.m_sRemoteAddress);
        }
        if (providerCall->IsIncoming() && m_Details.m_sRemoteNumber.empty()) {
            m_Details.m_sRemoteNumber = RemoteNumberOf(providerCall->GetRemoteAddress());
            VT_LOG_DEBUG << "CCallImpl_Tavel::SetProviderCall(), m_Details.m_sRemoteNumber set from remote address = "
                         << m_Details.m_sRemoteNumber;
        }
        const std::string sSubject = GetSubject();
        if (!sSubject.empty()) {
            providerCall->SetSubject(sSubject);
        }
        if (m_pConfigurationCapabilities) {
            providerCall->SetVideoCapable(m_pConfigurationCapabilities->m_bVideoAllowed);
        }
        // Each as a post of its own, in the order asked, before anything asked from now on.
        for (PendingOperation& operation : m_PendingOperations) {
            // Each function is moved out of the list and keeps its own reference to this provider
            // call. It therefore runs on this one even if another has been attached by then. The
            // moved-from entries are cleared after the loop.
            m_pCoreFacilities->PostEventLoopMethod(
                [operation = std::move(operation), providerCall] { operation(providerCall); });
        }
        m_PendingOperations.clear();
    }

    m_pProviderCall = providerCall;
    // Must come after the pointer is set, since the read returns at once without a provider call,
    // and before the remote and held flags are used below.
    ReadDetailsFromProviderCall();
    m_pProviderCall->AddListener(self);

    const bool bRemote = m_Details.m_bRemote;
    // A network requirement is kept only for a call that is not remote. A call that became remote
    // gives its requirement back, a local one without any gets one, and otherwise nothing changes.
    // The code counts on a valid id implying that there is a power manager.
    if (m_unPowerRequirementID != kInvalidPowerRequirementId) {
        if (bRemote) {
            m_pPowerManagement->RemoveNetworkPowerRequirement(m_unPowerRequirementID);
            m_unPowerRequirementID = kInvalidPowerRequirementId;
        }
    } else if (!bRemote && m_pPowerManagement) {
        m_unPowerRequirementID =
            m_pPowerManagement->AddNetworkPowerRequirement(kPowerRequirementKind, "CCallImpl::SetProviderCall");
    }
    // Held by either side counts, but a remote call never does. A local call held by the far end
    // starts a background task; if its replacement is not held, the task ends and the id is reset,
    // so a later hold can start a new one.
    const bool bHeld = !bRemote && (m_Details.m_bHeldRemotely || providerCall->GetState() == ePROVIDER_CALL_STATE_HELD);
    if (m_unBackgroundTaskLockID != kInvalidBackgroundTaskId && !bHeld) {
        m_pPowerManagement->EndBackgroundTask(m_unBackgroundTaskLockID);
        m_unBackgroundTaskLockID = kInvalidBackgroundTaskId;
    }
    if (bHeld && m_unBackgroundTaskLockID == kInvalidBackgroundTaskId && m_pPowerManagement) {
        m_unBackgroundTaskLockID = m_pPowerManagement->StartBackgroundTask("CCallImpl::SetProviderCall()");
    }

    // Comes last so that it overrides the value from the settings: a shared-control call ends up
    // video capable even when m_bVideoAllowed is false.
    if (m_pConfigurationCapabilities && IsSharedControlMode()) {
        providerCall->SetVideoCapable(true);
    }
}

void CCallImpl::ReplaceProviderCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::ReplaceProviderCall() Call operation: " << m_ePendingOperation;
    SetProviderCall(providerCall);
}

void CCallImpl::RestoreProviderCall(const std::shared_ptr<CProviderCall>& providerCall)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::RestoreProviderCall() Call to be restore is pOldCall="
                 << static_cast<const void*>(providerCall.get());
    SetProviderCall(providerCall);
}

void CCallImpl::SetIncomingProviderCall(const std::shared_ptr<CProviderCall>& providerCall, bool bReleaseAfterReading)
{
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetIncomingProviderCall()";
    if (providerCall) {
        SetProviderCall(providerCall);
        // SetProviderCall takes the state only on a first attachment, so it is taken here for the
        // other cases as well.
        m_Details.m_eState = static_cast<etCallState>(providerCall->GetState());
        if (providerCall->IsIncoming() && m_Details.m_eState == eCALL_STATE_ENDED) {
            m_Details.m_bMissed = true;
        }
        if (providerCall->IsIncoming() && m_Details.m_eState == eCALL_STATE_IGNORED) {
            m_Details.m_bIgnored = true;
        }
        // Needed when this provider call was already attached, because SetProviderCall then
        // returns without reading anything.
        ReadDetailsFromProviderCall();
        if (bReleaseAfterReading) {
            // Only the reference is dropped. SetProviderCall with an empty pointer would also
            // remove the listener and release the power resources.
            m_pProviderCall.reset();
        }
    }
    // For an outgoing call the dialed number is derived from the provider call's address, but only
    // while none is known, so one set earlier is kept.
    if (!m_Details.m_bIncoming && m_Details.m_sLocalDialedNumber.empty() && providerCall) {
        m_Details.m_sLocalDialedNumber = RemoteNumberOf(providerCall->GetRemoteAddress());
    }
    // A missed local call that had already ended gets its end event made here, with the remote
    // side as the reason and no background task. Calls that are kept attached or are remote are
    // left out.
    if (m_Details.m_bIncoming && providerCall && providerCall->GetState() == ePROVIDER_CALL_STATE_ENDED &&
        bReleaseAfterReading && m_Details.m_bMissed && !m_Details.m_bRemote) {
        OnProviderCallEnded(providerCall, eEND_CALL_REASON_REMOTE, nullptr);
    }
}

std::shared_ptr<CProviderCall> CCallImpl::GetProviderCall()
{
    CAutoSyncLock lock(m_Lock);
    return m_pProviderCall;
}

CCallDetails CCallImpl::GetDetails()
{
    CAutoSyncLock lock(m_Lock);
    return m_Details;
}

bool CCallImpl::HasProviderCall()
{
    CAutoSyncLock lock(m_Lock);
    return m_pProviderCall != nullptr;
}

// ---- Details ----

void CCallImpl::ReadDetailsFromProviderCall()
{
    CAutoSyncLock lock(m_Lock);
    if (!m_pProviderCall) {
        return;
    }
    // Taken before the refresh and without the scheme, so a change from sip to sips alone is not
    // announced as a new address.
    const std::string sAddressBefore = CURI(m_Details.m_sRemoteAddress).StripScheme();
    // Reads the members when it is called, so the same function logs the values before and after
    // the refresh.
    const auto logDetails = [this](const char* sWhen) {
        VT_LOG_DEBUG << "CCallImpl::ReadDetailsFromProviderCall(), " << sWhen
                     << " m_sGlobalSessionId = " << m_Details.m_sGlobalSessionId
                     << "  Remote = " << (m_Details.m_bRemote ? 1 : 0) << "m_sCallID = " << m_Details.m_sCallID
                     << "  m_sDialogId = " << m_Details.m_sDialogId
                     << ", RemoteAddress = " << m_Details.m_sRemoteAddress
                     << ", RemoteNumber = " << m_Details.m_sRemoteNumber;
    };
    logDetails("Before");
    m_pProviderCall->GetSessionDetails(m_Details);
    // Refreshed together with the details, under the same lock, so GetVideoChannels and
    // GetVideoActive fit the state the host sees.
    m_VideoChannels = m_pProviderCall->GetVideoChannels();
    logDetails("After");
    if (CURI(m_Details.m_sRemoteAddress).StripScheme() != sAddressBefore) {
        // Copies for the event: the host listeners hear it later, when another refresh may have
        // changed the details.
        const std::string sAddress = m_Details.m_sRemoteAddress;
        const std::string sDisplayName = m_Details.m_sRemoteDisplayName;
        Notify("OnCallRemoteAddressChanged",
               [sAddress, sDisplayName](ICallListener& listener, const std::shared_ptr<ICall>& call) {
                   listener.OnCallRemoteAddressChanged(call, sAddress, sDisplayName);
               });
    }
}

// The address must pass the dialable check against the user's domain to keep everything but its
// scheme and parameters; otherwise just the user part remains, so the domain is lost.
std::string CCallImpl::RemoteNumberOf(const std::string& sAddress) const
{
    const CURI uri(sAddress);
    return IsDialableAddress(sAddress, m_sDomain, m_bExactDomainMatch) ? uri.StripSchemeAndParameters() : uri.GetUser();
}

void CCallImpl::LogCallInfo()
{
    // Checked first so that a call that is not logging at debug level neither takes the lock nor
    // builds the long text.
    if (!IsLogLevelEnabled(eLOG_DEBUG)) {
        return;
    }
    // Held over the whole line, so the printed values belong to one refresh of the details.
    CAutoSyncLock lock(m_Lock);
    VT_LOG_DEBUG << "CCallImpl_Tavel[" << m_Details.m_unCallId << "]::LogCallInfo(): {"
                 << "\n\tRemote number = " << m_Details.m_sRemoteNumber
                 << "\n\tRemote address = " << m_Details.m_sRemoteAddress
                 << "\n\tRemote display name = " << m_Details.m_sRemoteDisplayName
                 << "\n\tCall state = " << m_Details.m_eState << "\n\tAlert type = " << m_Details.m_eAlertType
                 << "\n\tAlert delay = " << m_Details.m_nAlertDelay
                 << "\n\tIs incoming = " << TrueFalse(m_Details.m_bIncoming)
                 << "\n\tIs auto answer = " << TrueFalse(m_Details.m_bAutoAnswer)
                 << "\n\tIs conference = " << TrueFalse(m_Details.m_bConference)
                 << "\n\tIs video capable = " << TrueFalse(m_Details.m_bVideoCapable)
                 << "\n\tIs remote = " << TrueFalse(m_Details.m_bRemote)
                 << "\n\tGlobal session id = " << m_Details.m_sGlobalSessionId
                 << "\n\tCall id = " << m_Details.m_sCallID << "\n\tCall local reference id = Not supported"
                 << "\n\tLine appearance id = " << m_Details.m_nLineAppearanceId
                 << "\n\tLine appearance owner display name = " << m_Details.m_sLineAppearanceOwnerDisplayName
                 << "\n\tLine appearance owner address = " << m_Details.m_sLineAppearanceOwnerAddress << "\n}";
}

void CCallImpl::LogNotSupported(const char* sMethod)
{
    // The core thread rewrites the details, call number included, when it reads them.
    CAutoSyncLock lock(m_Lock);
    VT_LOG_ERROR << "CCallImpl_Tavel[" << GetCallIdInternal() << "]::" << sMethod
                 << "(): This method is not supported.";
}

void CCallImpl::PrepareContactListener() { LogNotSupported("PrepareContactListener"); }

void CCallImpl::PrepareForDelayedAttachment() { LogNotSupported("PrepareForDelayedAttachment"); }

// The id is discarded, which is why LogCallInfo prints a fixed text in its place.
void CCallImpl::SetCallLocalReferenceId(const std::string&) { LogNotSupported("SetCallLocalReferenceId"); }

// Does nothing and keeps no reference to the conference; the override is there because
// ICallInternal declares it.
void CCallImpl::SetProviderConference(const std::shared_ptr<CProviderConference>&) {}

void CCallImpl::OnEmptyDialogSessionReported() {}

// Only logs: neither the state nor the listeners are touched when the application is shown or
// hidden.
void CCallImpl::OnApplicationVisibilityChanged(bool bVisible)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::OnApplicationVisibilityChanged()(): bVisible = " << TrueFalse(bVisible);
}

}  // namespace vantorkit
