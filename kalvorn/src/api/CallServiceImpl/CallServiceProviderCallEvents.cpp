// The call service as a listener of its calls' provider calls (the active call, a
// conference about to end), and its queries over the calls.
#include <ostream>

#include "api/APIUtils.h"
#include "api/CallServiceImpl/CallServiceImpl.h"
#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "base/Log.h"
#include "provider/interface/call/ProviderCall.h"

namespace vantorkit {
namespace {

// Neither idle, failed nor ended.
bool IsBusy(etCallState eState)
{
    // An alerting or ignored call therefore counts as busy and keeps its line appearance taken.
    return eState != eCALL_STATE_IDLE && eState != eCALL_STATE_FAILED && eState != eCALL_STATE_ENDED;
}

}  // namespace

// ---- The active call ----

void CCallServiceImpl::OnProviderCallEstablished(const ProviderCallPtr& providerCall)
{
    // A remote call being established leaves the active call as it is, the same rule as in
    // OnProviderCallUnheld().
    if (!providerCall->IsRemote()) {
        SetActiveCall(FindCallByProviderCall(providerCall));
    }
}

void CCallServiceImpl::OnProviderCallJoined(const ProviderCallPtr& providerCall)
{
    // There is no remote test here, unlike for established and unheld calls: a joined call becomes
    // the active one whichever side it is on.
    SetActiveCall(FindCallByProviderCall(providerCall));
}

void CCallServiceImpl::OnProviderCallUnheld(const ProviderCallPtr& providerCall)
{
    if (providerCall->IsRemote()) {
        VT_LOG_DEBUG << "CCallServiceImpl::OnProviderCallUnheld(): Do not set active call as it is remote call.";
        return;
    }
    SetActiveCall(FindCallByProviderCall(providerCall));
}

void CCallServiceImpl::OnProviderCallHeld(const ProviderCallPtr& providerCall)
{
    const std::shared_ptr<ICall> call = FindCallByProviderCall(providerCall);
    // Only a hold of the active call clears it: with call A active, a hold of call B changes
    // nothing. The null test is needed because a lookup that finds nothing would otherwise equal
    // an active call that is not set.
    if (call && call == GetActiveCall()) {
        SetActiveCall(nullptr);
    }
}

void CCallServiceImpl::OnProviderCallEnded(const ProviderCallPtr& providerCall, etEndCallReason,
                                           const std::shared_ptr<CBackgroundTaskAutoLock>&)
{
    // An ended call follows the rule for a held one: the active call is cleared only if it is the
    // call that ended. The call object stays in m_calls as far as this handler is concerned.
    OnProviderCallHeld(providerCall);
}

void CCallServiceImpl::OnProviderCallCapabilitiesChanged(const ProviderCallPtr& providerCall)
{
    VT_LOG_INFO << "CCallServiceImpl::OnProviderCallCapabilitiesChanged()";
    const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(providerCall);
    if (call && call->GetState() == eCALL_STATE_FAILED) {
        SetActiveCall(nullptr);
    }
}

// No collaboration listener exists to hear of content sharing.
void CCallServiceImpl::OnProviderCallContentSharingAvailable(const ProviderCallPtr&,
                                                             const std::shared_ptr<IProviderContentSharing>&)
{
    VT_LOG_INFO << "CCallServiceImpl::OnProviderCallContentSharingAvailable()";
}

void CCallServiceImpl::OnProviderCallContentSharingStarted(const ProviderCallPtr&)
{
    VT_LOG_INFO << "CCallServiceImpl::OnProviderCallContentSharingStarted()";
}

void CCallServiceImpl::OnProviderCallStateChanged(const ProviderCallPtr& providerCall, etProviderCallState eState)
{
    VT_LOG_DEBUG << "CCallServiceImpl::OnProviderCallStateChanged()";
    // Two things must hold before listeners are warned: the provider call is entering its ending
    // state and its details mark it as a conference. Every other change of state stops here.
    if (eState != ePROVIDER_CALL_STATE_ENDING || !providerCall->GetDetails().m_bConference) {
        return;
    }
    // A provider call without a call object in this service gives null, and the listeners are then
    // not called.
    if (const std::shared_ptr<CCallImpl> call = FindCallByProviderCall(providerCall)) {
        NotifyCall("OnCallIsAboutToEnd", &ICallServiceListener::OnCallIsAboutToEnd, call);
    }
}

// ---- Queries ----

ICallService::LineAppearances CCallServiceImpl::GetLineAppearances()
{
    // The list is copied out under the lock, so the caller can walk its copy while the service
    // changes its own.
    CAutoSyncLock lock(m_lock);
    return m_lineAppearances;
}

// Tells whether a new call could be made now, and reserves nothing: the answer may be out of date
// once the lock is released. A positive line id asks about that one line; zero or less asks
// whether there is room on any line.
CCapability CCallServiceImpl::CreateCallCapabilityForCallCreationInfo(const CCallCreationInfo& info)
{
    CAutoSyncLock lock(m_lock);
    if (!m_bStarted || !m_pCallManager) {
        return CCapability(false, eDENIAL_REASON_INVALID_STATE);
    }
    if (info.lineAppearanceId <= 0) {
        if (m_lineAppearances.empty()) {
            return CCapability(false, eDENIAL_REASON_INVALID_STATE);
        }
        // Counts busy calls, not distinct lines, and remote calls count too. With two line
        // appearances and one busy call, 2 > 1 allows another call; with a second busy call, 2 > 2
        // fails and the answer is a denial.
        const auto nBusy = static_cast<std::size_t>(
            std::count_if(m_calls.begin(), m_calls.end(),
                          [](const std::shared_ptr<CCallImpl>& call) { return IsBusy(call->GetState()); }));
        return nBusy == 0 || m_lineAppearances.size() > nBusy ? CCapability(true, eDENIAL_REASON_NONE)
                                                              : CCapability(false, eDENIAL_REASON_INVALID_STATE);
    }
    const bool bKnownLine =
        std::any_of(m_lineAppearances.begin(), m_lineAppearances.end(),
                    [&info](const CLineAppearance& line) { return line.m_nLineAppearanceId == info.lineAppearanceId; });
    // An unknown line gets a different reason from a busy one, so the caller can tell a wrong id
    // from a line that may become free later.
    if (!bKnownLine) {
        return CCapability(false, eDENIAL_REASON_NOT_SUPPORTED);
    }
    // One busy call on the line is enough, local or remote. A failed or ended call that is still
    // in m_calls does not hold the line.
    const bool bLineBusy = std::any_of(m_calls.begin(), m_calls.end(), [&info](const std::shared_ptr<CCallImpl>& call) {
        return call->GetLineAppearanceId() == info.lineAppearanceId && IsBusy(call->GetState());
    });
    return bLineBusy ? CCapability(false, eDENIAL_REASON_INVALID_STATE) : CCapability(true, eDENIAL_REASON_NONE);
}

bool CCallServiceImpl::HasAcceptedLocalCalls()
{
    static constexpr char kPrefix[] = "CCallServiceImpl::HasAcceptedLocalCalls(): ";
    CAutoSyncLock lock(m_lock);
    if (m_calls.empty()) {
        VT_LOG_DEBUG << kPrefix << "No calls found";
        return false;
    }
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        if (call->IsRemote()) {
            continue;
        }
        // An idle call would count only for a provider call of another kind than this system's.
        const etCallState eState = call->GetState();
        // This is stricter than HasLocalCalls(): a local call that is only alerting gives false
        // here and true there. The search stops at the first call that counts.
        if (eState != eCALL_STATE_IDLE && eState != eCALL_STATE_ALERTING && eState != eCALL_STATE_IGNORED &&
            eState != eCALL_STATE_FAILED && eState != eCALL_STATE_ENDED) {
            VT_LOG_DEBUG << kPrefix << "Found call in state = " << eState;
            return true;
        }
    }
    VT_LOG_DEBUG << kPrefix << "Did not find active local call";
    return false;
}

