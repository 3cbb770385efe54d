// The host's control operations on a call: what each hands to the provider call,
// and the refusals, told to both listener lists and handing nothing over.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/tavel/CallImpl_Tavel/CallImpl_Tavel.h"
#include "support/FakeCalls.h"
#include "support/ManualEventLoop.h"
#include "support/RecordingPowerManagement.h"

namespace vantorkit {
namespace {

using Strings = std::vector<std::string>;

// A provider call that records the control operations it is handed.
class CControlledProviderCall : public test::CFakeProviderCall {
public:
    void Hold() override { Record("Hold"); }
    void Unhold() override { Record("Unhold"); }
    void Join() override { Record("Join"); }
    void Deny(etCallDenialReason eReason) override { Record("Deny " + std::to_string(eReason)); }
    void SendDigits(const std::vector<etCallDTMFTones>& tones) override
    {
        std::string keys;
        for (const etCallDTMFTones tone : tones) {
            keys += "0123456789*#ABCD"[tone];
        }
        Record("SendDigits " + keys);
    }
    void UnattendedTransfer(const std::string& sTarget) override { Record("UnattendedTransfer " + sTarget); }
    void UnattendedTransferToVoicemail(const std::string& sTarget) override
    {
        Record("UnattendedTransferToVoicemail " + sTarget);
    }
    void AttendedTransfer(const std::shared_ptr<CProviderCall>& other) override
    {
        Record(std::string("AttendedTransfer ") + (other ? "call" : "none"));
    }
    bool SilenceSpeaker(bool bSilence) override
    {
        Record(std::string("SilenceSpeaker ") + (bSilence ? "true" : "false"));
        return true;
    }

    Strings Controls() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Controls;
    }

private:
    void Record(std::string operation)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Controls.push_back(std::move(operation));
    }

    mutable std::mutex m_Mutex;
    Strings m_Controls;
};

// The refusals heard, as "<event> <code>".
class CRefusalRecorder : public IEmptyCallListener {
public:
    void OnCallHoldFailed(const CallPtr&, CallFailure failure) override { Add("OnCallHoldFailed", failure); }
    void OnCallUnholdFailed(const CallPtr&, CallFailure failure) override { Add("OnCallUnholdFailed", failure); }
    void OnCallJoinFailed(const CallPtr&, CallFailure failure) override { Add("OnCallJoinFailed", failure); }
    void OnCallTransferFailed(const CallPtr&, CallFailure failure) override { Add("OnCallTransferFailed", failure); }
    void OnCallSpeakerSilenceFailed(const CallPtr&, bool bRequested, CallFailure failure) override
    {
        Add(std::string("OnCallSpeakerSilenceFailed ") + (bRequested ? "true" : "false"), failure);
    }

    Strings Events() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }

private:
    void Add(const std::string& sEvent, CallFailure failure)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Events.push_back(sEvent + " " + std::to_string(failure.m_eError));
    }

    mutable std::mutex m_Mutex;
    Strings m_Events;
};

class CallImplControlTest : public ::testing::Test {
protected:
    CallImplControlTest()
    {
        settings->m_nVoIPCallingPreference = 1;
        parameters.m_pCoreFacilities = hub;
        parameters.m_pConfigurationCapabilities = settings;
        parameters.m_pPowerManagement = std::make_shared<test::CRecordingPowerManagement>();
    }
    ~CallImplControlTest() override { hub->ProcessAllCallbacks(); }

    // A call with its provider call attached, heard by both lists.
    std::shared_ptr<CCallImpl> MakeCall()
    {
        auto call = std::make_shared<CCallImpl>(parameters, true);
        call->AddListener(&host);
        call->AddInternalListener(direct);
        call->SetProviderCall(providerCall);
        return call;
    }
    // Each step once the core thread has run what the one before posted. A loop runs once.
    void RunSteps(const std::vector<std::function<void()>>& steps) { test::RunSteps(*loop, steps); }

    std::shared_ptr<test::CManualEventLoop> loop = std::make_shared<test::CManualEventLoop>();
    std::shared_ptr<test::CLoopFacilities> hub = std::make_shared<test::CLoopFacilities>(loop);
    std::shared_ptr<CCallConfigurationCapabilities> settings = std::make_shared<CCallConfigurationCapabilities>();
    CCallImplParameters parameters;
    std::shared_ptr<CControlledProviderCall> providerCall = std::make_shared<CControlledProviderCall>();
    CRefusalRecorder host;
    std::shared_ptr<CRefusalRecorder> direct = std::make_shared<CRefusalRecorder>();
};

struct Refusal {
    const char* name;
    // Details of the provider call the call reads when it is attached.
    std::function<void(CCallDetails&)> details;
    // Operations asked first (they are handed over), then the one refused.
    std::function<void(CCallImpl&)> before;
    std::function<void(CCallImpl&)> refused;
    const char* heard;
};

void PrintTo(const Refusal& row, std::ostream* os) { *os << row.name; }

class CallRefusalTest : public CallImplControlTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CallRefusalTest, IsToldToBothListsAndHandsNothingOver)
{
    const Refusal& row = GetParam();
    if (row.details) {
        row.details(providerCall->Details());
    }
    const std::shared_ptr<CCallImpl> call = MakeCall();
    std::size_t handedOver = 0;
    RunSteps({
        [&] {
            if (row.before) {
                row.before(*call);
            }
        },
        [&] {
            handedOver = providerCall->Controls().size();
            row.refused(*call);
        },
        [&] { EXPECT_EQ(providerCall->Controls().size(), handedOver); },
    });
    EXPECT_EQ(direct->Events(), (Strings{row.heard}));
    hub->ProcessAllCallbacks();
    EXPECT_EQ(host.Events(), (Strings{row.heard}));
}

