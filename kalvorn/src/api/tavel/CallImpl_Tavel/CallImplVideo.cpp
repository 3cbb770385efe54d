// The call's video: whether the host may change the video mode, the allowed
// direction, the multi-stream capability, the three requests that change video
// (refused here or handed to the provider call), accepting and denying video, and
// the video getters, which answer from what the core thread last told the call.
#include <array>
#include <sstream>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/ICoreFacilities.h"
#include "base/Log.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit {
namespace {

// GetAllowedVideoDirection answers this when the video mode may not change, and 0 when it may.
constexpr std::int32_t kVideoDirectionNone = 3;

// Each text brings its own leading space, so the caller can append them one after another: 360p
// and 720p come out as "[ 360p 720p ]". A resolution without a case adds nothing to the log line,
// though it stays in the list handed to the host.
const char* ResolutionText(media::etVideoResolution eResolution)
{
    switch (eResolution) {
    case media::eVIDEO_RESOLUTION_180P:
        return " 180p";
    case media::eVIDEO_RESOLUTION_360P:
        return " 360p";
    case media::eVIDEO_RESOLUTION_720P:
        return " 720p";
    case media::eVIDEO_RESOLUTION_1080P:
        return " 1080p";
    default:
        return "";
    }
}

}  // namespace

// ---- Whether the video mode may change ----

// What the video-mode capability looks at, read under the call's lock.
struct CVideoModeFacts {
    // This is the first thing the table looks at: while it is false, nothing below can make the
    // capability allowed.
    bool bServiceAvailable = false;
    bool bOtherPhoneMode = false;
    bool bSharedControlMode = false;
    bool bVideoAllowed = false;
    etCallOperation ePendingOperation = eCALL_OPERATION_NONE;
    // The default 1 is neither 0 (no media) nor 2 (Wi-Fi only), so facts left unfilled restrict
    // nothing here.
    std::int32_t nVideoPreference = 1;
    // Filled in only when the preference is Wi-Fi only. With any other preference it is false even
    // on Wi-Fi, so a new step must not read it as the state of the network.
    bool bOnWiFi = false;
    bool bAttached = false;
    bool bPresentationOnly = false;
    bool bInternalOperation = false;
    bool bRemote = false;
    bool bHeldRemotely = false;
    etCallState eState = eCALL_STATE_IDLE;
    // Reached only for a call with no provider call: true while the first one is awaited, when
    // video is allowed, and false after a detach, when it is not.
    bool bAttachPending = false;
};

