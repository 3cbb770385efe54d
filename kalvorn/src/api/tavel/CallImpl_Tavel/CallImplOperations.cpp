// The host's operations on a call and its capabilities. An
// operation that the call does not offer yet logs that it is not supported and
// does nothing; a capability it does not offer is not allowed, "Not supported".
#include "api/APIUtils.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/interface/call/DialableAddress.h"
#include "provider/interface/common/URI.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"
#include "provider/systemevents/SystemEventsProvider.h"

namespace vantorkit {
namespace {

// Start compares the calling preference with these two values; other values put no limit on
// starting.
constexpr std::int32_t kPreferenceNever = 0;
constexpr std::int32_t kPreferenceWiFiOnly = 2;

CCapability NotSupported() { return CCapability(false, eDENIAL_REASON_NOT_SUPPORTED); }

}  // namespace

// The single way from the host's thread to the provider call. With a provider call the operation
// is posted to the core thread; while one is still to be attached it is queued in the order of the
// calls; with neither it is dropped without an event. The lock keeps the choice in step with the
// fields it reads.
void CCallImpl::HandOver(PendingOperation operation)
{
    CAutoSyncLock lock(m_Lock);
    if (m_pProviderCall) {
        // The provider call is captured as a shared pointer at this moment. The operation
        // therefore reaches this one and keeps it alive, even if m_pProviderCall changes before
        // the core thread gets to it.
        m_pCoreFacilities->PostEventLoopMethod(
            [operation = std::move(operation), providerCall = m_pProviderCall] { operation(providerCall); });
    } else if (m_bAttachPending) {
        m_PendingOperations.push_back(std::move(operation));
    }
}

// ---- Start and end ----

void CCallImpl::Start()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::Start()";
    CAutoSyncLock lock(m_Lock);
    // Without configuration the preference is 1, which is neither constant above, so the start is
    // not limited.
    const std::int32_t nPreference =
        m_pConfigurationCapabilities ? m_pConfigurationCapabilities->m_nVoIPCallingPreference : 1;
    // A lambda, so that the network is asked only when the preference is WiFi. Without the
    // connectivity helper the answer is no, and a WiFi-only start is refused.
    const auto onWiFi = [this] {
        return m_pNetworkConnectivityUtils &&
               m_pNetworkConnectivityUtils->GetNetworkConnectivityType() == eCONNECTIVITY_WIFI;
    };
    etCallErrorCode eRefusal = eCALL_ERROR_NONE;
    std::string sReason;
    // The first reason that applies is the one reported. A dialed number "8005" that left no
    // remote number gives USER_NOT_FOUND, even if the preference is never.
    if (!m_Details.m_sLocalDialedNumber.empty() && m_Details.m_sRemoteNumber.empty()) {
        eRefusal = eCALL_ERROR_USER_NOT_FOUND;
        sReason =
            "Start Failed, RemoteNumber is empty after processing LocalDialedNumber " + m_Details.m_sLocalDialedNumber;
    } else if (nPreference == kPreferenceWiFiOnly && !onWiFi()) {
        eRefusal = eCALL_ERROR_WIFI_UNAVAILABLE;
        sReason = "Start Failed, voip calling preference is wifi and wifi unavailable.";
    } else if (nPreference == kPreferenceNever) {
        eRefusal = eCALL_ERROR_NOT_SUPPORTED;
        sReason = "Start Failed, voip calling preference is never.";
    } else if (!m_Details.m_bPresentationOnlyMode && m_pCellularCallStatusProvider &&
               m_pCellularCallStatusProvider->HasCellularCall()) {
        // Reached only for a call that is not presentation-only: one that is may start during a
        // cellular call.
        eRefusal = eCALL_ERROR_CELLULAR_CALL_IN_PROGRESS;
        sReason = "Start Failed, cellular call in progress.";
    }
    if (eRefusal != eCALL_ERROR_NONE) {
        VT_LOG_WARNING << "CCallImpl_Tavel::Start(): " << sReason;
        // Reported from the core thread, like every outcome of a start.
        const std::shared_ptr<CCallImpl> self = shared_from_this();
        // The lambda owns a reference to the call, so the call outlives the wait for the core
        // thread. This needs the call to be held by a shared pointer already, or shared_from_this
        // throws.
        m_pCoreFacilities->PostEventLoopMethod([self, eRefusal] { self->ReportCallFailure(CallFailure(eRefusal)); });
        return;
    }
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->Start(); });
}

void CCallImpl::End()
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::End()";
    // No pending operation is tested or claimed, so a call can be ended in the middle of a hold or
    // a transfer.
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->End(); });
}

