// Outgoing call creation: the call object at once on the host's thread, the
// provider call later through the call manager on the core thread.
#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "base/http/EndpointInfo.h"
#include "provider/callmanager/CallManager.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/interface/common/Identity.h"

namespace vantorkit {
namespace {

constexpr std::int32_t kProviderTypeSIP = 1;
constexpr std::int32_t kProviderTypeHTTP = 2;
// The bound is inclusive: 3 is kept, 4 becomes 1.
constexpr std::int32_t kHighestVoIPCallingPreference = 3;

// Any value besides these two, even one outside the enum, is treated as a SIP call.
bool IsHTTPCallType(std::int32_t nCallType)
{
    return nCallType == eCALL_TYPE_HTTP_MEETME || nCallType == eCALL_TYPE_HTTP_GUEST_WITH_AUTHORIZATION_TOKEN;
}

}  // namespace

// Holds the lock from the start check to the posted task. Each refusal comes before MakeCall, so a
// refused request leaves neither a call object nor a pending entry behind.
std::shared_ptr<ICall> CCallServiceImpl::CreateCall(const CCallCreationInfo& info)
{
    VT_LOG_DEBUG << "CCallServiceImpl::CreateCall()";
    CAutoSyncLock lock(m_lock);
    // The posted task uses the manager without testing it, so the test has to be here.
    if (!m_bStarted || !m_pCallManager) {
        return nullptr;
    }
    const CSIPUserConfiguration& sip = m_userConfiguration.m_SIPUserConfiguration;
    // The record is a full copy because the task runs after this method may have returned and the
    // host's info may be gone. applyDialingRules is not in it; that setting goes to the call
    // object through MakeCall.
    CProviderCallCreationInfo record;
    record.lineAppearanceId = info.lineAppearanceId;
    record.lineAppearanceOwner = info.lineAppearanceOwner;
    record.conferenceId = info.conferenceId;
    record.conferencePasscode = info.conferencePasscode;
    record.portalToken = info.portalToken;
    record.serviceGatewayURL = info.serviceGatewayURL;
    record.callType = info.callType;
    record.meetmeUserName = info.meetmeUserName;
    record.tdlpURL = info.tdlpURL;
    record.remoteAddress = info.remoteAddress;
    record.presentationOnlyMode = info.presentationOnlyMode;
    record.offHookDialingEnabled = info.offHookDialingEnabled;
    record.portalURL = info.portalURL;
    record.authorizationToken = info.authorizationToken;
    record.contextId = info.contextId;
    if (sip.m_bEnabled) {
        record.sipUserString = sip.m_sDomain;
    }
    record.emergencyNumbers = GetEmergencyNumbers();

    const std::int32_t nProviderType = IsHTTPCallType(info.callType) ? kProviderTypeHTTP : kProviderTypeSIP;
    if (nProviderType == kProviderTypeHTTP && info.serviceGatewayURL.empty()) {
        VT_LOG_ERROR << "CCallServiceImpl::CreateCall(): Cannot create a new call: Service gateway URL is missing.";
        return nullptr;
    }
    // The service's token goes with the first request: never in clear, never to nowhere.
    if (nProviderType == kProviderTypeHTTP) {
        const CEndpointInfo gateway(info.serviceGatewayURL);
        if (gateway.GetScheme() != CEndpointInfo::eHTTPS || gateway.GetHost().empty()) {
            VT_LOG_ERROR << "CCallServiceImpl::CreateCall(): Cannot create a new call: Service gateway URL is not an "
                            "https URL with a host.";
            return nullptr;
        }
    }
    // The last identity of the type wins.
    for (const std::shared_ptr<CIdentity>& identity : m_identities) {
        // Empty entries are skipped. With no match the record's identity stays empty, which
        // refuses an ordinary call below.
        if (identity && identity->GetType() == nProviderType) {
            record.identity = identity;
        }
    }
    const CConferenceConfiguration& conference = m_userConfiguration.m_ConferenceConfiguration;
    // In presentation-only mode the three flags alone decide: with all set the call is made even
    // without an identity, with one unset it is refused even if an identity was found.
    const bool bProviderFound = info.presentationOnlyMode
                                    ? conference.m_bFlag1 && conference.m_bFlag2 && conference.m_bFlag3
                                    : record.identity != nullptr;
    if (!bProviderFound) {
        VT_LOG_DEBUG << "CCallServiceImpl::CreateCall(): Appropriate provider cannot be found for creating this new "
                        "call";
        return nullptr;
    }

    const std::shared_ptr<CCallImpl> call = MakeCall(info.callType, info.applyDialingRules, nullptr);
    if (!info.remoteAddress.empty()) {
        call->SetRemoteAddress(info.remoteAddress);
    }
    call->SetPresentationOnlyMode(info.presentationOnlyMode);
    // Carried, never dereferenced: the service recognises the call by it when the provider call comes.
    record.context = call.get();
    // Added before the task is posted, so the call is already listed when the manager starts work.
    // The entry also keeps the call alive, so the address in the record can't be reused by another
    // call while it waits.
    m_pendingCalls.push_back(call);
    // The task owns its record and its copy of the manager pointer. It is mutable because a
    // captured record would otherwise be const, and moving from it would copy.
    m_pCoreFacilities->PostEventLoopMethod(
        [manager = m_pCallManager, record = std::move(record)]() mutable { manager->CreateCall(std::move(record)); });
    return call;
}

// Takes no lock itself while it reads the user configuration, so the caller must hold m_lock, as
// CreateCall does. Null push details select the constructor for a call made without a push
// message.
std::shared_ptr<CCallImpl> CCallServiceImpl::MakeCall(std::int32_t nCallType, bool bApplyDialingRules,
                                                      const CCallDetails* pushDetails)
{
    const CSIPUserConfiguration& sip = m_userConfiguration.m_SIPUserConfiguration;
    CCallImplParameters parameters;
    parameters.m_pCoreFacilities = m_pCoreFacilities;
    parameters.m_pConfigurationCapabilities = MakeConfigurationCapabilities(nCallType);
    // HTTP calls are given no dialing rules, though the apply flag is still passed on for them.
    if (nCallType == eCALL_TYPE_DEFAULT_REGISTERED_SERVICE) {
        parameters.m_pDialingRules = m_pDialingRules;
    }
    parameters.m_pPowerManagement = m_pPowerManagement;
    parameters.m_pCellularCallStatusProvider = m_pCellularCallStatusProvider;
    parameters.m_pSystemEventsProvider = m_pSystemEventsProvider;
    parameters.m_pNetworkConnectivityUtils = m_pNetworkConnectivity;
    parameters.m_MediaConfiguration = m_mediaConfiguration;
    if (sip.m_bEnabled) {
        parameters.m_sDomain = sip.m_sDomain;
    }
    parameters.m_bApplyDialingRules = bApplyDialingRules;
    const std::shared_ptr<CCallImpl> call =
        pushDetails != nullptr ? std::make_shared<CCallImpl>(parameters, sip.m_bExactDomainMatch, *pushDetails)
                               : std::make_shared<CCallImpl>(parameters, sip.m_bExactDomainMatch);
    // Runs once a shared pointer owns the call; inside the constructor there would be none yet.
    call->PrepareContactListener();
    return call;
}

// The values are a snapshot, so later configuration changes don't reach a call already made. Only
// the questions asked through the delegate get a current answer.
std::shared_ptr<CCallConfigurationCapabilities> CCallServiceImpl::MakeConfigurationCapabilities(std::int32_t nCallType)
{
    // CreateCall already holds this lock when it arrives here through MakeCall, so m_lock must
    // allow the same thread to lock it again.
    CAutoSyncLock lock(m_lock);
    const CSIPUserConfiguration& sip = m_userConfiguration.m_SIPUserConfiguration;
    const CHTTPUserConfiguration& http = m_userConfiguration.m_HTTPUserConfiguration;
    const CConferenceConfiguration& conference = m_userConfiguration.m_ConferenceConfiguration;
    auto settings = std::make_shared<CCallConfigurationCapabilities>();
    settings->m_nVideoPreference = m_userConfiguration.m_VideoUserConfiguration.m_nValue;
    // Weak because the service holds its calls and a call keeps these settings; a strong pointer
    // would close a cycle. shared_from_this needs the service to be owned by a shared pointer
    // already.
    settings->m_pDelegate = std::weak_ptr<ICallConfigurationCapabilitiesDelegate>(shared_from_this());
    settings->m_EmergencyNumbers = GetEmergencyNumbers();
    settings->m_EmergencyNumberList = GetEmergencyNumberList();
    settings->m_bVideoAllowed = GetVideoCapabilityForCallType(nCallType).IsAllowed();
    settings->m_sConferenceString = conference.m_sTexts[0];
    // SIP goes before HTTP: with both enabled the HTTP preference is ignored, and with neither the
    // value stays 1.
    std::int32_t nPreference = 1;
    if (sip.m_bEnabled) {
        nPreference = sip.m_nTransportPreference;
    } else if (http.m_bEnabled) {
        nPreference = http.m_nTransportPreference;
    }
    settings->m_nVoIPCallingPreference = nPreference > kHighestVoIPCallingPreference ? 1 : nPreference;
    settings->m_bConferenceFlag3 = conference.m_bFlag3;
    settings->m_bConferenceFlag4 = conference.m_bFlag4;
    settings->m_nDeviceType = sip.m_nDeviceType;
    return settings;
}

// Looks only at m_calls, so calls still in m_pendingCalls don't count. If the asking call is
// active, a second held and a third idle, the answer is false; once the second is resumed it is
// true. A null asking call excludes nothing.
bool CCallServiceImpl::HasAnotherLiveCall(const ICall* askingCall)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call.get() != askingCall && !call->IsIdle() && !call->IsHeld()) {
            return true;
        }
    }
    return false;
}

// No presence source in this system.
bool CCallServiceImpl::IsDoNotDisturbActive() { return false; }

}  // namespace vantorkit