namespace {

// One row of the decision table. The test is a plain function pointer fed by a lambda without
// captures, which keeps the table constexpr and makes each row depend on the facts alone, never on
// the call or its lock.
struct CVideoModeStep {
    bool (*applies)(const CVideoModeFacts&);
    etCapabilityDenialReason eReason;  // eDENIAL_REASON_NONE: allowed
    const char* sLog;                  // null: nothing logged
};

// The states in which an attached call may change video. A call that gets as far as this test in
// another state falls to the next row and is refused as an invalid state.
bool IsVideoModeState(etCallState eState)
{
    return eState == eCALL_STATE_IDLE || eState == eCALL_STATE_ALERTING || eState == eCALL_STATE_ESTABLISHED ||
           eState == eCALL_STATE_IGNORED;
}

// The first step that applies decides.
constexpr std::array<CVideoModeStep, 15> kVideoModeSteps = {{
    {[](const CVideoModeFacts& f) { return !f.bServiceAvailable; }, eDENIAL_REASON_INVALID_STATE,
     ": Service is not available"},
    {[](const CVideoModeFacts& f) { return f.bOtherPhoneMode; }, eDENIAL_REASON_NOT_SUPPORTED,
     ": Other Phone mode is not video capable."},
    {[](const CVideoModeFacts& f) { return f.bSharedControlMode && !f.bVideoAllowed; }, eDENIAL_REASON_NOT_SUPPORTED,
     ": Shared controlled device is not video capable."},
    {[](const CVideoModeFacts& f) { return f.ePendingOperation == eCALL_OPERATION_VIDEO_MODE; },
     eDENIAL_REASON_OPERATION_IN_PROGRESS, ": Update video channels in progress"},
    {[](const CVideoModeFacts& f) { return f.ePendingOperation != eCALL_OPERATION_NONE; },
     eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS, ": Other operation in progress"},
    {[](const CVideoModeFacts& f) { return f.nVideoPreference == CCallImpl::kVideoPreferenceNoMedia; },
     eDENIAL_REASON_NOT_SUPPORTED, ": VideoPreference == NoMedia"},
    {[](const CVideoModeFacts& f) { return f.nVideoPreference == CCallImpl::kVideoPreferenceWiFiOnly && !f.bOnWiFi; },
     eDENIAL_REASON_WIFI_UNAVAILABLE, ": WiFi unavailable"},
    {[](const CVideoModeFacts& f) { return f.bAttached && f.bPresentationOnly; }, eDENIAL_REASON_NOT_SUPPORTED,
     nullptr},
    {[](const CVideoModeFacts& f) { return f.bAttached && f.bInternalOperation; },
     eDENIAL_REASON_OTHER_OPERATION_IN_PROGRESS, ": The call is waiting to complete some internal operation"},
    {[](const CVideoModeFacts& f) { return f.bAttached && f.bRemote; }, eDENIAL_REASON_CALL_IS_REMOTE,
     ": Call is remote"},
    {[](const CVideoModeFacts& f) { return f.bAttached && f.bHeldRemotely; }, eDENIAL_REASON_NOT_SUPPORTED,
     ": Held remotely"},
    {[](const CVideoModeFacts& f) { return f.bAttached && IsVideoModeState(f.eState); }, eDENIAL_REASON_NONE,
     ": Allowed"},
    {[](const CVideoModeFacts& f) { return f.bAttached; }, eDENIAL_REASON_INVALID_STATE, ": Invalid state"},
    {[](const CVideoModeFacts& f) { return f.bAttachPending; }, eDENIAL_REASON_NONE, ": Allowed"},
    {[](const CVideoModeFacts&) { return true; }, eDENIAL_REASON_INVALID_STATE, ": Invalid state"},
}};

}  // namespace

// Walks the table from the top and lets the first matching row answer, so the order of the rows is
// the rule. The row for a pending video-mode change must precede the one for any pending
// operation, or the host would never see OPERATION_IN_PROGRESS. An established call with
// preference 2 off Wi-Fi gets WIFI_UNAVAILABLE, because that row comes before the attached rows
// look at its state.
CCapability CCallImpl::VideoModeCapability(const CVideoModeFacts& facts)
{
    for (const CVideoModeStep& step : kVideoModeSteps) {
        if (step.applies(facts)) {
            // The presentation-only row carries no text, and streaming a null string would be
            // undefined behaviour.
            if (step.sLog != nullptr) {
                VT_LOG_DEBUG << "CCallImpl_Tavel::GetUpdateVideoModeCapability()" << step.sLog;
            }
            // The allowed flag is derived from the reason, so the two cannot disagree: a row
            // allows by carrying eDENIAL_REASON_NONE.
            return CCapability(step.eReason == eDENIAL_REASON_NONE, step.eReason);
        }
    }
    // Not reached while the table ends with a row that applies to everything; it gives the same
    // answer as that row.
    return CCapability(false, eDENIAL_REASON_INVALID_STATE);
}

// Without a connectivity object the answer is false, so a Wi-Fi-only preference then refuses video
// instead of letting it through.
bool CCallImpl::IsVideoOnWiFi()
{
    return m_pNetworkConnectivityUtils &&
           m_pNetworkConnectivityUtils->GetNetworkConnectivityType() == eCONNECTIVITY_WIFI;
}

