// Fakes of the provider level for tests of the call objects and the call
// service: an identity of a chosen type, a provider call that records what it is
// asked to do, and a call provider that makes such calls (reported the way the
// HTTP call provider reports them) or refuses to.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "provider/cellularcallstatus/CellularCallStatusProvider.h"
#include "provider/interface/call/CallProvider.h"
#include "provider/interface/call/ProviderCall.h"
#include "provider/interface/call/ProviderCallCreationInfo.h"
#include "provider/interface/common/Identity.h"
#include "provider/networkconnectivity/NetworkConnectivityProvider.h"

namespace vantorkit::test {

class CFakeIdentity : public CIdentity {
public:
    CFakeIdentity(std::shared_ptr<ICoreFacilities> coreFacilities, std::int32_t nType)
        : CIdentity(std::move(coreFacilities)), m_nType(nType)
    {
    }
    const std::string& GetUserId() const override { return m_sUserId; }
    std::int32_t GetType() const override { return m_nType; }
    void Register() override {}
    void Unregister() override {}

private:
    std::string m_sUserId = "user";
    std::int32_t m_nType;
};

// Records each operation by name ("Start", "End", "SetRemoteAddress <address>",
// "SetSubject <subject>"); answers the state it is given.
class CFakeProviderCall : public CProviderCall {
public:
    explicit CFakeProviderCall(void* pContext = nullptr) : CProviderCall(nullptr, "TEST", pContext) {}

    void Start() override { Record("Start"); }
    void Hold() override { Record("Hold"); }
    void SetRemoteAddress(const std::string& sAddress) override
    {
        Record("SetRemoteAddress " + sAddress);
        CProviderCall::SetRemoteAddress(sAddress);
    }
    void SetSubject(const std::string& sSubject) override
    {
        Record("SetSubject " + sSubject);
        CProviderCall::SetSubject(sSubject);
    }
    bool MuteAudio(bool bMute) override
    {
        Record(bMute ? "MuteAudio true" : "MuteAudio false");
        m_Details.m_bAudioMuted = bMute;
        return true;
    }
    void DenyVideo() override { Record("DenyVideo"); }
    etProviderCallState GetState() const override { return state; }
    void End() override
    {
        Record("End");
        if (onEnd) {
            onEnd();
        }
    }

    CCallDetails& Details() { return m_Details; }
    std::vector<std::string> Operations() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Operations;
    }

    std::atomic<etProviderCallState> state{ePROVIDER_CALL_STATE_IDLE};
    // Runs after End is recorded.
    std::function<void()> onEnd;

private:
    void Record(std::string operation)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Operations.push_back(std::move(operation));
    }

    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Operations;
};

// Provider type 2. On the core thread only, like every call provider.
class CFakeCallProvider : public CCallProvider, public std::enable_shared_from_this<CFakeCallProvider> {
public:
    std::shared_ptr<CProviderCall> CreateCall(const CProviderCallCreationInfo& info) override
    {
        ++creations;
        lastInfo = info;
        if (!makesCalls) {
            return nullptr;
        }
        auto call = std::make_shared<CFakeProviderCall>(info.context);
        call->state = initialState;
        // As the HTTP call session takes it from the record.
        call->Details().m_eCallType = info.callType;
        calls.push_back(call);
        made.push_back(call);
        if (removesEndedCalls) {
            std::weak_ptr<CFakeCallProvider> weakSelf = weak_from_this();
            std::weak_ptr<CFakeProviderCall> weakCall = call;
            call->onEnd = [weakSelf, weakCall] {
                const auto self = weakSelf.lock();
                const auto ended = weakCall.lock();
                if (self && ended) {
                    self->Remove(ended);
                }
            };
        }
        const std::shared_ptr<CCallProvider> self = shared_from_this();
        NotifyLiveListeners([&](ICallProviderListener& listener) {
            listener.OnCallProviderCallCreated(self, info.identity, call, info.context);
        });
        return call;
    }
    void ProcessIncomingCallPushNotificationMessage(const std::shared_ptr<IIncomingCallPushNotificationMessage>&,
                                                    const std::shared_ptr<CIdentity>&,
                                                    const PushCompletion<IIncomingCallPushNotificationMessage>&,
                                                    void*) override
    {
    }
    void ProcessIncomingBLACallPushNotificationMessage(const std::shared_ptr<IIncomingBLACallPushNotificationMessage>&,
                                                       const std::shared_ptr<CIdentity>&,
                                                       const PushCompletion<IIncomingBLACallPushNotificationMessage>&,
                                                       void*) override
    {
    }
    void RequestToStartCall(const std::shared_ptr<CProviderCall>&, bool) override {}
    std::int32_t GetType() override { return 2; }
    void Shutdown(const ShutdownCompletion& completion) override
    {
        if (holdsShutdown) {
            heldShutdowns.push_back(completion);
        } else {
            completion();
        }
    }
    void Start() override {}
    void Shutdown() override {}
    bool IsStarted() override { return true; }
    void Suspend() override {}
    void Resume() override {}

