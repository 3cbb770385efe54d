// A test's direct access to the state a call object caches.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"

namespace vantorkit {

// What a call's capabilities are computed from. The defaults describe an attached,
// local, established call that every getter but unhold and join allows.
struct CallState {
    bool serviceAvailable = true;
    bool attached = true;
    bool presentationOnly = false;
    etCallOperation pending = eCALL_OPERATION_NONE;
    bool cellularCall = false;
    bool internalOperation = false;
    bool remote = false;
    etCallState state = eCALL_STATE_ESTABLISHED;
    etCallState stateBeforeRenegotiation = eCALL_STATE_IDLE;
    std::int32_t callType = 0;
    bool sharedControl = false;
    bool otherPhone = false;
    bool earlyMedia = false;
    bool muted = false;
    bool silenced = false;
    bool autoAnswer = false;
    bool heldRemotely = false;
    bool conference = false;
    // Not attached and no attachment awaited (attached false as well).
    bool detached = false;
};

// Sets a call's cached state directly, as the provider-call events would.
struct CCallImplStateProbe {
    static void Set(CCallImpl& call, const CallState& given, const std::shared_ptr<CProviderCall>& providerCall)
    {
        CAutoSyncLock lock(call.m_Lock);
        call.m_pProviderCall = given.attached ? providerCall : nullptr;
        call.m_ePendingOperation = given.pending;
        call.m_eStateBeforeRenegotiation = given.stateBeforeRenegotiation;
        CCallDetails& details = call.m_Details;
        details.m_bServiceAvailable = given.serviceAvailable;
        details.m_bPresentationOnlyMode = given.presentationOnly;
        details.m_bInternalOperationInProgress = given.internalOperation;
        details.m_bRemote = given.remote;
        details.m_eState = given.state;
        details.m_eCallType = given.callType;
        details.m_bSharedControl = given.sharedControl;
        details.m_bOtherPhoneMode = given.otherPhone;
        details.m_bEarlyMedia = given.earlyMedia;
        details.m_bAudioMuted = given.muted;
        details.m_bSpeakerSilenced = given.silenced;
        details.m_bAutoAnswer = given.autoAnswer;
        details.m_bHeldRemotely = given.heldRemotely;
        details.m_bConference = given.conference;
        if (given.detached) {
            call.m_bAttachPending = false;
        }
    }
    // Any further change of the cached details, under the call's lock.
    static void Edit(CCallImpl& call, const std::function<void(CCallDetails&)>& edit)
    {
        CAutoSyncLock lock(call.m_Lock);
        edit(call.m_Details);
    }
};

}  // namespace vantorkit
