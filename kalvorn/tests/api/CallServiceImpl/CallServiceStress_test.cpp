// Host threads create, start, hold, query and end calls while the core thread attaches
// their provider calls and lets go of them, and a host delegate queue drains the
// callback queue with listeners that read the service and the calls. Meant for
// ThreadSanitizer (label "tsan"), which reports any data race and any two locks
// taken in both orders; it runs in the ordinary suite as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/CallServiceImpl/CallServiceImpl.h"
#include "provider/callmanager/CallManager.h"
#include "support/CapturingLogSink.h"
#include "support/FakeCalls.h"
#include "support/RecordingPowerManagement.h"
#include "support/RunningHub.h"

namespace vantorkit {
namespace {

constexpr int kHostThreads = 4;
constexpr int kCallsPerThread = 25;

// Reads the service and the call from each event, as a host would.
class CQueryingListener : public IEmptyCallListener, public ICallServiceListener {
public:
    using CallPtr = std::shared_ptr<ICall>;

    explicit CQueryingListener(ICallService& service) : m_Service(service) {}

    void OnCallServiceCallCreated(const ServicePtr&, const CallPtr& call) override
    {
        call->GetState();
        call->IsRemote();
        m_Service.GetCallCount();
        ++created;
    }
    void OnCallServiceCallRemoved(const ServicePtr&, const CallPtr& call) override
    {
        call->GetRemoteAddress();
        m_Service.HasInitiatingCall();
        ++removed;
    }
    void OnCallFailed(const CallPtr& call, CallFailure) override { call->GetState(); }
    void OnCallUnholdFailed(const CallPtr& call, CallFailure failure) override
    {
        call->IsSpeakerSilenced();
        if (failure.m_eError == eCALL_ERROR_OPERATION_IN_PROGRESS) {
            ++unholdRefused;
        }
    }

    std::atomic<int> created{0};
    std::atomic<int> removed{0};
    std::atomic<int> unholdRefused{0};

private:
    ICallService& m_Service;
};

TEST(CallServiceStressTest, HostThreadsCreateStartHoldAndEndCallsWhileTheCoreThreadAttachesAndRemovesThem)
{
    test::CCapturingLogSink log(0);
    test::CRunningHub core;
    auto identity = std::make_shared<test::CFakeIdentity>(core.hub, 2);
    auto provider = std::make_shared<test::CFakeCallProvider>();
    provider->removesEndedCalls = true;
    CUserConfiguration user;
    user.m_HTTPUserConfiguration.m_bEnabled = true;
    const std::shared_ptr<CCallServiceImpl> service = MakeSharedCallServiceImpl(
        core.hub, CCallManager::Create({provider}), {identity}, CDialingRulesConfiguration(),
        std::make_shared<test::CFakeCellularCallStatus>(), std::make_shared<test::CFakeConnectivity>(),
        std::make_shared<test::CRecordingPowerManagement>(), nullptr, user, CMediaConfiguration(), nullptr, nullptr);
    CQueryingListener listener(*service);
    service->AddListener(&listener);
    core.OnLoop([&] { service->Start(); });

    // The host's delegate queue.
    std::atomic<bool> hostDone{false};
    std::thread delegateQueue([&] {
        while (!hostDone) {
            core.DrainHost();
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> hosts;
    for (int i = 0; i < kHostThreads; ++i) {
        hosts.emplace_back([&, i] {
            for (int n = 0; n < kCallsPerThread; ++n) {
                CCallCreationInfo info;
                info.callType = eCALL_TYPE_HTTP_MEETME;
                info.serviceGatewayURL = "https://calls.example.com/discovery";
                info.remoteAddress = std::to_string(1000 * i + n);
                const std::shared_ptr<ICall> call = service->CreateCall(info);
                ASSERT_NE(call, nullptr);
                call->AddListener(&listener);
                call->Start();
                call->Hold();
                // Refused while the hold is pending, told from this thread.
                call->Unhold();
                call->SilenceSpeaker(false);
                call->SendDigits({eDTMF_1});
                call->CanAutoAnswer();
                service->GetCallById(call->GetCallId());
                // The core thread looks calls up too, while other hosts add theirs.
                core.hub->PostEventLoopMethod([service, call] { service->GetCallById(call->GetCallId()); });
                service->HasHeldCall();
                service->GetActiveCall();
                call->End();
            }
        });
    }
    for (std::thread& host : hosts) {
        host.join();
    }
    // Everything the hosts posted has run, then what the attachments posted in turn (the
    // operations asked before them): each call was attached, started, ended and let go of.
    core.Settle();
    core.Settle();
    hostDone = true;
    delegateQueue.join();
    core.DrainHost();

    constexpr int kCalls = kHostThreads * kCallsPerThread;
    EXPECT_EQ(provider->creations, kCalls);
    EXPECT_EQ(service->GetCallCount(), 0U);
    EXPECT_EQ(listener.created, kCalls);
    EXPECT_EQ(listener.removed, kCalls);
    EXPECT_EQ(listener.unholdRefused, kCalls);
    ASSERT_EQ(provider->made.size(), static_cast<std::size_t>(kCalls));
    for (const std::shared_ptr<test::CFakeProviderCall>& call : provider->made) {
        const std::vector<std::string> operations = call->Operations();
        const auto start = std::find(operations.begin(), operations.end(), "Start");
        ASSERT_NE(start, operations.end());
        EXPECT_NE(std::find(start, operations.end(), "Hold"), operations.end()) << "held after the start";
        EXPECT_EQ(operations.back(), "End");
    }
    service->RemoveListener(&listener);
    core.OnLoop([&] { service->Shutdown(nullptr); });
    // Queued records hold the service, which holds the hub that queues them.
    core.DrainHost();
}

}  // namespace
}  // namespace vantorkit
