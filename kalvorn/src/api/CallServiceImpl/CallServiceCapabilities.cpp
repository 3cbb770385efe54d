// The call service's VoIP-calling and video capabilities per call type, the
// device events that change them or act on the calls, and the emergency numbers.
#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/DialingRulesImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
namespace {

constexpr std::uint32_t kDenialNotDenied = 0;
constexpr std::uint32_t kDenialInvalidState = 3;
constexpr std::uint32_t kDenialNotSupported = 4;
constexpr std::uint32_t kDenialCellularCall = 9;
constexpr std::uint32_t kDenialNoEnabledService = 12;
constexpr std::uint32_t kDenialWiFiUnavailable = 14;
constexpr std::int32_t kPreferenceNever = 0;
constexpr std::int32_t kPreferenceWiFiOnly = 2;
constexpr std::int32_t kHighestCallType = 2;

bool IsKnownCallType(std::int32_t nCallType) { return nCallType >= 0 && nCallType <= kHighestCallType; }

}  // namespace

std::int32_t CCallServiceImpl::VoipCallingPreference(std::int32_t nCallType) const
{
    return nCallType == eCALL_TYPE_DEFAULT_REGISTERED_SERVICE
               ? m_userConfiguration.m_SIPUserConfiguration.m_nTransportPreference
               : m_userConfiguration.m_HTTPUserConfiguration.m_nTransportPreference;
}

bool CCallServiceImpl::ComputeVoipCallingCapability(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    const bool bConnected = m_pNetworkConnectivity && m_pNetworkConnectivity->HasNetworkConnectivity();
    CCapability capability(true, kDenialNotDenied);
    if (!m_bStarted || !bConnected) {
        capability = CCapability(false, kDenialInvalidState);
    } else if (IsKnownCallType(nCallType) && VoipCallingPreference(nCallType) == kPreferenceWiFiOnly &&
               m_pNetworkConnectivity->GetNetworkConnectivityType() != eCONNECTIVITY_WIFI) {
        capability = CCapability(false, kDenialWiFiUnavailable);
    } else if (IsKnownCallType(nCallType) && VoipCallingPreference(nCallType) == kPreferenceNever) {
        capability = CCapability(false, kDenialNotSupported);
    } else if (m_pCellularCallStatusProvider && m_pCellularCallStatusProvider->HasCellularCall()) {
        capability = CCapability(false, kDenialCellularCall);
    }
    return SetVoIPCallingCapability(nCallType, capability);
}

bool CCallServiceImpl::ComputeVideoCapability(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    const std::int32_t nPreference = m_userConfiguration.m_VideoUserConfiguration.m_nValue;
    const bool bConnected = m_pNetworkConnectivity && m_pNetworkConnectivity->HasNetworkConnectivity();
    const etNetworkConnectivityType eType =
        bConnected ? m_pNetworkConnectivity->GetNetworkConnectivityType() : eCONNECTIVITY_NONE;
    const bool bAnyNetworkGate = m_mediaConfiguration.m_nAnyNetworkBandwidthLimit != 0;
    const bool bCellularGate = m_mediaConfiguration.m_nCellularBandwidthLimit != 0;
    CCapability capability(true, kDenialNotDenied);
    if (!bConnected) {
        capability = CCapability(false, kDenialInvalidState);
    } else if (nPreference == kPreferenceNever || (eType == eCONNECTIVITY_WIFI && !bAnyNetworkGate) ||
               (eType == eCONNECTIVITY_CELLULAR && !(bAnyNetworkGate && bCellularGate))) {
        capability = CCapability(false, kDenialNotSupported);
    } else if (nPreference == kPreferenceWiFiOnly && eType != eCONNECTIVITY_WIFI) {
        capability = CCapability(false, kDenialWiFiUnavailable);
    }
    return SetVideoCapability(nCallType, capability);
}