// Reads the shared settings anew at each call, so a changed preference counts from the next check
// on. Without settings it answers 1, which restricts nothing.
std::int32_t CCallImpl::VideoPreference() const
{
    return m_pConfigurationCapabilities ? m_pConfigurationCapabilities->m_nVideoPreference : 1;
}

CCapability CCallImpl::GetUpdateVideoModeCapability()
{
    // One lock covers the whole gathering, so the table judges facts of a single moment and not,
    // say, the old state with a new pending operation.
    CAutoSyncLock lock(m_Lock);
    CVideoModeFacts facts;
    facts.bServiceAvailable = m_Details.m_bServiceAvailable;
    facts.bOtherPhoneMode = m_Details.m_bOtherPhoneMode;
    facts.bSharedControlMode = m_Details.m_bSharedControl;
    // With no settings this is false, so a shared-control call is refused as not video capable,
    // even though VideoPreference() then falls back to no restriction.
    facts.bVideoAllowed = m_pConfigurationCapabilities && m_pConfigurationCapabilities->m_bVideoAllowed;
    facts.ePendingOperation = m_ePendingOperation;
    facts.nVideoPreference = VideoPreference();
    // The network is asked only when the answer can matter; the comparison comes first for that
    // reason.
    facts.bOnWiFi = facts.nVideoPreference == kVideoPreferenceWiFiOnly && IsVideoOnWiFi();
    facts.bAttached = m_pProviderCall != nullptr;
    facts.bPresentationOnly = m_Details.m_bPresentationOnlyMode;
    facts.bInternalOperation = m_Details.m_bInternalOperationInProgress;
    facts.bRemote = m_Details.m_bRemote;
    facts.bHeldRemotely = m_Details.m_bHeldRemotely;
    facts.eState = m_Details.m_eState;
    facts.bAttachPending = m_bAttachPending;
    return VideoModeCapability(facts);
}

// Reduces the capability to a direction: 0 when allowed, 3 when refused. The lock is held only
// inside the capability call, so the answer can be outdated by the time the host uses it.
std::int32_t CCallImpl::GetAllowedVideoDirection()
{
    const CCapability capability = GetUpdateVideoModeCapability();
    // VideoModeCapability sets the flag and the reason together, so both tests pass or fail as
    // one.
    if (capability.IsAllowed() && capability.GetDenialReason() == eDENIAL_REASON_NONE) {
        return 0;
    }
    VT_LOG_DEBUG << "CCallImpl_Tavel::GetAllowedVideoDirection():" << kVideoDirectionNone;
    return kVideoDirectionNone;
}

CMaxSupportedVideoResolutionsCapability CCallImpl::GetMultiVideoChannelsCapability()
{
    // Allowed only for a conference outside other-phone mode whose stream support version is not
    // -1 and whose resolution list has entries.
    CAutoSyncLock lock(m_Lock);
    CMaxSupportedVideoResolutionsCapability result;
    if (!m_Details.m_bOtherPhoneMode && m_Details.m_nMultiVideoStreamSupportVersion != -1 &&
        m_Details.m_bConference) {
        result.m_resolutions = m_Details.m_maxSupportedVideoResolutions;
        // An empty list leaves the result with the flag and reason it was constructed with, so the
        // host gets a refusal reason and not an allowed capability with nothing in it.
        if (!result.m_resolutions.empty()) {
            result.m_bAllowed = true;
            result.m_unDenialReason = eDENIAL_REASON_NONE;
        }
    }
    std::ostringstream text;
    text << "allowed:" << (result.m_bAllowed ? 1 : 0);
    if (result.m_bAllowed) {
        text << " [";
        for (const media::etVideoResolution eResolution : result.m_resolutions) {
            text << ResolutionText(eResolution);
        }
        text << " ]";
    } else {
        text << " denial reason:" << CCapability::GetCapabilityDenialReasonText(result.m_unDenialReason);
    }
    VT_LOG_DEBUG << "CCallImpl_Tavel::GetMultiVideoChannelsCapability()" << text.str();
    return result;
}

