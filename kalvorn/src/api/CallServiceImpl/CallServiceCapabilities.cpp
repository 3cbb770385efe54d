// The call service's VoIP-calling and video capabilities per call type, the
// device events that change them or act on the calls, and the emergency numbers.
#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/DialingRulesImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
namespace {

using CapabilityMap = std::map<std::int32_t, CCapability>;

// Both constants are compared with the transport preference and with the video preference. Other
// values, such as 1, set no limit of their own.
constexpr std::int32_t kPreferenceNever = 0;
constexpr std::int32_t kPreferenceWiFiOnly = 2;
// Has to agree with the list of types that UpdateCapabilities goes through, 0 to 2.
constexpr std::int32_t kHighestCallType = 2;

bool IsKnownCallType(std::int32_t nCallType) { return nCallType >= 0 && nCallType <= kHighestCallType; }

// Stores the capability of the call type; true when it changed (logged under the operation's name).
bool StoreCapability(CapabilityMap& capabilities, const char* sOperation, const char* sWhat, std::int32_t nCallType,
                     const CCapability& capability)
{
    // A type without an entry starts as not allowed with no reason. Storing an allowed capability
    // for it therefore counts as a change, while storing that same starting value does not.
    CCapability& stored = capabilities.try_emplace(nCallType, false, eDENIAL_REASON_NONE).first->second;
    if (stored == capability) {
        return false;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::" << sOperation << "(): " << sWhat << " capability for "
                 << GetCallTypeName(nCallType) << " change from [" << stored << "] to [" << capability << "]";
    stored = capability;
    return true;
}

CCapability CapabilityOfType(const CapabilityMap& capabilities, std::int32_t nCallType)
{
    // A known type must already have its entry, as at() throws std::out_of_range otherwise. An
    // unknown type never reaches the map.
    return IsKnownCallType(nCallType) ? capabilities.at(nCallType) : CCapability(false, eDENIAL_REASON_NOT_SUPPORTED);
}

// The capability of the user's default call type: that of the default service when its
// sub-configuration is enabled, else that of HTTP calls when theirs is.
CCapability DefaultCapability(const CapabilityMap& capabilities, const CUserConfiguration& user,
                              const CCapability& otherwise)
{
    // The SIP part is asked first, so it decides when both parts are enabled. As above, the entry
    // that is read must exist.
    if (user.m_SIPUserConfiguration.m_bEnabled) {
        return capabilities.at(eCALL_TYPE_DEFAULT_REGISTERED_SERVICE);
    }
    if (user.m_HTTPUserConfiguration.m_bEnabled) {
        return capabilities.at(eCALL_TYPE_HTTP_MEETME);
    }
    return otherwise;
}

}  // namespace

std::int32_t CCallServiceImpl::VoipCallingPreference(std::int32_t nCallType) const
{
    // Every type other than the default service reads the HTTP preference, so the callers check
    // IsKnownCallType first.
    return nCallType == eCALL_TYPE_DEFAULT_REGISTERED_SERVICE
               ? m_userConfiguration.m_SIPUserConfiguration.m_nTransportPreference
               : m_userConfiguration.m_HTTPUserConfiguration.m_nTransportPreference;
}

// The first condition that applies decides the reason, so their order matters. On a cellular
// network with a Wi-Fi-only preference and a cellular call in progress, the result is Wi-Fi
// unavailable. OnCallManagerCallCreated refuses a remote call for that reason but not for the
// cellular call.
bool CCallServiceImpl::ComputeVoipCallingCapability(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    // Also covers a missing connectivity provider, so the branches after the first can use the
    // pointer without checking it again.
    const bool bConnected = m_pNetworkConnectivity && m_pNetworkConnectivity->HasNetworkConnectivity();
    CCapability capability(true, eDENIAL_REASON_NONE);
    if (!m_bStarted || !bConnected) {
        capability = CCapability(false, eDENIAL_REASON_INVALID_STATE);
    } else if (IsKnownCallType(nCallType) && VoipCallingPreference(nCallType) == kPreferenceWiFiOnly &&
               m_pNetworkConnectivity->GetNetworkConnectivityType() != eCONNECTIVITY_WIFI) {
        capability = CCapability(false, eDENIAL_REASON_WIFI_UNAVAILABLE);
    } else if (IsKnownCallType(nCallType) && VoipCallingPreference(nCallType) == kPreferenceNever) {
        capability = CCapability(false, eDENIAL_REASON_NOT_SUPPORTED);
    } else if (m_pCellularCallStatusProvider && m_pCellularCallStatusProvider->HasCellularCall()) {
        capability = CCapability(false, eDENIAL_REASON_CELLULAR_CALL_IN_PROGRESS);
    }
    // Takes m_lock a second time, which needs a re-entrant lock. The result tells
    // UpdateCapabilities whether the stored value changed.
    return SetVoIPCallingCapability(nCallType, capability);
}

// The call type only selects where the result is stored; network, preference and bandwidth limits
// give the same answer for each type.
bool CCallServiceImpl::ComputeVideoCapability(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    const std::int32_t nPreference = m_userConfiguration.m_VideoUserConfiguration.m_nValue;
    const bool bConnected = m_pNetworkConnectivity && m_pNetworkConnectivity->HasNetworkConnectivity();
    const etNetworkConnectivityType eType =
        bConnected ? m_pNetworkConnectivity->GetNetworkConnectivityType() : eCONNECTIVITY_NONE;
    // A limit of 0 closes the gate instead of meaning unlimited. Wi-Fi needs only the general
    // limit to be nonzero, cellular needs both: with 512 in general and 0 for cellular, video is
    // not supported on cellular.
    const bool bAnyNetworkGate = m_mediaConfiguration.m_nAnyNetworkBandwidthLimit != 0;
    const bool bCellularGate = m_mediaConfiguration.m_nCellularBandwidthLimit != 0;
    CCapability capability(true, eDENIAL_REASON_NONE);
    if (!bConnected) {
        capability = CCapability(false, eDENIAL_REASON_INVALID_STATE);
    } else if (nPreference == kPreferenceNever || (eType == eCONNECTIVITY_WIFI && !bAnyNetworkGate) ||
               (eType == eCONNECTIVITY_CELLULAR && !(bAnyNetworkGate && bCellularGate))) {
        capability = CCapability(false, eDENIAL_REASON_NOT_SUPPORTED);
    } else if (nPreference == kPreferenceWiFiOnly && eType != eCONNECTIVITY_WIFI) {
        // Reached only with the gates open, so a closed cellular gate gives not supported even
        // under a Wi-Fi-only preference.
        capability = CCapability(false, eDENIAL_REASON_WIFI_UNAVAILABLE);
    }
    return SetVideoCapability(nCallType, capability);
}

bool CCallServiceImpl::SetVoIPCallingCapability(std::int32_t nCallType, const CCapability& capability)
{
    CAutoSyncLock lock(m_lock);
    return StoreCapability(m_voipCallingCapabilities, "SetVoIPCallingCapability", "VoIP calling", nCallType,
                           capability);
}

bool CCallServiceImpl::SetVideoCapability(std::int32_t nCallType, const CCapability& capability)
{
    CAutoSyncLock lock(m_lock);
    return StoreCapability(m_videoCapabilities, "SetVideoCapability", "Video", nCallType, capability);
}

void CCallServiceImpl::UpdateVoipCallingCapabilities(bool bNotify)
{
    UpdateCapabilities(m_voipCallingCapabilities, &CCallServiceImpl::ComputeVoipCallingCapability, bNotify);
}

void CCallServiceImpl::UpdateVideoCapabilities(bool bNotify)
{
    UpdateCapabilities(m_videoCapabilities, &CCallServiceImpl::ComputeVideoCapability, bNotify);
}

// Recomputes one kind of capability for the types that have an entry. The map passed in is the
// same member that the compute method writes to, so it must be read under the same lock.
void CCallServiceImpl::UpdateCapabilities(const std::map<std::int32_t, CCapability>& capabilities,
                                          bool (CCallServiceImpl::*compute)(std::int32_t), bool bNotify)
{
    CAutoSyncLock lock(m_lock);
    bool bChanged = false;
    for (const std::int32_t nCallType : {0, 1, 2}) {
        // Types without an entry are skipped, because computing one would add it to the map.
        if (capabilities.count(nCallType) != 0) {
            // The call stands left of the || on purpose. The other way round, a change of type 0
            // would short-circuit the expression and leave types 1 and 2 uncomputed.
            bChanged = (this->*compute)(nCallType) || bChanged;
        }
    }
    // One notice covers all changed types. It carries no values, so listeners have to ask the
    // service for the new capabilities.
    if (bNotify && bChanged) {
        Notify("OnCallServiceCapabilityChanged",
               [](ICallServiceListener& listener, const std::shared_ptr<ICallService>& service) {
                   listener.OnCallServiceCapabilityChanged(service);
               });
    }
}

CCapability CCallServiceImpl::GetVideoCapabilityForCallType(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    return CapabilityOfType(m_videoCapabilities, nCallType);
}

CCapability CCallServiceImpl::GetVoipCallingCapabilityForCallType(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    return CapabilityOfType(m_voipCallingCapabilities, nCallType);
}

CCapability CCallServiceImpl::GetVideoCapability()
{
    CAutoSyncLock lock(m_lock);
    // With neither part enabled, video is denied, whereas the VoIP-calling counterpart below falls
    // back to allowed.
    return DefaultCapability(m_videoCapabilities, m_userConfiguration,
                             CCapability(false, eDENIAL_REASON_SERVICE_NOT_ENABLED));
}

CCapability CCallServiceImpl::GetVoipCallingCapability()
{
    CAutoSyncLock lock(m_lock);
    return DefaultCapability(m_voipCallingCapabilities, m_userConfiguration, CCapability(true, eDENIAL_REASON_NONE));
}

std::string CCallServiceImpl::ApplyDialingRulesForKR240(const std::string& sNumber)
{
    // Without dialing rules the number comes back unchanged.
    return m_pDialingRules ? m_pDialingRules->Apply(sNumber, true) : sNumber;
}

// No configuration provider administers auto-answer in this system.
bool CCallServiceImpl::IsAutoAnswerAdministered() { return false; }

std::set<std::string> CCallServiceImpl::GetEmergencyNumbers()
{
    std::set<std::string> numbers;
    for (const std::string& number : m_userConfiguration.m_SIPUserConfiguration.m_EmergencyNumbers) {
        // Entries with no dial characters left are dropped. Two entries that reduce to the same
        // text count once, because the result is a set.
        if (std::string dialable = KeepDialCharacters(number); !dialable.empty()) {
            numbers.insert(std::move(dialable));
        }
    }
    return numbers;
}

// Reads a separate configured list and, unlike the set above, keeps its order and its duplicates.
std::list<std::string> CCallServiceImpl::GetEmergencyNumberList()
{
    std::list<std::string> numbers;
    for (const std::string& number : m_userConfiguration.m_SIPUserConfiguration.m_EmergencyNumberList) {
        if (std::string dialable = KeepDialCharacters(number); !dialable.empty()) {
            numbers.push_back(std::move(dialable));
        }
    }
    return numbers;
}

// ---- Device events, on the core thread ----

void CCallServiceImpl::OnCellularCallStatusChange(bool bHasCall)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnCellularCallStatusChange(): Has call = " << (bHasCall ? "true" : "false");
    // The flag is only logged. The computation asks the cellular status provider itself, so that
    // provider has to be up to date when this event arrives.
    UpdateVoipCallingCapabilities(true);
}