bool CCallServiceImpl::HasLocalCalls()
{
    static constexpr char kPrefix[] = "CCallServiceImpl::HasLocalCalls(): ";
    CAutoSyncLock lock(m_lock);
    if (m_calls.empty()) {
        VT_LOG_DEBUG << kPrefix << "No calls found";
        return false;
    }
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        const etCallState eState = call->GetState();
        // Only failed and ended calls are left out, so an idle, alerting or ignored local call is
        // enough for true.
        if (!call->IsRemote() && eState != eCALL_STATE_FAILED && eState != eCALL_STATE_ENDED) {
            VT_LOG_DEBUG << kPrefix << "Found call in state = " << eState;
            return true;
        }
    }
    VT_LOG_DEBUG << kPrefix << "Did not find local call";
    return false;
}

std::shared_ptr<ICall> CCallServiceImpl::GetCallBySessionIds(const std::string& sGlobalSessionId,
                                                             const std::string& sDialogId, bool bRemote)
{
    CAutoSyncLock lock(m_lock);
    for (const std::shared_ptr<CCallImpl>& call : m_calls) {
        // The side is part of the key: a local call is not returned for a remote request, even
        // when its ids match.
        if (call->IsRemote() != bRemote) {
            continue;
        }
        const std::string sCallGlobalSessionId = call->GetGlobalSessionId();
        const std::string sCallDialogId = call->GetDialogId();
        // Either id is enough on its own. An id that the call does not have is skipped, since two
        // empty texts would compare equal and return an unrelated call. A call with only the
        // dialog id "d1" is thus found by "d1", whatever global session id is asked for.
        if ((!sCallGlobalSessionId.empty() && sCallGlobalSessionId == sGlobalSessionId) ||
            (!sCallDialogId.empty() && sCallDialogId == sDialogId)) {
            return call;
        }
    }
    return nullptr;
}

std::string CCallServiceImpl::MakeDialableRemoteAddress(const std::string& sAddress)
{
    // The namespace must be spelled out: the plain name would find this member, which takes one
    // argument, and hide the free function that takes the dialing rules as well.
    return vantorkit::MakeDialableRemoteAddress(m_pDialingRules, sAddress);
}

bool CCallServiceImpl::HasAnsweredAcdCall()
{
    CAutoSyncLock lock(m_lock);
    // Answered alone is not enough: an ACD call that was answered and then failed or ended no
    // longer counts, even while it is still in m_calls.
    return std::any_of(m_calls.begin(), m_calls.end(), [](const std::shared_ptr<CCallImpl>& call) {
        const etCallState eState = call->GetState();
        return call->IsAcdCall() && call->IsAnswered() && eState != eCALL_STATE_FAILED && eState != eCALL_STATE_ENDED;
    });
}

void CCallServiceImpl::OnOperatingMeasurementsCollectorGetMeasurements(std::ostream& stream)
{
    stream << "CA OM: Call Service Operating Measurements (CA OM)\n";
    // The count is taken as the report is written, and this method takes no lock of its own around
    // it.
    stream << "CA OM: Number of calls : current: " << GetCallCount() << "\n";
    stream << "CA OM: ----------------------------------\n";
}

}  // namespace vantorkit