// ---- Requests ----

void CCallImpl::SetReceiveVideoResolutionPreferences(const VideoResolutionPreferences& preferences)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetReceiveVideoResolutionPreferences()";
    CAutoSyncLock lock(m_Lock);
    // The event hands the preferences back with the code, so the host can tell which request
    // failed. Both are captured by value because the host listeners run later, after this method's
    // references are gone.
    const auto refuse = [&](etCallErrorCode eCode) {
        const CallFailure failure(eCode);
        Notify("OnCallSetReceiveVideoResolutionPreferencesFailed",
               [preferences, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
                   listener.OnCallSetReceiveVideoResolutionPreferencesFailed(self, preferences, failure);
               });
    };
    if (const auto eRefusal = PreferenceRefusal()) {
        refuse(*eRefusal);
        LogPreferenceRefusal("SetReceiveVideoResolutionPreferences", *eRefusal);
        return;
    }
    // Checked after the general refusals, so a pending operation on an established call is
    // reported first. The code here is NOT_SUPPORTED, where SetVideoMode answers WIFI_UNAVAILABLE
    // for the same condition.
    if (VideoPreference() == kVideoPreferenceWiFiOnly && !IsVideoOnWiFi()) {
        refuse(eCALL_ERROR_NOT_SUPPORTED);
        return;
    }
    // No pending operation is recorded for a preference request, so it neither blocks other
    // operations nor changes the capabilities. The preferences are copied because the function
    // runs later on the core thread.
    HandOver([preferences](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->SetReceiveVideoResolutionPreferences(preferences);
    });
}

void CCallImpl::SetVideoResolutionPreference(const media::CVideoResolutionPreference& preference)
{
    VT_LOG_DEBUG << "CCallImpl_Tavel::SetVideoResolutionPreference()";
    CAutoSyncLock lock(m_Lock);
    // The lock stays held from this check to the hand-over, so the state it judged cannot change
    // in between.
    if (const auto eRefusal = PreferenceRefusal()) {
        const CallFailure failure(*eRefusal);
        Notify("OnCallSetVideoResolutionPreferenceFailed",
               [preference, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
                   listener.OnCallSetVideoResolutionPreferenceFailed(self, preference, failure);
               });
        LogPreferenceRefusal("SetVideoResolutionPreference", *eRefusal);
        return;
    }
    HandOver([preference](const std::shared_ptr<CProviderCall>& providerCall) {
        providerCall->SetVideoResolutionPreference(preference);
    });
}

// Shared by both preference requests; the caller must hold m_Lock. An empty result means the
// request may go on.
std::optional<etCallErrorCode> CCallImpl::PreferenceRefusal() const
{
    // The comparison relies on the order of the enum: a pending operation refuses only from
    // ESTABLISHED upwards. An alerting call with an operation pending passes, as long as ALERTING
    // is ordered below it.
    if (m_Details.m_eState >= eCALL_STATE_ESTABLISHED && m_ePendingOperation != eCALL_OPERATION_NONE) {
        return eCALL_ERROR_OPERATION_IN_PROGRESS;
    }
    if (m_Details.m_bSharedControl || VideoPreference() == kVideoPreferenceNoMedia) {
        return eCALL_ERROR_NOT_SUPPORTED;
    }
    return std::nullopt;
}

// NOT_SUPPORTED has two causes, and only shared control is logged. It reads the flag again, so the
// caller must still hold the lock under which the refusal was decided.
void CCallImpl::LogPreferenceRefusal(const char* sOperation, etCallErrorCode eCode) const
{
    if (eCode == eCALL_ERROR_NOT_SUPPORTED && m_Details.m_bSharedControl) {
        VT_LOG_ERROR << "CCallImpl_Tavel::" << sOperation
                     << "(): Setting video channel preference operation is not supported in shared control mode.";
    }
}