bool CCallServiceImpl::SetVoIPCallingCapability(std::int32_t nCallType, const CCapability& capability)
{
    CAutoSyncLock lock(m_lock);
    CCapability& stored = m_voipCallingCapabilities.try_emplace(nCallType, false, kDenialNotDenied).first->second;
    if (stored == capability) {
        return false;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::SetVoIPCallingCapability(): VoIP calling capability for "
                 << GetCallTypeName(nCallType) << " change from [" << stored << "] to [" << capability << "]";
    stored = capability;
    return true;
}

bool CCallServiceImpl::SetVideoCapability(std::int32_t nCallType, const CCapability& capability)
{
    CAutoSyncLock lock(m_lock);
    CCapability& stored = m_videoCapabilities.try_emplace(nCallType, false, kDenialNotDenied).first->second;
    if (stored == capability) {
        return false;
    }
    VT_LOG_DEBUG << "CCallServiceImpl::SetVideoCapability(): Video capability for " << GetCallTypeName(nCallType)
                 << " change from [" << stored << "] to [" << capability << "]";
    stored = capability;
    return true;
}

void CCallServiceImpl::UpdateVoipCallingCapabilities(bool bNotify)
{
    CAutoSyncLock lock(m_lock);
    bool bChanged = false;
    for (const auto& [nCallType, capability] : std::map<std::int32_t, CCapability>(m_voipCallingCapabilities)) {
        bChanged = ComputeVoipCallingCapability(nCallType) || bChanged;
    }
    if (bNotify && bChanged) {
        Notify("OnCallServiceCapabilityChanged",
               [](ICallServiceListener& listener, const std::shared_ptr<ICallService>& service) {
                   listener.OnCallServiceCapabilityChanged(service);
               });
    }
}

void CCallServiceImpl::UpdateVideoCapabilities(bool bNotify)
{
    CAutoSyncLock lock(m_lock);
    bool bChanged = false;
    for (const auto& [nCallType, capability] : std::map<std::int32_t, CCapability>(m_videoCapabilities)) {
        bChanged = ComputeVideoCapability(nCallType) || bChanged;
    }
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
    if (!IsKnownCallType(nCallType)) {
        return CCapability(false, kDenialNotSupported);
    }
    return m_videoCapabilities[nCallType];
}

CCapability CCallServiceImpl::GetVoipCallingCapabilityForCallType(std::int32_t nCallType)
{
    CAutoSyncLock lock(m_lock);
    if (!IsKnownCallType(nCallType)) {
        return CCapability(false, kDenialNotSupported);
    }
    return m_voipCallingCapabilities[nCallType];
}

CCapability CCallServiceImpl::GetVideoCapability()
{
    CAutoSyncLock lock(m_lock);
    if (m_userConfiguration.m_SIPUserConfiguration.m_bEnabled) {
        return m_videoCapabilities[eCALL_TYPE_DEFAULT_REGISTERED_SERVICE];
    }
    if (m_userConfiguration.m_HTTPUserConfiguration.m_bEnabled) {
        return m_videoCapabilities[eCALL_TYPE_HTTP_MEETME];
    }
    return CCapability(false, kDenialNoEnabledService);
}

CCapability CCallServiceImpl::GetVoipCallingCapability()
{
    CAutoSyncLock lock(m_lock);
    if (m_userConfiguration.m_SIPUserConfiguration.m_bEnabled) {
        return m_voipCallingCapabilities[eCALL_TYPE_DEFAULT_REGISTERED_SERVICE];
    }
    if (m_userConfiguration.m_HTTPUserConfiguration.m_bEnabled) {
        return m_voipCallingCapabilities[eCALL_TYPE_HTTP_MEETME];
    }
    return CCapability(true, kDenialNotDenied);
}

std::string CCallServiceImpl::ApplyDialingRulesForKR240(const std::string& sNumber)
{
    return m_pDialingRules ? m_pDialingRules->Apply(sNumber, true) : sNumber;
}

// No configuration provider administers auto-answer in this system.
bool CCallServiceImpl::IsAutoAnswerAdministered() { return false; }

std::set<std::string> CCallServiceImpl::GetEmergencyNumbers()
{
    std::set<std::string> numbers;
    for (const std::string& number : m_userConfiguration.m_SIPUserConfiguration.m_EmergencyNumbers) {
        if (std::string dialable = KeepDialCharacters(number); !dialable.empty()) {
            numbers.insert(std::move(dialable));
        }
    }
    return numbers;
}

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
    UpdateVoipCallingCapabilities(true);
}

void CCallServiceImpl::OnIncomingCellularCall() { VT_LOG_DEBUG << "CCallServiceImpl::OnIncomingCellularCall()"; }

void CCallServiceImpl::OnDisconnectedCellularCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnDisconnectedCellularCall()";
}

void CCallServiceImpl::OnActiveCellularCall()
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnActiveCellularCall()";
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : CallSet(m_calls)) {
        const etCallState eState = call->GetState();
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
