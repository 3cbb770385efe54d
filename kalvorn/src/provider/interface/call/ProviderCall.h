// The provider-level call: what a call provider creates for one call and what the
// call object drives and listens to. The base holds what every provider call
// shares (details, listeners, the abort mark, the operation in progress); the HTTP
// call session overrides the operations it supports. Core thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/Listenable.h"
#include "provider/interface/call/CallDetails.h"
#include "provider/interface/call/CallFailure.h"
#include "provider/interface/call/ProviderCallState.h"

namespace vantorkit {

class CBackgroundTaskAutoLock;
class CProviderCall;
class ICoreFacilities;

using ProviderCallPtr = std::shared_ptr<CProviderCall>;

// Why a call ended: 0 here, 1 at the far end.
enum etEndCallReason : std::int32_t {
    eEND_CALL_REASON_LOCAL = 0,
    eEND_CALL_REASON_REMOTE = 1,
};

// Operations of a call.
enum etProviderCallOperation : std::uint32_t {
    ePROVIDER_CALL_OPERATION_NONE = 0,
    ePROVIDER_CALL_OPERATION_START = 1,
    ePROVIDER_CALL_OPERATION_END = 2,
    ePROVIDER_CALL_OPERATION_ACCEPT = 3,
    ePROVIDER_CALL_OPERATION_IGNORE = 4,
    ePROVIDER_CALL_OPERATION_DENY = 5,
    ePROVIDER_CALL_OPERATION_HOLD = 6,
    ePROVIDER_CALL_OPERATION_UNHOLD = 7,
    ePROVIDER_CALL_OPERATION_SENDDIGITS = 8,
    ePROVIDER_CALL_OPERATION_TRANSFER_UNATTENDED = 9,
    ePROVIDER_CALL_OPERATION_TRANSFER_ATTENDED = 10,
    ePROVIDER_CALL_OPERATION_MAIN_VIDEO_SET = 11,
    ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCES = 12,
    ePROVIDER_CALL_OPERATION_VIDEO_SET_RESOLUTION_PREFERENCE = 13,
    ePROVIDER_CALL_OPERATION_REFRESH_ESTABLISHED = 14,
    ePROVIDER_CALL_OPERATION_REFRESH_HELD = 15,
    ePROVIDER_CALL_OPERATION_PRESENTATION_VIDEO_SET = 16,
    ePROVIDER_CALL_OPERATION_SEND_INFO = 17,
    ePROVIDER_CALL_OPERATION_BEGIN_TUNNEL = 18,
    ePROVIDER_CALL_OPERATION_SIGNAL_REOFFER = 19,
};

// The events of a provider call, on the core thread; the call is the first argument.
class IProviderCallListener {
public:
    virtual ~IProviderCallListener() = default;

    virtual void OnProviderCallHoldFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    // The background task keeps the application running until the listeners are done; may be empty.
    virtual void OnProviderCallEnded(const ProviderCallPtr& call, etEndCallReason eReason,
                                     const std::shared_ptr<CBackgroundTaskAutoLock>& backgroundTask) = 0;
    virtual void OnProviderCallFailed(const ProviderCallPtr& call, CallFailure failure) = 0;
    virtual void OnProviderCallStateChanged(const ProviderCallPtr& call, etProviderCallState eState) = 0;
    virtual void OnProviderCallCapabilitiesChanged(const ProviderCallPtr& call) = 0;
    // The provider lets go of the call.
    virtual void OnProviderCallBeingDestroyed(const ProviderCallPtr& call) = 0;
};

// Every event ignored unless overridden.
class IEmptyProviderCallListener : public IProviderCallListener {
public:
    void OnProviderCallHoldFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallEnded(const ProviderCallPtr&, etEndCallReason,
                             const std::shared_ptr<CBackgroundTaskAutoLock>&) override
    {
    }
    void OnProviderCallFailed(const ProviderCallPtr&, CallFailure) override {}
    void OnProviderCallStateChanged(const ProviderCallPtr&, etProviderCallState) override {}
    void OnProviderCallCapabilitiesChanged(const ProviderCallPtr&) override {}
    void OnProviderCallBeingDestroyed(const ProviderCallPtr&) override {}
};

class CProviderCall : public CListenable<IProviderCallListener> {
public:
    // The context is the creator's and is carried, never dereferenced.
    CProviderCall(std::shared_ptr<ICoreFacilities> coreFacilities, std::string sProviderType, void* pContext);
    ~CProviderCall() override;
    CProviderCall(const CProviderCall&) = delete;
    CProviderCall& operator=(const CProviderCall&) = delete;

    // What the base does not support does nothing.
    virtual void Start() {}
    virtual void End() {}
    virtual void Hold() {}
    virtual etProviderCallState GetState() const { return ePROVIDER_CALL_STATE_IDLE; }
    virtual etProviderCallState GetPreviousState() const { return ePROVIDER_CALL_STATE_IDLE; }
    virtual void SetMediaResourceAvailability(bool) {}
    // Logs "wait: <true|false>".
    virtual void SetWaitingForMediaResourceAvailability(bool bWait);

    // An empty id is ignored.
    virtual void SetCallId(const std::string& sCallId);
    const std::string& GetCallId() const { return m_Details.m_sCallID; }

    // The abort mark: a session started while it is set fails to start.
    virtual void SetSessionAborted() { m_bSessionAborted = true; }
    virtual void ClearSessionAborted() { m_bSessionAborted = false; }
    bool IsSessionAborted() const { return m_bSessionAborted; }

    void* GetContext() const { return m_pContext; }
    const std::string& GetProviderType() const { return m_sProviderType; }
    etProviderCallOperation GetMidCallOperation() const { return m_eMidCallOperation; }

    // Tells the listeners that the provider lets go of the call.
    void NotifyProviderCallBeingDestroyed(const ProviderCallPtr& call);

protected:
    // Each live listener of a copy of the set, skipping those removed meanwhile.
    template <class Notify>
    void NotifyListeners(Notify&& notify)
    {
        NotifyLiveListeners(std::forward<Notify>(notify));
    }

    bool m_bSessionAborted = false;
    CCallDetails m_Details;
    void* const m_pContext;
    std::shared_ptr<ICoreFacilities> m_pCoreFacilities;
    const std::string m_sProviderType;
    bool m_bIsWaitingForMediaResourceAvailability = false;
    bool m_bMediaResourceAvailable = true;
    etProviderCallOperation m_eMidCallOperation = ePROVIDER_CALL_OPERATION_NONE;
};

}  // namespace vantorkit