void CCallImpl::SetVideoMode(etVideoMode eMode)
{
    CAutoSyncLock lock(m_Lock);
    // The first matching check sets the code, and eCALL_ERROR_NONE after the chain means the
    // request goes on. With an operation pending and the call off Wi-Fi, the host hears
    // OPERATION_IN_PROGRESS.
    etCallErrorCode eRefusal = eCALL_ERROR_NONE;
    if (m_ePendingOperation != eCALL_OPERATION_NONE) {
        eRefusal = eCALL_ERROR_OPERATION_IN_PROGRESS;
    } else if (VideoPreference() == kVideoPreferenceNoMedia && !m_Details.m_bSharedControl) {
        // A shared-control call is let past the no-media preference; the presentation-only check
        // still applies to it.
        eRefusal = eCALL_ERROR_NOT_SUPPORTED;
    } else if (VideoPreference() == kVideoPreferenceWiFiOnly && !IsVideoOnWiFi()) {
        eRefusal = eCALL_ERROR_WIFI_UNAVAILABLE;
    } else if (m_Details.m_bPresentationOnlyMode) {
        eRefusal = eCALL_ERROR_NOT_SUPPORTED;
    }
    if (eRefusal != eCALL_ERROR_NONE) {
        const CallFailure failure(eRefusal);
        Notify("OnCallSetVideoModeFailed",
               [eMode, failure](ICallListener& listener, const std::shared_ptr<ICall>& self) {
                   listener.OnCallSetVideoModeFailed(self, eMode, failure);
               });
        return;
    }
    // Recorded before the hand-over, so a second SetVideoMode is refused with
    // OPERATION_IN_PROGRESS and the capability answers the same until a result clears it.
    m_ePendingOperation = eCALL_OPERATION_VIDEO_MODE;
    // Must follow the line above: a direct listener is told at once and may ask for the capability
    // right away, when it has to find the operation pending.
    NotifyCapabilitiesChanged();
    HandOver([eMode](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->SetVideoMode(eMode); });
}

// No check is made and no operation is recorded here; a failure comes back from the provider call
// as an event.
void CCallImpl::AcceptVideo(etVideoMode eMode)
{
    HandOver([eMode](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->AcceptVideo(eMode); });
}

// Despite the name it takes no handler. Like AcceptVideo it only hands the request over, and a
// failure arrives as a provider-call event.
void CCallImpl::DenyVideoWithCompletionHandler()
{
    HandOver([](const std::shared_ptr<CProviderCall>& providerCall) { providerCall->DenyVideo(); });
}

// ---- Getters ----

std::vector<media::CVideoChannel> CCallImpl::GetVideoChannels()
{
    CAutoSyncLock lock(m_Lock);
    // The cached channels are not cleared on detach, so this test is what keeps a detached call
    // from showing its last ones.
    return m_pProviderCall ? m_VideoChannels : std::vector<media::CVideoChannel>();
}

// Only the first channel counts. If it is negotiated but INACTIVE the answer is false, whatever
// the channels after it do.
bool CCallImpl::GetVideoActive()
{
    // Works on a copy, so the tests below need no lock and all look at the same channel.
    const std::vector<media::CVideoChannel> channels = GetVideoChannels();
    return !channels.empty() && channels.front().m_bNegotiatedMediaStatus &&
           channels.front().m_eNegotiatedMediaDirection != media::eMEDIA_DIRECTION_NONE &&
           channels.front().m_eNegotiatedMediaDirection != media::eMEDIA_DIRECTION_INACTIVE;
}

std::int32_t CCallImpl::GetIncomingVideoStatus()
{
    CAutoSyncLock lock(m_Lock);
    return m_pProviderCall ? m_pProviderCall->GetIncomingVideoStatus() : 0;
}

}  // namespace vantorkit