bool CCallImpl::CanAutoAnswer()
{
    // Asked before the lock is taken: the service answers under its own lock and the
    // locks of the other calls.
    const bool bAnotherLiveCall =
        m_pConfigurationCapabilities && m_pConfigurationCapabilities->HasAnotherLiveCall(this);
    // Like the question about other live calls, this is settled before the lock, so both answers
    // may be slightly old when they are used below. Without configuration both count as no.
    const bool bDoNotDisturb = m_pConfigurationCapabilities && m_pConfigurationCapabilities->IsDoNotDisturbActive();

    CAutoSyncLock lock(m_Lock);
    bool bAnswer = false;
    // The text starts as Yes and each refusing branch replaces it. A new branch must do the same,
    // or the log would say Yes while the method returns false.
    const char* sText = " CanAutoAnswer: Yes";
    // One reason is enough for No, and the order decides which is logged: with other phone mode
    // on, the remaining conditions are not looked at. A missing system events provider means that
    // the screen checks do not refuse.
    if (m_Details.m_bOtherPhoneMode) {
        sText = " CanAutoAnswer: No (as Other Phone Mode is switched on)";
    } else if (!m_Details.m_bAutoAnswer) {
        sText = " CanAutoAnswer: No (as indicated by the call details)";
    } else if (bAnotherLiveCall) {
        sText = " CanAutoAnswer: No (there is another live call)";
    } else if (m_pConfigurationCapabilities && m_pConfigurationCapabilities->IsMobileDevice()) {
        sText = " CanAutoAnswer: No (running on a mobile device)";
    } else if (m_pSystemEventsProvider && m_pSystemEventsProvider->IsScreenLocked()) {
        sText = " CanAutoAnswer: No (desktop screen is locked)";
    } else if (m_pSystemEventsProvider && m_pSystemEventsProvider->IsScreenSaverActive()) {
        sText = " CanAutoAnswer: No (desktop screensaver is active )";
    } else if (bDoNotDisturb) {
        sText = " CanAutoAnswer: No (the user is in 'Do Not Disturb' presence state)";
    } else {
        bAnswer = true;
    }
    VT_LOG_DEBUG << "CCallImpl_Tavel::CanAutoAnswer()" << sText;
    return bAnswer;
}

// ---- Remote address and subject ----

void CCallImpl::SetRemoteAddress(const std::string& sAddress)
{
    CAutoSyncLock lock(m_Lock);
    // The stored address has already been through the steps below. Setting "sip:100@host" twice
    // therefore runs them twice if the scheme was stripped the first time; the shortcut works for
    // input equal to the stored form.
    if (sAddress == m_Details.m_sRemoteAddress) {
        VT_LOG_DEBUG << "CCallImpl_Tavel::SetRemoteAddress() got same remote address , ignoring the call , "
                        "remoteAddress = "
                     << sAddress;
        return;
    }
    const std::string sDialable =
        vantorkit::MakeDialableRemoteAddress(m_bApplyDialingRules ? m_pDialingRules : nullptr, sAddress);
    const CURI dialable(sDialable);
    const std::string sScheme = dialable.GetScheme();
    // The prefix is taken off for sip and sips alone; an address with another scheme is stored
    // with it.
    m_Details.m_sRemoteAddress = sScheme == "sip" || sScheme == "sips" ? dialable.StripScheme() : sDialable;
    const char* sRule = " Use handle only as Remote Number : m_Details : m_sRemoteAddress = ";
    // An address without a scheme that can be dialed in this domain gives both numbers: the remote
    // number derived from it and the whole address as the local dialed number. Otherwise the
    // remote number is the user part and the local dialed number keeps its former value. Start
    // later refuses a call with a local dialed number but no remote number.
    if (sScheme.empty() && IsDialableAddress(m_Details.m_sRemoteAddress, m_sDomain, m_bExactDomainMatch)) {
        m_Details.m_sRemoteNumber = RemoteNumberOf(m_Details.m_sRemoteAddress);
        m_Details.m_sLocalDialedNumber = m_Details.m_sRemoteAddress;
        sRule = " Use Full Remote Address as Remote Number : m_Details : m_sRemoteAddress = ";
    } else {
        m_Details.m_sRemoteNumber = dialable.GetUser();
    }
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetRemoteAddress()" << sRule << m_Details.m_sRemoteAddress
                 << " m_sRemoteNumber = " << m_Details.m_sRemoteNumber
                 << " m_sLocalDialedNumber = " << m_Details.m_sLocalDialedNumber;
    // The provider call gets the address as stored, after dialing rules and scheme removal, not
    // the host's input, so both sides hold the same text.
    HandOver([sRemoteAddress = m_Details.m_sRemoteAddress](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->SetRemoteAddress(sRemoteAddress);
    });
}

void CCallImpl::SetSubject(const std::string& sSubject)
{
    CAutoSyncLock lock(m_Lock);
    // Cached before the handover, so GetSubject gives the new subject at once, without waiting for
    // the core thread.
    m_Details.m_sSubject = sSubject;
    HandOver([sSubject](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->SetSubject(sSubject); });
}

// ---- Not offered yet ----

void CCallImpl::AddCollaborationWithCompletionHandler(void*) {}
// Matches the operation above, which does nothing: the host can tell beforehand that asking has no
// effect.
CCapability CCallImpl::AddCollaborationCapability() { return NotSupported(); }

}  // namespace vantorkit