    // The provider lets go of the call: its listeners hear it is being destroyed.
    void Remove(const std::shared_ptr<CFakeProviderCall>& call)
    {
        call->NotifyProviderCallBeingDestroyed(call);
        std::erase(calls, call);
    }

    // Makes no calls and keeps its shutdown completions until the test runs them.
    static std::shared_ptr<CFakeCallProvider> Silent()
    {
        auto provider = std::make_shared<CFakeCallProvider>();
        provider->makesCalls = false;
        provider->holdsShutdown = true;
        return provider;
    }

    bool makesCalls = true;
    bool holdsShutdown = false;
    std::vector<ShutdownCompletion> heldShutdowns;
    etProviderCallState initialState = ePROVIDER_CALL_STATE_IDLE;
    // An ended call is let go of at once.
    bool removesEndedCalls = false;
    std::atomic<int> creations{0};
    CProviderCallCreationInfo lastInfo;
    // The calls it has not let go of, and every call it made.
    std::vector<std::shared_ptr<CFakeProviderCall>> calls;
    std::vector<std::shared_ptr<CFakeProviderCall>> made;
};

// Network facts the test sets: connected, on Wi-Fi unless told otherwise.
class CFakeConnectivity : public INetworkConnectivityUtils {
public:
    bool HasNetworkConnectivity() override { return type != eCONNECTIVITY_NONE; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses() override { return {}; }
    std::vector<CTransportAddress> GetLocalNetworkAddresses(etNetworkConnectivityType) override { return {}; }
    void UpdateNetworkConnectivityStatus() override {}
    etNetworkConnectivityType GetNetworkConnectivityType() override { return type; }
    etNetworkConnectivityType GetLocalAddressConnectivityType(const CTransportAddress&) override { return type; }

    std::atomic<etNetworkConnectivityType> type{eCONNECTIVITY_WIFI};
};

// Cellular calls as the test says; counts the questions.
class CFakeCellularCallStatus : public ICellularCallStatusProvider {
public:
    bool HasCellularCall() override
    {
        ++asked;
        return hasCall;
    }
    void Start() override { started = true; }
    void Shutdown() override { started = false; }
    bool IsStarted() override { return started; }
    void Suspend() override {}
    void Resume() override {}
    void OnIncomingCall() override {}
    void OnActiveCall() override {}
    void OnDisconnectedCall() override {}

    // Tells the registered listeners, as the provider does on the core thread.
    void ReportStatus(bool bHasCall)
    {
        NotifyLiveListeners([&](ICellularCallStatusProviderListener& listener) {
            listener.OnCellularCallStatusChange(bHasCall);
        });
    }

    std::atomic<bool> started{false};

    std::atomic<bool> hasCall{false};
    std::atomic<int> asked{0};
};

}  // namespace vantorkit::test