const auto hold = [](CCallImpl& call) { call.Hold(); };
const auto transferToNobody = [](CCallImpl& call) { call.UnattendedTransfer("", false); };

INSTANTIATE_TEST_SUITE_P(
    Table, CallRefusalTest,
    ::testing::Values(
        Refusal{"SecondHold", nullptr, hold, hold, "OnCallHoldFailed 1"},
        Refusal{"UnholdDuringHold", nullptr, hold, [](CCallImpl& c) { c.Unhold(); }, "OnCallUnholdFailed 1"},
        Refusal{"JoinDuringHold", nullptr, hold, [](CCallImpl& c) { c.Join(); }, "OnCallJoinFailed 1"},
        Refusal{"TransferDuringHold", nullptr, hold,
                [](CCallImpl& c) { c.UnattendedTransfer("sip:carol@example.com", false); }, "OnCallTransferFailed 1"},
        Refusal{"AttendedTransferDuringUnhold", nullptr, [](CCallImpl& c) { c.Unhold(); },
                [](CCallImpl& c) { c.AttendedTransfer(nullptr); }, "OnCallTransferFailed 1"},
        Refusal{"HoldOfARemoteCall", [](CCallDetails& d) { d.m_bRemote = true; }, nullptr, hold,
                "OnCallHoldFailed 13"},
        Refusal{"VoicemailInSharedControl", [](CCallDetails& d) { d.m_bSharedControl = true; }, nullptr,
                [](CCallImpl& c) { c.UnattendedTransferToVoicemail("8000", false); }, "OnCallTransferFailed 22"},
        Refusal{"AttendedTransferOfAConference", [](CCallDetails& d) { d.m_bConference = true; }, nullptr,
                [](CCallImpl& c) { c.AttendedTransfer(nullptr); }, "OnCallTransferFailed 22"},
        // Host input never aborts the process: an empty target or a missing or foreign call is 14.
        Refusal{"EmptyTransferTarget", nullptr, nullptr, transferToNobody, "OnCallTransferFailed 14"},
        Refusal{"EmptyVoicemailTarget", nullptr, nullptr,
                [](CCallImpl& c) { c.UnattendedTransferToVoicemail("", true); }, "OnCallTransferFailed 14"},
        Refusal{"NoOtherCall", nullptr, nullptr, [](CCallImpl& c) { c.AttendedTransfer(nullptr); },
                "OnCallTransferFailed 14"},
        Refusal{"ItselfAsTheOtherCall", nullptr, nullptr,
                [](CCallImpl& c) { c.AttendedTransfer(c.shared_from_this()); }, "OnCallTransferFailed 14"},
        Refusal{"SilenceInPresentationOnlyMode", nullptr,
                [](CCallImpl& c) { c.SetPresentationOnlyMode(true); },
                [](CCallImpl& c) { c.SilenceSpeaker(true); }, "OnCallSpeakerSilenceFailed true 22"}),
    ::testing::PrintToStringParamName());

TEST_F(CallImplControlTest, AcceptedOperationsAreHandedOverInTheOrderAsked)
{
    const std::shared_ptr<CCallImpl> call = MakeCall();
    RunSteps({[&] {
        call->SendDigits({eDTMF_1, eDTMF_POUND, eDTMF_A});
        call->Deny();
        call->Deny(eCALL_DENIAL_REASON_FORBIDDEN);
        call->SilenceSpeaker(true);
        call->Hold();
    }});
    EXPECT_EQ(providerCall->Controls(), (Strings{"SendDigits 1#A", "Deny 486", "Deny 403", "SilenceSpeaker true", "Hold"}));
    EXPECT_TRUE(direct->Events().empty());
}

// One call each: a handed-over operation stays pending until the provider call reports it.
TEST_F(CallImplControlTest, EachPendingOperationIsHandedOverWithItsArguments)
{
    const std::shared_ptr<CCallImpl> withProviderCall = MakeCall();
    const std::shared_ptr<CCallImpl> withoutProviderCall = std::make_shared<CCallImpl>(parameters, true);
    const std::vector<std::pair<std::function<void(CCallImpl&)>, const char*>> rows = {
        {[](CCallImpl& c) { c.Unhold(); }, "Unhold"},
        {[](CCallImpl& c) { c.Join(); }, "Join"},
        {[](CCallImpl& c) { c.UnattendedTransfer("sip:carol@example.com", false); },
         "UnattendedTransfer sip:carol@example.com"},
        {[](CCallImpl& c) { c.UnattendedTransferToVoicemail("8000", false); }, "UnattendedTransferToVoicemail 8000"},
        {[&](CCallImpl& c) { c.AttendedTransfer(withProviderCall); }, "AttendedTransfer call"},
        // The other call's provider call as it is when asked: none yet.
        {[&](CCallImpl& c) { c.AttendedTransfer(withoutProviderCall); }, "AttendedTransfer none"},
    };
    std::vector<std::function<void()>> steps;
    for (const auto& row : rows) {
        steps.push_back([this, &row] {
            providerCall = std::make_shared<CControlledProviderCall>();
            row.first(*MakeCall());
        });
        steps.push_back([this, &row] { EXPECT_EQ(providerCall->Controls(), (Strings{row.second})); });
    }
    RunSteps(steps);
    EXPECT_TRUE(direct->Events().empty());
}

}  // namespace
}  // namespace vantorkit