// Only logged, like the disconnect below; calls are acted on when the cellular call becomes
// active, and capabilities follow the status change.
void CCallServiceImpl::OnIncomingCellularCall() { VT_LOG_DEBUG << "CCallServiceImpl::OnIncomingCellularCall()"; }

void CCallServiceImpl::OnDisconnectedCellularCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnDisconnectedCellularCall()";
}

void CCallServiceImpl::OnActiveCellularCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnActiveCellularCall()";
    CAutoSyncLock lock(m_lock);
    // Loops over a copy, since ending a call may lead to its removal from m_calls, which would
    // invalidate an iterator into the set. The copy also keeps each call alive during the loop.
    for (const std::shared_ptr<CCallImpl>& call : CallSet(m_calls)) {
        const etCallState eState = call->GetState();
        // Outgoing calls not yet answered are ended, ringing ones are ignored, and established
        // ones are held if holding is allowed. Calls in other states stay untouched.
        if (eState == eCALL_STATE_IDLE || eState == eCALL_STATE_INITIATING || eState == eCALL_STATE_REMOTE_ALERTING) {
            call->End();
        } else if (eState == eCALL_STATE_ALERTING) {
            call->Ignore();
        } else if (eState == eCALL_STATE_ESTABLISHED && call->GetHoldCapability().IsAllowed()) {
            call->Hold();
        }
    }
}

void CCallServiceImpl::OnApplicationVisibleNotificationReceived()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnApplicationVisibleNotificationReceived()";
    // Works on a copy and without holding m_lock here, so a call may leave the set meanwhile. Only
    // conferences are told about the visibility.
    for (const std::shared_ptr<CCallImpl>& call : CopyCalls()) {
        if (call->IsConference()) {
            call->OnApplicationVisibilityChanged(true);
        }
    }
}

void CCallServiceImpl::OnApplicationNotVisibleNotificationReceived()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnApplicationNotVisibleNotificationReceived()";
    for (const std::shared_ptr<CCallImpl>& call : CopyCalls()) {
        if (call->IsConference()) {
            call->OnApplicationVisibilityChanged(false);
        }
    }
}

}  // namespace vantorkit
